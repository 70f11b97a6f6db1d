// The value uploader: writes the selected values of a parameter-set image into a device, one
// element after the other in absolute order, reads each one back and writes it again while the
// device answers another value. It steps every 5 ms on a timer thread and reports its progress and
// its end on the GUI thread. Made and owned by the parameter-set loader; an uploader serves one run.
//
// Trouble with one element (missing in the device, refused by it, a value the device keeps
// changing) is reported and skipped; trouble with the link (refusals, driver failure, no answer, the
// node gone, the node answering nothing for SilenceWatch::kLimitMs) aborts the run.
//
// A drive that restarts loses what it was given since its last non-volatile save: a run during
// which the drive restarted ends aborted, whatever it had written. After the last element every
// value the device took is read once more, so that a restart whose boot-up never reached the
// program, or a value the device changed after it took it, never ends as "Завершено.". A restart
// whose boot-up was lost shows only in the drive's next heartbeat, which may come after the last
// read-back: so the run then waits, one poll per step, for a heartbeat that confirms the drive's
// life (DriveLife) before it says "Завершено."; a heartbeat that does not come ends it as a drive
// that does not answer.
#pragma once

#include "canopen/DriveLife.h"
#include "canopen/NodeOd.h"
#include "canopen/OdTree.h"
#include "canopen/SdoSteps.h"
#include "common/OperationLink.h"
#include "common/PeriodicTimer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What is said of the values an upload wrote when the drive restarted after it began: lost after a
// boot-up; possibly lost when only the drive's heartbeat showed the restart (the drive may only have
// left operational state). Untranslated.
const char* UploadRestartedText(DriveLife::Sign sign);

class TodUploader {
public:
    enum : int32_t {
        ODUPLOADER_INIT_MAIN = 0,
        ODUPLOADER_SEND_VALUE = 1,
        ODUPLOADER_SEND_VALUE_ANS = 2,
        ODUPLOADER_READ_VALUE = 3,
        ODUPLOADER_READ_VALUE_ANS = 4,
        ODUPLOADER_NEXT_VALUE = 5,
        ODUPLOADER_READY = 6,
        ODUPLOADER_ERROR = 7,
    };
    static constexpr int kPeriodMs = 5;
    static constexpr int kRefusalLimit = 1000;       // refusals in a row before the run aborts (the next one)
    static constexpr int kAnswerFailureLimit = 20;   // repeated requests after a failed answer
    static constexpr int kRewriteLimit = 2;          // rewrites after a differing read-back, beyond the first

    // success: 1 after READY, 0 after ERROR; problem: 1 when some message reports trouble.
    using EndCallback = std::function<void(int success, int problem)>;
    using ProgressCallback = std::function<void(int percent)>;

    // GUI thread. Takes now everything the run needs: the image's selected elements (headers of
    // objects and elements without a known value left out), in absolute order, each with its value,
    // its caption and its place in the target node's dictionary of the node table (by index and
    // subindex). The run reads neither the image, the selection nor the node table afterwards.
    // `bootUps` counts the node's boot-up messages for the watch of its life (the driver's count
    // when empty).
    TodUploader(const TNodeRecord& image, const CheckedVector& selection, int node, EndCallback onEnd,
                ProgressCallback onProgress, DriveLife::BootCounter bootUps = nullptr);
    // GUI thread. No step runs after it; a callback still queued is dropped and a "Турбо" box the
    // run switched off is put back.
    ~TodUploader();
    TodUploader(const TodUploader&) = delete;
    TodUploader& operator=(const TodUploader&) = delete;

    // GUI thread: steps every kPeriodMs on the timer thread until the run ends.
    void Start();
    // One step; the timer calls it, tests call it directly. Nothing after READY or ERROR.
    void TimerCalc();

    int32_t State() const { return state_.load(std::memory_order_acquire); }
    bool Ended() const { return State() >= ODUPLOADER_READY; }
    int Node() const { return node_; }
    // How many elements the run writes.
    size_t Count() const { return items_.size(); }
    // How many of them the device has taken so far (a write it acknowledged); any thread.
    int32_t Written() const { return written_.load(std::memory_order_acquire); }
    // How many of them the last pass has read again so far; any thread.
    int32_t Verified() const { return verified_.load(std::memory_order_acquire); }
    // GUI thread: no step runs after it, the run stays where it was (a window closed during it).
    void Stop() { timer_.Stop(); }

    // Once the run has ended: the Russian message lines (translated), the elements given up
    // because the read-back kept differing, and whether some message reports trouble.
    const std::vector<std::string>& Messages() const { return messages_; }
    const int32_t& DifferingValues() const { return differing_; }
    bool Problem() const { return problem_; }
    // Once the run has ended: it ended because the drive restarted during it.
    bool Restarted() const { return restarted_.load(std::memory_order_acquire); }
    // Every value has been read back; the run awaits the confirmation of the drive's life.
    bool AwaitingLife() const { return confirming_.load(std::memory_order_acquire) && !Ended(); }

    // The elements the run writes, in order. Once the run has ended, `confirmed` tells which ones
    // the device read back as written, also in the last pass; none after a restart.
    struct Item {
        int32_t imageAbs = -1;
        int32_t deviceAbs = -1;  // -1: the device has no such element
        int32_t index = 0;
        int32_t subindex = 0;
        uint32_t value = 0;
        uint16_t deviceType = 0;
        bool written = false;  // the device acknowledged a write of it
        std::string caption;
        bool confirmed = false;
    };
    const std::vector<Item>& Items() const { return items_; }

private:

    void SetState(int32_t s) { state_.store(s, std::memory_order_release); }
    // A message of trouble, logged with the element's caption in the place of "%s".
    void Trouble(const std::string& message, int logLevel, const std::string& logFormat);
    // On to `next` when the driver took the request; the refusal after the limit aborts the run.
    void Offered(bool accepted, int32_t next, const std::string& refusal, const char* logFormat);
    // Answers that end the run whatever the exchange (driver failure, the node gone or silent), or
    // make it wait: true then.
    bool LinkEndsOrWaits(SdoPoll poll, const std::string& state);
    // A failed answer: the request again, up to the limit; then the run aborts.
    void AskAgain(int32_t again, const std::string& failure, const char* logFormat);
    void Finish(bool ready);
    bool ReadBackMatches(const Item& item, int32_t answer) const;
    // The drive restarted: what it was given is lost, and the run ends.
    void DriveRestarted();
    // The last pass: the next value the device took is read again (its read offered at once), or,
    // after the last one, the run ends.
    void VerifyNext(bool first);
    // Every value read again: "Завершено." only when the drive kept every one in the same life.
    void LastPassDone();
    // One poll of the confirmation of the drive's life after the last read-back.
    void ConfirmLife();

    const int node_;
    const EndCallback onEnd_;
    const ProgressCallback onProgress_;
    std::vector<Item> items_;

    std::atomic<int32_t> state_{ODUPLOADER_INIT_MAIN};
    int32_t prevState_ = -1;
    int refusals_ = 0;
    int failures_ = 0;
    int rewrites_ = 0;
    size_t current_ = 0;
    std::vector<std::string> messages_;
    bool problem_ = false;
    int32_t differing_ = 0;
    std::atomic<int32_t> written_{0};
    std::atomic<int32_t> verified_{0};
    SilenceWatch silence_;
    DriveLife life_;
    std::atomic<bool> restarted_{false};
    bool verifying_ = false;       // the last pass runs
    std::atomic<bool> confirming_{false};  // the last pass found every value: the life's confirmation awaited
    std::vector<size_t> changed_;  // items the last pass found changed

    OperationLink link_;
    PeriodicTimer timer_;
};
