// Raw CAN frames in the driver's message record (CO_CAN_MSG): one sent as it is (_CO_write_msg),
// and, while the TCP transfer is enabled, a copy of every frame on the bus, received or sent, in a
// bounded queue for the program's TCP relay (the oldest dropped when it is full).
#pragma once

#include "MasterContext.h"

#include <deque>

namespace codrv {

class RawFrames {
public:
    explicit RawFrames(MasterContext& ctx) : ctx_(ctx) {}

    bool Write(const CO_CAN_MSG& m);
    void SetTcpTransfer(bool on);
    bool TakeTcpMsg(CO_CAN_MSG& m);
    // Every frame on the bus.
    void OnBusFrame(const CanFrame& f);

private:
    MasterContext& ctx_;
    bool tcpEnabled_ = false;
    std::deque<CO_CAN_MSG> tcpQueue_;
};

}  // namespace codrv
