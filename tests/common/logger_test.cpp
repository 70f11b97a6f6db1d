// The debug log: levels, repeat folding, cuts and the file it writes.
#include "common/Logger.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <thread>

namespace {

// Checks what the logger leaves on disk: tests post records, flush, close or destroy the logger,
// then read the file back from a scratch folder. Posted records wait in a queue, so reading
// without one of those steps could miss them. Time stamps vary from run to run, so most
// comparisons look at the text behind them. Splitting is done on CR LF: a last line without an end
// is kept, while a text ending in CR LF yields no empty last entry.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t e = text.find("\r\n", pos);
        if (e == std::string::npos) e = text.size();
        out.push_back(text.substr(pos, e - pos));
        pos = e + 2;
    }
    return out;
}

// Drops the time stamp "yyyy-mm-dd hh:nn:ss.zzz " of a line.
std::string Body(const std::string& line) { return line.size() > 24 ? line.substr(24) : line; }

struct LogFixture : ::testing::Test {
    ScratchExeDir exe;
    std::string Written(Logger& log)
    {
        log.Flush();
        return exe.Read("debug_logs/run.log");
    }
};

TEST_F(LogFixture, LevelsFilterLinesAndRawLines)
{
    struct Case {
        int loggerLevel;
        int lineLevel;
        bool written;
    } cases[] = {{3, 4, false}, {3, 5, false}, {3, 3, true}, {3, 1, true}, {3, 0, false}, {0, 1, false}, {5, 5, true}};
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own file, so the text of one logger cannot satisfy the search of the
        // next.
        const std::string name = "case" + std::to_string(n++) + ".log";
        Logger log(("debug_logs\\" + name).c_str());
        log.level = static_cast<int8_t>(c.loggerLevel);
        log.LogLine(c.lineLevel, "x");
        log.LogRaw("raw\r\n");
        log.Flush();
        const std::string text = exe.Read("debug_logs/" + name);
        // The ": x" is the end of the level prefix plus the text. At logger level 3, lines of
        // level 1 and 3 pass, 4 and 5 do not, and a line of level 0 is dropped too. Raw text
        // carries no level and is held back only by logger level 0.
        EXPECT_EQ(text.find(": x") != std::string::npos, c.written) << c.loggerLevel << "/" << c.lineLevel;
        EXPECT_EQ(text.find("raw") != std::string::npos, c.loggerLevel != 0);
    }
}

TEST_F(LogFixture, LineFormatAndPrefixes)
{
    Logger log("debug_logs\\run.log");
    log.LogLine(2, "TForm1::Test: failed");
    log.LogRaw("plain\r\n");
    log.Log(4, "");
    log.LogF(4, "%s", "");  // empty result posts nothing
    log.LogLineF(5, "n=%d", 7);
    const auto lines = Lines(Written(log));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(QString::fromStdString(lines[0]).contains(
        QRegularExpression("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ERROR: TForm1::Test: failed$")));
    EXPECT_EQ(lines[1], "plain");
    // Log adds no line end: the next record follows on the same line.
    EXPECT_EQ(Body(lines[2]).substr(0, 6), "INFO: ");
    EXPECT_NE(lines[2].find("DEBUG: n=7"), std::string::npos);
}

TEST_F(LogFixture, RepeatFolding)
{
    Logger log("debug_logs\\run.log");
    log.LogLine(3, "twice");
    log.LogLine(3, "twice");
    for (int i = 0; i < 5; ++i) log.LogLine(3, "five");
    log.LogLine(4, "five");  // same text, other level: not a repeat
    log.LogLine(3, "end");
    const auto lines = Lines(Written(log));
    // Two equal lines are written out as they are. The run of five keeps its first line and gets
    // one closing line whose count includes that first one. That makes 2 + 2 + 1 + 1 = 6 lines.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(Body(lines[0]), "WARNING: twice");
    EXPECT_EQ(Body(lines[1]), "WARNING: twice");
    EXPECT_EQ(Body(lines[2]), "WARNING: five");
    EXPECT_TRUE(QString::fromStdString(Body(lines[3]))
                    .contains(QRegularExpression("^WARNING: five  <--\\[repeated 5 times, with average period \\d+ ms\\]$")));
    EXPECT_EQ(Body(lines[4]), "INFO: five");
    EXPECT_EQ(Body(lines[5]), "WARNING: end");
}

TEST_F(LogFixture, PendingRunIsWrittenOnClose)
{
    {
        // The inner block destroys the logger before the file is read. No other record ends the
        // run, so closing has to write its summary.
        Logger log("debug_logs\\run.log");
        for (int i = 0; i < 3; ++i) log.LogLine(3, "again");
    }
    const auto lines = Lines(exe.Read("debug_logs/run.log"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[1].find("again  <--[repeated 3 times"), std::string::npos);
}

TEST_F(LogFixture, LongTextsAreCut)
{
    Logger log("debug_logs\\run.log");
    const std::string longText(2000, 'a');
    log.LogLine(1, longText.c_str());
    log.LogLineF(1, "%s", longText.c_str());
    log.Log(1, longText.c_str());
    log.Flush();
    const std::string text = exe.Read("debug_logs/run.log");
    const auto lines = Lines(text);
    ASSERT_GE(lines.size(), 2u);
    // The line end counts towards the limit: 1021 letters plus CR LF make 1023, the length that
    // Log reaches below without a line end.
    EXPECT_EQ(Body(lines[0]), "CRITICAL: " + std::string(1021, 'a'));
    EXPECT_EQ(Body(lines[1]), "CRITICAL: " + std::string(1021, 'a'));
    EXPECT_EQ(text.size() - text.rfind("CRITICAL: ") - 10, 1023u);
    // Cyrillic texts are cut at a character boundary.
    Logger log2("debug_logs\\cyr.log");
    std::string cyr;
    for (int i = 0; i < 1100; ++i) cyr += "Ж";
    log2.Log(1, cyr.c_str());
    log2.Flush();
    const std::string t2 = exe.Read("debug_logs/cyr.log");
    // Without the stamp (24 bytes) and "CRITICAL: " (10 bytes), 1023 letters of two bytes remain,
    // so the limit counts characters, not bytes.
    EXPECT_EQ(t2.size() - 24 - 10, 1023u * 2);
}

TEST_F(LogFixture, UncreatableFolderSwitchesFileLoggingOff)
{
    Logger log("no\\such\\parent\\run.log");
    log.LogLine(1, "lost");
    log.Flush();
    EXPECT_EQ(log.Path(), "");
    EXPECT_FALSE(fs::exists(exe / "no"));
    log.LogLine(1, "also lost");
    log.Flush();  // empties the queue without trying again
}

TEST_F(LogFixture, ManyThreadsPostWhileOneFlushes)
{
    Logger log("debug_logs\\run.log");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&log, t] {
            for (int i = 0; i < 500; ++i) log.LogLineF(4, "thread %d line %d", t, i);
        });
    for (int k = 0; k < 20; ++k) log.Flush();
    for (auto& th : threads) th.join();
    // 4 threads with 500 lines each. No two texts are equal, so repeat folding cannot lower the
    // count, and the joins come before the last flush so that nothing is still being posted.
    EXPECT_EQ(Lines(Written(log)).size(), 2000u);
}

TEST_F(LogFixture, ClosedLoggerIgnoresLaterPosts)
{
    Logger log("debug_logs\\run.log");
    log.LogLine(1, "before");
    log.Close();
    log.LogLine(1, "after");
    log.Flush();
    const std::string text = exe.Read("debug_logs/run.log");
    EXPECT_NE(text.find("before"), std::string::npos);
    EXPECT_EQ(text.find("after"), std::string::npos);
}

}  // namespace
