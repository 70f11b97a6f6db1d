#include "shell/windows/UnitErrorsLog.h"

#include "canopen/ErrorReporter.h"
#include "common/Colors.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "shell/windows/Unit1.h"
#include "ui_UnitErrorsLog.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <algorithm>

TErrorsLogForm* ErrorsLogForm = nullptr;

namespace {

constexpr int kColumnWidths[TErrorsLogForm::COL_COUNT] = {57, 64, 64, 65, 64};
constexpr int kRowHeight = 16;
// What the description column leaves for the grid's frame and its vertical scroll bar.
constexpr int kTextColumnMargin = 32;
// Below this the main window's pages are not laid out yet: the window keeps its own width.
constexpr int kMinTakenWidth = 320;
// Colours (0xBBGGRR): white cells under a light green header.
constexpr uint32_t kCellColour = 0xFFFFFF;
constexpr uint32_t kHeaderColour = 0xC0DCC0;
constexpr uint32_t kHeaderLineColour = 0x9FB89F;

// The widest usual content of each column, and the room around a cell's text.
const char* const kWidestCell[TErrorsLogForm::COL_COUNT] = {"00000", "0000-00-00", "00:00:00", "000", ""};
constexpr int kCellPadding = 12;

const char* const kHeaders[TErrorsLogForm::COL_COUNT] = {
    TRANSLATABLE("НОМЕР"), TRANSLATABLE("ДАТА"), TRANSLATABLE("ВРЕМЯ"), TRANSLATABLE("№ УЗЛА"), TRANSLATABLE("ОПИСАНИЕ"),
};

}  // namespace

TErrorsLogForm::TErrorsLogForm(QWidget* parent) : TErrorsLogForm(parent, ErrorsJournal()) {}

TErrorsLogForm::TErrorsLogForm(QWidget* parent, ErrorJournal& journal)
    : QDialog(parent), ui_(std::make_unique<Ui::TErrorsLogForm>()), journal_(journal)
{
    ui_->setupUi(this);
    setModal(true);
    // The window of the program's journal is the one the main window's indicator follows.
    const bool programs = &journal_ == &ErrorsJournal();
    if (programs) ErrorsLogForm = this;
    FormCreate();
    // The rows reported before the window existed, then every new one.
    FillFromJournal();
    journal_.SetListener(
        [this, programs](const ErrorJournalRow& row, size_t dropped, bool blink) {
            AddJournalRow(row, dropped);
            if (programs && Form1) Form1->SetErrorsBlinking(blink);
        },
        [this, programs] {
            FillFromJournal();
            if (programs && Form1) Form1->SetErrorsBlinking(false);
        });
    if (programs && Form1) Form1->SetErrorsBlinking(journal_.Blinking());
}

TErrorsLogForm::~TErrorsLogForm()
{
    journal_.SetListener(nullptr);
    if (ErrorsLogForm == this) ErrorsLogForm = nullptr;
}

void TErrorsLogForm::FormCreate()
{
    TranslateForm(this);
    QTableWidget* grid = ui_->sgErrors;
    grid->setColumnCount(COL_COUNT);
    QStringList headers;
    for (const char* header : kHeaders) headers << TranslateText(header);
    grid->setHorizontalHeaderLabels(headers);
    QHeaderView* header = grid->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setMinimumSectionSize(16);
    header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header->setStyleSheet(QString("QHeaderView::section { background-color: %1; color: black; border: none;"
                                  " border-right: 1px solid %2; border-bottom: 1px solid %2; padding: 1px 3px; }")
                              .arg(ColorFromBGR(kHeaderColour).name(), ColorFromBGR(kHeaderLineColour).name()));
    // The usual widths, or wider where this font needs it to show a whole date, time or header.
    const QFontMetrics cellFont(grid->font()), headerFont(header->font());
    for (int c = 0; c < COL_COUNT; ++c) {
        const int text = std::max(cellFont.horizontalAdvance(kWidestCell[c]), headerFont.horizontalAdvance(headers[c]));
        grid->setColumnWidth(c, std::max({kColumnWidths[c], text + kCellPadding, header->sectionSizeHint(c)}));
    }
    grid->verticalHeader()->setMinimumSectionSize(kRowHeight);
    grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    QPalette cells = grid->palette();
    cells.setColor(QPalette::Base, ColorFromBGR(kCellColour));
    cells.setColor(QPalette::AlternateBase, ColorFromBGR(kCellColour));
    grid->setPalette(cells);
    // The user's widths of the first columns leave the rest to the description.
    connect(header, &QHeaderView::sectionResized, this, [this](int column) {
        if (column < COL_TEXT) FormResize();
    });
}

void TErrorsLogForm::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    FormResize();
}

void TErrorsLogForm::FormResize()
{
    QTableWidget* grid = ui_->sgErrors;
    int width = grid->width() - kTextColumnMargin;
    for (int c = 0; c < COL_TEXT; ++c) width -= grid->columnWidth(c);
    // A narrow window scrolls rather than squeezing the description away.
    grid->setColumnWidth(COL_TEXT, std::max(width, kColumnWidths[COL_TEXT]));
}

void TErrorsLogForm::showEvent(QShowEvent* event)
{
    // The main window is laid out by the time the journal is first opened: the journal takes the
    // width of its pages then.
    if (!widthTaken_ && Form1) {
        widthTaken_ = true;
        const int width = Form1->PagesWidth();
        if (width >= kMinTakenWidth) resize(width, height());
    }
    QDialog::showEvent(event);
    FormShow();
}

void TErrorsLogForm::FormShow()
{
    journal_.StopBlinking();
    if (Form1 && ErrorsLogForm == this) Form1->SetErrorsBlinking(false);
}

void TErrorsLogForm::WriteRow(int gridRow, const ErrorJournalRow& row)
{
    const QString texts[COL_COUNT] = {QString::number(row.number), QString::fromStdString(row.date),
                                      QString::fromStdString(row.time), QString::fromStdString(row.node),
                                      QString::fromStdString(row.text)};
    for (int c = 0; c < COL_COUNT; ++c) {
        auto* item = new QTableWidgetItem(texts[c]);
        if (c == COL_TEXT) item->setToolTip(texts[c]);  // a long text, whole
        ui_->sgErrors->setItem(gridRow, c, item);
    }
}

void TErrorsLogForm::SelectLastRow()
{
    QTableWidget* grid = ui_->sgErrors;
    // The grid's last row waits empty for the next report: it is not shown, and the selection marks
    // the latest report instead.
    const int empty = grid->rowCount() - 1;
    if (empty < 0) return;
    grid->setRowHidden(empty, true);
    if (empty == 0) {
        grid->clearSelection();
        grid->setCurrentItem(nullptr);
        return;
    }
    grid->setRowHidden(empty - 1, false);
    grid->setCurrentCell(empty - 1, std::max(grid->currentColumn(), 0));
}

void TErrorsLogForm::AddJournalRow(const ErrorJournalRow& row, size_t dropped)
{
    QTableWidget* grid = ui_->sgErrors;
    const int filled = grid->rowCount() - 1;
    const std::deque<ErrorJournalRow>& rows = journal_.Rows();
    // The grid follows the journal row by row; should it ever differ (the journal had another
    // listener for a while), it shows the journal again.
    if (filled < 0 || static_cast<size_t>(filled) < dropped || static_cast<size_t>(filled) - dropped + 1 != rows.size() ||
        rows.back().number != row.number) {
        FillFromJournal();
        return;
    }
    for (size_t i = 0; i < dropped; ++i) grid->removeRow(0);
    const int last = grid->rowCount() - 1;
    WriteRow(last, row);
    grid->insertRow(last + 1);
    SelectLastRow();
}

void TErrorsLogForm::FillFromJournal()
{
    QTableWidget* grid = ui_->sgErrors;
    const std::deque<ErrorJournalRow>& rows = journal_.Rows();
    grid->clearContents();
    grid->setRowCount(static_cast<int>(rows.size()) + 1);
    for (int i = 0; i < grid->rowCount(); ++i) grid->setRowHidden(i, false);
    int r = 0;
    for (const ErrorJournalRow& row : rows) WriteRow(r++, row);
    SelectLastRow();
}
