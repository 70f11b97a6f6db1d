/*
 * Shows the SD card of the current node as a table and passes the user's actions to two state
 * machines: machine_ keeps the session with the node, and copier_ works on top of it to copy and
 * view files. Their callbacks here fill the grid, the labels and the memo. Timer1 asks pending
 * questions, refreshes the controls and steps the copier, while machine_ has a timer of its own.
 * rows_ and the grid hold the same entries in the same order. Closing only requests the release,
 * and Timer1 runs on until the machine rests.
 */
#include "service/windows/UnitSDRead.h"

#include "canopen/DeviceList.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/windows/FormTexts.h"
#include "service/windows/UnitSDViewer.h"
#include "ui_UnitSDRead.h"
#include "ui_UnitSDViewer.h"

#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <fstream>

TFormSDRead* FormSDRead = nullptr;
// Kept outside the window, so the next folder dialog starts where the last copy went even if the
// window has been destroyed in between.
std::string LastCopyFolder;

namespace fs = std::filesystem;

namespace {

const QColor kBusyGridColour(192, 192, 192);


// The grid's 15 x 18 pictures of a file and of a catalogue.
QIcon DrawIcon(bool catalogue)
{
    QPixmap p(15, 18);
    // A new pixmap has undefined content; made transparent, the parts left undrawn show the row's
    // background.
    p.fill(Qt::transparent);
    QPainter g(&p);
    g.setPen(QColor(80, 80, 80));
    if (catalogue) {
        g.setBrush(QColor(240, 200, 80));
        g.drawRect(1, 6, 12, 9);
        g.drawRect(1, 4, 5, 2);
    } else {
        g.setBrush(Qt::white);
        g.drawRect(2, 2, 10, 13);
        // Three lines of text on the sheet, at y = 5, 8 and 11; the next, 14, is past the limit.
        for (int y = 5; y <= 12; y += 3) g.drawLine(4, y, 10, y);
    }
    return QIcon(p);
}

}  // namespace

// copier_ is given machine_, so machine_ has to stay declared before it: members are constructed
// in the order of their declaration, whatever the order of this list.
TFormSDRead::TFormSDRead(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowStaysOnTopHint), ui_(std::make_unique<Ui::TFormSDRead>()),
      machine_(*this), copier_(machine_, *this)
{
    ui_->setupUi(this);
    // Beyond this count the oldest lines drop out, so a long session does not let the memo grow
    // without end.
    ui_->Memo1->setMaximumBlockCount(kMemoLines);
    QTableWidget* grid = ui_->StringGridCtlg;
    grid->verticalHeader()->setVisible(false);
    grid->verticalHeader()->setDefaultSectionSize(18);
    grid->setIconSize(QSize(15, 18));
    // The designed widths, widened for a font larger than the designed one (13 pixels a line); the
    // header would make the narrow icon column wider.
    const double scale = std::max(1.0, grid->fontMetrics().height() / 13.0);
    grid->horizontalHeader()->setMinimumSectionSize(static_cast<int>(std::lround(kColumnWidths[0] * scale)));
    // A font 16 pixels high gives a scale of 16 / 13 = 1.23, so a designed width of 100 becomes
    // 123; a font below 13 keeps the designed widths.
    for (int c = 0; c < 4; ++c) grid->setColumnWidth(c, static_cast<int>(std::lround(kColumnWidths[c] * scale)));
    fileIcon_ = DrawIcon(false);
    catalogueIcon_ = DrawIcon(true);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kTimerMs);
    connect(Timer1, &QTimer::timeout, this, &TFormSDRead::Timer1Timer);

    connect(ui_->ButtonConnect, &QPushButton::clicked, this, &TFormSDRead::ButtonConnectClick);
    connect(ui_->ButtonDisconnect, &QPushButton::clicked, this, &TFormSDRead::ButtonDisconnectClick);
    connect(ui_->ButtonReadFile, &QPushButton::clicked, this, &TFormSDRead::ButtonReadFileClick);
    connect(ui_->ButtonPauseOperation, &QPushButton::clicked, this, &TFormSDRead::ButtonPauseOperationClick);
    connect(ui_->ButtonContinueOperation, &QPushButton::clicked, this, &TFormSDRead::ButtonContinueOperationClick);
    connect(ui_->ButtonStopOperation, &QPushButton::clicked, this, &TFormSDRead::ButtonStopOperationClick);
    connect(ui_->ButtonToRoot, &QPushButton::clicked, this, &TFormSDRead::ButtonToRootClick);
    connect(ui_->ButtonReturnUp, &QPushButton::clicked, this, &TFormSDRead::ButtonReturnUpClick);
    connect(ui_->ButtonSpaceCheck, &QPushButton::clicked, this, &TFormSDRead::ButtonSpaceCheckClick);
    connect(ui_->ButtonFormatDisk, &QPushButton::clicked, this, &TFormSDRead::ButtonFormatDiskClick);
    // The signal does not carry the modifier keys, so the state of Control is asked from the
    // application.
    connect(grid, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        StringGridCtlgDblClick(row, QGuiApplication::keyboardModifiers() & Qt::ControlModifier);
    });
    // For a scroll area Qt gives this position in viewport coordinates, which is what rowAt takes
    // and why the viewport maps it to the screen.
    connect(grid, &QWidget::customContextMenuRequested, this, [this, grid](const QPoint& pos) {
        if (PopupMenuCtlgPopup(grid->rowAt(pos.y()))) PopupMenuCtlg->popup(grid->viewport()->mapToGlobal(pos));
    });
    FormCreate();

    // The popup's items, made after the form's translation: their texts are program texts.
    PopupMenuCtlg = new QMenu(this);
    PopupMenuCtlg->setObjectName("PopupMenuCtlg");
    // The action belongs to the menu and the menu to this window, so no entry has to be deleted by
    // hand.
    const auto item = [this](const char* name, const QString& text, void (TFormSDRead::*handler)()) {
        QAction* a = PopupMenuCtlg->addAction(text);
        a->setObjectName(name);
        connect(a, &QAction::triggered, this, handler);
        return a;
    };
    ItemCopy = item("ItemCopy", TranslateText("Сохранить (Ctrl + двойной клик)"), &TFormSDRead::ItemCopyClick);
    miViewSDFile = item("miViewSDFile", TranslateText("Просмотреть"), &TFormSDRead::miViewSDFileClick);
    ItemDelete = item("ItemDelete", TranslateText("Удалить"), &TFormSDRead::ItemDeleteClick);
    ItemToRoot = item("ItemToRoot", TranslateText("Перейти в корневой каталог"), &TFormSDRead::ItemToRootClick);
    ItemDeleteAll = item("ItemDeleteAll", TranslateText("Удалить все файлы в текущем каталоге"), &TFormSDRead::ItemDeleteAllClick);
}

TFormSDRead::~TFormSDRead()
{
    Timer1->stop();
    // Disconnect needs further steps of the machine to finish, and none follow once this object is
    // gone, so the session is released directly.
    machine_.ReleaseNow();
    copier_.Abandon();  // no step runs any more: the file being read is given up
    if (FormSDRead == this) FormSDRead = nullptr;
}

void TFormSDRead::FormCreate() { TranslateForm(this); }

void TFormSDRead::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The width is settled before the move, since centring takes half of the final size: a parent
    // centred at 800 and a window 600 wide put the left edge near 500.
    FitGridColumns();
    if (parentWidget()) move(parentWidget()->geometry().center() - rect().center());
    FormShow();
}

// Widens the window by what the grid lacks: columns, frame and scroll bar that need 460 in a grid
// of 400 add 60, up to the screen's available width. The layout is activated first, as the grid's
// width may otherwise still be the one from before the layout was applied.
void TFormSDRead::FitGridColumns()
{
    QTableWidget* grid = ui_->StringGridCtlg;
    if (layout()) layout()->activate();
    int needed = 2 * grid->frameWidth() + grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, grid);
    for (int c = 0; c < grid->columnCount(); ++c) needed += grid->columnWidth(c);
    const int missing = needed - grid->width();
    if (missing <= 0) return;
    int wide = width() + missing;
    if (const QScreen* s = screen()) wide = std::min(wide, s->availableGeometry().width());
    resize(wide, height());
}

// Escape calls reject(), which in QDialog hides the window without a close event. Through close()
// the decision falls to closeEvent, so a busy copier holds back Escape too.
void TFormSDRead::reject() { close(); }

// Ends the session while the caller waits. Disconnect only begins the release, so the loop waits
// until the state is DISCONNECTED or kExitBudgetMs has passed; ReleaseNow follows in either case,
// also when there was no session.
void TFormSDRead::EndBeforeExit()
{
    Timer1->stop();
    closing_ = false;
    if (machine_.State() != SdMachine::DISCONNECTED) {
        LogLine(4, "TFormSDRead: the program ends; the SD session is released");
        machine_.Disconnect();
        QElapsedTimer clock;
        clock.start();
        while (machine_.State() != SdMachine::DISCONNECTED && clock.elapsed() < kExitBudgetMs) {
            // With its own timer running the machine is stepped by that, and the loop merely
            // waits; without it the steps are made here. A set ExitPause takes the place of the
            // sleep between two looks.
            if (!machine_.TimerRunning()) machine_.CalcSM();
            if (ExitPause)
                ExitPause();
            else
                QThread::msleep(SdMachine::kPeriodMs);
        }
        if (machine_.State() != SdMachine::DISCONNECTED)
            LogLine(2, "TFormSDRead: the SD session could not be released before the end");
    }
    machine_.ReleaseNow();
    // The transfer machine steps no more: a copy in progress ends, its file given up.
    copier_.Abandon();
    hide();
}

void TFormSDRead::FormShow()
{
    LogLine(4, "TFormSDRead::FormShow");
    ui_->Memo1->clear();
    copier_.CopySize = 0;
    // The window may be opened again while the last release is still going out. With closing_ left
    // true, a later tick could stop Timer1 under the new session.
    closing_ = false;
    Timer1->start();
    ButtonConnectClick();
}

// QDialog's own handler is not called: it would call reject(), which here leads back to close().
void TFormSDRead::closeEvent(QCloseEvent* event)
{
    if (copier_.Busy()) {
        Memo(TranslateText("Не могу закрыться. Выполняется операция..."));
        event->ignore();
        return;
    }
    ButtonDisconnectClick();
    LogLine(4, "TFormSDRead::FormClose");
    if (FormSDViewer) {
        FormSDViewer->ui()->memoLogFile->clear();
        FormSDViewer->close();
    }
    // The timers run on until the release has gone out and the machine rests.
    closing_ = true;
    event->accept();
}

void TFormSDRead::Memo(const QString& line) { ui_->Memo1->appendPlainText(line); }

void TFormSDRead::SdMemo(const std::string& line) { Memo(QString::fromStdString(line)); }

// ---------------------------------------------------------------------------------------------
// Handlers

void TFormSDRead::ButtonConnectClick()
{
    LogLineF(4, "TFormSDRead::ButtonConnectClick: Packet size = %d", ui_->CSpinEditPacketSize->value());
    const int node = CurrentNode.load();
    // A refused connection returns before the title, the memo or a counter changes. With
    // ManualSteps set the machine's timer stays off, and the steps have to come from CalcSM calls.
    if (!machine_.Connect(node, ui_->CSpinEditPacketSize->value())) return;
    if (!ManualSteps) machine_.StartTimer();
    Memo(TranslateText("Подключение..."));
    setWindowTitle(TranslateText("Работа с SD-картой") + " - " + TranslateText("узел ") + QString::number(node));
    diskInfoAsked_ = false;
    copier_.CopySize = 0;
    ui_->ProgressBarCopyFile->setValue(0);
}

void TFormSDRead::ButtonDisconnectClick()
{
    LogLine(4, "TFormSDRead::ButtonDisconnectClick");
    // The state reaches DISCONNECTED some steps later, and UpdateControls then empties the grid.
    // The copy is given up at once.
    machine_.Disconnect();
    Memo(TranslateText("Отключение..."));
    copier_.Abandon();
}

void TFormSDRead::ButtonReadFileClick()
{
    uint32_t start = 0;
    int32_t typed = 0;
    // Text that is not a number, zero and negative values leave start at 0, so the read begins
    // with the first byte. The sign is tested before the cast, which would turn -1 into
    // 4294967295.
    if (TryStrToInt(ui_->EditStartByte->text().toStdString(), typed) && typed > 0) start = static_cast<uint32_t>(typed);
    LogLineF(4, "TFormSDRead::ButtonReadFileClick: From byte %u", start);
    const std::string name = machine_.ElementName();
    const QString path = SaveFileDialog(QString(), QString::fromStdString(PathText(ExeDir() / PathFromText(name))),
                                        QString(), QString(), this);
    if (path.isEmpty()) return;
    const fs::path file = PathFromText(path.toStdString());
    // Opening with trunc creates the file, or empties an existing one, before the first byte is
    // requested. The stream is a temporary, closed again at the end of the condition; the machine
    // gets only the path.
    if (!std::ofstream(file, std::ios::binary | std::ios::trunc)) {
        // Nothing would take the data: the read is not started.
        Memo(TranslateText("Ошибка: не получается открыть файл для сохранения прочитанного с SD файла"));
        LogLine(2, "TFormSDRead::ButtonReadFileClick: Cannot open file to save data from SD-card: " + PathText(file));
        return;
    }
    machine_.ReadFile(file, start);
    // The speed is counted from the start byte, so the part skipped does not pass for data read.
    speedBase_ = start;
    Memo(TranslateText("Чтение из файла ") + QString::fromStdString(name));
    DisableContinue();
}

void TFormSDRead::ButtonPauseOperationClick()
{
    LogLine(4, "TFormSDRead::ButtonPauseOperationClick");
    // Both are asked, since either a plain read or a copy may be under way.
    machine_.RequestPause();
    copier_.Pause();
    Memo(TranslateText("Пауза..."));
    ui_->ButtonContinueOperation->setEnabled(true);
    SdPauseStopEnabled(false);
}

void TFormSDRead::ButtonContinueOperationClick()
{
    LogLine(4, "TFormSDRead::ButtonContinueOperationClick");
    if (machine_.CanContinue()) machine_.Continue();
    // This must come before DisableContinue, which abandons a copy that is still paused.
    copier_.Continue();
    Memo(TranslateText("Продолжаем..."));
    DisableContinue();
}

// The machine is asked to pause just as by the pause button, but the copier gets Stop and the
// continue button goes grey, so the user can't resume from there.
void TFormSDRead::ButtonStopOperationClick()
{
    LogLine(4, "TFormSDRead::ButtonStopOperationClick");
    machine_.RequestPause();
    copier_.Stop();
    Memo(TranslateText("Операция остановлена пользователем."));
    DisableContinue();
    SdPauseStopEnabled(false);
}

void TFormSDRead::DisableContinue()
{
    ui_->ButtonContinueOperation->setEnabled(false);
    // Another operation has begun (or the session is over): a paused copy can no longer go on.
    if (copier_.Paused()) copier_.Abandon();
}

void TFormSDRead::OpenByName(const std::string& name, sd::Kind kind)
{
    // A refused open returns here, so a paused copy is not abandoned for it.
    if (!machine_.Open(name, kind)) return;
    Memo(TranslateText("Открытие ") + QString::fromStdString(name));
    DisableContinue();
}

// Control copies, a catalogue or a navigation name is opened, and another entry goes to viewing.
// Copying and viewing work on the grid's selection, not on row. While the copier is busy the
// double click is dropped.
void TFormSDRead::StringGridCtlgDblClick(int row, bool ctrl)
{
    if (row < 0 || row >= static_cast<int>(rows_.size()) || copier_.Busy()) return;
    const SD_CTLG_ELEM entry = rows_[static_cast<size_t>(row)];
    LogLine(5, "TFormSDRead::StringGridCtlgDblClick: File: " + entry.Name);
    if (ctrl) {
        ItemCopyClick();
    } else if (entry.IsCatalogue() || sd::IsNavigationName(entry.Name)) {
        OpenByName(entry.Name, sd::Kind::Catalogue);
    } else {
        miViewSDFileClick();
    }
}

// Tells whether the menu may open; a click below the last row arrives as -1 and is refused. A
// click inside the selection keeps it, so the menu can act on several rows: with rows 2 to 4
// selected, a click on 3 keeps the three, while one on 6 selects row 6.
bool TFormSDRead::PopupMenuCtlgPopup(int row)
{
    if (copier_.Busy() || row < 0 || row >= static_cast<int>(rows_.size())) return false;
    QTableWidget* grid = ui_->StringGridCtlg;
    bool selected = false;
    for (const QTableWidgetSelectionRange& r : grid->selectedRanges())
        selected = selected || (row >= r.topRow() && row <= r.bottomRow());
    if (!selected) grid->selectRow(row);
    return true;
}

// The entries come in grid order, found by row number, and only rows selected across their full
// width count. The second bound keeps out grid rows that have no entry in rows_.
std::vector<SD_CTLG_ELEM> TFormSDRead::SelectedEntries() const
{
    std::vector<SD_CTLG_ELEM> out;
    const QTableWidget* grid = ui_->StringGridCtlg;
    for (int r = 0; r < grid->rowCount() && r < static_cast<int>(rows_.size()); ++r)
        if (grid->selectionModel()->isRowSelected(r, QModelIndex())) out.push_back(rows_[static_cast<size_t>(r)]);
    return out;
}

int TFormSDRead::TopSelectedRow() const
{
    const QTableWidget* grid = ui_->StringGridCtlg;
    for (int r = 0; r < grid->rowCount(); ++r)
        if (grid->selectionModel()->isRowSelected(r, QModelIndex())) return r;
    return -1;
}

void TFormSDRead::ItemCopyClick()
{
    LogLine(4, "TFormSDRead::ItemCopyClick");
    const QString folder = FolderDialog(TranslateText("Выберите папку назначения"), QString::fromStdString(LastCopyFolder), this);
    // Cancelling keeps LastCopyFolder and starts nothing. The selection is read only after the
    // dialog, at the moment the copy begins.
    if (folder.isEmpty()) return;
    LastCopyFolder = folder.toStdString();
    copier_.StartCopy(PathFromText(LastCopyFolder), SelectedEntries());
}

void TFormSDRead::miViewSDFileClick()
{
    if (copier_.Busy()) return;
    LogLine(4, "TFormSDRead::miViewSDFileClick");
    const int row = TopSelectedRow();
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    const SD_CTLG_ELEM entry = rows_[static_cast<size_t>(row)];
    // A catalogue goes back to the double click's handler, where the same condition leads to
    // OpenByName. The two conditions have to change together, otherwise the functions could call
    // each other in a circle.
    if (entry.IsCatalogue() || sd::IsNavigationName(entry.Name)) {
        StringGridCtlgDblClick(row, false);
        return;
    }
    const QString name = QString::fromStdString(entry.Name);
    // The ending alone decides, in upper or lower case: LOG.TXT passes, and LOG.BIN is refused
    // before a temporary folder is made.
    if (!name.endsWith(".txt", Qt::CaseInsensitive)) {
        Memo(QString::fromStdString(FormatTranslated("Просмотр файла '%s' невозможен.", entry.Name.c_str())));
        LogLine(3, "TFormSDRead::miViewSDFileClick: viewing '" + entry.Name + "' is not possible");
        return;
    }
    // A folder of the view's own: nothing of the same name elsewhere is touched.
    viewDir_ = std::make_unique<QTemporaryDir>();
    if (!viewDir_->isValid()) {
        Memo(QString::fromStdString(FormatTranslated("Ошибка #%d получения пути к временной папке", errno)));
        LogLineF(2, "TFormSDRead::miViewSDFileClick: Error #%d getting path to temporary directory", errno);
        viewDir_.reset();
        return;
    }
    // The file arrives later and is shown by ShowViewer. viewDir_ is therefore a member:
    // QTemporaryDir deletes its folder when it is destroyed, and a local one would be gone at the
    // end of this function.
    copier_.StartView(entry, PathFromText(viewDir_->path().toStdString()));
}

void TFormSDRead::ItemDeleteClick()
{
    LogLine(4, "TFormSDRead::ItemDeleteClick");
    std::vector<std::string> names;
    for (const SD_CTLG_ELEM& e : SelectedEntries()) names.push_back(e.Name);
    // No question is asked here; the text that confirms a deletion belongs to AskQuestion, which
    // Timer1 calls.
    machine_.Delete(names);
    DisableContinue();
}

void TFormSDRead::ItemDeleteAllClick()
{
    LogLine(4, "TFormSDRead::ItemDeleteAllClick");
    ui_->StringGridCtlg->selectAll();
    ItemDeleteClick();
}

void TFormSDRead::ItemToRootClick()
{
    LogLine(4, "TFormSDRead::ItemToRootClick");
    OpenByName("/", sd::Kind::Catalogue);
}

void TFormSDRead::ButtonToRootClick()
{
    LogLine(4, "TFormSDRead::ButtonToRootClick");
    ItemToRootClick();
}

void TFormSDRead::ButtonReturnUpClick()
{
    LogLine(4, "TFormSDRead::ButtonReturnUpClick");
    OpenByName("..", sd::Kind::Catalogue);
}

void TFormSDRead::ButtonSpaceCheckClick()
{
    LogLine(4, "TFormSDRead::ButtonSpaceCheckClick");
    machine_.DiskInfo();
    Memo(TranslateText("Обновление информации о диске."));
    DisableContinue();
}

void TFormSDRead::ButtonFormatDiskClick()
{
    LogLine(4, "TFormSDRead::ButtonFormatDiskClick");
    machine_.Format();
    DisableContinue();
}

// ---------------------------------------------------------------------------------------------
// What the machines show

void TFormSDRead::SetRow(int r, const SD_CTLG_ELEM& e)
{
    QTableWidget* grid = ui_->StringGridCtlg;
    // Navigation names get the catalogue's icon and an empty size cell too, in line with the
    // double click, which opens them.
    const bool catalogue = e.IsCatalogue() || sd::IsNavigationName(e.Name);
    // The grid takes ownership of an item and deletes the one it replaces, so a row may be set
    // again.
    grid->setItem(r, 0, new QTableWidgetItem(catalogue ? catalogueIcon_ : fileIcon_, QString()));
    grid->setItem(r, 1, new QTableWidgetItem(QString::fromStdString(e.Name)));
    grid->setItem(r, 2, new QTableWidgetItem(QString::fromStdString(SdEntryDateText(e.Date, e.Time))));
    grid->setItem(r, 3, new QTableWidgetItem(catalogue ? QString() : QString::number(e.Size)));
}

// Replaces the whole listing. rows_ must change together with the grid, because the handlers look
// entries up by row number. Repainting is off during the filling, so a long catalogue is not
// redrawn cell by cell.
void TFormSDRead::SdCatalogue(const std::vector<SD_CTLG_ELEM>& rows)
{
    rows_ = rows;
    QTableWidget* grid = ui_->StringGridCtlg;
    grid->setUpdatesEnabled(false);
    grid->clearContents();
    grid->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) SetRow(r, rows[static_cast<size_t>(r)]);
    grid->setUpdatesEnabled(true);
}

void TFormSDRead::SdCatalogueMore(const std::vector<SD_CTLG_ELEM>& rows)
{
    QTableWidget* grid = ui_->StringGridCtlg;
    // Taken before the insertion: with 40 entries shown and 20 more arriving, first is 40 and the
    // new ones fill rows 40 to 59. Rows already shown are not set again.
    const int first = static_cast<int>(rows_.size());
    rows_.insert(rows_.end(), rows.begin(), rows.end());
    grid->setUpdatesEnabled(false);
    grid->setRowCount(static_cast<int>(rows_.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) SetRow(first + r, rows[static_cast<size_t>(r)]);
    grid->setUpdatesEnabled(true);
}

void TFormSDRead::SdFreeSpace(uint32_t mb) { ui_->LabelSpaceFree->setText(TranslateText("Свободно: ") + QString::number(mb) + TranslateText(" МБ")); }

void TFormSDRead::SdTotalSpace(uint32_t mb) { ui_->LabelSpaceFull->setText(TranslateText("из ") + QString::number(mb) + TranslateText(" МБ")); }

void TFormSDRead::SdPauseStopEnabled(bool on)
{
    ui_->ButtonPauseOperation->setEnabled(on);
    ui_->ButtonStopOperation->setEnabled(on);
}

void TFormSDRead::SdSessionEnded()
{
    // The copy in progress has lost its session.
    copier_.SessionEnded();
}

void TFormSDRead::SdCatalogueAbandoned(const std::string& name)
{
    // With no copy in progress there is nothing to break off, and no message is given here.
    if (!copier_.Busy()) return;
    copier_.Abandon();
    Memo(TranslateText("Копирование прервано из-за ошибки чтения каталога ") + QString::fromStdString(name));
}

void TFormSDRead::ShowViewer(const fs::path& file, const std::string& cardPath)
{
    // The content is read into memory first, because the file and its temporary folder are removed
    // next. That happens before the test for a viewer, so the folder does not stay behind without
    // one. With the error code, remove does not throw if it fails.
    std::string bytes;
    ReadFileBytes(file, bytes);
    std::error_code ec;
    fs::remove(file, ec);
    viewDir_.reset();
    if (!FormSDViewer) return;
    FormSDViewer->ShowText(Cp1251ToQString(bytes), QString::fromStdString(cardPath), this);
}

// ---------------------------------------------------------------------------------------------
// The 250 ms step

void TFormSDRead::AskQuestion()
{
    // The question is modal: ticks that come while it is open must not ask again.
    if (asking_ || machine_.QuestionPending() == 0) return;
    asking_ = true;
    QString title, text;
    switch (machine_.QuestionKind()) {
    case SdMachine::kTakeOver:
        title = TranslateText("Интерфейс с SD-картой занят");
        text = TranslateText("Интерпретатор работы с SD-картой занят. Возможно он был занят, после чего приложение было закрыто без "
                  "завершения сеанса работы с SD. Или же интерпретатор был занят другим пользователем приложения с "
                  "другого компьютера. Заняв интерпретатор SD-карты, вы нарушите работу другого пользователя.            "
                  "\n\nПерехватить управление SD-картой принудительно?");
        break;
    case SdMachine::kFormat:
        title = TranslateText("Форматирование SD-карты");
        text = TranslateText("Вы собираетесь отформатировать SD-карту. При этом вся информация на ней будет уничтожена.            "
                  "\n\nВы все еще хотите форматировать? Точно?");
        break;
    // Whatever is neither a take-over nor a format is asked as a deletion, so a new kind of
    // question needs a case of its own.
    default:
        title = TranslateText("Удаление файлов с SD-карты");
        text = TranslateText("Действительно удалить файлы?");
        break;
    }
    // The box runs an event loop of its own, so Timer1 goes on under it and the controls and the
    // copier are still served. A result other than Yes counts as a refusal.
    const bool yes = MessageBox(text, title, MsgButtons::YesNo, MsgIcon::Question, this) == MsgResult::Yes;
    LogLine(5, std::string("TFormSDRead::TMessageBoxThread::Execute: result = ") + (yes ? "YES" : "NO"));
    machine_.AnswerQuestion(yes);
    asking_ = false;
}

void TFormSDRead::UpdateControls()
{
    Ui::TFormSDRead& u = *ui_;
    const int32_t state = machine_.State();
    const int node = machine_.Node();
    // The range is tested before node indexes CO_OD. Without a ready dictionary or a normal
    // network state the state label keeps its last text.
    if (node >= 0 && node < kNodeCount && CO_OD[node].ready == 1 && MUF_CO_State.load() == STATE_NORMAL) {
        u.LabelState->setText(TranslateText("Состояние ") + QString::number(state) + ": " + QString::fromStdString(machine_.StateText()));
        QString path = TranslateText("Путь: root");
        // The entries are joined in the order of the stack: LOGS and then 2020 give
        // root/LOGS/2020.
        for (const SdMachine::PathEntry& e : machine_.PathStack()) path += "/" + QString::fromStdString(e.name);
        u.LabelPath->setText(path);
    }
    const bool idle = state == SdMachine::FREE;
    const bool off = state == SdMachine::DISCONNECTED;
    // Runs at each tick without a session, so the grid is emptied only if it still has rows. A
    // session that ended without the disconnect button is cleared away here as well.
    if (off) {
        if (!rows_.empty()) SdCatalogue({});
        u.LabelPath->setText(TranslateText("Путь: root"));
        SdPauseStopEnabled(false);
        DisableContinue();
    }
    // The packet size is an argument of Connect, so it can be changed only without a session. The
    // grid and the disk buttons need the FREE state, which keeps them off while the machine is
    // occupied.
    u.ButtonConnect->setEnabled(off);
    u.CSpinEditPacketSize->setEnabled(off);
    u.ButtonDisconnect->setEnabled(!off);
    u.StringGridCtlg->setEnabled(idle);
    u.GroupBoxDiskInfo->setEnabled(idle);
    u.ButtonFormatDisk->setEnabled(idle);
    // The disk information once per connection, the first time the machine rests.
    if (idle && !diskInfoAsked_) {
        diskInfoAsked_ = true;
        ButtonSpaceCheckClick();
    }
    QPalette p = u.StringGridCtlg->palette();
    // Grey text goes with a busy copier, during which the grid's double click and menu do nothing.
    p.setColor(QPalette::Text, copier_.Busy() ? kBusyGridColour : palette().color(QPalette::Text));
    u.StringGridCtlg->setPalette(p);
    u.GroupBoxReadFile->setEnabled(machine_.FileOpen());
}

// A question holds this tick at its first line until it is answered; the ticks that come meanwhile
// skip the question and do the rest.
void TFormSDRead::Timer1Timer()
{
    AskQuestion();
    UpdateControls();
    copier_.CalcSMSlow();
    copier_.Tick();
    // Without this reset a new read would be measured against the position where the one before it
    // stood.
    if (copier_.ReadsStarted != readsSeen_) {
        // A new read: its speed counts from its own start.
        readsSeen_ = copier_.ReadsStarted;
        speedBase_ = 0;
        speedTicks_ = 0;
    }
    const uint32_t position = machine_.DevicePosition();
    ui_->ProgressBarCopyFile->setValue(CopyProgress(position, copier_.CopySize));
    // The speed is worked out at each tenth tick, from the position now and the one kept at the
    // previous reading: after 20000 and now 45000, CopySpeed gets 45000 and 20000, and 45000
    // becomes the next base.
    if (++speedTicks_ >= 10) {
        speedTicks_ = 0;
        ui_->LabelCopySpeed->setText(TranslateText("Скорость: ") + QString::number(CopySpeed(position, speedBase_)) + TranslateText(" Б/с"));
        speedBase_ = position;
    }
    // Closed: once the release has gone out and the machine rests, the timers stop.
    if (closing_ && machine_.StopTimerIfIdle()) {
        closing_ = false;
        Timer1->stop();
    }
}
