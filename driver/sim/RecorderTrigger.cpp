// The trigger of a simulated drive's recorder (the object the model names with `trigger`): the
// program writes the source object (.02 index, .03 subindex), the mode (.04), the value or range
// (.05, .06) and the prehistory share (.07, a fraction of 2^24), then arms it by writing 1 to .01.
// Every millisecond the armed trigger compares the source's value, read as its type, with the
// sample before (the first sample after arming only takes the previous value) and with the value
// or range. When the condition holds it fires: a running recording of the drive's recorder keeps
// the prehistory share of its points from before the firing and completes after the rest, and .01
// reads 0; without a running recording .01 reads 2. Writing 0 disarms; .01 reads 1 while armed.
#include "DriveServices.h"
#include "SimDrive.h"

#include <algorithm>

namespace codrv::sim {

namespace {

constexpr uint64_t kSampleNs = 1'000'000;

enum : uint32_t { kDisarmed = 0, kArmed = 1, kFiredNoData = 2 };

class RecorderTrigger : public DriveService {
public:
    RecorderTrigger(SimDrive& drive, RecorderControl* recorder)
        : drive_(drive), recorder_(recorder), index_(drive.Model().triggerIndex)
    {
        drive.Claim(*this, index_, 1);
    }

    std::error_code Read(uint16_t index, uint8_t sub, std::string& bytes) override
    {
        return drive_.DictionaryRead(index, sub, bytes);
    }

    std::error_code Write(uint16_t, uint8_t, std::string_view bytes) override
    {
        uint32_t command = 0;
        for (size_t k = 0; k < bytes.size() && k < 4; ++k) command |= uint32_t(uint8_t(bytes[k])) << (8 * k);
        if (command == kDisarmed) {
            armed_ = false;
        } else if (command == kArmed) {
            Arm();
        } else {
            return SdoAbort::InvalidValue;
        }
        drive_.Set(index_, 1, command);
        return {};
    }

    void Tick(uint64_t tNs) override
    {
        uint32_t state = 0;
        // A test that set the state word by hand has taken the trigger out of our hands.
        if (armed_ && (!drive_.Get(index_, 1, state) || state != kArmed)) armed_ = false;
        if (!armed_ || tNs < nextSampleNs_) return;
        nextSampleNs_ = tNs + kSampleNs;
        if (source_ < 0) return;
        const double v = drive_.Number(source_);
        if (!havePrevious_) {
            previous_ = v;
            havePrevious_ = true;
            return;
        }
        const double p = previous_;
        previous_ = v;
        if (!Fires(p, v)) return;
        armed_ = false;
        if (recorder_ && recorder_->Recording()) {
            recorder_->TriggerFired(PrehistoryPoints());
            drive_.Set(index_, 1, kDisarmed);
        } else {
            drive_.Set(index_, 1, kFiredNoData);
        }
    }

    void PowerUp(uint64_t) override
    {
        armed_ = false;
        drive_.Set(index_, 1, kDisarmed);
    }

private:
    uint32_t Sub(uint8_t sub) const
    {
        uint32_t v = 0;
        drive_.Get(index_, sub, v);
        return v;
    }

    // The share of the recording's 256 points before the trigger point (.07 counts 2^24 for all).
    int PrehistoryPoints() const
    {
        const uint64_t share = Sub(7);
        return static_cast<int>(std::min<uint64_t>(256, (share * 256 + (1u << 23)) >> 24));
    }

    void Arm()
    {
        const ModelElement* source = nullptr;
        source_ = drive_.Model().Find(static_cast<uint16_t>(Sub(2)), static_cast<uint8_t>(Sub(3)));
        if (source_ >= 0) source = &drive_.Model().elements[size_t(source_)];
        mode_ = Sub(4);
        // The value and the range are raw values of the source, read as its type.
        a_ = source ? SimDrive::RawNumber(*source, Sub(5)) : 0;
        b_ = source ? SimDrive::RawNumber(*source, Sub(6)) : 0;
        havePrevious_ = false;
        armed_ = true;
        nextSampleNs_ = drive_.Now();
    }

    bool Fires(double p, double v) const
    {
        const double V = a_;
        const auto in = [&](double x) { return x >= a_ && x <= b_; };
        switch (mode_) {
        case 1: return v != p;
        case 2: return v > p;
        case 3: return v < p;
        case 4: return p != V && v == V;
        case 5: return p == V && v != V;
        case 6: return v > V;
        case 7: return p < V && V <= v;
        case 8: return p == V && V < v;
        case 9: return v < V;
        case 10: return p > V && V >= v;
        case 11: return p == V && V > v;
        case 12: return in(p) && !in(v);
        case 13: return !in(p) && in(v);
        default: return false;
        }
    }

    SimDrive& drive_;
    RecorderControl* recorder_;
    uint16_t index_;
    bool armed_ = false;
    int source_ = -1;
    uint32_t mode_ = 0;
    double a_ = 0, b_ = 0;
    bool havePrevious_ = false;
    double previous_ = 0;
    uint64_t nextSampleNs_ = 0;
};

}  // namespace

std::unique_ptr<DriveService> MakeRecorderTrigger(SimDrive& drive, RecorderControl* recorder)
{
    return std::make_unique<RecorderTrigger>(drive, recorder);
}

}  // namespace codrv::sim
