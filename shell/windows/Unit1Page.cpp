// The object tree's choice, the element grids (parameter page and monitor page) and the main pages:
// what a tree item lists, how the grids show their elements on every tick, the access letters, the
// drawing of cells and page tabs, and the page change.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/ValueEntry.h"
#include "common/Colors.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/UnitSettings.h"
#include "shell/ElementGrid.h"
#include "shell/windows/EventHook.h"
#include "canopen/AccessLevels.h"
#include "ui_Unit1.h"
#include "panels/windows/ControlPanelsHost.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>

namespace {

// Colours (0xBBGGRR) of the grids: fixed cells, and the data rows by turns.
constexpr uint32_t kGridFixedColour = 0xC0DCC0;
constexpr uint32_t kOddRowColour = 0xF7EAD9;
constexpr uint32_t kEvenRowColour = 0xF0DBBD;
// Active tabs of the main pages: the monitor and parameter pages take their grid's fixed colour.
constexpr uint32_t kScopeTabColour = 0xF0CEA6;
constexpr uint32_t kProfileTabColour = 0x909090;

constexpr int kParamPage = 1;
constexpr int kScopePage = 2;

QFont LetterFont()
{
    QFont f = MonospacedFont(7);
    f.setPixelSize(9);  // 7 points at the 96 dots per inch the letter box is made for
    f.setBold(true);
    return f;
}

// Paints the cells as the grid is meant to look: fixed column and data rows by turns, the access
// letter in its small box, and a thin outline around the chosen cell.
class ElementGridDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QRect r = option.rect;
        const int gridRow = index.row() + 1;  // the header is row 0
        p->save();
        if (index.column() == 0) {
            p->fillRect(r, ColorFromBGR(kGridFixedColour));
            PaintLetter(p, r, index);
        } else {
            const bool odd = gridRow % 2 == 1;
            p->fillRect(r, ColorFromBGR(odd ? kOddRowColour : kEvenRowColour));
            p->setPen(odd ? QColor(Qt::black) : option.palette.color(QPalette::Text));
            p->setFont(option.font);
            p->drawText(r.adjusted(3, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                        index.data(Qt::DisplayRole).toString());
            if (option.state & QStyle::State_HasFocus) {
                p->setPen(QPen(QColor(0x46, 0x46, 0x46), 1, Qt::DotLine));
                p->drawRect(r.adjusted(0, 0, -1, -1));
            }
        }
        p->restore();
    }

private:
    static void PaintLetter(QPainter* p, const QRect& cell, const QModelIndex& index)
    {
        const QVariant letter = index.data(GRID_ROLE_LETTER);
        if (!letter.isValid()) return;
        const QColor colour = ColorFromBGR(index.data(GRID_ROLE_LETTER_COLOUR).toUInt());
        const QRect box(cell.left() + 1, cell.top() + 3, std::max(cell.width() - 3, 6), 10);
        const bool inverted = ProgramSettings.RWColorsInvertion;
        p->fillRect(box, inverted ? QColor(Qt::black) : colour);
        p->setFont(LetterFont());
        p->setPen(inverted ? colour : QColor(Qt::black));
        p->drawText(box, Qt::AlignCenter, letter.toString());
        p->setPen(ColorFromBGR(index.data(GRID_ROLE_FRAME_COLOUR).toUInt()));
        p->drawRect(box);
    }
};

// The page tabs in their own colours: the active one as its page, the others as buttons.
bool PaintMainTabs(QTabBar* bar)
{
    QPainter p(bar);
    p.setFont(bar->font());
    const QColor face = bar->palette().color(QPalette::Button);
    for (int i = 0; i < bar->count(); ++i) {
        const QRect r = bar->tabRect(i).adjusted(0, 0, -1, -1);
        const bool active = i == bar->currentIndex();
        QColor fill = face;
        if (active) fill = ColorFromBGR(i == 2 ? kScopeTabColour : i >= 3 ? kProfileTabColour : kGridFixedColour);
        p.fillRect(r.adjusted(0, active ? 0 : 2, 0, 0), fill);
        p.setPen(face.darker(active ? 160 : 130));
        p.drawRect(r.adjusted(0, active ? 0 : 2, 0, 0));
        p.setPen(Qt::black);
        p.drawText(r.adjusted(4, active ? 0 : 2, -4, 0), Qt::AlignCenter, bar->tabText(i));
    }
    return true;
}

QTableWidgetItem* CellItem(QTableWidget* grid, int row, int column)
{
    QTableWidgetItem* item = grid->item(row, column);
    if (!item) {
        item = new QTableWidgetItem;
        grid->setItem(row, column, item);
    }
    return item;
}

void SetCellText(QTableWidget* grid, int row, int column, const QString& text)
{
    QTableWidgetItem* item = CellItem(grid, row, column);
    if (item->text() != text) item->setText(text);
}

void ClearLetter(QTableWidget* grid, int row)
{
    if (QTableWidgetItem* item = grid->item(row, 0); item && item->data(GRID_ROLE_LETTER).isValid())
        item->setData(GRID_ROLE_LETTER, QVariant());
}

bool RowOnScreen(const QTableWidget* grid, int row)
{
    const int y = grid->rowViewportPosition(row);
    return y >= 0 ? y < grid->viewport()->height() : y + grid->rowHeight(row) > 0;
}

}  // namespace

void TForm1::InitPageArea()
{
    Ui::TForm1& u = *ui_;
    u.PageControlMainTabs->setVisible(true);
    WireElementGrid(u.StringGridParam);
    WireElementGrid(u.StringGridMonitor);
    SettingsHooks.useMonospacedGridFont = [this] { ui_->StringGridParam->setFont(MonospacedFont(9)); };

    connect(u.PageControlMainTabs, &QTabWidget::currentChanged, this, [this](int) { PageControlMainTabsChange(); });
    QTabBar* bar = u.PageControlMainTabs->tabBar();
    new EventHook(bar, [bar](QEvent* e) { return e->type() == QEvent::Paint && PaintMainTabs(bar); });

    // A press chooses the item under the mouse (none over empty space) before the tree moves its
    // own selection; the arrow keys choose the item they moved to.
    QTreeWidget* tree = u.TreeView1;
    new EventHook(tree->viewport(), [this, tree](QEvent* e) {
        if (e->type() == QEvent::MouseButtonPress)
            TreeView1MouseDown(tree->itemAt(static_cast<QMouseEvent*>(e)->position().toPoint()));
        return false;
    });
    new EventHook(tree, [this](QEvent* e) {
        if (e->type() == QEvent::KeyRelease) TreeView1KeyUp(static_cast<QKeyEvent*>(e)->key());
        return false;
    });
}

void TForm1::WireElementGrid(QTableWidget* grid)
{
    grid->setItemDelegate(new ElementGridDelegate(grid));
    grid->setSelectionMode(QAbstractItemView::NoSelection);
    grid->setGridStyle(Qt::SolidLine);
    grid->verticalHeader()->setMinimumSectionSize(12);
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->horizontalHeader()->setMinimumSectionSize(11);  // the access letter's column
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setStyleSheet(
        "QHeaderView::section { background-color: #c0dcc0; color: black; border: none;"
        " border-right: 1px solid #9fb89f; border-bottom: 1px solid #9fb89f; padding: 1px 3px; }");
    grid->setStyleSheet("QTableWidget { gridline-color: #d4d4d4; }");
    grid->setRowCount(1);

    // A cell is chosen by a move of the current cell (keys or mouse), or by a press on the cell that
    // is already current (to edit it again after the editor was left).
    connect(grid, &QTableWidget::currentCellChanged, this, [this, grid](int row, int column) {
        if (fillingGrid_ || row < 0) return;
        cellChosen_ = true;
        StringGridSelectCell(grid, column, row + 1);
    });
    new EventHook(grid->viewport(), [this](QEvent* e) {
        if (e->type() == QEvent::MouseButtonPress) cellChosen_ = false;
        return false;
    });
    connect(grid, &QTableWidget::cellPressed, this, [this, grid](int row, int column) {
        if (!cellChosen_) StringGridSelectCell(grid, column, row + 1);
        cellChosen_ = true;
    });
}

// ---- the tree's choice ----

void TForm1::SelectTreeNode(QTreeWidgetItem* item)
{
    const int node = CurrentNode.load();
    if (IsNodeNumber(node)) PageRequestList[static_cast<size_t>(node)].count = 0;
    if (item && IsNodeNumber(node)) {
        QTreeWidget* tree = ui_->TreeView1;
        tree->setCurrentItem(item);
        const int order = TreeItemOrder(tree, item);
        if (order < 0 || order >= static_cast<int>(MainTreeMap.records.size())) return;
        const OdTreeRecord choice = MainTreeMap.records[static_cast<size_t>(order)];
        const int tab = CurrentTab.load();
        if (tab >= 0 && tab < kDeviceListSize) DeviceList[static_cast<size_t>(tab)].lastTreeItem = choice.number;
        int cut = 0;
        const PageChoice listed = FillPageList(CO_OD[static_cast<size_t>(node)], choice, OdTreeMode,
                                               CurrentAccess.Level, PageRequestList[static_cast<size_t>(node)], cut);
        if (cut > 0)
            LogLineF(3, "TForm1::SelectTreeNode: node %d: the page lists %d elements; %d more are left out", node,
                     kRequestListSize, cut);
        if (listed == PageChoice::Unknown) {
            ReportError(TranslateText("TreeView1MouseDown - неопознанный объект").toStdString(), true);
            return;
        }
        if (listed == PageChoice::Ignored) return;
    }
    {
        QSignalBlocker quiet(ui_->PageControlMainTabs);
        ui_->PageControlMainTabs->setCurrentIndex(kParamPage);
    }
    ParamGridScrollPos = 0.0f;
    ScopeVarsScrollPos = 0.0f;
    HideInplaceEditors();
    fillingGrid_ = true;
    ui_->StringGridParam->setCurrentCell(0, 1);
    ui_->StringGridParam->scrollToTop();
    fillingGrid_ = false;
    FillElementGrid(PageRequestList, ui_->StringGridParam);
}

void TForm1::TreeView1MouseDown(QTreeWidgetItem* item)
{
    const int node = CurrentNode.load();
    if (IsNodeNumber(node)) NodePages[node] = kParamPage;
    if (SavedTurboState >= 0) GiveTurboBack();
    SelectTreeNode(item);
}

void TForm1::TreeView1KeyUp(int key)
{
    if (key == Qt::Key_Left || key == Qt::Key_Up || key == Qt::Key_Right || key == Qt::Key_Down)
        SelectTreeNode(ui_->TreeView1->currentItem());
}

// ---- the grids ----

void TForm1::FillElementGrid(std::array<MUF_REQUEST_LIST, 128>& table, QTableWidget* grid)
{
    const int node = CurrentNode.load();
    const bool shown = IsNodeNumber(node) && CO_OD[static_cast<size_t>(node)].ready == 1 && MUF_CO_State.load() == STATE_NORMAL;
    const int n = shown ? std::clamp(table[static_cast<size_t>(node)].count, 0, kRequestListSize) : 0;
    if (n != 0 && grid->rowCount() != n) HideInplaceEditors();
    fillingGrid_ = true;
    if (n == 0) {
        grid->setRowCount(1);
        for (int c = 1; c <= 3; ++c) SetCellText(grid, 0, c, QString());
        ClearLetter(grid, 0);
        fillingGrid_ = false;
        return;
    }
    grid->setRowCount(n);
    fillingGrid_ = false;
    const TNodeRecord& record = CO_OD[static_cast<size_t>(node)];
    for (int i = 0; i < n; ++i) {
        const AbsIndexEntry* where = record.AbsEntry(table[static_cast<size_t>(node)].abs[static_cast<size_t>(i)]);
        if (where && where->slot >= 0) FillElementGridRow(grid, node, where->slot, where->position, i);
        else ClearLetter(grid, i);
    }
}

void TForm1::FillElementGridRow(QTableWidget* grid, int node, int slot, int position, int i)
{
    if (!CO_UPDATE_ELEMENT(static_cast<uint8_t>(node), slot, position, MainTextMode.load())) {
        ClearLetter(grid, i);
        return;
    }
    TOdElement* e = CO_OD[static_cast<size_t>(node)].Element(slot, position);
    if (!e) return;
    SetCellText(grid, i, 1, QString::fromStdString(ElementCaption(*e)));
    QString value = QString::fromStdString(e->valueText.str());
    if (e->flags & OD_FLAG_WRITE_PENDING) value += "*";
    SetCellText(grid, i, 2, value);
    SetCellText(grid, i, 3, QString::fromStdString(e->unitsText.str()));

    const AccessMark mark = ElementAccessMark(e->flags, CurrentAccess.Level);
    uint32_t frame = LETTER_FRAME;
    // The answer to a write (or read) flashes the box's frame once, where the user can see it.
    if ((e->flags & OD_FLAG_ANSWERED) && RowOnScreen(grid, i)) {
        e->flags &= static_cast<uint8_t>(~OD_FLAG_ANSWERED);
        frame = LETTER_FRAME_ANSWERED;
    }
    QTableWidgetItem* item = CellItem(grid, i, 0);
    if (item->data(GRID_ROLE_LETTER).toString() != QString(QChar(mark.letter))) item->setData(GRID_ROLE_LETTER, QString(QChar(mark.letter)));
    if (item->data(GRID_ROLE_LETTER_COLOUR).toUInt() != mark.colour) item->setData(GRID_ROLE_LETTER_COLOUR, mark.colour);
    if (item->data(GRID_ROLE_FRAME_COLOUR).toUInt() != frame || !item->data(GRID_ROLE_FRAME_COLOUR).isValid())
        item->setData(GRID_ROLE_FRAME_COLOUR, frame);
}

void TForm1::RefreshElementGrids()
{
    Ui::TForm1& u = *ui_;
    const int page = u.PageControlMainTabs->currentIndex();
    if (page == kParamPage) {
        QTableWidget* grid = u.StringGridParam;
        FillElementGrid(PageRequestList, grid);
        if (grid->rowCount() != nameColumnFittedRows_) FitNameColumn(grid, nameColumnFittedRows_);
        const QHeaderView* header = grid->horizontalHeader();
        const int spare = grid->width() - header->sectionSize(1) - header->sectionSize(2) - header->sectionSize(3);
        u.PanelVector->setVisible(spare > 190 && !grid->verticalScrollBar()->isVisible());
    } else if (page == 0) {
        FillElementGrid(MonitorRequestList, u.StringGridMonitor);
        if (u.StringGridMonitor->rowCount() != monitorNameFittedRows_) FitNameColumn(u.StringGridMonitor, monitorNameFittedRows_);
    }
}

void TForm1::FitNameColumn(QTableWidget* grid, int& fittedRows)
{
    fittedRows = grid->rowCount();
    const QFontMetrics metrics(grid->font());
    int widest = 0;
    for (int row = 0; row < grid->rowCount(); ++row)
        if (const QTableWidgetItem* item = grid->item(row, 1))
            widest = std::max(widest, metrics.horizontalAdvance(item->text()));
    QHeaderView* header = grid->horizontalHeader();
    const int room = grid->viewport()->width() - header->sectionSize(0) - header->sectionSize(2) - header->sectionSize(3);
    const int wanted = std::min(widest + 2 * grid->style()->pixelMetric(QStyle::PM_FocusFrameHMargin) + 8, room);
    // A column the user made wider stays so; the names are never cut while the grid has room.
    if (wanted > header->sectionSize(1)) header->resizeSection(1, wanted);
}

// ---- the main pages ----

void TForm1::PageControlMainTabsChange()
{
    const int node = CurrentNode.load();
    if (IsNodeNumber(node)) NodePages[node] = ui_->PageControlMainTabs->currentIndex();
    // The objects of a profile page are read while it is shown.
    if (PanelsHost) PanelsHost->ShownPageChanged();
    // The oscilloscope page keeps "Турбо" off while it shows the device's buffer; any other page
    // (and its continuous tab) gives it back as it was.
    if (ui_->PageControlMainTabs->currentIndex() == kScopePage && ui_->PageControlOS->currentIndex() == 1)
        HoldTurbo();
    else
        GiveTurboBack();
}

void TForm1::HoldTurbo()
{
    // Kept once: a second hold would keep the "off" it made itself.
    if (SavedTurboState < 0) SavedTurboState = ui_->CB_Turbo->isChecked() ? 1 : 0;
    ui_->CB_Turbo->setChecked(false);
    ui_->CB_Turbo->setEnabled(false);
}

void TForm1::GiveTurboBack()
{
    if (SavedTurboState >= 0) ui_->CB_Turbo->setChecked(SavedTurboState == 1);
    ui_->CB_Turbo->setEnabled(true);
    SavedTurboState = -1;
}

void TForm1::HideInplaceEditors()
{
    if (!EditMainReplacer || !ComboBoxMainReplacer) return;
    hidingEditors_ = true;
    for (QWidget* editor : std::initializer_list<QWidget*>{EditMainReplacer, ComboBoxMainReplacer}) {
        editor->hide();
        if (editor->parentWidget() != this) editor->setParent(this);
    }
    ComboBoxMainReplacer->clear();
    EditMainReplacer->clear();
    hidingEditors_ = false;
}
