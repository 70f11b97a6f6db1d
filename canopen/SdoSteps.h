// The device dialogue of the parameter-set transfers: offering one SDO request on an element and
// polling the driver's copy of it. Safe from the timer threads (the driver is called without a
// lock, as it allows).
#pragma once

#include <cstdint>

enum class SdoPoll {
    DriverFailed,  // the driver gave no copy of the element
    Pending,       // queued or on the wire
    Done,          // complete; a read brought the value
    ErrorAnswer,   // the node aborted the transfer (or the driver reports a state it does not define)
    TimedOut,      // no answer after every attempt
};

// False while the driver refuses (its request queue is full, or it holds no such element). A write
// the driver took is a value the drive's memory does not hold until its next save
// (DriveRestarts::ValueWritten). `flags` are the request's (CO_REQUEST_THIS_LIFE: the write holds
// for the drive's present life only, driver/README.md).
bool OfferSdoRead(uint8_t node, int32_t absIndex);
bool OfferSdoWrite(uint8_t node, int32_t absIndex, uint32_t value, uint8_t flags = 0);
// The state of the element's last exchange; `value` takes the element's value when it is Done.
SdoPoll PollSdoAnswer(uint8_t node, int32_t absIndex, int32_t& value);
// The driver no longer sees the node's heartbeat: every further request would only time out.
bool NodeGone(uint8_t node);

// How long a node has answered none of an operation's requests, on the driver's clock (which
// follows the simulated network's virtual time). A drive whose SDO server stops answering while its
// heartbeat goes on fails each request only after every attempt of the driver: asking it element
// after element would take hours. An abort is an answer; a time-out is not. Without a driver clock
// (a driver that gives no statistic) the watch never expires.
class SilenceWatch {
public:
    static constexpr uint32_t kLimitMs = 15000;

    // The operation starts: the silence is counted from now.
    void Start();
    // The node answered (a value or an abort).
    void Heard() { Start(); }
    // True once the node has answered nothing for kLimitMs.
    bool Expired();

private:
    bool started_ = false;
    uint32_t since_ = 0;
};
