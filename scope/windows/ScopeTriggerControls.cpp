/*
 * Keeps a button and a check box in step with the device trigger, ScopeTrigger, which holds the
 * source, mode and state. User clicks edit, arm or disarm it, or start the fetch of a fired
 * recording through the page; a timer steps it for the current node and blinks the button while it
 * is fired. The trigger object's index is looked up in the active profile at each use, so a
 * profile change needs no notice here. After the trigger's settings change, UpdateTriggerLabel has
 * to run for the caption and check mark to follow.
 */
#include "scope/windows/ScopeTriggerControls.h"

#include "canopen/CoreWindow.h"
#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "common/Language.h"
#include "common/windows/WidgetHelpers.h"
#include "scope/ScopeTrigger.h"
#include "scope/ScopeWindow.h"
#include "scope/windows/ScopePage.h"
#include "scope/windows/UnitScopeTrigger.h"

#include <QCheckBox>
#include <QPushButton>
#include <QTimer>

#include <stdexcept>

namespace {

// Longest caption shown uncut. One of 29 characters becomes its first 27 and three dots.
constexpr int kCaptionLength = 28;
// The fired trigger's button turns bold on the 20th tick and plain again on the 40th.
constexpr int kBlinkBold = 19;
constexpr int kBlinkPlain = 39;

}  // namespace

TScopeTriggerControls::TScopeTriggerControls(TScopePage& scopePage, QWidget* page)
    : QObject(&scopePage),
      scopePage_(scopePage),
      btnEditTrigger_(page->findChild<QPushButton*>("btnEditTrigger")),
      cbActivateTrigger_(page->findChild<QCheckBox*>("cbActivateTrigger"))
{
    // Both controls are used without null checks from here on, so a page lacking either is refused
    // at once.
    if (!btnEditTrigger_ || !cbActivateTrigger_) throw std::logic_error("the page has no trigger controls");
    ScopeTriggerTimer = new QTimer(this);
    ScopeTriggerTimer->setObjectName("ScopeTriggerTimer");
    ScopeTriggerTimer->setInterval(TScopeTrigger::kTimerMs);
    connect(ScopeTriggerTimer, &QTimer::timeout, this, &TScopeTriggerControls::ScopeTriggerTimerTimer);
    connect(btnEditTrigger_, &QPushButton::clicked, this, &TScopeTriggerControls::btnEditTriggerClick);
    // Only the user's click arms or disarms: the label's own changes of the check mark do not.
    connect(cbActivateTrigger_, &QCheckBox::clicked, this, &TScopeTriggerControls::cbActivateTriggerClick);
    ScopeTriggerTimer->start();
}

// Gives 0 when the active profile names no scope objects; HasTriggerObject takes that as no
// trigger.
int TScopeTriggerControls::TriggerObjectIndex()
{
    const auto objects = CoreWin().ActiveProfileScopeObjects();
    return objects ? objects->triggerIndex : 0;
}

// Scans the node's dictionary by index alone, so an entry with any subindex counts. A record that
// is not ready is answered with false before its items are touched.
bool TScopeTriggerControls::HasTriggerObject(const TNodeRecord& record, int triggerIndex)
{
    if (triggerIndex <= 0 || !record.ready) return false;
    for (int32_t abs = 0; abs < record.num_items; ++abs)
        if (const TOdElement* e = record.ElementAt(abs); e && e->index == triggerIndex) return true;
    return false;
}

QString TScopeTriggerControls::FitCaption(const QString& caption)
{
    return caption.size() > kCaptionLength ? caption.left(kCaptionLength - 1) + "..." : caption;
}

void TScopeTriggerControls::ShowControls(bool shown)
{
    btnEditTrigger_->setVisible(shown);
    cbActivateTrigger_->setVisible(shown);
}

// An unresolved source wins over the mode: the check mark goes and the caption says that no
// trigger is set. With a source and a nonzero mode, the mark is set only for an armed trigger and
// otherwise left as it was.
void TScopeTriggerControls::UpdateTriggerLabel()
{
    const std::string description =
        ScopeTrigger.ResolveSource(static_cast<uint16_t>(TriggerObjectIndex()), scopePage_.Scope());
    QString caption;
    QString whole;
    if (description.empty()) {
        cbActivateTrigger_->setChecked(false);
        caption = TranslateText("Триггер не задан");
    } else if (ScopeTrigger.mode != 0) {
        if (ScopeTrigger.state == TScopeTrigger::Armed) cbActivateTrigger_->setChecked(true);
        whole = QString::fromStdString(FormatTranslated("Триггер: %s", description.c_str()));
        caption = FitCaption(whole);
    } else {
        cbActivateTrigger_->setChecked(false);
        caption = TranslateText("Триггер выключен");
    }
    btnEditTrigger_->setText(caption);
    // The source's name cut to the caption's length is read whole in the button's tooltip.
    ShowWholeCaptionWhenCut(btnEditTrigger_, whole.isEmpty() ? caption : whole, caption);
}

void TScopeTriggerControls::btnEditTriggerClick()
{
    // A fired trigger's button fetches its recording: the trigger is disarmed and the download of
    // the drive's buffer starts (or stops, while one runs).
    if (ScopeTrigger.state == TScopeTrigger::Fired) {
        scopePage_.ButtonUpdateOsClick();
        return;
    }
    // Without the dialog the result is 0, so the label is refreshed but nothing is activated
    // below.
    const int result = FormScopeTrigger ? FormScopeTrigger->Execute(&ScopeTrigger, scopePage_.Scope(), CurrentNodeRecord(),
                                                                    scopePage_.GridSlots())
                                        : 0;
    UpdateTriggerLabel();
    // A trigger that is already armed is activated again after a result of 1, so that the edited
    // settings are the ones in force. The label update above comes first because it clears the
    // check mark when the source no longer resolves, which stops the activation here.
    if (ScopeTrigger.state == TScopeTrigger::Armed && cbActivateTrigger_->isChecked() && result == 1) {
        if (!ScopeTrigger.Activate(static_cast<uint16_t>(TriggerObjectIndex()), scopePage_.Scope()))
            cbActivateTrigger_->setChecked(false);
    }
}

void TScopeTriggerControls::cbActivateTriggerClick()
{
    const uint16_t object = static_cast<uint16_t>(TriggerObjectIndex());
    if (cbActivateTrigger_->isChecked()) {
        // The box already has its new state when clicked arrives. If activation fails the mark is
        // taken back; setChecked emits no clicked, so this does not run Deactivate.
        if (!ScopeTrigger.Activate(object, scopePage_.Scope())) cbActivateTrigger_->setChecked(false);
    } else {
        ScopeTrigger.Deactivate(object);
    }
}

void TScopeTriggerControls::ScopeTriggerTimerTimer()
{
    // A busy programmer skips the whole step: the trigger is not advanced and the blink stays
    // where it is, while the timer keeps running for the next try.
    if (ScopeWin().IsProgrammerBusy()) return;
    // Never re-entered: the timer waits while its step runs.
    const bool running = ScopeTriggerTimer->isActive();
    ScopeTriggerTimer->stop();
    ScopeTrigger.TimerCalc(CurrentNode.load());
    if (ScopeTrigger.state == TScopeTrigger::Fired) {
        // The count before the increment is compared, so the 20th tick sees 19 and sets bold, and
        // the 40th sees 39, sets plain and starts the cycle again from 0.
        const int before = TriggerBlinkCount++;
        if (before == kBlinkBold) SetBold(true);
        if (before == kBlinkPlain) {
            SetBold(false);
            TriggerBlinkCount = 0;
        }
    } else {
        SetBold(false);
        TriggerBlinkCount = 0;
    }
    // Restarted only if it was running on entry, so a direct call with the timer stopped does not
    // start it.
    if (running) ScopeTriggerTimer->start();
}

void TScopeTriggerControls::SetBold(bool bold)
{
    QFont font = btnEditTrigger_->font();
    // Called on every tick while the trigger is not fired, so an unchanged weight returns before
    // the font is set again.
    if (font.bold() == bold) return;
    font.setBold(bold);
    btnEditTrigger_->setFont(font);
}

void TScopeTriggerControls::SetAsTrigger(int node, int32_t absIndex)
{
    // The node is checked before it indexes CO_OD; a bad node or an unknown element leaves the
    // trigger as it was.
    if (node <= 0 || node >= kNodeCount) return;
    const TOdElement* e = CO_OD[size_t(node)].ElementAt(absIndex);
    if (!e) return;
    ScopeTrigger.sourceType = 1;
    ScopeTrigger.index = static_cast<uint16_t>(e->index);
    ScopeTrigger.subIndex = static_cast<uint16_t>(e->subindex);
    // Mode 0 only selects the source without arming it: the label then shows the trigger as
    // switched off, provided the source resolves.
    ScopeTrigger.mode = 0;
    UpdateTriggerLabel();
}
