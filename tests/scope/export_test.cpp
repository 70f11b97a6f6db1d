// Oscillograms as tables and descriptions: the screen's points and the whole day as CSV in every
// separator choice, free grid rows, missing values, the buffer kind's 256 points in the chosen time
// unit, quotes in names, a file that cannot be written, and the description lines of both kinds.
#include "ScopeRig.h"
#include "common/Cp1251.h"
#include "scope/ScopeExport.h"
#include "support/Guards.h"

namespace {

// Checks the text that the scope's export functions produce, line by line. Each test builds an
// ExportRig, puts records into day files or the device buffer, calls the builder and compares the
// result with literal lines. Order matters in the setup: a day file must exist before its channel
// is added, and in the buffer kind the channel must be listed before data is stored. The CSV tests
// cover the drawn points, stepped values over the whole day and buffer points, and the last test
// covers the description in both kinds.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
    return out;
}

struct ExportRig : ScopeRig {
    ExportRig()
    {
        // The span is six divisions, so 600 pixels give 100 pixels per division; the screen test's
        // time scale relies on this width.
        canvas.Resize(QSize(600, 316));
        scope->ResizeBitmaps();
    }
    // Writes the records first, so that AddChannel finds today's file and continues it, which is
    // result 1; a newly created file would give 2. A failed ASSERT here leaves only this helper,
    // and the calling test runs on.
    void Channel(int slot, const std::string& name, const std::vector<ChannelRecord>& records, const std::string& units)
    {
        WriteChannelFile(DayFile(MakeChannelFileName(name) + ".ocf"), records);
        ChannelIdentity id = TestChannel(name, 40 + slot);
        id.units = units;
        ASSERT_EQ(scope->AddChannel(slot, id, true), 1);
    }
};

TEST(ScopeCsv, TheScreenOldestFirstInEverySeparatorChoice)
{
    ExportRig rig;
    rig.scope->SetTimeScale(1000);  // 10 px per 100 ms: every record is a point
    rig.Channel(0, "A [2002.01]", {{1, 1000, 1.5}, {0, 1100, 2.0}, {0, 1200, -0.25}}, "об/мин");
    rig.Channel(3, "B \"x\" [2002.02]", {{1, 1100, 10.0}, {0, 1200, 20.0}}, "В");
    rig.scope->UpdateViewEnd();

    CsvRequest request;
    request.separator = ';';
    request.decimal = ',';
    // Rows pair points by position, not by time: the first holds 1000 ms for one channel and 1100
    // ms for the other. The shorter channel is padded with empty cells, so each line keeps four
    // separators. Quoting the numbers keeps a decimal comma inside its cell.
    EXPECT_EQ(Lines(BuildScopeCsv(*rig.scope, {0, 3}, request)),
              (std::vector<std::string>{
                  "t,мсек;\"A [2002.01], об/мин\";;t,мсек;\"B \"\"x\"\" [2002.02], В\"",
                  "\"1000\";\"1,5\";;\"1100\";\"10\"",
                  "\"1100\";\"2\";;\"1200\";\"20\"",
                  "\"1200\";\"-0,25\";;;",
              }));

    // A free slot on the last row: three separators end every line. Tabs, decimal point.
    request.separator = '\t';
    request.decimal = '.';
    EXPECT_EQ(Lines(BuildScopeCsv(*rig.scope, {0, 7}, request)),
              (std::vector<std::string>{
                  "t,мсек\t\"A [2002.01], об/мин\"\t\t\t\t\t",
                  "\"1000\"\t\"1.5\"\t\t\t\t\t",
                  "\"1100\"\t\"2\"\t\t\t\t\t",
                  "\"1200\"\t\"-0.25\"\t\t\t\t\t",
              }));
    // Building the table must leave no collected points in the slot and the collecting flag off.
    EXPECT_TRUE(rig.scope->Slot(0).exportValues.empty());
    EXPECT_FALSE(rig.scope->collectForExport);
}

TEST(ScopeCsv, AllDataEveryStepWithMissingValuesZeroOrLeftOut)
{
    ExportRig rig;
    std::vector<ChannelRecord> a, b;
    for (uint32_t t = 0; t <= 20000; t += 500) a.push_back({uint8_t(t == 0), t, t / 1000.0});
    // This channel starts 10 s later than the first, so its early steps have no value.
    for (uint32_t t = 10000; t <= 20000; t += 500) b.push_back({uint8_t(t == 10000), t, 7.0});
    rig.Channel(0, "A [2002.01]", a, "с");
    rig.Channel(1, "B [2002.02]", b, "В");

    CsvRequest request;
    request.range = CsvRange::AllData;
    request.separator = ';';
    request.stepSeconds = 5;
    std::vector<std::string> lines = Lines(BuildScopeCsv(*rig.scope, {0, 1}, request));
    // Sampling starts at 1 s and goes on by 5 s: 1, 6, 11 and 16 s, as 21 s lies past the last
    // record. The second channel has nothing at 1 and 6 s and shows 0 there.
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "t,мсек;\"A [2002.01], с\";;t,мсек;\"B [2002.02], В\"",
                         "\"1000\";\"1\";;\"1000\";\"0\"",
                         "\"6000\";\"6\";;\"6000\";\"0\"",
                         "\"11000\";\"11\";;\"11000\";\"7\"",
                         "\"16000\";\"16\";;\"16000\";\"7\"",
                     }));

    // Leaving values out closes up each channel's column separately, so one row can hold different
    // times. The second channel's nine values, 11 to 19 s, fill rows 1 to 9 and its cells are
    // empty from row 10.
    request.skipMissing = true;
    request.stepSeconds = 1;
    lines = Lines(BuildScopeCsv(*rig.scope, {0, 1}, request));
    ASSERT_EQ(lines.size(), 1u + 19u);  // 1 s .. 19 s
    EXPECT_EQ(lines[1], "\"1000\";\"1\";;\"11000\";\"7\"");
    EXPECT_EQ(lines[9], "\"9000\";\"9\";;\"19000\";\"7\"");
    EXPECT_EQ(lines[10], "\"10000\";\"10\";;;");
    EXPECT_EQ(lines[19], "\"19000\";\"19\";;;");
}

TEST(ScopeCsv, TheBufferKindGivesAllPointsInTheChosenUnit)
{
    ExportRig rig;
    rig.scope->SetKind('B');
    // The channel is added before the store because StoreBufferData keeps data only for listed
    // channels.
    ASSERT_EQ(rig.scope->AddChannel(2, TestChannel("V [2002.03]"), true), 2);
    ScopeBuffer buffer{};
    for (int q = 0; q < kScopePoints; ++q) buffer[2][size_t(q)] = q * 0.5;
    rig.scope->StoreBufferData(buffer, 2.0f);
    // With divider 2 and rate 1000, point q lies at q * 2 / 1000 s, or 2q ms. The last point, q =
    // 255, gives 510 ms and 255 * 0.5 = 127.5.
    rig.scope->sampleRate = 1000;
    rig.scope->timeUnitItem = 2;  // ms

    CsvRequest request;
    request.separator = ';';
    request.decimal = ',';
    request.range = CsvRange::AllData;  // the buffer has only what is shown
    const std::vector<std::string> lines = Lines(BuildScopeCsv(*rig.scope, {2}, request));
    ASSERT_EQ(lines.size(), 1u + 256u);
    EXPECT_EQ(lines[0], "t, мс;\"V [2002.03], об/мин\"");
    EXPECT_EQ(lines[1], "\"0\";\"0\"");
    EXPECT_EQ(lines[2], "\"2\";\"0,5\"");
    EXPECT_EQ(lines[256], "\"510\";\"127,5\"");
}

TEST(ScopeCsv, AFileThatCannotBeWrittenIsReportedAndNothingIsLeft)
{
    ExportRig rig;
    rig.Channel(0, "A [2002.01]", {{1, 1000, 1.5}}, "В");
    // A plain file in the place of the folder makes the path impossible to create.
    rig.exe.Write("plain", "a file, not a folder");
    const fs::path target = rig.exe / "plain/table.csv";
    EXPECT_FALSE(ExportScopeCsv(*rig.scope, {0}, CsvRequest{}, target));
    EXPECT_EQ(rig.scope->lastError, "File CSV creation error");
    EXPECT_EQ(rig.dialogs->Messages(), QStringList{"Не могу открыть файл"});

    const fs::path good = rig.exe / "table.csv";
    ASSERT_TRUE(ExportScopeCsv(*rig.scope, {0}, CsvRequest{}, good));
    // The default request uses tabs and a decimal point. The file is in CP1251 with bare line
    // feeds.
    EXPECT_EQ(rig.exe.Read("table.csv"), Utf8ToCp1251("t,мсек\t\"A [2002.01], В\"\n\"1000\"\t\"1.5\"\n"));
}

TEST(ScopeDescriptionText, EveryGridRowAndTheRecording)
{
    SeparatorGuard dot('.');
    ExportRig rig;
    rig.scope->SetTimeScale(2500);
    rig.Channel(0, "A [2002.01]", {{1, 1000, 1.5}}, "В");
    rig.scope->SetChannelScale(0, 12.345f);
    rig.scope->SetChannelOffset(0, -0.5f);
    const TDateTime now = EncodeDateTime(2024, 3, 7, 10, 15, 0);
    // Slots count from 0 but are printed from 1, so slot 4 is channel 5. The scale 12.345 is
    // rounded to 12.35, and 2500 ms becomes 2.5 s per division.
    EXPECT_EQ(ScopeDescription(*rig.scope, {0, 4}, "SD-4", 3, {{"Скорость", "1500 об/мин"}}, now),
              (std::vector<std::string>{
                  "Канал 1:    Maсштаб: 12.35 В /кл    Смещение: -0.5 В",
                  "Канал 5:    Свободен",
                  "Режим осциллографирования: непрерывный",
                  "Масштаб по оси времени: 2.5 c/кл",
                  "Устройство: SD-4",
                  "Номер узла: 3",
                  "Время сохранения осциллограммы: 2024-03-07 10:15:00",
                  "Скорость = 1500 об/мин",
              }));

    rig.scope->SetKind('B');
    ScopeBuffer buffer{};
    rig.scope->StoreBufferData(buffer, 12.0f);
    // Differs from the save time passed in, so the load line checked below can only come from this
    // field.
    rig.scope->captureTime = EncodeDateTime(2024, 3, 7, 9, 0, 1);
    const std::vector<std::string> b = ScopeDescription(*rig.scope, {0}, "SD-4", 3, {}, now);
    ASSERT_EQ(b.size(), 7u);
    EXPECT_EQ(b[1], "Режим осциллографирования: выборка");
    EXPECT_EQ(b[2], "Делитель: 12");
    EXPECT_EQ(b[5], "Время загрузки осциллограммы: 2024-03-07 09:00:01");

    ASSERT_TRUE(WriteScopeDescription(b, rig.exe / "x.bmp.txt"));
    // Both sides are cut as CP1251, where a character is one byte; cutting UTF-8 at 20 bytes would
    // compare fewer letters.
    EXPECT_EQ(rig.exe.Read("x.bmp.txt").substr(0, 20), Utf8ToCp1251("Канал 1:    Maсштаб: ").substr(0, 20));
    EXPECT_NE(rig.exe.Read("x.bmp.txt").find("\r\n"), std::string::npos);
}

}  // namespace
