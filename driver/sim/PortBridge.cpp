#include "PortBridge.h"

namespace codrv::sim {

PortBridge::PortBridge(SimNetwork& net, FramePort& port) : net_(net), port_(port), baseNs_(net.Now())
{
    net_.Bus().Attach(this);
}

PortBridge::~PortBridge() { net_.Bus().Detach(this); }

void PortBridge::Step(uint64_t nowUs)
{
    port_.Advance(nowUs);
    fromPort_.clear();
    port_.Read(fromPort_);
    for (const CanFrame& f : fromPort_) {
        if (f.echo) continue;
        CanFrame frame = f;
        frame.timeUs = 0;
        txQueue.push_back({frame, net_.Now()});
        ++framesIn_;
    }
    const uint64_t t = baseNs_ + nowUs * 1000;
    if (t > net_.Now()) net_.StepTo(t);
    for (const CanFrame& f : toPort_) {
        if (port_.Write(f)) ++framesOut_;
        else ++framesLost_;
    }
    toPort_.clear();
}

void PortBridge::OnFrame(const CanFrame& frame, uint64_t)
{
    CanFrame f = frame;
    f.echo = false;
    toPort_.push_back(f);
}

}  // namespace codrv::sim
