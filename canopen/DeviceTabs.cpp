#include "canopen/DeviceTabs.h"

#include "canopen/CoreWindow.h"
#include "canopen/DeviceHold.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeIdentity.h"
#include "canopen/NodeOd.h"
#include "canopen/OdTree.h"
#include "canopen/RequestLayer.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"

#include <algorithm>

int DeviceEntryCount()
{
    int n = 0;
    while (n < kDeviceListSize && DeviceList[static_cast<size_t>(n)].node != 0) ++n;
    return n;
}

void MakeDeviceCaption(TDeviceEntry& entry)
{
    entry.typeName = DeviceTypeName(static_cast<uint16_t>(entry.productCode & 0xFFFF), entry.manufacturerKey);
    std::string hw = HwVersionText(static_cast<uint16_t>(entry.productCode >> 16));
    if (hw.find_first_not_of(' ') != std::string::npos) hw = "-" + hw;
    std::string caption = entry.typeName.str() + hw + "  " + SwVersionText(static_cast<uint16_t>(entry.revision & 0xFFFF)) +
                          "  " + SwDateText(static_cast<uint16_t>(entry.revision >> 16)) +
                          FormatC(" (%08X_%08X)", entry.productCode, entry.revision);
    if (entry.manufacturerKey != 0)
        caption += TranslateText(" [ключ производителя: ").toStdString() + FormatC("%08X]", entry.manufacturerKey);
    entry.tabCaption = caption;
}

void AddNodeTab(TDeviceEntry entry)
{
    if (!IsNodeNumber(entry.node)) return;
    MakeDeviceCaption(entry);
    CoreWindow& win = CoreWin();

    // A node identified again while it still has its tab keeps that tab.
    if (const int existing = DeviceTabOfNode(entry.node); existing >= 0) {
        TDeviceEntry& kept = DeviceList[static_cast<size_t>(existing)];
        // The tab now shows another device: what was opened for the one before is not for this one.
        if (IdentityOf(kept) != IdentityOf(entry)) NodeTabChanged(entry.node);
        entry.lastTreeItem = kept.lastTreeItem;
        entry.treeMode = kept.treeMode;
        kept = entry;
        if (CurrentNode.load() == entry.node) win.SetDeviceLabel(QString::fromStdString(kept.tabCaption.str()));
        return;
    }

    const int count = DeviceEntryCount();
    int position = count;
    for (int i = 0; i < count; ++i)
        if (DeviceList[static_cast<size_t>(i)].node > entry.node) {
            position = i;
            break;
        }
    if (count == kDeviceListSize) {
        // Cannot happen with node numbers 1..127 and one tab per node; the last device would be
        // lost, so its tab goes with it and list and tabs stay in step.
        LogLineF(2, "AddNodeTab: device list full; node %d dropped", DeviceList[kDeviceListSize - 1].node);
        win.RemoveDeviceTab(kDeviceListSize - 1);
        DeviceList[kDeviceListSize - 1] = TDeviceEntry();
        if (position == kDeviceListSize) position = kDeviceListSize - 1;
    }
    const bool noneSelected = win.SelectedDeviceTab() < 0;
    for (int i = std::min(count, kDeviceListSize - 1); i > position; --i)
        DeviceList[static_cast<size_t>(i)] = DeviceList[static_cast<size_t>(i - 1)];
    DeviceList[static_cast<size_t>(position)] = entry;
    NodeTabChanged(entry.node);

    win.InsertDeviceTab(position, TranslateText("Узел ") + QString::number(entry.node));
    if (noneSelected) {
        win.SetAlarmTimerRunning(false);
        win.SetDeviceLabel(QString::fromStdString(entry.tabCaption.str()));
        CurrentTab = win.SelectedDeviceTab();
        const TDeviceEntry* current = CurrentDeviceEntry();
        CurrentNode = current ? current->node : entry.node;
    } else {
        CurrentTab = win.SelectedDeviceTab();
    }
}

int MUF_DELETE_NODE_FROM_PANEL(int node)
{
    const int tab = DeviceTabOfNode(node);
    if (tab < 0) return 0;
    NodeTabChanged(node);
    CoreWindow& win = CoreWin();
    const bool wasCurrent = CurrentNode.load() == node;
    if (wasCurrent) {
        win.SetAlarmTimerRunning(false);
        win.SetDeviceLabel(QString());
        CurrentNode = -1;
        MUF_CLEAR_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node));
        // Dictionary work on a device that is gone cannot finish; the core goes back to normal.
        const int32_t state = MUF_CO_State.load();
        if (state == STATE_LOAD_OD || state == STATE_SAVE_OD || state == STATE_RELOAD_OD) MUF_CO_State = STATE_NORMAL;
        win.ClearNodeViews();
    }
    win.RemoveDeviceTab(tab);
    const int count = DeviceEntryCount();
    for (int i = tab; i < count - 1; ++i) DeviceList[static_cast<size_t>(i)] = DeviceList[static_cast<size_t>(i + 1)];
    DeviceList[static_cast<size_t>(count - 1)] = TDeviceEntry();

    if (win.DeviceTabCount() == 0) {
        win.SetAlarmTimerRunning(true);
        win.SetDeviceLabel(TranslateText("Ожидание устройств в сети..."));
        win.ClearActiveProfileName();
    }
    const int selected = win.SelectedDeviceTab();
    CurrentTab = selected;
    // The tab control now shows another device: show it, so that tab and node agree.
    if (wasCurrent && selected >= 0) win.CurrentDeviceRemoved();
    return selected;
}

void MUF_DELETE_NODE_BY_NODE_NUM(int node)
{
    if (!IsNodeNumber(node)) return;
    MUF_DELETE_NODE_FROM_PANEL(node);
    ClearNodeRequestLists(static_cast<uint8_t>(node));
    // A long operation that shares the model keeps it until it ends; here only the table lets go.
    FreeNodeOd(CO_OD[node]);
}

void RemoveAllNodes()
{
    // The window's tabs are the truth here; an entry without a tab is cleared as well.
    while (CoreWin().DeviceTabCount() > 0 || DeviceEntryCount() > 0) {
        const int node = DeviceList[0].node;
        if (node == 0) {
            CoreWin().RemoveDeviceTab(0);
            continue;
        }
        MUF_DELETE_NODE_BY_NODE_NUM(node);
    }
}

void ShowNodeOdTree()
{
    const int node = CurrentNode.load();
    const int tab = CurrentTab.load();
    if (!IsNodeNumber(node) || tab < 0 || tab >= kDeviceListSize) return;
    TDeviceEntry& entry = DeviceList[static_cast<size_t>(tab)];
    TNodeRecord& record = CO_OD[node];
    if (entry.treeMode < 0) entry.treeMode = record.hasGroupEnum ? OD_TREE_MODE_GROUPS : OD_TREE_MODE_OBJECTS;
    OdTreeMode = entry.treeMode;
    SelectElementNames(CoreWin().ElementNameMode(), record);
    CoreWin().ShowNodeTree(node, entry.treeMode);
    MUF_CO_State = STATE_NORMAL;
}
