// The fault and event banks and the device clock: code texts, the saved text file, the clock word
// checks, and the bank reader against the simulated drive.
#include "canopen/NodeIdentity.h"
#include "canopen/NodeOd.h"
#include "common/GuiThread.h"
#include "service/LogsDownloader.h"
#include "support/SimDriver.h"
#include "canopen/TextBase.h"
#include "common/Cp1251.h"
#include "service/BankFile.h"
#include "service/DeviceClock.h"
#include "service/FaultTexts.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>

namespace {

// Builds one enumeration item from its texts joined by @, Russian first: in the cases below text
// mode 0 picks the part before the @ and mode 1 the part after it.
SetTextItem Item(const std::string& parts)
{
    SetTextItem item;
    SplitLangTexts(item, parts);
    return item;
}

}  // namespace

// The code is the zero-based position in the chosen enumeration, so code 1 in set 102 gives the
// second item, Перегрев, and code 0 in set 30 gives Пуск. The number in brackets after the text is
// the code itself, kept in the fallback messages too.
TEST(FaultTexts, ByTheProfileTheFaultWordOrAdvice)
{
    TTextSetDimContainer base;
    base.sets[102] = {Item("Нет аварии@No fault"), Item("Перегрев@Overheat")};
    base.sets[30] = {Item("Пуск@Start")};
    FaultTextSources s;
    s.base = &base;

    struct Case {
        const char* name;
        int bank;
        uint16_t code;
        bool profileEnums;
        int32_t faultsEnum, eventsEnum;
        int textMode;
        std::string text;
    };
    // The fallbacks differ by what is absent: an enumeration that cannot be found asks for the
    // texts to be given, while code 7 in a set of two items is a failed lookup. With profileEnums
    // off, the event bank ignores its enumeration 30 although that set exists.
    const Case cases[] = {
        {"profile fault enumeration", 0, 1, true, 102, 0, 0, "Перегрев(1)"},
        {"in English", 0, 1, true, 102, 0, 1, "Overheat(1)"},
        {"no such item", 0, 7, true, 102, 0, 0, "Ошибка получения текста (7)"},
        {"no such enumeration", 0, 1, true, 555, 0, 0, "Укажите тексты аварий (1)"},
        {"no fault word in the dictionary", 0, 1, false, 0, 0, 0, "Укажите тексты аварий (1)"},
        {"event bank without the switch", 1, 12, false, 0, 30, 0, "Событие: 12 (укажите в профиле № перечисления)"},
        {"event bank with the switch", 1, 0, true, 0, 30, 0, "Пуск(0)"},
        {"another bank", 2, 3, true, 102, 30, 0, "Ошибка получения текста (3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.profileEnums = c.profileEnums;
        s.faultsEnum = c.faultsEnum;
        s.eventsEnum = c.eventsEnum;
        s.textMode = c.textMode;
        EXPECT_EQ(FaultCodeText(c.bank, c.code, s), c.text);
    }
}

TEST(BankFile, CommaTextInWindows1251WithCrLfBetweenRows)
{
    struct Cell {
        std::string in, out;
    };
    // A space, comma, tab or double quote in a cell puts it in quotes, and an inner quote is
    // doubled. An empty cell and one such as 00:00 stay bare, which is why the date with a time
    // after a space is quoted and the time alone is not.
    const Cell cells[] = {
        {"№", "№"},
        {"Текст аварии", "\"Текст аварии\""},
        {"", ""},
        {"a\"b", "\"a\"\"b\""},
        {"a,b", "\"a,b\""},
        {"a\tb", "\"a\tb\""},
        {"00:00", "00:00"},
        {"2024-03-15 13:05:09", "\"2024-03-15 13:05:09\""},
    };
    for (const Cell& c : cells) EXPECT_EQ(CommaTextCell(c.in), c.out) << c.in;

    const std::vector<BankRow> rows = {{"№", "Текст аварии", "Дата/Время", "Доп. код."}, {"1", "Перегрев(1)", "", "0"}};
    // The line break separates rows and does not end the last one. The whole text is converted to
    // the code page, so the expected string has to be converted as well before the bytes are
    // compared.
    EXPECT_EQ(BankFileText(rows), Utf8ToCp1251("№,\"Текст аварии\",Дата/Время,\"Доп. код.\"\r\n1,Перегрев(1),,0"));

    ScratchExeDir dir;
    // The slash and the colon of the device name each become an underscore, so the name cannot add
    // a folder level to the path.
    EXPECT_EQ(AutoBankFilePath(dir.path(), "A/B:C", 5), dir.path() / "A_B_C_5_faultlog.txt");
    EXPECT_EQ(AutoBankFilePath(dir.path(), "..\\..", 7).parent_path(), dir.path()) << "never outside the folder";
    std::string error;
    ASSERT_TRUE(SaveBankFile(dir / "bank.txt", rows, &error)) << error;
    EXPECT_EQ(dir.Read("bank.txt"), BankFileText(rows));
    EXPECT_FALSE(SaveBankFile(dir / "missing" / "bank.txt", rows, &error)) << "an unwritable place is reported";
    EXPECT_FALSE(error.empty());
}

TEST(DeviceClock, WordsForTheYearsTheDeviceHolds)
{
    struct Case {
        int y, mo, d;
        const char* time;
        std::optional<uint32_t> word;
    };
    // The word packs day from bit 27, month from 23, year minus 2000 from 17, hour from 12, minute
    // from 6 and second from 0. For 2024-03-15 13:05:09 the date gives 0x79B00000 and the time
    // 0xD149. Six bits for the year hold 0 to 63, hence the refusals of 1999 and 2064. Spaces
    // around the time are dropped and missing seconds count as 0.
    const Case cases[] = {
        {2024, 3, 15, "13:05:09", 0x79B0D149u},
        {2000, 1, 1, "00:00:00", (1u << 27) | (1u << 23)},
        {2063, 12, 31, "23:59:59", (31u << 27) | (12u << 23) | (63u << 17) | (23u << 12) | (59u << 6) | 59u},
        {2024, 3, 15, " 13:05 ", 0x79B0D140u},
        {1999, 12, 31, "12:00:00", std::nullopt},
        {2064, 1, 1, "12:00:00", std::nullopt},
        {2024, 3, 15, "ab:cd", std::nullopt},
        {2024, 3, 15, "25:00:00", std::nullopt},
        {2024, 3, 15, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.y) + " " + c.time);
        // The date's own time of day (and milliseconds) never reach the word.
        const ClockWordResult r = ClockWordFor(EncodeDateTime(c.y, c.mo, c.d, 7, 7, 7, 999), c.time);
        EXPECT_EQ(r.word, c.word);
        // Exactly one of the two is given: a word without an error text, or an error text without
        // a word.
        EXPECT_EQ(r.error.empty(), c.word.has_value());
        if (r.word) {
            EXPECT_EQ(EncodeDeviceDateTime(DecodeDeviceDateTime(*r.word)), *r.word) << "round trip";
        }
    }
    EXPECT_EQ(ClockWordFor(EncodeDateTime(1999, 1, 1), "12:00:00").error, "Часы устройства принимают даты с 2000 по 2063 год");
}

// ---- the bank reader on the simulated drive ----

namespace {

constexpr uint8_t kBankNode = 3;

class BankReaderTest : public ::testing::Test {
protected:
    // The order matters: the dictionary is loaded from the simulated node, then built into CO_OD,
    // and only then can the elements be looked up there.
    void SetUp() override
    {
        SimDriver::Advance(1500);
        ASSERT_TRUE(SimDriver::LoadFromNode(kBankNode));
        BuildNodeOd(kBankNode);
        for (uint8_t sub = 1; sub <= 4; ++sub) {
            // Subindices 1 to 4 of 0x2506 are request, answer, low data and high data. The
            // downloader is given their absolute indices, so a negative result of the search stops
            // the test here.
            const int32_t abs = FindOdElement(0x2506, sub, CO_OD[kBankNode]);
            ASSERT_GE(abs, 0);
            (sub == 1 ? objects.request : sub == 2 ? objects.answer : sub == 3 ? objects.dataLow : objects.dataHigh) = abs;
        }
    }
    void TearDown() override { FreeNodeOd(CO_OD[kBankNode]); }

    // Both handlers write into the fixture, which outlives the downloaders because they are locals
    // of the test bodies.
    std::unique_ptr<TLogsDownloader> Make(int operation, int bank)
    {
        return std::make_unique<TLogsDownloader>(
            operation, bank, kBankNode, objects,
            [this](TLogsDownloader& d) {
                ++ends;
                endStatus = d.Status();
            },
            [this](int p) { progress.push_back(p); });
    }
    // One step per millisecond of bus time until the end handler ran.
    bool Run(TLogsDownloader& d, int maxMs = 200000)
    {
        // Bus time and posted work advance by hand, so maxMs bounds simulated milliseconds and not
        // real time.
        for (int t = 0; t < maxMs && ends == 0; ++t) {
            d.TimerCalc();
            SimDriver::Advance(1);
            ProcessPostedGuiWork();
        }
        // A count left from an earlier run would skip the loop and still return true, so a test
        // that runs a second downloader must set ends to 0 first.
        return ends == 1;
    }

    SimDriver drv;
    TLogsDownloader::Objects objects;
    int ends = 0;
    int endStatus = 0;
    std::vector<int> progress;
};

}  // namespace

TEST_F(BankReaderTest, FiftyRecordsReadWithProgressToTheEnd)
{
    // Sixty faults overfill the bank of fifty, so the ten oldest drop out. The extra code carries
    // k itself, since the code k % 10 repeats.
    for (uint32_t k = 1; k <= 60; ++k) SimDriver::Sim("node 3 fault " + std::to_string(k % 10) + " " + std::to_string(k));
    auto d = Make(TLogsDownloader::kRead, TLogsDownloader::kFaults);
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(endStatus, TLogsDownloader::kFinished);
    // One report fewer than there are records, running from 2 to 100.
    ASSERT_EQ(progress.size(), 49u);
    EXPECT_EQ(progress.front(), 2);
    EXPECT_EQ(progress.back(), 100) << "100 before the last record";
    for (int n = 0; n < kBankRecords; ++n) {
        SCOPED_TRACE(n);
        const BankRecord& r = d->Records()[static_cast<size_t>(n)];
        // Record 0 is fault 60 with code 0, and record 49 is fault 11 with code 1.
        const uint32_t k = 60 - static_cast<uint32_t>(n);  // the newest first
        EXPECT_TRUE(d->Read()[static_cast<size_t>(n)]);
        EXPECT_EQ(r.code, k % 10);
        EXPECT_EQ(r.extraCode, k);
        EXPECT_EQ(r.number, k);
        EXPECT_NE(r.dateTime, 0u);
    }
    // Acknowledged: the answer object is back at 0.
    EXPECT_EQ(SimDriver::Sim("node 3 get 0x2506 2"), "0");
}

TEST_F(BankReaderTest, ALateEchoIsAcknowledgedAndTheRecordAskedAgain)
{
    // Event 7 is newer than the power-on event, so it is expected as record 0 and pushes that one
    // to record 1.
    SimDriver::Sim("node 3 event 7 0");
    SimDriver::Sim("node 3 banks late 1");
    auto d = Make(TLogsDownloader::kRead, TLogsDownloader::kEvents);
    // Record 0: the command, then the answer 0x10001 ... 0xF0001, acknowledged, record 0 again.
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(endStatus, TLogsDownloader::kFinished);
    EXPECT_EQ(d->Records()[0].code, 7);
    EXPECT_EQ(d->Records()[1].code, 1) << "the power-on event";
}

TEST_F(BankReaderTest, AClearMatchingAtOnceEmptiesTheBank)
{
    SimDriver::Sim("node 3 fault 4 0");
    auto d = Make(TLogsDownloader::kClear, TLogsDownloader::kFaults);
    ASSERT_TRUE(Run(*d));
    EXPECT_EQ(endStatus, TLogsDownloader::kFinished);
    // The same fixture counts the ends of the second downloader, which reads the bank back to
    // prove the clear.
    ends = 0;
    auto r = Make(TLogsDownloader::kRead, TLogsDownloader::kFaults);
    ASSERT_TRUE(Run(*r));
    for (const BankRecord& rec : r->Records()) EXPECT_EQ(rec.code, 0);
}

TEST_F(BankReaderTest, BudgetsOfRefusalsAndFailedAnswers)
{
    struct Case {
        const char* fault;
        int status;
    };
    // Each pair brackets a limit: 1001 refused requests are absorbed and one more fails the
    // operation; for failed answers the limit lies between 33 and 34.
    const Case cases[] = {
        {"requests refuse 1001", TLogsDownloader::kFinished},
        {"requests refuse 1002", TLogsDownloader::kFailed},
        {"node 3 abort 0x2506 2 0x08000000 33", TLogsDownloader::kFinished},
        {"node 3 abort 0x2506 2 0x08000000 34", TLogsDownloader::kFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ends = 0;
        SimDriver::Sim(c.fault);
        auto d = Make(TLogsDownloader::kClear, TLogsDownloader::kFaults);
        // A failed operation also reaches the end handler, so Run succeeds in each case and only
        // the status tells them apart.
        ASSERT_TRUE(Run(*d));
        EXPECT_EQ(endStatus, c.status);
        // Refusals or aborts not used up would otherwise count against the next case.
        SimDriver::Sim("requests refuse 0");
        SimDriver::Sim("node 3 abort clear");
    }
}

TEST_F(BankReaderTest, CancelAndDeletionMidRead)
{
    auto d = Make(TLogsDownloader::kRead, TLogsDownloader::kFaults);
    // Stepped by hand because Run would go on to the end; ten progress reports mean that records 0
    // to 9 are in.
    for (int t = 0; t < 200000 && progress.size() < 10; ++t) {
        d->TimerCalc();
        SimDriver::Advance(1);
        ProcessPostedGuiWork();
    }
    d->Cancel();
    ASSERT_TRUE(Run(*d));
    // A cancelled read ends as finished too, so the flags of Read() are what tell a partial result
    // from a whole one.
    EXPECT_EQ(endStatus, TLogsDownloader::kFinished);
    EXPECT_TRUE(d->Read()[9]);
    for (int n = 10; n < kBankRecords; ++n) EXPECT_FALSE(d->Read()[static_cast<size_t>(n)]) << n;

    // Deleted while its timer runs: nothing reaches the handlers afterwards.
    ends = 0;
    auto running = Make(TLogsDownloader::kRead, TLogsDownloader::kFaults);
    // Here the downloader runs on its own timer instead of TimerCalc() calls, and 20 ms leaves the
    // read under way when it is destroyed.
    running->Start();
    SimDriver::Advance(20);
    running.reset();
    // Work posted before the deletion is run now, when a handler call still waiting would show in
    // ends.
    ProcessPostedGuiWork();
    EXPECT_EQ(ends, 0);
}
