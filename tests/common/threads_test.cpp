// The periodic timer and the hand-over of work to the GUI thread.
#include "common/GuiThread.h"
#include "common/PeriodicTimer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Checks that timer steps stop when told to and that work posted by another thread runs on the GUI
// thread in posting order. The wait keeps processing Qt events, without which posted work would
// not run. It gives up silently after the time limit, so the callers check the result themselves.
void WaitFor(const std::function<bool()>& cond, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!cond() && t.elapsed() < ms) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(PeriodicTimer, StepsUntilStoppedAndNotAfter)
{
    PeriodicTimer timer;
    std::atomic<int> steps{0};
    ASSERT_TRUE(timer.Start(1, [&] { ++steps; }));
    EXPECT_FALSE(timer.Start(1, [] {}));
    WaitFor([&] { return steps.load() >= 20; });
    timer.Stop();
    const int after = steps.load();
    EXPECT_GE(after, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(steps.load(), after);
    EXPECT_FALSE(timer.IsRunning());
}

TEST(PeriodicTimer, StepMayStopAndRestartItsOwnTimer)
{
    PeriodicTimer timer;
    std::atomic<int> first{0}, second{0};
    ASSERT_TRUE(timer.Start(1, [&] {
        if (++first == 3) {
            // Stop is called from inside the timer's own step, so it must not wait for that step
            // to finish.
            timer.Stop();
            timer.Start(1, [&] { ++second; });
        }
    }));
    WaitFor([&] { return second.load() >= 5; });
    EXPECT_EQ(first.load(), 3);
    EXPECT_GE(second.load(), 5);
    // The counters are destroyed before the timer, so no step may still be running then.
    timer.Stop();
}

TEST(GuiThread, WorkFromOtherThreadsRunsInOrderOnTheGuiThread)
{
    // Needs no lock: it is filled and read on the GUI thread only.
    std::vector<int> order;
    std::atomic<bool> allOnGui{true};
    std::thread worker([&] {
        EXPECT_FALSE(IsGuiThread());
        for (int i = 0; i < 100; ++i)
            RunOnGuiThread([&, i] {
                if (!IsGuiThread()) allOnGui = false;
                order.push_back(i);
            });
    });
    worker.join();
    WaitFor([&] { return order.size() == 100; });
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<size_t>(i)], i);
    EXPECT_TRUE(allOnGui.load());
}

}  // namespace
