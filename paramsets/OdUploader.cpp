#include "paramsets/OdUploader.h"

#include "canopen/SdoSteps.h"
#include "canopen/TypeWord.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "paramsets/ParamsFile.h"

#include <algorithm>

namespace {

const char* const kLogPrefix = "TodUploader::TimerCalc: ";

// The log line with the element's caption in the place of "%s".
std::string LogText(std::string_view format, const std::string& caption)
{
    std::string line(format);
    if (const size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, caption);
    return kLogPrefix + line;
}

}  // namespace

TodUploader::TodUploader(const TNodeRecord& image, const CheckedVector& selection, int node, EndCallback onEnd,
                         ProgressCallback onProgress)
    : node_(node), onEnd_(std::move(onEnd)), onProgress_(std::move(onProgress))
{
    const TNodeRecord* device = node >= 0 && node < kNodeCount && CO_OD[node].ready == 1 ? &CO_OD[node] : nullptr;
    const int32_t count = std::min<int32_t>(image.num_items, static_cast<int32_t>(selection.size()));
    for (int32_t k = 0; k < count; ++k) {
        const TOdElement* e = image.ElementAt(k);
        if (!selection[k] || !e || IsObjectHeader(image, k) || ValueUnknown(*e)) continue;
        Item item;
        item.imageAbs = k;
        item.index = e->index;
        item.subindex = e->subindex;
        item.value = static_cast<uint32_t>(e->value);
        item.caption = ElementCaption(*e);
        item.deviceAbs = device ? FindOdElement(e->index, e->subindex, *device) : -1;
        if (const TOdElement* d = device ? device->ElementAt(item.deviceAbs) : nullptr) item.deviceType = d->type;
        items_.push_back(std::move(item));
    }
}

TodUploader::~TodUploader() { timer_.Stop(); }

void TodUploader::Start()
{
    timer_.Start(kPeriodMs, [this] { TimerCalc(); });
}

void TodUploader::Trouble(const std::string& message, int logLevel, const std::string& logFormat)
{
    messages_.push_back(message);
    problem_ = true;
    LogLine(logLevel, LogText(logFormat, current_ < items_.size() ? items_[current_].caption : std::string()));
}

void TodUploader::Offered(bool accepted, int32_t next, const std::string& refusal, const char* logFormat)
{
    if (accepted) {
        refusals_ = 0;
        SetState(next);
    } else if (refusals_++ > kRefusalLimit) {
        Trouble(refusal, 2, logFormat);
        refusals_ = 0;
        Finish(false);
    }
}

bool TodUploader::LinkEndsOrWaits(SdoPoll poll, const std::string& state)
{
    if (poll == SdoPoll::Done || poll == SdoPoll::ErrorAnswer) silence_.Heard();
    const bool waiting = poll == SdoPoll::Pending;
    if (poll == SdoPoll::DriverFailed) {
        Trouble(TranslateText("Ошибка. Что-то с работой драйвера CANOpen...").toStdString(), 2,
                state + ": CANopen DLL error");
    } else if (poll == SdoPoll::TimedOut && NodeGone(static_cast<uint8_t>(node_))) {
        // A node that left answers nothing more: asking 22 times per element would take minutes.
        Trouble(TranslateText("Устройство не отвечает").toStdString(), 2, state + ": the node left ('%s')");
    } else if ((waiting || poll == SdoPoll::TimedOut) && silence_.Expired()) {
        // Nor does one that has answered nothing for long, though its heartbeat goes on.
        Trouble(TranslateText("Устройство не отвечает").toStdString(), 2,
                state + ": the node has answered nothing for too long ('%s')");
    } else {
        return waiting;
    }
    Finish(false);
    return true;
}

void TodUploader::AskAgain(int32_t again, const std::string& failure, const char* logFormat)
{
    if (failures_++ <= kAnswerFailureLimit) {
        SetState(again);
        return;
    }
    Trouble(failure, 2, logFormat);
    failures_ = 0;
    Finish(false);
}

void TodUploader::Finish(bool ready)
{
    LogLine(5, std::string(kLogPrefix) + (ready ? "ODUPLOADER_READY" : "ODUPLOADER_ERROR"));
    if (!ready) messages_.push_back(TranslateText("Процесс загрузки прерван").toStdString());
    timer_.Stop();
    link_.RestoreTurbo();
    SetState(ready ? ODUPLOADER_READY : ODUPLOADER_ERROR);
    const int success = ready ? 1 : 0;
    const int problem = problem_ ? 1 : 0;
    link_.Post([this, success, problem] {
        if (onEnd_) onEnd_(success, problem);
    });
}

// The driver hands back a value zero-extended from the element's width; a file may hold the same
// value sign-extended. Both are the same value to the device.
bool TodUploader::ReadBackMatches(const Item& item, int32_t answer) const
{
    return ReadValueByWidth(item.deviceType, answer) ==
           ReadValueByWidth(item.deviceType, static_cast<int32_t>(item.value));
}

void TodUploader::TimerCalc()
{
    const uint8_t node = static_cast<uint8_t>(node_);
    const int32_t state = State();
    if (state >= ODUPLOADER_READY) return;
    const bool entered = state != prevState_;
    prevState_ = state;
    Item* item = current_ < items_.size() ? &items_[current_] : nullptr;
    const std::string caption = item ? item->caption : std::string();

    switch (state) {
    case ODUPLOADER_INIT_MAIN:
        if (entered) LogLine(5, std::string(kLogPrefix) + "ODUPLOADER_INIT_MAIN");
        refusals_ = failures_ = rewrites_ = 0;
        current_ = 0;
        problem_ = false;
        messages_.clear();
        differing_ = 0;
        written_ = 0;
        for (Item& i : items_) {
            i.written = false;
            i.confirmed = false;
        }
        silence_.Start();
        link_.SaveTurbo();
        if (items_.empty()) {
            messages_.push_back(TranslateText("Не найдены объекты для загрузки").toStdString());
            LogLine(3, std::string(kLogPrefix) + "ODUPLOADER_INIT_MAIN: No objects to upload values");
            problem_ = true;
            Finish(true);
        } else {
            SetState(ODUPLOADER_SEND_VALUE);
        }
        break;

    case ODUPLOADER_SEND_VALUE:
        if (item->deviceAbs < 0) {
            Trouble(TranslateText("Не могу отправить ").toStdString() + caption +
                        TranslateText(" - не найдено в текущем устройстве").toStdString(),
                    3, "ODUPLOADER_SEND_VALUE: Can't send '%s' - not found in the current device");
            SetState(ODUPLOADER_NEXT_VALUE);
        } else {
            Offered(OfferSdoWrite(node, item->deviceAbs, item->value), ODUPLOADER_SEND_VALUE_ANS,
                    TranslateText("Не могу отправить ").toStdString() + caption,
                    "ODUPLOADER_SEND_VALUE: Can't send '%s'");
        }
        break;

    case ODUPLOADER_SEND_VALUE_ANS: {
        int32_t value = 0;
        const SdoPoll poll = PollSdoAnswer(node, item->deviceAbs, value);
        if (LinkEndsOrWaits(poll, "ODUPLOADER_SEND_VALUE_ANS")) break;
        if (poll == SdoPoll::Done) {
            failures_ = 0;
            if (!item->written) {
                item->written = true;
                written_.fetch_add(1, std::memory_order_release);
            }
            SetState(ODUPLOADER_READ_VALUE);
        } else if (poll == SdoPoll::ErrorAnswer) {
            // The device refused this one element (no such object, read-only, out of range): the
            // others may still go.
            Trouble(TranslateText("Не могу записать ").toStdString() + caption +
                        TranslateText(". Похоже, элемента нет.").toStdString(),
                    3, "ODUPLOADER_SEND_VALUE_ANS: Can't write to '%s'. There is no such object?");
            failures_ = 0;
            SetState(ODUPLOADER_NEXT_VALUE);
        } else {
            AskAgain(ODUPLOADER_SEND_VALUE, TranslateText("Ошибка. Выходит таймаут отправки сообщения ").toStdString() + caption,
                     "ODUPLOADER_SEND_VALUE_ANS: Timed out sending SDO-request for '%s'");
        }
        break;
    }

    case ODUPLOADER_READ_VALUE:
        Offered(OfferSdoRead(node, item->deviceAbs), ODUPLOADER_READ_VALUE_ANS,
                TranslateText("Не могу запросить ").toStdString() + caption, "ODUPLOADER_READ_VALUE: Can't request '%s'");
        break;

    case ODUPLOADER_READ_VALUE_ANS: {
        int32_t value = 0;
        const SdoPoll poll = PollSdoAnswer(node, item->deviceAbs, value);
        if (LinkEndsOrWaits(poll, "ODUPLOADER_READ_VALUE_ANS")) break;
        if (poll != SdoPoll::Done) {
            AskAgain(ODUPLOADER_READ_VALUE, TranslateText("Ошибка. Не могу прочитать ").toStdString() + caption,
                     "ODUPLOADER_READ_VALUE_ANS: Can't read '%s'");
            break;
        }
        failures_ = 0;
        if (ReadBackMatches(*item, value)) {
            rewrites_ = 0;
            item->confirmed = true;
            SetState(ODUPLOADER_NEXT_VALUE);
        } else if (rewrites_++ <= kRewriteLimit) {
            SetState(ODUPLOADER_SEND_VALUE);
        } else {
            rewrites_ = 0;
            ++differing_;
            Trouble(TranslateText("Прочитанное значение ").toStdString() + caption +
                        TranslateText(" отличается от записанного. Видимо, ПО устройства внутренне управляет "
                                      "этим элементом.")
                            .toStdString(),
                    3, "ODUPLOADER_READ_VALUE_ANS: The value read from '%s' differs from the value was sent");
            SetState(ODUPLOADER_NEXT_VALUE);
        }
        break;
    }

    case ODUPLOADER_NEXT_VALUE:
        // Every element starts with its own allowances.
        refusals_ = failures_ = rewrites_ = 0;
        if (++current_ < items_.size()) {
            SetState(ODUPLOADER_SEND_VALUE);
            const int percent = static_cast<int>((current_ + 1) * 100 / items_.size());
            link_.Post([this, percent] {
                if (onProgress_) onProgress_(percent);
            });
        } else {
            messages_.push_back(TranslateText("Завершено.").toStdString());
            Finish(true);
        }
        break;

    default: break;
    }
}
