// The node tabs as the core asks for them, and the object tree of the current node's dictionary.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/DeviceTabs.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/UnitSettings.h"
#include "common/windows/WidgetHelpers.h"
#include "ui_Unit1.h"
#include "panels/windows/ControlPanelsHost.h"

#include <QSignalBlocker>
#include <QTreeWidgetItemIterator>
#include <QTimer>
#include <set>

namespace {

// Keeps the tabs, the object tree and the counters in step with the device list. CurrentTab picks
// the DeviceList entry, which remembers the tree mode and last tree item, while CurrentNode picks
// the dictionary in CO_OD. ShowNodeTree, SetTreeMode and SetNameMode all refill the tree and
// MainTreeMap through BuildOdTree, but differ in the selection they bring back. Inserting and
// removing tabs is done with the tab bar's signals blocked, so a node change starts from the
// user's choice or from CurrentDeviceRemoved.
TDeviceEntry* CurrentEntry()
{
    const int tab = CurrentTab.load();
    return tab >= 0 && tab < DeviceEntryCount() ? &DeviceList[static_cast<size_t>(tab)] : nullptr;
}

}  // namespace

void TForm1::InitTabsArea()
{
    Ui::TForm1& u = *ui_;
    // A device's identity longer than the header's room ends in "…" and shows whole as a tooltip.
    ElideWhenCut(u.LabelDeviceName);
    // currentChanged also fires when code changes the index, which is why code that moves or
    // removes tabs blocks the signals first.
    connect(u.TabControl1, &QTabBar::currentChanged, this, [this](int) { TabControl1Change(); });
    connect(u.TBTreeGroup, &QToolButton::clicked, this, &TForm1::TBTreeGroupClick);
    connect(u.TBTreeGroupInd, &QToolButton::clicked, this, &TForm1::TBTreeGroupIndClick);
    connect(u.TBTreeInd, &QToolButton::clicked, this, &TForm1::TBTreeIndClick);
    connect(u.RadioButtonFullText, &QRadioButton::clicked, this, &TForm1::RadioButtonFullTextClick);
    connect(u.RadioButtonEngText, &QRadioButton::clicked, this, &TForm1::RadioButtonEngTextClick);
    connect(u.RadioButtonShortText, &QRadioButton::clicked, this, &TForm1::RadioButtonShortTextClick);
    u.TreeView1->setIconSize(QSize(16, 16));
    // The left part keeps its width when the window grows; the right part takes the extra room.
    u.SplitterLeft->setStretchFactor(0, 0);
    u.SplitterLeft->setStretchFactor(1, 1);
}

// ---- the tabs, as the core asks ----

void TForm1::InsertDeviceTab(int position, const QString& title)
{
    // The first tab inserted becomes the current one, which would otherwise start a node change in
    // the middle of the insertion.
    QSignalBlocker quiet(ui_->TabControl1);
    const int index = ui_->TabControl1->insertTab(position, title);
    // insertTab returns the index really used, which differs from the position asked for when that
    // is out of range. The DeviceList entry at this index must already carry its caption.
    if (index >= 0 && index < kDeviceListSize)
        ui_->TabControl1->setTabToolTip(index, QString::fromStdString(DeviceList[static_cast<size_t>(index)].tabCaption.str()));
}

void TForm1::RemoveDeviceTab(int position)
{
    QSignalBlocker quiet(ui_->TabControl1);
    ui_->TabControl1->removeTab(position);
}

int TForm1::DeviceTabCount() const { return ui_->TabControl1->count(); }
int TForm1::SelectedDeviceTab() const { return ui_->TabControl1->currentIndex(); }
void TForm1::CurrentDeviceRemoved() { TabControl1Change(); }

void TForm1::SetDeviceLabel(const QString& text) { ui_->LabelDeviceName->setText(text); }

void TForm1::SetAlarmTimerRunning(bool running)
{
    if (running) {
        alarmTimer->start();
        return;
    }
    alarmTimer->stop();
    // Bold is taken off on stopping, so the label does not stay bold with no timer running.
    QFont f = ui_->LabelDeviceName->font();
    f.setBold(false);
    ui_->LabelDeviceName->setFont(f);
}

void TForm1::SetLoadProgress(int percent, bool visible)
{
    ui_->CGauge1->setValue(std::clamp(percent, 0, 100));
    ui_->CGauge1->setVisible(visible);
}

void TForm1::ClearNodeViews()
{
    // BuildOdTree fills the tree and the map together, so they are emptied together as well.
    ui_->TreeView1->clear();
    MainTreeMap.Clear();
    if (PanelsHost) PanelsHost->ReleasePanels();
    ui_->PanelControl->resize(1, ui_->PanelControl->height());
    UpdateOdCounters();
}

// ---- the tree ----

int TForm1::ElementNameMode() const
{
    // The numbers are the name modes that the radio handlers below pass to SetNameMode: 2, 1 and 0
    // for full text.
    if (ui_->RadioButtonEngText->isChecked()) return 2;
    if (ui_->RadioButtonShortText->isChecked()) return 1;
    return 0;
}

void TForm1::ShowNodeTree(int node, int treeMode)
{
    if (!IsNodeNumber(node)) return;
    BuildOdTree(CO_OD[node], ui_->TreeView1, treeMode, MainTreeMap, MainTextMode.load());
    UpdateOdCounters();
    FillDeviceProfileList();
    ApplyDeviceProfile();
    const TDeviceEntry* entry = CurrentEntry();
    // A negative number means that no item is remembered; the new tree then stays without a
    // selection made here.
    if (!entry || entry->lastTreeItem < 0) return;
    const int32_t wanted = entry->lastTreeItem;
    QTreeWidgetItem* last = nullptr;
    // The search does not stop at the first hit: if the number occurs at the third and the ninth
    // item, the ninth is selected.
    for (QTreeWidgetItemIterator it(ui_->TreeView1); *it; ++it)
        if (ItemRecord(*it).number == wanted) last = *it;
    if (last) {
        SelectTreeNode(last);
        ui_->TreeView1->scrollToItem(last);
    }
}

// Elements are summed over the slots, objects come straight from the record, and groups are the
// distinct ones that have a name. Without a ready dictionary all three show 0.
void TForm1::UpdateOdCounters()
{
    const int node = CurrentNode.load();
    int elements = 0, objects = 0, groups = 0;
    if (IsNodeNumber(node) && CO_OD[node].ready == 1) {
        const TNodeRecord& record = CO_OD[node];
        const TextBasePtr texts = CurrentTextBase();
        std::set<int32_t> named;
        objects = record.num_index;
        for (int32_t s = 0; s < record.num_index; ++s) {
            const TOdIndexSlot* slot = record.Slot(s);
            if (!slot) continue;
            elements += slot->num_items;
            // An object's group is that of its first stored element, named or not. Three objects
            // in groups 4, 4 and 7, where 7 has no name, count as one group.
            for (const TOdElement& e : slot->elements)
                if (OdElementStored(e)) {
                    if (EnumItem(*texts, record.groupEnum, e.group)) named.insert(e.group);
                    break;
                }
        }
        groups = static_cast<int>(named.size());
    }
    ui_->LabelObjCount->setText(QString::number(elements));
    ui_->LabelIndexCount->setText(QString::number(objects));
    ui_->LabelGroupsCount->setText(QString::number(groups));
}

void TForm1::SetTreeMode(int mode)
{
    // The mode and the buttons are set before the checks, so the choice holds even with no device
    // and serves the next rebuild by SetNameMode.
    OdTreeMode = mode;
    ui_->TBTreeGroup->setChecked(mode == OD_TREE_MODE_GROUPS);
    ui_->TBTreeGroupInd->setChecked(mode == OD_TREE_MODE_GROUPS_OBJECTS);
    ui_->TBTreeInd->setChecked(mode == OD_TREE_MODE_OBJECTS);
    TDeviceEntry* entry = CurrentEntry();
    const int node = CurrentNode.load();
    if (!entry || !IsNodeNumber(node)) return;
    entry->treeMode = mode;
    // The page keeps what it lists: a new tree does not choose anything by itself.
    if (CO_OD[node].ready != 1) return;
    BuildOdTree(CO_OD[node], ui_->TreeView1, mode, MainTreeMap, MainTextMode.load());
    UpdateOdCounters();
}

void TForm1::TBTreeGroupClick() { SetTreeMode(OD_TREE_MODE_GROUPS); }
void TForm1::TBTreeGroupIndClick() { SetTreeMode(OD_TREE_MODE_GROUPS_OBJECTS); }
void TForm1::TBTreeIndClick() { SetTreeMode(OD_TREE_MODE_OBJECTS); }

void TForm1::SetNameMode(int textMode, int nameMode)
{
    // Stored before the ready check, because ShowNodeTree reads it when a dictionary is shown
    // later.
    MainTextMode = textMode;
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node) || CO_OD[node].ready != 1) return;
    // The rebuild replaces the items, so the selection is carried over as a position in the tree,
    // taken beforehand.
    const int selected = TreeItemOrder(ui_->TreeView1, ui_->TreeView1->currentItem());
    SelectElementNames(nameMode, CO_OD[node]);
    BuildOdTree(CO_OD[node], ui_->TreeView1, OdTreeMode, MainTreeMap, textMode);
    if (QTreeWidgetItem* item = TreeItemAtOrder(ui_->TreeView1, selected)) {
        ui_->TreeView1->setCurrentItem(item);
        ui_->TreeView1->scrollToItem(item);
    }
}

void TForm1::RadioButtonFullTextClick() { SetNameMode(0, 0); }
void TForm1::RadioButtonEngTextClick() { SetNameMode(1, 2); }
// The name mode is 1 either way; only the text mode depends on the program language, 2 for
// language 0 and 3 for any other.
void TForm1::RadioButtonShortTextClick() { SetNameMode(ProgramSettings.ProgLanguage != 0 ? 3 : 2, 1); }
