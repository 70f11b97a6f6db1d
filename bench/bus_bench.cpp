// movara-bench: what the driver library gets out of a CAN bus, measured on its simulated network
// at 1 MBit/s in virtual time (the same code as on the wall clock, one millisecond step after
// another), each figure beside the physical limit of the bus for the same frames:
//   - cyclic expedited SDO reads per second with 1, 8, 32 and 127 drives, with the reads that
//     failed and the fewest and most reads a drive got;
//   - the dictionary load of a 5000-element drive from the node, and from the disk cache;
//   - the parameter-set download and upload of a 2000-element drive (ParamsBench.cpp);
//   - 64 KiB and 256 KiB firmware images programmed by the first programmer (ProgrammerBench.cpp);
//   - a 1 MiB file read from a drive's SD card (SdBench.cpp);
//   - the fetch of a drive's recording buffer (BufferBench.cpp);
//   - for each long operation above, the steps a unit of its work took beside the floor of its state
//     table and its bus floor, the steps when only the bus takes time (UnitSteps.cpp);
//   - the TCP relay's fan-out to loopback clients (TcpRelayBench.cpp, wall clock);
//   - the oscilloscope's redraws over a whole day of 16 channels (ScopeBench.cpp, wall clock).
// Every frame on the bus is taken from the library's frame queue and its exact bit length (stuff
// bits included) summed, so a limit is the time those frames need back to back on an idle bus.
#include "BenchBus.h"
#include "BufferBench.h"
#include "PanelsBench.h"
#include "ParamsBench.h"
#include "ProgrammerBench.h"
#include "ScopeBench.h"
#include "SdBench.h"
#include "TcpRelayBench.h"
#include "UnitSteps.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace bench;
using WallClock = std::chrono::steady_clock;

namespace {

constexpr int kReadWindowMs = 5000;
constexpr int kReadsInFlightPerNode = 4;  // the driver serves a node's requests one after another
constexpr int kModelElements = 5000;

struct ReadResult {
    double readsPerSecond = 0;
    double limitPerSecond = 0;
    double busLoad = 0;
    double wallMs = 0;
    uint64_t timeouts = 0, errors = 0;  // reads that ended in a time-out or an abort
    uint64_t fewest = 0, most = 0;      // reads of the least and the most served node
};

// Keeps kReadsInFlightPerNode expedited reads queued on every node for the window of bus time. A
// read that fails is counted and asked again. The requests are offered to the library in turn,
// from another node each millisecond, so that with more requests than the library takes at once
// the order of asking favours no node.
ReadResult CyclicReads(const fs::path& dir, const fs::path& sd4, int nodes)
{
    BusBits bits;
    Open(Network(dir, "reads" + std::to_string(nodes), sd4, nodes), nodes, bits);
    struct Target {
        uint8_t node;
        int32_t abs;
        bool pending = false;
    };
    std::vector<Target> targets;
    for (int n = 1; n <= nodes; ++n) {
        const uint8_t node = static_cast<uint8_t>(n);
        if (!Identify(node, bits) || LoadFromNode(node, true, bits) < 0) Die("node " + std::to_string(n) + " does not load");
        for (uint32_t sub = 1; sub <= kReadsInFlightPerNode; ++sub) {
            const int32_t abs = Find(node, 0x1018, sub);  // identity words: 32-bit, expedited
            if (abs < 0) Die("no 0x1018 on node " + std::to_string(n));
            targets.push_back({node, abs});
        }
    }
    bits = BusBits{};
    ReadResult result;
    std::vector<uint64_t> perNode(nodes + 1, 0);
    uint64_t reads = 0;
    const auto wallStart = WallClock::now();
    for (int ms = 0; ms < kReadWindowMs; ++ms) {
        for (size_t k = 0; k < targets.size(); ++k) {
            Target& t = targets[(k + size_t(ms) * kReadsInFlightPerNode) % targets.size()];
            if (t.pending) {
                CO_OD_ELEM e{};
                _CO_get_OD_elem(t.node, t.abs, &e);
                if (e.updating == CO_UPDATING_QUEUED || e.updating == CO_UPDATING_RUNNING) continue;
                if (e.updating == CO_UPDATING_DONE) {
                    ++reads;
                    ++perNode[t.node];
                } else if (e.updating == CO_UPDATING_TIMEOUT) {
                    ++result.timeouts;
                } else {
                    ++result.errors;
                }
                t.pending = false;
            }
            CO_REQUEST r{};
            r.node = t.node;
            r.abs_index = t.abs;
            r.operation = CO_OPERATION_READ;
            t.pending = _CO_SDO_request(&r) != 0;
        }
        Step(bits);
    }
    result.wallMs = std::chrono::duration<double, std::milli>(WallClock::now() - wallStart).count();
    Close();
    result.fewest = *std::min_element(perNode.begin() + 1, perNode.end());
    result.most = *std::max_element(perNode.begin() + 1, perNode.end());
    const double seconds = kReadWindowMs / 1000.0;
    result.readsPerSecond = reads / seconds;
    // Each read is one request and one answer; back to back, the bus carries them this fast.
    const double bitsPerRead = bits.sdoFrames ? double(bits.sdo) / (bits.sdoFrames / 2.0) : 0;
    result.limitPerSecond = bitsPerRead > 0 ? kBitRate / bitsPerRead : 0;
    result.busLoad = bits.AllMs() / kReadWindowMs;
    return result;
}

constexpr int kBurstMs = 10;       // the master sees the adapter's frames every 10 ms
constexpr int kLossEvery = 200;    // one block segment in 200 is lost; then one frame in 200 of any kind

struct LoadResult {
    int elements = 0;
    uint64_t tableBytes = 0;
    int blockMs = 0, segmentedMs = 0, burstMs = 0, lossMs = 0, frameLossMs = 0;
    std::string frameLosses;  // the frames lost by kind
    double limitMs = 0;  // the bus limit for the table's bytes
    double cacheWallMs = 0;
};

// "initiate 0 start 1 ..." then and now: the frames lost in between, by kind.
std::string LossesSince(const std::string& before, const std::string& now)
{
    std::istringstream a(before), b(now);
    std::string out, kind;
    unsigned long long then = 0, count = 0;
    while (a >> kind >> then && b >> kind >> count)
        if (kind != "other") out += (out.empty() ? "" : ", ") + kind + " " + std::to_string(count - then);
    return out;
}

LoadResult DictionaryLoads(const fs::path& dir, const fs::path& sd4)
{
    LoadResult r;
    BusBits bits;
    // The shipped drive's size, to grow it to the wanted one.
    Open(Network(dir, "one", sd4, 1), 1, bits);
    if (!Identify(1, bits) || LoadFromNode(1, true, bits) < 0) Die("the SD-4 drive does not load");
    const int sd4Elements = _CO_get_OD_size(1);
    Close();

    Open(Network(dir, "big", BigModel(dir, sd4, sd4Elements, kModelElements), 1), 1, bits);
    if (!Identify(1, bits)) Die("the 5000-element drive is not identified");
    // The table's bytes, 7 in each 8-byte segment, back to back: the segments' exact bit lengths
    // are taken from the block load (by their average).
    double limitMs = 0;
    for (bool block : {true, false}) {
        bits = BusBits{};
        const int ms = LoadFromNode(1, block, bits);
        if (ms < 0) Die(std::string(block ? "block" : "segmented") + " load of the 5000-element drive failed");
        r.elements = _CO_get_OD_size(1);
        r.tableBytes = 16 + 28ull * uint64_t(r.elements);
        if (block) {
            const double segments = double((r.tableBytes + 6) / 7);
            limitMs = segments * (double(bits.sdo) / double(bits.sdoFrames)) * 1000.0 / kBitRate;
        }
        (block ? r.blockMs : r.segmentedMs) = ms;
    }
    r.limitMs = limitMs;

    // The same block load when the frames come in bursts, and when the bus loses segments.
    const auto timed = [&](const std::string& fault, const std::string& undo, const char* what) {
        Sim(fault);
        bits = BusBits{};
        const int ms = LoadFromNode(1, true, bits);
        Sim(undo);
        if (ms < 0 || _CO_get_OD_size(1) != r.elements) Die(std::string("block load ") + what + " failed");
        return ms;
    };
    r.burstMs = timed("adapter batch " + std::to_string(kBurstMs), "adapter batch 0", "with bursts");
    r.lossMs = timed("node 1 lose every " + std::to_string(kLossEvery), "node 1 lose off", "with losses");
    const std::string before = Sim("node 1 lost");
    r.frameLossMs = timed("node 1 lose frames every " + std::to_string(kLossEvery), "node 1 lose off",
                          "with lost frames of every kind");
    r.frameLosses = LossesSince(before, Sim("node 1 lost"));

    // Into the cache and back from it.
    hd_status s{};
    if (!_CO_init_SOTH(1) || !RunUntil([&] { return _CO_get_SOTH_status(1, &s) && s.state == HD_DONE; }, 5000, bits))
        Die(std::string("the dictionary is not saved to the cache: ") + s.message);
    const auto wallStart = WallClock::now();
    if (!_CO_init_LOFH(1)) Die("no load from the cache");
    while (_CO_get_LOFH_status(1, &s) && s.state != HD_DONE && s.state != HD_ERROR) Step(bits);
    r.cacheWallMs = std::chrono::duration<double, std::milli>(WallClock::now() - wallStart).count();
    if (s.state != HD_DONE || _CO_get_OD_size(1) != r.elements) Die(std::string("the cache load failed: ") + s.message);
    Close();
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    const fs::path exeDir = fs::absolute(fs::path(argv[0])).parent_path();
    const fs::path sd4 = exeDir / "simnet" / "sd4.xml";
    if (argc > 1 || !fs::exists(sd4)) {
        std::fprintf(stderr, "usage: movara-bench (from the build's bin folder, beside simnet/sd4.xml)\n");
        return argc > 1 && std::string(argv[1]) == "--help" ? 0 : 2;
    }
    // The dictionary cache and the network descriptions go to a scratch folder.
    const fs::path dir = fs::temp_directory_path() / ("movara-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    Sim("time virtual");

    std::printf("Simulated CANopen bus at 1000 kBit/s, 29-bit identifiers, virtual time.\n");
    std::printf("Limit: the same frames back to back on an idle bus (exact bit lengths, stuff bits included).\n\n");
    std::printf("Cyclic expedited SDO reads (%d per node queued, %d s of bus time; a node's fewest and most reads)\n",
                kReadsInFlightPerNode, kReadWindowMs / 1000);
    std::printf("  %-6s %10s %12s %7s %9s %9s %7s %7s %7s %14s\n", "nodes", "reads/s", "limit/s", "ratio", "bus load",
                "time-outs", "aborts", "fewest", "most", "wall ms/bus s");
    for (int nodes : {1, 8, 32, 127}) {
        const ReadResult r = CyclicReads(dir, sd4, nodes);
        std::printf("  %-6d %10.0f %12.0f %7.3f %8.1f%% %9llu %7llu %7llu %7llu %14.1f\n", nodes, r.readsPerSecond,
                    r.limitPerSecond, r.limitPerSecond > 0 ? r.readsPerSecond / r.limitPerSecond : 0.0,
                    r.busLoad * 100.0, static_cast<unsigned long long>(r.timeouts),
                    static_cast<unsigned long long>(r.errors), static_cast<unsigned long long>(r.fewest),
                    static_cast<unsigned long long>(r.most), r.wallMs / (kReadWindowMs / 1000.0));
    }

    const LoadResult l = DictionaryLoads(dir, sd4);
    std::printf("\nDictionary load of a %d-element drive (table of %llu bytes)\n", l.elements,
                static_cast<unsigned long long>(l.tableBytes));
    std::printf("  %-18s %10s %12s %7s\n", "from", "bus ms", "limit ms", "ratio");
    std::printf("  %-18s %10d %12.1f %7.3f\n", "node, block", l.blockMs, l.limitMs, l.limitMs / l.blockMs);
    std::printf("  %-18s %10d %12.1f %7.3f\n", "node, segmented", l.segmentedMs, l.limitMs, l.limitMs / l.segmentedMs);
    std::printf("  %-18s %10d %12.1f %7.3f   frames seen every %d ms (bursts, a late master)\n", "node, block",
                l.burstMs, l.limitMs, l.limitMs / l.burstMs, kBurstMs);
    std::printf("  %-18s %10d %12.1f %7.3f   one segment in %d lost\n", "node, block", l.lossMs, l.limitMs,
                l.limitMs / l.lossMs, kLossEvery);
    std::printf("  %-18s %10d %12.1f %7.3f   one frame in %d lost, either way (%s)\n", "node, block", l.frameLossMs,
                l.limitMs, l.limitMs / l.frameLossMs, kLossEvery, l.frameLosses.c_str());
    std::printf("  %-18s %10s %12s %7s   %.2f ms wall clock\n", "disk cache", "-", "-", "-", l.cacheWallMs);

    PrintParamSetTransfers(dir, sd4);
    PrintFirmwareProgramming(dir, sd4);
    PrintSdCardRead(dir, sd4);
    PrintBufferDownload(dir, sd4);
    PrintUnitSteps();
    PrintScopeDrawing(dir);
    PrintTcpRelay();
    PrintPanelRefresh(dir, sd4);

    std::error_code ec;
    fs::current_path(exeDir, ec);
    fs::remove_all(dir, ec);
    return 0;
}
