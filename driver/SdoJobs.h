// The SDO transfers of the master: one queue per node with only its head on the wire (one SDO
// client per node), at most request_buffer_size transfers on the wire at once over all nodes, the
// nodes served in turn, a window kept free of new transfers while the bus is overloaded, and the
// retry rules. Services
// queue jobs and hear of their end through the job's done callback; a cancelled job ends silently.
#pragma once

#include "MasterContext.h"
#include "SdoClient.h"

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace codrv {

// Who queued a job, so that a service can cancel its own.
enum class JobKind { Other, Program, Identify, DictionaryLoad, NvCommand, BufferTransmit, BufferReceive };

struct SdoJob {
    SdoTransfer t;
    JobKind kind = JobKind::Other;
    int maxTries = 1;          // attempts the node leaves unanswered before the job gives up
    bool retryAborts = false;  // asks again after an abort of the node too (not after "no object")
    // Each attempt as its first frame is on the wire.
    std::function<void()> started;
    // The end: success, the node's abort, or the master's own (time-out, protocol fault).
    std::function<void(const std::error_code&, SdoTransfer&)> done;

    int tries = 0;                   // attempts the node left unanswered count against maxTries
    int attempts = 0;                // attempts that went on the wire, every kind counted
    bool segmentedFallback = false;  // a block upload that kept failing goes on segment by segment
    int midwayRetries = 0;           // a transfer that failed in its middle is tried a few times more
    bool onWire = false;             // a frame of this attempt has left on the bus

    // A write of a value the object reads back as written: when the answer taken for it may have
    // been one to an earlier write of the object, the value is read back, and the write is done
    // only when the node holds it.
    bool confirmByReading = false;
    std::optional<std::string> readingBack;  // the bytes written, while they are read back

    // The job holds for the node's present life only: the node's next restart ends it (Restarted).
    // A write of it that the node left unanswered may have met the node starting up again: its
    // next attempt waits until the node shows it lives on, by its next heartbeat (a restarted node
    // sends its boot-up first) or by any SDO frame; the late confirmation of the attempt given up
    // confirms the write itself (read back where the object reads back as written).
    bool thisLifeOnly = false;
    bool awaitsHeartbeat = false;
};

// How a job that held for its node's life ends when the node restarts before it went through.
inline std::error_code NodeRestartedError() { return std::make_error_code(std::errc::interrupted); }

class SdoJobs {
public:
    using Present = std::function<bool(uint8_t node)>;
    SdoJobs(MasterContext& ctx, Present present);

    void Queue(uint8_t node, SdoJob job);
    // A read of one object with that many attempts.
    static SdoJob Read(uint16_t index, uint8_t sub, int tries,
                       std::function<void(const std::error_code&, SdoTransfer&)> done);

    // An SDO answer of the node.
    void OnFrame(uint8_t node, const CanFrame& frame);
    // The master's own SDO frame to the node left on the bus.
    void OnSent(uint8_t node, const CanFrame& frame);
    // Time-outs of the transfers on the wire.
    void Tick();
    // Starts waiting jobs while there is room; loadPercent decides the zero-traffic window.
    void StartJobs(int32_t loadPercent);

    // The node is gone: every job of it ends with a time-out, the one on the wire with an abort.
    void FailNode(uint8_t node);
    // The node restarted (either sign): it forgot every transfer it had, and may be another device
    // now. Every job of it that held for its life before ends with NodeRestartedError, the one on
    // the wire with an abort to the node.
    void Restarted(uint8_t node);
    // Drops the node's jobs of that kind without a word to their owner; the one on the wire ends
    // with an abort to the node. True when there was one.
    bool Cancel(uint8_t node, JobKind kind);
    // A heartbeat (or boot-up) of the node came: a job waiting for one goes on.
    void Heard(uint8_t node);
    // The master closes: every transfer on the wire ends with an abort to its node.
    void AbortAll();

    // The bounds of a transfer, from the parameters and the bus.
    SdoLimits Limits() const;

    // Jobs of the program (the request FIFO): queued and on the wire, and those only queued.
    int ProgramJobs() const { return programJobs_; }
    int ProgramJobsWaiting() const;
    int ActiveJobs() const { return activeJobs_; }
    // The transfer on the wire of the node when it is of that kind; null otherwise.
    const SdoClient* Running(uint8_t node, JobKind kind) const;

private:
    struct Channel {
        std::deque<SdoJob> queue;
        std::optional<SdoJob> active;
        std::unique_ptr<SdoClient> client;
        // The node serves its block uploads without CRC: its uploads go segment by segment.
        bool segmentedUploads = false;
    };
    void Retry(uint8_t node, SdoJob job);  // at the head of the queue
    // A frame of the node while no transfer of it is on the wire: the write waiting for a sign of
    // the node's life (thisLifeOnly) goes on, and takes a late confirmation of its own as its answer.
    void NodeLives(uint8_t node, const CanFrame& frame);
    // Takes the node's jobs that `drop` picks out of its queue and off the wire (an abort to the
    // node); the dropped ones, in order.
    std::deque<SdoJob> Drop(uint8_t node, const std::function<bool(const SdoJob&)>& drop);
    void CheckResult(uint8_t node);
    bool TryAgain(uint8_t node, SdoJob& job, const std::error_code& ec, bool answered);
    void ReadBack(uint8_t node, SdoJob job);  // the write's value is read again, at the head of the queue
    std::error_code ReadBackResult(uint8_t node, SdoJob& job, const std::error_code& ec);
    void Ended(SdoJob& job);
    void Unanswered(uint8_t node, const SdoJob& job);  // the job ended with every attempt unanswered

    MasterContext& ctx_;
    Present present_;
    std::array<Channel, 128> nodes_;
    int programJobs_ = 0;
    int activeJobs_ = 0;
    int nextNode_ = 1;  // the node whose turn is next to start a transfer
};

}  // namespace codrv
