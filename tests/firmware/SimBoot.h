// What the firmware tests share about the simulated drives' bootloader and firmware images: the
// read-back of a core's flash, the same lines made from an image, and Intel HEX records with
// their checksums.
#pragma once

#include "firmware/ProgrammerLink.h"
#include "canopen/NodeOd.h"
#include "common/GuiThread.h"
#include "common/Paths.h"
#include "firmware/SectionList.h"
#include "support/SimDriver.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

// The words programmed into a core of the node since its erase ("boot dump"), "AAAAAAAA WWWW" a line;
// the dump goes through a file in the scratch folder.
inline std::string BootDump(const std::filesystem::path& scratch, int node, int core)
{
    const std::string file = (scratch / "dump.txt").string();
    SimDriver::Sim("node " + std::to_string(node) + " boot dump " + std::to_string(core) + " " + file);
    std::ifstream in(file);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The dump lines an image leaves in the flash.
inline std::string DumpOf(const SectionList& image)
{
    std::string out;
    char line[32];
    for (const auto& s : image.Sections)
        for (size_t k = 0; k < s.words.size(); ++k) {
            std::snprintf(line, sizeof line, "%08X %04X\n", s.start + static_cast<uint32_t>(k * image.UnitsPerWord),
                          s.words[k]);
            out += line;
        }
    return out;
}

// One Intel HEX record with its checksum.
inline std::string HexRecord(int type, uint32_t offset, const std::vector<uint8_t>& data, const char* eol = "\r\n")
{
    char buf[16];
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset & 0xFFFF, type);
    std::string out = buf;
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8 & 0xFF) + (offset & 0xFF) + static_cast<unsigned>(type);
    for (uint8_t b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        out += buf;
        sum += b;
    }
    std::snprintf(buf, sizeof buf, "%02X", (256 - sum % 256) % 256);
    return out + buf + eol;
}

// n words of a pattern that differs from word to word and from seed to seed.
inline std::vector<uint16_t> Pattern(size_t n, uint16_t seed)
{
    std::vector<uint16_t> w(n);
    for (size_t i = 0; i < n; ++i) w[i] = static_cast<uint16_t>(seed + i * 7919u);
    return w;
}

// The library's link with the clock of the simulated network, so that every bound counts bus time.
class SimTimeLink : public ProgrammerLink {
public:
    bool Offer(uint8_t node, int32_t abs, uint8_t op, uint32_t value) override
    {
        requests.push_back({node, abs});
        return library->Offer(node, abs, op, value);
    }
    SdoPoll Poll(uint8_t node, int32_t abs, int32_t& value) override { return library->Poll(node, abs, value); }
    void Transmit(const uint16_t* words, uint16_t count, uint8_t node) override
    {
        ++blocks;
        library->Transmit(words, count, node);
    }
    BlockSend TransmitState() override { return library->TransmitState(); }
    int64_t NowMs() override { return std::stoll(SimDriver::Sim("time")); }
    uint32_t BootUps(uint8_t node) override { return library->BootUps(node); }
    bool Present(uint8_t node) override { return library->Present(node); }

    std::shared_ptr<ProgrammerLink> library = LibraryProgrammerLink();
    std::vector<std::pair<uint8_t, int32_t>> requests;
    int blocks = 0;
};

// 0x3D8000: 600 words of a pattern, word-addressed as hex2000 writes them.
inline std::string PatternHex(SectionList& image)
{
    image.Sections = {{0x3D8000, {}}};
    std::string hex = HexRecord(4, 0, {0x00, 0x3D});
    for (uint32_t w = 0; w < 600; w += 8) {
        std::vector<uint8_t> bytes;
        for (uint32_t k = 0; k < 8; ++k) {
            const uint16_t v = static_cast<uint16_t>(0x1000 + (w + k) * 3);
            image.Sections[0].words.push_back(v);
            bytes.push_back(static_cast<uint8_t>(v >> 8));
            bytes.push_back(static_cast<uint8_t>(v));
        }
        hex += HexRecord(0, 0x8000 + w, bytes);
    }
    return hex + ":00000001FF\r\n";
}

// In the executable's folder `exe`: a stand-in for the converter (TI_utils/hex2000) that gives the
// pattern of PatternHex for any linker output; `expected` gets the image.
inline void WriteConverterStandIn(const std::filesystem::path& exe, SectionList& expected)
{
    const auto write = [&](const std::string& rel, const std::string& bytes) {
        std::filesystem::create_directories((exe / rel).parent_path());
        std::ofstream(exe / rel, std::ios::binary) << bytes;
    };
    write("prepared.hex", PatternHex(expected));
    write("TI_utils/hex2000", "#!/bin/sh\nout=\"\"; prev=\"\"\nfor a in \"$@\"; do [ \"$prev\" = \"-o\" ] && "
                              "out=\"$a\"; prev=\"$a\"; done\ncp \"" + PathText(exe / "prepared.hex") + "\" \"$out\"\n");
    std::filesystem::permissions(exe / "TI_utils/hex2000", std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
}

// The driver opened again with driver parameters that make one failed SDO exchange short (two
// attempts of 50 ms, still enough for a block of 256 words), the node's dictionary loaded and built
// anew: for runs through a bound of hundreds of failed exchanges.
inline void ReopenWithShortExchanges(uint8_t node)
{
    dll_CO_drv_close();
    CO_DRV_PARAMS params = DefaultDriverParams(CO_ADAPTER_SIMULATED);
    params.SDO_time_out = 50;
    params.msg_repeat_limit = 2;
    ASSERT_TRUE(dll_CO_drv_init(&params, DriverLogger()));
    SimDriver::Advance(1100);
    ASSERT_TRUE(SimDriver::LoadFromNode(node));
    FreeNodeOd(CO_OD[node]);
    BuildNodeOd(node);
}

// Steps a programmer's run 2 ms of bus time at a time, what it posted shown first, while `more`
// holds; false when the run ended before.
template <class Machine>
bool StepWhile(Machine& machine, const std::function<bool()>& more)
{
    while (more()) {
        ProcessPostedGuiWork();
        if (machine.Idle()) return false;
        machine.Step();
        SimDriver::Advance(2);
    }
    ProcessPostedGuiWork();
    return true;
}

// A raw value of the drive.
inline uint32_t DriveValue(int node, int index, int sub)
{
    char cmd[64];
    std::snprintf(cmd, sizeof cmd, "node %d get 0x%04X %d", node, index, sub);
    return static_cast<uint32_t>(std::stoul(SimDriver::Sim(cmd), nullptr, 0));
}

// A drive model file as new firmware has it: `dropped` (one element's line) gone, `added` (an
// element of its own) after the object that held it; written to `to`.
inline void WriteVariantModel(const fs::path& from, const std::string& dropped, const std::string& added, const fs::path& to)
{
    std::string model;
    ASSERT_TRUE(ReadFileBytes(from, model));
    const size_t at = model.find(dropped);
    ASSERT_NE(at, std::string::npos) << dropped;
    model.erase(at, dropped.size());
    const size_t end = model.find("</object>", at) + std::string("</object>").size();
    model.insert(end, "\n  " + added);
    ASSERT_TRUE(WriteFileAtomic(to, model));
}

// After a smart run into the variant model of WriteVariantModel, and again after a power cycle:
// 0x2801.01 kept at 1234, the new 0x2802.00 at its default 77, the dropped element gone.
inline void ExpectVariantValues(int node, int droppedIndex, int droppedSub)
{
    for (const bool rebooted : {false, true}) {
        SCOPED_TRACE(rebooted ? "after a power cycle" : "after the run");
        EXPECT_EQ(DriveValue(node, 0x2801, 1), 1234u) << "kept";
        EXPECT_EQ(DriveValue(node, 0x2802, 0), 77u) << "new: its default";
        std::string reply;
        const std::string get = "node " + std::to_string(node) + " get " + std::to_string(droppedIndex) + " " +
                                std::to_string(droppedSub);
        EXPECT_NE(SimCommand(get, &reply), 0) << "gone";
        SimDriver::Sim("node " + std::to_string(node) + " reboot");
        SimDriver::Advance(1500);
    }
}

// ---- what the sweeps of a programmer's run check ----

// Whether a core of the node holds a valid image (what its bootloader starts the application on).
inline bool CoreValid(int node, int core)
{
    return SimDriver::Sim("node " + std::to_string(node) + " boot valid " + std::to_string(core)) == "1";
}

inline bool HasLineIn(const std::vector<std::string>& lines, const std::string& text)
{
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// A failed run names its cause: an error, a bound, a restart or the user's stop.
inline bool NamesACause(const std::vector<std::string>& lines)
{
    for (const auto& l : lines)
        if (l.rfind("Ошибка", 0) == 0 || l.rfind("Слишком", 0) == 0 || l == "Процесс прерван пользователем!" ||
            l.rfind("Контрольная сумма всей прошивки не сошлась", 0) == 0)
            return true;
    return false;
}
