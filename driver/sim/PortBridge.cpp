#include "PortBridge.h"

#include <algorithm>

namespace codrv::sim {

namespace {
constexpr uint64_t kMaxCreditUs = 1000;  // a late step does not save up bit time beyond this
constexpr size_t kMaxWaiting = 4096;     // frames waiting for the wire; the oldest go beyond
}  // namespace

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

    // The wire takes a frame once the bit time it needs has passed since the one before.
    const uint64_t rate = net_.BitRate();
    const uint64_t elapsedUs = std::min(nowUs - std::min(lastStepUs_, nowUs), kMaxCreditUs);
    lastStepUs_ = nowUs;
    // Never less than the frame that waits: at 125 kBit/s a millisecond is shorter than a frame of
    // eight bytes, which would otherwise never go out.
    const uint64_t cap = std::max<uint64_t>(kMaxCreditUs * rate / 1000000,
                                            toPort_.empty() ? 0 : FrameBitLength(toPort_.front()));
    creditBits_ = std::min(creditBits_ + elapsedUs * rate / 1000000, cap);
    while (!toPort_.empty()) {
        const uint64_t bits = FrameBitLength(toPort_.front());
        if (bits > creditBits_) break;
        creditBits_ -= bits;
        if (port_.Write(toPort_.front())) ++framesOut_;
        else ++framesLost_;
        toPort_.pop_front();
    }
}

void PortBridge::OnFrame(const CanFrame& frame, uint64_t)
{
    CanFrame f = frame;
    f.echo = false;
    if (toPort_.size() >= kMaxWaiting) {
        toPort_.pop_front();
        ++framesLost_;
    }
    toPort_.push_back(f);
}

}  // namespace codrv::sim
