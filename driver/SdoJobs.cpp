#include "SdoJobs.h"

#include "SdoProtocol.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace codrv {

namespace {

constexpr int kOverloadPercent = 90;
constexpr uint32_t kSegmentBits = 2 * 160;  // a segment and its request or acknowledgement, at most
constexpr uint32_t kMinPerSegmentMs = 10;
constexpr uint32_t kSlackFactor = 8;        // a node may be that much slower than the bus
constexpr uint32_t kAssumedBitRate = 1000000;  // an adapter that does not tell its rate

constexpr int kMidwayRetries = 3;           // tries more of a transfer that failed in its middle

// Failures of the transport rather than refusals of the node: worth another try. In the middle of
// a transfer a frame out of turn is one too (an answer held up past its time-out, a node that
// gave up waiting for a client that stalled).
bool TransportFailure(const std::error_code& ec, bool answered)
{
    return ec == SdoAbort::Timeout || ec == SdoAbort::SequenceNumber || ec == SdoAbort::Crc ||
           (answered && (ec == SdoAbort::ToggleBit || ec == SdoAbort::CommandSpecifier));
}

}  // namespace

SdoLimits SdoJobs::Limits() const
{
    SdoLimits l;
    l.timeoutMs = ctx_.SdoTimeoutMs();
    l.baseMs = std::max<uint32_t>(1000, 10 * l.timeoutMs);
    const uint32_t rate = ctx_.port.BitRate();
    const uint32_t busMs = rate ? static_cast<uint32_t>(uint64_t(kSegmentBits) * kSlackFactor * 1000 / rate) : 0;
    l.perSegmentMs = std::max(kMinPerSegmentMs, busMs);
    l.blockSize = static_cast<uint8_t>(std::min<size_t>(sdo::kMaxBlockSize, ctx_.rxCapacity));
    return l;
}

SdoJobs::SdoJobs(MasterContext& ctx, Present present) : ctx_(ctx), present_(std::move(present))
{
    for (size_t n = 1; n < nodes_.size(); ++n)
        nodes_[n].client = std::make_unique<SdoClient>(static_cast<uint8_t>(n), [this](const CanFrame& f) { ctx_.Send(f); });
}

SdoJob SdoJobs::Read(uint16_t index, uint8_t sub, int tries, std::function<void(const std::error_code&, SdoTransfer&)> done)
{
    SdoJob j;
    j.t.index = index;
    j.t.sub = sub;
    j.t.upload = true;
    j.maxTries = std::max(1, tries);
    j.done = std::move(done);
    return j;
}

void SdoJobs::Queue(uint8_t node, SdoJob job)
{
    if (job.kind == JobKind::Program) ++programJobs_;
    nodes_[node].queue.push_back(std::move(job));
}

void SdoJobs::Retry(uint8_t node, SdoJob job)
{
    nodes_[node].queue.push_front(std::move(job));
}

void SdoJobs::OnFrame(uint8_t node, const CanFrame& f)
{
    const bool idle = !nodes_[node].active;
    nodes_[node].client->OnFrame(f, ctx_.nowMs);
    if (idle) NodeLives(node, f);
    CheckResult(node);
}

void SdoJobs::NodeLives(uint8_t node, const CanFrame& f)
{
    Channel& c = nodes_[node];
    if (c.queue.empty() || !c.queue.front().awaitsHeartbeat) return;
    SdoJob& waiting = c.queue.front();
    waiting.awaitsHeartbeat = false;
    // The confirmation of an expedited write of the object: the node took an attempt given up.
    if (f.len < 4 || sdo::Specifier(f) != sdo::kScsInitiateDownload || sdo::Index(f) != waiting.t.index ||
        sdo::Subindex(f) != waiting.t.sub || waiting.t.data.size() > 4)
        return;
    // A write nothing checks afterwards takes only an answer certainly to its own request.
    if (waiting.t.ownAnswerOnly && !c.client->LastAnswerOwn()) return;
    SdoJob job = std::move(waiting);
    c.queue.pop_front();
    if (job.confirmByReading) {
        ReadBack(node, std::move(job));
        return;
    }
    Ended(job);
    ++ctx_.counters.sdoThisSecond;
    if (job.done) job.done({}, job.t);
}

void SdoJobs::OnSent(uint8_t node, const CanFrame& f)
{
    Channel& c = nodes_[node];
    if (!c.client->OnSent(f, ctx_.nowMs) || !c.active || c.active->onWire) return;
    // A transfer starts the moment the program asks for it; it is on the wire once its first
    // frame is.
    c.active->onWire = true;
    if (c.active->started) c.active->started();
}

void SdoJobs::Tick()
{
    for (uint8_t n = 1; n < 128; ++n) {
        nodes_[n].client->OnTick(ctx_.nowMs);
        CheckResult(n);
    }
}

void SdoJobs::StartJobs(int32_t loadPercent)
{
    const CO_DRV_PARAMS& p = ctx_.params;
    const int maxActive = std::max(1, p.request_buffer_size);
    // While the bus is overloaded the master keeps a window free of its own new transfers.
    if (p.zero_traffic_period > 0 && p.zero_traffic_time > 0 && loadPercent >= kOverloadPercent &&
        int64_t(ctx_.nowMs % uint64_t(p.zero_traffic_period)) < p.zero_traffic_time)
        return;
    // Only about a millisecond of the master's own frames waits for the bus at a time: requests
    // queued deeper would keep the bus full to the end of every step, and the lower identifiers
    // of the nodes' own messages (heartbeats above all) would never find it free; a node whose
    // heartbeat is held up is taken for gone.
    int waiting = 0;
    for (uint8_t n = 1; n < 128; ++n) waiting += nodes_[n].client->AwaitingEcho() ? 1 : 0;
    const uint32_t rate = ctx_.port.BitRate() ? ctx_.port.BitRate() : kAssumedBitRate;
    const int maxWaiting = 1 + static_cast<int>(rate / (1000 * kSegmentBits));
    // The nodes take turns: a free place on the wire goes to the next node after the one served
    // last, so that no node waits longer than one transfer of every other node.
    const int from = nextNode_;
    for (int k = 0; k < 127 && activeJobs_ < maxActive && waiting < maxWaiting; ++k) {
        const uint8_t node = static_cast<uint8_t>((from - 1 + k) % 127 + 1);
        Channel& c = nodes_[node];
        if (c.active || c.queue.empty() || c.queue.front().awaitsHeartbeat) continue;
        c.active = std::move(c.queue.front());
        c.queue.pop_front();
        ++activeJobs_;
        SdoJob& j = *c.active;
        if (c.segmentedUploads && j.t.upload && j.t.block) {
            j.t.block = false;
            j.segmentedFallback = true;
        }
        ++j.tries;
        ++j.attempts;
        ++ctx_.counters.sdoAttempts;
        j.onWire = false;
        c.client->Start(j.t, ctx_.nowMs, Limits(), ctx_.extended);
        ++waiting;
        nextNode_ = node % 127 + 1;
    }
}

void SdoJobs::CheckResult(uint8_t node)
{
    Channel& c = nodes_[node];
    if (!c.client->HasResult() || !c.active) return;
    SdoJob job = std::move(*c.active);
    c.active.reset();
    --activeJobs_;
    std::error_code ec = c.client->TakeResult(job.t);
    if (const int late = c.client->TakeLateAnswers())
        ctx_.Log(5, "node %d: %d late answer(s) to initiations given up left unused", node, late);
    const bool timedOut = ec == SdoAbort::Timeout;
    if (timedOut) {
        ++ctx_.counters.lost;
        ++ctx_.counters.sdoTimeouts;
    }
    if (TryAgain(node, job, ec, c.client->Answered())) return;
    if (job.readingBack) {
        ec = ReadBackResult(node, job, ec);
    } else if (!ec && !job.t.upload && job.confirmByReading && c.client->AnswerUncertain()) {
        ReadBack(node, std::move(job));
        return;
    }
    if (!ec) ++ctx_.counters.sdoThisSecond;
    if (timedOut)
        ctx_.Log(4, "node %d: SDO %s %04X.%02X timed out in state '%s' after %d attempts", node,
                 job.t.upload ? "read" : "write", job.t.index, job.t.sub, c.client->FailedIn(), job.attempts);
    else if (ec)
        ctx_.Log(5, "node %d: SDO %s %04X.%02X aborted: %s", node, job.t.upload ? "read" : "write", job.t.index,
                 job.t.sub, ec.message().c_str());
    if (timedOut && c.client->DeclinedAnswers())
        ctx_.Log(4, "node %d: SDO write %04X.%02X not confirmed: answers that may have been another request's "
                    "were left unused",
                 node, job.t.index, job.t.sub);
    if (timedOut && !c.client->Answered()) Unanswered(node, job);
    Ended(job);
    if (job.done) job.done(ec, job.t);
}

void SdoJobs::ReadBack(uint8_t node, SdoJob job)
{
    ctx_.Log(4, "node %d: the answer to the SDO write %04X.%02X may be one to an earlier write; reading it back",
             node, job.t.index, job.t.sub);
    job.readingBack = std::move(job.t.data);
    job.t.upload = true;
    job.t.block = false;
    job.t.data.clear();
    job.tries = 0;
    job.midwayRetries = 0;
    Retry(node, std::move(job));
}

std::error_code SdoJobs::ReadBackResult(uint8_t node, SdoJob& job, const std::error_code& ec)
{
    const std::string read = std::exchange(job.t.data, std::move(*job.readingBack));
    job.readingBack.reset();
    job.t.upload = false;
    // Values travel little-endian; a node may answer in another width than was written.
    const auto trimmed = [](std::string_view v) { return v.substr(0, v.find_last_not_of('\0') + 1); };
    if (ec) {
        ctx_.Log(4, "node %d: SDO write %04X.%02X not confirmed: reading it back failed (%s)", node, job.t.index,
                 job.t.sub, ec.message().c_str());
        return ec;
    }
    if (trimmed(read) == trimmed(job.t.data)) return {};
    ctx_.Log(4, "node %d: SDO write %04X.%02X not taken: the node holds another value", node, job.t.index, job.t.sub);
    return SdoAbort::General;
}

void SdoJobs::Unanswered(uint8_t node, const SdoJob& job)
{
    // The node left every attempt of a request of the program unanswered: the requests of the
    // program already waiting for it get one attempt each. Each would otherwise take all of its
    // attempts too, and a request a long operation waits for, queued behind the page's reads of
    // the same node, would tell its owner that the node is silent only after all of theirs.
    if (job.kind != JobKind::Program) return;
    for (SdoJob& waiting : nodes_[node].queue)
        if (waiting.kind == JobKind::Program) waiting.maxTries = std::min(waiting.maxTries, waiting.tries + 1);
}

bool SdoJobs::TryAgain(uint8_t node, SdoJob& job, const std::error_code& ec, bool answered)
{
    if (!ec) return false;
    Channel& c = nodes_[node];
    if (c.client->WithoutCrc() && job.t.upload && job.t.block) {
        // Ended by the client before any data: the node answered, and gets the same upload segment
        // by segment, as every upload of it from now on.
        if (!c.segmentedUploads)
            ctx_.Log(4, "node %d serves block uploads without CRC; its uploads go segmented (%04X.%02X)", node,
                     job.t.index, job.t.sub);
        c.segmentedUploads = true;
        job.t.block = false;
        job.segmentedFallback = true;
        job.tries = 0;
        job.t.data.clear();
        Retry(node, std::move(job));
        return true;
    }
    if (!present_(node)) return false;
    // A transfer that took all the time it may take would take it again.
    if (nodes_[node].client->OverBound()) return false;
    const char* what = job.t.upload ? "read" : "write";
    if (ec == SdoAbort::CommandSpecifier && job.t.block && !job.segmentedFallback && !answered) {
        // A node without block transfer answers the block request so; it gets the same transfer
        // segment by segment.
        ctx_.Log(4, "node %d refuses block transfer of %04X.%02X; segmented transfer instead", node, job.t.index,
                 job.t.sub);
        job.t.block = false;
        job.segmentedFallback = true;
        job.tries = 0;
        if (job.t.upload) job.t.data.clear();
        Retry(node, std::move(job));
        return true;
    }
    const bool missing = ec == SdoAbort::NoObject || ec == SdoAbort::NoSubindex;
    if (!answered && job.tries < job.maxTries && (ec == SdoAbort::Timeout || (job.retryAborts && !missing))) {
        // A node silent through an attempt may be starting up: a write that reached it in its new
        // life, before its boot-up came, would carry a value of the life before into it.
        if (job.thisLifeOnly && ec == SdoAbort::Timeout && !job.t.upload && !job.readingBack)
            job.awaitsHeartbeat = true;
        Retry(node, std::move(job));
        return true;
    }
    if (!TransportFailure(ec, answered) || !answered) return false;
    const char* state = nodes_[node].client->FailedIn();
    const char* by = nodes_[node].client->NodeAborted() ? ", aborted by the node" : "";
    // A transfer that failed in its middle lost a frame (or its node lost its place): tried again
    // as it was, block transfers as block transfers, from where a new transfer must begin.
    if (job.midwayRetries < kMidwayRetries) {
        ctx_.Log(4, "node %d: SDO %s %04X.%02X failed in state '%s' (%s%s); again", node, what, job.t.index,
                 job.t.sub, state, ec.message().c_str(), by);
        ++job.midwayRetries;
        if (job.t.upload) job.t.data.clear();
        Retry(node, std::move(job));
        return true;
    }
    // A node whose block uploads keep failing may serve the object segment by segment; that
    // transfer gets the usual attempts.
    if (job.t.upload && job.t.block && !job.segmentedFallback) {
        ctx_.Log(3, "node %d: block upload of %04X.%02X failed in state '%s' (%s%s); segmented upload instead",
                 node, job.t.index, job.t.sub, state, ec.message().c_str(), by);
        job.t.block = false;
        job.segmentedFallback = true;
        job.tries = 0;
        job.midwayRetries = 0;
        job.t.data.clear();
        Retry(node, std::move(job));
        return true;
    }
    return false;
}

std::deque<SdoJob> SdoJobs::Drop(uint8_t node, const std::function<bool(const SdoJob&)>& drop)
{
    std::deque<SdoJob> dropped;
    if (!ValidNode(node)) return dropped;
    Channel& c = nodes_[node];
    if (c.active && drop(*c.active)) {
        c.client->Cancel(SdoAbort::General);
        SdoTransfer unused;
        c.client->TakeResult(unused);
        Ended(*c.active);
        dropped.push_back(std::move(*c.active));
        c.active.reset();
        --activeJobs_;
    }
    for (auto it = c.queue.begin(); it != c.queue.end();) {
        if (!drop(*it)) {
            ++it;
            continue;
        }
        Ended(*it);
        dropped.push_back(std::move(*it));
        it = c.queue.erase(it);
    }
    return dropped;
}

bool SdoJobs::Cancel(uint8_t node, JobKind kind)
{
    return !Drop(node, [kind](const SdoJob& j) { return j.kind == kind; }).empty();
}

void SdoJobs::Heard(uint8_t node)
{
    if (!ValidNode(node)) return;
    for (SdoJob& j : nodes_[node].queue) j.awaitsHeartbeat = false;
}

void SdoJobs::AbortAll()
{
    for (Channel& c : nodes_)
        if (c.active) c.client->Cancel(SdoAbort::General);
}

void SdoJobs::Ended(SdoJob& job)
{
    if (job.kind == JobKind::Program) --programJobs_;
}

void SdoJobs::Restarted(uint8_t node)
{
    Channel& c = nodes_[node];
    c.client->NodeRestarted();
    c.segmentedUploads = false;
    for (SdoJob& j : Drop(node, [](const SdoJob& j) { return j.thisLifeOnly; })) {
        ctx_.Log(4, "node %d: SDO %s %04X.%02X not sent again: it held for the node's life before its restart", node,
                 j.t.upload ? "read" : "write", j.t.index, j.t.sub);
        if (j.done) j.done(NodeRestartedError(), j.t);
    }
}

void SdoJobs::FailNode(uint8_t node)
{
    Channel& c = nodes_[node];
    c.segmentedUploads = false;
    if (c.active) {
        c.client->Cancel(SdoAbort::Timeout);
        c.active->maxTries = 0;
        CheckResult(node);
    }
    std::deque<SdoJob> queued;
    queued.swap(c.queue);
    for (SdoJob& j : queued) {
        Ended(j);
        if (j.done) j.done(SdoAbort::Timeout, j.t);
    }
}

int SdoJobs::ProgramJobsWaiting() const
{
    int waiting = 0;
    for (const Channel& c : nodes_)
        for (const SdoJob& j : c.queue) waiting += j.kind == JobKind::Program ? 1 : 0;
    return waiting;
}

const SdoClient* SdoJobs::Running(uint8_t node, JobKind kind) const
{
    const Channel& c = nodes_[node];
    return c.active && c.active->kind == kind ? c.client.get() : nullptr;
}

}  // namespace codrv
