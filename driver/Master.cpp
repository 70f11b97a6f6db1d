#include "Master.h"

#include "SdoProtocol.h"

#include <algorithm>

namespace codrv {

namespace {
constexpr int32_t kBusyBusPercent = 90;  // bus load of the last second from which the bus is near its limit
}  // namespace

Master::Master(FramePort& port, const CO_DRV_PARAMS& params, size_t rxCapacity, LogFn log)
    : ctx_(port, params, rxCapacity, std::move(log)),
      presence_(ctx_),
      jobs_(ctx_, [this](uint8_t node) { return presence_.Present(node); }),
      identity_(ctx_, jobs_, presence_),
      elements_(ctx_, jobs_),
      loads_(ctx_, jobs_, identity_, elements_),
      nv_(ctx_, jobs_),
      buffers_(ctx_, jobs_),
      raw_(ctx_),
      canLog_(ctx_),
      stats_(ctx_)
{
}

Master::~Master() { jobs_.AbortAll(); }

void Master::Start(uint64_t nowUs)
{
    ctx_.nowMs = nowUs / 1000;
    stats_.Start();
    presence_.Start();
}

void Master::Tick(uint64_t nowUs)
{
    ctx_.nowMs = nowUs / 1000;
    stats_.Advance();

    TakeFrames();

    jobs_.Tick();
    loads_.Tick();
    presence_.CheckHeartbeats([this](uint8_t node) {
        jobs_.FailNode(node);
        identity_.Gone(node);
    });
    identity_.Tick();
    nv_.Poll();
    jobs_.StartJobs(stats_.LoadPercent());

    stats_.EndStep();
    canLog_.Tick(ctx_.nowMs);
}

void Master::TakeFrames()
{
    rxBuffer_.clear();
    ctx_.port.Read(rxBuffer_);
    for (const CanFrame& f : rxBuffer_) {
        stats_.OnBusFrame(f);
        raw_.OnBusFrame(f);
        canLog_.OnBusFrame(f);
        if (!f.echo) Route(f);
        else if (!f.rtr && f.id <= 0x7FF && (f.id & 0x780) == sdo::kRequestBase && ValidNode(f.id & 0x7F))
            jobs_.OnSent(static_cast<uint8_t>(f.id & 0x7F), f);
    }
    ctx_.counters.lost += static_cast<int32_t>(ctx_.port.TakeDropped());
}

void Master::Receive(uint64_t nowUs)
{
    // The clock of the master never goes back: a frame stamped before the last step counts then.
    ctx_.nowMs = std::max(ctx_.nowMs, nowUs / 1000);
    // The transfers on the wire go on at once, and a place on the wire that came free is taken at
    // once while the bus has room. On a bus near its limit new transfers start only at the step (or
    // when the program asks for them): started on every frame they would keep the bus full to the
    // last bit, and the nodes' own messages, which lose the arbitration to every SDO frame, would
    // never get on it.
    TakeFrames();
    if (stats_.LoadPercent() < kBusyBusPercent) StartTransfers();
}

void Master::StartTransfers() { jobs_.StartJobs(stats_.LoadPercent()); }

void Master::Route(const CanFrame& f)
{
    if (f.rtr || f.id > 0x7FF) return;
    const uint32_t function = f.id & 0x780;
    const uint8_t node = static_cast<uint8_t>(f.id & 0x7F);
    if (!ValidNode(node)) return;
    if (function == sdo::kResponseBase) return jobs_.OnFrame(node, f);
    const uint32_t restarts = presence_.Restarts(node);
    presence_.OnFrame(node, function, f);
    // Either sign of a restart: the node has forgotten what it was asked before, it may be another
    // device now, and what held for its life before goes unsent.
    if (presence_.Restarts(node) != restarts) {
        jobs_.Restarted(node);
        identity_.Restarted(node);
    }
    // The node lives on in the life its jobs wait in.
    if (function == 0x700) jobs_.Heard(node);
}

void Master::Life(uint8_t node, CO_NODE_LIFE& life) const
{
    life = CO_NODE_LIFE{};
    life.boot_ups = presence_.BootUps(node);
    life.heartbeat_falls = presence_.Falls(node);
    life.heartbeats = presence_.Heartbeats(node);
    life.heartbeat_period_ms = presence_.HeartbeatPeriodMs(node);
    CO_DRV_STATISTIC s{};
    stats_.Fill(s);
    life.time_ms = static_cast<uint32_t>(s.timer_1ms);
    if (presence_.Operational(node)) life.flags |= CO_NODE_LIFE_OPERATIONAL;
    if (presence_.LeftPreOperational(node)) life.flags |= CO_NODE_LIFE_LEFT_PREOPERATIONAL;
}

void Master::Statistic(CO_DRV_STATISTIC& s) const
{
    s = CO_DRV_STATISTIC{};
    stats_.Fill(s);
    s.x = jobs_.ProgramJobsWaiting();
    s.y = jobs_.ActiveJobs();
    presence_.FillAlarms(s.alarm_mask);
}

}  // namespace codrv
