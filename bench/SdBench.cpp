#include "SdBench.h"

#include "BenchBus.h"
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
    double limitMs = 0;
};

// Steps the machine every 2 ms of bus time until it rests.
void StepToRest(SdMachine& m, BusBits& bits, int& busMs)
{
    for (int k = 0; k < 2; ++k) {
        m.CalcSM();
        Step(bits);
        Step(bits);
        busMs += 2;
    }
    while (m.State() != SdMachine::FREE && m.State() != SdMachine::DISCONNECTED) {
        m.CalcSM();
        Step(bits);
        Step(bits);
        busMs += 2;
        if (busMs > 3600 * 1000) Die("the SD card read does not end");
    }
}

ReadResult ReadFile(const fs::path& dir, int words)
{
    SdView view;
    SdMachine m(view);
    BusBits bits;
    int busMs = 0;
    if (!m.Connect(kNode, words)) Die("the drive has no SD card");
    StepToRest(m, bits, busMs);
    if (!m.Open("BIG.BIN", sd::Kind::File)) Die("no file to read");
    StepToRest(m, bits, busMs);
    const fs::path local = dir / "sd-read.bin";
    std::ofstream(local, std::ios::trunc).close();
    bits = BusBits{};
    ReadResult r;
    m.ReadFile(local, 0);
    StepToRest(m, bits, r.busMs);
    if (m.Outcome() != SdMachine::kSucceeded || fs::file_size(local) != kFileBytes) Die("the SD card read failed");
    r.limitMs = bits.SdoMs();
    m.Disconnect();
    StepToRest(m, bits, busMs);
    return r;
}

}  // namespace

void PrintSdCardRead(const fs::path& dir, const fs::path& sd4)
{
    BusBits bits;
    Open(Network(dir, "sdcard", sd4, 1), 1, bits);
    BindLinkedLibrary();
    if (!Identify(kNode, bits) || LoadFromNode(kNode, true, bits) < 0) Die("the SD drive does not load");
    BuildNodeOd(kNode);
    Sim("node 1 sd put BIG.BIN " + std::to_string(kFileBytes) + " 1");
    std::printf("\nSD card: a 1 MiB file read by the program's machine, one step per 2 ms of bus time\n");
    std::printf("  %-8s %10s %10s %12s %7s\n", "packet", "bus ms", "kB/s", "limit ms", "ratio");
    for (int words : {256, 64}) {
        const ReadResult r = ReadFile(dir, words);
        std::printf("  %-8s %10d %10.1f %12.1f %7.3f\n", (std::to_string(words) + " w").c_str(), r.busMs,
                    kFileBytes / 1024.0 / (r.busMs / 1000.0), r.limitMs, r.limitMs / r.busMs);
    }
    FreeNodeOd(CO_OD[kNode]);
    Close();
}
