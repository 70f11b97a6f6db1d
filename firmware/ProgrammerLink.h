// The driver as a programming run sees it: one SDO request offered, the answer polled, a block of
// words transferred, the node's boot-ups counted, and a monotonic clock. The programmers run over the driver library; tests put
// a scripted link in its place to reach the bounds of every step.
#pragma once

#include "canopen/SdoSteps.h"

#include <cstdint>
#include <memory>

class ProgrammerLink {
public:
    virtual ~ProgrammerLink() = default;
    // False while the driver refuses the request.
    virtual bool Offer(uint8_t node, int32_t absIndex, uint8_t operation, uint32_t value) = 0;
    virtual SdoPoll Poll(uint8_t node, int32_t absIndex, int32_t& value) = 0;
    // Starts the transfer of a block; its fate is judged by the bootloader's status afterwards.
    virtual void Transmit(const uint16_t* words, uint16_t count, uint8_t node) = 0;
    // How the driver's transfer of the last block stands: still going, delivered, or ended by a
    // refusal, an abort or a time-out (a link that cannot tell says it is still going).
    enum class BlockSend { Running, Done, Failed };
    virtual BlockSend TransmitState() { return BlockSend::Running; }
    // Milliseconds of a clock that never goes back.
    virtual int64_t NowMs() = 0;
    // Boot-up messages the node has sent so far: a count that changes means the node restarted.
    virtual uint32_t BootUps(uint8_t node) = 0;
    // False once the driver no longer sees the node (its heartbeat time-out passed): a drive that
    // comes back may be another one.
    virtual bool Present(uint8_t /*node*/) { return true; }
};

// The link over the driver library, with the steady clock.
std::shared_ptr<ProgrammerLink> LibraryProgrammerLink();
