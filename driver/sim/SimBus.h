// The simulated CAN bus: every endpoint queues frames with the time they become ready; the bus
// arbitrates among the ready frames by identifier and gives each frame its real bit time at the
// bus bit rate, then hands it to every other endpoint at the time its last bit left the wire.
#pragma once

#include "../CanFrame.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace codrv::sim {

class SimEndpoint {
public:
    virtual ~SimEndpoint() = default;
    // A frame another endpoint sent, complete at tNs.
    virtual void OnFrame(const CanFrame& frame, uint64_t tNs) = 0;
    // One of this endpoint's own frames left the wire at tNs.
    virtual void OnSent(const CanFrame&, uint64_t) {}

    struct Pending {
        CanFrame frame;
        uint64_t readyNs = 0;
    };
    // The frames to send, in the order they are ready; the bus takes the first.
    std::deque<Pending> txQueue;
    // Queues a frame behind those ready no later than it: a frame made ready before one queued
    // earlier (an answer due before the heartbeat the drive's step queued at the step's time) goes
    // first, as from a device's transmit buffers.
    void Queue(const CanFrame& frame, uint64_t readyNs);
};

class SimBus {
public:
    void Attach(SimEndpoint* endpoint);
    void Detach(SimEndpoint* endpoint);
    bool Attached(const SimEndpoint* endpoint) const;

    void SetBitRate(uint32_t bitsPerSecond) { bitRate_ = bitsPerSecond; }
    uint32_t BitRate() const { return bitRate_; }
    uint64_t Now() const { return now_; }

    // Runs the bus up to tNs: frames whose last bit is on the wire by then are delivered.
    void AdvanceTo(uint64_t tNs);

private:
    struct InFlight {
        SimEndpoint* sender;
        CanFrame frame;
        uint64_t endNs;
    };
    std::vector<SimEndpoint*> endpoints_;
    std::optional<InFlight> inFlight_;
    uint32_t bitRate_ = 1000000;
    uint64_t now_ = 0;
    uint64_t idleFrom_ = 0;
};

}  // namespace codrv::sim
