// The oscilloscope page's buffer tab: the drive's recorder downloaded into kind B, restarted by the
// user, by "авт." or by F5, stopped when the tab is left, and the hand-over of a recording the drive
// already held to the channels.
#include "scope/windows/ScopePage.h"

#include "canopen/CoreWindow.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "canopen/ValueTexts.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "scope/ScopeTrigger.h"
#include "scope/ScopeWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>

#include <algorithm>
#include <utility>

namespace {

// The result is null when the page has no child of this name and type, so each caller tests the
// pointer before using it.
template <typename T>
T* Find(QObject* page, const char* name)
{
    return page->findChild<T*>(name);
}

// Gives 0 when the active profile names no scope objects; the value is what DisarmStoppedTrigger
// hands to the trigger's Deactivate.
uint16_t ProfileTriggerIndex()
{
    const auto objects = CoreWin().ActiveProfileScopeObjects();
    return objects ? static_cast<uint16_t>(objects->triggerIndex) : 0;
}

// True for the three states in which the trigger is over, with or without data. An idle or armed
// trigger is not counted, so disarming a stopped trigger leaves an armed one waiting.
bool TriggerStopped()
{
    const int8_t s = ScopeTrigger.state;
    return s == TScopeTrigger::Fired || s == TScopeTrigger::FiredNoData || s == TScopeTrigger::Error;
}

void ReportTwoNodes()
{
    ReportError(TranslateText("Ошибка осциллографа: нельзя работать в этом режиме с разными устройствами").toStdString(),
                true);
}

}  // namespace

// ---- starting and restarting --------------------------------------------------------------------

std::array<int32_t, 4> TScopePage::ProfileObjects(int node)
{
    // An entry of -1 means the object was not found. With no profile, an invalid node number or a
    // dictionary that is not ready, all four entries come back as -1.
    std::array<int32_t, 4> abs{-1, -1, -1, -1};  // request, control, rate, first address
    const auto objects = CoreWin().ActiveProfileScopeObjects();
    if (!objects || !IsNodeNumber(node) || CO_OD[size_t(node)].ready != 1) return abs;
    const TNodeRecord& record = CO_OD[size_t(node)];
    // The order here is the order of the returned array: ScopeStartBufferMode and
    // ProfileHasScopeObjects pick the entries by position.
    const std::pair<int, int> named[4] = {objects->nextValue, objects->control, objects->samplingRate,
                                          objects->firstChannel};
    // A profile object with index 0 counts as not given. Its entry stays -1 without a search of
    // the dictionary.
    for (size_t i = 0; i < 4; ++i)
        if (named[i].first != 0) abs[i] = FindOdElement(named[i].first, named[i].second, record);
    return abs;
}

// The sampling rate, entry 2, may be missing: without it the capture can still be fetched. The
// request, control and first address are required.
bool TScopePage::ProfileHasScopeObjects(int node)
{
    const std::array<int32_t, 4> abs = ProfileObjects(node);
    return abs[0] >= 0 && abs[1] >= 0 && abs[3] >= 0;
}

void TScopePage::ScopeStartBufferMode(int node, const std::array<int32_t, kScopeSlots>& absIndexes)
{
    // The downloader is made once and reused by later starts until FinishStop or ScopeDestroy
    // drops it, so everything that can differ between runs is set again below.
    if (!bufDownloader_)
        bufDownloader_ = std::make_unique<TBufDownloader>(ScopeHandOver, &ScopeTrigger.firedAt, runDownloadTimer);
    bufDownloader_->SetRestartFirst();
    const std::array<int32_t, 4> abs = ProfileObjects(node);
    bufDownloader_->SetObjects(node, abs[0], abs[1], abs[2], abs[3]);
    // Unused slots are passed too, as -1, so that a reused downloader does not go on fetching a
    // channel that has since been closed.
    for (int slot = 0; slot < kScopeSlots; ++slot) bufDownloader_->SetChannelElement(slot, absIndexes[size_t(slot)]);
    ScopeRestartBufferDownload(false);
}

// Each start of a download goes through here. `force` starts it without the question about a
// recording found in the drive; changes of the channels use it.
void TScopePage::ScopeRestartBufferDownload(bool force)
{
    // The kind must already be 'B': PageControlOSChange sets it before it starts the buffer mode,
    // otherwise this would return without starting anything.
    if (!scope_ || scope_->Kind() != 'B' || !bufDownloader_) return;
    bufDownloader_->SetDivider(DelimiterValue(editDelimiter_));
    const QCheckBox* rude = Find<QCheckBox>(page_, "CheckBoxRude");
    // The status is read before Start changes it. A download still running is replaced without a
    // question, as the user has already settled that for this run.
    bufDownloader_->SetSkipQuestion((rude && rude->isChecked()) || force ||
                                    bufDownloader_->Status() == TBufDownloader::STATUS_LOADING);
    bufDownloader_->Start();
    // Opens the new run to ScopeUpdateBuffer, which takes no more data once it has marked a run as
    // processed. The dump flag is set again because the stop button clears it.
    bufferProcessed_ = false;
    saveDumpAfterDownload_ = true;
}

QString TScopePage::BufStatusText(int32_t state, int status, bool noAnswer)
{
    // Stays for a status that matches none of the branches below. The literals are only marked for
    // translation here; the lookup happens once, at the return.
    const char* text = TRANSLATABLE("Неизвестен.");
    if (status == TBufDownloader::STATUS_FREE) text = TRANSLATABLE("Свободен.");
    else if (status == TBufDownloader::STATUS_FAILED) text = TRANSLATABLE("Ошибка.");
    else if (status == TBufDownloader::STATUS_LOADING && noAnswer) text = TRANSLATABLE("Устройство не отвечает");
    else if (status == TBufDownloader::STATUS_LOADING) {
        // The state counts only while a download is loading and the device answers, since silence
        // is tested first. A request and the wait for its answer share one text.
        switch (state) {
        case TBufDownloader::G_DWNLDR_CONTROL_CHECK:
        case TBufDownloader::G_DWNLDR_CONTROL_CHECK_ANS: text = TRANSLATABLE("Проверка готовности"); break;
        case TBufDownloader::G_DWNLDR_USER_CONF_WAIT: text = TRANSLATABLE("Найдены данные"); break;
        case TBufDownloader::G_DWNLDR_READY_CHECK:
        case TBufDownloader::G_DWNLDR_READY_CHECK_ANS: text = TRANSLATABLE("Запись осц-мы."); break;
        default: text = TRANSLATABLE("Загрузка..."); break;
        }
    }
    return TranslateText(text);
}

// Called before a new download and on entering the buffer tab, so that a trigger that has fired or
// failed does not keep its old result on show.
void TScopePage::DisarmStoppedTrigger()
{
    if (TriggerStopped()) ScopeTrigger.Deactivate(ProfileTriggerIndex());
}

// One button serves two purposes: while a download is loading it stops it, in any other status it
// starts the next one. A stopped trigger is disarmed in both cases, even with no downloader.
void TScopePage::ButtonUpdateOsClick()
{
    DisarmStoppedTrigger();
    if (!bufDownloader_) return;
    // A failed download has nothing left to stop: the button starts the next one.
    if (bufDownloader_->Status() != TBufDownloader::STATUS_LOADING) {
        ScopeRestartBufferDownload(false);
        return;
    }
    // The download ends free without its capture: nothing is dumped, nothing restarts.
    saveDumpAfterDownload_ = false;
    bufDownloader_->Stop();
}

// Returns true only when the key was used. Requiring the free status means the call below can only
// start a download: the key never stops a running one and does not retry a failed one.
bool TScopePage::RefreshKey()
{
    if (pageOS_->currentIndex() != 1 || !bufDownloader_ || bufDownloader_->Status() != TBufDownloader::STATUS_FREE)
        return false;
    ButtonUpdateOsClick();
    return true;
}

TBufDownloader::Load TScopePage::BufferLoadState() const
{
    return bufDownloader_ ? bufDownloader_->LoadState() : TBufDownloader::Load::Idle;
}

// ---- switching tabs -----------------------------------------------------------------------------

void TScopePage::PageControlOSChange()
{
    if (!scope_) return;
    // The values at the cursors belong to the recording being left, so they are cleared before the
    // kind changes.
    UpdateCursorCells(true);
    if (pageOS_->currentIndex() == 0) {
        // The buffer's state says nothing about the continuous recording.
        ShowStatusText(QString(), QString());
        // The downloader is only asked to stop here. It is destroyed by FinishStop on a later
        // tick, and until then stopPending keeps the buffer tab from being entered again.
        scope_->SetKind('A');
        if (bufDownloader_) {
            bufDownloader_->Stop();
            scope_->stopPending = true;
        }
        ScopeWin().GiveTurboBack();
        return;
    }
    // Each hold needs its counterpart: `back` gives it back when the tab cannot be entered, and
    // the branch for tab 0 above does so when the tab is left.
    ScopeWin().HoldTurbo();
    DisarmStoppedTrigger();
    // Whatever keeps the tab from entering the buffer mode shows tab 0 again, "Турбо" given back.
    auto back = [this] {
        // Without the blocker, setting the index would run this handler again for tab 0, which
        // would stop the downloader and give the hold back a second time.
        QSignalBlocker quiet(pageOS_);
        pageOS_->setCurrentIndex(0);
        ScopeWin().GiveTurboBack();
    };
    if (scope_->stopPending) {
        ShowMessage(TranslateText("Режим работы с буфером занят, ожидается завершение его работы, подождите"));
        back();
        return;
    }
    // Collects the element of each used slot and checks that they share one node. With slot 0 on
    // node 3 and slot 2 on node 5 the mode is refused. With no channels the node stays -1 and the
    // page returns to tab 0 without a message.
    std::array<int32_t, kScopeSlots> abs;
    abs.fill(-1);
    int node = -1;
    for (int slot = 0; slot < kScopeSlots; ++slot) {
        const SosSlot& s = scope_->Slot(slot);
        if (!s.inUse) continue;
        if (node >= 0 && s.id.node != node) {
            ReportTwoNodes();
            back();
            return;
        }
        node = s.id.node;
        abs[size_t(slot)] = s.id.absIndex;
    }
    if (node >= 0) {
        if (ProfileHasScopeObjects(node)) {
            // The kind comes first: both calls below do nothing unless it is 'B'.
            scope_->SetKind('B');
            ShowDividerBeforeCapture();
            ScopeStartBufferMode(node, abs);
            return;
        }
        ReportError(TranslateText("Ошибка: в настройках не определены адреса, с которыми работает осциллограф").toStdString(),
                    true);
    }
    back();
}

// ---- the tick -----------------------------------------------------------------------------------

void TScopePage::FinishStop()
{
    if (!scope_->stopPending) return;
    // The stop is over when the downloader is free, when the page already records continuously, or
    // when waiting has gone on too long. The counter is compared before it grows, so values 0 to
    // 10 keep waiting and the twelfth tick gives up.
    const bool done = !bufDownloader_ || bufDownloader_->Status() == TBufDownloader::STATUS_FREE ||
                      scope_->stopWaitTicks++ > 10 || scope_->Kind() == 'A';
    if (!done) return;
    scope_->stopWaitTicks = 0;
    // Must precede the call of PageControlOSChange below: with a downloader still there, its
    // branch for tab 0 would mark a stop as pending once more.
    bufDownloader_.reset();
    scope_->stopPending = false;
    if (scope_->Kind() == 'B') {
        // The change of tab is made silently and the handler then called directly, so it runs
        // exactly once, even if tab 0 was already showing.
        QSignalBlocker quiet(pageOS_);
        pageOS_->setCurrentIndex(0);
        PageControlOSChange();
    }
}

void TScopePage::ScopeUpdateBuffer()
{
    TBufDownloader* d = bufDownloader_.get();
    if (d && !bufferProcessed_) {
        const bool ended = d->Status() != TBufDownloader::STATUS_LOADING;
        // Marks the run before anything else is done with it. The automatic restart below clears
        // the mark for the next run; set after that, it would make the new run's data be ignored.
        if (ended) bufferProcessed_ = true;
        // A failed download stands against the capture shown until a download completes.
        if (ended && d->Status() == TBufDownloader::STATUS_FAILED) scope_->captureComplete = false;
        // Until this run's points begin to come the traces keep the capture before.
        if (d->LoadBegan()) {
            // While the download goes on, each tick copies all points again, so the traces grow as
            // the words arrive. A finished run is copied one last time.
            const TBufDownloader::Words words = d->Samples();
            ScopeBuffer values{};
            for (int slot = 0; slot < kScopeSlots; ++slot) {
                SosSlot& s = scope_->MutableSlot(slot);
                if (!s.inUse) continue;
                const TNodeRecord* record = IsNodeNumber(s.id.node) ? &CO_OD[size_t(s.id.node)] : nullptr;
                const TOdElement* e = record ? record->ElementAt(s.id.absIndex) : nullptr;
                // A slot whose element cannot be found keeps its raw words but is drawn as zeros,
                // with factor 1 and type 0.
                const float factor = e ? ElementScaleFactor(*e) : 1.0f;
                for (int k = 0; k < kScopePoints; ++k) {
                    const uint32_t raw = static_cast<uint32_t>(words[size_t(slot)][size_t(k)]);
                    s.rawSamples[size_t(k)] = raw;
                    values[size_t(slot)][size_t(k)] = e ? RealValueOfWord(*e, raw, factor) : 0.0;
                }
                s.typeWord = e ? e->type : 0;
                s.unitFactor = factor;
            }
            // The capture is drawn, measured and dumped with the divider it was recorded with. For
            // a recording the drive held the edit shows it (quietly: a change of the edit would
            // start a new recording); one typed during a recording of ours waits for the next.
            scope_->StoreBufferData(values, static_cast<float>(d->CaptureDivider()));
            // Stays false for a partial capture, which makes SaveOscBDump and
            // RefuseIncompleteCapture turn it down.
            scope_->captureComplete = ended && d->Completed();
            const int held = d->HeldCaptureDivider();
            if (held != 0 && DelimiterValue(editDelimiter_) != held) {
                QSignalBlocker quiet(editDelimiter_);
                editDelimiter_->setText(QString::number(held));
            }
            scope_->sampleRate = d->SamplingRate();
            scope_->captureTime = d->CaptureTime();
            // Without a sampling rate the points cannot be converted to time, so the first item is
            // forced and the choice locked until a capture brings a rate.
            if (scope_->sampleRate != 0) {
                cbTimeUnits_->setEnabled(true);
            } else {
                cbTimeUnits_->setCurrentIndex(0);
                cbTimeUnits_->setEnabled(false);
            }
            scope_->timeUnitItem = std::max(0, cbTimeUnits_->currentIndex());
        }
        // Only a capture fetched to its last channel is dumped and followed by the next one; one the
        // user stopped is not dumped.
        if (ended && d->Completed()) {
            // The dump is written first, while the engine still holds this complete capture and
            // before a restart begins the next run.
            if (saveDumpAfterDownload_) SaveOscBDump();
            if (autoRestart_) ScopeRestartBufferDownload(false);
        }
    }
    scope_->Redraw();
    ShowBufferStatus();
}

void TScopePage::ShowBufferStatus()
{
    TBufDownloader* d = bufDownloader_.get();
    QPushButton* update = Find<QPushButton>(page_, "ButtonUpdateOs");
    QCheckBox* activate = Find<QCheckBox>(page_, "cbActivateTrigger");
    QPushButton* edit = Find<QPushButton>(page_, "btnEditTrigger");
    QLabel* status = Find<QLabel>(page_, "lblScopeStatus");
    // One missing control skips the whole update, so the code below uses the pointers without
    // further tests.
    if (!d || !update || !activate || !edit || !status) return;
    const int st = d->Status();
    QString text = BufStatusText(d->State(), st, d->NoAnswer());
    QString hint;
    switch (d->FailureReason()) {
    case TBufDownloader::Failure::Restart: hint = TranslateText("Устройство перезапущено"); break;
    case TBufDownloader::Failure::NoAnswer: hint = TranslateText("Устройство не отвечает"); break;
    default: break;
    }
    update->setEnabled(true);
    if (st == TBufDownloader::STATUS_FREE) {
        update->setText(TranslateText("Обновить"));
        edit->setEnabled(true);
        // Only with the downloader free does the trigger's state replace the download's text and
        // hint. During or after a failed download the download's own message stays.
        switch (ScopeTrigger.state) {
        case TScopeTrigger::Idle:
            activate->setEnabled(ScopeTrigger.mode != 0);
            activate->setChecked(false);
            break;
        case TScopeTrigger::Armed:
            activate->setEnabled(true);
            text = TranslateText("Триггер активирован");
            break;
        case TScopeTrigger::Fired:
            activate->setEnabled(false);
            text = TranslateText("Триггер сработал");
            break;
        case TScopeTrigger::FiredNoData:
            activate->setEnabled(false);
            text = TranslateText("Ошибка триггера");
            hint = TranslateText("Триггер сработал, но данные не были записаны");
            break;
        case TScopeTrigger::Error:
            activate->setEnabled(false);
            text = TranslateText("Ошибка триггера");
            // The trigger's own cause is preferred; the general text serves only when it gave
            // none.
            hint = !ScopeTrigger.StopCause().empty() ? QString::fromStdString(ScopeTrigger.StopCause())
                                                     : TranslateText("Ошибка при активации триггера");
            break;
        default: break;
        }
    } else {
        // A failed download has nothing left to stop: the button starts the next one.
        update->setText(st == TBufDownloader::STATUS_LOADING ? TranslateText("Стоп") : TranslateText("Обновить"));
        edit->setEnabled(false);
        activate->setEnabled(false);
    }
    ShowStatusText(text, hint);
    d->SlowUpdater();
}

void TScopePage::FitStatusWidth()
{
    QLabel* status = Find<QLabel>(page_, "lblScopeStatus");
    if (!status) return;
    // The list has to hold each text that BufStatusText and ShowBufferStatus can show; one left
    // out could be cut in the label.
    int width = 0;
    for (const char* text :
         {TRANSLATABLE("Неизвестен."), TRANSLATABLE("Свободен."), TRANSLATABLE("Ошибка."),
          TRANSLATABLE("Устройство не отвечает"),
          TRANSLATABLE("Проверка готовности"), TRANSLATABLE("Найдены данные"), TRANSLATABLE("Запись осц-мы."),
          TRANSLATABLE("Загрузка..."), TRANSLATABLE("Триггер активирован"), TRANSLATABLE("Триггер сработал"),
          TRANSLATABLE("Ошибка триггера")})
        width = std::max(width, status->fontMetrics().horizontalAdvance(TranslateText(text)));
    // Fixing the width also sets the maximum that ShowStatusText measures against. With a widest
    // text of 100 and a margin of 2 the label is 116 wide and leaves 110 for text, so none of the
    // listed texts is cut.
    status->setFixedWidth(width + 2 * status->margin() + 12);
}

void TScopePage::ShowStatusText(const QString& text, const QString& hint)
{
    QLabel* status = Find<QLabel>(page_, "lblScopeStatus");
    if (!status) return;
    // A label without a limit reports QWIDGETSIZE_MAX as its maximum width; the test below then
    // shows the text uncut.
    const int room = status->maximumWidth() - 2 * status->margin() - 2;
    const QString shown = room > 0 && room < QWIDGETSIZE_MAX / 2
                              ? status->fontMetrics().elidedText(text, Qt::ElideRight, room)
                              : text;
    status->setText(shown);
    // The tooltip repeats the text only when it was shortened, with the hint on a line below it.
    // With neither, it is empty.
    const QString whole = shown != text ? text : QString();
    status->setToolTip(hint.isEmpty() ? whole : whole.isEmpty() ? hint : whole + "\n" + hint);
}

// ---- the hand-over ------------------------------------------------------------------------------

void TScopePage::TakeTriggeredCapture(int node)
{
    // Only state 1 means a recording is waiting to be taken over.
    if (UpdateHandOverState(ScopeHandOver) != 1) return;
    if (ScopeHandOver.Entered) {
        ScopeHandOver.ScopeReconfigured = false;
        if (IsNodeNumber(node)) {
            // The channels change without a download: each would tell the drive to stop and record
            // anew, and the recording it holds is what the user asked to see.
            const bool before = std::exchange(handingOver_, true);
            MUF_CLEAR_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node));
            for (int slot = 0; slot < kScopeSlots; ++slot) {
                const uint32_t key = ScopeHandOver.RecordedVarKeys[size_t(slot)].load();
                // A key holds the index in its upper 16 bits and the subindex in the lower:
                // 0x20010003 is index 0x2001, subindex 3. Index 0 marks a channel that was not
                // recorded.
                if ((key >> 16) == 0) continue;
                const int32_t abs = FindOdElement(int32_t(key >> 16), int32_t(key & 0xFFFF), CO_OD[size_t(node)]);
                if (abs < 0) continue;
                PutOnChannel(node, abs, slot);
            }
            handingOver_ = before;
        }
    }
    // With a stop still pending the buffer tab would refuse to open. Returning before the state is
    // reset leaves the hand-over for a later call.
    if (scope_ && scope_->stopPending) return;
    {
        // A signal here would run PageControlOSChange before ScopeReconfigured is set and then a
        // second time through the direct call below.
        QSignalBlocker quiet(pageOS_);
        pageOS_->setCurrentIndex(1);
    }
    // Set before the one download starts: it finds the recording of these channels and takes it
    // without asking again.
    ScopeHandOver.ScopeReconfigured = true;
    PageControlOSChange();
    SetHandOverState(ScopeHandOver, 0);
}

// Without a downloader any node is accepted. Otherwise a channel of another node is refused with a
// message, because one download reads a single drive.
bool TScopePage::BufferNodeAccepts(int node) const
{
    if (!bufDownloader_ || bufDownloader_->Node() == node) return true;
    ReportTwoNodes();
    return false;
}
