// The download of a drive's recording buffer: the drive records up to 16 of its own variables, 256
// points each, and this machine drives its recorder over SDO. It finds out whether the buffer holds
// a recording already (and asks the user what to do with it), programs which variable each recorder
// channel records, starts a recording, waits until the drive reports it complete and fetches the
// points, one 16-bit item per read of the request/answer object or, where the drive and the setting
// allow, a channel at a time by block transfer. The points appear in Samples() as they come, so the
// page can draw a partial capture.
//
// One step every 2 ms on a timer thread; one SDO exchange at a time, nothing blocks. The page owns
// the downloader, configures it, starts it, reads its state on the main tick and calls SlowUpdater
// there. The step and every call of the page take one lock; the step reads only what Start took
// from the node table and the settings, and never touches the engine or a widget.
#pragma once

#include "canopen/DriveLife.h"
#include "common/OperationLink.h"
#include "common/PeriodicTimer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

inline constexpr int kRecorderChannels = 16;
inline constexpr int kRecorderPoints = 256;

// What the download and the main loop hand each other about a recording the drive already held.
// The download fills the keys and raises State 1 when the user wants that recording shown: the main
// loop then puts those variables on the channels, starts a new download, sets ScopeReconfigured
// (the new download takes the data without asking again) and puts State back to 0.
struct TScopeHandOver {
    // (index << 16) | subindex of the variable recorder channel i holds, 0 = none.
    std::array<std::atomic<uint32_t>, kRecorderChannels> RecordedVarKeys{};
    std::atomic<bool> ScopeReconfigured{false};
    std::atomic<uint8_t> State{0};
    // The main loop's side (GUI thread).
    uint8_t Last = 0;
    bool Entered = false;
};
// Entered = the state changed since the last call; returns the state.
uint8_t UpdateHandOverState(TScopeHandOver& handOver);
void SetHandOverState(TScopeHandOver& handOver, uint8_t state);

class TBufDownloader {
public:
    enum : int32_t {
        G_DWNLDR_IDLE = 0,
        G_DWNLDR_CONTROL_CHECK = 1,
        G_DWNLDR_CONTROL_CHECK_ANS = 2,
        G_DWNLDR_USER_CONF_WAIT = 3,
        G_DWNLDR_SET_DLOG_ADDR = 4,
        G_DWNLDR_SET_DLOG_ADDR_ANS = 5,
        G_DWNLDR_START = 6,
        G_DWNLDR_START_ANS = 7,
        G_DWNLDR_READY_CHECK = 8,
        G_DWNLDR_READY_CHECK_ANS = 9,
        G_DWNLDR_LOAD_BEGIN = 10,
        G_DWNLDR_POINT_REQ = 11,
        G_DWNLDR_POINT_REQ_ANS = 12,
        G_DWNLDR_POINT_READ = 13,
        G_DWNLDR_POINT_READ_ANS = 14,
        G_DWNLDR_NEXT_CHANNEL = 15,
        G_DWNLDR_STOP = 16,
        G_DWNLDR_STOP_ANS = 17,
        G_DWNLDR_BLOCK_RECV1 = 18,
        G_DWNLDR_RESTART_STOP = 19,
        G_DWNLDR_RESTART_STOP_ANS = 20,
        G_DWNLDR_RESTART_PAUSE = 21,
        G_DWNLDR_BLOCK_REQ2_ANS = 22,
        G_DWNLDR_BLOCK_RECV2 = 23,
        G_DWNLDR_GET_RATE = 24,
        G_DWNLDR_GET_RATE_ANS = 25,
        G_DWNLDR_GET_DLOG_ADDR = 26,
        G_DWNLDR_GET_DLOG_ADDR_ANS = 27,
        // Before the start command: the address objects read back (a drive that restarted unseen
        // has forgotten them).
        G_DWNLDR_CHECK_DLOG_ADDR = 28,
        G_DWNLDR_CHECK_DLOG_ADDR_ANS = 29,
        // After the last channel, before the stop: Control once more, then the used channels'
        // address objects (the recording must still be held, or the points fetched may come from a
        // drive that restarted unseen: a restarted drive holds 0 there).
        G_DWNLDR_HELD_CHECK = 30,
        G_DWNLDR_HELD_CHECK_ANS = 31,
        // After the held check: the capture is complete once a heartbeat of the drive received after
        // the check's last answer shows no restart since the run began.
        G_DWNLDR_LIFE_CHECK = 32,
        kStateCount = 33,
    };
    // Status: 1 free (finished, stopped, cancelled or handed over), 2 loading, 3 failed.
    enum : int { STATUS_FREE = 1, STATUS_LOADING = 2, STATUS_FAILED = 3 };
    // The download as a group run sees it.
    enum class Load { Idle, Downloading, Error };
    // Why a run failed.
    enum class Failure { None, Exchange, NoAnswer, Restart, WrongPoints };
    // The user's answer to the question about a recording found in the drive.
    enum : int { ANSWER_NONE = 0, ANSWER_SHOW = 1, ANSWER_RECORD_AGAIN = 2, ANSWER_CANCEL = 3 };

    static constexpr int kPeriodMs = 2;
    static constexpr int kSendRetries = 32;    // the refusal after this many more fails the download
    static constexpr int kAnswerRetries = 32;  // failed answers asked again before the download fails
    static constexpr int kRestartPauseTicks = 250;
    static constexpr int kBlockFailures = 2;   // failed block transfers before the rest goes point by point
    static constexpr int kMismatches = 33;     // answers naming another point that fail the download

    // Control object bits.
    enum : uint32_t {
        CONTROL_START = 0x10,
        CONTROL_STOP = 0x20,
        CONTROL_READY = 0x40,
        CONTROL_BLOCK = 0x80,
        CONTROL_32BIT = 0x100,
    };

    using Words = std::array<std::array<int32_t, kRecorderPoints>, kRecorderChannels>;

    // `firedAt` is the device trigger's firing time, read and cleared here (may be null). Without
    // `runTimer` nothing steps by itself: tests call Downloader.
    TBufDownloader(TScopeHandOver& handOver, std::atomic<double>* firedAt, bool runTimer = true);
    // GUI thread. No step runs after it, and an answer to a question still open is dropped.
    ~TBufDownloader();
    TBufDownloader(const TBufDownloader&) = delete;
    TBufDownloader& operator=(const TBufDownloader&) = delete;

    // ---- configuration (GUI thread) ----
    // The node and its recorder objects as absolute indexes of its dictionary; the address object of
    // channel i is addressObject + i; rateObject -1 when the drive has none.
    void SetObjects(int node, int32_t requestObject, int32_t controlObject, int32_t rateObject,
                    int32_t addressObject);
    // The element (absolute index) recorder channel i is to record; -1 = channel not used.
    void SetChannelElement(int channel, int32_t absIndex);
    int32_t ChannelElement(int channel) const;
    int Node() const;
    // The recording divider, 1..255.
    void SetDivider(int divider);
    int Divider() const;
    // Never ask about a recording in the drive: always record anew.
    void SetSkipQuestion(bool skip);
    // Stop the recorder and pause before the next start (a new configuration).
    void SetRestartFirst();
    // The wall clock of the capture time (tests set their own).
    void SetClock(std::function<double()> now);

    // GUI thread. Takes what the run needs of the node table and the settings and starts it (and
    // the timer, unless it runs); false with Status 3 when no channel is used.
    bool Start();
    // GUI thread. A running download tells the drive to stop and ends free, without its capture.
    void Stop();
    // One step (the timer's thread, or a test).
    void Downloader();
    // GUI thread, once per main tick: shows the question the step asked for.
    void SlowUpdater();
    void StopTimer();

    // ---- what the page reads (any thread) ----
    int Status() const;
    int32_t State() const;
    Load LoadState() const;
    // The last channel was fetched: the capture is complete (it stays so until the next Start).
    bool Completed() const;
    // The points began to come (from then on Samples() holds this run's capture).
    bool LoadBegan() const;
    Words Samples() const;
    uint32_t SamplingRate() const;
    // When the shown recording was made: the trigger's firing, else the start of the fetch.
    double CaptureTime() const;
    bool Samples32() const;
    bool UseBlock() const;
    int ChannelMask() const;
    int FirstChannel() const;
    // The question is waiting for the user's answer.
    bool QuestionOpen() const;
    // The drive let the last exchange of this run time out and has not answered since.
    bool NoAnswer() const;
    // The run failed because the drive restarted (what it recorded or was to record is gone).
    bool Restarted() const;
    // Why the last run failed (None while it did not).
    Failure FailureReason() const;
    // The divider the capture was recorded with: the one the drive reported for a recording it
    // held (when it reports one), else the one this run recorded with.
    int CaptureDivider() const;
    // The capture is a recording the drive held, with this divider reported for it; 0 otherwise.
    int HeldCaptureDivider() const;

private:
    // Ended: the run ended while the answer was taken (the drive restarted).
    enum class Reply { Running, Done, Failed, Exhausted, NoCopy, Ended };
    enum class Question { None, SameSet, OtherSet };

    struct Handler {
        const char* name;
        void (TBufDownloader::*step)();
    };
    static const Handler& Of(int32_t state);

    // Everything below runs with the lock held.
    void SetState(int32_t state);
    // The run fails: said in the journal when the drive stopped answering.
    void Fail(Failure reason = Failure::Exchange);
    // The states in which a restart of the drive ends the run (all but the stop at the end).
    static bool Watched(int32_t state);
    // The drive restarted: the run fails, what was lost said in the journal; said lost only when a
    // read showed it (`readShowsLoss`) or a boot-up came, as possibly lost when only the heartbeat
    // showed the restart.
    void RestartFail(bool readShowsLoss = false);
    // The send rule: on to `next` when the driver took the request; the refusal after
    // kSendRetries more fails the download (true then).
    bool Offered(bool accepted, int32_t next);
    // The answer rule: Done, Running, Failed (ask again), Exhausted (too many failed answers) or
    // NoCopy (the driver holds no copy of the element); Ended when the answer came from a drive
    // that restarted (the run has failed).
    Reply Poll(int32_t absIndex, int32_t& value);
    // A step whose answer ends in `retry` when it failed and fails the download otherwise; false
    // unless the answer is done.
    bool Answered(int32_t absIndex, int32_t retry, int32_t& value);
    uint32_t RequestWord() const;
    void Publish(int channel, int first, int last);
    void NextPoint();
    void ReleaseReceiver();
    // The block receive of states 18 and 23: true when a whole block of 256 words is in `words`.
    bool ReceiveBlock(uint16_t* words, int badLengthLogLevel);
    void Log(int level, const char* text) const;
    // The Control read-back while waiting lost the divider and mask it echoed at the first poll:
    // the drive restarted unseen (the run has failed).
    bool ControlLost(uint32_t control);
    // The used channels whose address objects are read back (those with a variable), in order: the
    // first after `channel`, -1 after the last.
    int NextReadBackChannel(int channel) const;
    // An address object read back while the drive records or holds the recording: false, the run
    // failed, when it no longer holds the variable written (0: the drive restarted).
    bool AddressHeld(const char* stateName, int channel, uint32_t value);
    std::string QuestionText() const;
    int FirstChannelLocked() const;
    int MaskLocked() const;

    void StepIdle() {}
    void GetRate();
    void GetRateAnswer();
    void ControlCheck();
    void ControlCheckAnswer();
    void GetAddress();
    void GetAddressAnswer();
    void UserConfWait();
    void SetAddress();
    void SetAddressAnswer();
    void RestartStop();
    void RestartStopAnswer();
    void RestartPause();
    void StartRecording();
    void StartAnswer();
    void ReadyCheck();
    void ReadyCheckAnswer();
    void LoadBegin();
    void PointRequest();
    void PointRequestAnswer();
    void PointRead();
    void PointReadAnswer();
    void NextChannel();
    void CheckAddress();
    void CheckAddressAnswer();
    void HeldCheck();
    void HeldCheckAnswer();
    void LifeCheck();
    void StopRecorder();
    void StopAnswer();
    void BlockReceive1();
    void SecondHalfAnswer();
    void BlockReceive2();

    TScopeHandOver& handOver_;
    std::atomic<double>* firedAt_;
    const bool runTimer_;
    std::function<double()> now_;

    mutable std::mutex mutex_;
    // Configuration.
    int node_ = -1;
    int32_t requestObject_ = -1;
    int32_t controlObject_ = -1;
    int32_t rateObject_ = -1;
    int32_t addrObject_ = -1;
    std::array<int32_t, kRecorderChannels> channelElement_;
    int divider_ = 1;
    bool skipQuestion_ = false;
    bool restartFirst_ = false;
    // Taken by Start.
    int channels_ = 4;
    std::array<uint32_t, kRecorderChannels> expectedKeys_{};
    std::array<bool, kRecorderChannels> wide_{};
    bool useDlogBT_ = true;
    // The run.
    int status_ = STATUS_FREE;
    std::atomic<int32_t> state_{G_DWNLDR_IDLE};
    int32_t lastState_ = -1;
    bool stopRequested_ = false;
    bool completed_ = false;
    bool loadBegan_ = false;
    int varNum_ = 0;
    bool samples32_ = false;
    bool highHalf_ = false;
    int pauseCount_ = 0;
    bool setMatches_ = false;
    int pointNo_ = 0;
    bool useBlock_ = false;
    int answerRetries_ = 0;
    int sendRetries_ = 0;
    int blockFailures_ = 0;
    bool noAnswer_ = false;
    int mismatches_ = 0;  // answers in a row naming another point than the one asked for
    // The drive's life, watched from the start of the run (kept over the hand-over of a recording
    // the drive holds to the run that fetches it).
    DriveLife life_;
    // What a restart loses: the recording the drive holds (a run that fetches it, or asks about it),
    // the recording under way; otherwise the set-up of one.
    bool holdsRecording_ = false;
    bool recording_ = false;
    // This run fetches a recording the user chose to see (the hand-over): the drive must hold it.
    bool expectHeld_ = false;
    // Whether the Control read-back while waiting carried the divider and channel mask written
    // (then it must go on to).
    bool readyPolled_ = false;
    bool echoesControl_ = false;
    // The ready wait and the held check read Control (-1) or this channel's address object.
    int readBackChannel_ = -1;
    // The held check found the recording still there and the drive's life was confirmed after it:
    // the stop that follows ends the run with its capture complete.
    bool captureConfirmed_ = false;
    bool restarted_ = false;
    Failure failure_ = Failure::None;
    int heldDivider_ = 0;   // the divider the drive reported for the recording it held, 0 none
    int captureDivider_ = 1;
    int captureHeldDivider_ = 0;
    uint32_t samplingRate_ = 0;
    double captureTime_ = 0.0;
    bool firedCapture_ = false;  // the capture time is the trigger's firing
    std::array<std::array<uint32_t, kRecorderPoints>, kRecorderChannels> rawWords_{};
    Words samples_{};
    // The question: raised by the step, shown by SlowUpdater, answered on the GUI thread.
    Question question_ = Question::None;
    bool threadGoToStart_ = false;  // the step wants the question shown
    bool questionAsked_ = false;    // shown for this run; the step takes the answer
    bool boxOnScreen_ = false;      // a box is open (perhaps still of an earlier run)
    int userDataConf_ = ANSWER_NONE;
    unsigned questionId_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    OperationLink link_;
    PeriodicTimer timer_;
};
