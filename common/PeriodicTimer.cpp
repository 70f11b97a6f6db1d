#include "common/PeriodicTimer.h"

#include <chrono>

PeriodicTimer::~PeriodicTimer() { Stop(); }

bool PeriodicTimer::Start(int periodMs, std::function<void()> step)
{
    if (running_.load()) return false;
    Join();
    if (periodMs < 1) periodMs = 1;
    // The new thread's first wait takes the lock, so it cannot step (and a step cannot restart or
    // stop the timer) before `thread_` holds it.
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = false;
    const unsigned gen = ++generation_;
    running_ = true;
    thread_ = std::thread([this, periodMs, gen, step = std::move(step)] {
        using clock = std::chrono::steady_clock;
        auto next = clock::now() + std::chrono::milliseconds(periodMs);
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                if (wake_.wait_until(lock, next, [&] { return stopRequested_ || generation_ != gen; })) break;
            }
            step();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (stopRequested_ || generation_ != gen) break;
            }
            next += std::chrono::milliseconds(periodMs);
            const auto now = clock::now();
            if (next < now) next = now;  // a slow step does not cause a burst of late steps
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (generation_ == gen) running_ = false;
    });
    return true;
}

void PeriodicTimer::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopRequested_ = true;
        running_ = false;
    }
    wake_.notify_all();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void PeriodicTimer::Join()
{
    if (!thread_.joinable()) return;
    // A step that restarts its own timer cannot join itself; its thread ends right after the step.
    if (thread_.get_id() == std::this_thread::get_id()) thread_.detach();
    else thread_.join();
}
