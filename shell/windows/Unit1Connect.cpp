// The main timer's tick, the supervision of the driver connection and the enabling of the
// connection and dictionary controls.
#include "shell/windows/Unit1.h"

#include "canopen/windows/ConnectParametrsUnit.h"
#include "canopen/DeviceList.h"
#include "canopen/DeviceTabs.h"
#include "canopen/DriverBinding.h"
#include "canopen/HashCheck.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/OperationLink.h"
#include "common/UnitSettings.h"
#include "scope/windows/ScopePage.h"
#include "ui_Unit1.h"

#include <QPainter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <algorithm>

// Runs the main window from one timer. A tick steps the connection state machine first, then
// refreshes the display and the control states, and only in CONN_CONNECTED goes on to the
// dictionary checks, the core, the log line and the sending of requests. The button handlers do
// not wait for the device: they ask the core for a state, and ForceReconnect likewise only sets
// the connection state for the next tick. CurrentNode, CO_OD, MUF_CO_State and CANConnect are the
// state these steps share, so the order of the calls within a tick matters.
int32_t LogFlushCountdown = 0;

namespace {

constexpr int kTurboIntervalMs = 25;
// Shorter intervals would leave no time between ticks (and 0 would stop every time-out).
constexpr int kMinTickIntervalMs = 25;

// Leaves the widget alone when the weight is already right, so a caller that runs on every tick
// does not set the same font again and again.
void SetBold(QWidget* w, bool bold)
{
    QFont f = w->font();
    if (f.bold() == bold) return;
    f.setBold(bold);
    w->setFont(f);
}

// The glyphs of "Обновить информацию об устройстве": still and lit (the identity changed).
QIcon UpdateInfoGlyph(int index)
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = index == 0 ? QColor(0x2e, 0x6d, 0xb4) : QColor(0xe6, 0x7e, 0x22);
    p.setPen(QPen(colour, 2.2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock: the
    // arc starts at 40° and sweeps 280° to 320°, leaving an 80° gap on the right beside the arrow
    // head.
    p.drawArc(QRectF(3, 3, 12, 12), 40 * 16, 280 * 16);
    p.setBrush(colour);
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(11.5, 1.5), QPointF(16.5, 4.5), QPointF(11.5, 7.5)}));
    return QIcon(pixmap);
}

}  // namespace

void TForm1::InitConnectArea()
{
    connect(TimerMain, &QTimer::timeout, this, &TForm1::TimerMainTimer);
    connect(alarmTimer, &QTimer::timeout, this, &TForm1::alarmTimerTimer);
    connect(ui_->ButtonConnect, &QPushButton::clicked, this, &TForm1::ButtonConnectClick);
    connect(ui_->ButtonReconnect, &QPushButton::clicked, this, &TForm1::ButtonReconnectClick);
    ui_->SpeedButtonUpdateInfo->setIcon(UpdateInfoGlyph(0));
    // Tag holds the index of the glyph now shown; BlinkIdentityChange reads it back to choose the
    // next one.
    ui_->SpeedButtonUpdateInfo->setProperty("Tag", 0);
    // The designed tooltip is kept aside because BlinkDictionaryMismatch overwrites it with the
    // reasons for the blinking and has to put it back later.
    ui_->ButtonReconnect->setProperty("baseToolTip", ui_->ButtonReconnect->toolTip());
    SettingsHooks.setHints = [this](bool on) { ShowHints = on; };
    // Long device operations switch the fast polling off for their run and back afterwards.
    TurboCheckedHook = [this] { return ui_->CB_Turbo->isChecked(); };
    // Changing the box is enough to change the polling rate: the tick reads it through
    // NextTickInterval at its end.
    SetTurboCheckedHook = [this](bool on) { ui_->CB_Turbo->setChecked(on); };
}

// Turbo wins over the setting. Without it a setting of 100 gives 100 ms, while 10 or 0 is raised
// to 25 ms; the result is therefore never zero, which the division in TimerMainTimer relies on.
int TForm1::NextTickInterval() const
{
    if (ui_->CB_Turbo->isChecked()) return kTurboIntervalMs;
    return std::max(ProgramSettings.MainTimerInterval, kMinTickIntervalMs);
}

void TForm1::TimerMainTimer()
{
    // A message box inside a step runs the event loop, which would start another tick in the
    // middle of this one; such a tick is left out.
    if (inTick_) return;
    // Cleared only on the last line of the tick, so a return added in between would block every
    // later tick.
    inTick_ = true;

    MUF_ConnectCalc();
    MUF_Display_Update();
    UpdateControlStates();
    // The hand-over of a recording the drive held: its variables onto the channels, then a download.
    ScopePage->TakeTriggeredCapture(CurrentNode.load());
    // MUF_ConnectCalc has already run in this tick, so a connection it has just given up is not
    // polled once more.
    if (CANConnect.NextState == CONN_CONNECTED) {
        OdHashCheckStep(OdHashCheck);
        McuCheckStep(McuCheck);
        MUF_CO_Update();
        // Before this tick's reads go out: the values answered since the last tick are still the
        // driver's last word on each element.
        WriteLogLine();
        const int node = CurrentNode.load();
        // While ProgrammerBusy is set neither send call is made, but the checks, the core step and
        // the log line go on.
        if (!ProgrammerBusy.load()) {
            if (node > 0 && node < kNodeCount && CO_OD[node].ready == 1)
                MUF_RequestBufSend();
            else
                MUF_SendQueuedWrites();  // the writes queued for nodes whose tabs are not shown now
        }
        UpdateParamSetTreeButtons();
    }

    // Worked out anew on each tick, so a change of Turbo or of the setting takes effect without
    // stopping the timer.
    const int interval = NextTickInterval();
    TimerMain->setInterval(interval);
    if (--LogFlushCountdown < 0) {
        // Flushes about once a second whatever the rate: at 25 ms the count is set to 40 and falls
        // below zero 41 ticks later. Above 1000 ms the division gives 0 and every tick flushes.
        LogFlushCountdown = 1000 / interval;
        if (GlobalLogger) GlobalLogger->Flush();
    }
    inTick_ = false;
}

void TForm1::MUF_ConnectCalc()
{
    ConnectActions actions;
    actions.readDriverParams = [] {
        if (!FormConnectParametrs) return;
        // The device is read first, as the parameters are then read into the same structure.
        // Without the form co_drv_params stays as it was.
        co_drv_params.device = FormConnectParametrs->ReadCurrentDevice();
        FormConnectParametrs->ReadDeviceParams(co_drv_params, false);
    };
    actions.connectedEntered = [this] {
        SetDeviceLabel(TranslateText("Ожидание устройств в сети..."));
        ClearActiveProfileName();
    };
    actions.removeAllNodes = [] {
        RemoveAllNodes();
        ResetNodeTables();
    };
    // The time passed to the step is the timer's set interval, not a measured one, so a late tick
    // counts no more than a punctual one. The lower bound of 1 keeps the time moving.
    MUF_ConnectCalcStep(CANConnect, static_cast<uint32_t>(std::max(TimerMain->interval(), 1)), actions);
}

// Takes effect at the next MUF_ConnectCalc, so nothing happens while the main timer is stopped.
void TForm1::ForceReconnect() { CANConnect.NextState = CONN_DISCONNECT; }

// Enabling restarts the timer only if it was running when it was disabled. Calls must come in
// pairs: a second disable in a row records a stopped timer, and the enable after it starts
// nothing.
void TForm1::SetMainTimerEnabled(bool enabled)
{
    if (!enabled) {
        timerWasActive_ = TimerMain->isActive();
        TimerMain->stop();
    } else if (timerWasActive_) {
        TimerMain->start();
    }
}

void TForm1::UpdateControlStates()
{
    // ProfileListNode remembers the node the list was filled for, so the list is refilled on a
    // change of node and not on every tick.
    if (CurrentNode.load() != ProfileListNode) {
        ProfileListNode = CurrentNode.load();
        FillDeviceProfileList();
    }
    const bool tray = ProgramSettings.HideInTray && QSystemTrayIcon::isSystemTrayAvailable();
    if (RxTrayIcon1 && tray != trayShown_) {
        trayShown_ = tray;
        RxTrayIcon1->setVisible(tray);
    }

    Ui::TForm1& u = *ui_;
    const int node = CurrentNode.load();
    // Valid nodes run from 1 to kNodeCount - 1; the check also guards the CO_OD index here and in
    // the two blink methods, which do not check it themselves.
    if (node < 1 || node >= kNodeCount) {
        for (QWidget* w : std::initializer_list<QWidget*>{u.ButtonConnect, u.ButtonReconnect, u.ButtonParamLoad,
                                                         u.ButtonParamSave, u.ButtonParamLoadDef, u.sbSaveParamsToFile,
                                                         u.sbLoadParamsFromFile, u.PanelTreeBott, u.SpeedButtonUpdateInfo})
            w->setEnabled(false);
    } else {
        const bool ready = CO_OD[node].ready == 1;
        const int32_t state = MUF_CO_State.load();
        if (ready) {
            u.ButtonConnect->setEnabled(false);
            u.ButtonReconnect->setEnabled(true);
            u.SpeedButtonUpdateInfo->setEnabled(true);
            u.PanelTreeBott->setEnabled(true);
            if (QuickSaveRunning()) {
                // The quick save keeps its own buttons until it ends.
                u.GroupBoxCOControl->setEnabled(false);
            } else {
                u.GroupBoxCOControl->setEnabled(true);
                // Each button is barred only during its own operation: in STATE_NV_LOAD loading is
                // disabled while saving and defaults stay enabled. The two file buttons need an
                // idle core.
                u.ButtonParamLoad->setEnabled(state != STATE_NV_LOAD);
                u.ButtonParamSave->setEnabled(state != STATE_NV_SAVE);
                u.ButtonParamLoadDef->setEnabled(state != STATE_NV_DEFAULT);
                u.sbSaveParamsToFile->setEnabled(state == STATE_NORMAL);
                u.sbLoadParamsFromFile->setEnabled(u.sbSaveParamsToFile->isEnabled());
            }
        } else {
            u.ButtonParamLoad->setEnabled(false);
            u.ButtonParamSave->setEnabled(false);
            u.ButtonParamLoadDef->setEnabled(false);
            // Offered only with an idle core, since a busy one would refuse the request made by
            // ButtonConnectClick.
            u.ButtonConnect->setEnabled(state == STATE_NORMAL);
            u.SpeedButtonUpdateInfo->setEnabled(state == STATE_NORMAL);
            u.ButtonReconnect->setEnabled(false);
        }
        ShowHints = ProgramSettings.ShowHints;
        if (ready) {
            BlinkDictionaryMismatch();
            BlinkIdentityChange();
        }
    }

    // The buttons follow OdTreeMode on every tick, so the mode must be changed there; a check mark
    // set on a button alone is undone.
    u.TBTreeGroup->setChecked(OdTreeMode == OD_TREE_MODE_GROUPS);
    u.TBTreeGroupInd->setChecked(OdTreeMode == OD_TREE_MODE_GROUPS_OBJECTS);
    u.TBTreeInd->setChecked(OdTreeMode == OD_TREE_MODE_OBJECTS);
}

// Must be called once per tick for a ready node: each call is one phase of the blinking, so its
// speed follows the timer interval.
void TForm1::BlinkDictionaryMismatch()
{
    const TNodeRecord& record = CO_OD[CurrentNode.load()];
    QPushButton* button = ui_->ButtonReconnect;
    if (record.hashCheck != OD_CHECK_MISMATCH && record.controllerCheck != OD_CHECK_MISMATCH) {
        SetBold(button, false);
        button->setToolTip(button->property("baseToolTip").toString());
        return;
    }
    // The button's own font stores the phase, so no separate flag is needed.
    SetBold(button, !button->font().bold());
    QString hint = TranslateText("Если кнопка мигает, нужно обновлять словарь - автоматическая проверка показала, "
                                 "что словарь на диске не соответствует устройству.\nПричины мигания:");
    if (record.hashCheck == OD_CHECK_MISMATCH) hint += TranslateText("\n  Не сошелся хэш словаря");
    if (record.controllerCheck == OD_CHECK_MISMATCH) {
        // A value of zero or more names the first differing coefficient and is shown in hex, 26 as
        // "1Ah"; a negative one means there is none to name.
        if (record.controllerMismatch >= 0)
            hint += TranslateText("\n  Не сошлись масштабирующие коэффициенты, первый отличающийся: ") +
                    QString::fromStdString(FormatC("%02Xh", static_cast<unsigned>(record.controllerMismatch)));
        else
            hint += TranslateText("\n  Не получилось запросить масштабирующий коэффициент, либо\n  он есть в словаре на "
                                  "диске, но отсутствует в устройстве");
    }
    button->setToolTip(hint);
}

void TForm1::BlinkIdentityChange()
{
    QToolButton* button = ui_->SpeedButtonUpdateInfo;
    const int tag = button->property("Tag").toInt();
    // While the flag is 1 the glyph alternates 0, 1, 0; once it clears, the still glyph is
    // restored a single time and later calls do nothing.
    if (CO_OD[CurrentNode.load()].identityChanged == 1) {
        const int next = tag == 0 ? 1 : 0;
        button->setProperty("Tag", next);
        button->setIcon(UpdateInfoGlyph(next));
    } else if (tag != 0) {
        button->setProperty("Tag", 0);
        button->setIcon(UpdateInfoGlyph(0));
    }
}

void TForm1::ButtonConnectClick()
{
    LogLine(5, "TForm1::ButtonConnectClick");
    TabControl1Change();
    // A running load, save or command is not replaced by a second request.
    if (!RequestCoreState(STATE_LOAD_OD)) LogLine(3, "TForm1::ButtonConnectClick: the core is busy; nothing done");
}

void TForm1::ButtonReconnectClick()
{
    LogLine(5, "TForm1::ButtonReconnectClick");
    RequestCoreState(STATE_RELOAD_OD);
}

void TForm1::alarmTimerTimer() { SetBold(ui_->LabelDeviceName, !ui_->LabelDeviceName->font().bold()); }
