// The recorder of a simulated drive: up to 16 of the drive's own variables, 256 points each.
//
// Objects (the model has them, or the drive has no recorder):
//   0x5150.02  Control (U32): written mask | 0x10 | divider << 16 starts a recording of every channel
//              whose address object holds a key (channels 0-3 only with their bit in the mask), one
//              point every `divider` sampling periods; written without 0x10 and with 0x20 it stops
//              one and forgets the data. Read: divider << 16 | mask | 0x40 while a complete
//              recording is held | 0x80 when the buffer goes by block transfer | 0x100 for 32-bit
//              points.
//   0x5150.03  the address objects of channels 0..n-1 (U32: index << 16 | subindex, 0 = empty); n
//              counts the U32 elements from .03 on (4 to 16).
//   0x5150 last subindex: the sampling rate in Hz (U16).
//   0x5151.00  point request (written) and answer (read). The request names the channel (bits
//              24-25, and 28-31 when n > 4), the point (16-23) and the half of a 32-bit point
//              (26); every read answers the current item and goes on to the next one by itself.
//              Bit 0 asks for the channel by block transfer instead: 256 words through the transfer
//              buffer 0x2602 (32-bit points as low/high pairs, bit 1 the points 128-255).
// With an armed trigger (the model's trigger object, .01 reading 1) a started recording keeps the
// last 256 points until the trigger fires (RecorderControl).
//
// A point of a 16-bit recording is the variable's low 16 bits, or its high 16 bits for a wide
// variable (type-word bit 10, or a float). Test commands: "recorder dump <channel>" (the 256 words
// the program is to publish, decimal), "recorder echo point|channel|half" (the next answer echoes
// another point or channel, or the other half), "recorder blocklen <words> [count]" (the next count
// blocks have that length), "recorder block on|off" (block requests are taken but no block comes),
// "recorder controls" (the Control words written since the last asking, hexadecimal).
#include "DriveServices.h"
#include "SimDrive.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace codrv::sim {

namespace {

constexpr uint16_t kIndex = 0x5150;
constexpr uint16_t kRequestIndex = 0x5151;
constexpr uint8_t kControlSub = 2;
constexpr uint8_t kFirstAddressSub = 3;
constexpr int kMinChannels = 4;
constexpr int kMaxChannels = 16;
constexpr int kPoints = 256;
constexpr size_t kKeptControls = 256;

constexpr uint32_t kStart = 0x10;
constexpr uint32_t kStop = 0x20;
constexpr uint32_t kReady = 0x40;
constexpr uint32_t kBlockCapable = 0x80;
constexpr uint32_t kWidePoints = 0x100;

enum class Echo { Right, Point, Channel, Half };

uint32_t Little32(std::string_view bytes)
{
    uint32_t raw = 0;
    for (size_t k = 0; k < bytes.size() && k < 4; ++k) raw |= uint32_t(uint8_t(bytes[k])) << (8 * k);
    return raw;
}

class Recorder : public DriveService, public RecorderControl {
public:
    Recorder(SimDrive& drive, int channels, int rateSub) : drive_(drive), channels_(channels), rateSub_(rateSub)
    {
        drive.Claim(*this, kIndex, kControlSub);
        drive.Claim(*this, kRequestIndex, 0);
    }

    std::error_code Read(uint16_t index, uint8_t, std::string& bytes) override
    {
        const uint32_t v = index == kRequestIndex ? NextAnswer() : Control();
        if (index == kRequestIndex) drive_.Set(kRequestIndex, 0, v);
        bytes.assign(4, '\0');
        for (int k = 0; k < 4; ++k) bytes[k] = static_cast<char>(v >> (8 * k));
        return {};
    }

    std::error_code Write(uint16_t index, uint8_t, std::string_view bytes) override
    {
        const uint32_t v = Little32(bytes);
        if (index != kRequestIndex && controls_.size() < kKeptControls) controls_.push_back(v);
        if (index == kRequestIndex) {
            drive_.Set(kRequestIndex, 0, v);
            Request(v);
        } else if (v & kStart) {
            StartRecording(v);
        } else if (v & kStop) {
            running_ = false;
            ready_ = false;
            divider_ = std::max<uint32_t>(1, (v >> 16) & 0xFF);
        }
        Publish();
        return {};
    }

    void Tick(uint64_t tNs) override
    {
        while (running_ && nextSampleNs_ <= tNs) {
            Sample();
            nextSampleNs_ += periodNs_;
        }
        Publish();
    }

    void PowerUp(uint64_t) override
    {
        running_ = ready_ = false;
        mask_ = 0;
        divider_ = 1;
        data_ = {};
        echo_ = Echo::Right;
        blockWords_ = kPoints;
        oddBlocks_ = 0;
        blocksOff_ = false;
        Publish();
    }

    bool Recording() const override { return running_; }

    void TriggerFired(int prehistoryPoints) override
    {
        if (!running_ || postLeft_ >= 0) return;
        postLeft_ = kPoints - std::min(prehistoryPoints, count_);
        if (postLeft_ <= 0) Complete();
        Publish();
    }

    Command OnCommand(const std::vector<std::string>& w, std::string& reply) override
    {
        if (w.empty() || w[0] != "recorder") return Command::NotMine;
        auto number = [](const std::string& text, long& out) {
            char* end = nullptr;
            out = std::strtol(text.c_str(), &end, 0);
            return !text.empty() && *end == 0;
        };
        long a = 0, b = 1;
        if (w.size() == 3 && w[1] == "dump" && number(w[2], a) && a >= 0 && a < channels_) {
            reply.clear();
            for (int k = 0; k < kPoints; ++k) {
                if (k) reply += ' ';
                reply += std::to_string(PublishedWord(int(a), k));
            }
            return Command::Done;
        }
        if (w.size() == 3 && w[1] == "echo") {
            if (w[2] == "point") echo_ = Echo::Point;
            else if (w[2] == "channel") echo_ = Echo::Channel;
            else if (w[2] == "half") echo_ = Echo::Half;
            else return Fail(reply);
            return Command::Done;
        }
        if ((w.size() == 3 || w.size() == 4) && w[1] == "blocklen" && number(w[2], a) && a >= 0 && a <= 1024 &&
            (w.size() == 3 || (number(w[3], b) && b >= 0))) {
            blockWords_ = a == 0 ? kPoints : int(a);
            oddBlocks_ = a == 0 ? 0 : int(b);
            return Command::Done;
        }
        if (w.size() == 3 && w[1] == "block" && (w[2] == "on" || w[2] == "off")) {
            blocksOff_ = w[2] == "off";
            return Command::Done;
        }
        if (w.size() == 2 && w[1] == "controls") {
            reply.clear();
            char word[16];
            for (uint32_t v : controls_) {
                std::snprintf(word, sizeof word, "%s0x%X", reply.empty() ? "" : " ", v);
                reply += word;
            }
            controls_.clear();
            return Command::Done;
        }
        return Fail(reply);
    }

private:
    static Command Fail(std::string& reply)
    {
        reply = "recorder dump <channel> | echo point|channel|half | blocklen <words> [count] | block on|off | controls";
        return Command::Failed;
    }

    bool Wide32() const { return drive_.Model().recorder32; }
    bool BlockCapable() const { return drive_.Model().recorderBlock; }

    uint32_t Control() const
    {
        return divider_ << 16 | mask_ | (ready_ ? kReady : 0) | (BlockCapable() ? kBlockCapable : 0) |
               (Wide32() ? kWidePoints : 0);
    }

    // The drive's dictionary shows what the program would read (the request object: the word last
    // written or answered), for "node <n> get".
    void Publish() { drive_.Set(kIndex, kControlSub, Control()); }

    bool TriggerArmed() const
    {
        const uint16_t trigger = drive_.Model().triggerIndex;
        uint32_t state = 0;
        return trigger != 0 && drive_.Get(trigger, 1, state) && state == 1;
    }

    void StartRecording(uint32_t v)
    {
        mask_ = v & 0x0F;
        divider_ = std::max<uint32_t>(1, (v >> 16) & 0xFF);
        const DeviceModel& m = drive_.Model();
        for (int i = 0; i < kMaxChannels; ++i) {
            sources_[size_t(i)] = {};
            uint32_t key = 0;
            if (i >= channels_ || !drive_.Get(kIndex, uint8_t(kFirstAddressSub + i), key) || key == 0) continue;
            if (i < kMinChannels && !(mask_ & (1u << i))) continue;
            if ((key & 0xFFFF) > 0xFF) continue;
            const int pos = m.Find(uint16_t(key >> 16), uint8_t(key & 0xFF));
            if (pos < 0) continue;
            const ModelElement& e = m.elements[size_t(pos)];
            sources_[size_t(i)] = {pos, (e.type & 0x0400) != 0 || e.isFloat};
        }
        uint32_t rate = 0;
        drive_.Get(kIndex, uint8_t(rateSub_), rate);
        if (rate == 0) rate = 1000;
        periodNs_ = std::max<uint64_t>(1, 1'000'000'000ull * divider_ / rate);
        nextSampleNs_ = drive_.Now();
        running_ = true;
        ready_ = false;
        count_ = 0;
        ringPos_ = 0;
        postLeft_ = -1;
        data_ = {};
    }

    void Sample()
    {
        for (int i = 0; i < channels_; ++i) {
            const Source& s = sources_[size_t(i)];
            ring_[size_t(i)][size_t(ringPos_)] = s.pos >= 0 ? drive_.WireValue(s.pos) : 0;
        }
        ringPos_ = (ringPos_ + 1) % kPoints;
        ++count_;
        if (postLeft_ > 0) {
            if (--postLeft_ == 0) Complete();
        } else if (postLeft_ < 0 && count_ >= kPoints && !TriggerArmed()) {
            Complete();
        }
    }

    // The ring, oldest point first, becomes the recording.
    void Complete()
    {
        const int oldest = count_ >= kPoints ? ringPos_ : 0;
        for (int i = 0; i < channels_; ++i)
            for (int k = 0; k < kPoints; ++k) data_[size_t(i)][size_t(k)] = ring_[size_t(i)][size_t((oldest + k) % kPoints)];
        running_ = false;
        ready_ = true;
    }

    // The point as a 16-bit recording keeps it.
    uint32_t Point16(int channel, int point) const
    {
        const uint32_t v = data_[size_t(channel)][size_t(point)];
        return sources_[size_t(channel)].wide ? v >> 16 : v & 0xFFFF;
    }
    uint32_t PublishedWord(int channel, int point) const
    {
        if (Wide32()) return data_[size_t(channel)][size_t(point)];
        const uint32_t v = Point16(channel, point);
        return sources_[size_t(channel)].wide ? v << 16 : v;
    }

    void Request(uint32_t w)
    {
        channel_ = channels_ > kMinChannels ? int(w >> 28) : int((w >> 24) & 3);
        point_ = int((w >> 16) & 0xFF);
        high_ = (w >> 26) & 1;
        // Bit 1 (the second half of a 32-bit channel) asks for a block too.
        if (!(w & 3) || !BlockCapable() || blocksOff_ || channel_ >= channels_) return;
        std::string bytes;
        auto word = [&](uint32_t v) {
            bytes.push_back(static_cast<char>(v));
            bytes.push_back(static_cast<char>(v >> 8));
        };
        if (Wide32()) {
            const int first = (w & 2) ? kPoints / 2 : 0;
            for (int k = first; k < first + kPoints / 2; ++k) {
                const uint32_t v = data_[size_t(channel_)][size_t(k)];
                word(v & 0xFFFF);
                word(v >> 16);
            }
        } else {
            for (int k = 0; k < kPoints; ++k) word(Point16(channel_, k));
        }
        if (oddBlocks_ > 0) {
            --oddBlocks_;
            bytes.resize(size_t(blockWords_) * 2, '\0');
        }
        drive_.Transfer().Offer(std::move(bytes));
    }

    uint32_t NextAnswer()
    {
        if (channel_ >= channels_) return 0;
        const int point = point_ & 0xFF;
        uint32_t answer = 0;
        bool half = false;
        if (!Wide32()) {
            answer = Point16(channel_, point);
            ++point_;
        } else if (!high_) {
            const uint32_t v = data_[size_t(channel_)][size_t(point)];
            answer = v & 0xFFFF;
            if (v >> 16) {
                high_ = true;
            } else {
                answer |= 1u << 27;  // nothing in the high half: the point is complete
                ++point_;
            }
        } else {
            answer = data_[size_t(channel_)][size_t(point)] >> 16;
            half = true;
            high_ = false;
            ++point_;
        }
        int echoPoint = point, echoChannel = channel_;
        switch (std::exchange(echo_, Echo::Right)) {
        case Echo::Right: break;
        case Echo::Point: echoPoint = (point + 1) & 0xFF; break;
        case Echo::Channel: echoChannel = (channel_ + 1) % channels_; break;
        case Echo::Half: half = !half; break;
        }
        answer |= uint32_t(echoPoint) << 16 | uint32_t(echoChannel & 3) << 24 | (half ? 1u << 26 : 0);
        if (channels_ > kMinChannels) answer |= uint32_t(echoChannel & 15) << 28;
        return answer;
    }

    struct Source {
        int pos = -1;       // the recorded element, -1 for none
        bool wide = false;  // a 16-bit recording keeps its high half
    };

    SimDrive& drive_;
    const int channels_;
    const int rateSub_;
    bool running_ = false;
    bool ready_ = false;
    uint32_t mask_ = 0;
    uint32_t divider_ = 1;
    std::array<Source, kMaxChannels> sources_{};
    using Points = std::array<std::array<uint32_t, kPoints>, kMaxChannels>;
    Points ring_{};
    Points data_{};
    int ringPos_ = 0;
    int count_ = 0;
    int postLeft_ = -1;  // points still to record after the trigger fired, -1 before
    uint64_t periodNs_ = 1'000'000;
    uint64_t nextSampleNs_ = 0;
    // The current item of the point answers.
    int channel_ = 0;
    int point_ = 0;
    bool high_ = false;
    // Faults.
    Echo echo_ = Echo::Right;
    int blockWords_ = kPoints;
    int oddBlocks_ = 0;
    bool blocksOff_ = false;
    std::vector<uint32_t> controls_;  // the Control words written since the last "recorder controls"
};

}  // namespace

std::unique_ptr<DriveService> MakeRecorder(SimDrive& drive, RecorderControl*& control)
{
    control = nullptr;
    const DeviceModel& m = drive.Model();
    if (m.Find(kIndex, kControlSub) < 0 || m.Find(kRequestIndex, 0) < 0) return nullptr;
    // The channels are the U32 elements from .03 on (the program counts them the same way); the
    // sampling rate is the object's last subindex.
    int channels = 0, lastSub = kControlSub;
    for (int sub = kFirstAddressSub; sub <= 0xFF; ++sub) {
        const int pos = m.Find(kIndex, uint8_t(sub));
        if (pos < 0) break;
        lastSub = sub;
        if (channels == sub - kFirstAddressSub && (m.elements[size_t(pos)].type & 0x3700) == 0x0400) ++channels;
    }
    if (channels < kMinChannels || lastSub <= kFirstAddressSub + channels - 1) return nullptr;
    auto recorder = std::make_unique<Recorder>(drive, std::min(channels, kMaxChannels), lastSub);
    control = recorder.get();
    return recorder;
}

}  // namespace codrv::sim
