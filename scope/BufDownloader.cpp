#include "scope/BufDownloader.h"

#include "canopen/BlockReceiver.h"
#include "canopen/ErrorReporter.h"
#include "canopen/DriverBinding.h"
#include "canopen/NodeOd.h"
#include "canopen/SdoSteps.h"
#include "canopen/TypeWord.h"
#include "common/DateTime.h"
#include "common/Dialogs.h"
#include "common/Numbers.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/UnitSettings.h"

#include <algorithm>
#include <cctype>
#include <utility>

namespace {

const char* const kLogPrefix = "TBufDownloader::Downloader: ";

uint32_t KeyOf(const TOdElement& e)
{
    return static_cast<uint32_t>(e.index) << 16 | static_cast<uint32_t>(e.subindex & 0xFFFF);
}

// A 16-bit recording keeps the high half of a wide element: a 32-bit bit pattern or a float.
bool IsWide(const TOdElement& e)
{
    return (e.type & 0x0400) != 0 || TypeKind(e.type) == KIND_FLOAT ||
           (e.flags & (OD_FLAG_SCALED_FLOAT | OD_FLAG_UNIT_FLOAT)) != 0;
}

}  // namespace

uint8_t UpdateHandOverState(TScopeHandOver& handOver)
{
    const uint8_t state = handOver.State.load();
    handOver.Entered = handOver.Last != state;
    handOver.Last = state;
    return state;
}

void SetHandOverState(TScopeHandOver& handOver, uint8_t state) { handOver.State = state; }

TBufDownloader::TBufDownloader(TScopeHandOver& handOver, std::atomic<double>* firedAt, bool runTimer)
    : handOver_(handOver), firedAt_(firedAt), runTimer_(runTimer), now_([] { return Now(); })
{
    channelElement_.fill(-1);
}

TBufDownloader::~TBufDownloader()
{
    // Not under the lock: a step waiting for it must be able to finish before the timer joins.
    timer_.Stop();
    std::lock_guard<std::mutex> lock(mutex_);
    alive_.reset();
    ReleaseReceiver();
}

// ---- configuration ---------------------------------------------------------------------------

void TBufDownloader::SetObjects(int node, int32_t requestObject, int32_t controlObject, int32_t rateObject,
                                int32_t addressObject)
{
    std::lock_guard<std::mutex> lock(mutex_);
    node_ = node;
    requestObject_ = requestObject;
    controlObject_ = controlObject;
    rateObject_ = rateObject;
    addrObject_ = addressObject;
}

void TBufDownloader::SetChannelElement(int channel, int32_t absIndex)
{
    if (channel < 0 || channel >= kRecorderChannels) return;
    std::lock_guard<std::mutex> lock(mutex_);
    channelElement_[size_t(channel)] = absIndex < 0 ? -1 : absIndex;
}

int32_t TBufDownloader::ChannelElement(int channel) const
{
    if (channel < 0 || channel >= kRecorderChannels) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    return channelElement_[size_t(channel)];
}

int TBufDownloader::Node() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return node_;
}

void TBufDownloader::SetDivider(int divider)
{
    std::lock_guard<std::mutex> lock(mutex_);
    divider_ = std::clamp(divider, 1, 255);
}

int TBufDownloader::Divider() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return divider_;
}

void TBufDownloader::SetSkipQuestion(bool skip)
{
    std::lock_guard<std::mutex> lock(mutex_);
    skipQuestion_ = skip;
}

void TBufDownloader::SetRestartFirst()
{
    std::lock_guard<std::mutex> lock(mutex_);
    restartFirst_ = true;
}

void TBufDownloader::SetClock(std::function<double()> now)
{
    std::lock_guard<std::mutex> lock(mutex_);
    now_ = std::move(now);
}

// ---- start and stop --------------------------------------------------------------------------

bool TBufDownloader::Start()
{
    std::lock_guard<std::mutex> lock(mutex_);
    varNum_ = 0;
    // What the run needs of the node's dictionary and the settings, taken now: the step never reads
    // the node table.
    const TNodeRecord* record = IsNodeNumber(node_) && CO_OD[size_t(node_)].ready == 1 ? &CO_OD[size_t(node_)] : nullptr;
    channels_ = record ? std::clamp<int>(record->scopeChannels, 4, kRecorderChannels) : 4;
    for (int i = 0; i < kRecorderChannels; ++i) {
        const TOdElement* e = record && channelElement_[size_t(i)] >= 0 ? record->ElementAt(channelElement_[size_t(i)]) : nullptr;
        expectedKeys_[size_t(i)] = e ? KeyOf(*e) : 0;
        wide_[size_t(i)] = e && IsWide(*e);
    }
    useDlogBT_ = ProgramSettings.UseDlogBT;
    completed_ = false;
    loadBegan_ = false;
    stopRequested_ = false;
    if (FirstChannelLocked() < 0) {
        status_ = STATUS_FAILED;
        return false;
    }
    pointNo_ = 0;
    answerRetries_ = 0;
    sendRetries_ = 0;
    noAnswer_ = false;
    mismatches_ = 0;
    restarted_ = false;
    failure_ = Failure::None;
    recording_ = false;
    // Set by the main loop for the one run that fetches the recording the user chose to see. That
    // run goes on watching the life the recording was found in: a restart since has destroyed it.
    expectHeld_ = handOver_.ScopeReconfigured.exchange(false);
    const bool handedOver = expectHeld_ && life_.Watching() && life_.Node() == node_;
    holdsRecording_ = handedOver;
    if (!handedOver) {
        if (IsNodeNumber(node_)) life_.Start(static_cast<uint8_t>(node_));
        else life_.Stop();
    }
    readyPolled_ = false;
    echoesControl_ = false;
    readBackChannel_ = -1;
    captureConfirmed_ = false;
    heldDivider_ = 0;
    // A question still open belongs to the run before: its answer is dropped.
    threadGoToStart_ = false;
    questionAsked_ = false;
    userDataConf_ = ANSWER_NONE;
    ++questionId_;
    for (auto& channel : samples_) channel.fill(0);
    // The state before the status, both under the lock: no step runs the state of the run before.
    SetState(G_DWNLDR_GET_RATE);
    lastState_ = -1;
    status_ = STATUS_LOADING;
    if (runTimer_ && !timer_.IsRunning()) timer_.Start(kPeriodMs, [this] { Downloader(); });
    return true;
}

void TBufDownloader::Stop()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == STATUS_LOADING) stopRequested_ = true;
}

void TBufDownloader::StopTimer() { timer_.Stop(); }

// ---- what the page reads ---------------------------------------------------------------------

int TBufDownloader::Status() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

int32_t TBufDownloader::State() const { return state_.load(); }

TBufDownloader::Load TBufDownloader::LoadState() const
{
    switch (Status()) {
    case STATUS_LOADING: return Load::Downloading;
    case STATUS_FAILED: return Load::Error;
    default: return Load::Idle;
    }
}

bool TBufDownloader::Completed() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return completed_;
}

bool TBufDownloader::LoadBegan() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return loadBegan_;
}

TBufDownloader::Words TBufDownloader::Samples() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
}

uint32_t TBufDownloader::SamplingRate() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return samplingRate_;
}

double TBufDownloader::CaptureTime() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return captureTime_;
}

bool TBufDownloader::Samples32() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return samples32_;
}

bool TBufDownloader::UseBlock() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return useBlock_;
}

int TBufDownloader::ChannelMask() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return MaskLocked();
}

int TBufDownloader::FirstChannel() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return FirstChannelLocked();
}

bool TBufDownloader::NoAnswer() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return noAnswer_ && status_ == STATUS_LOADING;
}

bool TBufDownloader::Restarted() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return restarted_;
}

TBufDownloader::Failure TBufDownloader::FailureReason() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return failure_;
}

int TBufDownloader::CaptureDivider() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return captureDivider_;
}

int TBufDownloader::HeldCaptureDivider() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return captureHeldDivider_;
}

bool TBufDownloader::QuestionOpen() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return boxOnScreen_;
}

// An element number of 0 is an element like any other: a channel is used when it names one.
int TBufDownloader::MaskLocked() const
{
    int mask = 0;
    for (int i = 0; i < 4; ++i)
        if (channelElement_[size_t(i)] >= 0) mask |= 1 << i;
    return mask;
}

int TBufDownloader::FirstChannelLocked() const
{
    for (int i = 0; i < channels_; ++i)
        if (channelElement_[size_t(i)] >= 0) return i;
    return -1;
}

// ---- the question ----------------------------------------------------------------------------

std::string TBufDownloader::QuestionText() const
{
    if (question_ == Question::SameSet)
        return TranslateText("При опросе устройства в буфере записи осциллограмм обнаружены данные.\r\n\r\n'Да' - "
                             "Отобразить уже записанные данные\r\n'Нет' - Записать данные заново и отобразить их")
            .toStdString();
    const TNodeRecord* record = IsNodeNumber(node_) && CO_OD[size_t(node_)].ready == 1 ? &CO_OD[size_t(node_)] : nullptr;
    std::string list;
    for (int i = 0; i < channels_; ++i) {
        const uint32_t key = handOver_.RecordedVarKeys[size_t(i)].load();
        if (key == 0) {
            list += FormatTranslated("%d: [пусто]\r\n", i + 1);
            continue;
        }
        const int32_t abs = record ? FindOdElement(int32_t(key >> 16), int32_t(key & 0xFFFF), *record) : -1;
        const TOdElement* e = record ? record->ElementAt(abs) : nullptr;
        std::string name = e ? std::string(e->displayName.c_str()) : std::string();
        if (name.empty()) name = TranslateText("Имя неизвестно").toStdString();
        list += FormatC("%d: [%.4X.%.2X] '%s'\r\n", i + 1, unsigned(key >> 16), unsigned(key & 0xFFFF), name.c_str());
    }
    while (!list.empty() && std::isspace(static_cast<unsigned char>(list.back()))) list.pop_back();
    return FormatTranslated("При опросе устройства в буфере записи осциллограмм обнаружены данные:\r\n%s\r\nВнимание! "
                            "Набор записанных переменных отличается от ожидаемого!\r\n\r\n'Да' - Перенастроить "
                            "осциллограф на записанные в устройстве данные и отобразить их\r\n'Нет' - Записать новые "
                            "данные (согласно текущим настройкам осциллографа) и отобразить их",
                            list.c_str());
}

void TBufDownloader::SlowUpdater()
{
    std::string text;
    unsigned id = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!threadGoToStart_ || questionAsked_ || boxOnScreen_) return;
        LogLine(5, "TBufDownloader::SlowUpdater(): MessageBoxThread = new TMessageBoxThread(true)");
        questionAsked_ = true;
        boxOnScreen_ = true;
        text = QuestionText();
        id = questionId_;
    }
    // The box waits for the user on the main loop, which runs on meanwhile, and so does the step.
    link_.Post([this, alive = std::weak_ptr<int>(alive_), id, text = std::move(text)] {
        LogLine(5, "TMessageBoxThread::Execute()");
        DialogRequest r;
        r.text = QS(text);
        r.caption = TranslateText("Обнаружены данные");
        r.buttons = MsgButtons::YesNo;
        r.icon = MsgIcon::Question;
        r.onTop = true;
        const MsgResult answer = Dialogs().Ask(r, nullptr).result;
        // The downloader may have gone while the box was open.
        if (alive.expired()) return;
        std::lock_guard<std::mutex> lock(mutex_);
        boxOnScreen_ = false;
        if (id != questionId_ || !threadGoToStart_) return;
        threadGoToStart_ = false;
        userDataConf_ = answer == MsgResult::Yes ? ANSWER_SHOW : answer == MsgResult::No ? ANSWER_RECORD_AGAIN : ANSWER_CANCEL;
    });
}

// ---- the step --------------------------------------------------------------------------------

const TBufDownloader::Handler& TBufDownloader::Of(int32_t state)
{
    static const Handler table[kStateCount] = {
        {"G_DWNLDR_IDLE", &TBufDownloader::StepIdle},
        {"G_DWNLDR_CONTROL_CHECK", &TBufDownloader::ControlCheck},
        {"G_DWNLDR_CONTROL_CHECK_ANS", &TBufDownloader::ControlCheckAnswer},
        {"G_DWNLDR_USER_CONF_WAIT", &TBufDownloader::UserConfWait},
        {"G_DWNLDR_SET_DLOG_ADDR", &TBufDownloader::SetAddress},
        {"G_DWNLDR_SET_DLOG_ADDR_ANS", &TBufDownloader::SetAddressAnswer},
        {"G_DWNLDR_START", &TBufDownloader::StartRecording},
        {"G_DWNLDR_START_ANS", &TBufDownloader::StartAnswer},
        {"G_DWNLDR_READY_CHECK", &TBufDownloader::ReadyCheck},
        {"G_DWNLDR_READY_CHECK_ANS", &TBufDownloader::ReadyCheckAnswer},
        {"G_DWNLDR_LOAD_BEGIN", &TBufDownloader::LoadBegin},
        {"G_DWNLDR_POINT_REQ", &TBufDownloader::PointRequest},
        {"G_DWNLDR_POINT_REQ_ANS", &TBufDownloader::PointRequestAnswer},
        {"G_DWNLDR_POINT_READ", &TBufDownloader::PointRead},
        {"G_DWNLDR_POINT_READ_ANS", &TBufDownloader::PointReadAnswer},
        {"G_DWNLDR_NEXT_CHANNEL", &TBufDownloader::NextChannel},
        {"G_DWNLDR_STOP", &TBufDownloader::StopRecorder},
        {"G_DWNLDR_STOP_ANS", &TBufDownloader::StopAnswer},
        {"G_DWNLDR_BLOCK_RECV1", &TBufDownloader::BlockReceive1},
        {"G_DWNLDR_RESTART_STOP", &TBufDownloader::RestartStop},
        {"G_DWNLDR_RESTART_STOP_ANS", &TBufDownloader::RestartStopAnswer},
        {"G_DWNLDR_RESTART_PAUSE", &TBufDownloader::RestartPause},
        {"G_DWNLDR_BLOCK_REQ2_ANS", &TBufDownloader::SecondHalfAnswer},
        {"G_DWNLDR_BLOCK_RECV2", &TBufDownloader::BlockReceive2},
        {"G_DWNLDR_GET_RATE", &TBufDownloader::GetRate},
        {"G_DWNLDR_GET_RATE_ANS", &TBufDownloader::GetRateAnswer},
        {"G_DWNLDR_GET_DLOG_ADDR", &TBufDownloader::GetAddress},
        {"G_DWNLDR_GET_DLOG_ADDR_ANS", &TBufDownloader::GetAddressAnswer},
        {"G_DWNLDR_CHECK_DLOG_ADDR", &TBufDownloader::CheckAddress},
        {"G_DWNLDR_CHECK_DLOG_ADDR_ANS", &TBufDownloader::CheckAddressAnswer},
        {"G_DWNLDR_HELD_CHECK", &TBufDownloader::HeldCheck},
        {"G_DWNLDR_HELD_CHECK_ANS", &TBufDownloader::HeldCheckAnswer},
        {"G_DWNLDR_LIFE_CHECK", &TBufDownloader::LifeCheck},
    };
    return table[state >= 0 && state < kStateCount ? state : G_DWNLDR_IDLE];
}

void TBufDownloader::Downloader()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ != STATUS_LOADING) return;
    if (stopRequested_) {
        // The page ends the run: the drive is told to stop, and the run ends free.
        stopRequested_ = false;
        const int32_t state = state_.load();
        if (state != G_DWNLDR_STOP && state != G_DWNLDR_STOP_ANS) SetState(G_DWNLDR_STOP);
    }
    const int32_t state = state_.load();
    lastState_ = state;
    // A restart seen while nothing is asked of the drive (the pause, the question, a block coming).
    if (Watched(state) && life_.Restarted()) {
        RestartFail();
        return;
    }
    (this->*Of(state).step)();
}

bool TBufDownloader::Watched(int32_t state)
{
    return state != G_DWNLDR_IDLE && state != G_DWNLDR_STOP && state != G_DWNLDR_STOP_ANS;
}

void TBufDownloader::RestartFail(bool readShowsLoss)
{
    restarted_ = true;
    // Only the heartbeat showed it: the drive may merely have left operational state, and what it
    // recorded may still be there.
    const bool lossShown = readShowsLoss || life_.RestartSign() != DriveLife::Sign::HeartbeatOnly;
    LogLineF(2, "%s%s: the device restarted%s", kLogPrefix, Of(state_.load()).name,
             lossShown ? "" : " (only its heartbeat showed it)");
    const char* text =
        holdsRecording_
            ? (lossShown ? TRANSLATABLE("Ошибка осциллографа: устройство перезапущено, данные в устройстве потеряны")
                         : TRANSLATABLE("Ошибка осциллографа: устройство перезапущено, данные в устройстве могли быть потеряны"))
        : recording_
            ? (lossShown ? TRANSLATABLE("Ошибка осциллографа: устройство перезапущено во время записи, данные потеряны")
                         : TRANSLATABLE("Ошибка осциллографа: устройство перезапущено во время записи, данные могли быть потеряны"))
            : TRANSLATABLE("Ошибка осциллографа: устройство перезапущено, запись не начата");
    ReportError(TranslateText(text).toStdString(), true);
    Fail(Failure::Restart);
}

void TBufDownloader::SetState(int32_t state)
{
    // The block receiver is held only from the request of a block to its end.
    if (state != G_DWNLDR_POINT_REQ && state != G_DWNLDR_POINT_REQ_ANS && state != G_DWNLDR_BLOCK_RECV1 &&
        state != G_DWNLDR_BLOCK_REQ2_ANS && state != G_DWNLDR_BLOCK_RECV2)
        ReleaseReceiver();
    state_.store(state);
}

void TBufDownloader::Fail(Failure reason)
{
    // Given up after time-outs: the drive went silent, and the user is told so.
    if (reason == Failure::Exchange && noAnswer_) {
        reason = Failure::NoAnswer;
        LogLineF(2, "%s%s: the device does not answer", kLogPrefix, Of(state_.load()).name);
        ReportError(TranslateText("Ошибка осциллографа: устройство не отвечает").toStdString(), true);
    }
    failure_ = reason;
    status_ = STATUS_FAILED;
    recording_ = false;
    life_.Stop();
    ReleaseReceiver();
}

void TBufDownloader::ReleaseReceiver() { ReleaseBlockReceiver(this); }

void TBufDownloader::Log(int level, const char* text) const { LogLine(level, std::string(kLogPrefix) + text); }

bool TBufDownloader::Offered(bool accepted, int32_t next)
{
    if (accepted) {
        sendRetries_ = 0;
        SetState(next);
        return false;
    }
    if (sendRetries_++ > kSendRetries) {
        sendRetries_ = 0;
        Fail();
        return true;
    }
    return false;
}

TBufDownloader::Reply TBufDownloader::Poll(int32_t absIndex, int32_t& value)
{
    switch (PollSdoAnswer(static_cast<uint8_t>(node_), absIndex, value)) {
    case SdoPoll::Pending: return Reply::Running;
    case SdoPoll::DriverFailed: return Reply::NoCopy;
    case SdoPoll::Done:
        answerRetries_ = 0;
        noAnswer_ = false;
        // The boot-up of a restart reaches the driver before the drive answers again: an answer
        // with no restart seen since the run started is one of the life the run watches.
        if (Watched(state_.load()) && life_.Restarted()) {
            RestartFail();
            return Reply::Ended;
        }
        return Reply::Done;
    case SdoPoll::ErrorAnswer:
        noAnswer_ = false;  // an abort is an answer
        break;
    case SdoPoll::TimedOut:
        // Said at once: the attempts that follow may take minutes before the run gives up.
        noAnswer_ = true;
        break;
    }
    if (answerRetries_++ <= kAnswerRetries) return Reply::Failed;
    answerRetries_ = 0;
    return Reply::Exhausted;
}

bool TBufDownloader::Answered(int32_t absIndex, int32_t retry, int32_t& value)
{
    switch (Poll(absIndex, value)) {
    case Reply::Done: return true;
    case Reply::Running:
    case Reply::Ended: break;
    case Reply::Failed: SetState(retry); break;
    case Reply::Exhausted:
    case Reply::NoCopy: Fail(); break;
    }
    return false;
}

// 24: the sampling rate; the download goes on without it whatever happens.
void TBufDownloader::GetRate()
{
    if (rateObject_ < 0) {
        samplingRate_ = 0;
        SetState(G_DWNLDR_CONTROL_CHECK);
        return;
    }
    if (OfferSdoRead(static_cast<uint8_t>(node_), rateObject_)) {
        sendRetries_ = 0;
        SetState(G_DWNLDR_GET_RATE_ANS);
    } else if (sendRetries_++ > kSendRetries) {
        sendRetries_ = 0;
        samplingRate_ = 0;
        SetState(G_DWNLDR_CONTROL_CHECK);
    }
}

void TBufDownloader::GetRateAnswer()
{
    int32_t value = 0;
    switch (Poll(rateObject_, value)) {
    case Reply::Running:
    case Reply::Ended: return;
    case Reply::Done: samplingRate_ = static_cast<uint32_t>(value); break;
    case Reply::Failed: SetState(G_DWNLDR_GET_RATE); return;
    case Reply::Exhausted:
    case Reply::NoCopy: samplingRate_ = 0; break;
    }
    SetState(G_DWNLDR_CONTROL_CHECK);
}

// 1, 2: does the drive hold a recording already?
void TBufDownloader::ControlCheck()
{
    Log(5, "G_DWNLDR_CONTROL_CHECK");
    Offered(OfferSdoRead(static_cast<uint8_t>(node_), controlObject_), G_DWNLDR_CONTROL_CHECK_ANS);
}

void TBufDownloader::ControlCheckAnswer()
{
    int32_t value = 0;
    const Reply reply = Poll(controlObject_, value);
    if (reply == Reply::Running || reply == Reply::Ended) return;
    if (reply == Reply::Failed) {
        LogLineF(5, "%sG_DWNLDR_CONTROL_CHECK_ANS: updating error/timeout, trying #%d", kLogPrefix, answerRetries_);
        SetState(G_DWNLDR_CONTROL_CHECK);
        return;
    }
    if (reply != Reply::Done) {
        Fail();
        return;
    }
    const uint32_t control = static_cast<uint32_t>(value);
    varNum_ = 0;
    if (!(control & CONTROL_READY)) {
        if (expectHeld_) {
            // The recording the user chose to see is gone (a restart whose boot-up never came):
            // said lost, never replaced by a new one.
            holdsRecording_ = true;
            RestartFail(true);
            return;
        }
        SetState(G_DWNLDR_SET_DLOG_ADDR);
        return;
    }
    Log(5, "G_DWNLDR_CONTROL_CHECK_ANS: data is ready");
    holdsRecording_ = true;
    // The drive says which divider it recorded with (0: it does not say).
    heldDivider_ = int((control >> 16) & 0xFF);
    samples32_ = (control & CONTROL_32BIT) != 0;
    userDataConf_ = ANSWER_NONE;
    setMatches_ = true;
    useBlock_ = (control & CONTROL_BLOCK) && useDlogBT_;
    SetState(G_DWNLDR_GET_DLOG_ADDR);
}

// 26, 27: which variables the recording holds.
void TBufDownloader::GetAddress()
{
    Log(5, "G_DWNLDR_GET_DLOG_ADDR");
    handOver_.RecordedVarKeys[size_t(varNum_)] = 0;
    Offered(OfferSdoRead(static_cast<uint8_t>(node_), addrObject_ + varNum_), G_DWNLDR_GET_DLOG_ADDR_ANS);
}

void TBufDownloader::GetAddressAnswer()
{
    int32_t value = 0;
    const Reply reply = Poll(addrObject_ + varNum_, value);
    switch (reply) {
    case Reply::Running:
    case Reply::Ended: return;
    case Reply::Failed:
        LogLineF(5, "%sG_DWNLDR_GET_DLOG_ADDR_ANS: updating error/timeout, trying #%d", kLogPrefix, answerRetries_);
        SetState(G_DWNLDR_GET_DLOG_ADDR);
        return;
    case Reply::Exhausted: Fail(); return;
    case Reply::NoCopy: SetState(G_DWNLDR_USER_CONF_WAIT); return;
    case Reply::Done: break;
    }
    handOver_.RecordedVarKeys[size_t(varNum_)] = static_cast<uint32_t>(value);
    ++varNum_;
    if (varNum_ < channels_) {
        LogLineF(5, "%sG_DWNLDR_GET_DLOG_ADDR_ANS: var_num = %d", kLogPrefix, varNum_);
        SetState(G_DWNLDR_GET_DLOG_ADDR);
    } else {
        LogLineF(5, "%sG_DWNLDR_GET_DLOG_ADDR_ANS: var_num = %d, going to G_DWNLDR_USER_CONF_WAIT", kLogPrefix, varNum_);
        SetState(G_DWNLDR_USER_CONF_WAIT);
    }
}

// 3: the recording found is shown, recorded anew or the run cancelled, as the user answers.
void TBufDownloader::UserConfWait()
{
    varNum_ = 0;
    if (skipQuestion_) {
        SetState(G_DWNLDR_SET_DLOG_ADDR);
        return;
    }
    if (!threadGoToStart_ && !questionAsked_) {
        setMatches_ = true;
        bool empty = true;
        for (int i = 0; i < channels_; ++i) {
            const uint32_t key = handOver_.RecordedVarKeys[size_t(i)].load();
            if (key != expectedKeys_[size_t(i)]) setMatches_ = false;
            if (key != 0) empty = false;
        }
        if (setMatches_) {
            // Just reconfigured to this very recording: it is what the user asked to see.
            if (std::exchange(expectHeld_, false)) {
                SetState(G_DWNLDR_LOAD_BEGIN);
                return;
            }
            question_ = Question::SameSet;
        } else if (empty) {
            userDataConf_ = ANSWER_NONE;
            if (firedAt_) firedAt_->store(0.0);
            SetState(G_DWNLDR_SET_DLOG_ADDR);
            return;
        } else {
            question_ = Question::OtherSet;
        }
        Log(5, "G_DWNLDR_USER_CONF_WAIT: ThreadGoToStart = 1");
        threadGoToStart_ = true;
        userDataConf_ = ANSWER_NONE;
    }
    switch (userDataConf_) {
    case ANSWER_SHOW:
        Log(5, "G_DWNLDR_USER_CONF_WAIT: UserDataConf == 1 (load existing data)");
        questionAsked_ = false;
        if (setMatches_) {
            SetState(G_DWNLDR_LOAD_BEGIN);
        } else {
            // The main loop puts the recorded variables on the channels and starts anew.
            status_ = STATUS_FREE;
            SetHandOverState(handOver_, 1);
        }
        break;
    case ANSWER_RECORD_AGAIN:
        Log(5, "G_DWNLDR_USER_CONF_WAIT: UserDataConf == 2 (get data again)");
        questionAsked_ = false;
        if (firedAt_) firedAt_->store(0.0);
        SetState(G_DWNLDR_SET_DLOG_ADDR);
        break;
    case ANSWER_CANCEL:
        Log(5, "G_DWNLDR_USER_CONF_WAIT: UserDataConf == 3 (cancel operation)");
        questionAsked_ = false;
        status_ = STATUS_FREE;
        life_.Stop();
        break;
    default: break;
    }
}

// 4, 5: which variable each channel records.
void TBufDownloader::SetAddress()
{
    holdsRecording_ = false;  // recorded anew: a recording the drive held is of no more use
    Offered(OfferSdoWrite(static_cast<uint8_t>(node_), addrObject_ + varNum_, expectedKeys_[size_t(varNum_)]),
            G_DWNLDR_SET_DLOG_ADDR_ANS);
}

void TBufDownloader::SetAddressAnswer()
{
    int32_t value = 0;
    if (!Answered(addrObject_ + varNum_, G_DWNLDR_SET_DLOG_ADDR, value)) return;
    if (++varNum_ < channels_) {
        SetState(G_DWNLDR_SET_DLOG_ADDR);
        return;
    }
    varNum_ = 0;
    SetState(restartFirst_ ? G_DWNLDR_RESTART_STOP : G_DWNLDR_CHECK_DLOG_ADDR);
}

// 28, 29: the addresses read back before the start: a drive that restarted unseen has lost them.
void TBufDownloader::CheckAddress()
{
    Offered(OfferSdoRead(static_cast<uint8_t>(node_), addrObject_ + varNum_), G_DWNLDR_CHECK_DLOG_ADDR_ANS);
}

void TBufDownloader::CheckAddressAnswer()
{
    int32_t value = 0;
    if (!Answered(addrObject_ + varNum_, G_DWNLDR_CHECK_DLOG_ADDR, value)) return;
    const uint32_t expected = expectedKeys_[size_t(varNum_)];
    if (static_cast<uint32_t>(value) != expected) {
        LogLineF(2, "%sG_DWNLDR_CHECK_DLOG_ADDR_ANS: channel %d holds 0x%08X, 0x%08X was written", kLogPrefix,
                 varNum_ + 1, static_cast<unsigned>(value), static_cast<unsigned>(expected));
        if (value == 0) {
            RestartFail(true);
        } else {
            ReportError(FormatTranslated("Ошибка осциллографа: устройство не приняло переменную канала %d",
                                         varNum_ + 1),
                        true);
            Fail();
        }
        return;
    }
    if (++varNum_ < channels_) {
        SetState(G_DWNLDR_CHECK_DLOG_ADDR);
        return;
    }
    varNum_ = channels_ - 1;
    SetState(G_DWNLDR_START);
}

// 19-21: a new configuration stops the recorder and pauses before the start.
void TBufDownloader::RestartStop()
{
    const uint32_t control = uint32_t(MaskLocked()) | CONTROL_STOP | uint32_t(divider_) << 16;
    Offered(OfferSdoWrite(static_cast<uint8_t>(node_), controlObject_, control), G_DWNLDR_RESTART_STOP_ANS);
}

void TBufDownloader::RestartStopAnswer()
{
    int32_t value = 0;
    if (!Answered(controlObject_, G_DWNLDR_RESTART_STOP, value)) return;
    restartFirst_ = false;
    pauseCount_ = 0;
    SetState(G_DWNLDR_RESTART_PAUSE);
}

void TBufDownloader::RestartPause()
{
    if (++pauseCount_ > kRestartPauseTicks) {
        varNum_ = 0;
        SetState(G_DWNLDR_CHECK_DLOG_ADDR);
    }
}

// 6-9: a recording, waited for without a time limit (a drive may wait hours for its trigger).
void TBufDownloader::StartRecording()
{
    const uint32_t control = uint32_t(MaskLocked()) | CONTROL_START | uint32_t(divider_) << 16;
    readyPolled_ = false;
    echoesControl_ = false;
    readBackChannel_ = -1;
    recording_ = true;
    Offered(OfferSdoWrite(static_cast<uint8_t>(node_), controlObject_, control), G_DWNLDR_START_ANS);
}

// The wait for a recording has no time limit (a drive may wait hours for its trigger), but a drive
// that restarted has forgotten the recording and would never report it. Its boot-up ends the wait
// (the watch of the run); a Control read-back without the divider and mask it carried at the first
// poll ends it too, for a restart whose boot-up never came. For a drive whose first poll did not
// echo them (one that does not, or one that had restarted already) every poll is followed by the
// used channels' address objects: a restarted drive holds 0 there.
bool TBufDownloader::ControlLost(uint32_t control)
{
    const uint32_t written = uint32_t(divider_) << 16 | uint32_t(MaskLocked());
    const bool carries = (control & 0x00FF000Fu) == written;
    bool lost = false;
    if (!readyPolled_) echoesControl_ = carries;
    else if (echoesControl_ && !carries) lost = true;
    readyPolled_ = true;
    if (lost) RestartFail(true);
    return lost;
}

int TBufDownloader::NextReadBackChannel(int channel) const
{
    for (int c = std::max(channel + 1, 0); c < channels_; ++c)
        if (channelElement_[size_t(c)] >= 0 && expectedKeys_[size_t(c)] != 0) return c;
    return -1;
}

bool TBufDownloader::AddressHeld(const char* stateName, int channel, uint32_t value)
{
    const uint32_t expected = expectedKeys_[size_t(channel)];
    if (value == expected) return true;
    LogLineF(2, "%s%s: channel %d holds 0x%08X, 0x%08X was written", kLogPrefix, stateName, channel + 1,
             static_cast<unsigned>(value), static_cast<unsigned>(expected));
    if (value == 0) {
        RestartFail(true);
    } else {
        // Another program set the channel up anew: its points are not the variable shown.
        ReportError(FormatTranslated("Ошибка осциллографа: устройство записывает в канале %d другую переменную",
                                     channel + 1),
                    true);
        Fail();
    }
    return false;
}

void TBufDownloader::StartAnswer()
{
    int32_t value = 0;
    if (Answered(controlObject_, G_DWNLDR_START, value)) SetState(G_DWNLDR_READY_CHECK);
}

void TBufDownloader::ReadyCheck()
{
    const int32_t object = readBackChannel_ < 0 ? controlObject_ : addrObject_ + readBackChannel_;
    Offered(OfferSdoRead(static_cast<uint8_t>(node_), object), G_DWNLDR_READY_CHECK_ANS);
}

void TBufDownloader::ReadyCheckAnswer()
{
    int32_t value = 0;
    if (readBackChannel_ >= 0) {
        if (!Answered(addrObject_ + readBackChannel_, G_DWNLDR_READY_CHECK, value)) return;
        if (!AddressHeld("G_DWNLDR_READY_CHECK_ANS", readBackChannel_, static_cast<uint32_t>(value))) return;
        readBackChannel_ = NextReadBackChannel(readBackChannel_);
        SetState(G_DWNLDR_READY_CHECK);
        return;
    }
    if (!Answered(controlObject_, G_DWNLDR_READY_CHECK, value)) return;
    const uint32_t control = static_cast<uint32_t>(value);
    if (ControlLost(control)) return;
    if (!(control & CONTROL_READY)) {
        // Control does not show what the drive lost: the address objects may.
        if (!echoesControl_) readBackChannel_ = NextReadBackChannel(-1);
        SetState(G_DWNLDR_READY_CHECK);
        return;
    }
    samples32_ = (control & CONTROL_32BIT) != 0;
    userDataConf_ = ANSWER_NONE;
    useBlock_ = (control & CONTROL_BLOCK) && useDlogBT_;
    heldDivider_ = 0;  // recorded by this run, with its own divider
    recording_ = false;
    holdsRecording_ = true;
    LogLine(5, useBlock_ ? "Device supports block transfer."
                         : "Device doesn't support block transfer or it is disabled in application settings.");
    SetState(G_DWNLDR_LOAD_BEGIN);
}

// 10: the fetch of the used channels begins.
void TBufDownloader::LoadBegin()
{
    answerRetries_ = sendRetries_ = pointNo_ = blockFailures_ = mismatches_ = 0;
    highHalf_ = false;
    varNum_ = FirstChannelLocked();
    loadBegan_ = true;
    captureDivider_ = heldDivider_ != 0 ? heldDivider_ : divider_;
    captureHeldDivider_ = heldDivider_;
    const double fired = firedAt_ ? firedAt_->exchange(0.0) : 0.0;
    captureTime_ = fired != 0.0 ? fired : now_();
    firedCapture_ = fired != 0.0;
    SetState(G_DWNLDR_POINT_REQ);
    PointRequest();
}

uint32_t TBufDownloader::RequestWord() const
{
    uint32_t w = uint32_t(varNum_ & 3) << 24 | uint32_t(pointNo_ & 0xFF) << 16 | (highHalf_ ? 1u << 26 : 0);
    if (channels_ > 4) w |= uint32_t(varNum_ & 15) << 28;
    return w;
}

// 11-14: one request, then the items one read after the other.
void TBufDownloader::PointRequest()
{
    uint32_t w = RequestWord();
    if (blockFailures_ > kBlockFailures) {
        useBlock_ = false;
        LogLine(3, "Block transfer attempts counter exceeded limit. Block transfer cancelled.");
    }
    if (useBlock_) {
        // The driver has one block receiver: wait while another operation holds it.
        if (!TakeBlockReceiver(this)) return;
        w |= 1;
    }
    const uint8_t node = static_cast<uint8_t>(node_);
    if (OfferSdoWrite(node, requestObject_, w)) {
        sendRetries_ = 0;
        SetState(G_DWNLDR_POINT_REQ_ANS);
        if (useBlock_ && dll_CO_BufTransferInitReceive) dll_CO_BufTransferInitReceive(node);
    } else {
        Offered(false, G_DWNLDR_POINT_REQ_ANS);
    }
}

void TBufDownloader::PointRequestAnswer()
{
    int32_t value = 0;
    if (Answered(requestObject_, G_DWNLDR_POINT_REQ, value))
        SetState(useBlock_ ? G_DWNLDR_BLOCK_RECV1 : G_DWNLDR_POINT_READ);
}

void TBufDownloader::PointRead()
{
    Offered(OfferSdoRead(static_cast<uint8_t>(node_), requestObject_), G_DWNLDR_POINT_READ_ANS);
}

void TBufDownloader::PointReadAnswer()
{
    int32_t value = 0;
    if (!Answered(requestObject_, G_DWNLDR_POINT_READ, value)) return;
    const uint32_t a = static_cast<uint32_t>(value);
    const int point = int((a >> 16) & 0xFF);
    const int channel = (a >> 28) ? int(a >> 28) : int((a >> 24) & 3);
    const bool half = (a >> 26) & 1;
    if (point != pointNo_ || channel != varNum_ || half != highHalf_) {
        // An echo of another item: the request again, for the whole point; a drive that keeps
        // answering another point is given up.
        if (++mismatches_ >= kMismatches) {
            LogLineF(2, "%sG_DWNLDR_POINT_READ_ANS: %d answers of another item for point %d of channel %d", kLogPrefix,
                     mismatches_, pointNo_, varNum_ + 1);
            ReportError(
                TranslateText("Ошибка осциллографа: устройство отвечает данными другой точки, загрузка остановлена")
                    .toStdString(),
                true);
            Fail(Failure::WrongPoints);
            return;
        }
        highHalf_ = false;
        SetState(G_DWNLDR_POINT_REQ);
        return;
    }
    const uint32_t low = a & 0xFFFF;
    uint32_t& word = rawWords_[size_t(varNum_)][size_t(pointNo_)];
    if (!samples32_) {
        word = wide_[size_t(varNum_)] ? low << 16 : low;
    } else if (half) {
        word |= low << 16;
    } else {
        word = low;
        if (!((a >> 27) & 1)) {
            // The high half of the same point comes with the next read.
            highHalf_ = true;
            SetState(G_DWNLDR_POINT_READ);
            return;
        }
    }
    highHalf_ = false;
    Publish(varNum_, pointNo_, pointNo_);
    NextPoint();
}

void TBufDownloader::NextPoint()
{
    mismatches_ = 0;
    if (++pointNo_ > kRecorderPoints - 1) {
        pointNo_ = 0;
        SetState(G_DWNLDR_NEXT_CHANNEL);
    } else {
        SetState(G_DWNLDR_POINT_READ);
    }
}

void TBufDownloader::Publish(int channel, int first, int last)
{
    for (int k = first; k <= last; ++k)
        samples_[size_t(channel)][size_t(k)] = static_cast<int32_t>(rawWords_[size_t(channel)][size_t(k)]);
}

// 15: on to the next used channel; after the last one the capture is complete.
void TBufDownloader::NextChannel()
{
    for (int c = varNum_ + 1; c < channels_; ++c) {
        if (channelElement_[size_t(c)] >= 0) {
            varNum_ = c;
            SetState(G_DWNLDR_POINT_REQ);
            return;
        }
    }
    readBackChannel_ = -1;
    SetState(G_DWNLDR_HELD_CHECK);
}

// 30, 31: the drive still holds the recording the points came from, and the variables on its
// channels, so the points are its. Then 32: no restart came before the check's last answer.
void TBufDownloader::HeldCheck()
{
    const int32_t object = readBackChannel_ < 0 ? controlObject_ : addrObject_ + readBackChannel_;
    Offered(OfferSdoRead(static_cast<uint8_t>(node_), object), G_DWNLDR_HELD_CHECK_ANS);
}

void TBufDownloader::HeldCheckAnswer()
{
    int32_t value = 0;
    if (readBackChannel_ < 0) {
        if (!Answered(controlObject_, G_DWNLDR_HELD_CHECK, value)) return;
        if (!(static_cast<uint32_t>(value) & CONTROL_READY)) {
            LogLineF(2, "%sG_DWNLDR_HELD_CHECK_ANS: Control 0x%08X holds no recording", kLogPrefix,
                     static_cast<unsigned>(value));
            RestartFail(true);
            return;
        }
    } else {
        if (!Answered(addrObject_ + readBackChannel_, G_DWNLDR_HELD_CHECK, value)) return;
        if (!AddressHeld("G_DWNLDR_HELD_CHECK_ANS", readBackChannel_, static_cast<uint32_t>(value))) return;
    }
    readBackChannel_ = NextReadBackChannel(readBackChannel_);
    if (readBackChannel_ >= 0) {
        SetState(G_DWNLDR_HELD_CHECK);
        return;
    }
    // The trigger may report the firing that completed this recording only while it is fetched
    // (its read waits behind the fetch's transfers): that is still the capture's time.
    if (!firedCapture_ && firedAt_) {
        const double fired = firedAt_->exchange(0.0);
        if (fired != 0.0) captureTime_ = fired;
    }
    // The check's answers may still have come from a new life whose restart the drive's next
    // heartbeat is yet to show (its boot-up lost).
    life_.AwaitHeartbeat();
    SetState(G_DWNLDR_LIFE_CHECK);
}

// 32: once per step, never a wait.
void TBufDownloader::LifeCheck()
{
    if (!life_.Watching()) {
        captureConfirmed_ = true;
        SetState(G_DWNLDR_STOP);
        return;
    }
    switch (life_.Confirmation()) {
    case DriveLife::Life::Pending: return;
    case DriveLife::Life::Confirmed:
        captureConfirmed_ = true;
        SetState(G_DWNLDR_STOP);
        return;
    case DriveLife::Life::Restarted: RestartFail(); return;
    case DriveLife::Life::Silent:
        LogLineF(2, "%sG_DWNLDR_LIFE_CHECK: no heartbeat of the device after its last answer", kLogPrefix);
        noAnswer_ = true;
        Fail();
        return;
    }
}

// 16, 17: the recorder stops (and forgets the recording), the run ends free.
void TBufDownloader::StopRecorder()
{
    const uint32_t control = uint32_t(divider_) << 16 | CONTROL_STOP;
    Offered(OfferSdoWrite(static_cast<uint8_t>(node_), controlObject_, control), G_DWNLDR_STOP_ANS);
}

void TBufDownloader::StopAnswer()
{
    int32_t value = 0;
    if (!Answered(controlObject_, G_DWNLDR_STOP, value)) return;
    completed_ = captureConfirmed_;
    status_ = STATUS_FREE;
    life_.Stop();
    SetState(G_DWNLDR_IDLE);
    timer_.Stop();
}

// 18, 22, 23: a channel by block transfer (in two halves for 32-bit points).
bool TBufDownloader::ReceiveBlock(uint16_t* words, int badLengthLogLevel)
{
    CO_BUF_TRANSFER_STATUS status{};
    status.receive = CO_BUF_FAILED;
    if (dll_CO_BufTransferGetStatus) dll_CO_BufTransferGetStatus(&status);
    if (status.receive == CO_BUF_RUNNING) return false;
    if (status.receive != CO_BUF_COMPLETE) {
        LogLine(2, "Error during block transfer. Trying againg...");
        ++blockFailures_;
        SetState(G_DWNLDR_POINT_REQ);
        return false;
    }
    uint16_t length = 0;
    if (!dll_CO_BufTransferGetRxData || !dll_CO_BufTransferGetRxData(words, &length) || length != kRecorderPoints) {
        LogLine(badLengthLogLevel, "Bad packet received during block transfer. Using slow loading 'point by point'...");
        SetState(G_DWNLDR_POINT_READ);
        return false;
    }
    // As for any answer: a block with a restart seen is none of the recording's.
    if (life_.Restarted()) {
        RestartFail();
        return false;
    }
    return true;
}

void TBufDownloader::BlockReceive1()
{
    uint16_t words[kRecorderPoints] = {};
    if (!ReceiveBlock(words, 3)) return;
    auto& channel = rawWords_[size_t(varNum_)];
    if (!samples32_) {
        const bool wide = wide_[size_t(varNum_)];
        for (int k = 0; k < kRecorderPoints; ++k) channel[size_t(k)] = wide ? uint32_t(words[k]) << 16 : words[k];
        Publish(varNum_, 0, kRecorderPoints - 1);
        pointNo_ = 0;
        SetState(G_DWNLDR_NEXT_CHANNEL);
        return;
    }
    for (int k = 0; k < kRecorderPoints / 2; ++k)
        channel[size_t(k)] = words[2 * k] | uint32_t(words[2 * k + 1]) << 16;
    const uint8_t node = static_cast<uint8_t>(node_);
    const uint32_t w = RequestWord() | 2;
    if (OfferSdoWrite(node, requestObject_, w)) {
        sendRetries_ = 0;
        SetState(G_DWNLDR_BLOCK_REQ2_ANS);
        if (dll_CO_BufTransferInitReceive) dll_CO_BufTransferInitReceive(node);
    } else {
        Offered(false, G_DWNLDR_BLOCK_REQ2_ANS);
    }
}

void TBufDownloader::SecondHalfAnswer()
{
    int32_t value = 0;
    if (Answered(requestObject_, G_DWNLDR_POINT_REQ, value)) SetState(G_DWNLDR_BLOCK_RECV2);
}

void TBufDownloader::BlockReceive2()
{
    uint16_t words[kRecorderPoints] = {};
    if (!ReceiveBlock(words, 2)) return;
    auto& channel = rawWords_[size_t(varNum_)];
    for (int k = 0; k < kRecorderPoints / 2; ++k)
        channel[size_t(kRecorderPoints / 2 + k)] = words[2 * k] | uint32_t(words[2 * k + 1]) << 16;
    Publish(varNum_, 0, kRecorderPoints - 1);
    pointNo_ = 0;
    SetState(G_DWNLDR_NEXT_CHANNEL);
}
