// The program as its own process: started from a copy of the built program folder, it connects to
// the simulated network; SIGTERM then closes it as the close button does, with exit code 0, and asks
// no question. Ended while a start-up message waits, it leaves its debug log with the reason.
#include "support/TestDirs.h"

#include <QProcess>
#include <QThread>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>

namespace {

std::string DebugLog(const fs::path& dir)
{
    std::string all;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "debug_logs", ec)) {
        std::string text;
        ReadFileBytes(e.path(), text);
        all += text;
    }
    return all;
}

// Waits (polling, bounded) until the program's debug log holds the text.
bool WaitForLog(const fs::path& dir, const std::string& text, std::chrono::seconds bound)
{
    const auto end = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < end) {
        if (DebugLog(dir).find(text) != std::string::npos) return true;
        QThread::msleep(100);
    }
    return false;
}

// A copy of the built program folder without the files of earlier runs.
void CopyProgram(const ScratchExeDir& dir)
{
    const fs::path bin = MOVARA_BIN_DIR;
    fs::copy(bin, dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const char* leftover : {"debug_logs", "od_cache", "FormStorage.ini", "settings/Settings.xml"})
        fs::remove_all(dir / leftover);
}

void Start(QProcess& program, const ScratchExeDir& dir)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(QString::fromStdString((dir / "movara").string()), {});
}

TEST(ProgramProcess, SigtermClosesTheProgramInOrderWithoutTheCloseQuestion)
{
    ScratchExeDir dir;
    CopyProgram(dir);
    dir.Write("settings/Settings.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n\t<current_settings>\n"
              "\t\t<ProgLanguage value=\"1\"/>\n\t\t<CloseQuest value=\"1\"/>\n\t</current_settings>\n</root>\n");

    QProcess program;
    Start(program, dir);
    ASSERT_TRUE(program.waitForStarted(10000));
    const bool connected = WaitForLog(dir.path(), "TForm1::MUF_ConnectCalc: CONN_CONNECTED", std::chrono::seconds(30));
    if (!connected) program.kill();
    ASSERT_TRUE(connected) << DebugLog(dir.path());

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(20000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const std::string log = DebugLog(dir.path());
    EXPECT_NE(log.find("TForm1::FormClose"), std::string::npos) << log;
    EXPECT_NE(log.find("CAN_OPEN_DLL: closed"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(dir / "settings" / "Settings.xml"));
    EXPECT_TRUE(fs::exists(dir / "FormStorage.ini"));
}

// Each start-up message waits for a person; the system's end meets it there.
TEST(ProgramProcess, SigtermDuringAStartUpMessageLeavesTheLogWithItsReason)
{
    const struct {
        const char* what;
        const char* settings;    // nullptr: no settings file
        const char* drvParams;   // nullptr: the shipped file
        const char* logged;      // the reason in the log, written before the message waits
    } cases[] = {
        {"no settings file", nullptr, nullptr, "not found; the defaults apply"},
        {"damaged settings file", "<root><current_settings>", nullptr, "TSettingsFile: "},
        {"damaged adapter parameters", "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root/>\n",
         "<root><device DeviceNum=\"1\">", "TFormConnectParametrs: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScratchExeDir dir;
        CopyProgram(dir);
        if (c.settings) dir.Write("settings/Settings.xml", c.settings);
        if (c.drvParams) dir.Write("settings/coDrvParams.xml", c.drvParams);
        QProcess program;
        Start(program, dir);
        ASSERT_TRUE(program.waitForStarted(10000));
        const bool logged = WaitForLog(dir.path(), c.logged, std::chrono::seconds(30));
        if (!logged) program.kill();
        ASSERT_TRUE(logged) << DebugLog(dir.path());

        ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
        const bool ended = program.waitForFinished(20000);
        if (!ended) program.kill();
        ASSERT_TRUE(ended);
        const std::string log = DebugLog(dir.path());
        EXPECT_NE(log.find("the system ended the program during start-up"), std::string::npos) << log;
    }
}

}  // namespace
