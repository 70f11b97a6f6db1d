// The program as its own process: started from a copy of the built program folder, it connects to
// the simulated network; SIGTERM then closes it as the close button does, with exit code 0.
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

TEST(ProgramProcess, SigtermClosesTheProgramInOrder)
{
    ScratchExeDir dir;
    const fs::path bin = MOVARA_BIN_DIR;
    fs::copy(bin, dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    for (const char* leftover : {"debug_logs", "od_cache", "FormStorage.ini"}) fs::remove_all(dir / leftover);
    dir.Write("settings/Settings.xml",
              "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n\t<current_settings>\n"
              "\t\t<ProgLanguage value=\"1\"/>\n\t</current_settings>\n</root>\n");

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    program.setProcessEnvironment(env);
    program.start(QString::fromStdString((dir / "movara").string()), {});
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

}  // namespace
