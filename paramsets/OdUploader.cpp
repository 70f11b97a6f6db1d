/*
 * Writes chosen values into one node over SDO as a state machine: a timer step does one small
 * piece of work and stores the state for the next. An element goes through SEND_VALUE,
 * SEND_VALUE_ANS, READ_VALUE, READ_VALUE_ANS and NEXT_VALUE, with ways back for refusals, failed
 * answers and differing read-backs. The last pass uses the same read states with verifying_ set,
 * and confirming_ then turns NEXT_VALUE into the wait for a heartbeat. The helpers share current_,
 * the element in hand, and the counters of refusals, failures and rewrites. A run that ends by
 * itself does so through Finish.
 */
#include "paramsets/OdUploader.h"

#include "canopen/ErrorReporter.h"
#include "canopen/SdoSteps.h"
#include "canopen/TypeWord.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "paramsets/ParamsFile.h"

#include <algorithm>

namespace {

const char* const kLogPrefix = "TodUploader::TimerCalc: ";

// A log line of the uploader.
std::string Prefixed(std::string_view text)
{
    std::string line(kLogPrefix);
    line.append(text);
    return line;
}

// The log line with the element's caption in the place of "%s".
std::string LogText(std::string_view format, const std::string& caption)
{
    // Only the first "%s" is replaced, and the text is never used as a printf format, so a percent
    // sign in a caption stays as it is. "Can't read '%s'" with the caption Speed gives "Can't read
    // 'Speed'" after the prefix; a text without "%s" passes unchanged.
    std::string line(format);
    if (const size_t at = line.find("%s"); at != std::string::npos) line.replace(at, 2, caption);
    return kLogPrefix + line;
}

}  // namespace

TodUploader::TodUploader(const TNodeRecord& image, const CheckedVector& selection, int node, EndCallback onEnd,
                         ProgressCallback onProgress, DriveLife::BootCounter bootUps)
    : node_(node), onEnd_(std::move(onEnd)), onProgress_(std::move(onProgress)), life_(std::move(bootUps))
{
    // A node out of range or without a ready dictionary gives no device. Its items then keep
    // deviceAbs -1 and are reported as not found when their turn comes, which is trouble with
    // elements and does not abort the run.
    const TNodeRecord* device = node >= 0 && node < kNodeCount && CO_OD[node].ready == 1 ? &CO_OD[node] : nullptr;
    // Elements past the end of a shorter selection count as not selected.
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
        // The width for the read-back comparison comes from the device's own dictionary, not from
        // the image.
        if (const TOdElement* d = device ? device->ElementAt(item.deviceAbs) : nullptr) item.deviceType = d->type;
        items_.push_back(std::move(item));
    }
}

// The timer's callback captures this and works on the members, so stepping has to stop before any
// of them is destroyed.
TodUploader::~TodUploader() { timer_.Stop(); }

void TodUploader::Start()
{
    timer_.Start(kPeriodMs, [this] { TimerCalc(); });
}

void TodUploader::Trouble(const std::string& message, int logLevel, const std::string& logFormat)
{
    // Noting trouble does not end the run: the caller goes on to the next element or calls Finish
    // itself. The logged caption is that of current_, so current_ must point at the element meant.
    messages_.push_back(message);
    problem_ = true;
    LogLine(logLevel, LogText(logFormat, current_ < items_.size() ? items_[current_].caption : std::string()));
}

void TodUploader::Offered(bool accepted, int32_t next, const std::string& refusal, const char* logFormat)
{
    // A refusal leaves the state as it is, so the next step offers the same request again. The
    // counter is compared before it grows: 1001 refusals in a row are borne and the 1002nd aborts,
    // at 5 ms a step after about five seconds.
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
    // An error answer is still an answer: it proves the node alive as well as a good one does.
    if (poll == SdoPoll::Done || poll == SdoPoll::ErrorAnswer) silence_.Heard();
    const bool waiting = poll == SdoPoll::Pending;
    if (poll == SdoPoll::DriverFailed) {
        Trouble(TranslateText("Ошибка. Что-то с работой драйвера CANOpen...").toStdString(), 2,
                state + ": CANopen DLL error");
    } else if (poll == SdoPoll::TimedOut && NodeGone(static_cast<uint8_t>(node_))) {
        // A node that left answers nothing more: asking 22 times per element would take minutes.
        Trouble(FormatTranslated("Устройство (узел %d) пропало из сети.", node_), 2, state + ": the node left ('%s')");
    } else if ((waiting || poll == SdoPoll::TimedOut) && silence_.Expired()) {
        // Nor does one that has answered nothing for long, though its heartbeat goes on.
        Trouble(TranslateText("Устройство не отвечает").toStdString(), 2,
                state + ": the node has answered nothing for too long ('%s')");
    } else {
        // Pending returns true here and leaves the state alone, so the next step polls again.
        // Done, an error answer and a plain timeout return false, and the caller deals with them.
        return waiting;
    }
    Finish(false);
    return true;
}

void TodUploader::AskAgain(int32_t again, const std::string& failure, const char* logFormat)
{
    // failures_ is compared before it grows, so the values 0 to 20 allow 21 repeats and the 22nd
    // failure aborts. The repeat goes back to the state that makes the request, because the old
    // one has no answer left to wait for.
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
    life_.Stop();
    LogLine(5, Prefixed(ready ? "ODUPLOADER_READY" : "ODUPLOADER_ERROR"));
    if (!ready) messages_.push_back(TranslateText("Процесс загрузки прерван").toStdString());
    timer_.Stop();
    link_.RestoreTurbo();
    // This store publishes the results: a thread that sees Ended() true may read messages_,
    // problem_, differing_ and the confirmed marks, so they must be final before it. It also makes
    // any later step return at once.
    SetState(ready ? ODUPLOADER_READY : ODUPLOADER_ERROR);
    const int success = ready ? 1 : 0;
    const int problem = problem_ ? 1 : 0;
    // Queued after the end state is stored, so onEnd_ finds Ended() true; both numbers are
    // captured by value and do not depend on later changes.
    link_.Post([this, success, problem] {
        if (onEnd_) onEnd_(success, problem);
    });
}

const char* UploadRestartedText(DriveLife::Sign sign)
{
    return sign == DriveLife::Sign::HeartbeatOnly
               ? TRANSLATABLE("Устройство перезапустилось во время загрузки параметров: записанные значения могли быть потеряны")
               : TRANSLATABLE("Устройство перезапустилось во время загрузки параметров: записанные значения потеряны");
}

void TodUploader::DriveRestarted()
{
    // What the drive took lives in its RAM: the restart took it back to its non-volatile memory.
    for (Item& i : items_) i.confirmed = false;
    // Set before Finish stores the end state, so whoever sees the run ended also sees that a
    // restart ended it.
    restarted_.store(true, std::memory_order_release);
    const std::string text = TranslateText(UploadRestartedText(life_.RestartSign())).toStdString();
    messages_.push_back(text);
    problem_ = true;
    LogLine(2, Prefixed("the device restarted during the upload: the values written are lost"));
    ReportError(text, true);
    Finish(false);
}

void TodUploader::VerifyNext(bool first)
{
    // Elements that were missing, refused or kept differing are not confirmed and are passed over,
    // so deviceAbs is valid for the read below. With the marks yes, no, yes the pass reads items 0
    // and 2; then k reaches 3 and the pass is over.
    size_t k = first ? 0 : current_ + 1;
    while (k < items_.size() && !items_[k].confirmed) ++k;
    if (k >= items_.size()) {
        LastPassDone();
        return;
    }
    current_ = k;
    // A refusal of the read offered below is not counted: READ_VALUE offers it again and counts
    // from zero.
    refusals_ = failures_ = 0;
    // The read goes out in the step that took the answer before: the pass costs about two steps a
    // value.
    SetState(OfferSdoRead(static_cast<uint8_t>(node_), items_[k].deviceAbs) ? ODUPLOADER_READ_VALUE_ANS
                                                                             : ODUPLOADER_READ_VALUE);
}

void TodUploader::LastPassDone()
{
    // Asked once more after the last answer: a restart whose boot-up came with it is seen now.
    if (life_.Restarted()) {
        DriveRestarted();
        return;
    }
    if (!changed_.empty()) {
        for (const size_t k : changed_) {
            // Trouble takes the caption for the log from current_, so it has to follow the loop.
            current_ = k;
            Trouble(TranslateText("Записанное значение ").toStdString() + items_[k].caption +
                        TranslateText(" изменилось в устройстве после записи").toStdString(),
                    2, "last pass: the value of '%s' changed after it was written");
        }
        const std::string text =
            TranslateText("Устройство не сохранило записанные значения: возможно, оно перезапустилось во время "
                          "загрузки параметров")
                .toStdString();
        messages_.push_back(text);
        ReportError(text, true);
        Finish(false);
        return;
    }
    // The drive answered every read-back; it holds the values once a heartbeat of its present life
    // shows no restart since the run began.
    life_.AwaitHeartbeat();
    // The flag must be set before NEXT_VALUE is run again: without it that state would advance
    // current_ instead of polling the heartbeat.
    confirming_.store(true, std::memory_order_release);
    SetState(ODUPLOADER_NEXT_VALUE);
    ConfirmLife();
}

void TodUploader::ConfirmLife()
{
    switch (life_.Confirmation()) {
    case DriveLife::Life::Pending: break;
    case DriveLife::Life::Confirmed:
        messages_.push_back(TranslateText("Завершено.").toStdString());
        Finish(true);
        break;
    case DriveLife::Life::Restarted: DriveRestarted(); break;
    case DriveLife::Life::Silent:
        // What the drive holds now nobody can tell.
        for (Item& i : items_) i.confirmed = false;
        Trouble(TranslateText("Устройство не отвечает").toStdString(), 2,
                "no heartbeat of the node came after the last read-back");
        Finish(false);
        break;
    }
}

// The driver hands back a value zero-extended from the element's width; a file may hold the same
// value sign-extended. Both are the same value to the device.
bool TodUploader::ReadBackMatches(const Item& item, int32_t answer) const
{
    // Both sides are reduced to the device's width first: for a signed 16-bit element the answer
    // 65535 and the file's -1 are the same value, while a plain comparison would cause needless
    // rewrites.
    return ReadValueByWidth(item.deviceType, answer) ==
           ReadValueByWidth(item.deviceType, static_cast<int32_t>(item.value));
}

void TodUploader::TimerCalc()
{
    const uint8_t node = static_cast<uint8_t>(node_);
    const int32_t state = State();
    // The ended states are the highest numbers, so one comparison covers READY and ERROR.
    if (state >= ODUPLOADER_READY) return;
    const bool entered = state != prevState_;
    prevState_ = state;
    // A restart ends the run whatever the step would do: nothing the drive answers now is of the
    // life the run wrote into.
    if (state != ODUPLOADER_INIT_MAIN && life_.Restarted()) {
        // INIT_MAIN is exempt from this check because life_ is started only there.
        DriveRestarted();
        return;
    }
    // Null only when current_ is past the end. The SEND and READ states use item unchecked: they
    // are entered only after current_ has been checked against items_.size(), or from a state that
    // already had an item.
    Item* item = current_ < items_.size() ? &items_[current_] : nullptr;
    const std::string caption = item ? item->caption : std::string();

    switch (state) {
    case ODUPLOADER_INIT_MAIN:
        if (entered) LogLine(5, Prefixed("ODUPLOADER_INIT_MAIN"));
        refusals_ = failures_ = rewrites_ = 0;
        current_ = 0;
        problem_ = false;
        messages_.clear();
        differing_ = 0;
        written_ = 0;
        verified_ = 0;
        for (Item& i : items_) {
            i.written = false;
            i.confirmed = false;
        }
        verifying_ = false;
        confirming_ = false;
        changed_.clear();
        restarted_ = false;
        // Both watches start before the first write, so that a restart or silence during any write
        // counts. SaveTurbo is paired with RestoreTurbo in Finish.
        life_.Start(node);
        silence_.Start();
        link_.SaveTurbo();
        if (items_.empty()) {
            messages_.push_back(TranslateText("Не найдены объекты для загрузки").toStdString());
            LogLine(3, Prefixed("ODUPLOADER_INIT_MAIN: No objects to upload values"));
            // An empty run ends READY, not ERROR, but with problem set: the callback gets success
            // 1 and problem 1.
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
            // A rewrite is acknowledged again, so only the first acknowledgement counts; Written()
            // thus never exceeds Count().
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
        if (verifying_) {
            verified_.fetch_add(1, std::memory_order_release);
            if (!ReadBackMatches(*item, value)) {
                // The pass goes on after a changed value, so LastPassDone can name all of them in
                // one go.
                item->confirmed = false;
                changed_.push_back(current_);
            }
            VerifyNext(false);
            break;
        }
        if (ReadBackMatches(*item, value)) {
            rewrites_ = 0;
            item->confirmed = true;
            SetState(ODUPLOADER_NEXT_VALUE);
        } else if (rewrites_++ <= kRewriteLimit) {
            // rewrites_ passes the test with 0, 1 and 2, so an element is written up to four
            // times; the fourth differing read-back gives it up unconfirmed, and the last pass
            // skips it.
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
        if (confirming_) {
            ConfirmLife();
            break;
        }
        // Every element starts with its own allowances.
        refusals_ = failures_ = rewrites_ = 0;
        if (++current_ < items_.size()) {
            SetState(ODUPLOADER_SEND_VALUE);
            // Counts the element about to be sent: with 4 elements the run reports 50, 75 and 100,
            // so 100 comes before the last write and the whole last pass.
            const int percent = static_cast<int>((current_ + 1) * 100 / items_.size());
            link_.Post([this, percent] {
                if (onProgress_) onProgress_(percent);
            });
        } else {
            verifying_ = true;
            VerifyNext(true);
        }
        break;

    default: break;
    }
}
