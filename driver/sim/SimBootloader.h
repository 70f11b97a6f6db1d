// The resident bootloader of a simulated drive (a model's <bootloader> element, driver/README.md).
//
// BootloaderCore is the bootloader itself: the record 0x2701 it answers through, the commands
// written to it, the flash of each core in sixteen sectors, the code security of the first
// protocol (challenges, answers, the keystream the data come enciphered with) and the hash of the
// second, plus the faults tests inject. SimBootloader is the drive's service around it: the switch
// 0x2700.00, the restarts with their start-up time, which objects the drive answers while the
// bootloader runs, and the "boot ..." test commands.
//
// The check value, the cipher and the hash are this simulation's own rules, computed independently
// of the program's code.
#pragma once

#include "../SdoAbort.h"
#include "DeviceModel.h"
#include "DriveService.h"

#include <QByteArray>

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace codrv::sim {

struct BootloaderSettings {
    struct Region {
        uint32_t start = 0;
        uint32_t size = 0;  // in address units
    };

    int protocol = 1;  // 1: challenges, enciphered data, sum check value; 2: dual-core, CRC-32 hash
    int cores = 1;
    std::array<uint16_t, 2> cpu{};  // 0x2701.0C per core
    int units = 1;                  // address units per 16-bit word
    std::vector<Region> flash;      // one layout for every core; together 16 sectors of equal size
    std::array<uint16_t, 8> key{0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5};
    std::array<std::array<uint32_t, 4>, 2> testWords{};  // protocol 2, per core
    uint32_t eraseMsPerSector = 0;
    uint32_t programUsPerWord = 0;
    uint32_t startupMs = 300;

    // From a model's <bootloader> element; false with the reason for a malformed one.
    static bool FromXml(const pugi::xml_node& node, BootloaderSettings& out, std::string& error);
};

class BootloaderCore {
public:
    static constexpr int kSectors = 16;

    BootloaderCore(BootloaderSettings settings, uint32_t seed);

    const BootloaderSettings& Settings() const { return settings_; }
    uint32_t StartupMs() const { return settings_.startupMs; }

    // The bootloader has just started: status 0, core 1, new challenges, nothing awaited.
    void StartSession();
    // Every core holds a valid image: a restart goes to the application. A fresh drive's image is
    // valid; an erase or a program command makes it invalid until the next check command.
    bool ImageValid() const;
    // Every core's image is broken (firmware that does not start).
    void Invalidate();

    // 0x2701.sub, values as on the wire.
    std::error_code Read(uint8_t sub, uint32_t& value);
    // A write of 0x2701.sub. `restart` is set when the command asks the device to restart (after
    // the acknowledgement).
    std::error_code Write(uint8_t sub, uint32_t value, uint64_t nowNs, bool& restart);
    // A block for the pending program command: 1 to 256 little-endian words written to the
    // transfer buffer. Without a pending program command the write is refused.
    std::error_code WriteBuffer(std::string_view bytes, uint64_t nowNs);
    // Running commands finish on time.
    void Tick(uint64_t nowNs);

    // "boot ..." commands of the simulated network (after the word "boot"); false with the reason
    // for one it does not know.
    bool Command(const std::vector<std::string>& args, std::string& reply);

    // The words programmed into a core since its last erase, one "AAAAAAAA WWWW" line each in
    // address order: what a programming test compares with its image.
    std::string Dump(int core) const;
    // The check value the device would report for a core (before any injected offset).
    uint32_t CheckValue(int core) const;

private:
    struct Core {
        std::map<uint32_t, uint16_t> programmed;  // address -> word, since the last erase
        std::bitset<kSectors> erased;             // sectors the last erase command cleared
        uint32_t sum = 0;                         // protocol 1: Σ (w + 1) over the programmed words
        uint32_t checkValue = 0;                  // 0x2701.0F, set by command 4, cleared by an erase
        bool valid = true;
    };
    // RC4 as the bootloader runs it; copied for a block and kept only when the block is programmed.
    struct Keystream {
        std::array<uint8_t, 256> s{};
        uint8_t i = 0, j = 0;
        void Init(const uint8_t key[16]);
        uint16_t NextWord();
    };

    void RunCommand(int command, uint64_t nowNs, bool& restart);
    // Finishes the running command with `status` after `durationNs` (at once for 0).
    void FinishAfter(uint32_t status, uint64_t durationNs, uint64_t nowNs);
    QByteArray KeyBytes() const;
    QByteArray FirstDigest() const;
    bool AnswersRight() const;
    void SeedKeystream();
    int SectorOf(uint32_t address) const;  // -1 outside the flash
    uint64_t FlashUnits() const;
    Core& Current() { return cores_[static_cast<size_t>(core_ - 1)]; }

    BootloaderSettings settings_;
    std::mt19937 rng_;
    std::array<Core, 2> cores_;
    int core_ = 1;
    uint32_t status_ = 0;
    std::array<uint32_t, 4> quest_{};
    std::array<uint32_t, 4> answers_{};
    uint32_t address_ = 0;
    uint16_t mask_ = 0xFFFF;
    Keystream keystream_;
    bool keystreamSeeded_ = false;

    bool running_ = false;  // a command runs until finishNs_, then the status becomes finishStatus_
    uint64_t finishNs_ = 0;
    uint32_t finishStatus_ = 0;
    bool awaitingBlock_ = false;
    int blocksProgrammed_ = 0;  // in this session: the next block's number is this + 1

    // Faults.
    int failBlock_ = 0, failTimes_ = 0;
    uint32_t failBits_ = 0;
    uint32_t eraseFailBits_ = 0;
    int32_t checkDelta_ = 0;
    int hangCommand_ = -1;
    int notakeCommand_ = -1, notakeCount_ = 0;
    uint32_t forcedStatus_ = 0;
    int forcedStatusCount_ = 0;
    bool keepFirstQuest_ = false;  // "boot reset" leaves 0x2701.03 as it was
};

class SimDrive;

class SimBootloader : public DriveService {
public:
    enum class Mode { Application, Starting, Bootloader };

    SimBootloader(SimDrive& drive, const BootloaderSettings& settings);

    Mode CurrentMode() const { return mode_; }
    BootloaderCore& Core() { return core_; }

    std::error_code Read(uint16_t index, uint8_t sub, std::string& bytes) override;
    std::error_code Write(uint16_t index, uint8_t sub, std::string_view bytes) override;
    std::error_code TakeBlock(std::string_view bytes) override;
    void Tick(uint64_t tNs) override;
    void PowerUp(uint64_t tNs) override;
    bool Hides(uint16_t index, uint8_t sub) const override;
    bool Silent() const override { return mode_ == Mode::Starting; }
    bool HoldsBootUp() const override { return mode_ == Mode::Starting; }
    Command OnCommand(const std::vector<std::string>& words, std::string& reply) override;

private:
    // After the acknowledgement has left: the drive restarts; into the bootloader whatever its
    // image when `intoBootloader`.
    void RestartSoon(bool intoBootloader);
    void Enter(Mode mode);
    std::string Wire(uint16_t index, uint8_t sub, uint32_t value) const;
    // The application starts: from an image it did not run before whose check value names a
    // variant model, the drive runs that model from now on.
    void ApplicationStarts();

    SimDrive& drive_;
    BootloaderCore core_;
    Mode mode_ = Mode::Application;
    bool forceBootloader_ = false;  // the coming start-up ends in the bootloader
    uint64_t startedNs_ = 0;        // end of the start-up
    bool restartPending_ = false;
    uint64_t restartNs_ = 0;
    std::map<uint32_t, std::shared_ptr<const DeviceModel>> variants_;  // "boot variant"
    uint32_t lastRunImage_ = 0;  // check value of the image the application last started from
};

// The drive's bootloader service, for a model that describes one.
std::unique_ptr<DriveService> MakeBootloader(SimDrive& drive);

}  // namespace codrv::sim
