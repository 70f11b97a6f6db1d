// What the services of the CANopen master share: the frame path, the driver parameters (with the
// defaults that stand in for values out of range), the master's clock, its log and the bus
// counters the statistics report. Every service gets the one context of its master; the caller
// of the master serialises every call, so nothing here is locked.
#pragma once

#include "CAN_OPEN_DLL.h"
#include "FramePort.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

namespace codrv {

using LogFn = std::function<void(int level, const std::string& text)>;

// Counters several services add to; the statistics read them.
struct BusCounters {
    int32_t lost = 0;            // frames dropped, SDO attempts that timed out
    int32_t sdoAttempts = 0;
    int32_t sdoTimeouts = 0;
    int32_t sdoThisSecond = 0;   // transfers completed in the running second
};

class MasterContext {
public:
    MasterContext(FramePort& port, const CO_DRV_PARAMS& params, size_t rxCapacity, LogFn log)
        : port(port), params(params), extended(params.Frame29ID != 0), rxCapacity(rxCapacity), log_(std::move(log))
    {
    }

    FramePort& port;
    const CO_DRV_PARAMS params;
    const bool extended;       // the master's own frames carry 29-bit identifiers
    const size_t rxCapacity;   // frames the port keeps between two master steps
    uint64_t nowMs = 0;
    BusCounters counters;

    // Queues a frame for the bus; one the port cannot take counts as lost.
    bool Send(const CanFrame& frame)
    {
        if (port.Write(frame)) return true;
        ++counters.lost;
        return false;
    }

    void Log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    // The parameters as the services use them: a value out of range falls back to its default.
    uint32_t SdoTimeoutMs() const { return Positive(params.SDO_time_out, 100); }
    int MsgRepeatLimit() const { return std::max(1, params.msg_repeat_limit); }
    uint64_t HeartbeatTimeoutMs() const { return Positive(params.consumer_heartbeat_time, 5000); }
    uint64_t ExposTimeoutMs() const { return Positive(params.EXPOS_time_out, 10000); }
    int RequestFifoSize() const { return static_cast<int>(Positive(params.request_fifo_size, 255)); }

private:
    static uint32_t Positive(int32_t value, uint32_t fallback) { return value > 0 ? uint32_t(value) : fallback; }
    LogFn log_;
};

inline bool ValidNode(uint8_t node) { return node >= 1 && node <= 127; }

// A text into a fixed record field, cut on a character boundary (never half a UTF-8 sequence) and
// zero-filled.
inline void CopyText(char* dst, size_t size, const std::string& text)
{
    std::memset(dst, 0, size);
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, text.data(), n);
}

// The first (at most four) bytes of an SDO answer as a little-endian number.
inline uint32_t Bytes32(const std::string& data)
{
    uint32_t v = 0;
    for (size_t k = 0; k < data.size() && k < 4; ++k) v |= uint32_t(uint8_t(data[k])) << (8 * k);
    return v;
}

}  // namespace codrv
