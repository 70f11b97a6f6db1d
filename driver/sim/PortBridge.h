// Joins the simulated network to a real CAN bus through a frame port: frames from the port go
// onto the simulated bus as if one more node sent them, and every frame of the drives goes out
// through the port, no faster than the bus's bit rate allows (as a CAN controller sends them),
// even when a late step finds many waiting. movara-simnet steps it in real time.
#pragma once

#include "../FramePort.h"
#include "SimNetwork.h"

#include <deque>
#include <vector>

namespace codrv::sim {

class PortBridge : private SimEndpoint {
public:
    PortBridge(SimNetwork& net, FramePort& port);
    ~PortBridge() override;
    PortBridge(const PortBridge&) = delete;
    PortBridge& operator=(const PortBridge&) = delete;

    // Runs the network up to nowUs after the bridge was made, passing frames both ways.
    void Step(uint64_t nowUs);

    uint64_t FramesIn() const { return framesIn_; }    // from the port onto the network
    uint64_t FramesOut() const { return framesOut_; }  // from the drives out through the port
    uint64_t FramesLost() const { return framesLost_; }  // the port refused them
    size_t FramesWaiting() const { return toPort_.size(); }

private:
    void OnFrame(const CanFrame& frame, uint64_t tNs) override;

    SimNetwork& net_;
    FramePort& port_;
    uint64_t baseNs_;
    std::vector<CanFrame> fromPort_;
    std::deque<CanFrame> toPort_;
    uint64_t lastStepUs_ = 0;
    uint64_t creditBits_ = 0;  // bit time the wire had free since the last frame went out
    uint64_t framesIn_ = 0, framesOut_ = 0, framesLost_ = 0;
};

}  // namespace codrv::sim
