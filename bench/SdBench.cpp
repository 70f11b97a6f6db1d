/*
 * Measures how the SD card machine reads one file over the simulated bus, with two packet sizes
 * under three conditions: the machine's own period, unhurried 25 ms steps, and ideal drives. One
 * network is open at a time; all its reads run on it before it is closed and the next is opened.
 * The step counts go to RecordUnitSteps once both networks are done.
 */
#include "SdBench.h"

#include "BenchBus.h"
#include "UnitSteps.h"
#include "canopen/NodeOd.h"
#include "service/SdMachine.h"

#include <cstdio>
#include <fstream>

using namespace bench;

namespace {

constexpr uint8_t kNode = 1;
constexpr uint32_t kFileBytes = 1u << 20;

struct ReadResult {
    int busMs = 0;
    int steps = 0;
    int packets = 0;
    double limitMs = 0;

    // Gives 0 when no packet was counted, so the division is never by zero.
    double StepsPerPacket() const { return packets > 0 ? double(steps) / packets : 0.0; }
};

// Steps the machine every busMsPerStep of bus time (its 2 ms period, or kUnhurriedMs for its floor)
// until it rests.
void StepToRest(SdMachine& m, BusBits& bits, int& busMs, int& steps, int busMsPerStep = SdMachine::kPeriodMs)
{
    // The first two steps run whatever the state is, so a machine that still shows a resting state
    // when called is not taken as finished at once.
    for (int k = 0; k < 2 || (m.State() != SdMachine::FREE && m.State() != SdMachine::DISCONNECTED); ++k) {
        m.CalcSM();
        Step(bits, busMsPerStep);
        busMs += busMsPerStep;
        ++steps;
        // Bounds the loop at 24 hours of bus time, should the machine never come to rest.
        if (busMs > 24 * 3600 * 1000) Die("the SD card read does not end");
    }
}

// Reads the file of `bytes` bytes, in packets of `words` words.
ReadResult ReadFile(const fs::path& dir, const std::string& name, uint32_t bytes, int words, int busMsPerStep)
{
    SdView view;
    SdMachine m(view);
    BusBits bits;
    // Connecting, opening and disconnecting count into these two, which are not reported; the
    // transfer counts into the result.
    int busMs = 0, steps = 0;
    if (!m.Connect(kNode, words)) Die("the drive has no SD card");
    StepToRest(m, bits, busMs, steps);
    if (!m.Open(name, sd::Kind::File)) Die("no file to read");
    StepToRest(m, bits, busMs, steps);
    const fs::path local = dir / "sd-read.bin";
    // Empties the file, as every run uses the same path and an earlier run's bytes must not
    // satisfy the size check below.
    std::ofstream(local, std::ios::trunc).close();
    // Starts the bit count afresh, so that the bus limit covers only the frames of the transfer.
    bits = BusBits{};
    ReadResult r;
    m.ReadFile(local, 0);
    StepToRest(m, bits, r.busMs, r.steps, busMsPerStep);
    if (m.Outcome() != SdMachine::kSucceeded || fs::file_size(local) != bytes) Die("the SD card read failed");
    r.limitMs = bits.SdoMs();
    // Every packet of data, and the one that says the file has ended.
    r.packets = static_cast<int>((bytes + 2 * uint32_t(words) - 1) / (2 * uint32_t(words))) + 1;
    m.Disconnect();
    StepToRest(m, bits, busMs, steps);
    return r;
}

// The network of one drive of the model with the file on its SD card.
void OpenCardDrive(const fs::path& dir, const std::string& name, const fs::path& model)
{
    BusBits bits;
    Open(Network(dir, name, model, 1), 1, bits);
    if (!Identify(kNode, bits) || LoadFromNode(kNode, true, bits) < 0) Die("the SD drive does not load");
    BuildNodeOd(kNode);
    Sim("node 1 sd put BIG.BIN " + std::to_string(kFileBytes) + " 1");
}

void CloseCardDrive()
{
    FreeNodeOd(CO_OD[kNode]);
    Close();
}

}  // namespace

void PrintSdCardRead(const fs::path& dir, const fs::path& sd4)
{
    BindLinkedLibrary();
    std::printf("\nSD card: a 1 MiB file read by the program's machine, one step per 2 ms of bus time\n");
    std::printf("  %-8s %10s %10s %12s %7s\n", "packet", "bus ms", "kB/s", "limit ms", "ratio");
    const int packetWords[] = {256, 64};
    ReadResult runs[2], floors[2], busFloors[2];
    OpenCardDrive(dir, "sdcard", sd4);
    for (int k = 0; k < 2; ++k) {
        const ReadResult& r = runs[k] = ReadFile(dir, "BIG.BIN", kFileBytes, packetWords[k], SdMachine::kPeriodMs);
        // The rate is in units of 1024 bytes: 1 MiB in 8192 ms of bus time gives 125.0.
        std::printf("  %-8s %10d %10.1f %12.1f %7.3f\n", (std::to_string(packetWords[k]) + " w").c_str(), r.busMs,
                    kFileBytes / 1024.0 / (r.busMs / 1000.0), r.limitMs, r.limitMs / r.busMs);
        // Same drive and packets, only with more bus time per step; this run gives the table's
        // floor.
        floors[k] = ReadFile(dir, "BIG.BIN", kFileBytes, packetWords[k], kUnhurriedMs);
    }
    CloseCardDrive();
    OpenCardDrive(dir, "sdcard-ideal", IdealDrives(dir, sd4));
    for (int k = 0; k < 2; ++k)
        busFloors[k] = ReadFile(dir, "BIG.BIN", kFileBytes, packetWords[k], SdMachine::kPeriodMs);
    CloseCardDrive();
    for (int k = 0; k < 2; ++k)
        RecordUnitSteps({"SD card, 1 MiB file read, " + std::to_string(packetWords[k]) + "-word packets", "packet",
                         SdMachine::kPeriodMs, runs[k].StepsPerPacket(), floors[k].StepsPerPacket(),
                         busFloors[k].StepsPerPacket()});
}
