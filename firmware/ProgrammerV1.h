// The first programmer's run: puts the node into its bootloader, answers the code-security
// challenges, erases the flash, sends the image block by block enciphered with the keystream,
// compares the bootloader's check value with the image's and reboots the device. One step every
// 2 ms on a timer thread; each state is a handler in a table, each device exchange a send state and
// an answer state with bounded retries.
//
// Everything the run needs is taken at Go on the GUI thread (the node, the objects' absolute
// indices, the key, the options, a copy of the image); the steps read no window, no node table and
// no current node. What the window should show is posted to the GUI thread in order.
//
// From the bootloader's first good answer to the reboot command's answer, a boot-up message of the
// node ends the run: a bootloader that restarted has lost its session (its challenges, its
// keystream), and a run that went on could report success for a flash it never confirmed; a drive
// that restarted before it answered the reboot command may be another one. Before the run asks the
// device to enter programming mode no boot-up is expected either, and after it only the bootloader's
// own one: a drive that restarted on the way may be another one (a swapped drive, other firmware), and
// nothing goes to it. A node the driver no longer sees ends the run at any point: what comes back
// under its number is not known to be the same drive.
#pragma once

#include "common/OperationLink.h"
#include "common/PeriodicTimer.h"
#include "firmware/CodeSecurity.h"
#include "firmware/ProgrammerLink.h"
#include "firmware/ProgrammerRun.h"
#include "firmware/SectionList.h"
#include "firmware/SmartSequence.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TNodeRecord;

// The bootloader objects of the run's node, as absolute indices of its dictionary.
struct ProgrammerV1Objects {
    int32_t interp = -1;     // 0x2700.00
    int32_t command = -1;    // 0x2701.01
    int32_t status = -1;     // 0x2701.02
    std::array<int32_t, 4> quest{-1, -1, -1, -1};  // 0x2701.03 - .06
    std::array<int32_t, 4> ans{-1, -1, -1, -1};    // 0x2701.07 - .0A
    int32_t addr = -1;       // 0x2701.0B
    int32_t cpuId = -1;      // 0x2701.0C
    int32_t mask = -1;       // 0x2701.0D
    int32_t version = -1;    // 0x2701.0E
    int32_t crc = -1;        // 0x2701.0F
    int32_t eraseMask = -1;  // 0x2702.00, -1 when the dictionary has none (the default mask is used)
};

// Finds the objects in a node's dictionary; the first missing one (index << 8 | sub) when one of
// 0x2700 and 0x2701 is missing.
std::optional<uint32_t> FindProgrammerV1Objects(const TNodeRecord& od, ProgrammerV1Objects& out);

// What a run needs, taken at Go.
struct ProgrammerV1Setup {
    uint8_t node = 0;
    ProgrammerV1Objects objects;
    std::array<std::string, 8> keyTexts;  // the eight key fields as typed
    bool setMask = false;                 // "Задать маску стираемых секторов"
    std::string maskText = "FFFF";        // the mask field
    bool forceInterp = true;              // "Интерпр. принуд-но"
    int maxPacketWords = 256;             // 1..256
    int cpuIndex = 1;                     // entry of "Тип процессора"
    bool odAutoCheck = false;             // re-examine the node after the reboot
    bool smart = false;                   // "\"Умная\" прошивка": the parameters kept (state 53 first)
    std::shared_ptr<const SectionList> image;
};

// What the run shows, called on the GUI thread in the order the run issued it.
class ProgrammerV1Sink {
public:
    virtual ~ProgrammerV1Sink() = default;
    virtual void AddLine(const std::string&) {}
    // The last line is replaced (progress of the smart run's transfers).
    virtual void ReplaceLastLine(const std::string&) {}
    // A smart run ended early: "\"Умная\" прошивка" is switched off.
    virtual void SmartModeOff() {}
    virtual void SetMaskText(const std::string&) {}
    virtual void SetKeyTexts(const std::array<std::string, 8>&) {}
    // The run's counters and labels start again.
    virtual void ResetProgress() {}
    // State 0 was entered: "Открыть файл" and "Прошить" may be pressed again.
    virtual void RunEnded() {}
};

class ProgrammerV1 : public ProgrammerRun<ProgrammerV1Sink> {
public:
    enum : int32_t {
        PROGRAMMER_STATE_FREE = 0,
        GET_VERSION = 1, GET_VERSION_ANS = 2,
        GET_CPU_ID = 3, GET_CPU_ID_ANS = 4,
        GET_QUEST1 = 5, GET_QUEST1_ANS = 6, GET_QUEST2 = 7, GET_QUEST2_ANS = 8,
        GET_QUEST3 = 9, GET_QUEST3_ANS = 10, GET_QUEST4 = 11, GET_QUEST4_ANS = 12,
        SET_MASK = 13, SET_MASK_ANS = 14,
        SET_ANS1 = 15, SET_ANS1_ANS = 16, SET_ANS2 = 17, SET_ANS2_ANS = 18,
        SET_ANS3 = 19, SET_ANS3_ANS = 20, SET_ANS4 = 21, SET_ANS4_ANS = 22,
        SET_CMD_ERASE = 23, SET_CMD_ERASE_ANS = 24,
        GET_STATUS_AFTER_ERASE = 25, GET_STATUS_AFTER_ERASE_ANS = 26,
        SET_CMD_CLEAR = 27, SET_CMD_CLEAR_ANS = 28,
        GET_STATUS_AFTER_CLEAR = 29, GET_STATUS_AFTER_CLEAR_ANS = 30,
        PROGRAM_PREPARE = 31,
        SET_ADDR = 32, SET_ADDR_ANS = 33,
        SET_CMD_PROGRAM = 34, SET_CMD_PROGRAM_ANS = 35,
        SEND_DATA = 36,
        GET_STATUS_AFTER_DATA = 37, GET_STATUS_AFTER_DATA_ANS = 38,
        SET_CMD_CRC_CALC = 39, SET_CMD_CRC_CALC_ANS = 40,
        GET_CRC = 41, GET_CRC_ANS = 42,
        SET_CMD_REBOOT = 43, SET_CMD_REBOOT_ANS = 44,
        GET_INTERP = 45, GET_INTERP_ANS = 46,
        SET_INTERP = 47, SET_INTERP_ANS = 48,
        WAIT_TO_PROGRAMMER_PREPARE = 49,
        VALIDATE_OD = 50,
        GET_ERASE_MASK = 51, GET_ERASE_MASK_ANS = 52,
        SAVE_PARAMS_TO_FILE = 53,
        UPDATE_DICTIONARY1 = 54,
        LOAD_PARAMS_FROM_FILE = 55,
        SAVE_PARAMS_TO_EEPROM = 56,
        RESET_DEVICE_STEP_1_1 = 57, RESET_DEVICE_STEP_1_2 = 58,
        RESET_DEVICE_STEP_2 = 59,
        RESET_DEVICE_STEP_3_1 = 60, RESET_DEVICE_STEP_3_2 = 61,
        RESET_DEVICE_STEP_4 = 62,
        UPDATE_DICTIONARY2 = 63,
        kStateCount = 64,
    };
    static constexpr int kPeriodMs = 2;
    // Bounds the device cannot stretch: an erase, one block, the status clears and the resends of a
    // command the bootloader did not take.
    static constexpr int64_t kEraseLimitMs = 20000;
    static constexpr int64_t kBlockLimitMs = 60000;
    static constexpr int kClearLimit = 10;
    static constexpr int kResendLimit = 10;
    // The smart run's waits: after a dictionary reload, after entering the bootloader, after the
    // restart.
    static constexpr int kReloadSettleSteps = 300;
    static constexpr int kBootloaderWaitSteps = 250;
    static constexpr int kRestartWaitSteps = 1001;

    explicit ProgrammerV1(std::shared_ptr<ProgrammerLink> link = LibraryProgrammerLink());
    // GUI thread; no step runs after it.
    ~ProgrammerV1() override;
    ProgrammerV1(const ProgrammerV1&) = delete;
    ProgrammerV1& operator=(const ProgrammerV1&) = delete;

    // GUI thread, while idle: takes the setup and sets the first state before it returns (51).
    // Starts the 2 ms steps unless `startTimer` is false (tests step by hand).
    void Go(ProgrammerV1Setup setup, bool startTimer = true);
    // GUI thread: the run ends at its next step; nothing more is sent to the device, and what the
    // smart run asked of the GUI thread and was not answered yet changes nothing.
    void Stop();
    // GUI thread, while idle ("Ручной ребут"): the smart run's temporary file is forgotten.
    void ForgetSmartFile() { smart_->NewRun(); }
    // One step; the timer calls it, tests call it directly.
    void Step();
    // Stops the 2 ms steps (the window is closed, or the run is over).
    void StopTimer() { timer_.Stop(); }
    bool TimerRunning() const { return timer_.IsRunning(); }

    // Read from any thread.
    int32_t State() const { return state_.load(); }
    bool Idle() const { return State() == PROGRAMMER_STATE_FREE; }
    // The Russian text of the state; "Свободен" when idle.
    const char* StateText() const { return stateText_.load(); }
    int ErrorFlag() const { return errorFlag_.load(); }
    // 1 once the reboot after programming was acknowledged; 0 from Go on.
    int ProgrammingDone() const { return programmingDone_.load(); }
    int BufErrors() const { return bufErrors_.load(); }
    int SdoErrors() const { return sdoErrors_.load(); }
    int PacketsSent() const { return packetsSent_.load(); }
    int Speed() const { return speed_.load(); }
    int64_t WordPos() const { return wordPos_.load(); }
    // While the exchange of the current state keeps failing: which answer does not come and how many
    // times of how many it was asked again, translated ("" while nothing failed), so that the window
    // shows each failed read as it happens.
    std::string RetryNote() const;
    // GUI thread: the node of the run going on or of the last one (0 before the first).
    int Node() const { return setup_.node; }
    int32_t Version() const { return version_.load(); }
    int32_t CpuId() const { return cpuId_.load(); }
    // The device address of the next word, for the window's label.
    uint32_t ProgAddress() const;
    int64_t TotalWords() const;

private:
    using Handler = void (ProgrammerV1::*)();
    struct StateInfo {
        const char* logName;  // nullptr: the answer state of the send state before it
        const char* text;     // nullptr: the text stays
        Handler handler;
    };
    static const StateInfo kStates[kStateCount];

    // The exchange words of the error lines of a state pair.
    struct ErrorWords {
        const char* e1;
        const char* e2;
        const char* e3;
    };

    void Set(int32_t s) { state_.store(s); }
    // Ends the run with an error of the programming part (a smart run's file and what is left to do
    // by hand follow the lines).
    void Fail(const std::vector<std::string>& lines, const std::string& log);
    // The run was interrupted at the state `at`: by the user's stop, or by the loss of its node.
    void Interrupted(int32_t at, bool byUser);
    // A boot-up of the node since the bootloader answered: the run ends.
    bool DeviceRestarted();
    // A boot-up of the node before the run asked it to enter programming mode: the run ends.
    bool RestartedBeforeProgrammingMode();
    // The driver no longer sees the node: the run ends.
    bool NodeLeft();
    void E1(const ErrorWords& x);
    void E2(const ErrorWords& x);
    void E3(const ErrorWords& x);
    const char* PairLogName() const;

    // One request of a send state: to `answer` once the driver takes it.
    void Send(int32_t abs, uint8_t operation, uint32_t value, int32_t answer, const ErrorWords& x);
    // One poll of an answer state. Returns true with `value` on a good answer; a failed exchange
    // goes back to `resend` up to `limit` times, then ends the run.
    bool Answer(int32_t abs, int32_t resend, int limit, const ErrorWords& x, int32_t& value);
    // The status rules of the erase and block states.
    void StatusRules(int32_t value, int32_t repeat, int32_t resend, int64_t limitMs, int bootCommand,
                     void (ProgrammerV1::*finished)(), void (ProgrammerV1::*error)(uint32_t));
    bool CountsSdoErrors() const;
    // On entry of the erase or program command's send state: false (the run ended) when the
    // bootloader did not take the command too many times; the command's time starts when it is
    // sent for the first time.
    bool CommandSent(int bootCommand);

    void Free();
    void GetVersion();
    void GetVersionAns();
    void GetCpuId();
    void GetCpuIdAns();
    void GetQuest();
    void GetQuestAns();
    void SetMask();
    void SetMaskAns();
    void SetAns();
    void SetAnsAns();
    void SetCmdErase();
    void SetCmdEraseAns();
    void GetStatusAfterErase();
    void GetStatusAfterEraseAns();
    void SetCmdClear();
    void SetCmdClearAns();
    void GetStatusAfterClear();
    void GetStatusAfterClearAns();
    void ProgramPrepare();
    void SetAddr();
    void SetAddrAns();
    void SetCmdProgram();
    void SetCmdProgramAns();
    void SendData();
    // Counts and shows a block the driver gave up, once per block.
    void BlockTransferCheck();
    void GetStatusAfterData();
    void GetStatusAfterDataAns();
    void SetCmdCrcCalc();
    void SetCmdCrcCalcAns();
    void GetCrc();
    void GetCrcAns();
    void SetCmdReboot();
    void SetCmdRebootAns();
    void GetInterp();
    void GetInterpAns();
    void SetInterp();
    void SetInterpAns();
    void WaitToProgrammerPrepare();
    void ValidateOd();
    void GetEraseMask();
    void GetEraseMaskAns();
    void SaveParamsToFile();
    void UpdateDictionary();
    void LoadParamsFromFile();
    void SaveParamsToEeprom();
    void ResetDeviceSend();
    void ResetDeviceAnswer();
    void ResetDeviceWait();

    // A smart run failed after programming: the firmware is in, the run counts as programmed.
    void SmartEnded() override;

    void EraseFinished();
    void EraseError(uint32_t status);
    void BlockFinished();
    void BlockError(uint32_t status);

    // Taken at Go.
    ProgrammerV1Setup setup_;
    std::string maskText_;

    std::atomic<int32_t> state_{PROGRAMMER_STATE_FREE};
    std::atomic<bool> stopRequested_{false};
    std::atomic<const char*> stateText_;
    std::atomic<int> errorFlag_{0};
    std::atomic<int> programmingDone_{0};
    std::atomic<int> bufErrors_{0}, sdoErrors_{0}, packetsSent_{0}, speed_{0};
    std::atomic<int64_t> wordPos_{0};
    std::atomic<int32_t> version_{0}, cpuId_{0};
    // The failed answers of the current exchange, the bound of its re-requests and its message word.
    std::atomic<int> failedReads_{0}, failedLimit_{0};
    std::atomic<const char*> failedWhat_{nullptr};
    std::atomic<bool> blockNotSent_{false};  // the driver gave the block up; shown until its status comes

    // The timer thread's own.
    int32_t prevState_ = -1;
    int32_t fromState_ = -1;  // the state of the step before this one
    bool entered_ = false;
    int sendRetries_ = 0;
    int answerRetries_ = 0;
    QuestWords quest_{};
    SecurityAnswers answers_{};
    uint16_t eraseMask_ = 0xFFFF;
    Keystream keystream_;
    Packet packet_;
    uint32_t packetAddress_ = 0;
    int32_t returnState_ = 0;
    int attempts_ = 0;
    int cpuMismatches_ = 0;
    int waitTicks_ = 0;
    int validateTicks_ = 0;
    int clears_ = 0;
    int smTicks_ = 0;
    int32_t interpAbs_ = -1, commandAbs_ = -1;  // 0x2700.00 and 0x2701.01 in the reloaded dictionary
    int resends_ = 0;
    DriveLife life_;             // from the bootloader's first good answer to the reboot command's answer
    uint32_t bootUpsAtGo_ = 0;   // the node's boot-ups when the run began
    bool interpTaken_ = false;   // the application acknowledged 1 written to 0x2700.00
    bool interpSent_ = false;    // 1 was written to 0x2700.00 (the drive may restart from then on)
    bool blockFailCounted_ = false;  // the driver's failed transfer of the block was counted
    int64_t commandStartMs_ = 0;
    int64_t startMs_ = 0;
    std::optional<int64_t> lastBlockMs_;

    PeriodicTimer timer_;
};

// One write of the reboot command (5) to 0x2701.01 of the node, its answer not awaited: the manual
// reboot. False when the driver refuses it or the node's dictionary lacks the object.
bool SendBootloaderReboot(uint8_t node, const TNodeRecord& od, ProgrammerLink& link);
