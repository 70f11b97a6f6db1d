/*
 * Moves simulated time forward on one CAN bus, in nanoseconds. AdvanceTo alternates between two
 * steps: delivering the frame on the wire, then arbitrating among the endpoints' queue heads for
 * the next one, until that event lies past the requested time. The delivery callbacks may queue
 * new frames, and these compete within the same call. The bus holds bare pointers, so an endpoint
 * must be detached before it is destroyed.
 */
#include "SimBus.h"

#include <algorithm>
#include <iterator>

namespace codrv::sim {

void SimEndpoint::Queue(const CanFrame& frame, uint64_t readyNs)
{
    // The search runs from the back and stops at an equal time, so frames with the same time keep
    // their order: with 100 and 300 queued, 200 goes between them and another 300 goes last.
    auto at = txQueue.end();
    while (at != txQueue.begin() && std::prev(at)->readyNs > readyNs) --at;
    txQueue.insert(at, Pending{frame, readyNs});
}

void SimBus::Attach(SimEndpoint* e)
{
    if (!Attached(e)) endpoints_.push_back(e);
}

void SimBus::Detach(SimEndpoint* e)
{
    endpoints_.erase(std::remove(endpoints_.begin(), endpoints_.end(), e), endpoints_.end());
    if (inFlight_ && inFlight_->sender == e) inFlight_.reset();  // cut off in the middle: lost
}

bool SimBus::Attached(const SimEndpoint* e) const
{
    return std::find(endpoints_.begin(), endpoints_.end(), e) != endpoints_.end();
}

void SimBus::AdvanceTo(uint64_t tNs)
{
    for (;;) {
        if (inFlight_) {
            if (inFlight_->endNs > tNs) break;
            const InFlight done = *inFlight_;
            // Cleared before the callbacks, which then see a bus with nothing in flight.
            inFlight_.reset();
            idleFrom_ = done.endNs;
            // A receiver may answer at once; copy the list, as an answer may not change it.
            const std::vector<SimEndpoint*> receivers = endpoints_;
            done.sender->OnSent(done.frame, done.endNs);
            for (SimEndpoint* e : receivers)
                if (e != done.sender) e->OnFrame(done.frame, done.endNs);
            continue;
        }
        // The bus is idle from idleFrom_; the earliest ready head frames arbitrate.
        SimEndpoint* winner = nullptr;
        uint64_t start = UINT64_MAX;
        for (SimEndpoint* e : endpoints_) {
            if (e->txQueue.empty()) continue;
            // A frame that became ready while the bus was busy waits for the bus: ready at 50 with
            // the bus idle from 80, it can start at 80.
            const uint64_t ready = std::max(e->txQueue.front().readyNs, idleFrom_);
            if (ready < start) start = ready;
        }
        if (start == UINT64_MAX || start > tNs) break;
        for (SimEndpoint* e : endpoints_) {
            if (e->txQueue.empty() || std::max(e->txQueue.front().readyNs, idleFrom_) > start) continue;
            // The lowest key wins; on equal keys the endpoint attached first keeps the win.
            if (!winner || ArbitrationKey(e->txQueue.front().frame) < ArbitrationKey(winner->txQueue.front().frame))
                winner = e;
        }
        CanFrame f = winner->txQueue.front().frame;
        winner->txQueue.pop_front();
        const uint64_t bits = FrameBitLength(f);
        // Rounds up so that a frame does not end before its last bit: 125 bits at 1000000 bit/s
        // take 125000 ns.
        const uint64_t end = start + (bits * 1000000000ull + bitRate_ - 1) / bitRate_;
        f.timeUs = end / 1000;
        inFlight_ = InFlight{winner, f, end};
    }
    now_ = std::max(now_, tNs);
    // A frame queued later with a ready time already past then starts no earlier than now.
    if (!inFlight_) idleFrom_ = std::max(idleFrom_, now_);
}

}  // namespace codrv::sim
