// The element grids' copy commands: an element's name with its group (and value), or the whole
// grid, on the clipboard.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/ValueTexts.h"
#include "common/Language.h"
#include "shell/GridCopy.h"
#include "ui_Unit1.h"

#include <QMenu>

// Adds the copy commands to the two grid menus and connects them to their handlers. Despite its
// name PopupMenuMonitor gets the commands that read StringGridParam, and PopupMenu4 those that
// read StringGridMonitor, so an action moved between the menus would copy from the other grid. The
// element commands look up the element under the popup and build its text from the element itself,
// while the whole-grid commands collect the cell texts as displayed. Both menus must exist before
// this runs.
void TForm1::InitCopyArea()
{
    Ui::TForm1& u = *ui_;
    PopupMenuMonitor->addSeparator();
    PopupMenuMonitor->addActions({u.MenuItemCopyGroupAndName, u.miCopyGroupNameValue, u.N20});
    PopupMenu4->addSeparator();
    PopupMenu4->addActions({u.miCopyGroupName, u.miCopyGroupNameValue2, u.N27});
    const std::pair<QAction*, void (TForm1::*)()> actions[] = {
        {u.MenuItemCopyGroupAndName, &TForm1::MenuItemCopyGroupAndNameClick},
        {u.miCopyGroupNameValue, &TForm1::miCopyGroupNameValueClick},
        {u.miCopyGroupName, &TForm1::miCopyGroupNameClick},
        {u.miCopyGroupNameValue2, &TForm1::miCopyGroupNameValue2Click},
        {u.N20, &TForm1::N20Click},
        {u.N27, &TForm1::N27Click},
    };
    for (const auto& [action, handler] : actions) connect(action, &QAction::triggered, this, handler);
}

void TForm1::MenuItemCopyGroupAndNameClick()
{
    // With no element under the popup the pointer is null and the clipboard keeps its content.
    if (const TOdElement* e = CurrentElement(ElementUnderPopup(ui_->StringGridParam)))
        CopyTextToClipboard(ParamGridCopyText(*e, false));
}

void TForm1::miCopyGroupNameValueClick()
{
    if (const TOdElement* e = CurrentElement(ElementUnderPopup(ui_->StringGridParam)))
        CopyTextToClipboard(ParamGridCopyText(*e, true));
}

void TForm1::miCopyGroupNameClick()
{
    if (const TOdElement* e = CurrentElement(ElementUnderPopup(ui_->StringGridMonitor)))
        CopyTextToClipboard(MonitorGridCopyText(*e, false));
}

void TForm1::miCopyGroupNameValue2Click()
{
    if (const TOdElement* e = CurrentElement(ElementUnderPopup(ui_->StringGridMonitor)))
        CopyTextToClipboard(MonitorGridCopyText(*e, true));
}

void TForm1::N20Click()
{
    const QTreeWidgetItem* item = ui_->TreeView1->currentItem();
    // The selected tree item supplies the group name for the heading; without one nothing is
    // copied.
    if (!item) return;
    FormatNodeInfoText(ui_->StringGridParam, TranslateText("Группа: ") + item->text(0));
}

void TForm1::N27Click() { FormatNodeInfoText(ui_->StringGridMonitor, TranslateText("Монитор")); }

void TForm1::FormatNodeInfoText(QTableWidget* grid, const QString& title)
{
    std::vector<GridRowTexts> rows;
    for (int r = 0; r < grid->rowCount(); ++r) {
        GridRowTexts row;
        // Columns 1 to 3 go into slots 0 to 2 and column 0 is left out. A cell without an item
        // leaves its slot empty, so the later columns do not shift.
        for (int c = 1; c <= 3; ++c)
            if (const QTableWidgetItem* item = grid->item(r, c)) row[static_cast<size_t>(c - 1)] = item->text();
        rows.push_back(row);
    }
    const QString text = NodeInfoText(DefaultDateTimeText(QDateTime::currentDateTime()), CurrentNode.load(),
                                      ui_->LabelDeviceName->text(), title, rows);
    CopyTextToClipboard(text.toStdString());
}
