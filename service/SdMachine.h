// The transfer machine of the SD card window: it opens and releases the session with the drive's
// SD interpreter, lists catalogues, reads files into local files, deletes, reads the disk space and
// formats the card. One step every 2 ms on a timer thread; a step sends one SDO request, polls the
// answer of the last one, or polls the driver's block receiver. Each state is a handler in one
// table; the request states come in pairs (a request, then its answer) described by one row each.
//
// The window starts operations and reads the results through the methods below (GUI thread); one
// mutex covers the step and every start, and what the window shows (texts, the path, the listing)
// it gets as copies. Everything the machine wants shown goes to the view on the GUI thread, in the
// order the machine issued it.
//
// The session is bound at connect to the node of that moment and to its objects' places in the
// node's dictionary: choosing another tab afterwards does not redirect a single command. A drive
// that restarts forgets its session: the machine watches the drive's life from the connect on and
// ends the session as soon as the restart shows (before it takes an answer that came after).
//
// A restart whose boot-up is lost (a loose cable) shows only in the drive's next heartbeat, up to a
// period after the drive answers again in its new life, where its interpreter has no session and
// stands in the card's root. So the machine acts on what relies on the drive's life only once a
// heartbeat after the last answer has confirmed it: the result of a file open and a refused
// catalogue open (before it names the file or blames the name), the end of a listing (which follows
// a catalogue's open at once and confirms it too) and of a file read, the words of a name before
// a delete is sent and the delete's check, the end of a format, the first of a row of packets the
// drive did not send (before it is asked again) and a session the interpreter says has expired.
// The wait is one poll per step; a restart ends the session with its text, a heartbeat that stays
// away ends it as a drive that does not answer.
#pragma once

#include "canopen/DriveLife.h"
#include "common/OperationLink.h"
#include "common/PeriodicTimer.h"
#include "service/SdProtocol.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

// What the machine shows; every call comes on the GUI thread. Texts are translated.
class SdView {
public:
    virtual ~SdView() = default;
    virtual void SdMemo(const std::string& /*line*/) {}
    // The grid's rows below the header: the listing of the catalogue open on the card.
    virtual void SdCatalogue(const std::vector<SD_CTLG_ELEM>& /*rows*/) {}
    // Entries of the listing in progress, as they arrive: after the rows shown.
    virtual void SdCatalogueMore(const std::vector<SD_CTLG_ELEM>& /*rows*/) {}
    virtual void SdFreeSpace(uint32_t /*mb*/) {}
    virtual void SdTotalSpace(uint32_t /*mb*/) {}
    virtual void SdPauseStopEnabled(bool) {}
    // The session ended (DISCONNECTED): a copy or view in progress has nothing left to work with.
    virtual void SdSessionEnded() {}
    // A catalogue listing was given up after repeated disagreements: a copy in progress stops.
    virtual void SdCatalogueAbandoned(const std::string& /*name*/) {}
};

class SdMachine {
public:
    enum State : int32_t {
        DISCONNECTED = 0,
        GET_INTERP_STATUS = 1,
        ASK_TO_DISCONNECT = 3,
        SET_PACKET_SIZE = 4,
        FREE = 6,
        SET_DISCONNECT_CMD = 7,
        SET_NAME_4_1 = 9,
        GET_NAME_4_1 = 11,
        SET_NAME_8_5 = 13,
        GET_NAME_8_5 = 15,
        SET_NAME_12_9 = 17,
        GET_NAME_12_9 = 19,
        SET_OPEN_CMD = 21,
        GET_CHECK_READY = 23,
        GET_CHECK_NAME = 25,
        SET_CURR_CTLG_ELEMENT = 29,
        SET_READ_CTLG_CMD = 31,
        WAIT_CTLG_PACKET = 33,
        GET_CURR_CTLG_ELEM = 34,
        GET_STATUS_CTLG_READ = 36,
        FINISH_CTLG_READ = 38,
        SET_START_BYTE = 39,
        SET_READ_FILE_CMD = 41,
        WAIT_FILE_PACKET = 43,
        GET_CURR_BYTE = 44,
        GET_EOF_STATUS = 46,
        GET_STATUS_FILE_READ = 48,
        FINISH_FILE_READ = 50,
        ASK_TO_DELETE = 52,
        DELETE_LOOP = 53,
        SET_DELETE_CMD = 54,
        GET_CHECK_READY_DEL = 56,
        GET_CHECK_NAME_DEL = 58,
        SET_DISK_FREE = 60,
        SET_DISK_FULL = 62,
        SET_DSK_INFO_CMD = 64,
        GET_CHECK_READY_DSK = 66,
        GET_DISK_FREE = 68,
        GET_DISK_FULL = 70,
        ASK_TO_FORMAT_DISK = 72,
        SET_FORMAT_DISK_CMD = 73,
        GET_CHECK_READY_FMT = 75,
        kStateCount = 77,
    };
    // fastSMAns: the outcome of the last operation.
    enum Outcome : int16_t { kPending = 0, kSucceeded = 1, kFailed = -1, kInterrupted = 2 };
    enum Question : int32_t { kNoQuestion = 0, kTakeOver = 1, kFormat = 2, kDelete = 3 };

    static constexpr int kPeriodMs = 2;
    static constexpr int kRefusalLimit = 12;        // the 12th refusal in a row fails
    static constexpr int kAnswerFailureLimit = 12;  // the 12th error answer without a good one fails
    static constexpr int kNameMismatchLimit = 5;
    static constexpr int kReadyPollLimit = 52;      // statuses without READY
    static constexpr int kFormatReadyPollLimit = 5002;
    static constexpr int kCatalogueMismatchLimit = 5;
    // Entries a listing keeps at most (the most a FAT catalogue holds).
    static constexpr size_t kMaxCatalogueEntries = 65535;
    // A memo line repeated in a row is shown this often, then once in kMemoRepeatEvery.
    static constexpr int kMemoRepeatsShown = 10;
    static constexpr int kMemoRepeatEvery = 100;

    explicit SdMachine(SdView& view);
    // No step runs after it.
    ~SdMachine();
    SdMachine(const SdMachine&) = delete;
    SdMachine& operator=(const SdMachine&) = delete;

    // ---- operations (GUI thread) ----

    // Binds the session to the node (its dictionary must hold every object of the interpreter;
    // a missing one is named in the memo and nothing is sent) and connects with packets of that
    // many words (1..256). Only from DISCONNECTED.
    bool Connect(int node, int packetWords);
    void Disconnect();
    // Opens a catalogue or a file of the catalogue open on the card ("/" the root, ".." the one
    // above). A name of more than 12 bytes is refused with a memo line.
    bool Open(const std::string& name, sd::Kind kind);
    // Reads the open file from `startByte` on, appending to the existing local file.
    void ReadFile(const std::filesystem::path& localFile, uint32_t startByte);
    void DiskInfo();
    // Asks first (kFormat).
    void Format();
    // Asks first (kDelete), then deletes the entries of the listing with these names ("." and ".."
    // never).
    void Delete(const std::vector<std::string>& names);
    // Pause and Stop: the running listing or file read ends at its next packet request.
    void RequestPause();
    // After a listing or file read ended by a pause: goes on where it stopped. False otherwise.
    bool Continue();
    bool CanContinue() const;
    // The answer to the question asked (QuestionPending).
    void AnswerQuestion(bool yes);

    // The timer runs from a connect (the window starts it; nothing when it runs); the window stops
    // it once the machine rests in DISCONNECTED with no reconnection due: true then (the timer is
    // stopped), false while the machine still has to get there.
    void StartTimer();
    bool StopTimerIfIdle();
    // The window goes with the session open: the timer stops and the release is sent at once,
    // without waiting for its answer (nothing would take it). Nothing when no session is open.
    void ReleaseNow();
    bool TimerRunning() const { return timer_.IsRunning(); }

    // ---- the step ----

    // One step (the timer calls it; tests call it directly).
    void CalcSM();

    // ---- what the window reads (any thread) ----

    int32_t State() const { return state_.load(); }
    int16_t Outcome() const { return outcome_.load(); }
    void ClearOutcome() { outcome_ = kPending; }
    int32_t QuestionPending() const { return questionPending_.load(); }
    int32_t QuestionKind() const { return questionKind_.load(); }
    uint32_t DevicePosition() const { return devicePosition_.load(); }
    int Node() const { return node_.load(); }
    bool ReconnectDue() const { return reconnectAfterRelease_.load() != 0; }
    // The machine waits for the drive's heartbeat to confirm its life (it sends nothing meanwhile).
    bool AwaitingLife() const { return awaitingLife_.load(); }

    struct PathEntry {
        std::string name;
        bool file = false;
    };
    std::string StateText() const;
    std::vector<PathEntry> PathStack() const;
    // The listing read last (".." included, "." not), in the order of the grid.
    std::vector<SD_CTLG_ELEM> CatalogueEntries() const;
    std::string ElementName() const;
    bool FileOpen() const;
    // Why the last file read could not write its local file (the system's reason); empty when it
    // did not fail that way.
    std::string LocalWriteError() const;

private:
    enum Element { kCommand, kPacketWords, kPosition, kName1, kName2, kName3, kElements, kFree, kTotal, kElementCount };
    struct Pair;
    struct Handler {
        const char* name;
        void (SdMachine::*step)();
    };
    static const Handler& HandlerOf(int32_t state);
    static const Pair* PairOf(int32_t state);

    // Request and answer states of the table's pairs.
    void RequestStep();
    void AnswerStep();
    // Single states.
    void Disconnected();
    void AskToDisconnect();
    void Free();
    void WaitPacket();
    void FinishCatalogueRead();
    void FinishFileRead();
    void AskToDelete();
    void DeleteLoop();
    void AskToFormat();
    void Idle() {}

    // Success actions of the answers (value = what was read; 0 after a write).
    void StatusChecked(uint32_t v);
    void PacketSizeSet(uint32_t);
    void Released(uint32_t);
    void NameWordWritten(uint32_t);
    void NameWordRead(uint32_t v);
    void OpenCommandSet(uint32_t);
    void OpenReady(uint32_t v);
    void CatalogueOpenChecked(uint32_t v);
    void ElementsWritten(uint32_t);
    void ReadCommandSet(uint32_t);
    void CataloguePacketChecked(uint32_t v);
    void TransferDiagnosed(uint32_t v);
    void StartByteWritten(uint32_t);
    void FilePacketChecked(uint32_t v);
    void EndOfFileChecked(uint32_t v);
    void DeleteCommandSet(uint32_t);
    void DeleteReady(uint32_t v);
    void DeleteChecked(uint32_t v);
    void DiskWordWritten(uint32_t);
    void DiskInfoCommandSet(uint32_t);
    void DiskReady(uint32_t v);
    void FreeSpaceRead(uint32_t v);
    void TotalSpaceRead(uint32_t v);
    void FormatCommandSet(uint32_t);
    void FormatReady(uint32_t v);

    // Values of the write requests.
    uint32_t CommandValue() const;
    uint32_t PacketWordsValue() const { return packetBytes_ / 2; }
    uint32_t NameWordValue() const;
    uint32_t ElementsValue() const { return static_cast<uint32_t>(elementsRead_); }
    uint32_t StartByteValue() const { return filePosition_; }
    uint32_t ZeroValue() const { return 0; }

    // Before-send hooks of the packet requests: false keeps the state without sending.
    bool BeforeCatalogueRequest();
    bool BeforeFileRequest();
    bool BeforePacketRequest(int32_t resume, int32_t finish);

    void SetState(int32_t s) { state_.store(s); }
    void Memo(const std::string& line);
    void Log(int level, const std::string& text) const;
    // A READY wait of an answer state: true when READY came; otherwise counted, and on the limit
    // the wait fails with its texts.
    bool ReadyCame(uint32_t status, int limit, const char* stateName, bool format);
    // The name of an open or delete in NameWords; false (memo line) when it is too long.
    bool SetElementName(const std::string& name, sd::Kind kind);
    void StartAt(int32_t target);
    void StartOperation();
    void AskQuestion(Question kind);
    // Takes DevicePosition - FilePosition bytes of the packet (bounded by what came); false when
    // the position does not fit the packet.
    bool AppendPacket(const char* logState);
    void AbandonCatalogue();
    bool NodeLeft() const;
    // The drive restarted since the session began: its interpreter holds no session any more, so
    // the machine ends it (true) without a word more to the drive.
    bool EndedByRestart();
    // The session ends without a word more to the drive (it restarted, or it does not answer).
    void EndSession();

    // The drive's life, confirmed after the last answer (see the top of this file).
    enum class LifeCheck { Waiting, Confirmed, Ended };
    // The last answer of what the machine relies on has come: the wait for the heartbeat begins.
    void AwaitLife();
    // One poll of the wait (begun here when it was not yet): Confirmed once a heartbeat after the
    // last answer showed no restart; Ended once the session ended (a restart, or no heartbeat within
    // its time: a drive that does not answer). `where` names the state in the journal.
    LifeCheck ConfirmLife(const std::string& where);
    void ForgetLifeWait();
    // The answer of this answer state is acted on only once the life is confirmed.
    bool AnswerNeedsLife(int32_t answerState, uint32_t value) const;

    SdView& view_;
    OperationLink link_;
    PeriodicTimer timer_;
    mutable std::mutex mutex_;  // the step and every start

    // State record.
    std::atomic<int32_t> state_{DISCONNECTED};
    int32_t previous_ = -1;
    int32_t from_ = -1;  // the state of the step before
    int32_t target_ = FREE;
    int32_t resume_ = FREE;
    bool entered_ = false;

    // The session's binding.
    std::atomic<int> node_{-1};
    DriveLife life_;
    std::array<int32_t, kElementCount> abs_{};
    std::atomic<bool> awaitingLife_{false};  // a heartbeat after the last answer is awaited
    bool holding_ = false;          // the answer state holds its answer until the life is confirmed
    uint32_t heldValue_ = 0;
    int packetMisses_ = 0;          // packets in a row the drive did not send

    int sendRetries_ = 0;
    int answerRetries_ = 0;
    int nameMismatches_ = 0;
    int readyPolls_ = 0;
    int catalogueMismatches_ = 0;
    std::string stateText_;
    uint32_t statusWord_ = 0;
    std::atomic<int32_t> questionAnswer_{0};
    std::atomic<int32_t> questionPending_{0};
    std::atomic<int32_t> questionKind_{kNoQuestion};
    std::atomic<int32_t> reconnectAfterRelease_{0};
    std::array<uint32_t, 3> nameWords_{};
    std::string elementName_;
    sd::Kind elementKind_ = sd::Kind::Catalogue;
    std::vector<PathEntry> pathStack_;
    uint8_t packetBuffer_[sd::kMaxPacketBytes] = {};
    size_t packetReceived_ = 0;
    int32_t elementsRead_ = 0;
    uint16_t commandWord_ = 0;
    bool commandPending_ = false;   // the toggle of the command in flight is already flipped
    uint32_t filePosition_ = 0;
    std::atomic<uint32_t> devicePosition_{0};
    uint16_t packetBytes_ = 512;
    bool pauseRequest_ = false;
    bool paused_ = false;           // a read ended by a pause may be continued
    std::filesystem::path localFilePath_;
    std::string localError_;
    int nameOperation_ = 1;         // 1 open, 2 delete
    std::vector<std::string> deleteNames_;
    std::vector<std::string> deleteSelection_;
    int deleteFailures_ = 0;
    std::atomic<int16_t> outcome_{kFailed};
    std::vector<SD_CTLG_ELEM> catalogueEntries_;  // the listing being read
    std::vector<SD_CTLG_ELEM> listing_;           // the listing shown
    bool sessionEndedPosted_ = true;
    uint32_t freeMB_ = 0;
    uint32_t totalMB_ = 0;
    std::string lastMemo_;
    int memoRepeats_ = 0;
};
