/*
 * Reads or clears one of a drive's record banks over SDO as a table of 16 states, one handler per
 * tick. Each exchange takes two states: one offers a request until it is accepted, the next polls
 * for the answer and steps back if it failed. A read goes round states 1 to 10 for each record; a
 * clear uses 12 to 15 and enters 9 and 10 only after a wrong echo. Both finish in state 11 unless
 * a step calls Fail, and TimerCalc then calls End.
 */
#include "service/LogsDownloader.h"

#include "common/Logger.h"
#include "canopen/SdoSteps.h"

#include <string>

namespace {

const char* const kLogPrefix = "TLogsDownloader::TimerCalc: ";

}  // namespace

// The index is the state number, and the handlers name their successors by number, so moving or
// inserting a row means changing those numbers too.
const TLogsDownloader::Handler TLogsDownloader::kHandlers[16] = {
    {"BEGIN", &TLogsDownloader::Begin},
    {"SEND_READ_COMMAND", &TLogsDownloader::SendReadCommand},
    {"POLL_READ_COMMAND", &TLogsDownloader::PollRequest},
    {"ASK_ANSWER", &TLogsDownloader::AskAnswer},
    {"POLL_ANSWER", &TLogsDownloader::PollReadAnswer},
    {"ASK_DATA_LOW", &TLogsDownloader::AskDataLow},
    {"POLL_DATA_LOW", &TLogsDownloader::PollDataLow},
    {"ASK_DATA_HIGH", &TLogsDownloader::AskDataHigh},
    {"POLL_DATA_HIGH", &TLogsDownloader::PollDataHigh},
    {"ACKNOWLEDGE", &TLogsDownloader::Acknowledge},
    {"POLL_ACKNOWLEDGE", &TLogsDownloader::PollAcknowledge},
    {"FINISH", &TLogsDownloader::Finish},
    {"SEND_CLEAR_COMMAND", &TLogsDownloader::SendClearCommand},
    {"POLL_CLEAR_COMMAND", &TLogsDownloader::PollRequest},
    {"ASK_CLEAR_ANSWER", &TLogsDownloader::AskAnswer},
    {"POLL_CLEAR_ANSWER", &TLogsDownloader::PollClearAnswer},
};

TLogsDownloader::TLogsDownloader(int operation, int bank, uint8_t node, Objects objects, EndHandler onEnd,
                                 ProgressHandler onProgress)
    : operation_(operation), bank_(bank), node_(node), objects_(objects), onEnd_(std::move(onEnd)),
      onProgress_(std::move(onProgress))
{
}

TLogsDownloader::~TLogsDownloader() { timer_.Stop(); }

void TLogsDownloader::Start()
{
    timer_.Start(kPeriodMs, [this] { TimerCalc(); });
}

void TLogsDownloader::TimerCalc()
{
    if (ended_) return;
    // exchange takes the request away, so one Cancel causes one jump. state_ is loaded again
    // below, so Finish runs in this same tick.
    if (status_.load() == kRunning && cancel_.exchange(false)) state_ = 11;
    if (status_.load() != kRunning) {
        End();
        return;
    }
    if (holding_ && held_.Lost()) {
        nodeLost_ = true;
        Fail("the node left the network, restarted or is another device now");
        End();
        return;
    }
    const int state = state_.load();
    if (state < 0 || state >= 16) {
        Fail("unknown state");
        End();
        return;
    }
    (this->*kHandlers[state].step)();
    if (status_.load() != kRunning) End();
}

void TLogsDownloader::End()
{
    ended_ = true;
    timer_.Stop();
    LogLineF(status_.load() == kFailed ? 2 : 5, "%s%s (bank %d, node %d)", kLogPrefix,
             status_.load() == kFailed ? "failed" : "ended", bank_, node_);
    link_.Post([this] {
        if (onEnd_) onEnd_(*this);
    });
}

void TLogsDownloader::Fail(const char* why)
{
    // The mask keeps the index inside the table when the state is out of range: 16 would log the
    // name of row 0.
    LogLineF(2, "%s%s: %s", kLogPrefix, kHandlers[state_.load() & 15].name, why);
    status_ = kFailed;
}

uint32_t TLogsDownloader::ReadCommand() const
{
    // Record 7 of the fault bank gives 0x10007, record 49 of the event bank 0xF0031.
    return (bank_ == kFaults ? kReadFaultRecord : kReadEventRecord) + static_cast<uint32_t>(recordNo_);
}

uint32_t TLogsDownloader::ClearCommand() const { return bank_ == kFaults ? kClearFaultBank : kClearEventBank; }

void TLogsDownloader::Offer(bool accepted, int next)
{
    if (accepted) {
        sendRetries_ = 0;
        state_ = next;
        return;
    }
    if (sendRetries_ > kRefusalLimit) {
        Fail("the driver refuses the request");
        return;
    }
    ++sendRetries_;
}

// value is written only on true. On false the caller has to return at once, because state_ or
// status_ may already have changed.
bool TLogsDownloader::Answered(int32_t abs, int retry, uint32_t& value)
{
    int32_t v = 0;
    switch (PollSdoAnswer(node_, abs, v)) {
    case SdoPoll::Pending: return false;
    case SdoPoll::DriverFailed: Fail("no copy of the element from the driver"); return false;
    case SdoPoll::Done:
        answerRetries_ = 0;
        value = static_cast<uint32_t>(v);
        return true;
    case SdoPoll::ErrorAnswer:
    case SdoPoll::TimedOut:
        if (answerRetries_ > kAnswerFailureLimit) {
            Fail("no good answer");
            return false;
        }
        ++answerRetries_;
        state_ = retry;
        return false;
    }
    return false;
}

void TLogsDownloader::Begin()
{
    recordNo_ = sendRetries_ = answerRetries_ = afterAck_ = 0;
    if (operation_ == kRead) state_ = 1;
    else if (operation_ == kClear) state_ = 12;
    else Fail("unknown operation");
}

void TLogsDownloader::SendReadCommand() { Offer(OfferSdoWrite(node_, objects_.request, ReadCommand()), 2); }

void TLogsDownloader::SendClearCommand() { Offer(OfferSdoWrite(node_, objects_.request, ClearCommand()), 13); }

void TLogsDownloader::PollRequest()
{
    // As state 2 it goes back to 1 or on to 3; as state 13, back to 12 or on to 14.
    const int state = state_.load();
    uint32_t value = 0;
    if (Answered(objects_.request, state - 1, value)) state_ = state + 1;
}

void TLogsDownloader::AskAnswer() { Offer(OfferSdoRead(node_, objects_.answer), state_.load() + 1); }

void TLogsDownloader::PollReadAnswer()
{
    uint32_t value = 0;
    if (!Answered(objects_.answer, 3, value)) return;
    if (value == ReadCommand()) {
        state_ = 5;
        return;
    }
    // Not (yet) the echo of this command: acknowledge, then ask for the same record again.
    LogLineF(4, "%sPOLL_ANSWER: answer 0x%X while 0x%X was asked", kLogPrefix, value, ReadCommand());
    // PollAcknowledge adds one afterwards, so stepping back repeats the record: 7 becomes 6, then
    // 7 again. For record 0 the number is briefly -1, and nothing indexes records_ until it is 0
    // again.
    --recordNo_;
    state_ = 9;
}

void TLogsDownloader::AskDataLow() { Offer(OfferSdoRead(node_, objects_.dataLow), 6); }

void TLogsDownloader::PollDataLow()
{
    uint32_t value = 0;
    if (!Answered(objects_.dataLow, 5, value)) return;
    BankRecord& r = records_[static_cast<size_t>(recordNo_)];
    // 0x00120305 gives code 5, extraCode 3 and number 18.
    r.code = static_cast<uint16_t>(value & 0xFF);
    r.extraCode = static_cast<uint16_t>((value >> 8) & 0xFF);
    r.number = static_cast<uint16_t>(value >> 16);
    state_ = 7;
}

void TLogsDownloader::AskDataHigh() { Offer(OfferSdoRead(node_, objects_.dataHigh), 8); }

void TLogsDownloader::PollDataHigh()
{
    uint32_t value = 0;
    if (!Answered(objects_.dataHigh, 7, value)) return;
    records_[static_cast<size_t>(recordNo_)].dateTime = value;
    // Set only once both words are in, so a cancel between them leaves the record marked as
    // unread.
    read_[static_cast<size_t>(recordNo_)] = true;
    state_ = 9;
}

void TLogsDownloader::Acknowledge() { Offer(OfferSdoWrite(node_, objects_.answer, 0), 10); }

void TLogsDownloader::PollAcknowledge()
{
    uint32_t value = 0;
    if (!Answered(objects_.answer, 9, value)) return;
    if (afterAck_ == 1) {
        state_ = 12;
        return;
    }
    if (afterAck_ == 2) {
        state_ = 11;
        return;
    }
    ++recordNo_;
    if (recordNo_ >= kBankRecords) {
        state_ = 11;
        return;
    }
    state_ = 1;
    // Dividing by 49 makes the last post 100, when 49 records are done and the fiftieth is still
    // to be read. One record done gives 100 / 49 = 2.
    const int percent = recordNo_ * 100 / (kBankRecords - 1);
    link_.Post([this, percent] {
        if (onProgress_) onProgress_(percent);
    });
}

void TLogsDownloader::PollClearAnswer()
{
    uint32_t value = 0;
    if (!Answered(objects_.answer, 14, value)) return;
    if (value == ClearCommand()) {
        state_ = 11;
        return;
    }
    // Makes PollAcknowledge go to state 12 and send the clear command again, before it reaches the
    // record counting.
    afterAck_ = 1;
    state_ = 9;
}

void TLogsDownloader::Finish() { status_ = kFinished; }
