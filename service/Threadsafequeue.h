// A double-ended queue guarded by its own lock, for one producer thread and one consumer thread
// (the TCP relay: the GUI thread pushes and trims, a connection's writer peeks and drops what it
// wrote). Every operation takes the lock once, so a pair of calls never sees the queue half-changed
// by the other thread: what needs two items at once (the time span of the queue) is one operation.
//
// Items leaving the front are counted: the number of the front item only grows, so a consumer that
// copied items out can remove exactly those it has finished with, even when the other thread
// dropped some of them from the front meanwhile.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

template <class T>
class TThreadSafeQueue {
public:
    TThreadSafeQueue() = default;
    TThreadSafeQueue(const TThreadSafeQueue&) = delete;
    TThreadSafeQueue& operator=(const TThreadSafeQueue&) = delete;

    void Push(const T& item)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(item);
    }
    // Appends the item; while the queue then holds more than `cap` items the oldest go. Returns
    // how many went.
    size_t PushCapped(const T& item, size_t cap)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.push_back(item);
        return TrimTo(cap);
    }
    // Appends the items in order; while the queue then holds more than `cap` items the oldest go.
    // Returns how many went.
    size_t PushAllCapped(const std::vector<T>& items, size_t cap)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        items_.insert(items_.end(), items.begin(), items.end());
        return TrimTo(cap);
    }
    size_t Size() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }
    bool Empty() const { return Size() == 0; }
    // Moves the front item into `out`; false (and `out` untouched) when the queue is empty.
    bool Pop(T& out)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        out = items_.front();
        items_.pop_front();
        ++removed_;
        return true;
    }
    bool Front(T& out) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        out = items_.front();
        return true;
    }
    bool Back(T& out) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        out = items_.back();
        return true;
    }
    // Removes the front item; nothing on an empty queue.
    void DropFront()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return;
        items_.pop_front();
        ++removed_;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        removed_ += items_.size();
        items_.clear();
    }

    // f(front, back) over the front and back items, when the queue holds at least two.
    template <class F>
    auto Span(F&& f) const -> std::optional<decltype(f(std::declval<const T&>(), std::declval<const T&>()))>
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.size() < 2) return std::nullopt;
        return f(items_.front(), items_.back());
    }
    // Drops front items while the queue holds at least two and pred(front, back) is true; returns
    // how many went.
    template <class P>
    size_t DropFrontWhile(P&& pred)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        size_t dropped = 0;
        while (items_.size() >= 2 && pred(items_.front(), items_.back())) {
            items_.pop_front();
            ++dropped;
        }
        removed_ += dropped;
        return dropped;
    }

    // Copies up to `max` items from the front into `out` (replacing its content); returns the
    // number of the first one copied (see DropThrough).
    uint64_t Peek(std::vector<T>& out, size_t max) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const size_t n = items_.size() < max ? items_.size() : max;
        out.assign(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(n));
        return removed_;
    }
    // Copies up to `max` items into `out`, from the one numbered `from` on (from the front when
    // that one has left already); returns the number of the first one copied.
    uint64_t PeekFrom(uint64_t from, std::vector<T>& out, size_t max) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const uint64_t first = from > removed_ ? from : removed_;
        const uint64_t skip = first - removed_;
        out.clear();
        if (skip >= items_.size()) return first;
        const size_t n = std::min<uint64_t>(items_.size() - skip, max);
        const auto begin = items_.begin() + static_cast<std::ptrdiff_t>(skip);
        out.assign(begin, begin + static_cast<std::ptrdiff_t>(n));
        return first;
    }
    // The number the next item pushed will have.
    uint64_t EndNumber() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return removed_ + items_.size();
    }
    // Removes the front items numbered below `end` (a number from Peek plus the count finished);
    // those already gone are not counted twice.
    void DropThrough(uint64_t end)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (removed_ < end && !items_.empty()) {
            items_.pop_front();
            ++removed_;
        }
    }

private:
    // Drops the oldest items beyond `cap` (lock held); returns how many went.
    size_t TrimTo(size_t cap)
    {
        const size_t dropped = items_.size() > cap ? items_.size() - cap : 0;
        items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(dropped));
        removed_ += dropped;
        return dropped;
    }

    mutable std::mutex mutex_;
    std::deque<T> items_;
    uint64_t removed_ = 0;  // items that ever left the front: the number of the front item
};
