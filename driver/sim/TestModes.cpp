// The test modes of a simulated drive whose model has 0x2540.01-.03: .01 the mode (0 none, 1
// inverter keys, 2 ADC, 3 input/output module, 4 position sensor), read back as written; .02 the
// test number (the inverter test, the ADC channel, the output mask), read back as written; .03 the
// result by mode: ADC channel c gives c x 512 - 1024 (negative below channel 2), the module gives
// its input mask (the outputs mirrored unless set), the position sensor a value running 0..4095
// (one step per millisecond). The drive keeps its mode until it is written again.
// Test commands: "test inputs <mask>" sets the inputs ("test inputs mirror" mirrors the outputs
// again); "test stick <value> <k>" makes the next k reads of the mode give that value.
#include "DriveServices.h"
#include "ServiceValues.h"
#include "SimDrive.h"

#include <cstdlib>

namespace codrv::sim {

namespace {

constexpr uint16_t kTestIndex = 0x2540;

class TestModes : public DriveService {
public:
    explicit TestModes(SimDrive& drive) : drive_(drive) { drive.Claim(*this, kTestIndex, 1, 3); }

    std::error_code Read(uint16_t, uint8_t sub, std::string& bytes) override
    {
        if (sub == 1 && stickCount_ > 0) {
            --stickCount_;
            bytes = Bytes32(stickValue_);
            return {};
        }
        bytes = Bytes32(sub == 3 ? Result() : Value(sub));
        return {};
    }

    std::error_code Write(uint16_t, uint8_t sub, std::string_view bytes) override
    {
        drive_.Set(kTestIndex, sub, Little32(bytes));
        Publish();
        return {};
    }

    void Tick(uint64_t) override { Publish(); }

    void PowerUp(uint64_t) override
    {
        for (uint8_t sub = 1; sub <= 3; ++sub) drive_.Set(kTestIndex, sub, 0);
        stickCount_ = 0;
    }

    Command OnCommand(const std::vector<std::string>& w, std::string& reply) override
    {
        if (w[0] != "test") return Command::NotMine;
        uint32_t a = 0, b = 0;
        if (w.size() == 3 && w[1] == "inputs" && w[2] == "mirror") {
            mirror_ = true;
            return Command::Done;
        }
        if (w.size() == 3 && w[1] == "inputs" && CommandNumber(w[2], a) && a <= 0xFFFF) {
            mirror_ = false;
            inputs_ = a;
            return Command::Done;
        }
        if (w.size() == 4 && w[1] == "stick" && CommandNumber(w[2], a) && CommandNumber(w[3], b)) {
            stickValue_ = a;
            stickCount_ = b;
            return Command::Done;
        }
        reply = "test inputs <mask>|mirror, test stick <value> <count>";
        return Command::Failed;
    }

private:
    uint32_t Value(uint8_t sub) const
    {
        uint32_t v = 0;
        drive_.Get(kTestIndex, sub, v);
        return v;
    }

    uint32_t Result() const
    {
        switch (Value(1)) {
        case 2: return static_cast<uint32_t>(static_cast<int32_t>(Value(2)) * 512 - 1024);
        case 3: return mirror_ ? (Value(2) & 0xFFFF) : inputs_;
        case 4: return static_cast<uint32_t>(drive_.Now() / 1000000 % 4096);
        default: return 0;
        }
    }

    // The result also stands in the drive's dictionary, where "node <n> get" looks.
    void Publish() { drive_.Set(kTestIndex, 3, Result()); }

    SimDrive& drive_;
    bool mirror_ = true;
    uint32_t inputs_ = 0;
    uint32_t stickValue_ = 0;
    uint32_t stickCount_ = 0;
};

}  // namespace

std::unique_ptr<DriveService> MakeTestModes(SimDrive& drive)
{
    if (drive.Model().Find(kTestIndex, 1) < 0) return nullptr;
    return std::make_unique<TestModes>(drive);
}

}  // namespace codrv::sim
