#include "BufferBench.h"

#include "BenchBus.h"
#include "UnitSteps.h"
#include "canopen/NodeOd.h"
#include "common/UnitSettings.h"
#include "scope/BufDownloader.h"

#include <cstdio>
#include <fstream>
#include <sstream>

using namespace bench;

namespace {

constexpr uint8_t kNode = 1;
constexpr int kChannels = 8;
// Monitor values: speed, current, output power (float), operating time (above 65535), mains voltage
// (float), power-on counter, position, following error: in 32-bit points half of them need both
// halves.
constexpr uint8_t kMonitorSubs[kChannels] = {3, 4, 11, 14, 22, 24, 25, 26};

struct Fetch {
    int busMs = 0;
    int steps = 0;
    double limitMs = 0;
    uint64_t frames = 0;
};

// The SD-4 model with 16-bit points instead of 32-bit ones.
fs::path SixteenBitModel(const fs::path& dir, const fs::path& sd4)
{
    std::ifstream in(sd4, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string model = text.str();
    const std::string wide = " recorder_bits=\"32\"";
    const size_t at = model.find(wide);
    if (at == std::string::npos) Die("sd4.xml records no 32-bit points");
    model.erase(at, wide.size());
    const fs::path file = dir / "sd4-16bit.xml";
    WriteText(file, model);
    return file;
}

// One download of every channel, stepped every busMsPerStep of bus time (the machine's period, or
// kUnhurriedMs for its floor); the bus time and the steps from the start of the fetch to its end.
Fetch Download(bool block, int busMsPerStep = TBufDownloader::kPeriodMs)
{
    ProgramSettings.UseDlogBT = block;
    TScopeHandOver handOver;
    TBufDownloader d(handOver, nullptr, false);
    const TNodeRecord& od = CO_OD[kNode];
    d.SetObjects(kNode, FindOdElement(0x5151, 0, od), FindOdElement(0x5150, 2, od), FindOdElement(0x5150, 0x0B, od),
                 FindOdElement(0x5150, 3, od));
    for (int c = 0; c < kChannels; ++c) d.SetChannelElement(c, FindOdElement(0x2500, kMonitorSubs[c], od));
    d.SetDivider(1);
    d.SetSkipQuestion(true);
    if (!d.Start()) Die("the download does not start");
    BusBits bits;
    Fetch f;
    bool fetching = false;
    for (int ms = 0; d.Status() == TBufDownloader::STATUS_LOADING; ms += busMsPerStep) {
        if (ms > 24 * 3600 * 1000) Die("the download does not end");
        d.Downloader();
        if (!fetching && d.LoadBegan()) {
            fetching = true;
            bits.Drain();
            bits = BusBits{};
        }
        Step(bits, busMsPerStep);
        if (fetching) {
            f.busMs += busMsPerStep;
            ++f.steps;
        }
    }
    if (!d.Completed() || d.UseBlock() != block) Die("the download failed");
    f.limitMs = bits.SdoMs();
    f.frames = bits.sdoFrames;
    return f;
}

}  // namespace

void PrintBufferDownload(const fs::path& dir, const fs::path& sd4)
{
    BindLinkedLibrary();
    std::printf("\nRecording buffer: %d channels of 256 points fetched from a drive, one step per %d ms of bus time\n",
                kChannels, TBufDownloader::kPeriodMs);
    std::printf("  %-7s %-6s %9s %10s %7s %9s\n", "points", "fetch", "bus ms", "limit ms", "ratio", "frames");
    const bool useDlogBT = ProgramSettings.UseDlogBT;
    struct Row {
        Fetch run, floor, busFloor;
    };
    Row rows[2][2];  // [wide][block]
    // The drives as modelled (their runs and table floors), then ideal (the bus floors).
    for (const bool ideal : {false, true}) {
        for (const bool wide : {false, true}) {
            BusBits bits;
            const fs::path model = wide ? sd4 : SixteenBitModel(dir, sd4);
            Open(Network(dir, std::string(wide ? "buffer32" : "buffer16") + (ideal ? "-ideal" : ""),
                         ideal ? IdealDrives(dir, model) : model, 1),
                 1, bits);
            if (!Identify(kNode, bits) || LoadFromNode(kNode, true, bits) < 0) Die("the SD-4 drive does not load");
            BuildNodeOd(kNode);
            CO_OD[kNode].scopeChannels = kChannels;
            for (const bool block : {false, true}) {
                Row& row = rows[wide][block];
                if (ideal) {
                    row.busFloor = Download(block);
                } else {
                    row.run = Download(block);
                    row.floor = Download(block, kUnhurriedMs);
                }
            }
            FreeNodeOd(CO_OD[kNode]);
            Close();
        }
    }
    for (const bool wide : {false, true}) {
        for (const bool block : {false, true}) {
            const Row& row = rows[wide][block];
            // An item is one exchange (its request and answer); a block a channel's points, or half of
            // them where the points are 32 bits wide.
            const auto units = [&](const Fetch& x) {
                return block ? double(kChannels * (wide ? 2 : 1)) : double(x.frames) / 2.0;
            };
            RecordUnitSteps({std::string("recording buffer, ") + (wide ? "32" : "16") + "-bit points, " +
                                 (block ? "blocks" : "items"),
                             block ? "block" : "item", TBufDownloader::kPeriodMs, row.run.steps / units(row.run),
                             row.floor.steps / units(row.floor), row.busFloor.steps / units(row.busFloor)});
            const Fetch& f = row.run;
            std::printf("  %-7s %-6s %9d %10.1f %7.3f %9llu\n", wide ? "32-bit" : "16-bit", block ? "block" : "items",
                        f.busMs, f.limitMs, f.busMs > 0 ? f.limitMs / f.busMs : 0.0,
                        static_cast<unsigned long long>(f.frames));
        }
    }
    ProgramSettings.UseDlogBT = useDlogBT;
    std::printf("  (an item takes at least 2 steps: the read offered, then its answer taken)\n");
}
