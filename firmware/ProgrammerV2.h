// The second programmer's run, for the dual-core controllers: puts the device into its bootloader,
// verifies every loaded core (programmer version, processor type, test block), erases and programs
// core 2 before core 1 block by block, compares the hash the device computes with the file's,
// switches back to core 1 and reboots. One step every 2 ms on a timer thread; each state is a handler
// in a table; every device exchange goes through the two bounded steps SdoTransactionStep (one SDO
// read or write) and ProgrammerCommandStep (one bootloader command and its status).
//
// Everything the run needs is taken at Start on the GUI thread (the node, the objects' absolute
// indices, the images of both cores, the options); the steps read no window and no current node.
// What the window should show is posted to the GUI thread in order.
//
// Before the first core selection a programming run expects no boot-up until it has asked the drive
// to enter programming mode, and then only the bootloader's own one: a drive that restarted on the
// way may be another one (a swapped drive, other firmware), and the run ends before it selects a
// core. A node the driver no longer sees ends the run at any point. A command whose status says it
// failed ends the run naming the command, unless the command step already said why.
//
// The run never trusts that the bootloader still works on the core it selected: right before the
// erase, before every block and before the hash command it selects the core again and checks the
// finished status that names it (state 39). From the first core selection to the reboot command's
// answer, a boot-up message of the node ends the run: a bootloader that restarted is back on core 1
// with its session gone, and a drive that restarted before it answered the reboot command may be
// another one.
//
// A command is never written again to a core that was not confirmed first: one the bootloader did
// not take (status 0) goes out again only after the core was selected again, and an erase or a block
// then goes out anew from its mask or its address. A status 0 after the same command was seen
// running means the bootloader started over unseen: the run ends saying so. Around each erase a mark
// written to 0x2701.03 before the erase mask and read back once the erase finished tells, where the
// bootloader forgets that word when it starts over, that one session saw the mask, the core
// selection and the erase. None of this closes every gap: a bootloader that starts over unseen
// between a core's confirmation and the command after it is back on core 1, and core 1 takes that
// erase or block. So every core that the run erased or wrote, or may have (core 1 whenever another
// core is erased or written), is named by every failure and stop until its hash is confirmed
// ("Ядро N могло быть стёрто ..."), and the run says the firmware was updated and counts as done
// only once the drive answers from its application after the final reboot (0x2701.0C reads 0
// there; these processors never read 0 in their bootloader). A drive that stays in its bootloader
// ends the run with the cores that hold no valid firmware; the manual reboot reports the same.
#pragma once

#include "canopen/DriveLife.h"
#include "common/OperationLink.h"
#include "common/PeriodicTimer.h"
#include "firmware/ProgrammerLink.h"
#include "firmware/ProgrammerRun.h"
#include "firmware/SectionList.h"
#include "firmware/SmartSequence.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TNodeRecord;

// One object of the bootloader as the run addresses it: its number for the messages and its
// absolute index in the run node's dictionary (-1: the dictionary has none).
struct BootObject {
    uint16_t index = 0;
    uint8_t sub = 0;
    int32_t abs = -1;
};

struct ProgrammerV2Objects {
    BootObject interp;                // 0x2700.00
    BootObject command;               // 0x2701.01
    BootObject status;                // 0x2701.02
    std::array<BootObject, 4> test;   // 0x2701.03 - .06
    BootObject addr;                  // 0x2701.0B
    BootObject cpuId;                 // 0x2701.0C
    BootObject mask;                  // 0x2701.0D
    BootObject version;               // 0x2701.0E
    BootObject hash;                  // 0x2701.0F
    BootObject eraseMask;             // 0x2702.00, abs -1 when the dictionary has none
};

// Finds the objects in a node's dictionary; the first missing one (index << 8 | sub) when one of
// 0x2700 and 0x2701 is missing.
std::optional<uint32_t> FindProgrammerV2Objects(const TNodeRecord& od, ProgrammerV2Objects& out);

// Device address of image word `cursor` (counted over the sections in order); at or beyond the end
// of the image, the first section's start.
uint32_t ImageWordAddress(const SectionList& image, int64_t cursor);

// What a run needs, taken at Start (or at the manual reboot).
struct ProgrammerV2Setup {
    uint8_t node = 0;
    ProgrammerV2Objects objects;
    // The images of core 1 and core 2; a core is loaded when its image holds a section.
    std::array<std::shared_ptr<const SectionList>, 2> images;
    std::array<bool, 2> updateBootloader{false, false};  // "Обновить бутлоадер" per core
    std::array<bool, 2> withoutFirmware{false, false};   // a file without firmware taken for the core
    bool forceInterp = true;                              // "Интерпр. принудительно"
    bool odAutoCheck = false;                             // re-examine the node after the reboot
    bool smart = false;                                   // "\"Умная\" прошивка"
};

// What the run shows, called on the GUI thread in the order the run issued it.
class ProgrammerV2Sink {
public:
    virtual ~ProgrammerV2Sink() = default;
    virtual void AddLine(const std::string&) {}
    virtual void ReplaceLastLine(const std::string&) {}
    // A core's progress bar, 0 .. 100.
    virtual void SetProgress(int /*core*/, int /*percent*/) {}
    virtual void UncheckSmartMode() {}
    // State 0 was entered: the start and open buttons may be pressed again.
    virtual void RunEnded() {}
};

class ProgrammerV2 : public ProgrammerRun<ProgrammerV2Sink> {
public:
    enum : int32_t {
        FREE = 0,
        GET_INTERP = 1,
        SET_INTERP = 2,
        WAIT_PROGRAMMING_MODE = 3,
        CHECK_INTERP = 4,
        SELECT_CORE = 5,
        GET_VERSION = 6,
        GET_CPU_TYPE = 7,
        SET_TEST1 = 8, SET_TEST2 = 9, SET_TEST3 = 10, SET_TEST4 = 11,
        CHECK_TEST_BLOCK = 12,
        SWITCH_CORE = 13,
        GET_ERASE_MASK = 14,
        SET_ERASE_MASK = 15,
        ERASE = 16,
        CLEAR_STATUS = 17,
        PROGRAM_PREPARE = 18,
        SET_ADDR = 19,
        SET_CMD_PROGRAM = 20,
        SEND_BLOCK = 21,
        CONFIRM_BLOCK = 22,
        CALC_HASH = 23,
        GET_HASH = 24,
        SWITCH_TO_CORE1 = 25,
        REBOOT = 26,
        REBOOT_AFTER_ERROR = 27,
        REBOOTED = 28,
        // 29 - 38: the smart mode's states.
        SMART_SAVE_PARAMS = 29,
        SMART_RELOAD1 = 30,
        SMART_UPLOAD = 31,
        SMART_NV_SAVE = 32,
        SMART_RESET_BOOTLOADER = 33,
        SMART_RESET_WAIT1 = 34,
        SMART_RESET_READ = 35,
        SMART_RESET_REBOOT = 36,
        SMART_RESET_WAIT2 = 37,
        SMART_RELOAD2 = 38,
        // The core selected again and confirmed before the run goes on to confirmReturn_.
        CONFIRM_CORE = 39,
        // The session mark written before the erase mask, and read back after the erase.
        SESSION_MARK = 40,
        SESSION_CHECK = 41,
        // After the reboot command: the drive's restart awaited, then whether its application answers.
        WAIT_RESTART = 42,
        CHECK_APPLICATION = 43,
        // The test block was refused: the words the bootloader holds are read back.
        TEST_READ_BACK = 44,
        kStateCount = 45,
    };
    // SdoTransactionStep's results.
    enum : int { SDO_DONE = 0, SDO_PENDING = 1, SDO_SEND_FAILED = 2, SDO_NO_DRIVER = 3, SDO_TIMED_OUT = 4 };
    static constexpr int kPeriodMs = 2;
    static constexpr int kStepsPerSecond = 1000 / kPeriodMs;
    // Status clears sent in vain before the run gives up on a device that never clears its status.
    static constexpr int kClearLimit = 10;
    // After the reboot command: the steps the run waits for the drive's boot-up before it asks the
    // drive anyway (one that never reached the bus), and the steps its answer may take then.
    static constexpr int kRestartWaitSteps = 5 * kStepsPerSecond;
    static constexpr int kApplicationAnswerSteps = 20 * kStepsPerSecond;

    explicit ProgrammerV2(std::shared_ptr<ProgrammerLink> link = LibraryProgrammerLink());
    // GUI thread; no step runs after it.
    ~ProgrammerV2() override;
    ProgrammerV2(const ProgrammerV2&) = delete;
    ProgrammerV2& operator=(const ProgrammerV2&) = delete;

    // GUI thread, while idle: takes the setup and sets the first state (1, or 29 for a smart run)
    // before it returns. False (nothing started) when no core is loaded. Starts the 2 ms steps
    // unless `startTimer` is false (tests step by hand).
    bool Start(ProgrammerV2Setup setup, bool startTimer = true);
    // GUI thread, while idle: the manual reboot (switch to core 1, reboot, state 28's ending).
    void Reboot(ProgrammerV2Setup setup, bool startTimer = true);
    // GUI thread: the run ends at its next step; nothing more is sent to the device.
    void Stop();
    // GUI thread, while idle: the counters, the speed and the word cursor start from 0.
    void ResetProgressCounters();
    // One step; the timer calls it, tests call it directly.
    void Step();
    void StopTimer() { timer_.Stop(); }
    bool TimerRunning() const { return timer_.IsRunning(); }

    // Read from any thread.
    int32_t State() const { return state_.load(); }
    bool Idle() const { return State() == FREE; }
    int32_t Core() const { return core_.load(); }
    // GUI thread: the node of the run going on or of the last one (0 before the first).
    int Node() const { return setup_.node; }
    // 1 once the drive, rebooted after every loaded core was programmed and verified, answers from
    // its application; 0 from Start (and the manual reboot) on.
    int ProgrammingDone() const { return programmingDone_.load(); }
    int FlashApiRetries() const { return flashApiRetries_.load(); }
    int SdoSendErrors() const { return sdoSendErrors_.load(); }
    int BlocksSent() const { return blocksSent_.load(); }
    int WordsPerSecond() const { return wordsPerSecond_.load(); }
    int64_t WordCursor() const { return wordCursor_.load(); }
    // While an exchange keeps failing: the object that does not answer and how many times of how
    // many it was asked again, translated ("" while nothing failed).
    std::string RetryNote() const;
    int64_t TotalWords() const { return totalWords_.load(); }
    uint16_t EraseMask() const { return eraseMask_.load(); }
    // GUI thread: the state's text as the window shows it (translated; the core switches carry the
    // core's number).
    std::string StateText() const;
    // GUI thread: the image of the core being worked on (nullptr: none), and the address the run
    // programs.
    std::shared_ptr<const SectionList> CoreImage() const;
    uint32_t ProgAddress() const;

    // ---- the two exchange steps (timer thread; public for their tests) ----
    // One SDO read or write of `object` on `node`, a step per call: SDO_DONE (a read's value in
    // `value`), SDO_PENDING, or a failure that has written its window line. A node of 0 or no value
    // resets the step and gives SDO_SEND_FAILED.
    int SdoTransactionStep(int node, const BootObject& object, uint32_t* value, uint8_t operation, int timeoutS,
                           int errorLimit);
    // One bootloader command: the code written to 0x2701.01, then the status polled. Returns the
    // status word; 0x0100 while the command is being written, 0x2200 (finished, failed) when an
    // exchange failed or the command took longer than its time-out. A node of 0 resets the step.
    uint16_t ProgrammerCommandStep(int node, int code, int timeoutS, int errorLimit);
    // Takes the next block of the current core's image (at most 256 words, never across a section).
    void FillNextBlock();
    const std::vector<uint16_t>& Block() const { return block_; }
    // The objects and node the exchange steps use; tests set them without a run.
    void SetObjectsForTest(const ProgrammerV2Setup& setup) { setup_ = setup; }

private:
    using Handler = void (ProgrammerV2::*)();
    struct StateInfo {
        const char* text;  // nullptr: the text stays
        Handler handler;   // nullptr: not built here; the run ends
    };
    static const StateInfo kStates[kStateCount];

    void Set(int32_t s) { state_.store(s); }
    void ZeroCounters();
    // The run ends (State 0) after its lines; a smart run that ends so while programming adds its
    // file and what is left to do by hand.
    void End(const std::vector<std::string>& lines = {});
    // The run was interrupted at the state `at`: by the user's stop, or by the loss of its node.
    void Interrupted(int32_t at, bool byUser);
    // A boot-up of the node since the first core selection: the run ends.
    bool DeviceRestarted();
    // Before the first core selection of a programming run: a boot-up before 1 was written to
    // 0x2700.00, or more than the bootloader's own one after it, ends the run (the drive restarted on
    // the way, and may be another one).
    bool RestartedBeforeProgrammingMode();
    // The driver no longer sees the node: the run ends.
    bool NodeLeft();
    // The bootloader lost its session: the run ends with `line` and the cores that may have been
    // erased.
    void SessionLost(const std::string& line);
    // "Ядро N могло быть стёрто ..." for every core this run erased or wrote, or may have, and did
    // not program and verify since.
    std::vector<std::string> TouchedCoreLines() const;
    // After the reboot the application does not answer: the run ends with `line` and the cores that
    // may hold no valid firmware (`silent`: nothing answered, so that no core is known to lack it).
    void NotRunning(const std::string& line, bool silent);
    // A command finished with the failure bit: the run ends, naming the command and the status unless
    // the command step has said why (`said`).
    void CommandFailed(int code, uint16_t status, bool said);
    // A command the bootloader did not take (status 0) and never said it ran: written again after the
    // core was confirmed, at most eleven times, then the run ends with `notTaken`.
    void NotTaken(int code, const std::string& notTaken);
    // The current block is to go out again from its address once the core is confirmed: the cursor
    // goes back to the block's start.
    void ResendBlock();
    // Whether the core is to be selected and confirmed again before the run enters `next`.
    bool ConfirmBefore(int32_t next) const;
    void ConfirmCore();
    void SetText(const char* text, int core = 0);
    bool Loaded(int core) const;
    const SectionList& Image() const;  // the current core's
    // One exchange of a state with the usual time-out and limit; a failure ends the run. True once done.
    bool Exchange(const BootObject& object, uint32_t& value, uint8_t operation, int errorLimit = 10);
    void ResetSdoStep();
    void ResetCommandStep();
    // The command pattern of states 5, 12, 13, 16, 23 and 25: true with the status once the command
    // finished without the failed bit.
    bool Command(int code, int timeoutS, const std::string& notTaken, uint16_t& status);
    void SwitchStep(int32_t onMatch);
    // A state that selects the current core (its text on entry) and goes to `onMatch` once the
    // bootloader says it works on it.
    void SwitchState(const char* text, int32_t onMatch);
    void RebootStep(bool afterError);

    void Free();
    void GetInterp();
    void SetInterp();
    void WaitProgrammingMode();
    void CheckInterp();
    void SelectCore();
    void GetVersion();
    void GetCpuType();
    void SetTest();
    void CheckTestBlock();
    void SwitchCore();
    void GetEraseMask();
    void SetEraseMask();
    void Erase();
    void ClearStatus();
    void ProgramPrepare();
    void SetAddr();
    void SetCmdProgram();
    void SendBlock();
    void ConfirmBlock();
    void CalcHash();
    void GetHash();
    void SwitchToCore1();
    void SendReboot();
    void RebootAfterError();
    void Rebooted();
    void WaitRestart();
    void CheckApplication();
    void TestReadBack();
    void SessionMark();
    void SessionCheck();
    void SmartSaveParams();
    void SmartReload();
    void SmartUpload();
    void SmartNvSave();
    void SmartResetBootloader();
    void SmartResetWait();
    void SmartResetRead();
    void SmartResetReboot();
    // A smart run failed after programming: the run ends.
    void SmartEnded() override;
    // The restart after the save failed: a fresh exchange step, the run ends (advice from step 4).
    void RestartFailed();

    ProgrammerV2Setup setup_;  // taken while idle, read by the steps

    std::atomic<int32_t> state_{FREE};
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> fresh_{false};  // a run was started: the next step is an entry with fresh steps
    std::atomic<const char*> stateText_;
    std::atomic<int> stateTextCore_{0};
    std::atomic<int32_t> core_{0};
    std::atomic<int> programmingDone_{0};
    bool programming_ = false;  // the run was started to program (not the manual reboot)
    std::atomic<int> flashApiRetries_{0}, sdoSendErrors_{0}, blocksSent_{0}, wordsPerSecond_{0};
    std::atomic<int64_t> wordCursor_{0}, totalWords_{0};
    std::atomic<uint16_t> eraseMask_{0xFFFF};
    // The failed answers of the current exchange, their bound and the object (index << 8 | sub).
    std::atomic<int> failedReads_{0}, failedLimit_{0};
    std::atomic<uint32_t> failedObject_{0};

    // The timer thread's own.
    int32_t prevState_ = -1;
    bool entered_ = false;
    int32_t nextAfterClear_ = 0;
    int64_t startMs_ = 0;
    int64_t blockMs_ = 0;  // 0: no block of this core confirmed yet
    std::vector<uint16_t> block_;
    uint32_t blockAddress_ = 0;
    int stepTicks_ = 0;
    int retryCount_ = 0;
    int clears_ = 0;
    int32_t confirmReturn_ = 0;  // the state a core confirmation goes on to
    DriveLife life_;             // the drive's life from the first core selection to the reboot command's answer
    DriveLife rebootLife_;       // from the reboot command: the restart it asks for
    uint32_t bootUpsAtStart_ = 0;   // the node's boot-ups when the run began
    bool interpSent_ = false;       // 1 was written to 0x2700.00 (the drive may restart from then on)
    bool beforeBootloader_ = false;  // a programming run before its first core selection
    size_t readBack_ = 0;        // the test word read back next
    bool testRetried_ = false;   // the current core's test block was checked again on the confirmed core

    struct SdoStepState {
        bool sendPhase = true;
        bool prevSendPhase = true;
        int refusals = 0;
        int errors = 0;
        int waits = 0;
        int32_t abs = -1;
    } sdo_;
    struct CommandStepState {
        bool sendPhase = true;
        int waits = 0;
        bool seenRunning = false;  // a status read of this command said it runs
        bool failureSaid = false;  // the step ended the command with a failure and its own line
    } cmd_;
    // Writes of a command the bootloader did not take, across its confirmations, and its code.
    int notTaken_ = 0;
    int notTakenCode_ = -1;
    bool blockSeenRunning_ = false;  // the status said the current block's command runs
    bool resendingBlock_ = false;    // the current block goes out again from its address
    int blockSends_ = 0;             // sends of the current block
    bool blockFailCounted_ = false;  // the driver's failed transfer of the block was counted
    std::atomic<bool> blockNotSent_{false};  // shown in the state line until the block's status comes
    uint32_t mark_ = 0;              // the session mark of the current erase
    // Cores (bit 1 << core) this run erased or wrote, or may have (a bootloader that started over
    // unseen is back on core 1), not programmed and verified since; and those it verified.
    unsigned touched_ = 0, verified_ = 0;
    // The cores of node unsureNode_ that the runs so far may have left without valid firmware: what
    // the manual reboot names when the drive stays in its bootloader.
    unsigned unsure_ = 0;
    uint8_t unsureNode_ = 0;

    PeriodicTimer timer_;
};
