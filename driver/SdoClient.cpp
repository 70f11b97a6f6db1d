#include "SdoClient.h"

#include <algorithm>

namespace codrv {

using namespace codrv::sdo;

namespace {
constexpr size_t kMaxUpload = 1024 * 1024;
constexpr uint8_t kMinBlockSize = 4;  // a block shrunk after losses keeps at least this many segments
constexpr int kBlockGrowth = 8;       // segments a whole block adds to the next one
constexpr int kMaxResends = 2;        // times a block upload's start or acknowledgement is sent again
constexpr size_t kMinUnanswered = 32;  // initiations kept waiting for a late answer, at least
constexpr size_t kMaxForgotten = 256;  // kinds of initiations no longer kept that are listed

size_t Segments(size_t bytes) { return (bytes + 6) / 7; }

// Whether f has the form of the node's answer to the initiation `request`: the same object, and
// the answer's command specifier or an abort.
bool AnswerTo(const CanFrame& f, const CanFrame& request)
{
    if (Index(f) != Index(request) || Subindex(f) != Subindex(request)) return false;
    if (f.data[0] == kCsAbort << 5) return true;
    const uint8_t scs = Specifier(f);
    switch (Specifier(request)) {
    case kCcsInitiateDownload: return scs == kScsInitiateDownload;
    case kCcsInitiateUpload: return scs == kScsInitiateUpload;
    // A server may answer a block request with a plain upload (protocol switch).
    case kCcsBlockUpload: return scs == kScsInitiateUpload || (scs == kScsBlockUpload && !(f.data[0] & 0x01));
    case kCcsBlockDownload: return scs == kScsBlockDownload && (f.data[0] & 0x03) == kBlockInitiate;
    default: return false;
    }
}

bool SameFrame(const CanFrame& a, const CanFrame& b)
{
    return a.len == b.len && std::equal(a.data, a.data + a.len, b.data);
}

bool SameObject(const CanFrame& a, const CanFrame& b) { return Index(a) == Index(b) && Subindex(a) == Subindex(b); }

bool IsAbort(const CanFrame& f) { return f.data[0] == kCsAbort << 5; }
}  // namespace

const SdoClient::Handlers& SdoClient::Of(State s)
{
    static const Handlers table[] = {
        {"idle", nullptr},
        {"download initiate", &SdoClient::DownloadInitiate},
        {"download segment", &SdoClient::DownloadSegment},
        {"upload initiate", &SdoClient::UploadInitiate},
        {"upload segment", &SdoClient::UploadSegment},
        {"block upload initiate", &SdoClient::BlockUploadInitiate},
        {"block upload data", &SdoClient::BlockUploadData},
        {"block upload end", &SdoClient::BlockUploadEnd},
        {"block download initiate", &SdoClient::BlockDownloadInitiate},
        {"block download ack", &SdoClient::BlockDownloadAck},
        {"block download end", &SdoClient::BlockDownloadEnd},
    };
    return table[static_cast<int>(s)];
}

bool SdoClient::Initiating(State s)
{
    return s == State::DownloadInitiate || s == State::UploadInitiate || s == State::BlockUploadInitiate ||
           s == State::BlockDownloadInitiate;
}

CanFrame SdoClient::Request(uint8_t byte0) const
{
    CanFrame f = Frame(kRequestBase + node_, extended_, byte0);
    SetMux(f, t_.index, t_.sub);
    return f;
}

void SdoClient::Enter(State s)
{
    if (Initiating(state_) && !Initiating(s)) answered_ = true;
    state_ = s;
    Progress();
}

void SdoClient::Initiate(const CanFrame& f, State s)
{
    Enter(s);
    initiate_ = f;
    for (const size_t bound = MaxUnanswered(); unanswered_.size() >= bound; unanswered_.pop_front())
        Forget(unanswered_.front().request);
    unanswered_.push_back({f, attempt_});
    Transmit(f);
}

// As many initiations as the attempts of max(1 s, 10 time-outs) make, one a time-out: a node
// answering later than that still has every answer matched, whatever the time-out.
size_t SdoClient::MaxUnanswered() const
{
    return std::max<size_t>(kMinUnanswered, limits_.baseMs / limits_.timeoutMs + 1);
}

void SdoClient::Forget(const CanFrame& request)
{
    if (forgottenAll_) return;
    bool mixed = false;
    for (Forgotten& r : forgotten_)
        if (SameObject(r.request, request) && !SameFrame(r.request, request)) r.mixed = mixed = true;
    if (std::any_of(forgotten_.begin(), forgotten_.end(), [&](const Forgotten& r) {
            return SameObject(r.request, request) && Specifier(r.request) == Specifier(request);
        }))
        return;
    if (forgotten_.size() < kMaxForgotten) return forgotten_.push_back({request, mixed});
    forgottenAll_ = true;
    forgotten_.clear();
}

bool SdoClient::MaybeForgotten(const CanFrame& f) const
{
    return forgottenAll_ || std::any_of(forgotten_.begin(), forgotten_.end(),
                                        [&](const Forgotten& r) { return AnswerTo(f, r.request); });
}

void SdoClient::ClearForgotten()
{
    forgotten_.clear();
    forgottenAll_ = false;
}

bool SdoClient::AllOfTheObjectAlike() const
{
    const auto other = [&](const CanFrame& r) { return SameObject(r, initiate_) && !SameFrame(r, initiate_); };
    const auto otherForgotten = [&](const Forgotten& r) {
        return other(r.request) || (SameObject(r.request, initiate_) && r.mixed);
    };
    return !forgottenAll_ && std::none_of(forgotten_.begin(), forgotten_.end(), otherForgotten) &&
           std::none_of(unanswered_.begin(), unanswered_.end(), [&](const Unanswered& u) { return other(u.request); });
}

// A restart ends none of the initiations the client has forgotten either: what the master takes for
// a restart may have been another master's NMT command, after which the node still answers them.
void SdoClient::NodeRestarted()
{
    for (Unanswered& u : unanswered_)
        u.life = Busy() && u.attempt == attempt_ ? Life::AtRestart : Life::LostInRestart;
}

void SdoClient::MaybeAnswered(const CanFrame& answer)
{
    for (Unanswered& u : unanswered_)
        if (u.life == Life::Current && AnswerTo(answer, u.request)) u.life = Life::MaybeAnswered;
}

bool SdoClient::StandsForOwn(size_t kept) const
{
    const Unanswered& u = unanswered_[kept];
    if (u.attempt == attempt_) return true;
    if (!SameFrame(u.request, initiate_)) return false;
    return std::none_of(unanswered_.begin() + static_cast<std::ptrdiff_t>(kept) + 1, unanswered_.end(),
                        [&](const Unanswered& later) {
                            return SameObject(later.request, initiate_) && !SameFrame(later.request, initiate_);
                        });
}

// The node answers its initiations in turn: f answers the oldest one still unanswered whose answer
// it can be, and those before that one will never be answered. While the attempt waits for the
// answer to its initiation, an answer to it or to an earlier initiation of the same request is its
// own (the answers are alike); any other answer acts on nothing. In the middle of a transfer an
// abort is the node's word on it, unless it can only answer an initiation of another request.
// An answer that may be to an initiation no longer kept proves nothing about those kept, unless
// every initiation of the object that may still be answered is one of the attempt's request: an
// abort is not taken for the attempt's own (its own answer, or its time-out, will tell), any other
// answer is taken as uncertain, and while the attempt waits, one that answers no initiation kept is
// a late one too.
//
// A restart of the node keeps every initiation, but those lost in it take only an answer that no
// other kept initiation can take: the attempts after the restart do not wait for answers that never
// come. The one still waiting may have been taken just before the boot-up and is answered first.
// An answer taken for one from before the restart may have been one to a later initiation of the
// same object and kind, sent after it, so whether those are answered yet is not known: they take
// the answers to their own request still, but one that can be the waiting attempt's own answer to
// another request is taken as that, uncertain (a write so confirmed is read back), unless it is an
// abort, which goes to the older one as any other answer (its own comes again at the next attempt).
// What looked like a restart may have been none (another master's NMT command): an answer that an
// initiation lost in it of another request can take is uncertain too.
//
// An uncertain answer never confirms a transfer that takes only its own (ownAnswerOnly): it is left
// unused, and taken for the oldest initiation it can answer (none kept, when it may answer one no
// longer kept), so that the attempt's own answer, when it comes, still finds the attempt's
// initiation kept.
bool SdoClient::Late(const CanFrame& f)
{
    const bool initiating = Busy() && Initiating(state_);
    const bool midwayAbort = Busy() && !initiating && IsAbort(f);
    const bool maybeForgotten = MaybeForgotten(f);
    const auto answers = [&](const Unanswered& u) { return AnswerTo(f, u.request); };
    const auto first = std::find_if(unanswered_.begin(), unanswered_.end(), answers);
    auto it = std::find_if(first, unanswered_.end(),
                           [&](const Unanswered& u) { return u.life != Life::LostInRestart && answers(u); });
    if (it == unanswered_.end()) it = first;
    if (it == unanswered_.end()) {
        if (!initiating || !maybeForgotten) return false;
        ++lateAnswers_;
        return true;
    }
    size_t kept = static_cast<size_t>(it - unanswered_.begin());
    bool sameRequest = StandsForOwn(kept);
    // Taken for the waiting attempt's own, though it may answer another request's initiation that an
    // answer taken for one from before the restart stood for.
    bool standsIn = false;
    if (initiating && !sameRequest && it->life == Life::MaybeAnswered && !IsAbort(f)) {
        size_t own = kept + 1;
        while (own < unanswered_.size() && !(answers(unanswered_[own]) && StandsForOwn(own))) ++own;
        if (own < unanswered_.size()) {
            kept = own;
            sameRequest = standsIn = true;
        }
    }
    if (midwayAbort && sameRequest) return false;
    const Unanswered& taken = unanswered_[kept];
    const bool beforeRestart = taken.life == Life::AtRestart || taken.life == Life::LostInRestart;
    // A node that answers late enough (behind a gateway that holds back its boot-up as well), or one
    // that did not restart at all, may still answer one lost in the restart: unless that one stands
    // for the attempt's own (as StandsForOwn, from the newest back), an answer it can be proves
    // nothing for the attempt.
    bool lostMayAnswer = false;
    bool laterOther = false;  // a later one is of another request of the attempt's object
    for (size_t k = unanswered_.size(); k-- > 0;) {
        const Unanswered& u = unanswered_[k];
        const bool alike = u.attempt == attempt_ || (SameFrame(u.request, initiate_) && !laterOther);
        if (k != kept && u.life == Life::LostInRestart && !alike && answers(u)) lostMayAnswer = true;
        if (SameObject(u.request, initiate_) && !SameFrame(u.request, initiate_)) laterOther = true;
    }
    const bool forgottenOther = maybeForgotten && !AllOfTheObjectAlike();
    const bool uncertain = standsIn || forgottenOther || (lostMayAnswer && !IsAbort(f));
    lastAnswerOwn_ = !Busy() && sameRequest && !uncertain;
    bool own = initiating && sameRequest;
    if (own && IsAbort(f) && forgottenOther) own = false;
    if (own && uncertain && t_.ownAnswerOnly) {
        ++declined_;
        if (!maybeForgotten) {
            ClearForgotten();
            const bool firstBeforeRestart = first->life == Life::AtRestart || first->life == Life::LostInRestart;
            unanswered_.erase(unanswered_.begin(), std::next(first));
            if (firstBeforeRestart) MaybeAnswered(f);
        }
        ++lateAnswers_;
        return true;
    }
    if (maybeForgotten || standsIn) {
        // Should f answer one no longer kept, those kept up to its match are answered still.
        for (size_t k = 0; k <= kept; ++k) Forget(unanswered_[k].request);
    } else {
        // f answers one kept: the node is past every initiation before it.
        ClearForgotten();
    }
    unanswered_.erase(unanswered_.begin(), unanswered_.begin() + static_cast<std::ptrdiff_t>(kept) + 1);
    if (beforeRestart) MaybeAnswered(f);
    if (own && uncertain) answerUncertain_ = true;
    if (!own) ++lateAnswers_;
    return !own;
}

void SdoClient::Finish(std::error_code ec)
{
    state_ = State::Idle;
    hasResult_ = true;
    result_ = ec;
}

void SdoClient::Transmit(const CanFrame& f)
{
    lastSent_ = f;
    awaitingEcho_ = true;
    send_(f);
}

bool SdoClient::OnSent(const CanFrame& f, uint64_t nowMs)
{
    nowMs_ = nowMs;
    if (!awaitingEcho_ || f.id != lastSent_.id || f.len != lastSent_.len ||
        !std::equal(f.data, f.data + f.len, lastSent_.data))
        return false;
    awaitingEcho_ = false;
    // The answer is due SDO_time_out after the frame that asks for it went out; on a busy bus
    // it may have waited in the adapter's queue first.
    if (Busy()) deadlineMs_ = std::max(deadlineMs_, nowMs + limits_.timeoutMs);
    return true;
}

void SdoClient::Abort(SdoAbort code)
{
    failedIn_ = Of(state_).name;
    Transmit(AbortFrame(kRequestBase + node_, extended_, t_.index, t_.sub, code));
    Finish(code);
}

void SdoClient::Cancel(SdoAbort code)
{
    if (Busy()) Abort(code);
}

std::error_code SdoClient::TakeResult(SdoTransfer& transfer)
{
    transfer = std::move(t_);
    hasResult_ = false;
    return result_;
}

size_t SdoClient::Ceiling() const { return t_.maxBytes ? std::min(t_.maxBytes, kMaxUpload) : kMaxUpload; }

// More than the object can hold is too long for it; more than the client keeps, too much memory.
SdoAbort SdoClient::CeilingAbort() const { return t_.maxBytes ? SdoAbort::LengthTooHigh : SdoAbort::OutOfMemory; }

uint64_t SdoClient::OverallDeadline() const
{
    const uint64_t perSegment = std::max(limits_.perSegmentMs, limits_.timeoutMs);
    // Without a size the node could stream for ever: what the object can hold bounds it, and a
    // fixed time.
    if (t_.upload && answered_ && total_ == 0)
        return startMs_ + limits_.baseMs + std::min<uint64_t>(limits_.unsizedMs, perSegment * Segments(Ceiling()));
    return startMs_ + limits_.baseMs + perSegment * Segments(std::max(total_, t_.data.size()));
}

void SdoClient::Start(const SdoTransfer& transfer, uint64_t nowMs, const SdoLimits& limits, bool extended)
{
    t_ = transfer;
    ++attempt_;
    nowMs_ = startMs_ = nowMs;
    limits_ = limits;
    limits_.timeoutMs = std::max<uint32_t>(1, limits_.timeoutMs);
    limits_.blockSize = std::clamp<uint8_t>(limits_.blockSize, 1, kMaxBlockSize);
    extended_ = extended;
    hasResult_ = false;
    result_.clear();
    answered_ = false;
    overBound_ = false;
    awaitingEcho_ = false;
    failedIn_ = "";
    nodeAborted_ = false;
    done_ = pos_ = 0;
    toggle_ = 0;
    lastSegmentSent_ = false;
    repeats_ = emptySegments_ = 0;
    gapAcknowledged_ = false;
    resendable_ = false;
    patient_ = false;
    resends_ = 0;
    answerUncertain_ = false;
    declined_ = 0;
    lengthTaken_ = false;
    withoutCrc_ = false;
    blockSize_ = limits_.blockSize;
    total_ = t_.upload ? 0 : t_.data.size();
    state_ = State::Idle;
    if (t_.upload) {
        t_.data.clear();
        if (t_.block) {
            CanFrame f = Request((kCcsBlockUpload << 5) | 0x04);  // CRC supported
            f.data[4] = blockSize_;
            f.data[5] = 0;  // no switch to the segmented protocol
            Initiate(f, State::BlockUploadInitiate);
        } else {
            Initiate(Request(kCcsInitiateUpload << 5), State::UploadInitiate);
        }
        return;
    }
    const size_t size = t_.data.size();
    if (t_.block) {
        CanFrame f = Request((kCcsBlockDownload << 5) | 0x04 | 0x02);
        SetData32(f, static_cast<uint32_t>(size));
        Initiate(f, State::BlockDownloadInitiate);
    } else if (size > 0 && size <= 4) {
        CanFrame f = Request(static_cast<uint8_t>((kCcsInitiateDownload << 5) | ((4 - size) << 2) | 0x03));
        std::copy(t_.data.begin(), t_.data.end(), f.data + 4);
        pos_ = size;
        Initiate(f, State::DownloadInitiate);
    } else {
        CanFrame f = Request((kCcsInitiateDownload << 5) | 0x01);
        SetData32(f, static_cast<uint32_t>(size));
        Initiate(f, State::DownloadInitiate);
    }
}

void SdoClient::OnTick(uint64_t nowMs)
{
    nowMs_ = nowMs;
    if (!Busy()) return;
    if (nowMs >= deadlineMs_) {
        // Nothing at all came after the block upload's start or an acknowledgement: lost on the
        // way, most likely, and the node still waits for it. Sent again, it costs the time-out
        // instead of the transfer. (Had the node acted on it and all its segments been lost, a
        // repeated acknowledgement would be taken for one of the next block; only where the CRC
        // checks the data at the end is that risk taken: it ends in a CRC error, not wrong data.)
        if (resendable_ && resends_ < kMaxResends &&
            (state_ == State::BlockUploadData || state_ == State::BlockUploadEnd)) {
            if (!std::exchange(patient_, false)) {
                ++resends_;
                Transmit(awaited_);
            }
            Progress();
            return;
        }
        return Abort(SdoAbort::Timeout);
    }
    if (nowMs >= OverallDeadline()) {
        overBound_ = true;
        return Abort(SdoAbort::Timeout);
    }
    // A block whose last segment was lost leaves both sides waiting: half-way to the time-out the
    // client acknowledges the segments that came and waits for the node's answer to that as for
    // any other; the node sends the last segment again. Only when every other segment of the block
    // came: then the node has sent the whole block and waits for the acknowledgement. A node still
    // sending (a slow link) would take an earlier one for the end of its block, and one whose block
    // came not at all may still wait for the acknowledgement of the block before: the time-out
    // decides those.
    const bool onlyLastMissing =
        seq_ > 0 && (seq_ + 1 == blockSize_ || (total_ && Segments(total_) == Segments(t_.data.size()) + 1));
    if (state_ == State::BlockUploadData && onlyLastMissing && !gapAcknowledged_ &&
        nowMs - lastSegmentMs_ >= limits_.timeoutMs / 2) {
        AcknowledgeBlock(false);
        if (!Busy()) return;
        gapAcknowledged_ = true;
        Progress();
    }
}

void SdoClient::OnFrame(const CanFrame& f, uint64_t nowMs)
{
    nowMs_ = nowMs;
    if (f.rtr) return;
    lastAnswerOwn_ = false;
    if (f.len == 8 && Late(f)) return;
    if (!Busy()) return;
    if (f.len != 8) return Abort(SdoAbort::CommandSpecifier);
    // During the segments of a block upload only a sequence number 0 marks an abort.
    const bool abort = state_ == State::BlockUploadData ? f.data[0] == 0x80 : Specifier(f) == kCsAbort;
    if (abort) {
        if (Index(f) == t_.index && Subindex(f) == t_.sub) {
            failedIn_ = Of(state_).name;
            nodeAborted_ = true;
            Finish(static_cast<SdoAbort>(Data32(f)));
        }
        return;
    }
    // Before the node has answered this transfer's initiation, an answer naming another object is
    // a late one to an earlier transfer whose attempt timed out (its answer was held up on a busy
    // bus): it is not ours to act on, and ours is still to come.
    if (Initiating(state_) && (Index(f) != t_.index || Subindex(f) != t_.sub)) return;
    (this->*Of(state_).receive)(f);
}

void SdoClient::SendSegment()
{
    bool last;
    Transmit(Segment(kRequestBase + node_, extended_, kCcsDownloadSegment, toggle_, t_.data, pos_, last));
}

void SdoClient::DownloadInitiate(const CanFrame& f)
{
    if (Specifier(f) != kScsInitiateDownload || Index(f) != t_.index || Subindex(f) != t_.sub)
        return Abort(SdoAbort::CommandSpecifier);
    if (pos_ == t_.data.size() && t_.data.size() > 0) {  // expedited
        done_ = pos_;
        return Finish({});
    }
    Enter(State::DownloadSegment);
    SendSegment();
}

void SdoClient::DownloadSegment(const CanFrame& f)
{
    if (Specifier(f) != kScsDownloadSegment) return Abort(SdoAbort::CommandSpecifier);
    if (((f.data[0] >> 4) & 1) != toggle_) return Abort(SdoAbort::ToggleBit);
    Progress();
    toggle_ ^= 1;
    done_ = pos_;
    if (pos_ >= t_.data.size()) return Finish({});
    SendSegment();
}

void SdoClient::UploadInitiate(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kScsInitiateUpload || Index(f) != t_.index || Subindex(f) != t_.sub)
        return Abort(SdoAbort::CommandSpecifier);
    if (b0 & 0x02) {  // expedited
        const size_t size = (b0 & 0x01) ? 4 - ((b0 >> 2) & 3) : 4;
        t_.data.assign(reinterpret_cast<const char*>(f.data + 4), size);
        done_ = total_ = size;
        return Finish({});
    }
    total_ = (b0 & 0x01) ? Data32(f) : 0;
    if (total_ > Ceiling()) return Abort(CeilingAbort());
    toggle_ = 0;
    Enter(State::UploadSegment);
    Transmit(Request((kCcsUploadSegment << 5) | (toggle_ << 4)));
}

void SdoClient::UploadSegment(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kScsUploadSegment) return Abort(SdoAbort::CommandSpecifier);
    if (((b0 >> 4) & 1) != toggle_) return Abort(SdoAbort::ToggleBit);
    const size_t bytes = 7 - ((b0 >> 1) & 7);
    const bool last = b0 & 0x01;
    if (bytes == 0 && !last) {
        // A segment without data brings nothing: it does not renew the wait, and a node that
        // keeps sending them is cut off.
        if (++emptySegments_ > limits_.maxEmptySegments) return Abort(SdoAbort::General);
    } else {
        Progress();
    }
    if (total_ && t_.data.size() + bytes > total_) return Abort(SdoAbort::LengthTooHigh);
    if (t_.data.size() + bytes > Ceiling()) return Abort(CeilingAbort());
    t_.data.append(reinterpret_cast<const char*>(f.data + 1), bytes);
    done_ = t_.data.size();
    if (!TakeDeclaredLength()) return;
    if (last) {
        if (total_ && t_.data.size() != total_) return Abort(SdoAbort::LengthMismatch);
        return Finish({});
    }
    toggle_ ^= 1;
    Transmit(Request(static_cast<uint8_t>((kCcsUploadSegment << 5) | (toggle_ << 4))));
}

void SdoClient::BlockUploadInitiate(const CanFrame& f)
{
    // A server may answer a block request with a plain upload (protocol switch).
    if (Specifier(f) == kScsInitiateUpload) return UploadInitiate(f);
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kScsBlockUpload || (b0 & 0x01) || Index(f) != t_.index || Subindex(f) != t_.sub)
        return Abort(SdoAbort::CommandSpecifier);
    total_ = (b0 & 0x02) ? Data32(f) : 0;
    if (total_ > Ceiling()) return Abort(CeilingAbort());
    crc_ = b0 & 0x04;
    if (!crc_) {
        withoutCrc_ = true;
        return Abort(SdoAbort::General);
    }
    seq_ = 0;
    Enter(State::BlockUploadData);
    lastSegmentMs_ = nowMs_;
    const CanFrame start = Request((kCcsBlockUpload << 5) | kBlockStart);
    Transmit(start);
    // A node may take its time to begin the block, and one that got the start refuses a second one
    // (ending the transfer): sent again only after a second time-out without a segment.
    Await(start, true, true);
}

void SdoClient::BlockUploadData(const CanFrame& f)
{
    resendable_ = false;  // the node acts on the start or the acknowledgement
    const uint8_t seq = f.data[0] & 0x7F;
    const bool last = f.data[0] & 0x80;
    // Only the next segment in order is progress; others (repeats, segments after a lost one,
    // babble) wait for the acknowledgement that tells the node where to go on.
    const bool inOrder = seq == seq_ + 1 && seq <= blockSize_;
    if (inOrder) {
        // Seven bytes a segment, the last one padded: more segments than the size announced is
        // more data than announced.
        if (total_ && Segments(t_.data.size() + 7) > Segments(total_)) return Abort(SdoAbort::LengthTooHigh);
        if (Segments(t_.data.size() + 7) > Segments(Ceiling())) return Abort(CeilingAbort());
        t_.data.append(reinterpret_cast<const char*>(f.data + 1), 7);
        if (!TakeDeclaredLength()) return;
        seq_ = seq;
        done_ = std::min(t_.data.size(), total_ ? total_ : t_.data.size());
        Progress();
        lastSegmentMs_ = nowMs_;
        gapAcknowledged_ = false;
    }
    if (seq == blockSize_ || last) AcknowledgeBlock(inOrder && last);
}

// Acknowledges the segments of the block received in order; the node goes on after them. A block
// that lost segments halves the next one, a whole one makes the next one a little larger again (up
// to the size asked for at first): the block size may change with every acknowledgement. Small
// blocks waste less after a loss, large ones less on acknowledgements.
void SdoClient::AcknowledgeBlock(bool final)
{
    const bool lost = !final && seq_ < blockSize_;
    if (!lost) repeats_ = 0;
    else if (Repeated()) return Abort(SdoAbort::SequenceNumber);
    const uint8_t next = lost ? std::max<uint8_t>(std::min(kMinBlockSize, limits_.blockSize), blockSize_ / 2)
                              : static_cast<uint8_t>(std::min<int>(limits_.blockSize, blockSize_ + kBlockGrowth));
    CanFrame ack = Frame(kRequestBase + node_, extended_, (kCcsBlockUpload << 5) | kBlockAck);
    ack.data[1] = seq_;
    ack.data[2] = next;
    blockSize_ = next;
    seq_ = 0;
    lastSegmentMs_ = nowMs_;
    gapAcknowledged_ = false;
    if (final) Enter(State::BlockUploadEnd);
    Transmit(ack);
    // A node past its last block refuses a second final acknowledgement; an earlier one sent
    // twice could be taken for the next block's, which only the CRC would tell.
    Await(ack, final || crc_);
}

bool SdoClient::TakeDeclaredLength()
{
    if (lengthTaken_ || !t_.declaredLength) return true;
    const size_t length = t_.declaredLength(t_.data);
    if (length == 0) return true;
    lengthTaken_ = true;
    if (length == SdoTransfer::kNotOfTheFormat) {
        Abort(SdoAbort::General);
        return false;
    }
    if (length > Ceiling()) {
        Abort(CeilingAbort());
        return false;
    }
    // A block segment carries seven bytes, the last one padded: only whole segments beyond the
    // length are more than it.
    const bool beyond = state_ == State::BlockUploadData ? Segments(t_.data.size()) > Segments(length)
                                                         : t_.data.size() > length;
    if (beyond) {
        Abort(SdoAbort::LengthTooHigh);
        return false;
    }
    // A size announced beyond the data's own length only says that more than the data will come.
    if (!total_ || length < total_) total_ = length;
    return true;
}

void SdoClient::Await(const CanFrame& f, bool resend, bool patient)
{
    awaited_ = f;
    resendable_ = resend;
    patient_ = patient;
    resends_ = 0;
}

bool SdoClient::Repeated() { return ++repeats_ > limits_.maxRepeats; }

void SdoClient::BlockUploadEnd(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kScsBlockUpload || (b0 & 0x03) != kBlockEnd) return Abort(SdoAbort::CommandSpecifier);
    const size_t unused = (b0 >> 2) & 7;
    if (unused > t_.data.size()) return Abort(SdoAbort::LengthMismatch);
    t_.data.resize(t_.data.size() - unused);
    if (crc_ && Crc16(reinterpret_cast<const uint8_t*>(t_.data.data()), t_.data.size()) !=
                       static_cast<uint16_t>(f.data[1] | (f.data[2] << 8)))
        return Abort(SdoAbort::Crc);
    if (total_ && t_.data.size() > total_) return Abort(SdoAbort::LengthTooHigh);
    if (total_ && t_.data.size() != total_) return Abort(SdoAbort::LengthMismatch);
    done_ = t_.data.size();
    Transmit(Frame(kRequestBase + node_, extended_, (kCcsBlockUpload << 5) | kBlockEnd));
    Finish({});
}

void SdoClient::SendSubBlock()
{
    blockStart_ = pos_;
    lastSegmentSent_ = false;
    sentInBlock_ = 0;
    for (uint8_t seq = 1; seq <= blockSize_ && !lastSegmentSent_; ++seq, ++sentInBlock_)
        Transmit(BlockSegment(kRequestBase + node_, extended_, seq, t_.data, pos_, lastSegmentSent_));
}

void SdoClient::BlockDownloadInitiate(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kScsBlockDownload || (b0 & 0x03) != kBlockInitiate || Index(f) != t_.index ||
        Subindex(f) != t_.sub)
        return Abort(SdoAbort::CommandSpecifier);
    blockSize_ = f.data[4];
    if (blockSize_ == 0 || blockSize_ > kMaxBlockSize) return Abort(SdoAbort::BlockSize);
    Enter(State::BlockDownloadAck);
    SendSubBlock();
}

void SdoClient::BlockDownloadAck(const CanFrame& f)
{
    if (Specifier(f) != kScsBlockDownload || (f.data[0] & 0x03) != kBlockAck) return Abort(SdoAbort::CommandSpecifier);
    const uint8_t ackseq = f.data[1];
    const uint8_t size = f.data[2];
    if (size == 0 || size > kMaxBlockSize) return Abort(SdoAbort::BlockSize);
    if (ackseq > sentInBlock_) return Abort(SdoAbort::SequenceNumber);
    if (ackseq < sentInBlock_ && Repeated()) return Abort(SdoAbort::SequenceNumber);
    if (ackseq == sentInBlock_) repeats_ = 0;
    if (ackseq > 0) Progress();
    pos_ = std::min(t_.data.size(), blockStart_ + size_t(ackseq) * 7);
    done_ = pos_;
    if (lastSegmentSent_ && pos_ >= t_.data.size()) {
        Enter(State::BlockDownloadEnd);
        Transmit(BlockEnd(kRequestBase + node_, extended_, kCcsBlockDownload, t_.data, true));
        return;
    }
    blockSize_ = size;
    SendSubBlock();
}

void SdoClient::BlockDownloadEnd(const CanFrame& f)
{
    if (Specifier(f) != kScsBlockDownload || (f.data[0] & 0x03) != kBlockEnd) return Abort(SdoAbort::CommandSpecifier);
    Finish({});
}

}  // namespace codrv
