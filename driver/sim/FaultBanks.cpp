// The fault and event banks of a simulated drive whose model has 0x2506.01-.04: two rings of 50
// records (code, additional code, running number, time). A command written to .01 runs inside the
// write: reading record n (0x10000 + n faults, 0xF0000 + n events; record 0 is the newest) puts
// code | extra << 8 | number << 16 into .03 and the record's date-time word into .04, then echoes
// the command in .02; 0xA0000 / 0x100000 empty a bank and are echoed. The program acknowledges by
// writing 0 to .02. A power-up adds an event (code 1) at the drive's clock.
// Test commands: "fault <code> <extra>" and "event <code> <extra>" add a record now; "banks late
// <k>" makes the next k read commands echo the record after the one asked for, as a drive still
// showing its previous answer.
#include "DriveServices.h"
#include "ServiceValues.h"
#include "SimDrive.h"

#include <array>
#include <cstdlib>

namespace codrv::sim {

namespace {

constexpr uint16_t kBankIndex = 0x2506;
constexpr uint16_t kClockIndex = 0x250F;
constexpr uint16_t kOtherClockIndex = 0x2520;
constexpr int kRecords = 50;
constexpr uint32_t kPowerOnEvent = 1;

class FaultBanks : public DriveService {
public:
    explicit FaultBanks(SimDrive& drive) : drive_(drive) { drive.Claim(*this, kBankIndex, 1, 4); }

    std::error_code Read(uint16_t index, uint8_t sub, std::string& bytes) override
    {
        return drive_.DictionaryRead(index, sub, bytes);
    }

    std::error_code Write(uint16_t, uint8_t sub, std::string_view bytes) override
    {
        const uint32_t value = Little32(bytes);
        drive_.Set(kBankIndex, sub, value);
        if (sub == 1) Command(value);
        return {};
    }

    void PowerUp(uint64_t) override
    {
        for (uint8_t sub = 1; sub <= 4; ++sub) drive_.Set(kBankIndex, sub, 0);
        Add(1, kPowerOnEvent, 0);
    }

    Command OnCommand(const std::vector<std::string>& w, std::string& reply) override
    {
        uint32_t a = 0, b = 0;
        if ((w[0] == "fault" || w[0] == "event") && w.size() == 3 && CommandNumber(w[1], a) &&
            CommandNumber(w[2], b) && a <= 0xFF && b <= 0xFF) {
            Add(w[0] == "fault" ? 0 : 1, a, b);
            return Command::Done;
        }
        if (w[0] == "banks" && w.size() == 3 && w[1] == "late" && CommandNumber(w[2], a)) {
            late_ = a;
            return Command::Done;
        }
        if (w[0] == "fault" || w[0] == "event" || w[0] == "banks") {
            reply = "fault|event <code> <extra>, banks late <count>";
            return Command::Failed;
        }
        return Command::NotMine;
    }

private:
    struct Record {
        uint32_t code = 0, extra = 0, number = 0, time = 0;
    };
    struct Bank {
        std::array<Record, kRecords> ring{};
        int count = 0;        // records held (at most 50)
        int newest = -1;      // ring position of the newest
        uint32_t running = 0;  // number of the next record
    };

    uint32_t Clock() const
    {
        uint32_t v = 0;
        if (!drive_.Get(kClockIndex, 0, v)) drive_.Get(kOtherClockIndex, 1, v);
        return v;
    }

    void Add(int bank, uint32_t code, uint32_t extra)
    {
        Bank& b = banks_[bank];
        b.newest = (b.newest + 1) % kRecords;
        b.ring[static_cast<size_t>(b.newest)] = {code, extra, ++b.running & 0xFFFF, Clock()};
        if (b.count < kRecords) ++b.count;
    }

    void Command(uint32_t command)
    {
        const uint32_t kind = command & 0xFFFF0000u;
        const uint32_t n = command & 0xFFFF;
        if ((kind == 0x10000 || kind == 0xF0000) && n < kRecords) {
            const Bank& b = banks_[kind == 0x10000 ? 0 : 1];
            Record r;
            if (static_cast<int>(n) < b.count) r = b.ring[static_cast<size_t>((b.newest - static_cast<int>(n) + kRecords) % kRecords)];
            drive_.Set(kBankIndex, 3, (r.code & 0xFF) | (r.extra & 0xFF) << 8 | r.number << 16);
            drive_.Set(kBankIndex, 4, r.time);
            uint32_t echo = command;
            if (late_ > 0) {
                --late_;
                echo = command + 1;
            }
            drive_.Set(kBankIndex, 2, echo);
        } else if (command == 0xA0000 || command == 0x100000) {
            banks_[command == 0xA0000 ? 0 : 1] = Bank{};
            drive_.Set(kBankIndex, 2, command);
        }
    }

    SimDrive& drive_;
    std::array<Bank, 2> banks_{};
    uint32_t late_ = 0;
};

}  // namespace

std::unique_ptr<DriveService> MakeFaultBanks(SimDrive& drive)
{
    if (drive.Model().Find(kBankIndex, 1) < 0) return nullptr;
    return std::make_unique<FaultBanks>(drive);
}

}  // namespace codrv::sim
