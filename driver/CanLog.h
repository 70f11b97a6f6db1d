// The CAN log (CANLogEnable): every frame on the bus as a line of "can_logs/yyyy-mm-dd.log"
// below the working directory at opening (time in ms, RX/TX, identifier, S/X, length, data),
// written once a second; with CANLogAutoDelete the logs of other days go at opening.
#pragma once

#include "MasterContext.h"

#include <string>

namespace codrv {

class CanLog {
public:
    explicit CanLog(const MasterContext& ctx);
    ~CanLog() { Flush(); }

    void OnBusFrame(const CanFrame& f);
    void Tick(uint64_t nowMs);

private:
    void Flush();

    std::string dir_;  // empty: no log
    std::string pending_;
    uint64_t flushMs_ = 0;
};

}  // namespace codrv
