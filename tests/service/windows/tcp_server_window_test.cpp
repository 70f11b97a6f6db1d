// The TCP relay's window: its log, the tick it runs whether shown or not, and what it hands to the
// main window's status panel.
#include "FakeServiceWindow.h"
#include "TcpClient.h"
#include "common/UnitSettings.h"
#include "service/windows/UnitTCPServer.h"
#include "ui_UnitTCPServer.h"

#include <QRegularExpression>
#include <QTimer>
#include <chrono>
#include <deque>
#include <gtest/gtest.h>
#include <thread>

namespace {

// Hands out its frames one per Take call, oldest first. An empty queue gives false and leaves the
// caller's message untouched. SetCopying just records the last request, so a test can read it
// back; Take does not depend on it.
struct FrameQueue : TcpFrameSource {
    void SetCopying(bool on) override { copying = on; }
    bool Take(CO_CAN_MSG& m) override
    {
        if (frames.empty()) return false;
        m = frames.front();
        frames.pop_front();
        return true;
    }
    std::deque<CO_CAN_MSG> frames;
    bool copying = false;
};

// Polls about once a millisecond, so a condition that stays false holds the test for at least five
// seconds. The condition runs on the calling thread and may itself do work, such as running a
// tick. It gets one last try after the final sleep.
template <class F>
bool WaitFor(F condition)
{
    for (int i = 0; i < 5000; ++i) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

struct SettingGuard {
    explicit SettingGuard(bool on) : old(ProgramSettings.TCPTransferEnable) { ProgramSettings.TCPTransferEnable = on; }
    ~SettingGuard() { ProgramSettings.TCPTransferEnable = old; }
    bool old;
};

}  // namespace

TEST(TcpServerWindow, LogsWhatTheRelayDoesAndFeedsTheStatusPanel)
{
    FakeServiceWindow main;
    FrameQueue source;
    // Declared before the window, so the window is destroyed first, while the setting is still on.
    SettingGuard setting(true);
    TFormTCPServer window(nullptr, source);
    EXPECT_TRUE(window.TimerTCPServer->isActive()) << "the tick runs although the window is not shown";
    EXPECT_EQ(window.TimerTCPServer->interval(), 100);
    QPlainTextEdit* memo = window.ui()->MemoTCPDebug;
    EXPECT_TRUE(memo->isReadOnly());
    EXPECT_EQ(memo->maximumBlockCount(), TFormTCPServer::kMemoLines);
    window.Relay().address = "127.0.0.1";
    // Port 0 lets the system pick a free port, so parallel runs do not collide; ListeningPort
    // gives the number chosen.
    window.Relay().port = 0;

    window.TimerTCPServerTimer();
    ASSERT_TRUE(window.Relay().Active());
    EXPECT_EQ(main.tcpUpdates, 1);
    EXPECT_TRUE(main.listening);
    EXPECT_TRUE(memo->toPlainText().isEmpty()) << "texts reach the log on the next tick";
    window.TimerTCPServerTimer();
    EXPECT_TRUE(memo->toPlainText().contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d: TCP сервер запущен$")))
        << memo->toPlainText().toStdString();

    TcpTestClient client(window.Relay().ListeningPort());
    // This condition runs no tick, so the relay has to count the new client on its own, outside
    // the window's tick.
    ASSERT_TRUE(WaitFor([&] { return window.Relay().Connections() == 1; }));
    CO_CAN_MSG m{};
    m.id = 0x181;
    m.length = 2;
    m.time_stamp = 12;
    source.frames.push_back(m);
    window.TimerTCPServerTimer();  // copying switched on (a record exists), the frame fanned out
    const bool sentAlready = main.transmit;  // the write may have come before the tick's count
    EXPECT_TRUE(source.copying);
    EXPECT_EQ(client.Read(1).size(), 1u);
    // If the first tick already reported the transmission, the short circuit runs no further tick.
    // Otherwise each poll runs one more, until a tick finds the write counted.
    ASSERT_TRUE(sentAlready || WaitFor([&] {
        window.TimerTCPServerTimer();
        return main.transmit;
    }));
    EXPECT_FALSE(main.receive);
    EXPECT_NE(main.hint.find("Клиентов подключено: 1"), std::string::npos);
    EXPECT_TRUE(memo->toPlainText().contains("Клиент подключился: 127.0.0.1"));
}

TEST(TcpServerWindow, TheSettingOffMeansNoListenerAndGoingAwayClosesIt)
{
    FakeServiceWindow main;
    FrameQueue source;
    SettingGuard setting(false);
    // Kept outside the block so that the number outlives the window and can be tried again after
    // its end.
    uint16_t port = 0;
    {
        TFormTCPServer window(nullptr, source);
        window.Relay().address = "127.0.0.1";
        window.Relay().port = 0;
        window.TimerTCPServerTimer();
        EXPECT_FALSE(window.Relay().Active());
        EXPECT_FALSE(main.listening);
        EXPECT_EQ(main.hint, "TCP сервер остановлен");
        EXPECT_FALSE(source.copying);

        // The same window takes up the changed setting on its next tick, without being made again.
        ProgramSettings.TCPTransferEnable = true;
        window.TimerTCPServerTimer();
        port = window.Relay().ListeningPort();
        // A zero here would mean that no listener was opened, and the two connection attempts
        // below would prove nothing.
        ASSERT_NE(port, 0);
        EXPECT_TRUE(TcpTestClient(port).Connected());
    }
    EXPECT_FALSE(TcpTestClient(port).Connected()) << "the window's end closed the listener";
}
