// The first programmer on the simulated servo drive: the whole run from the erase-mask read to the
// reboot, stepped every 2 ms of bus time as its timer steps it. Beside the bus time it takes: the
// bus time of every SDO frame it caused, back to back, and the protocol's minimum for its blocks —
// per block six exchanges (address, program command, the block download, status, clear, status)
// with nothing between them; the second programmer's blocks have two more, the core selected and
// its status read, since it confirms the core before every block. The steps a block takes are
// counted from the state that prepares the programming to the hash, the core check included: the
// floor beside them is measured on the same state table, so it holds the check as well.
#include "ProgrammerBench.h"

#include "BenchBus.h"
#include "UnitSteps.h"
#include "CanFrame.h"
#include "canopen/NodeOd.h"
#include "firmware/Crc32.h"
#include "firmware/ProgrammerV1.h"
#include "firmware/ProgrammerV2.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>

using namespace bench;

namespace {

constexpr uint8_t kNode = 1;
constexpr uint32_t kFlashStart = 0x3D8000;

// The library's link, with the benchmark's bus time as the run's clock.
class BusTimeLink : public ProgrammerLink {
public:
    explicit BusTimeLink(const int64_t& busMs) : busMs_(busMs) {}
    bool Offer(uint8_t node, int32_t abs, uint8_t op, uint32_t value) override { return library_->Offer(node, abs, op, value); }
    SdoPoll Poll(uint8_t node, int32_t abs, int32_t& value) override { return library_->Poll(node, abs, value); }
    void Transmit(const uint16_t* words, uint16_t count, uint8_t node) override { library_->Transmit(words, count, node); }
    BlockSend TransmitState() override { return library_->TransmitState(); }
    int64_t NowMs() override { return busMs_; }
    uint32_t BootUps(uint8_t node) override { return library_->BootUps(node); }

private:
    const int64_t& busMs_;
    std::shared_ptr<ProgrammerLink> library_ = LibraryProgrammerLink();
};

// Bits of an SDO frame of the drive with 8 data bytes that need no stuffing.
uint32_t SdoFrameBits()
{
    codrv::CanFrame f;
    f.id = 0x600 + kNode;
    f.extended = true;
    f.len = 8;
    for (uint8_t& b : f.data) b = 0xAA;
    return codrv::FrameBitLength(f);
}

// The exchanges of a block of `words` words, back to back, in ms: `expedited` expedited exchanges
// and the block download.
double BlockMinimumMs(int words, int expedited)
{
    const int segments = (2 * words + 6) / 7;
    // The expedited exchanges; the block download: initiate and its answer, the segments, the
    // block's acknowledgement, end and its answer.
    const int frames = expedited * 2 + 2 + segments + 1 + 2;
    return frames * double(SdoFrameBits()) * 1000.0 / kBitRate;
}

struct Run {
    int words = 0;
    int64_t busMs = 0;
    double sdoMs = 0, minimumMs = 0, wallMs = 0;
    int64_t blockSteps = 0;  // steps from the first block's address to the last block's status clear
    int blocks = 0;

    double StepsPerBlock() const { return blocks > 0 ? double(blockSteps) / blocks : 0.0; }
};

// Steps a programmer every busMsPerStep of bus time (its 2 ms period, or kUnhurriedMs for its floor)
// until its run is over, counting the steps its block loop takes: from the state that prepares the
// programming (prepare) to the one that follows the last block (after).
// blocks(machine): the blocks it has sent since it prepared the programming.
template <class Machine, class Blocks>
void StepToEnd(Machine& machine, BusBits& bits, Run& r, int busMsPerStep, int32_t prepare, int32_t after,
               Blocks blocks)
{
    bool inBlocks = false;
    do {
        const int32_t s = machine.State();
        if (s == prepare) inBlocks = true;
        if (s == after && inBlocks) {
            inBlocks = false;
            r.blocks += blocks(machine);
        }
        r.blockSteps += inBlocks ? 1 : 0;
        machine.Step();
        Step(bits, busMsPerStep);
        r.busMs += busMsPerStep;
        if (r.busMs > 24 * 3600 * 1000) Die("a programming run does not end");
    } while (!machine.Idle());
}

Run Program(const fs::path& dir, const fs::path& model, int words, int busMsPerStep = ProgrammerV1::kPeriodMs)
{
    BusBits bits;
    Open(Network(dir, "programming", model, 1), 1, bits);
    if (!Identify(kNode, bits) || LoadFromNode(kNode, true, bits) < 0) Die("the SD-4 drive does not load");
    BuildNodeOd(kNode);

    auto image = std::make_shared<SectionList>();
    image->Sections = {{kFlashStart, std::vector<uint16_t>(static_cast<size_t>(words))}};
    for (int k = 0; k < words; ++k) image->Sections[0].words[static_cast<size_t>(k)] = static_cast<uint16_t>(k * 40503u);
    ProgrammerV1Setup setup;
    setup.node = kNode;
    if (FindProgrammerV1Objects(CO_OD[kNode], setup.objects)) Die("the SD-4 drive has no bootloader objects");
    setup.keyTexts.fill("C3A5");
    setup.cpuIndex = 1;
    setup.image = image;

    Run r;
    r.words = words;
    bits = BusBits();
    ProgrammerV1 machine(std::make_shared<BusTimeLink>(r.busMs));
    const auto start = std::chrono::steady_clock::now();
    machine.Go(setup, false);
    StepToEnd(machine, bits, r, busMsPerStep, ProgrammerV1::PROGRAM_PREPARE, ProgrammerV1::SET_CMD_CRC_CALC,
              [](const ProgrammerV1& m) { return m.PacketsSent(); });
    r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (machine.ProgrammingDone() != 1) Die("a programming run failed");
    r.sdoMs = bits.SdoMs();
    for (int left = words; left > 0; left -= 256) r.minimumMs += BlockMinimumMs(left < 256 ? left : 256, 5);
    FreeNodeOd(CO_OD[kNode]);
    Close();
    return r;
}

// The second programmer: an image of `words` words for each core of a simulated FC-7, verified and
// programmed core 2 first, as the program runs it.
Run ProgramDualCore(const fs::path& dir, const fs::path& model, int words,
                    int busMsPerStep = ProgrammerV2::kPeriodMs)
{
    BusBits bits;
    Open(Network(dir, "dual-core", model, 1), 1, bits);
    if (!Identify(kNode, bits) || LoadFromNode(kNode, true, bits) < 0) Die("the FC-7 drive does not load");
    BuildNodeOd(kNode);

    ProgrammerV2Setup setup;
    setup.node = kNode;
    if (FindProgrammerV2Objects(CO_OD[kNode], setup.objects)) Die("the FC-7 drive has no bootloader objects");
    // The test words of the shipped model's cores.
    const std::array<std::array<uint32_t, 4>, 2> tests{{{0xA5A5A5A5, 0x5A5A5A5A, 0x01234567, 0x89ABCDEF},
                                                        {0x0F1E2D3C, 0x4B5A6978, 0x8796A5B4, 0xC3D2E1F0}}};
    for (size_t c = 0; c < 2; ++c) {
        auto image = std::make_shared<SectionList>();
        image->Sections = {{0x080000, std::vector<uint16_t>(static_cast<size_t>(words))}};
        std::string bytes;
        for (int k = 0; k < words; ++k) {
            const uint16_t w = static_cast<uint16_t>(k * 40503u + c);
            image->Sections[0].words[static_cast<size_t>(k)] = w;
            bytes.push_back(static_cast<char>(w));
            bytes.push_back(static_cast<char>(w >> 8));
        }
        image->CpuType = 0x00F9;
        image->CoreNum = static_cast<uint16_t>(c + 1);
        image->ProgVer = 2;
        image->TestWords = tests[c];
        image->Hash = Crc32(bytes.data(), bytes.size());  // the simulated bootloader's hash
        setup.images[c] = image;
    }

    Run r;
    r.words = 2 * words;
    bits = BusBits();
    ProgrammerV2 machine(std::make_shared<BusTimeLink>(r.busMs));
    const auto start = std::chrono::steady_clock::now();
    if (!machine.Start(setup, false)) Die("the second programmer does not start");
    // Each core's programming counts its blocks from zero.
    StepToEnd(machine, bits, r, busMsPerStep, ProgrammerV2::PROGRAM_PREPARE, ProgrammerV2::CALC_HASH,
              [](const ProgrammerV2& m) { return m.BlocksSent(); });
    r.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (machine.ProgrammingDone() != 1) Die("a dual-core programming run failed");
    r.sdoMs = bits.SdoMs();
    for (int core = 0; core < 2; ++core)
        for (int left = words; left > 0; left -= 256) r.minimumMs += BlockMinimumMs(left < 256 ? left : 256, 7);
    FreeNodeOd(CO_OD[kNode]);
    Close();
    return r;
}

// The shipped model with its flash times, or without any.
fs::path Model(const fs::path& dir, const fs::path& sd4, bool flashTimes)
{
    if (flashTimes) return sd4;
    std::ifstream in(sd4);
    std::stringstream s;
    s << in.rdbuf();
    std::string text = s.str();
    for (const char* attr : {"erase_ms=\"", "program_us=\""}) {
        const size_t at = text.find(attr);
        if (at == std::string::npos) Die(sd4.filename().string() + " has no bootloader timing");
        const size_t value = at + std::string(attr).size();
        text.replace(value, text.find('"', value) - value, "0");
    }
    const fs::path file = dir / (sd4.stem().string() + "-instant-flash.xml");
    WriteText(file, text);
    return file;
}

}  // namespace

void PrintFirmwareProgramming(const fs::path& dir, const fs::path& sd4)
{
    BindLinkedLibrary();
    std::printf("\nFirst programmer: an image programmed into a simulated SD-4, one step per 2 ms of bus time\n");
    std::printf("  %-8s %-9s %9s %9s %10s %7s %10s %7s %9s\n", "image", "flash", "bus ms", "words/s", "SDO ms", "ratio",
                "min ms", "ratio", "wall ms");
    Run v1;
    for (const bool flashTimes : {false, true}) {
        const fs::path model = Model(dir, sd4, flashTimes);
        for (const int kib : {64, 256}) {
            const Run r = Program(dir, model, kib * 512);
            if (!flashTimes && kib == 256) v1 = r;
            std::printf("  %-8s %-9s %9lld %9.0f %10.1f %7.3f %10.1f %7.3f %9.0f\n", (std::to_string(kib) + " KiB").c_str(),
                        flashTimes ? "model" : "instant", static_cast<long long>(r.busMs),
                        r.words * 1000.0 / double(r.busMs), r.sdoMs, r.sdoMs / double(r.busMs), r.minimumMs,
                        r.minimumMs / double(r.busMs), r.wallMs);
        }
    }
    std::printf("  (the steps of a block beside its floors: at the end; the run also waits 1 s for the bootloader\n"
                "   to start and the model's erase time)\n");
    const Run v1Floor = Program(dir, Model(dir, sd4, false), 16 * 512, kUnhurriedMs);
    const Run v1Bus = Program(dir, IdealDrives(dir, sd4), 256 * 512);
    RecordUnitSteps({"first programmer, 256 KiB, instant flash", "block", ProgrammerV1::kPeriodMs, v1.StepsPerBlock(),
                     v1Floor.StepsPerBlock(), v1Bus.StepsPerBlock()});

    std::printf("\nSecond programmer: a 256 KiB image for each of the two cores of a simulated FC-7\n");
    const fs::path fc7 = sd4.parent_path() / "fc7.xml";
    Run v2;
    for (const bool flashTimes : {false, true}) {
        const Run r = ProgramDualCore(dir, Model(dir, fc7, flashTimes), 256 * 512);
        if (!flashTimes) v2 = r;
        std::printf("  %-8s %-9s %9lld %9.0f %10.1f %7.3f %10.1f %7.3f %9.0f\n", "256 KiB", flashTimes ? "model" : "instant",
                    static_cast<long long>(r.busMs), r.words * 1000.0 / double(r.busMs), r.sdoMs,
                    r.sdoMs / double(r.busMs), r.minimumMs, r.minimumMs / double(r.busMs), r.wallMs);
    }
    const Run v2Floor = ProgramDualCore(dir, Model(dir, fc7, false), 16 * 512, kUnhurriedMs);
    const Run v2Bus = ProgramDualCore(dir, IdealDrives(dir, fc7), 256 * 512);
    RecordUnitSteps({"second programmer, 2 x 256 KiB, instant flash", "block", ProgrammerV2::kPeriodMs,
                     v2.StepsPerBlock(), v2Floor.StepsPerBlock(), v2Bus.StepsPerBlock()});
}
