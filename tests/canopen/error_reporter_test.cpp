// The error reporter: its log line, its journal rows, the journal's limit and reports from other
// threads.
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "common/DateTime.h"
#include "common/GuiThread.h"
#include "common/Logger.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <thread>

namespace {

// Checks how reported errors reach the log and the journal, how the journal trims and numbers its
// rows, and how reports from worker threads get to the GUI thread. The fixture tests go through
// ReportError and the shared ErrorsJournal(), so rows, listener and CurrentNode are reset around
// each of them. The plain ErrorJournal tests build a journal of their own and need no such reset.
struct JournalFixture : ::testing::Test {
    void SetUp() override
    {
        ErrorsJournal().Clear();
        CurrentNode = -1;
    }
    void TearDown() override
    {
        // The thread test's listener captures a local by reference, and that local is gone by now,
        // so the listener goes before Clear touches the journal.
        ErrorsJournal().SetListener(nullptr);
        ErrorsJournal().Clear();
        CurrentNode = -1;
    }
};

TEST_F(JournalFixture, RowHoldsDateTimeNodeAndText)
{
    CurrentNode = 5;
    // The date is taken before and after the report, so a run that crosses midnight still matches
    // one of the two.
    const std::string before = FormatDateTime("yyyy-mm-dd", Now());
    ReportError("Не найдено перечисление", true);
    const std::string after = FormatDateTime("yyyy-mm-dd", Now());
    ASSERT_EQ(ErrorsJournal().Rows().size(), 1u);
    const ErrorJournalRow& row = ErrorsJournal().Rows().back();
    EXPECT_TRUE(row.date == before || row.date == after) << row.date;
    ASSERT_EQ(row.time.size(), 8u);
    EXPECT_EQ(row.time[2], ':');
    EXPECT_EQ(row.node, "5");
    EXPECT_EQ(row.text, "Не найдено перечисление");
    EXPECT_TRUE(ErrorsJournal().Blinking());

    CurrentNode = 0;  // no node selected: the node cell stays empty
    ReportError("second", false);
    EXPECT_EQ(ErrorsJournal().Rows().back().node, "");
    EXPECT_EQ(ErrorsJournal().Rows().back().number, row.number + 1);
    // Blinking follows the flag of the latest report: the first one turned it on, this one turns
    // it off.
    EXPECT_FALSE(ErrorsJournal().Blinking());
}

TEST_F(JournalFixture, LogLineNamesTheNode)
{
    // Declared before the logger so that the directory outlives the log file written in it.
    ScratchExeDir exe;
    Logger log("debug_logs\\errors.log");
    Logger* previous = GlobalLogger;
    GlobalLogger = &log;
    // CurrentNode is still -1 from SetUp, which the log line shows as "?".
    ReportError("first", false);
    CurrentNode = 12;
    ReportError("second", true);
    // Restored before log goes out of scope, or later reports would write through a dangling
    // pointer.
    GlobalLogger = previous;
    log.Flush();
    const std::string text = exe.Read("debug_logs/errors.log");
    EXPECT_NE(text.find("ERROR: Node ?: first\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ERROR: Node 12: second\r\n"), std::string::npos) << text;
}

TEST(ErrorJournal, OldestRowsGoAboveTheLimit)
{
    ErrorJournal journal(3);
    std::vector<size_t> dropped;
    std::vector<int64_t> numbers;
    journal.SetListener([&](const ErrorJournalRow& row, size_t d, bool) {
        numbers.push_back(row.number);
        dropped.push_back(d);
    });
    // The 0 passed as number is replaced: the journal numbers the rows itself, from 1.
    for (int i = 1; i <= 5; ++i) journal.Add({0, "", "", "", "row " + std::to_string(i)}, false);
    ASSERT_EQ(journal.Rows().size(), 3u);
    EXPECT_EQ(journal.Rows().front().number, 3);
    EXPECT_EQ(journal.Rows().front().text, "row 3");
    EXPECT_EQ(journal.Rows().back().number, 5);
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 4, 5}));
    // With a limit of 3 the first three rows drop nothing; row 4 pushes out row 1 and row 5 pushes
    // out row 2, leaving 3 to 5.
    EXPECT_EQ(dropped, (std::vector<size_t>{0, 0, 0, 1, 1}));
}

TEST(ErrorJournal, TheThousandAndFirstRowKeepsTheOthers)
{
    ErrorJournal journal;
    for (int i = 1; i <= 1001; ++i) journal.Add({0, "", "", "", std::to_string(i)}, false);
    ASSERT_EQ(journal.Rows().size(), 1000u);
    EXPECT_EQ(journal.Rows().front().text, "2");
    EXPECT_EQ(journal.Rows().back().number, 1001);
    journal.Clear();
    journal.Add({}, false);
    EXPECT_EQ(journal.Rows().front().number, 1002);  // numbers are never reused
}

TEST(ErrorJournal, ClearingTellsTheListenerAndLeavesNothingToBlinkFor)
{
    ErrorJournal journal;
    int cleared = 0;
    // The second callback reports clearing, and it runs when the rows are already gone.
    journal.SetListener([](const ErrorJournalRow&, size_t, bool) {}, [&] {
        EXPECT_TRUE(journal.Rows().empty());
        ++cleared;
    });
    journal.Add({}, true);
    ASSERT_TRUE(journal.Blinking());
    journal.Clear();
    EXPECT_EQ(cleared, 1);
    EXPECT_FALSE(journal.Blinking());
}

TEST_F(JournalFixture, ReportsFromOtherThreadsArriveInOrder)
{
    constexpr int kPerThread = 200;
    size_t notified = 0;
    // The counter needs no lock because the listener runs on the GUI thread, as the check inside
    // confirms.
    ErrorsJournal().SetListener([&](const ErrorJournalRow&, size_t, bool) {
        EXPECT_TRUE(IsGuiThread());
        ++notified;
    });
    auto reporter = [](const char* name) {
        for (int i = 0; i < kPerThread; ++i) ReportError(std::string(name) + " " + std::to_string(i), false);
    };
    std::thread a(reporter, "A"), b(reporter, "B");
    a.join();
    b.join();
    EXPECT_TRUE(ErrorsJournal().Rows().empty());  // rows are added on the GUI thread only
    // The deadline turns a lost report into a failed count instead of an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ErrorsJournal().Rows().size() < 2 * kPerThread && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(ErrorsJournal().Rows().size(), 2u * kPerThread);
    EXPECT_EQ(notified, 2u * kPerThread);
    // Order is promised within one thread; rows of A and B may interleave freely, so each has its
    // own counter.
    int nextA = 0, nextB = 0;
    // Clear does not restart the numbering, so the run starts from whatever number the first row
    // got.
    int64_t number = ErrorsJournal().Rows().front().number;
    for (const ErrorJournalRow& row : ErrorsJournal().Rows()) {
        EXPECT_EQ(row.number, number++);
        if (row.text[0] == 'A') EXPECT_EQ(row.text, "A " + std::to_string(nextA++));
        else EXPECT_EQ(row.text, "B " + std::to_string(nextB++));
    }
}

}  // namespace
