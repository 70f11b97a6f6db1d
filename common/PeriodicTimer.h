// A thread that calls one step at a steady period (1 to a few milliseconds): the clock of the long
// device operations. The step runs on the timer's thread and must not touch widgets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class PeriodicTimer {
public:
    PeriodicTimer() = default;
    ~PeriodicTimer();
    PeriodicTimer(const PeriodicTimer&) = delete;
    PeriodicTimer& operator=(const PeriodicTimer&) = delete;

    // Starts calling `step` every `periodMs` milliseconds; false when already running.
    bool Start(int periodMs, std::function<void()> step);
    // No step runs after Stop returns. Called from inside the step, it only ends further steps; the
    // thread is joined by the next Start, Stop from another thread, or the destructor.
    void Stop();
    bool IsRunning() const { return running_.load(); }

private:
    void Join();

    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopRequested_ = false;
    unsigned generation_ = 0;
};
