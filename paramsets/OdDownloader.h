// The value downloader: reads every element of a private copy of a node's dictionary (the local
// copy, made with CopyNodeOd) from the node, one SDO read after the other in absolute order, header
// entries included. It steps every millisecond on a timer thread and reports its progress and its
// end on the GUI thread. The save window, the two-sided comparison, the quick save and the
// programmers' smart mode each run one; a downloader serves one run.
//
// The values of one run are of one life of the drive: a run during which the drive restarted ends
// aborted, with none of its values taken for the drive's. A restart whose boot-up was lost shows only
// in the drive's next heartbeat, which may come after the drive has answered the last reads in its
// new life: so after the last answer the run waits, one poll per step, for a heartbeat that
// confirms the drive's life (DriveLife), and ends READY only then. A heartbeat that does not come
// ends it as a drive that does not answer.
#pragma once

#include "canopen/DriveLife.h"
#include "canopen/NodeOd.h"
#include "canopen/SdoSteps.h"
#include "canopen/TextBase.h"
#include "common/OperationLink.h"
#include "common/PeriodicTimer.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TodDownloader {
public:
    enum : uint32_t {
        ODDOWNLOADER_INIT = 0,
        ODDOWNLOADER_READ_VALUE = 3,
        ODDOWNLOADER_READ_VALUE_ANS = 4,
        ODDOWNLOADER_NEXT_VALUE = 5,
        ODDOWNLOADER_READY = 6,
        ODDOWNLOADER_ERROR = 7,
    };
    static constexpr int kPeriodMs = 1;
    // A request the driver refuses is offered again on every step; the next refusal after this many
    // aborts the run.
    static constexpr int kRefusalLimit = 1000;
    // An element whose read the node aborts is asked again this many times; then it is given up.
    // A node that answers nothing at all (SilenceWatch) ends the run.
    static constexpr int kAnswerFailureLimit = 20;

    using EndCallback = std::function<void(TodDownloader&)>;
    using ProgressCallback = std::function<void(int percent)>;

    // GUI thread. `copy` (not owned) is filled by the run: the GUI thread leaves it alone until the
    // end callback. Its text base is taken now, for the value texts. `bootUps` counts the node's
    // boot-up messages for the watch of its life (the driver's count when empty).
    TodDownloader(TNodeRecord& copy, int node, EndCallback onEnd, ProgressCallback onProgress,
                  DriveLife::BootCounter bootUps = nullptr);
    // GUI thread. No step runs after it; a callback still queued is dropped and a "Турбо" box the
    // run switched off is put back.
    ~TodDownloader();
    TodDownloader(const TodDownloader&) = delete;
    TodDownloader& operator=(const TodDownloader&) = delete;

    // GUI thread: steps every kPeriodMs on the timer thread until the run ends.
    void Start();
    // One step. The timer calls it; tests call it directly on the GUI thread. After READY or ERROR
    // it does nothing: the end callback comes once.
    void TimerCalc();
    // Any thread: the next step ends the run as failed ("Операция остановлена пользователем."), so
    // that nothing of it is saved.
    void Stop() { stopAsked_.store(true, std::memory_order_release); }

    uint32_t State() const { return state_.load(std::memory_order_acquire); }
    bool Ended() const { return State() >= ODDOWNLOADER_READY; }
    int Node() const { return node_; }
    TNodeRecord& Copy() const { return copy_; }

    // Once the run has ended: the Russian message lines of the run (translated), and the absolute
    // indices whose value could not be read. Those elements hold 0 and the request status
    // OD_REQUEST_ERROR, so that no file marks them and no upload writes the 0. After an aborted
    // run (ERROR) every element from the one it stopped at on has that request status too, with
    // the value it was copied with; after a restart, or a run that ended while it awaited the
    // confirmation of the drive's life, every element has it.
    const std::vector<std::string>& Messages() const { return messages_; }
    const std::vector<int32_t>& Unread() const { return unread_; }
    // Once the run has ended: it ended because the drive restarted during it.
    bool Restarted() const { return restarted_.load(std::memory_order_acquire); }
    // Every element has been read; the run awaits the confirmation of the drive's life.
    bool AwaitingLife() const { return confirming_.load(std::memory_order_acquire) && !Ended(); }

private:
    void SetState(uint32_t s) { state_.store(s, std::memory_order_release); }
    void AddMessage(const std::string& line);
    void StoreValue(TOdElement& e, int32_t value, uint8_t status);
    void Finish(bool ready);
    // The node no longer answers: the run ends.
    void NoAnswer();
    // The node left the network (its heartbeat stopped past its time-out): the run ends.
    void NodeLeft();
    // The last answer has come: the run ends once the drive's life is confirmed.
    void AwaitLife();
    // One poll of that confirmation.
    void ConfirmLife();
    // The drive restarted: the values read so far are of its life before, the run ends.
    void DriveRestarted();

    TNodeRecord& copy_;
    const int node_;
    const EndCallback onEnd_;
    const ProgressCallback onProgress_;
    const TextBasePtr texts_;
    const int textLanguage_;

    std::atomic<uint32_t> state_{ODDOWNLOADER_INIT};
    std::atomic<bool> stopAsked_{false};
    std::atomic<bool> restarted_{false};
    SilenceWatch silence_;
    DriveLife life_;
    int refusals_ = 0;
    int failures_ = 0;
    int32_t current_ = 0;
    std::atomic<bool> confirming_{false};  // every element read; the life's confirmation awaited
    std::vector<std::string> messages_;
    std::vector<int32_t> unread_;

    OperationLink link_;
    PeriodicTimer timer_;
};
