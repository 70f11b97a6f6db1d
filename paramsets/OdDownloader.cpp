#include "paramsets/OdDownloader.h"

#include "canopen/DeviceList.h"
#include "canopen/OdTree.h"
#include "canopen/SdoSteps.h"
#include "canopen/ValueTexts.h"
#include "common/Language.h"
#include "common/Logger.h"

TodDownloader::TodDownloader(TNodeRecord& copy, int node, EndCallback onEnd, ProgressCallback onProgress,
                             DriveLife::BootCounter bootUps)
    : copy_(copy),
      node_(node),
      onEnd_(std::move(onEnd)),
      onProgress_(std::move(onProgress)),
      texts_(TextBaseForKey(copy.manufacturerKey)),
      textLanguage_(MainTextMode.load()),
      life_(std::move(bootUps))
{
}

TodDownloader::~TodDownloader() { timer_.Stop(); }

void TodDownloader::Start()
{
    timer_.Start(kPeriodMs, [this] { TimerCalc(); });
}

void TodDownloader::AddMessage(const std::string& line) { messages_.push_back(line); }

void TodDownloader::StoreValue(TOdElement& e, int32_t value, uint8_t status)
{
    e.value = value;
    FormatElementValue(e, static_cast<int16_t>(e.scaleFormat), e.scaleBase, textLanguage_, *texts_);
    e.infoText = e.valueText;
    e.requestStatus = status;
}

void TodDownloader::Finish(bool ready)
{
    if (!ready) {
        AddMessage(TranslateText("Процесс загрузки прерван").toStdString());
        // Values whose life was not confirmed may be of two lives: none of them is the drive's.
        if (confirming_) current_ = 0;
        // What was not read still holds the copied dictionary's values: none of them is the
        // device's, so none may be saved or written as if it were.
        for (int32_t k = current_; k < copy_.num_items; ++k)
            if (TOdElement* e = copy_.ElementAt(k)) e->requestStatus = OD_REQUEST_ERROR;
    }
    life_.Stop();
    link_.RestoreTurbo();
    timer_.Stop();
    // Published before the end callback is queued: whoever sees the end state may read the results.
    SetState(ready ? ODDOWNLOADER_READY : ODDOWNLOADER_ERROR);
    link_.Post([this] {
        if (onEnd_) onEnd_(*this);
    });
}

void TodDownloader::NoAnswer()
{
    AddMessage(TranslateText("Устройство не отвечает").toStdString());
    Finish(false);
}

void TodDownloader::NodeLeft()
{
    AddMessage(FormatTranslated("Устройство (узел %d) пропало из сети.", node_));
    Finish(false);
}

void TodDownloader::AwaitLife()
{
    // The last answer may have come from a new life whose restart only the drive's next heartbeat
    // shows: the values are the drive's once that heartbeat has come without one.
    life_.AwaitHeartbeat();
    confirming_.store(true, std::memory_order_release);
    ConfirmLife();
}

void TodDownloader::ConfirmLife()
{
    switch (life_.Confirmation()) {
    case DriveLife::Life::Pending: break;
    case DriveLife::Life::Confirmed: Finish(true); break;
    case DriveLife::Life::Restarted: DriveRestarted(); break;
    case DriveLife::Life::Silent:
        LogLineF(2, "TodDownloader::TimerCalc: no heartbeat of node %d came after the last answer: the values read are dropped",
                 node_);
        NoAnswer();
        break;
    }
}

void TodDownloader::DriveRestarted()
{
    restarted_.store(true, std::memory_order_release);
    // What the run said of single elements is moot now (an element silent while the drive started
    // up is no element to look into): the restart is the one thing to say, first.
    messages_.clear();
    AddMessage(TranslateText("Устройство перезапустилось во время чтения параметров").toStdString());
    LogLineF(2, "TodDownloader::TimerCalc: node %d restarted during the download: the values read are dropped", node_);
    // Every value read so far is of the life before: none of them is the drive's now.
    current_ = 0;
    Finish(false);
}

void TodDownloader::TimerCalc()
{
    const uint8_t node = static_cast<uint8_t>(node_);
    TOdElement* e = copy_.ElementAt(current_);
    if (!Ended() && stopAsked_.load(std::memory_order_acquire)) {
        AddMessage(TranslateText("Операция остановлена пользователем.").toStdString());
        Finish(false);
        return;
    }
    // A restart ends the run whatever the step would do: an answer from now on may be of the new
    // life. The step that ends the run comes after the one that took the last answer, so this is
    // also asked after the last answer.
    if (State() != ODDOWNLOADER_INIT && !Ended() && life_.Restarted()) {
        DriveRestarted();
        return;
    }
    switch (State()) {
    case ODDOWNLOADER_INIT:
        refusals_ = 0;
        failures_ = 0;
        messages_.clear();
        unread_.clear();
        current_ = 0;
        confirming_ = false;
        restarted_ = false;
        life_.Start(node);
        silence_.Start();
        link_.SaveTurbo();
        if (copy_.num_items <= 0) Finish(true);
        else SetState(ODDOWNLOADER_READ_VALUE);
        break;

    case ODDOWNLOADER_READ_VALUE:
        if (!e) {  // a position the model could not place has nowhere to keep a value
            SetState(ODDOWNLOADER_NEXT_VALUE);
            break;
        }
        if (OfferSdoRead(node, current_)) {
            refusals_ = 0;
            SetState(ODDOWNLOADER_READ_VALUE_ANS);
        } else if (refusals_++ > kRefusalLimit) {
            AddMessage(TranslateText("Не могу запросить ").toStdString() + ElementCaption(*e));
            refusals_ = 0;
            Finish(false);
        }
        break;

    case ODDOWNLOADER_READ_VALUE_ANS: {
        int32_t value = 0;
        const SdoPoll poll = PollSdoAnswer(node, current_, value);
        if (poll == SdoPoll::Done || poll == SdoPoll::ErrorAnswer) silence_.Heard();
        switch (poll) {
        case SdoPoll::Pending:
            if (silence_.Expired()) NoAnswer();
            break;
        case SdoPoll::DriverFailed:
            AddMessage(TranslateText("Ошибка. Что-то с работой драйвера CANOpen...").toStdString());
            Finish(false);
            break;
        case SdoPoll::Done:
            failures_ = 0;
            StoreValue(*e, value, OD_VALUE_VALID);
            SetState(ODDOWNLOADER_NEXT_VALUE);
            break;
        case SdoPoll::TimedOut:
            // A node that left, or that has answered nothing for long, answers no element: asking
            // each one 22 times would take hours.
            if (NodeGone(node)) {
                NodeLeft();
                break;
            }
            if (silence_.Expired()) {
                NoAnswer();
                break;
            }
            [[fallthrough]];
        case SdoPoll::ErrorAnswer:
            if (failures_++ <= kAnswerFailureLimit) {
                SetState(ODDOWNLOADER_READ_VALUE);
                break;
            }
            StoreValue(*e, 0, OD_REQUEST_ERROR);
            unread_.push_back(current_);
            AddMessage(TranslateText("Ошибка. Не могу прочитать ").toStdString() + ElementCaption(*e));
            AddMessage(TranslateText("Попробуйте обновить словарь").toStdString());
            failures_ = 0;
            SetState(ODDOWNLOADER_NEXT_VALUE);
            break;
        }
        break;
    }

    case ODDOWNLOADER_NEXT_VALUE:
        if (confirming_) {
            ConfirmLife();
            break;
        }
        ++current_;
        refusals_ = 0;
        failures_ = 0;
        if (current_ < copy_.num_items) {
            SetState(ODDOWNLOADER_READ_VALUE);
            const int percent = static_cast<int>(static_cast<int64_t>(current_) * 100 / copy_.num_items);
            link_.Post([this, percent] {
                if (onProgress_) onProgress_(percent);
            });
        } else {
            AwaitLife();
        }
        break;

    default:  // READY, ERROR: the run has ended
        break;
    }
}
