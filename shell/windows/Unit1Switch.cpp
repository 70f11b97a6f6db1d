// The change of the current node by its tab: what the user arranged for the node being left (main
// page, monitor list, oscilloscope set-up, grid positions) is kept per node, and given back, as
// the settings allow, when that node is chosen again.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/DeviceTabs.h"
#include "canopen/HashCheck.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "common/Logger.h"
#include "common/UnitSettings.h"
#include "scope/windows/ScopePage.h"
#include "ui_Unit1.h"

#include <QScrollBar>
#include <QSignalBlocker>

namespace {

constexpr int kParamPage = 1;

std::vector<int32_t> ListEntries(const MUF_REQUEST_LIST& list)
{
    const int n = std::clamp(list.count, 0, kRequestListSize);
    return std::vector<int32_t>(list.abs.begin(), list.abs.begin() + n);
}

}  // namespace

void TForm1::KeepNodeState(int node)
{
    const TNodeRecord& record = CO_OD[static_cast<size_t>(node)];
    // A node whose dictionary is gone keeps the set-up it had.
    if (record.num_items > 0) {
        TOscSettings& kept = NodeOscSettings[node];
        kept = TOscSettings();
        ScopePage->KeepSettings(kept);
        ResolveChannelElements(kept, record);
    }
    NodeMonitorLists[node] = ListEntries(MonitorRequestList[static_cast<size_t>(node)]);
    NodeGridScroll[node] = {ui_->StringGridParam->verticalScrollBar()->value(),
                            ui_->StringGridMonitor->verticalScrollBar()->value()};
}

void TForm1::TabControl1Change()
{
    QTabBar* tabs = ui_->TabControl1;
    const int index = tabs->currentIndex();
    LogLineF(5, "TForm1::TabControl1Change [TabIndex: %d]", index);
    EditMainReplacerExit();
    if (MUF_CO_State.load() != STATE_NORMAL || ProgrammerBusy.load()) {
        // The core or a programmer works on the current device; the choice waits until it is done.
        QSignalBlocker quiet(tabs);
        tabs->setCurrentIndex(CurrentTab.load());
        return;
    }
    if (index < 0 || index >= DeviceEntryCount()) return;

    const int left = CurrentNode.load();
    if (IsNodeNumber(left)) KeepNodeState(left);
    StopDictionaryChecks();
    DeletePanelComponents();
    if (IsNodeNumber(left)) MUF_CLEAR_MONITOR_REQUEST_LIST(static_cast<uint8_t>(left));

    const TDeviceEntry& entry = DeviceList[static_cast<size_t>(index)];
    const int node = entry.node;
    CurrentNode = node;
    CurrentTab = index;
    ProgRequestList[node].count = 0;
    MonitorRequestList[node].count = 0;
    PageRequestList[node].count = 0;
    if (CO_OD[node].ready == 1) {
        ShowNodeOdTree();
    } else {
        ui_->TreeView1->clear();
        MainTreeMap.Clear();
        UpdateOdCounters();
    }
    SetAlarmTimerRunning(false);
    SetDeviceLabel(QString::fromStdString(entry.tabCaption.str()));
    RestoreNodeState(node);

    if (DictionaryChecksAutomatic()) {
        if (CO_OD[node].hashCheck == OD_CHECK_NOT_DONE) OdHashCheck.state = DICT_CHECK_START;
        if (CO_OD[node].controllerCheck == OD_CHECK_NOT_DONE) McuCheck.state = DICT_CHECK_START;
    }
}

void TForm1::RestoreNodeState(int node)
{
    QTabWidget* pages = ui_->PageControlMainTabs;
    int page = kParamPage;
    if (ProgramSettings.RestoreTabOnNodeChange)
        if (auto kept = NodePages.find(node); kept != NodePages.end())
            page = kept->second >= 0 && kept->second < pages->count() ? kept->second : kParamPage;
    {
        QSignalBlocker quiet(pages);
        pages->setCurrentIndex(page);
    }
    PageControlMainTabsChange();
    {
        QSignalBlocker quiet(ui_->PageControlOS);
        ui_->PageControlOS->setCurrentIndex(0);
    }
    ScopePage->PageControlOSChange();

    const TOscSettings* scope = nullptr;
    if (auto kept = NodeOscSettings.find(node); kept != NodeOscSettings.end()) scope = &kept->second;
    const TNodeRecord& record = CO_OD[static_cast<size_t>(node)];
    if (ProgramSettings.RestoreMonOnNodeChange) {
        MUF_CLEAR_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node));
        // Elements on a channel of the kept set-up come back with their channel below. Absolute
        // index 0 is an element like any other.
        for (int32_t a : NodeMonitorLists[node])
            if (a >= 0 && !(scope && ChannelShows(*scope, a)))
                MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node), a);
    }

    ScopePage->ResetForSwitch();
    if (ProgramSettings.RestoreOscOnNodeChange && scope) {
        for (int i = 0; i < kScopeChannels; ++i) {
            const TOscChannelSettings& channel = scope->channels[static_cast<size_t>(i)];
            if (!channel.inUse) continue;
            const int32_t a = ChannelElement(channel, record);
            if (a < 0) continue;
            ScopePage->RestoreChannel(node, a, i, channel);
            MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node), a);
        }
        ScopePage->RestoreTiming(*scope);
    }
    ScopePage->Relayout();
    ShowScopeChannelItems(CO_OD[static_cast<size_t>(node)].scopeChannels);

    // The grids go back to where the node left them once they hold its rows again.
    if (auto kept = NodeGridScroll.find(node); kept != NodeGridScroll.end()) {
        FillElementGrid(PageRequestList, ui_->StringGridParam);
        FillElementGrid(MonitorRequestList, ui_->StringGridMonitor);
        ui_->StringGridParam->doItemsLayout();
        ui_->StringGridMonitor->doItemsLayout();
        ui_->StringGridParam->verticalScrollBar()->setValue(kept->second[0]);
        ui_->StringGridMonitor->verticalScrollBar()->setValue(kept->second[1]);
    }
}
