// The frame path between the CANopen master and an adapter: open, close, send and receive frames.
// The simulated network is one backend, the CAN interfaces of Qt SerialBus (QtCanPort.h) the other.
#pragma once

#include "CanFrame.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace codrv {

// Frames a port keeps between two reads at least: a second of the shortest frames (47 bits) at
// 1 MBit/s, so that neither a burst from an adapter that delivers in batches nor a master step that
// runs late loses a frame to the port's own bookkeeping.
constexpr size_t kRxQueueFrames = 1000000 / 47;

struct PortConfig {
    uint32_t bitRate = 0;     // 0: the adapter's own rate
    size_t rxQueue = kRxQueueFrames;  // frames kept between two reads; more are dropped
    uint32_t txTimeoutMs = 100;  // a frame that waited this long for the bus is dropped
    int32_t channel = 0;
};

class FramePort {
public:
    virtual ~FramePort() = default;
    // Starts opening; false with the reason when the port cannot open at all.
    virtual bool Open(const PortConfig& config, std::string& error) = 0;
    // True while an open port is still coming up (a real adapter connects in the background);
    // it then either works or reports CO_CAN_ERROR_OPEN_FAILED with the reason in Problem().
    virtual bool Opening() const { return false; }
    // Never waits for the adapter.
    virtual void Close() = 0;
    // Brings the port up to the time (the simulated bus runs its frames; real adapters need nothing).
    virtual void Advance(uint64_t nowUs) = 0;
    // Queues a frame for the bus; false when it cannot be queued.
    virtual bool Write(const CanFrame& frame) = 0;
    // Appends the frames received since the last call and echoes of the frames sent, in bus order.
    virtual void Read(std::vector<CanFrame>& out) = 0;
    virtual int32_t Error() const = 0;   // 0, or CO_CAN_ERROR_*
    virtual std::string Problem() const { return {}; }  // what the error is about, for the log
    virtual uint32_t BitRate() const = 0;
    virtual uint32_t TakeDropped() = 0;  // frames dropped since the last call
    virtual size_t RxHighWater() const = 0;
    // Called on the thread that runs Advance as soon as a frame (or the echo of one of ours) can be
    // read, with the time it came in µs of the caller's clock, so that the master answers it at
    // once instead of at its next step. Ports whose frames come on a thread of their own
    // (QtCanPort) never call it.
    using Arrived = std::function<void(uint64_t nowUs)>;
    virtual void OnArrival(Arrived arrived) { (void)arrived; }
    // For ports whose frames come on a thread of their own (QtCanPort): called on that thread as
    // soon as a frame (or the echo of one of ours) can be read, so that the engine reads it at once
    // instead of at its next step. It must return at once and take no lock of the caller's.
    using Readable = std::function<void()>;
    virtual void OnReadable(Readable readable) { (void)readable; }
};

}  // namespace codrv
