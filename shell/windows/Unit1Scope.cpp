// The oscilloscope page of the main window: its controls wired to the page (scope/windows/ScopePage),
// the element grids' channel commands, the channel keys held while clicking, and the wheel.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "common/Language.h"
#include "common/UnitSettings.h"
#include "scope/windows/ScopePage.h"
#include "scope/windows/ScopeTriggerControls.h"
#include "scope/windows/UnitOsSave.h"
#include "shell/windows/EventHook.h"
#include "ui_Unit1.h"

#include <QCheckBox>
#include <QHeaderView>
#include <QPushButton>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QWheelEvent>

namespace {

// Hands the scope controls' signals to the page object, which InitScopeArea creates first; most of
// the other methods here use that pointer and rely on the call having run. Grid commands pair
// CurrentNode with the element under the popup and pass both to the page or its trigger controls.
// The channel submenu is built once with a full set of items, and afterwards only their visibility
// and captions change. Key events feed heldKeys_, from which HeldChannelKey works out a channel,
// while FormMouseWheel picks what to scroll from the shown tab and the pointer's position.
constexpr int kScopePage = 2;

}  // namespace

void TForm1::InitScopeArea()
{
    Ui::TForm1& u = *ui_;
    ScopePage = new TScopePage(u.TabSheet4);
    TScopePage* page = ScopePage;

    // textEdited comes from the user's typing only, so text that code puts into these fields does
    // not come back as an edit.
    for (QLineEdit* edit : {u.EditXScale, u.EditDelimiter}) {
        connect(edit, &QLineEdit::textEdited, page, [page, edit] { page->Edit_Change(edit); });
        connect(edit, &QLineEdit::editingFinished, page, [page, edit] { page->Edit_Exit(edit); });
        new EventHook(edit, [page, edit](QEvent* e) {
            return e->type() == QEvent::KeyPress && page->Edit_KeyPress(edit, static_cast<QKeyEvent*>(e));
        });
    }
    connect(page->EditBoxChangedTimer, &QTimer::timeout, page, &TScopePage::EditBoxChangedTimerTimer);

    QTableWidget* grid = u.sgScopeVars;
    // The page counts the header as row 0, the table widget does not: a click on the first data
    // row arrives as 0 and is passed on as 1, while a header click passes 0.
    connect(grid, &QTableWidget::cellClicked, page, [page](int row, int column) { page->sgScopeVarsMouseUp(row + 1, column); });
    connect(grid->horizontalHeader(), &QHeaderView::sectionClicked, page, [page](int column) { page->sgScopeVarsMouseUp(0, column); });
    grid->setContextMenuPolicy(Qt::CustomContextMenu);
    // The point is in viewport coordinates, so it is mapped through the viewport and not the grid.
    // pmScopeVarsPopup runs before the menu opens.
    connect(grid, &QWidget::customContextMenuRequested, page, [page, grid](const QPoint& point) {
        page->pmScopeVarsPopup(point);
        page->pmScopeVars->popup(grid->viewport()->mapToGlobal(point));
    });
    const std::pair<const char*, void (TScopePage::*)()> items[] = {
        {"miDeleteScopeVar", &TScopePage::miDeleteScopeVarClick},
        {"miDeleteAllScopeVars", &TScopePage::miDeleteAllScopeVarsClick},
        {"miAdjustColWidths", &TScopePage::miAdjustColWidthsClick},
        {"miScopeVarCopyGroupName", &TScopePage::miScopeVarCopyGroupNameClick},
    };
    // The actions are found by object name. A name that matches none gives a null sender, and that
    // menu item would then do nothing.
    for (const auto& [name, handler] : items)
        connect(page->pmScopeVars->findChild<QAction*>(name), &QAction::triggered, page, handler);
    // The editor is looked up among the grid's children, so it has to exist by this point.
    QLineEdit* scaleOffset = grid->findChild<QLineEdit*>("editScopeScaleOffset");
    new EventHook(scaleOffset, [page](QEvent* e) {
        if (e->type() == QEvent::KeyPress) return page->editScopeScaleOffsetKeyPress(static_cast<QKeyEvent*>(e));
        if (e->type() == QEvent::FocusOut) page->editScopeScaleOffsetExit();
        return false;
    });

    connect(u.sbAdjustScopeVarsPanelHeight, &QToolButton::clicked, page, &TScopePage::sbAdjustScopeVarsPanelHeightClick);
    connect(u.btnMinimizeScopeControl, &QToolButton::clicked, page, &TScopePage::btnMinimizeScopeControlClick);
    connect(u.btnScrollToStart, &QToolButton::clicked, page, &TScopePage::btnScrollToStartClick);
    connect(u.btnScrollToEnd, &QToolButton::clicked, page, &TScopePage::btnScrollToEndClick);
    connect(u.sbInvertOsc, &QToolButton::clicked, page, &TScopePage::sbInvertOscClick);
    connect(u.BitBtnResetColors, &QToolButton::clicked, page, &TScopePage::ScopeResetChannelColors);
    connect(u.sbGraphToClipbrd, &QToolButton::clicked, page, [page] { page->CopyToClipboard(false); });
    connect(u.sbGraphLegendToClipbrd, &QToolButton::clicked, page, [page] { page->CopyToClipboard(true); });
    connect(u.SpeedButtonOsSave, &QToolButton::clicked, this, &TForm1::SpeedButtonOsSaveClick);
    connect(u.PageControlOS, &QTabWidget::currentChanged, page, &TScopePage::PageControlOSChange);
    connect(u.ButtonUpdateOs, &QPushButton::clicked, page, &TScopePage::ButtonUpdateOsClick);
    connect(u.CheckBox1, &QCheckBox::toggled, page, &TScopePage::CheckBox1Click);
    // Page switches made with the tab widget's signals blocked, as RestoreNodeState makes them, do
    // not pass through here.
    connect(u.PageControlMainTabs, &QTabWidget::currentChanged, page, [page](int index) {
        if (index == kScopePage) page->TabSheet4Show();
    });
    // The hook keeps a bare pointer to the page, so it must not be called once the page is gone.
    SettingsHooks.setInvertOsc = [page](bool down) { page->SetInvertOsc(down); };

    // The parameter grid's channel commands: a submenu of the channels and the first free one.
    QMenu* channels = new QMenu(this);
    channels->setObjectName("miAddToScopeMenu");
    for (int slot = 0; slot < kScopeSlots; ++slot) {
        QAction* item = channels->addAction(QString());
        item->setObjectName(QString("miAddToScope%1").arg(slot));
        // ShowScopeChannelItems and UpdateScopeChannelCaptions recognise an item by this property;
        // the click handler uses the captured slot instead. The caption stays empty until
        // UpdateScopeChannelCaptions fills it.
        item->setProperty("Tag", slot);
        connect(item, &QAction::triggered, this, [this, slot] { miAddToScopeClick(slot); });
    }
    u.miAddToScope->setMenu(channels);
    PopupMenuMonitor->addAction(u.miAddToScope);
    PopupMenuMonitor->addAction(u.miAddToScopeAuto);
    connect(u.miAddToScopeAuto, &QAction::triggered, this, &TForm1::miAddToScopeAutoClick);
    PopupMenuMonitor->addAction(u.PopupSetAsTrigger);
    connect(u.PopupSetAsTrigger, &QAction::triggered, this, &TForm1::PopupSetAsTriggerClick);
    // Hides every channel item until RestoreNodeState passes the chosen node's channel count. It
    // reaches the items through miAddToScope's menu, so it must come after setMenu.
    ShowScopeChannelItems(0);
}

void TForm1::SpeedButtonOsSaveClick()
{
    if (FormOsSave) FormOsSave->exec();
}

std::string TForm1::DeviceName() const { return ui_->LabelDeviceName->text().toStdString(); }

void TForm1::miAddToScopeClick(int slot)
{
    ScopePage->PutOnChannel(CurrentNode.load(), ElementUnderPopup(ui_->StringGridParam), slot);
}

void TForm1::miAddToScopeAutoClick()
{
    ScopePage->PutOnFreeChannel(CurrentNode.load(), ElementUnderPopup(ui_->StringGridParam));
}

void TForm1::PopupSetAsTriggerClick()
{
    ScopePage->TriggerControls()->SetAsTrigger(CurrentNode.load(), ElementUnderPopup(ui_->StringGridParam));
}

// The trigger controls and the popup command appear and vanish together. Without a current node
// record both are hidden.
void TForm1::ShowTriggerControls()
{
    const TNodeRecord* record = CurrentNodeRecord();
    const bool shown =
        record && TScopeTriggerControls::HasTriggerObject(*record, TScopeTriggerControls::TriggerObjectIndex());
    ScopePage->TriggerControls()->ShowControls(shown);
    ui_->PopupSetAsTrigger->setVisible(shown);
}

// With a count of 4 the items tagged 0 to 3 show and the rest hide; 0 hides them all.
void TForm1::ShowScopeChannelItems(int count)
{
    for (QAction* item : ui_->miAddToScope->menu()->actions()) item->setVisible(item->property("Tag").toInt() < count);
}

void TForm1::UpdateScopeChannelCaptions()
{
    for (QAction* item : ui_->miAddToScope->menu()->actions())
        item->setText(ScopePage->ChannelItemCaption(item->property("Tag").toInt()));
}

void TForm1::RemoveScopeChannel(int node, int32_t absIndex) { ScopePage->ScopeRemoveChannel(node, absIndex); }

int TForm1::TextMode() const { return MainTextMode.load(); }

void TForm1::MonitorListChanged() { FillElementGrid(MonitorRequestList, ui_->StringGridMonitor); }

// Slots are tried in rising order, so the lowest one wins: with the keys of slots 0 and 2 held the
// result is 0. With only slot 2's key held and a count of 2 it is -1, as for no key at all.
int TForm1::HeldChannelKey(int count) const
{
    for (int slot = 0; slot < std::min<int>(count, kScopeSlots); ++slot)
        for (int key : heldKeys_)
            if (TScopePage::ChannelOfKey(key) == slot) return slot;
    return -1;
}

void TForm1::TrackHeldKey(QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return;
    auto* key = static_cast<QKeyEvent*>(event);
    // A key held down may send repeated release and press events; skipping them keeps it in the
    // set until it is really let go.
    if (key->isAutoRepeat()) return;
    if (event->type() == QEvent::KeyPress) heldKeys_.insert(key->key());
    else heldKeys_.erase(key->key());
}

void TForm1::ScopeRefreshKey(QEvent* event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease) return;
    if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_F5) return;
    // Only while the download is free: the refresh starts the next one, so a key event seen again on
    // its way up the widgets does nothing more.
    if (ui_->PageControlMainTabs->currentIndex() == kScopePage) ScopePage->RefreshKey();
}

bool TForm1::FormMouseWheel(QWheelEvent* event)
{
    const QPoint at = event->globalPosition().toPoint();
    const int delta = event->angleDelta().y();
    const bool scopeShown = ui_->PageControlMainTabs->currentIndex() == kScopePage;
    if (scopeShown && ScopePage->PaintBoxContains(at) && ui_->TreeView1->topLevelItemCount() > 0) {
        ScopePage->MouseWheel(event->modifiers() & Qt::ShiftModifier, event->modifiers() & Qt::ControlModifier, delta);
        return true;
    }
    // From here on the order matters: the page's graph was tried first, and the parameter grid
    // gets only what neither scope area took.
    if (scopeShown && ScopePage->GridContains(at) && ScopePage->GridRowCount() > 3) {
        ScopePage->ScrollScopeVarsGrid(delta > 0 ? -0.5f : 0.5f);
        return true;
    }
    // The result stays false even if the grid moved, so the event is not claimed and the grid's
    // own wheel handling can follow.
    ScrollParamGrid(delta > 0 ? -0.1f : 0.1f, at);
    return false;
}

// ParamGridScrollPos is a one-based row with a fraction, which lets small steps add up. With the
// bar at 4 the position is 5: a step down gives 5.1 and leaves the bar alone until the whole part
// reaches 6, while a step up gives 4.9 and moves the bar to 3 at once.
void TForm1::ScrollParamGrid(float step, const QPoint& globalPoint)
{
    QTableWidget* grid = ui_->StringGridParam;
    if (ui_->PageControlMainTabs->currentIndex() != 1) return;
    if (!grid->viewport()->rect().contains(grid->viewport()->mapFromGlobal(globalPoint))) return;
    // Both lower limits of 1 matter: this one prevents a division by zero, the next keeps at least
    // one row counted as visible in a very low grid.
    const int rowHeight = std::max(1, grid->verticalHeader()->defaultSectionSize());
    const int visible = std::max(1, grid->viewport()->height() / rowHeight);
    // The grid scrolls by the wheel itself as well: the fraction goes on from where it stands.
    const int top = grid->verticalScrollBar()->value() + 1;
    if (int(ParamGridScrollPos) != top) ParamGridScrollPos = float(top);
    float pos = ParamGridScrollPos + step;
    if (pos < 1) pos = 1;
    // The highest top row that still fills the view: 20 rows with 8 visible give 13, which is bar
    // value 12. When all rows fit, the limit becomes 1.
    const float last = float(grid->rowCount() + 1 - visible);
    if (pos > last) pos = std::max(1.0f, last);
    ParamGridScrollPos = pos;
    grid->verticalScrollBar()->setValue(std::max(0, int(pos) - 1));
}
