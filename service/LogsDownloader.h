// The fault and event banks of a drive: 50 records each, read one by one or cleared through four
// objects the device profile names (request, answer, data low, data high word). Commands go to the
// request object; the device echoes a command in the answer object once it has carried it out, and
// the program acknowledges by writing 0 there. An answer that echoes something else is
// acknowledged and the command sent again, without limit (Cancel ends it).
//
// One step every 1 ms on a timer thread, each state a handler in one table. The GUI thread creates,
// cancels and deletes a downloader; the step never deletes itself. Progress and the end reach the
// owner on the GUI thread, the end exactly once.
#pragma once

#include "canopen/DeviceHold.h"
#include "common/OperationLink.h"
#include "common/PeriodicTimer.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

struct BankRecord {
    uint16_t number = 0;     // the record's running number
    uint32_t dateTime = 0;   // device date-time word
    uint16_t extraCode = 0;
    uint16_t code = 0;
};

constexpr int kBankRecords = 50;
// Commands of the request object.
constexpr uint32_t kReadFaultRecord = 0x10000;   // + record number
constexpr uint32_t kReadEventRecord = 0xF0000;   // + record number
constexpr uint32_t kClearFaultBank = 0xA0000;
constexpr uint32_t kClearEventBank = 0x100000;

class TLogsDownloader {
public:
    enum Operation : int { kRead = 0, kClear = 1 };
    enum Bank : int { kFaults = 0, kEvents = 1 };
    enum Status : int { kFinished = 1, kRunning = 2, kFailed = 3 };
    static constexpr int kPeriodMs = 1;
    static constexpr int kRefusalLimit = 1000;      // the refusal after 1001 in a row fails
    static constexpr int kAnswerFailureLimit = 32;  // the failed answer after 33 in a row fails

    // Absolute element numbers of the four objects in the node's dictionary.
    struct Objects {
        int32_t request = -1;
        int32_t answer = -1;
        int32_t dataLow = -1;
        int32_t dataHigh = -1;
    };
    using EndHandler = std::function<void(TLogsDownloader&)>;
    using ProgressHandler = std::function<void(int percent)>;

    // GUI thread. An operation other than kRead and kClear fails at its first step.
    TLogsDownloader(int operation, int bank, uint8_t node, Objects objects, EndHandler onEnd, ProgressHandler onProgress);
    // GUI thread: no step runs after it, and nothing queued reaches the handlers.
    ~TLogsDownloader();
    TLogsDownloader(const TLogsDownloader&) = delete;
    TLogsDownloader& operator=(const TLogsDownloader&) = delete;

    // GUI thread, before Start: the device the operation is for. Once that hold is lost (the node
    // left, restarted or became another device) the operation fails at its next step and sends
    // nothing more; NodeLost() then says so.
    void Hold(const HeldNode& held)
    {
        held_ = held;
        holding_ = true;
    }
    void Start();
    // One step (the timer calls it; tests call it directly).
    void TimerCalc();
    // Finish with what has been read (state 11); any thread.
    void Cancel() { cancel_ = true; }

    int Operation() const { return operation_; }
    int Bank() const { return bank_; }
    int Status() const { return status_.load(); }
    bool NodeLost() const { return nodeLost_.load(); }
    int State() const { return state_.load(); }
    // After the end: the records, and which of them were read.
    const std::array<BankRecord, kBankRecords>& Records() const { return records_; }
    const std::array<bool, kBankRecords>& Read() const { return read_; }

private:
    struct Handler {
        const char* name;
        void (TLogsDownloader::*step)();
    };
    static const Handler kHandlers[16];

    void Begin();
    void SendReadCommand();
    void SendClearCommand();
    void AskAnswer();
    void AskDataLow();
    void AskDataHigh();
    void Acknowledge();
    void Finish();
    void PollRequest();
    void PollReadAnswer();
    void PollDataLow();
    void PollDataHigh();
    void PollAcknowledge();
    void PollClearAnswer();

    uint32_t ReadCommand() const;
    uint32_t ClearCommand() const;
    // One request: on to `next` when accepted; refusals are counted up to the limit.
    void Offer(bool accepted, int next);
    // The answer to the last request: true with the value when it is done; false while it waits,
    // after a failure (back to `retry`, counted up to the limit), or when the driver gave nothing.
    bool Answered(int32_t abs, int retry, uint32_t& value);
    void Fail(const char* why);
    void End();

    const int operation_;
    const int bank_;
    const uint8_t node_;
    const Objects objects_;
    const EndHandler onEnd_;
    const ProgressHandler onProgress_;

    std::atomic<int> status_{kRunning};
    std::atomic<int> state_{0};
    std::atomic<bool> cancel_{false};
    std::atomic<bool> nodeLost_{false};
    HeldNode held_;
    bool holding_ = false;
    bool ended_ = false;
    std::array<BankRecord, kBankRecords> records_{};
    std::array<bool, kBankRecords> read_{};
    int recordNo_ = 0;
    int sendRetries_ = 0;
    int answerRetries_ = 0;
    int afterAck_ = 0;  // 0 next record, 1 clear again, 2 finish

    OperationLink link_;
    PeriodicTimer timer_;
};
