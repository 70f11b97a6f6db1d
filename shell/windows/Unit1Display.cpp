// The per-tick refresh of the main window: the element grid shown, heartbeat, driver statistics and
// connection status in the status bar, and the alarm marks of the node tabs.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/DriverBinding.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/windows/WidgetHelpers.h"
#include "panels/windows/ControlPanelsHost.h"
#include "scope/windows/ScopePage.h"
#include "ui_Unit1.h"

#include <QLabel>
#include <QStatusBar>

namespace {

// Status texts by connection state.
const char* const kStatusTexts[] = {
    TRANSLATABLE("Статус: выключено"), TRANSLATABLE("Статус: ожидание"), TRANSLATABLE("Статус: подключ"),
    TRANSLATABLE("Статус: запуск"),    TRANSLATABLE("Статус: работа"),   TRANSLATABLE("Статус: отключение"),
};

// The figures come from the driver's structure, except the DLL losses, which are read from
// MUF_LostInDll.
QString StatisticsText(const CO_DRV_STATISTIC& s)
{
    auto n = [](int32_t v) { return QString::number(v); };
    return TranslateText("1мс таймер:") + n(s.timer_1ms) + TranslateText("; Rx:") + n(s.rx) +
           TranslateText("; Rx_SDO:") + n(s.rx_sdo) + TranslateText("; Tx:") + n(s.tx) +
           TranslateText("; Потеряно в сети:") + n(s.lost_in_network) + TranslateText("; Потеряно в DLL:") + n(MUF_LostInDll) +
           TranslateText("; Загрузка:") + n(s.load) + "%" + TranslateText("; Успешных SDO:") + n(s.sdo_per_second) +
           TranslateText("/сек") + TranslateText("; x:") + n(s.x) + TranslateText("; y:") + n(s.y) +
           TranslateText("; z:") + n(s.z) + TranslateText("; Потеряно SDO:") +
           QString::fromStdString(FloatToStrF(s.lost_sdo, FloatFormat::Fixed, 5, 2)) + "%";
}

}  // namespace

// Must run before the first tick, because MUF_Display_Update writes to the three panels by index:
// 0 status, 1 heartbeat, 2 statistics.
void TForm1::InitDisplayArea()
{
    const int widths[3] = {150, 20, 800};
    for (int i = 0; i < 3; ++i) {
        auto* panel = new QLabel(ui_->StatusBar1);
        panel->setObjectName(QString("StatusBar1Panel%1").arg(i));
        panel->setMinimumWidth(widths[i]);
        if (i == 1) {
            panel->setAlignment(Qt::AlignCenter);
            ui_->StatusBar1->addWidget(panel);
        } else {
            // The statistics, longer than their panel's width in a narrow window, end in "…" and
            // show whole as a tooltip.
            if (i == 2) ElideWhenCut(panel);
            panel->setFrameShape(QFrame::StyledPanel);
            // Only the statistics panel gets a stretch factor, so it takes the width the other two
            // leave.
            ui_->StatusBar1->addWidget(panel, i == 2 ? 1 : 0);
        }
        StatusPanels[static_cast<size_t>(i)] = panel;
    }
    ui_->StatusBar1->setSizeGripEnabled(true);
}

void TForm1::MUF_Display_Update()
{
    RefreshElementGrids();
    const int node = CurrentNode.load();
    // Stricter than the ready flag alone: the core must be idle too, so the heartbeat stands still
    // during a dictionary load or a non-volatile command.
    const bool ready = node > 0 && node < kNodeCount && CO_OD[node].ready == 1 && MUF_CO_State.load() == STATE_NORMAL;
    if (ready && NodePresent[size_t(node)]) RefreshShownPanels();
    else if (PanelsHost) PanelsHost->HeldClicksStep();
    // Exactly one of the two scope calls is made per tick, so the scope also learns of the ticks
    // without an update.
    if (ready && NodePresent[size_t(node)]) ScopePage->ScopeUpdate();
    else ScopePage->ScopeSkipped();
    if (ready) StatusPanels[1]->setText(StatusPanels[1]->text() == " O" ? " " : " O");

    StatusPanels[2]->setText(StatisticsText(co_drv_statistic));

    uint8_t alarm[128] = {};
    // The mask is held in 32-bit words: entry 37 is bit 5 of word 1, as 37 / 32 = 1 and 37 % 32 =
    // 5.
    for (int n = 0; n < 128; ++n) alarm[n] = (co_drv_statistic.alarm_mask[n / 32] >> (n % 32)) & 1u;
    ui_->TabControl1->SetAlarms(alarm);

    const int32_t state = CANConnect.NextState;
    // The table is indexed by the connection state, so its order must match the state values; a
    // value outside 0 to 5 gives an empty status instead of a read past the table.
    const QString status = state >= 0 && state < 6 ? TranslateText(kStatusTexts[state]) : QString();
    StatusPanels[0]->setText(status);
    if (state == CONN_WAIT_TIMEOUT) ui_->LabelDeviceName->setText(TranslateText("Не подключен сетевой переходник..."));
    // The status is set on every tick but logged only when its text changes, which keeps the log
    // from filling with repeats.
    if (status.toStdString() != LastStatusText) {
        LastStatusText = status.toStdString();
        LogLineF(5, "TForm1::MUF_Display_Update: Status: %s", LastStatusText.c_str());
    }
    // Draws the bar at once instead of leaving it to the event loop, so the new texts show even if
    // the rest of the tick takes long.
    ui_->StatusBar1->repaint();
}

int TForm1::PagesWidth() const { return ui_->PageControlMainTabs->width(); }

// Relies on the parameter page being the second tab; reordering the pages means changing this
// index.
bool TForm1::ParamPageShown() const { return ui_->PageControlMainTabs->currentIndex() == 1; }
