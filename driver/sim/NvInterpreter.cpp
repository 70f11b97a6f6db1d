// The command interpreter of a simulated drive's non-volatile memory (0x2610): .01 command (1
// save, 2 load, 3 factory defaults; bit 15 forces it over a running one), .02 state (0 idle, 1
// running, 2 done, 3 failed), .03 progress in percent, .04 error code of a failed command. A
// command runs for the model's nv_ms. The CiA 301 store and restore objects (0x1010.01 "save",
// 0x1011.01 "load") carry out their command at once, for standard tools.
// Test commands: "nvbusy <ms>" keeps the interpreter busy that long, "nvfail <code>" makes the next
// command fail with that error code.
#include "DriveServices.h"
#include "ServiceValues.h"
#include "SimDrive.h"

#include <algorithm>
#include <cstdlib>

namespace codrv::sim {

namespace {

constexpr uint16_t kStoreIndex = 0x1010;
constexpr uint16_t kRestoreIndex = 0x1011;
constexpr uint32_t kSaveSignature = 0x65766173;
constexpr uint32_t kLoadSignature = 0x64616F6C;

class NvInterpreter : public DriveService {
public:
    explicit NvInterpreter(SimDrive& drive) : drive_(drive)
    {
        drive.Claim(*this, kInterpreterIndex, 1);
        drive.Claim(*this, kStoreIndex, 1);
        drive.Claim(*this, kRestoreIndex, 1);
    }

    std::error_code Read(uint16_t index, uint8_t sub, std::string& bytes) override
    {
        if (index == kInterpreterIndex) return drive_.DictionaryRead(index, sub, bytes);
        bytes.assign("\x01\0\0\0", 4);  // store and restore: commands are carried out on request
        return {};
    }

    std::error_code Write(uint16_t index, uint8_t, std::string_view bytes) override
    {
        if (index == kInterpreterIndex) return Start(Little32(bytes));
        if (bytes.size() != 4) return SdoAbort::LengthMismatch;
        if (Little32(bytes) != (index == kStoreIndex ? kSaveSignature : kLoadSignature)) return SdoAbort::CannotStore;
        drive_.NvStore(index == kStoreIndex ? 1 : 3);
        return {};
    }

    void Tick(uint64_t tNs) override
    {
        if (!command_) return;
        if (tNs < endNs_) {
            const uint64_t span = std::max<uint64_t>(1, endNs_ - startNs_);
            Set(3, static_cast<int32_t>((tNs - startNs_) * 100 / span));
            return;
        }
        if (failCode_) {
            Set(2, 3);
            Set(4, failCode_);
            failCode_ = 0;
        } else {
            drive_.NvStore(command_);
            Set(2, 2);
        }
        Set(1, 0);
        Set(3, 100);
        command_ = 0;
    }

    void PowerUp(uint64_t) override
    {
        command_ = 0;
        for (int s = 1; s <= 4; ++s) Set(s, 0);
    }

    Command OnCommand(const std::vector<std::string>& w, std::string& reply) override
    {
        const bool busy = w[0] == "nvbusy", fail = w[0] == "nvfail";
        if (!busy && !fail) return Command::NotMine;
        uint32_t v = 0;
        if (w.size() != 2 || !CommandNumber(w[1], v) || (fail && v > 0xFFFF)) {
            reply = busy ? "nvbusy <ms>" : "nvfail <code>";
            return Command::Failed;
        }
        if (busy) busyUntilNs_ = drive_.Now() + v * 1'000'000ull;
        else failCode_ = static_cast<uint16_t>(v);
        return Command::Done;
    }

private:
    void Set(int sub, int32_t v) { drive_.Set(kInterpreterIndex, static_cast<uint8_t>(sub), static_cast<uint32_t>(v)); }

    std::error_code Start(uint32_t value)
    {
        const int command = static_cast<int>(value & 0x7FFF);
        const bool force = value & 0x8000;
        if (command == 0) return {};
        if (command < 1 || command > 3) return SdoAbort::InvalidValue;
        const uint64_t now = drive_.Now();
        if ((command_ != 0 || now < busyUntilNs_) && !force) return SdoAbort::DeviceState;
        busyUntilNs_ = 0;
        command_ = command;
        startNs_ = now;
        endNs_ = now + drive_.Model().nvMs * 1'000'000ull;
        Set(1, command);
        Set(2, 1);
        Set(3, 0);
        Set(4, 0);
        return {};
    }

    SimDrive& drive_;
    int command_ = 0;  // running command, 0 none
    uint64_t startNs_ = 0, endNs_ = 0;
    uint64_t busyUntilNs_ = 0;  // reported busy until then
    uint16_t failCode_ = 0;     // the next command ends with this error code
};

}  // namespace

std::unique_ptr<DriveService> MakeNvInterpreter(SimDrive& drive) { return std::make_unique<NvInterpreter>(drive); }

}  // namespace codrv::sim
