// Firmware images: the Intel HEX reader and the section rule, the converter runs with stand-in tools
// in a scratch "TI_utils" (and the real objcopy on ELF files made here), and the file age.
#include "common/Paths.h"
#include "firmware/FileAge.h"
#include "firmware/ImageLoader.h"
#include "firmware/IntelHex.h"
#include "support/TestDirs.h"
#include "tests/firmware/SimBoot.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

// ---- HEX text made in the test, checksums included ----

std::string Rec(int type, uint32_t offset, const std::vector<uint8_t>& data, const char* eol = "\r\n")
{
    return HexRecord(type, offset, data, eol);
}
std::string Data(uint32_t offset, const std::vector<uint8_t>& data) { return Rec(0, offset, data); }
// A type 4 record carries the upper 16 bits of the address, high byte first: Linear(0x0800) puts
// the data records after it at 0x08000000 plus their own offset.
std::string Linear(uint16_t upper) { return Rec(4, 0, {uint8_t(upper >> 8), uint8_t(upper)}); }
const std::string kEnd = ":00000001FF\r\n";

std::vector<uint8_t> Bytes(uint8_t first, size_t n)
{
    std::vector<uint8_t> out(n);
    // The values wrap past 0xFF to 0, which ReadCases relies on when it passes a first byte close
    // to 0xFF.
    for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(first + i);
    return out;
}

using Words = std::vector<uint16_t>;
// Holds just the start and words of a loaded section, with its own comparison and printing, so a
// whole image can be checked against a literal list in one EXPECT_EQ.
struct Section {
    uint32_t start;
    Words words;
};

std::vector<Section> SectionsOf(const SectionList& list)
{
    std::vector<Section> out;
    for (const auto& s : list.Sections) out.push_back({s.start, s.words});
    return out;
}

bool operator==(const Section& a, const Section& b) { return a.start == b.start && a.words == b.words; }

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Section; otherwise a failed comparison would not show addresses and words in hex.
void PrintTo(const Section& s, std::ostream* os)
{
    *os << std::hex << "{0x" << s.start << ":";
    for (uint16_t w : s.words) *os << " " << w;
    *os << "}";
}

// ---- the reader ----

struct ReadCase {
    const char* name;
    // Address units per 16-bit word. With 1 an address counts words and the high byte comes first
    // in the record; with 2 it counts bytes and the low byte comes first.
    int units;
    std::string text;
    std::vector<Section> sections;  // when read
    const char* error;              // start of the window line when refused, nullptr when read
};

std::string ManySections(int n)
{
    std::string text;
    // Each record holds one word and the next starts 16 addresses later, beyond the group of four
    // words, so every record opens a section of its own. The highest offset used is 1000 * 16 =
    // 16000, which fits a record's 16-bit offset without a base record.
    for (int i = 0; i < n; ++i) text += Data(static_cast<uint32_t>(i * 16), {0x11, 0x22});
    return text + kEnd;
}

std::vector<ReadCase> ReadCases()
{
    // 19 bytes from 0x08000106 to 0x08000118, split over two records that touch at 0x0116. The
    // section starts at 0x08000100, so three erased words come first; the last byte 0x33 has no
    // partner and gives 0xFF33.
    const std::string odd19 = Linear(0x0800) + Rec(0, 0x0106, Bytes(0x21, 16)) + Rec(0, 0x0116, Bytes(0x31, 3));
    // A file of 2000 contiguous records that a full disk cut after its thousandth, at a line's end.
    std::string cut;
    // 16 bytes are 8 words, so with word addresses an offset step of 8 leaves no gap. Each record
    // is well formed, and the missing end record is the only thing that can tell the reader about
    // the cut.
    for (uint32_t r = 0; r < 1000; ++r) cut += Data(r * 8, Bytes(static_cast<uint8_t>(r), 16));
    // A new section starts at the group of four words that holds its first data, and unwritten
    // places read 0xFFFF. With word addresses 0x102 rounds down to 0x100; the data before it ended
    // at 0x0F8, so a section opens at 0x100 with two erased words in front. 0x0FA rounds down to
    // 0x0F8, which the current section already covers, so only the word at 0x0F9 is filled in.
    return {
        {"base from an extended linear address", 1, Linear(0x0008) + Data(0, {0x12, 0x34}) + kEnd,
         {{0x00080000, {0x1234}}}, nullptr},
        {"word-addressed high byte first", 1, Data(0x10, {0x12, 0x34, 0x56, 0x78}) + kEnd, {{0x10, {0x1234, 0x5678}}},
         nullptr},
        {"byte-addressed little endian", 2, Data(0x10, {0x12, 0x34, 0x56, 0x78}) + kEnd, {{0x10, {0x3412, 0x7856}}},
         nullptr},
        {"a record right after the last continues its section", 1,
         Data(0x100, {1, 2, 3, 4}) + Data(0x102, {5, 6}) + kEnd, {{0x100, {0x0102, 0x0304, 0x0506}}}, nullptr},
        {"a gap beyond the group starts a section with erased words in front", 1,
         Data(0x0F4, Bytes(1, 8)) + Data(0x102, {0xAA, 0xBB}) + kEnd,
         {{0x0F4, {0x0102, 0x0304, 0x0506, 0x0708}}, {0x100, {0xFFFF, 0xFFFF, 0xAABB}}}, nullptr},
        {"a gap inside the group is filled at the end of the section", 1,
         Data(0x0F8, {1, 2}) + Data(0x0FA, {3, 4}) + kEnd, {{0x0F8, {0x0102, 0xFFFF, 0x0304}}}, nullptr},
        {"byte addresses start a section on its group of four words", 2, Data(0x1006, {0x11, 0x22}) + kEnd,
         {{0x1000, {0xFFFF, 0xFFFF, 0xFFFF, 0x2211}}}, nullptr},
        {"a start address before the end makes no section", 2,
         Linear(0x0800) + Data(0, {1, 2, 3, 4}) + Rec(5, 0, {0x08, 0x00, 0x01, 0x01}) + kEnd,
         {{0x08000000, {0x0201, 0x0403}}}, nullptr},
        {"odd lengths at odd byte addresses", 2, odd19 + kEnd,
         {{0x08000100,
           {0xFFFF, 0xFFFF, 0xFFFF, 0x2221, 0x2423, 0x2625, 0x2827, 0x2A29, 0x2C2B, 0x2E2D, 0x302F, 0x3231, 0xFF33}}},
         nullptr},
        {"an odd byte address leaves the low byte erased", 2, Data(0x0103, {0xAB}) + kEnd,
         {{0x0100, {0xFFFF, 0xABFF}}}, nullptr},
        {"records out of order", 1, Data(0x200, {0xCC, 0xDD}) + Data(0x100, {0xAA, 0xBB}) + kEnd,
         {{0x100, {0xAABB}}, {0x200, {0xCCDD}}}, nullptr},
        {"lines ended by LF alone, blank lines between", 1,
         Rec(0, 0x10, {0x12, 0x34}, "\n") + "\n\n" + Rec(1, 0, {}, "\n"), {{0x10, {0x1234}}}, nullptr},
        {"a segment base", 1, Rec(2, 0, {0x10, 0x00}) + Data(4, {9, 8}) + kEnd, {{0x10004, {0x0908}}}, nullptr},
        {"start segment address skipped", 1, Rec(3, 0, {0, 0, 0, 0}) + Data(0, {9, 8}) + kEnd, {{0, {0x0908}}},
         nullptr},
        {"nothing after the end record is read", 1, Data(0, {9, 8}) + kEnd + "garbage\r\n", {{0, {0x0908}}}, nullptr},
        {"1000 sections", 1, ManySections(1000), {}, nullptr},

        {"no colon", 1, Data(0, {1, 2}) + "00000001FF\r\n", {}, "Нет двоеточия где-то около строки номер 2"},
        {"bad checksum", 1, ":02000000123400\r\n", {}, "Неверная контрольная сумма записи около строки номер 1"},
        {"byte count longer than the line", 1, ":0400000012341234\r\n", {}, "Ошибка в записи около строки номер 1"},
        {"a character that is no hex digit", 1, ":02000000123G00\r\n", {}, "Ошибка в записи около строки номер 1"},
        {"an unknown record type", 1, Data(0, {1, 2}) + Rec(6, 0, {1}) + kEnd, {},
         "Неизвестный тип записи около строки номер 2"},
        {"an odd length for word addresses", 1, Data(0, {1, 2, 3}) + kEnd, {},
         "Нечетное число байт данных около строки номер 1"},
        {"upper address of the wrong size", 1, Rec(4, 0, {0, 8, 0}) + kEnd, {},
         "Что-то размер данных для верхнего адреса не тот около строки номер 1"},
        {"segment address of the wrong size", 1, Rec(2, 0, {1}) + kEnd, {},
         "Что-то размер данных записи адреса сегмента не тот около строки номер 1"},
        {"overlapping records", 2, Data(0x100, Bytes(0, 8)) + Data(0x104, {1, 2}) + kEnd, {},
         "Данные перекрываются около строки номер 2"},
        {"1001 sections", 1, ManySections(1001), {}, "Слишком много частей в файле прошивки (больше 1000)"},
        {"data beyond 32 bits", 2, Linear(0xFFFF) + Data(0xFFFF, {1, 2}) + kEnd, {},
         "Ошибка в записи около строки номер 2"},
        {"no end record", 1, Data(0, {9, 8}), {}, "Файл прошивки обрезан: в нём нет записи конца файла"},
        {"2000 records cut after record 1000", 1, cut, {}, "Файл прошивки обрезан: в нём нет записи конца файла"},
    };
}

TEST(IntelHexReader, TableOfFiles)
{
    for (const ReadCase& c : ReadCases()) {
        SCOPED_TRACE(c.name);
        SectionList list;
        list.UnitsPerWord = c.units;
        list.Sections.push_back({0x42, {1}});  // an earlier image never survives a read
        // Carries two texts: the line meant for the window, and a log text that must not be empty
        // when a file is refused.
        HexReadError error;
        const bool ok = ReadIntelHex(c.text, list, error);
        if (c.error) {
            EXPECT_FALSE(ok);
            // The message is compared whole, with its line number, so a change of wording in the
            // reader has to be made in the table as well.
            EXPECT_EQ(error.line, c.error);
            EXPECT_FALSE(error.log.empty());
            // A refused file leaves the list empty: neither the section put in above nor the
            // records read before the error may remain.
            EXPECT_EQ(list.Count(), 0);
        } else {
            ASSERT_TRUE(ok) << error.line;
            // This case is picked out by its name because its table entry lists no sections; only
            // the count is checked. Renaming the entry alone would send it to the comparison
            // below, against an empty list.
            if (std::string(c.name) == "1000 sections") EXPECT_EQ(list.Count(), 1000);
            else EXPECT_EQ(SectionsOf(list), c.sections);
        }
    }
}

TEST(IntelHexReader, AnImageOfMoreThanTheWordLimitIsRefused)
{
    // Just over 2^24 words of byte-addressed data in 255-byte records, 257 records per 64 KiB.
    std::string dataHex;
    for (int i = 0; i < 255; ++i) dataHex += "5A";
    // The data bytes are the same in every record, so their sum, 255 * 90 = 22950, is worked out
    // once and only the address part changes.
    const unsigned dataSum = 255u * 0x5A;
    std::string text;
    // A data record takes 523 characters, and 514 * 257 of them with the base records come to
    // about 69.1 million. The reserve of 73.4 million spares the string any regrowth.
    text.reserve(70u << 20);
    char buf[32];
    // 512 blocks of 64 KiB are exactly 2^24 words when gaps are filled, so the two blocks beyond
    // that take the image over the limit.
    for (unsigned upper = 0; upper <= 513; ++upper) {
        text += Linear(static_cast<uint16_t>(upper));
        // The last offset is 0xFF00, the 257th record, which ends at 0xFFFE. The final byte of
        // each block stays unwritten, since another full record would run past the 16-bit offset.
        for (unsigned offset = 0; offset + 255 <= 0x10000; offset += 255) {
            const unsigned sum = 255 + (offset >> 8) + (offset & 0xFF) + dataSum;
            std::snprintf(buf, sizeof buf, ":FF%04X00", offset);
            text += buf + dataHex;
            // The checksum brings the sum of the record's bytes to 0 modulo 256. At offset 0 the
            // sum is 255 + 22950 = 23205, remainder 165, so the record ends in 5B. The outer
            // modulo turns 256 into 0 when the remainder is 0.
            std::snprintf(buf, sizeof buf, "%02X\r\n", (256 - sum % 256) % 256);
            text += buf;
        }
    }
    SectionList list;
    list.UnitsPerWord = 2;
    HexReadError error;
    EXPECT_FALSE(ReadIntelHex(text, list, error));
    // The text has no end record either, so this line also requires the size limit to be reported
    // ahead of the missing end.
    EXPECT_EQ(error.line, "Слишком большой образ прошивки (больше 16777216 слов)");
    EXPECT_EQ(list.Count(), 0);
}

TEST(SectionList, AddressesTotalsChecksumAndSummary)
{
    SectionList list;
    list.UnitsPerWord = 2;
    list.Sections = {{0x08000000, {0xFFFF, 0x0000}}, {0x08000100, {0x0001}}};
    EXPECT_EQ(list.TotalWords(), 3);
    EXPECT_EQ(list.WordAddress(0), 0x08000000u);
    // With byte addresses the second word lies two units on. Index 2 then passes over the gap to
    // the start of the second section, because the index counts words and not addresses.
    EXPECT_EQ(list.WordAddress(1), 0x08000002u);
    EXPECT_EQ(list.WordAddress(2), 0x08000100u);
    EXPECT_EQ(list.WordAddress(3), 0x08000000u);  // beyond the image: the first section's start
    // Each word adds its value plus one, kept to 16 bits: 0xFFFF gives 0, 0x0000 gives 1 and
    // 0x0001 gives 2. Erased words therefore do not change the sum.
    EXPECT_EQ(list.ImageChecksum(), 0u + 1u + 2u);

    SectionList one;
    one.Sections = {{0, {0xFFFF}}};
    EXPECT_EQ(one.ImageChecksum(), 0u);
    one.Sections = {{0, {0x0000, 0x0001}}};
    EXPECT_EQ(one.ImageChecksum(), 3u);
    one.Sections = {{0, std::vector<uint16_t>(70000, 0xFFFE)}};
    // 0xFFFE adds 0xFFFF each time. The full product 4587450000 does not fit 32 bits, so the
    // unsigned multiplication here leaves 292482704, and the image sum is expected to wrap in the
    // same way.
    EXPECT_EQ(one.ImageChecksum(), 70000u * 0xFFFFu);  // the sum is not reduced to 16 bits

    std::vector<std::string> lines;
    list.ShowFileSummary(lines);
    // Addresses are hex with at least four digits: 0x08000000 prints as 8000000, while 0x12 in the
    // small image below is padded to 0012.
    const std::vector<std::string> expected = {"Всего для загрузки 2 части(-ей)", "Размер бинарных данных 3 Слов",
                                               "Часть 1, адрес 8000000, размер 000002",
                                               "Часть 2, адрес 8000100, размер 000001"};
    EXPECT_EQ(lines, expected);
    lines.clear();
    SectionList small;
    small.Sections = {{0x12, {1}}};
    small.ShowFileSummary(lines);
    EXPECT_EQ(lines.back(), "Часть 1, адрес 0012, размер 000001");
}

// ---- the converter runs ----

TEST(ConverterPlan, ToolsAndFilesByProcessorType)
{
    // Each row ties a processor entry and a use to the whole conversion plan. In these rows
    // verification goes with the hex2000 tools alone, and two units per word go with objcopy.
    // Entry 3 is refused for the programmer but converted for the generator, so the use must be
    // passed along with the index.
    const struct {
        int index;
        ImageLoadFor use;
        const char* os;
        bool supported;
        const char* tool;
        bool verify;
        int units;
        const char* copy;
        const char* ext;
        std::vector<std::string> args;
    } cases[] = {
        {0, ImageLoadFor::Programmer, "Debian", true, "dsphex", false, 1, "tmp.out", ".i00",
         {"c", "-i", "-romwidth", "16", "-memwidth", "16", "-datawidth", "16", "-o", "o"}},
        {1, ImageLoadFor::Programmer, "Debian", true, "hex2000", true, 1, "tmp.out", ".i00",
         {"c", "-i", "-romwidth", "16", "-memwidth", "16", "-o", "o"}},
        {1, ImageLoadFor::Programmer, "Microsoft Windows XP Professional", true, "hex2000_old", true, 1, "tmp.out",
         ".i00", {"c", "-i", "-romwidth", "16", "-memwidth", "16", "-o", "o"}},
        {2, ImageLoadFor::Programmer, "Debian", true, "objcopy", false, 2, "tmp.elf", ".hex", {"-O", "ihex", "c", "o"}},
        {3, ImageLoadFor::Programmer, "Debian", false, "", false, 1, "", "", {}},
        {4, ImageLoadFor::Programmer, "Debian", true, "objcopy", false, 2, "tmp.out", ".i00", {"-O", "ihex", "c", "o"}},
        {-1, ImageLoadFor::Programmer, "Debian", false, "", false, 1, "", "", {}},
        {5, ImageLoadFor::Programmer, "Debian", false, "", false, 1, "", "", {}},
        // The generator converts "24x" as the 28xx entry and "28377x/28379x" with hex2000, never
        // with "-datawidth".
        {0, ImageLoadFor::Generator, "Debian", true, "hex2000", true, 1, "tmp.out", ".i00",
         {"c", "-i", "-romwidth", "16", "-memwidth", "16", "-o", "o"}},
        {3, ImageLoadFor::Generator, "Debian", true, "hex2000", true, 1, "tmp.out", ".i00",
         {"c", "-i", "-romwidth", "16", "-memwidth", "16", "-o", "o"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.index << " " << c.os);
        const ConverterPlan plan = PlanConversion(c.index, c.use, c.os);
        EXPECT_EQ(plan.supported, c.supported);
        // For an unsupported entry nothing else in the plan is checked, so the remaining columns
        // of such a row have no effect.
        if (!c.supported) continue;
        EXPECT_EQ(plan.tool, c.tool);
        EXPECT_EQ(plan.verify, c.verify);
        EXPECT_EQ(plan.units, c.units);
        EXPECT_EQ(plan.copyName, c.copy);
        EXPECT_EQ(plan.outputExt, c.ext);
        // "c" and "o" mark where the copy and the output go: the hex tools take the copy first and
        // the output after "-o", objcopy takes both at the end.
        EXPECT_EQ(ConverterArguments(plan, "c", "o"), c.args);
    }
    EXPECT_TRUE(UsesOldHex2000("Microsoft Windows XP"));
    EXPECT_FALSE(UsesOldHex2000("Debian GNU/Linux 12 (bookworm)"));
}

// A scratch executable folder with a "TI_utils" of stand-in tools; firmware files in a folder whose
// name holds blanks.
struct ConverterRuns : ::testing::Test {
    ScratchExeDir exe;
    QTemporaryDir files;
    fs::path firmware;

    void SetUp() override
    {
        ASSERT_TRUE(files.isValid());
        fs::create_directories(FilesDir());
        // The blank in this name and the one in the folder's name test the handling of paths in
        // every load of the fixture.
        firmware = FilesDir() / "my firmware.out";
        // The content is no real linker output. The scripts made by Tool never look into it, so
        // any bytes will do until a test points `firmware` at an ELF file.
        Write(firmware, "linker output");
    }
    fs::path FilesDir() const { return fs::path(files.path().toStdString()) / "fw files"; }
    static void Write(const fs::path& p, const std::string& bytes)
    {
        fs::create_directories(p.parent_path());
        // A failed assertion returns from this helper only; the calling test goes on with the
        // failure recorded.
        ASSERT_TRUE(WriteFileAtomic(p, bytes));
    }
    // An executable stand-in under TI_utils; its arguments are recorded one a line in
    // "<name>.args" beside it, and `body` runs with $out set to the path after "-o".
    void Tool(const std::string& name, const std::string& body)
    {
        const fs::path p = exe / ("TI_utils/" + name);
        // The script finds its own folder from $0, so the record lands beside the tool whatever
        // the working directory is. Quoting "$@" keeps an argument with blanks on one line. `body`
        // comes last, so its exit status becomes the tool's.
        Write(p, "#!/bin/sh\nhere=$(dirname \"$0\")\nprintf '%s\\n' \"$@\" > \"$here/" + name +
                     ".args\"\nout=\"\"; prev=\"\"\nfor a in \"$@\"; do [ \"$prev\" = \"-o\" ] && out=\"$a\"; "
                     "prev=\"$a\"; done\n" + body + "\n");
        // The script is started as a program, so it needs the execute bit; `add` keeps the
        // permissions it already has.
        fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
    }
    // A hex2000 that writes `hex` as its output.
    void Hex2000Writing(const std::string& hex)
    {
        // The HEX text goes through a file and cp instead of the script's own text, so its CR LF
        // line ends arrive unchanged.
        Write(exe / "prepared.hex", hex);
        Tool("hex2000", "cp \"" + PathText(exe / "prepared.hex") + "\" \"$out\"");
    }
    // The verification script: runs the converter it is given, then writes the report.
    void VerifyWriting(const std::string& reportCommand)
    {
        // The converter has to run here, as the loader reads the file it writes; its failure ends
        // the script with code 3. The report commands use the bare name VerifyResult.tmp, which is
        // the right file only while the script runs with TI_utils as its working directory.
        Write(exe / "TI_utils/VerifyOUT_TMS28.sh", "\"$@\" || exit 3\n" + reportCommand + "\n");
    }
    std::string Args(const std::string& tool) const { return exe.Read("TI_utils/" + tool + ".args"); }

    ImageLoadResult Load(int index, int timeoutMs = 20000, ImageLoadFor use = ImageLoadFor::Programmer)
    {
        ImageLoadRequest r;
        r.path = PathText(firmware);
        r.typeIndex = index;
        r.typeName = "entry";
        r.use = use;
        // A fixed system name keeps the choice between hex2000 and hex2000_old independent of the
        // machine the tests run on.
        r.osProductName = "Debian GNU/Linux 12 (bookworm)";
        // This name comes back in the box text that TheVerificationReportDecides looks for.
        r.productName = "Movara";
        r.timeoutMs = timeoutMs;
        return LoadFirmwareImage(r);
    }
    static bool HasLine(const ImageLoadResult& r, const std::string& start)
    {
        for (const auto& l : r.lines)
            if (l.rfind(start, 0) == 0) return true;
        return false;
    }
};

// hex2000 -romwidth 16 output: word addresses, high byte first, CR LF, a base record.
const std::string kWordHex = Linear(0x003F) + Data(0x8000, {0x12, 0x34, 0xAB, 0xCD}) + kEnd;

TEST_F(ConverterRuns, AWordAddressedHexFromTheConverterIsRead)
{
    Hex2000Writing(kWordHex);
    const ImageLoadResult r = Load(1);
    ASSERT_TRUE(r.ok) << (r.lines.empty() ? "" : r.lines.back());
    // Tells the caller that the earlier image is gone. It is set once the converter's output has
    // been read, whether that went well or not, and stays false when the converter itself failed.
    EXPECT_TRUE(r.imageCleared);
    EXPECT_EQ(SectionsOf(r.sections), (std::vector<Section>{{0x3F8000, {0x1234, 0xABCD}}}));
    EXPECT_EQ(r.sections.UnitsPerWord, 1);
    EXPECT_EQ(r.summary.front(), "Всего для загрузки 1 части(-ей)");
    EXPECT_TRUE(r.box.empty());
    // 19 characters is the length of "2024-05-10 11:00:00", the form FileAgeSeconds takes; the
    // next line checks that it can be read back.
    EXPECT_EQ(r.fileTime.size(), 19u);
    EXPECT_TRUE(FileAgeSeconds(r.fileTime).has_value());

    // The converter got the copy and the output as whole arguments, blanks in the folder and all.
    const std::string args = Args("hex2000");
    const auto lines = [&] {
        std::vector<std::string> out;
        size_t p = 0;
        while (p < args.size()) {
            // printf ends each argument with a newline, the last one too, so the search finds one
            // for every argument and the loop stops exactly at the end.
            const size_t e = args.find('\n', p);
            out.push_back(args.substr(p, e - p));
            p = e + 1;
        }
        return out;
    }();
    // The copy, five option words, "-o" and the output. This has to stop the test on a mismatch,
    // because the lines below index into the list.
    ASSERT_EQ(lines.size(), 8u);
    // The firmware was called "my firmware.out"; the converter sees the copy under a plain fixed
    // name.
    EXPECT_EQ(fs::path(lines[0]).filename(), "tmp.out");
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 6),
              (std::vector<std::string>{"-i", "-romwidth", "16", "-memwidth", "16"}));
    EXPECT_EQ(lines[6], "-o");
    EXPECT_EQ(fs::path(lines[7]).filename(), "tmp.i00");
    EXPECT_EQ(fs::path(lines[7]).parent_path(), fs::path(lines[0]).parent_path());
    // The private folder is gone with the load.
    EXPECT_FALSE(fs::exists(fs::path(lines[0]).parent_path()));
    EXPECT_TRUE(HasLine(r, "Запускаю конвертор с параметрами " + lines[0] + " -i -romwidth 16 -memwidth 16 -o "));
}

TEST_F(ConverterRuns, BlanksInTheTemporaryFolderReachTheConverterWhole)
{
    QTemporaryDir spaced;
    const QString tmp = spaced.path() + "/temp with blanks";
    fs::create_directories(tmp.toStdString());
    // The variable belongs to the whole process, so its old value is kept for the tests that run
    // after this one.
    const QByteArray old = qgetenv("TMPDIR");
    qputenv("TMPDIR", tmp.toUtf8());
    Hex2000Writing(kWordHex);
    const ImageLoadResult r = Load(1);
    // Put back before the first assertion: a failing ASSERT_TRUE leaves the test at once and would
    // hand the changed folder to later tests. An empty old value is treated as not set.
    if (old.isEmpty()) qunsetenv("TMPDIR");
    else qputenv("TMPDIR", old);
    ASSERT_TRUE(r.ok) << (r.lines.empty() ? "" : r.lines.back());
    // Arguments are recorded one a line, so a path split at its blanks would have newlines in it
    // and this text would not be found.
    EXPECT_NE(Args("hex2000").find("temp with blanks/"), std::string::npos);
}

TEST_F(ConverterRuns, ConverterFailuresRefuseWithoutAnImage)
{
    // Four ways to fail, each with its own message: success without an output file, a non-zero
    // exit code, running past the time limit, and death by a signal. In the last the shell kills
    // itself, so there is no exit code to report.
    const struct {
        const char* name;
        std::string body;
        int timeoutMs;
        const char* line;
    } cases[] = {
        {"writes nothing", "true", 20000, "Ошибка. Не могу открыть файл '"},
        {"exits 1", "cp /dev/null \"$out\"; exit 1", 20000, "Ошибка. Утилита конвертации завершилась с кодом 1"},
        {"sleeps past the bound", "sleep 5", 300, "Ошибка. Утилита конвертации не завершила работу вовремя: "},
        {"crashes", "kill -SEGV $$", 20000, "Ошибка. Утилита конвертации завершилась аварийно: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Tool("hex2000", c.body);
        QElapsedTimer t;
        t.start();
        const ImageLoadResult r = Load(1, c.timeoutMs);
        // The sleeping tool would need 5 seconds. Staying under 4 shows that the load gives up at
        // its 300 ms bound instead of waiting for the tool to end.
        EXPECT_LT(t.elapsed(), 4000);
        EXPECT_FALSE(r.ok);
        // No HEX text was read, so the caller is not told to drop the image it already holds.
        EXPECT_FALSE(r.imageCleared);
        EXPECT_EQ(r.sections.Count(), 0);
        ASSERT_FALSE(r.lines.empty());
        EXPECT_EQ(r.lines.back().rfind(c.line, 0), 0u) << r.lines.back();
    }
}

TEST_F(ConverterRuns, AMissingToolIsReportedAtOnce)
{
    // The fixture puts no tool in place by itself, so both loads meet a missing one. The order
    // matters: once hex2000.exe exists below, entry 1 can be loaded.
    for (int index : {0, 1}) {
        const ImageLoadResult r = Load(index);
        EXPECT_FALSE(r.ok);
        const std::string tool = index == 0 ? "dsphex" : "hex2000";
        EXPECT_EQ(r.lines.back(), "Не найдена утилита конвертации: " + PathText(exe / ("TI_utils/" + tool)));
    }
    // A tool named the Windows way is found too.
    Write(exe / "prepared.hex", kWordHex);
    Tool("hex2000.exe", "cp \"" + PathText(exe / "prepared.hex") + "\" \"$out\"");
    EXPECT_TRUE(Load(1).ok);
}

TEST_F(ConverterRuns, UnsupportedTypesAreRefusedInABox)
{
    // Entry 3 is known but not for the programmer, while -1 and 7 lie outside the list; all of
    // them must end in the same box, which quotes the type name from the request.
    for (int index : {3, -1, 7}) {
        const ImageLoadResult r = Load(index);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.box, "Данный тип процессора не поддерживается: entry");
        EXPECT_TRUE(r.boxIsError);
    }
}

TEST_F(ConverterRuns, TheVerificationReportDecides)
{
    // The converter's output is good in every case, so only the report and the script's exit code
    // can change the result.
    Hex2000Writing(kWordHex);
    const fs::path report = exe / "TI_utils/VerifyResult.tmp";
    // An empty report means the file passed, and a single byte is enough to refuse it. A clean
    // report does not help when the script itself exits with an error.
    const struct {
        const char* name;
        std::string command;
        bool stale;  // a report of an earlier run lies there
        bool ok;
        const char* lastLine;
        bool box;
    } cases[] = {
        {"empty report", ": > VerifyResult.tmp", false, true, nullptr, false},
        {"one byte", "printf x > VerifyResult.tmp", false, false, "Прошивка выбранного файла невозможна.", false},
        {"more than one output", "printf 'made tmp.i00\\r\\nmade tmp.i10\\r\\n' > VerifyResult.tmp", false, false,
         "Прошивка выбранного файла невозможна.", true},
        {"no report written, a stale one lay there", "true", true, false,
         "Ошибка. Файл с отчетом о верификации прошивки не создан '", false},
        {"the script fails after a clean report", ": > VerifyResult.tmp; exit 2", false, false,
         "Ошибка. Утилита конвертации завершилась с кодом 2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        VerifyWriting(c.command);
        // The stale report is empty and so would count as a pass. The load is refused only if the
        // old file is deleted before the script runs and then found missing.
        if (c.stale) Write(report, "");
        const ImageLoadResult r = Load(1);
        EXPECT_EQ(r.ok, c.ok);
        if (c.lastLine) {
            EXPECT_EQ(r.lines.back().rfind(c.lastLine, 0), 0u) << r.lines.back();
        }
        EXPECT_EQ(!r.box.empty(), c.box);
        // The box comes up just for a report that names more than one output file. It is a notice
        // and not an error box, unlike the one for an unsupported type.
        if (c.box) {
            EXPECT_FALSE(r.boxIsError);
            EXPECT_NE(r.box.find("программой Movara)"), std::string::npos);
            EXPECT_NE(r.box.find("разработчику Movara "), std::string::npos);
        }
    }
    // The refused report's text stands in the log between the two lines.
    VerifyWriting("printf 'section .text failed\\n' > VerifyResult.tmp");
    const ImageLoadResult r = Load(1);
    // Takes the last four log lines: a blank one, the heading, the report's text and the closing
    // line. Their order is part of the check.
    const std::vector<std::string> tail(r.lines.end() - 4, r.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"", "Ошибка! Выбранный пользователем файл прошивки не прошел верификацию:",
                                              "section .text failed", "Прошивка выбранного файла невозможна."}));
    // The generator closes with its own line.
    EXPECT_EQ(Load(1, 20000, ImageLoadFor::Generator).lines.back(), "Генерация С-файла невозможна.");
}

TEST_F(ConverterRuns, AnUndeletableOldReportRefuses)
{
    Hex2000Writing(kWordHex);
    VerifyWriting(": > VerifyResult.tmp");
    // A folder with content under the report's name cannot be deleted, whoever runs the test.
    Write(exe / "TI_utils/VerifyResult.tmp/inside", "old");
    const ImageLoadResult r = Load(1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.lines.back().rfind("Ошибка. Не могу удалить старый файл с отчетом о верификации '", 0), 0u);
}

TEST_F(ConverterRuns, AFileThatCannotBeCopiedIsRefusedInABox)
{
    Hex2000Writing(kWordHex);
    // SetUp has just created the file. The converter is in place, so the copy step is what fails.
    fs::remove(firmware);
    const ImageLoadResult r = Load(1);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.box.rfind("Не могу скопировать файл во временную папку: ", 0), 0u);
}

TEST_F(ConverterRuns, AMalformedOutputClearsTheImage)
{
    // The first record is sound and the second line is not, so the load fails in the reader, after
    // the converter has succeeded.
    Hex2000Writing(Data(0, {1, 2}) + "garbage\r\n");
    const ImageLoadResult r = Load(1);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.imageCleared);
    EXPECT_EQ(r.lines.back(), "Нет двоеточия где-то около строки номер 2");
}

// ---- the real objcopy on ELF files made here ----

bool RunObjcopy(const QStringList& args)
{
    QProcess p;
    p.start("objcopy", args);
    // A tool that cannot be started or does not finish within 20 seconds counts as a failure. The
    // exit status is tested before the code, because the code means nothing after a crash.
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// An ARM executable of either byte order: a 12-byte section at 0x08000000 and a 19-byte one at the
// unaligned 0x08000106 (odd length, odd end).
bool MakeArmElf(const fs::path& dir, bool bigEndian, const fs::path& out)
{
    const std::string fmt = bigEndian ? "elf32-big" : "elf32-little";
    // The length is given because the data holds a zero byte, at which a plain C string would end.
    // Read low byte first, the pairs give 0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x0001 and 0xFFFF.
    const std::string bin("\x34\x12\x78\x56\xBC\x9A\xF0\xDE\x01\x00\xFF\xFF", 12);
    std::string s2;
    for (int i = 0x21; i <= 0x33; ++i) s2 += static_cast<char>(i);
    if (!WriteFileAtomic(dir / "img.bin", bin) || !WriteFileAtomic(dir / "s2.bin", s2)) return false;
    const QString one = QString::fromStdString(PathText(dir / "one.elf"));
    // Raw bytes become the .data section of a new ELF file, which is then moved to its load
    // address. The start address is set as well and must not show up as data in the loaded image.
    if (!RunObjcopy({"-I", "binary", "-O", QString::fromStdString(fmt), "--change-section-address",
                     ".data=0x08000000", "--set-start=0x08000101", "--set-section-flags",
                     ".data=alloc,load,contents,code", QString::fromStdString(PathText(dir / "img.bin")), one}))
        return false;
    // e_type ET_EXEC, e_machine EM_ARM in the file's byte order.
    FILE* f = std::fopen(one.toStdString().c_str(), "r+b");
    if (!f) return false;
    // Two 16-bit fields side by side, 2 for an executable and 40 for ARM; only the order of the
    // bytes within each differs.
    const char le[4] = {2, 0, 40, 0}, be[4] = {0, 2, 0, 40};
    // The fields follow the 16 identification bytes of the ELF header. The file is opened for
    // update, so the rest of it stays as objcopy wrote it.
    std::fseek(f, 16, SEEK_SET);
    std::fwrite(bigEndian ? be : le, 1, 4, f);
    std::fclose(f);
    // A second run adds the other section. It needs the alloc and load flags, since a section that
    // is not loaded would be left out of the HEX output.
    return RunObjcopy({"-I", QString::fromStdString(fmt), "-O", QString::fromStdString(fmt), "--add-section",
                       ".s2=" + QString::fromStdString(PathText(dir / "s2.bin")), "--set-section-flags",
                       ".s2=alloc,load,contents,data", "--change-section-address", ".s2=0x08000106", one,
                       QString::fromStdString(PathText(out))});
}

TEST_F(ConverterRuns, TheSystemObjcopyConvertsArmExecutablesOfBothByteOrders)
{
    // A missing objcopy fails the test instead of skipping it, so a machine without binutils
    // cannot pass unnoticed.
    if (QStandardPaths::findExecutable("objcopy").isEmpty()) GTEST_FAIL() << "objcopy (binutils) is not installed";
    // The same words hold for both byte orders: objcopy carries the section bytes over as they
    // lie, and the reader joins them low byte first. The second section matches the odd-length
    // case in ReadCases.
    const std::vector<Section> expected = {
        {0x08000000, {0x1234, 0x5678, 0x9ABC, 0xDEF0, 0x0001, 0xFFFF}},
        {0x08000100,
         {0xFFFF, 0xFFFF, 0xFFFF, 0x2221, 0x2423, 0x2625, 0x2827, 0x2A29, 0x2C2B, 0x2E2D, 0x302F, 0x3231, 0xFF33}}};
    // Entry 4 is run with a big-endian and a little-endian file. The plan's arguments name no
    // input format, so objcopy has to recognise it from the file itself.
    for (const auto& [index, big, name] : {std::tuple{2, false, "app.elf"}, std::tuple{4, true, "app.out"},
                                           std::tuple{4, false, "rm48.out"}}) {
        SCOPED_TRACE(name);
        // Replaces the file that SetUp chose; Load takes its path from this member.
        firmware = FilesDir() / name;
        ASSERT_TRUE(MakeArmElf(FilesDir(), big, firmware));
        const ImageLoadResult r = Load(index);
        ASSERT_TRUE(r.ok) << (r.lines.empty() ? "" : r.lines.back());
        EXPECT_EQ(r.sections.UnitsPerWord, 2);
        EXPECT_EQ(SectionsOf(r.sections), expected);
        // The first log line ends in the copy's path, and both possible names are eight characters
        // long with the slash.
        EXPECT_EQ(r.lines.front().substr(r.lines.front().size() - 8), index == 2 ? "/tmp.elf" : "/tmp.out");
    }
}

// ---- file age ----

DateTimeParts At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    DateTimeParts p;
    p.year = y;
    p.month = mo;
    p.day = d;
    p.hour = h;
    p.minute = mi;
    p.second = s;
    return p;
}

TEST(FileAge, SecondsFromTheDate)
{
    EXPECT_EQ(FileTimeSeconds(1970, 1, 1, 0, 0, 0), 0);
    // 10957 days lead to 1 January 2000, and 31 in January and 29 in February make 11017. The next
    // line, one second less, shows that 29 February 2000 exists.
    EXPECT_EQ(FileTimeSeconds(2000, 3, 1, 0, 0, 0), 11017 * 86400LL);
    EXPECT_EQ(FileTimeSeconds(2000, 2, 29, 23, 59, 59), 11017 * 86400LL - 1);
    EXPECT_EQ(FileTimeSeconds(2024, 1, 1, 1, 2, 3), 1704070923LL);

    const DateTimeParts now = At(2024, 5, 10, 12, 0, 0);
    EXPECT_EQ(FileAgeSeconds("2024-05-10 11:00:00", now), 3600u);
    // An age is unsigned, so a time ahead of `now` has to give 0; a plain difference would wrap to
    // a huge number.
    EXPECT_EQ(FileAgeSeconds("2024-05-10 13:00:00", now), 0u);  // in the future
    EXPECT_EQ(FileAgeSeconds("2024-05-09 12:00:00", now), 86400u);
    // The first entry has the letter O in place of a zero. The others are empty, lack the time,
    // hold no digits, or have a month or year out of range; each must give no age at all, not an
    // age of 0.
    for (const char* bad : {"2024-O5-10 11:00:00", "", "2024-05-10", "abcd-ef-gh ij:kl:mn", "2024-13-10 11:00:00",
                            "1899-01-01 00:00:00"})
        EXPECT_FALSE(FileAgeSeconds(bad, now).has_value()) << bad;
}

TEST(FileAge, ColoursAndHints)
{
    // Up to an hour green stays at 153 and red climbs as 153 * age / 3600, so 1800 gives 76.
    // Exactly 3600 is bright yellow. After that red stays at 153 and green falls, 153 * (7200 -
    // 5400) / 3600 = 76, until pure red takes over past 7200.
    const struct {
        uint32_t age;
        int red, green;
    } colours[] = {{0, 0, 153}, {1800, 76, 153}, {3600, 255, 255}, {5400, 153, 76}, {7200, 153, 0}, {7201, 255, 0},
                   {100000, 255, 0}};
    for (const auto& c : colours) {
        const uint32_t v = FileAgeColour(c.age, kFileAgeColourLimit);
        // Red is in the lowest byte and green in the one above it; blue and everything higher must
        // be zero.
        EXPECT_EQ(static_cast<int>(v & 0xFF), c.red) << c.age;
        EXPECT_EQ(static_cast<int>(v >> 8 & 0xFF), c.green) << c.age;
        EXPECT_EQ(v >> 16, 0u) << c.age;
    }
    // The ages come in pairs around each limit, the last second of one hint and the first of the
    // next: 359 and 360, 1079 and 1080, 3599 and 3600.
    const struct {
        uint32_t age;
        const char* hint;
    } hints[] = {{0, "Файл только что скомпилирован"},      {359, "Файл только что скомпилирован"},
                 {360, "Файл скомпилирован недавно"},         {1079, "Файл скомпилирован недавно"},
                 {1080, "Файл скомпилирован довольно давно"}, {3599, "Файл скомпилирован довольно давно"},
                 {3600, "Файл скомпилирован очень давно"}};
    for (const auto& h : hints) EXPECT_EQ(FileAgeHint(h.age), h.hint) << h.age;
}

}  // namespace
