// The SDO client of one node channel: expedited, segmented and block transfers in both directions
// (CiA 301). Each state has its receive handler in one table and the time-outs are checked in one
// place; every transfer the client ends itself (a time-out, a frame that breaks the protocol, a
// node that sends more than it announced or makes no progress) ends with an abort frame to the
// node. Only frames that make progress renew the wait for the next answer, and every transfer has
// an overall bound. The client knows nothing of threads: the master feeds it frames, the echoes of
// its own frames (the moment they left on the bus) and the time.
#pragma once

#include "CanFrame.h"
#include "SdoAbort.h"
#include "SdoProtocol.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace codrv {

struct SdoTransfer {
    uint16_t index = 0;
    uint8_t sub = 0;
    bool upload = true;   // read from the node
    bool block = false;   // block transfer
    std::string data;     // download: bytes to write; upload: bytes read
    size_t maxBytes = 0;  // upload: the most the object can hold; 0: only the client's own limit
    // Upload of data that give their own length in their first bytes: that length once they came
    // (0 while too few came), or kNotOfTheFormat when they are not of the format. The upload ends
    // at that length, also when the node announced more (more is a failure), and at once when the
    // data are not of the format.
    std::function<size_t(std::string_view data)> declaredLength = nullptr;
    static constexpr size_t kNotOfTheFormat = SIZE_MAX;
    // A download whose effect nothing checks afterwards (a command or handshake word, which does
    // not read back as written): an answer that may be one to another request never confirms it.
    // The attempt waits for an answer certainly its own, or times out.
    bool ownAnswerOnly = false;
};

// The bounds of one transfer.
struct SdoLimits {
    uint32_t timeoutMs = 100;       // wait for the next answer; only progress renews it
    // The whole transfer: baseMs, plus for every seven bytes of the announced size (or of what
    // came) perSegmentMs or timeoutMs, whichever is more, so that a node answering every exchange
    // within its time-out finishes. An upload of unannounced size may bring what its object holds
    // and ends after baseMs plus the same for that ceiling, at most unsizedMs.
    uint32_t baseMs = 1000;
    uint32_t perSegmentMs = 10;
    uint32_t unsizedMs = 120000;
    uint8_t blockSize = sdo::kMaxBlockSize;  // segments per block the client asks for in an upload
    int maxRepeats = 8;             // block acknowledgements in a row that ask for segments again
    int maxEmptySegments = 8;       // segments without data in a segmented upload
};

class SdoClient {
public:
    using Send = std::function<void(const CanFrame&)>;
    SdoClient(uint8_t node, Send send) : node_(node), send_(std::move(send)) {}

    void Start(const SdoTransfer& transfer, uint64_t nowMs, const SdoLimits& limits, bool extended);
    void OnFrame(const CanFrame& frame, uint64_t nowMs);
    // One of the client's own frames left on the bus: the wait for its answer starts there, not
    // when it was queued behind other frames. True when it was the client's latest frame.
    bool OnSent(const CanFrame& frame, uint64_t nowMs);
    void OnTick(uint64_t nowMs);
    // Ends a running transfer at once, telling the node.
    void Cancel(SdoAbort code);

    bool Busy() const { return state_ != State::Idle; }
    bool HasResult() const { return hasResult_; }
    // The finished transfer (its data holds what was read) and how it ended.
    std::error_code TakeResult(SdoTransfer& transfer);
    size_t BytesDone() const { return done_; }
    size_t BytesTotal() const { return total_; }
    // The node answered the initiation of this transfer (a failure came in its middle).
    bool Answered() const { return answered_; }
    // The state in which the transfer last failed (the client gave up: a time-out or a frame out of
    // turn; or the node aborted it), for the log.
    const char* FailedIn() const { return failedIn_; }
    // The node ended the transfer with an abort of its own.
    bool NodeAborted() const { return nodeAborted_; }
    // The client's latest frame is still waiting for the bus.
    bool AwaitingEcho() const { return Busy() && awaitingEcho_; }
    // The transfer ended by its overall bound: it took all the time it may take.
    bool OverBound() const { return overBound_; }
    // Segments per block asked of the node for the next block of the upload in progress.
    uint8_t BlockSize() const { return blockSize_; }
    // The node answered the start of a block upload without CRC: the client ended it at once
    // (abort 0x08000000), before any data came. Nothing would check such a block's data, and a
    // frame the node and the client count differently would go unnoticed: the caller takes the
    // object segment by segment instead.
    bool WithoutCrc() const { return withoutCrc_; }

    // The answer taken for this transfer's initiation may have been one to another request's
    // initiation: one the client no longer keeps (past the number it keeps), or one from before the
    // node's restart, which the node may answer still (the "restart" may have been another master's
    // NMT command). A download so confirmed may not have been taken by the node. A transfer with
    // ownAnswerOnly never takes such an answer.
    bool AnswerUncertain() const { return answerUncertain_; }
    // Answers the attempt left unused because they may have been another request's (ownAnswerOnly).
    int DeclinedAnswers() const { return declined_; }
    // The node's last answer while no transfer was on the wire answered, for certain, an initiation
    // of the same request as the client's latest attempt (its own or one alike, with no other
    // request of the object between).
    bool LastAnswerOwn() const { return lastAnswerOwn_; }
    // The node restarted (its boot-up, or its heartbeat's fall). It answers none of the initiations
    // it got before, except perhaps the one still waiting for its answer, taken between switching
    // on its CAN controller and its boot-up, which it then answers first. All stay kept (and those
    // no longer kept stay listed), and answers to them are late ones still; but those given up
    // before take only an answer that no other kept initiation can take. Since another master's
    // NMT command looks the same, an answer one of them could take is uncertain.
    void NodeRestarted();
    // Late answers to initiations given up that the client left unused since the last asking.
    int TakeLateAnswers() { return std::exchange(lateAnswers_, 0); }

private:
    enum class State { Idle, DownloadInitiate, DownloadSegment, UploadInitiate, UploadSegment, BlockUploadInitiate,
                       BlockUploadData, BlockUploadEnd, BlockDownloadInitiate, BlockDownloadAck, BlockDownloadEnd };
    struct Handlers {
        const char* name;
        void (SdoClient::*receive)(const CanFrame&);
    };
    static const Handlers& Of(State s);
    static bool Initiating(State s);

    void DownloadInitiate(const CanFrame& f);
    void DownloadSegment(const CanFrame& f);
    void UploadInitiate(const CanFrame& f);
    void UploadSegment(const CanFrame& f);
    void BlockUploadInitiate(const CanFrame& f);
    void BlockUploadData(const CanFrame& f);
    void BlockUploadEnd(const CanFrame& f);
    void BlockDownloadInitiate(const CanFrame& f);
    void BlockDownloadAck(const CanFrame& f);
    void BlockDownloadEnd(const CanFrame& f);

    void Enter(State s);  // a state reached by the node's answer: progress
    void Initiate(const CanFrame& f, State s);  // the transfer's first frame
    // f answers an initiation of an attempt given up, or one already answered: it acts on nothing.
    bool Late(const CanFrame& f);
    // The answer to this kept initiation stands for the attempt's own: it is the attempt's, or one
    // of the same request after which the node got no other request of the object.
    bool StandsForOwn(size_t kept) const;
    // The answer went to an initiation from before the node's restart: those of the same object and
    // kind sent after it may have been the ones it answered.
    void MaybeAnswered(const CanFrame& answer);
    // Initiations whose answers may still come though the client no longer keeps them.
    void Forget(const CanFrame& request);
    bool MaybeForgotten(const CanFrame& answer) const;
    void ClearForgotten();
    // Every initiation of the attempt's object that may still be answered, kept or not, is one of
    // the attempt's own request: an answer to any of them stands for the attempt's own.
    bool AllOfTheObjectAlike() const;
    size_t MaxUnanswered() const;
    void Progress() { deadlineMs_ = nowMs_ + limits_.timeoutMs; }
    uint64_t OverallDeadline() const;
    size_t Ceiling() const;  // the most an upload may bring
    SdoAbort CeilingAbort() const;
    void Transmit(const CanFrame& f);  // every frame of the client goes out here
    void SendSegment();
    void SendSubBlock();
    void AcknowledgeBlock(bool final);
    bool Repeated();      // one more acknowledgement of a block with lost segments; true past the limit
    // A block upload's start or acknowledgement the node has to act on; resend: it may be sent
    // again when nothing came; patient: only after a second time-out.
    void Await(const CanFrame& f, bool resend, bool patient = false);
    void Abort(SdoAbort code);  // tells the node and ends the transfer
    // An upload without a size takes the length its data declares; false when it ended there.
    bool TakeDeclaredLength();
    void Finish(std::error_code ec);
    CanFrame Request(uint8_t byte0) const;

    uint8_t node_;
    Send send_;
    State state_ = State::Idle;
    SdoTransfer t_;
    SdoLimits limits_;
    bool extended_ = false;
    uint64_t nowMs_ = 0;
    uint64_t startMs_ = 0;
    uint64_t deadlineMs_ = 0;
    bool hasResult_ = false;
    std::error_code result_;
    bool answered_ = false;
    bool overBound_ = false;
    CanFrame lastSent_{};     // the client's latest frame, till its echo comes back
    bool awaitingEcho_ = false;

    size_t done_ = 0;      // bytes confirmed so far
    size_t total_ = 0;     // bytes announced (upload) or to send (download); 0 unknown
    size_t pos_ = 0;       // next byte to send
    uint8_t toggle_ = 0;
    uint8_t blockSize_ = 0;  // segments in the block in flight
    uint8_t seq_ = 0;        // last segment of the block received in order (upload)
    bool lastSegmentSent_ = false;
    bool crc_ = false;
    const char* failedIn_ = "";
    bool nodeAborted_ = false;
    size_t blockStart_ = 0;
    uint8_t sentInBlock_ = 0;  // download: segments of the block in flight
    int repeats_ = 0;        // acknowledgements in a row of blocks that lost segments
    int emptySegments_ = 0;
    uint64_t lastSegmentMs_ = 0;  // block upload: when the last segment in order came
    bool gapAcknowledged_ = false;
    CanFrame awaited_{};      // block upload: the start or acknowledgement not yet acted on
    bool resendable_ = false; // nothing of the node came since it went out; it may go again
    bool patient_ = false;    // its first time-out only renews the wait
    int resends_ = 0;
    bool lengthTaken_ = false; // the length the data declare is known
    bool withoutCrc_ = false;

    // What the node's last restart made of a kept initiation.
    enum class Life : uint8_t {
        Current,        // no restart seen since it was sent
        AtRestart,      // still waiting when the restart was seen: the node may have taken it just before
        LostInRestart,  // given up before the restart was seen: never answered
        MaybeAnswered,  // sent after the restart; an answer taken for one from before may have been its
    };
    // The initiations the node has not answered yet, oldest first: that of the attempt on the wire
    // and those of attempts given up (a time-out, a cancel). A node answers every initiation it
    // got, in turn, however late: an answer that comes for one given up belongs to no transfer.
    // Order tells what time cannot: an initiation is kept until an answer to a later one comes
    // (the node will not answer it any more), or until the number kept reaches its bound. Answers
    // to the same request are alike, so one to an earlier attempt of the same request may stand
    // for the attempt's own, whose own answer then comes later and is not used either.
    struct Unanswered {
        CanFrame request;
        uint64_t attempt = 0;
        Life life = Life::Current;
    };
    std::deque<Unanswered> unanswered_;
    // Initiations no longer kept whose answers may still come, one of each object and kind: past
    // the bound, or whose answers an answer to one of them may have stood for. Forgotten once an
    // answer comes that can only be to one kept (not at a restart: it may have been none). Mixed:
    // other requests of the object were among them (another value, another kind).
    struct Forgotten {
        CanFrame request;
        bool mixed = false;
    };
    std::vector<Forgotten> forgotten_;
    bool forgottenAll_ = false;  // too many kinds to list: any answer may be to one of them
    bool answerUncertain_ = false;
    bool lastAnswerOwn_ = false;
    int declined_ = 0;
    uint64_t attempt_ = 0;    // attempts started on this channel
    CanFrame initiate_{};     // the initiation of the attempt on the wire
    int lateAnswers_ = 0;
};

}  // namespace codrv
