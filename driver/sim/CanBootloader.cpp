// The CAN bootloader of a drive whose firmware does not start (the network file's firmware="dead",
// "boot dead on"; driver/README.md).
//
// At every power-up of such a drive the bootloader listens to the bus for 100 ms and sends
// nothing. When it sees the activation frame within that time it hands over to its programmer
// module, which comes up as a node of its own under the drive's node number: boot-up, heartbeats,
// the dictionary of the model can_prog.xml, in its bootloader from the start with the drive's own
// flash and bootloader settings, so that either programmer works on it (1 written to 0x2700.00
// is acknowledged and changes nothing). Whenever that node restarts (command 5, an NMT reset) the
// drive restarts with the flash the programmer left: a valid image runs the application and the
// drive is no longer dead; a broken one leaves it dead, listening again. Without the frame the drive stays silent until its next
// power-up. That a real bus needs a second node to acknowledge the frames is not modelled.
#include "DriveServices.h"
#include "SimBootloader.h"
#include "SimDrive.h"

#include <cstring>

namespace codrv::sim {

namespace {

constexpr uint32_t kActivationId = 0x1E5A0C37;
constexpr uint8_t kActivationData[8] = {0x4D, 0x21, 0xC6, 0x0A, 0x93, 0xE8, 0x5F, 0xB2};
constexpr uint64_t kListenNs = 100'000'000;

bool IsActivation(const CanFrame& f)
{
    return f.extended && !f.rtr && f.id == kActivationId && f.len == 8 &&
           std::memcmp(f.data, kActivationData, sizeof kActivationData) == 0;
}

class CanBootloader : public DriveService {
public:
    explicit CanBootloader(SimDrive& drive) : drive_(drive) {}

    bool TakesOverBus() const override { return phase_ != Phase::Off; }

    bool OnFrame(const CanFrame& f, uint64_t tNs) override
    {
        switch (phase_) {
        case Phase::Off: return false;
        case Phase::Listening:
            if (tNs > listenEndNs_) phase_ = Phase::Silent;
            else if (IsActivation(f)) Revive(tNs);
            break;
        case Phase::Silent: break;
        case Phase::Programmer:
            programmer_->OnFrame(f, tNs);
            AfterProgrammer(tNs);
            break;
        }
        return true;
    }

    void Tick(uint64_t tNs) override
    {
        if (phase_ == Phase::Listening && tNs > listenEndNs_) phase_ = Phase::Silent;
        if (phase_ == Phase::Programmer) {
            programmer_->Tick(tNs);
            AfterProgrammer(tNs);
        }
    }

    void PowerUp(uint64_t tNs) override
    {
        programmer_.reset();
        programmerBoot_ = nullptr;
        phase_ = dead_ ? Phase::Listening : Phase::Off;
        listenEndNs_ = tNs + kListenNs;
    }

    Command OnCommand(const std::vector<std::string>& w, std::string& reply) override
    {
        if (w.size() < 2 || w[0] != "boot") return Command::NotMine;
        if (w[1] == "dead") {
            if (w.size() != 3 || (w[2] != "on" && w[2] != "off")) {
                reply = "boot dead on|off";
                return Command::Failed;
            }
            // From the next power-up on.
            dead_ = w[2] == "on";
            reply = dead_ ? "the firmware is dead from the next power-up" : "the firmware starts from the next power-up";
            return Command::Done;
        }
        // While the programmer node runs, the bootloader commands reach its bootloader.
        if (phase_ == Phase::Programmer) return programmer_->ServiceCommand(w, reply) ? Command::Done : Command::Failed;
        if (phase_ != Phase::Off && w.size() == 2 && w[1] == "mode") {
            reply = "dead";
            return Command::Done;
        }
        return Command::NotMine;
    }

private:
    enum class Phase { Off, Listening, Silent, Programmer };

    void Revive(uint64_t tNs)
    {
        uint32_t serial = 0;
        drive_.Get(0x1018, 4, serial);
        programmer_ = std::make_unique<SimDrive>(drive_.Node(), drive_.Model().canProgrammer, serial, drive_.ExtendedFrames());
        programmerBoot_ = programmer_->ServiceOf<SimBootloader>();
        // The drive's own flash, whose image does not start: the programmer node begins in its
        // bootloader.
        if (SimBootloader* own = drive_.ServiceOf<SimBootloader>()) programmerBoot_->Core() = own->Core();
        programmerBoot_->Core().Invalidate();
        programmer_->Reboot(tNs);
        phase_ = Phase::Programmer;
        AfterProgrammer(tNs);
    }

    void AfterProgrammer(uint64_t tNs)
    {
        // The programmer node's frames are the drive's.
        for (const SimEndpoint::Pending& p : programmer_->txQueue) drive_.Queue(p.frame, p.readyNs);
        programmer_->txQueue.clear();
        if (programmerBoot_->CurrentMode() != SimBootloader::Mode::Starting) return;
        // The programmer node restarts: so does the drive, with the flash the programmer left.
        if (SimBootloader* own = drive_.ServiceOf<SimBootloader>()) own->Core() = programmerBoot_->Core();
        dead_ = !programmerBoot_->Core().ImageValid();
        drive_.Restart(tNs);  // ends the programmer node (PowerUp)
    }

    SimDrive& drive_;
    bool dead_ = false;
    Phase phase_ = Phase::Off;
    uint64_t listenEndNs_ = 0;
    std::unique_ptr<SimDrive> programmer_;
    SimBootloader* programmerBoot_ = nullptr;
};

}  // namespace

std::unique_ptr<DriveService> MakeCanBootloader(SimDrive& drive)
{
    if (!drive.Model().bootloader || !drive.Model().canProgrammer || !drive.Model().canProgrammer->bootloader)
        return nullptr;
    return std::make_unique<CanBootloader>(drive);
}

}  // namespace codrv::sim
