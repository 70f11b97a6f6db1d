// What the monitor page and the element grids' popups write, without a window: monitor-list files
// (round trip, matching, hostile files), the monitor list filled from a file, the CSV lines and the
// CSV file's refusals, the copy texts, the information window's rows and the viewer's number forms.
#include "canopen/RequestLayer.h"
#include "common/Cp1251.h"
#include "common/UnitSettings.h"
#include "paramsets/SyntheticImage.h"
#include "shell/GridCopy.h"
#include "shell/MonitorList.h"
#include "shell/windows/QuickInfo.h"
#include "shell/windows/UnitViewVar.h"
#include "support/Guards.h"
#include "support/NamedPipe.h"
#include "support/TestDirs.h"

#include <cmath>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A dictionary of the elements with text numbers 1, 2, 3...
TNodeRecord Dictionary(const std::vector<El>& elements)
{
    TNodeRecord r = Image(elements);
    // Text numbers start at 1 while positions start at 0, so the two differ by one: the element at
    // position 2 carries text number 3. A test that mixes them up therefore finds the wrong
    // element instead of passing by luck.
    for (int32_t k = 0; k < r.num_items; ++k) r.ElementAt(k)->textNumber = static_cast<uint16_t>(k + 1);
    return r;
}

// Position in this table is the absolute index the tests expect back, and the list files repeat
// the indexes, subindexes and type words as literals. Reordering or inserting a row changes both
// positions and text numbers.
const std::vector<El> kElements = {
    {0x1000, 0, 0x4A00, "Тип устройства"},
    {0x2002, 1, 0x5A00, "Номинальный ток"},
    {0x2010, 14, 0xC400, "Скрытый параметр"},  // access class 3: the type word is negative as int16
    {0x2500, 25, 0x0D00, "Счётчик"},
};

std::string FileText(const fs::path& file)
{
    // The file holds Windows-1251 bytes while the literals in this source are UTF-8, so the text
    // is converted before it is compared.
    std::string bytes;
    ReadFileBytes(file, bytes);
    return Cp1251ToUtf8(bytes);
}

void WriteText(const fs::path& file, const std::string& utf8)
{
    // The bytes are converted so that they agree with the windows-1251 declaration that ListFile
    // puts at the top. A failed write ends this helper and marks the test as failed, but the
    // calling test goes on.
    ASSERT_TRUE(WriteFileAtomic(file, Utf8ToCp1251(utf8)));
}

std::string Item(int index, int sub, int textNum, int format)
{
    // Numbers are written in decimal, whatever base the caller used: 0x2002 becomes 8194. The text
    // attribute is a fixed "x" that matches no name in kElements, so an element found through such
    // an item was matched without its name.
    return "\t<MonitorItem co_index=\"" + std::to_string(index) + "\" co_subindex=\"" + std::to_string(sub) +
           "\" text_num=\"" + std::to_string(textNum) + "\" format=\"" + std::to_string(format) + "\" text=\"x\"/>\n";
}

std::string ListFile(const std::string& items)
{
    return "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n" + items + "</root>\n";
}

}  // namespace

// ---- monitor-list files ----

TEST(MonitorListFile, IsWrittenInTheListsOrderAndReadsBackTheSameElements)
{
    ScratchExeDir dir;
    const TNodeRecord od = Dictionary(kElements);
    const fs::path file = dir / "list.unmx";
    std::string error;
    // The order 2, 0, 3 is neither ascending nor descending, so a writer that sorted the elements
    // would fail the comparison below.
    ASSERT_TRUE(WriteMonitorListFile(file, od, {2, 0, 3}, &error)) << error;

    // Index and type word are decimal, and the type word is signed 16-bit: 0x2010 gives 8208, and
    // 0xC400 gives 50176 - 65536 = -15360. The reader compares against this signed form, so writer
    // and reader have to keep the same convention.
    EXPECT_EQ(FileText(file),
              "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n"
              "\t<MonitorItem co_index=\"8208\" co_subindex=\"14\" text_num=\"3\" format=\"-15360\" text=\"Скрытый параметр\"/>\n"
              "\t<MonitorItem co_index=\"4096\" co_subindex=\"0\" text_num=\"1\" format=\"18944\" text=\"Тип устройства\"/>\n"
              "\t<MonitorItem co_index=\"9472\" co_subindex=\"25\" text_num=\"4\" format=\"3328\" text=\"Счётчик\"/>\n"
              "</root>\n");

    const MonitorListRead read = ReadMonitorListFile(file, od);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.items, 3);
    EXPECT_EQ(read.elements, (std::vector<int32_t>{2, 0, 3})) << "the element at absolute index 0 is kept";
}

TEST(MonitorListFile, AnItemNeedsAllFourOfIndexSubindexTextNumberAndTypeWord)
{
    ScratchExeDir dir;
    const TNodeRecord od = Dictionary(kElements);
    const fs::path file = dir / "list.unmx";
    // Each item after the first spoils one part of the match, so a reader that skipped that part
    // would return an extra element. The last valid items come after the bad ones, which shows
    // that reading goes on past them.
    WriteText(file, ListFile(Item(0x2002, 1, 2, 0x5A00) +             // found
                             Item(0x2002, 1, 2, 0x5A01) +             // another type word
                             Item(0x2002, 1, 7, 0x5A00) +             // another text number
                             Item(0x2002, 2, 2, 0x5A00) +             // another subindex
                             "\t<MonitorItem co_index=\"8194\" co_subindex=\"1\" text_num=\"2\"/>\n" +  // no format
                             "\t<MonitorItem co_index=\"0x2002\" co_subindex=\"1\" text_num=\"2\" format=\"abc\"/>\n" +
                             Item(0x2010, 14, 3, -15360) +            // the negative form of 0xC400
                             Item(0x2010, 14, 3, 0xC400) +            // the same word unsigned is another number
                             Item(0x1000, 0, 1, 0x4A00)));             // absolute index 0
    const MonitorListRead read = ReadMonitorListFile(file, od);
    ASSERT_TRUE(read.ok) << read.error;
    // The count covers the items that match nothing as well: nine are read and three are found. An
    // unmatched or malformed item costs only itself and leaves the read successful.
    EXPECT_EQ(read.items, 9);
    EXPECT_EQ(read.elements, (std::vector<int32_t>{1, 2, 0}));
}

TEST(MonitorListFile, AFileThatIsNoListIsRefusedWithItsReason)
{
    const TNodeRecord od = Dictionary(kElements);
    // The reason is searched for as a part of the error text, so the wording around it may change
    // freely.
    struct Case {
        const char* file;
        const char* reason;
    } cases[] = {
        {"monitor/list_brokenXml.unmx", "XML Parsing error"},
        {"monitor/list_noRoot.unmx", "root"},
        {"monitor/list_empty.unmx", "XML Parsing error"},
        {"monitor/no_such_file.unmx", "No such file or directory"},
        {"a named pipe", "not a regular file"},  // never waited on for a writer
    };
    ScratchExeDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const bool pipe = std::string(c.file) == "a named pipe";
        // The pipe is created only for its own row and lives until the end of that pass, so it
        // still exists while the reader examines the path. Opening a pipe for reading normally
        // blocks until a writer appears, so a reader without the file type check would hang here.
        std::optional<NamedPipe> guard;
        if (pipe) guard.emplace(dir / "list.unmx");
        const MonitorListRead read = ReadMonitorListFile(pipe ? dir / "list.unmx" : TestData(c.file), od);
        EXPECT_FALSE(read.ok);
        EXPECT_NE(read.error.find(c.reason), std::string::npos) << read.error;
        EXPECT_TRUE(read.elements.empty());
    }
}

TEST(MonitorListFile, ThousandsOfItemsAreReadInFileOrderAndTheListTakesWhatItHolds)
{
    ScratchExeDir dir;
    // More elements than the monitor list holds.
    std::vector<El> many;
    // Each k gets its own index and subindex pair, with subindexes kept within 1 to 200: k = 199
    // is 3000h/200, k = 200 is 3001h/1 and k = 699 is 3003h/100.
    for (int k = 0; k < 700; ++k) many.push_back({0x3000 + k / 200, k % 200 + 1, 0x4A00, "e" + std::to_string(k)});
    const TNodeRecord od = Dictionary(many);
    std::string items;
    for (int i = 0; i < 6000; ++i) {
        // Going downward makes file order differ from dictionary order. The 6000 items are eight
        // full rounds of 700 plus 400 more, so each element occurs at least eight times.
        const int k = 699 - i % 700;  // 699 down to 0, again and again
        items += Item(0x3000 + k / 200, k % 200 + 1, k + 1, 0x4A00);
    }
    const fs::path file = dir / "many.unmx";
    WriteText(file, ListFile(items));

    const MonitorListRead read = ReadMonitorListFile(file, od);
    ASSERT_TRUE(read.ok) << read.error;
    EXPECT_EQ(read.items, 6000);
    ASSERT_EQ(read.elements.size(), 6000u);
    // The second round begins at item 700 with element 699 again. The reader keeps repeats and
    // sets no limit of 500; dropping both is left to FillMonitorList.
    EXPECT_EQ(read.elements[0], 699);
    EXPECT_EQ(read.elements[700], 699);

    constexpr uint8_t kNode = 7;
    // The monitor lists are global and indexed by node, so the test resets them before use and
    // again at the end to leave nothing for the tests that follow.
    ResetRequestLayer();
    // The result counts distinct elements that found no room, 700 - 500 = 200. The 5300 repeats
    // are not counted.
    EXPECT_EQ(FillMonitorList(kNode, read.elements), 200) << "distinct elements beyond the 500 the list holds";
    const MUF_REQUEST_LIST& list = MonitorRequestList[kNode];
    ASSERT_EQ(list.count, kRequestListSize);
    EXPECT_EQ(list.abs[0], 699);
    // This 200 is an element, not the count above: the list runs down from 699, so its slot 499
    // holds 699 - 499 = 200.
    EXPECT_EQ(list.abs[kRequestListSize - 1], 200) << "the file's order, first comers kept";
    ResetRequestLayer();
}

TEST(MonitorListFile, FillingTheListKeepsElementZeroAndDropsRepeats)
{
    constexpr uint8_t kNode = 7;
    ResetRequestLayer();
    // Element 42 is not among the new ones, so it would show up in the count and at the front if
    // filling appended instead of replacing.
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(kNode, 42);
    // The second 5 and the second 0 are dropped without being reported, so the result is 0: it
    // stands for lack of room only. What remains is in order of first appearance, 5, 0, 3.
    EXPECT_EQ(FillMonitorList(kNode, {5, 0, 5, 3, 0}), 0);
    const MUF_REQUEST_LIST& list = MonitorRequestList[kNode];
    ASSERT_EQ(list.count, 3) << "the old list is replaced";
    EXPECT_EQ(list.abs[0], 5);
    EXPECT_EQ(list.abs[1], 0);
    EXPECT_EQ(list.abs[2], 3);
    ResetRequestLayer();
}

// ---- CSV ----

TEST(MonitorCsv, LinesStartWithALineFeedAndEndEveryFieldWithASemicolonAndBlank)
{
    // The line feed leads the line, so a line appended to a file that already has content starts
    // on a row of its own. The last field gets its semicolon and blank too.
    EXPECT_EQ(CsvHeaderLine({"Скорость", "Ток"}), "\nВремя; TDateTime; Скорость; Ток; ");
    EXPECT_EQ(CsvHeaderLine({}), "\nВремя; TDateTime; ");

    const TDateTime when = EncodeDateTime(2024, 3, 5, 14, 7, 9, 42);
    {
        // The separator affects only the day number: the milliseconds keep their point and the
        // value texts are passed through as they are. 45356 is the day count for 5 March 2024, and
        // 14:07:09.042 is 50829.042 s / 86400 = 0.5882990972 of a day. The block ends this guard
        // before the next one sets a point.
        SeparatorGuard comma(',');
        EXPECT_EQ(CsvDataLine(when, {"1500", "-3,5"}), "\n2024-03-05 14:07:09.042; 45356,5882990972; 1500; -3,5; ");
    }
    SeparatorGuard dot('.');
    // Midnight has no fraction, so the day number is written without a separator. An empty value
    // still takes up its field, which keeps later columns in place.
    EXPECT_EQ(CsvDataLine(EncodeDateTime(2024, 3, 5), {""}), "\n2024-03-05 00:00:00.000; 45356; ; ");
}

TEST(MonitorCsv, TheFileIsCreatedAppendedToInWindows1251AndNotSharedWithASecondRecording)
{
    ScratchExeDir dir;
    const fs::path file = dir / "rec.csv";
    // Existing content shows whether opening truncates the file: "old" has to survive in front of
    // the new line.
    dir.Write("rec.csv", "old");
    {
        TCsvFile csv;
        std::string error;
        ASSERT_TRUE(csv.Open(file, &error)) << error;
        EXPECT_TRUE(csv.Write("\nВремя; ", &error)) << error;

        // The second object belongs to the same process, so the refusal has to work between two
        // open files and not just between two programs. The block then closes the first recording
        // before the file is read back.
        TCsvFile second;
        EXPECT_FALSE(second.Open(file, &error)) << "a second recording into the same file";
        EXPECT_FALSE(error.empty());
    }
    EXPECT_EQ(dir.Read("rec.csv"), "old\n" + Utf8ToCp1251("Время; "));

    TCsvFile fresh;
    ASSERT_TRUE(fresh.Open(dir / "new.csv"));
    EXPECT_TRUE(fs::exists(dir / "new.csv"));
    EXPECT_FALSE(TCsvFile().Write("x")) << "nothing is open";
    // Missing parent folders are not created; opening fails instead.
    EXPECT_FALSE(TCsvFile().Open(dir / "no" / "such" / "folder.csv"));
}

TEST(MonitorCsv, AFullDiskIsAFailedWriteNotALostLine)
{
    TCsvFile csv;
    // On Linux this device opens normally and fails each write with "no space left". The error
    // must therefore come out of Write itself, not stay in a buffer until the file is closed.
    ASSERT_TRUE(csv.Open("/dev/full"));
    std::string error;
    EXPECT_FALSE(csv.Write("\n2024-03-05 14:07:09.042; 45356; 1; ", &error));
    EXPECT_FALSE(error.empty());
}

// ---- copy texts ----

TEST(GridCopyTexts, NameGroupAndValueAsReportsQuoteThem)
{
    // The template shapes only the parameter grid's text, with %g as the group and %p as the name
    // with its address. The monitor grid's quotes and arrow are fixed, as the rows with monitor
    // set show.
    ProgramSettings.GroupParamFormat = "%g :: %p";
    struct Case {
        const char* group;
        const char* value;
        const char* units;
        bool monitor;
        bool withValue;
        const char* expected;
    } cases[] = {
        {"Привод", "1500", "об/мин", false, false, "Привод :: Скорость [2001.03]"},
        {"Привод", "1500", "об/мин", false, true, "Привод :: Скорость [2001.03] = 1500 об/мин"},
        {"Привод", "1500", "об/мин", true, false, "'Привод' --> 'Скорость [2001.03]'"},
        {"Привод", "1500", "об/мин", true, true, "'Привод' --> 'Скорость [2001.03]' = 1500 об/мин"},
        {"Привод", "1500", "I16", true, true, "'Привод' --> 'Скорость [2001.03]' = 1500"},
        {"Привод", "1500", "I16", false, true, "Привод :: Скорость [2001.03] = 1500"},
        {" \tПривод\r\n ", "Вкл", "", false, false, "Привод :: Скорость [2001.03]"},
        {" \tПривод\r\n ", "Вкл", "", true, true, "'Привод' --> 'Скорость [2001.03]' = Вкл"},
    };
    // Two cleanups are checked along the way: blanks, tabs and line ends around the group are
    // trimmed, and the unit text "I16" is left out after the value, while a real unit such as
    // "об/мин" is kept.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TOdElement e;
        e.index = 0x2001;
        e.subindex = 3;
        e.displayName = "Скорость";
        e.groupText = c.group;
        e.valueText = c.value;
        e.unitsText = c.units;
        EXPECT_EQ(c.monitor ? MonitorGridCopyText(e, c.withValue) : ParamGridCopyText(e, c.withValue), c.expected);
    }
    // Here the name comes before the group, and the final % that starts no placeholder stays as it
    // is. The address is padded hexadecimal, four digits and two: 0xA and 0xFF give 000A.FF.
    ProgramSettings.GroupParamFormat = "[%p] in %g, 100%";
    TOdElement e;
    e.index = 0xA;
    e.subindex = 0xFF;
    e.displayName = "x";
    e.groupText = "g";
    EXPECT_EQ(ParamGridCopyText(e, false), "[x [000A.FF]] in g, 100%") << "the template of the settings";
    // The settings are global, so the defaults are put back for the tests that follow.
    ProgramSettings = TSettings();
}

TEST(GridCopyTexts, AWholeGridIsDatedAndEachValueReadsWithADecimalPoint)
{
    // Only the first comma of a value becomes a point: "12,5" gives "12.5", but "1,234,5" gives
    // "1.234,5". Empty units leave no trailing blank, and the asterisk after 1500 is kept.
    const QString text = NodeInfoText("05.03.2024 14:07:09", 3, "SD-4 (узел 3)", "Монитор",
                                      {{"Ток [2002.01]", "12,5", "А"},
                                       {"Код", "1,234,5", ""},
                                       {"Скорость", "1500*", "об/мин"}});
    EXPECT_EQ(text, "05.03.2024 14:07:09\r\nУзел 3: SD-4 (узел 3)\r\nМонитор\r\n"
                    "Ток [2002.01] = 12.5 А\r\nКод = 1.234,5\r\nСкорость = 1500* об/мин\r\n");
    EXPECT_EQ(NodeInfoText("d", -1, "", "t", {{"", "", ""}}), "d\r\nУзел -1: \r\nt\r\n = \r\n") << "an empty grid";
    EXPECT_FALSE(DefaultDateTimeText(QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9))).isEmpty());
}

// ---- the information window's rows ----

TEST(QuickInfoTexts, AnElementWithoutScaleSaysNotIqAndShowsItsTypeWordWidened)
{
    SeparatorGuard dot('.');
    TOdElement e;
    e.index = 0x2010;
    e.subindex = 0x0E;
    e.type = 0xC400;  // access class 3, a plain integer
    e.value = -7;
    e.realValue = -7;
    e.textNumber = 46;
    e.group = 3;
    e.displayName = "Скрытый";
    e.shortName = "Скр";
    e.valueText = "-7";
    e.unitsText = "I16";
    e.defText = "0";
    e.minText = "-512";
    e.maxText = "512";
    e.groupText = "Режим";
    // Without a text base there is no enumeration number to look up, so that row reads "нет" even
    // though the element has text number 46.
    const QuickInfoTexts t = MakeQuickInfoTexts(e, nullptr);
    EXPECT_EQ(t.name, "Скрытый [2010.0E]");
    EXPECT_EQ(t.shortText, "Скр");
    EXPECT_EQ(t.value, "-7");
    EXPECT_EQ(t.valueHex, "FFFFFFF9h");
    for (const QString& row : {t.valueIQ, t.qBits, t.scaleNumber, t.scaleFormat}) EXPECT_EQ(row, "Не IQ");
    // An element without a scale is shown with a scale of 1. The type name "I16" is kept here,
    // unlike in the copy texts.
    EXPECT_EQ(t.scaleValue, "1 I16");
    EXPECT_EQ(t.format, "FFFFC400h") << "a word from 0x8000 up shows its upper 16 bits set";
    EXPECT_EQ(t.valueFloat, "-7");
    EXPECT_EQ(t.textNumber, "46");
    EXPECT_EQ(t.setNumber, "нет");
    EXPECT_EQ(t.defaultText, "0");
    EXPECT_EQ(t.minText, "-512");
    EXPECT_EQ(t.maxText, "512");
    EXPECT_EQ(t.group, "Режим");
    EXPECT_EQ(t.groupNumber, "3");

    // Bit 15 is clear in this word, so widening it fills the upper half with zeros. Together with
    // 0xC400 above, this covers both signs.
    e.type = 0x4400;
    EXPECT_EQ(MakeQuickInfoTexts(e, nullptr).format, "00004400h");
    e.group = -1;
    EXPECT_EQ(MakeQuickInfoTexts(e, nullptr).groupNumber, "4294967295") << "the group number is unsigned";
}

TEST(QuickInfoTexts, IqAndScaledFloatElementsShowTheirScale)
{
    SeparatorGuard comma(',');
    TOdElement iq;
    iq.index = 0x2010;
    iq.subindex = 9;
    iq.type = 0x51E0;  // IQ, scale number 0Fh in bits 9-5
    iq.flags = OD_FLAG_IQ;
    iq.value = 29491;
    iq.q = 15;
    iq.unscaledValue = 29491 / 32768.0;
    // The scale is scaleBase / 2^Q = 25600 / 2^8 = 100, the same 100 expected in scaleValue. The
    // unscaled value is 29491 / 32768 = 0.899993896, which rounds to 0.9 at four digits, while the
    // float row keeps nine: 89.9993896.
    iq.realValue = iq.unscaledValue * 100.0;
    iq.scaleFormat = 0x8008;  // Q 8 in bits 4-0; a word from 0x8000 up
    iq.scaleBase = 25600;
    iq.unitsText = "%";
    const QuickInfoTexts t = MakeQuickInfoTexts(iq, nullptr);
    EXPECT_EQ(t.valueHex, "00007333h");
    EXPECT_EQ(t.valueIQ, "0,9") << "4 significant digits";
    EXPECT_EQ(t.qBits, "15");
    EXPECT_EQ(t.valueFloat, "89,9993896");
    EXPECT_EQ(t.scaleNumber, "0Fh");
    EXPECT_EQ(t.scaleFormat, "FFFF8008h");
    EXPECT_EQ(t.scaleValue, "100 %");

    TOdElement scaled;
    // A scaled float keeps its scale number in the low bits, not in bits 9-5 as an IQ element
    // does: those are zero here and the low bits give 9. The scale is 1 / 2^2 = 0.25.
    scaled.type = 0x7009;
    scaled.flags = OD_FLAG_SCALED_FLOAT;
    scaled.scaleFormat = 0x0002;
    scaled.scaleBase = 1;
    scaled.unitsText = "Нм";
    const QuickInfoTexts s = MakeQuickInfoTexts(scaled, nullptr);
    EXPECT_EQ(s.scaleNumber, "09h");
    EXPECT_EQ(s.scaleFormat, "00000002h");
    EXPECT_EQ(s.scaleValue, "0,25 Нм");
}

TEST(QuickInfoTexts, TheEnumerationNumberComesFromTheTextBase)
{
    // Text 41 has sets, 42 has an explicit zero and 43 is never filled in. The last two and a null
    // base give the same "нет", so a zero is not shown as a number.
    TTextSetDimContainer base;
    base.texts[41].sets = 12;
    base.texts[42].sets = 0;
    struct Case {
        uint16_t textNumber;
        const TTextSetDimContainer* texts;
        const char* expected;
    } cases[] = {{41, &base, "12"}, {42, &base, "нет"}, {43, &base, "нет"}, {41, nullptr, "нет"}};
    for (const Case& c : cases) {
        TOdElement e;
        e.textNumber = c.textNumber;
        EXPECT_EQ(MakeQuickInfoTexts(e, c.texts).setNumber, c.expected) << c.textNumber;
    }
}

// ---- the viewer's forms ----

TEST(ViewVarTexts, TheWordIsTheTruncatedValueAndItsWidthFollowsItsSize)
{
    // The hexadecimal form always has eight digits, while the binary form takes the smallest of 8,
    // 16 or 32 that holds the word. The rows sit on the borders: 255.9 is cut to 255 and fits 8,
    // 256 needs 16, 65536 needs 32. -1.5 is cut to -1, whose set top bits need 32.
    struct Case {
        double value;
        char separator;
        const char* dec;
        const char* hex;
        const char* bin;
        const char* dotted;
    } cases[] = {
        {-1.5, ',', "-1,5", "FFFFFFFF", "11111111111111111111111111111111", "1111.1111.1111.1111.1111.1111.1111.1111"},
        {-1.5, '.', "-1.5", "FFFFFFFF", "11111111111111111111111111111111", "1111.1111.1111.1111.1111.1111.1111.1111"},
        {300, '.', "300", "0000012C", "0000000100101100", "0000.0001.0010.1100"},
        {255.9, '.', "255.9", "000000FF", "11111111", "1111.1111"},
        {256, '.', "256", "00000100", "0000000100000000", "0000.0001.0000.0000"},
        {65536, '.', "65536", "00010000", "00000000000000010000000000000000", "0000.0000.0000.0001.0000.0000.0000.0000"},
        {0, '.', "0", "00000000", "00000000", "0000.0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Only the decimal form follows the separator; the dotted binary form uses points either
        // way, as the two rows for -1.5 show.
        SeparatorGuard separator(c.separator);
        const ViewVarTexts t = MakeViewVarTexts(c.value);
        EXPECT_EQ(t.dec, c.dec);
        EXPECT_EQ(t.hex, c.hex);
        EXPECT_EQ(t.bin, c.bin);
        EXPECT_EQ(t.binPoints, c.dotted);
    }
}

TEST(ViewVarTexts, ValuesBeyondAWordSaturate)
{
    // The range is lopsided: positive values run up to the unsigned maximum 4294967295, negative
    // ones down to the signed minimum -2147483648. Converting through a signed type alone would
    // lose 3e9.
    EXPECT_EQ(ViewVarWord(3e9), 0xB2D05E00u) << "an unsigned 32-bit value keeps its bits";
    EXPECT_EQ(ViewVarWord(4294967295.0), 0xFFFFFFFFu);
    EXPECT_EQ(ViewVarWord(1e12), 0xFFFFFFFFu);
    EXPECT_EQ(ViewVarWord(std::numeric_limits<double>::infinity()), 0xFFFFFFFFu);
    EXPECT_EQ(ViewVarWord(-2147483648.0), 0x80000000u);
    EXPECT_EQ(ViewVarWord(-1e12), 0x80000000u);
    EXPECT_EQ(ViewVarWord(-std::numeric_limits<double>::infinity()), 0x80000000u);
    // NaN compares false with either limit, so range checks alone would not catch it, and
    // converting it to an integer is undefined in C++. The expected result is 0.
    EXPECT_EQ(ViewVarWord(std::nan("")), 0u);
    EXPECT_EQ(ViewVarWord(-0.9), 0u) << "truncated toward zero";
}
