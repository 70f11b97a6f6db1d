// The SD interpreter of a simulated drive whose model has the interpreter's objects (0x2710.00 and
// 0x2711.01-.0A): the card and its commands are SdCard's; packets go out through the drive's
// transfer buffer. The host folder of the network description's `sdcard` attribute is copied onto
// the card at every power-up (command "sd source <folder>").
// Test commands: "sd ..." (SdCard::Command).
#include "DriveServices.h"
#include "SdCard.h"
#include "ServiceValues.h"
#include "SimDrive.h"

namespace codrv::sim {

namespace {

class SdInterpreter : public DriveService {
public:
    explicit SdInterpreter(SimDrive& drive) : drive_(drive)
    {
        drive.Claim(*this, SdCard::kCommandIndex, 0);
        drive.Claim(*this, SdCard::kParamIndex, 1, 0x0A);
    }

    std::error_code Read(uint16_t index, uint8_t sub, std::string& bytes) override
    {
        uint32_t v = 0;
        if (!card_.Read(index, sub, v, NowMs())) return SdoAbort::NoSubindex;
        bytes = Bytes32(v);
        Publish();
        return {};
    }

    std::error_code Write(uint16_t index, uint8_t sub, std::string_view bytes) override
    {
        if (!card_.Write(index, sub, Little32(bytes), NowMs())) return SdoAbort::NoSubindex;
        // A packet the command produced waits in the transfer buffer for the program's upload.
        if (std::string packet = card_.TakePacket(); !packet.empty()) drive_.Transfer().Offer(std::move(packet));
        Publish();
        if (card_.TakeLostAnswer()) return SdoAbort::General;
        return {};
    }

    void Tick(uint64_t tNs) override
    {
        card_.Tick(tNs / 1000000);
        Publish();
    }
    void PowerUp(uint64_t tNs) override
    {
        card_.PowerUp(tNs / 1000000);
        Publish();
    }

    Command OnCommand(const std::vector<std::string>& words, std::string& reply) override
    {
        if (words.empty() || words[0] != "sd") return Command::NotMine;
        const std::vector<std::string> rest(words.begin() + 1, words.end());
        if (rest.size() == 2 && rest[0] == "source") {
            card_.SetSourceFolder(rest[1]);
            return Command::Done;
        }
        return card_.Command(rest, reply) ? Command::Done : Command::Failed;
    }

private:
    // The interpreter's values also stand in the drive's dictionary, where "node <n> get" and the
    // non-volatile memory look.
    void Publish()
    {
        uint32_t v = 0;
        if (card_.Peek(SdCard::kCommandIndex, 0, v)) drive_.Set(SdCard::kCommandIndex, 0, v);
        for (uint8_t sub = 1; sub <= 0x0A; ++sub)
            if (card_.Peek(SdCard::kParamIndex, sub, v)) drive_.Set(SdCard::kParamIndex, sub, v);
    }
    uint64_t NowMs() const { return drive_.Now() / 1000000; }

    SimDrive& drive_;
    SdCard card_;
};

}  // namespace

std::unique_ptr<DriveService> MakeSdInterpreter(SimDrive& drive)
{
    if (drive.Model().Find(SdCard::kCommandIndex, 0) < 0) return nullptr;
    return std::make_unique<SdInterpreter>(drive);
}

}  // namespace codrv::sim
