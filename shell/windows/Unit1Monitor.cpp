// The element grids' popup menus and the monitor: the element under a popup, the monitor list's
// commands, monitor-list files, and the CSV recording of the monitored values on the main tick.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/ValueEntry.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/UnitSettings.h"
#include "common/windows/FlowLayout.h"
#include "shell/windows/EventHook.h"
#include "ui_Unit1.h"

#include <QDir>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

namespace {

// What the monitor's file box shows until the user chooses a file.
constexpr const char* kCsvDefaultName = "Movara_data.csv";
// A file box still holding exactly this text counts as untouched, and InitMonitorArea replaces it
// with a file in the home folder. Any other text stays as it is.
constexpr const char* kWindowsDefaultCsv = "C:\\Movara_data.csv";

// The folder the list dialogs open first.
QString MonitorDialogFolder() { return QS(PathText(AppPath(ProgramSettings.MonitorDir))); }

// The folder feeds MonitorDialogFolder and the full path feeds sbLoadMonVarsClick, so both
// settings are set together.
void RememberMonitorFile(const fs::path& file)
{
    ProgramSettings.MonitorDir = PathText(file.parent_path());
    ProgramSettings.MonitorLastFile = PathText(file);
}

// The glyph of the quick load: a list with an arrow into it.
QIcon QuickLoadGlyph()
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x2e, 0x6d, 0xb4), 2, Qt::SolidLine, Qt::RoundCap));
    for (const int y : {5, 9, 13}) p.drawLine(QPointF(8, y), QPointF(16, y));
    p.setPen(QPen(QColor(0xe6, 0x7e, 0x22), 2, Qt::SolidLine, Qt::RoundCap));
    // The shaft ends at x 5.5, inside the head that spans 4.5 to 7.5, so no gap shows between the
    // two.
    p.drawLine(QPointF(2, 9), QPointF(5.5, 9));
    p.setBrush(QColor(0xe6, 0x7e, 0x22));
    p.setPen(Qt::NoPen);
    p.drawPolygon(QPolygonF({QPointF(4.5, 5.5), QPointF(7.5, 9), QPointF(4.5, 12.5)}));
    return QIcon(pixmap);
}

// Returns a copy of the used entries. The clamp keeps begin() + n inside the array whatever count
// holds, and a negative count gives an empty vector.
std::vector<int32_t> ListEntries(const MUF_REQUEST_LIST& list)
{
    const int n = std::clamp(list.count, 0, kRequestListSize);
    return std::vector<int32_t>(list.abs.begin(), list.abs.begin() + n);
}

}  // namespace

// Meant to run once, after ui_ is set up: a second call would connect the handlers again and build
// second menus.
void TForm1::InitMonitorArea()
{
    Ui::TForm1& u = *ui_;
    u.GroupBoxLog->setVisible(true);
    // The layout's file name is that of another system; here the user's home folder takes it.
    if (u.EditFileLog->text() == kWindowsDefaultCsv) u.EditFileLog->setText(QDir(QDir::homePath()).filePath(kCsvDefaultName));
    u.sbLoadMonVars->setIcon(QuickLoadGlyph());
    connect(u.SpeedButtonFileLogs, &QToolButton::clicked, this, &TForm1::SpeedButtonFileLogsClick);
    connect(u.ButtonLogStart, &QPushButton::clicked, this, &TForm1::ButtonLogStartClick);
    connect(u.ButtonLogStop, &QPushButton::clicked, this, &TForm1::ButtonLogStopClick);
    connect(u.sbLoadMonVars, &QToolButton::clicked, this, &TForm1::sbLoadMonVarsClick);
    // The status keeps room for its longest text, so that neither state is cut off.
    int statusWidth = 0;
    for (const char* text : {"ОСТАНОВЛЕНО", "ИДЕТ ЗАПИСЬ", "ОСТАНОВЛЕНО: ошибка записи"})
        statusWidth = std::max(statusWidth, u.LabelLogStatus->fontMetrics().horizontalAdvance(TranslateText(text)));
    u.LabelLogStatus->setMinimumWidth(statusWidth + 4);
    // On a narrow page the file, period and control boxes go on in a second row rather than
    // widening the page.
    WrapRow(u.GroupBoxLog);

    // The grids' popup menus; the information, viewer and copy areas add their items after these.
    PopupMenuMonitor = new QMenu(this);
    PopupMenuMonitor->setObjectName("PopupMenuMonitor");
    PopupMenuMonitor->addAction(u.PopupAddMonitor);
    // The oscilloscope's channel items ("Добавить в канал осциллографа") follow (Unit1Scope.cpp).
    PopupMenu4 = new QMenu(this);
    PopupMenu4->setObjectName("PopupMenu4");
    PopupMenu4->addActions({u.N14, u.NClearMonitior, u.N24});
    PopupMenu4->addSeparator();
    PopupMenu4->addActions({u.N16, u.N17});
    // An action needs both its place in a menu above and its row here; without the row it would
    // show but do nothing.
    const std::pair<QAction*, void (TForm1::*)()> actions[] = {
        {u.PopupAddMonitor, &TForm1::PopupAddMonitorClick}, {u.N14, &TForm1::N14Click},
        {u.NClearMonitior, &TForm1::NClearMonitiorClick},   {u.N24, &TForm1::N24Click},
        {u.N16, &TForm1::N16Click},                         {u.N17, &TForm1::N17Click},
    };
    for (const auto& [action, handler] : actions) connect(action, &QAction::triggered, this, handler);
    for (QTableWidget* grid : {u.StringGridParam, u.StringGridMonitor}) {
        grid->setContextMenuPolicy(Qt::CustomContextMenu);
        // The point arrives in the coordinates of the grid's viewport, which is what indexAt and
        // mapToGlobal work with later.
        connect(grid, &QWidget::customContextMenuRequested, this, [this, grid](const QPoint& point) { OpenGridPopup(grid, point); });
        // A right click only opens the menu: it neither chooses the cell nor opens its editor.
        new EventHook(grid->viewport(), [](QEvent* e) {
            return (e->type() == QEvent::MouseButtonPress || e->type() == QEvent::MouseButtonDblClick) &&
                   static_cast<QMouseEvent*>(e)->button() == Qt::RightButton;
        });
    }
}

// Every change of the monitor list stops a running recording: its columns no longer fit.
bool TForm1::StopMonitorRecording()
{
    // The result tells the caller whether a recording was running and has been stopped by this
    // call.
    if (!CsvRecording) return false;
    ButtonLogStopClick();
    return true;
}

// ---- the popups ----

QPoint& TForm1::PopupPoint(QTableWidget* grid)
{
    // Each of the two grids keeps its own point, handed out by reference so that OpenGridPopup can
    // store through it and ElementUnderPopup can read it.
    return grid == ui_->StringGridMonitor ? monitorPopupPoint_ : paramPopupPoint_;
}

// The point has to be stored first: PopupMenuMonitorPopup already looks up the element under it.
// QMenu::popup returns at once, so the menu's handlers run later and find their cell through the
// stored point too.
void TForm1::OpenGridPopup(QTableWidget* grid, const QPoint& point)
{
    PopupPoint(grid) = point;
    QMenu* menu = grid == ui_->StringGridMonitor ? PopupMenu4 : PopupMenuMonitor;
    if (menu == PopupMenuMonitor) PopupMenuMonitorPopup();
    menu->popup(grid->viewport()->mapToGlobal(point));
}

// Gives the dictionary index of the element under the stored point, or -1 when there is none. The
// cell, the node and the list are looked up at the time of the call, not when the menu opened.
int32_t TForm1::ElementUnderPopup(QTableWidget* grid)
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node)) return -1;
    const QModelIndex cell = grid->indexAt(PopupPoint(grid));
    if (!cell.isValid()) return -1;
    const int row = cell.row() + 1;  // the grids number their header row 0
    if (cell.column() < 0 || row < 1) return -1;
    if (grid == ui_->StringGridMonitor) {
        // A valid cell does not prove an entry, because FillElementGrid keeps one blank row for an
        // empty list. With count 0, the first row gives row 1, and 1 - 1 >= 0 returns -1. With
        // count 3, the third row gives index 2 and passes.
        if (row - 1 >= MonitorRequestList[static_cast<size_t>(node)].count) return -1;
        return MUF_REQ_INDEX_TO_ABS_INDEX(static_cast<uint8_t>(node), row - 1);
    }
    const MUF_REQUEST_LIST& page = PageRequestList[static_cast<size_t>(node)];
    if (row - 1 >= page.count) return -1;
    return page.abs[static_cast<size_t>(row - 1)];
}

// Accepts the -1 of ElementUnderPopup, so callers can chain the two and test just the pointer. A
// dictionary whose ready is not 1 also gives null.
const TOdElement* TForm1::CurrentElement(int32_t absIndex) const
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node) || absIndex < 0 || CO_OD[static_cast<size_t>(node)].ready != 1) return nullptr;
    return CO_OD[static_cast<size_t>(node)].ElementAt(absIndex);
}

// Runs before the parameter grid's menu is shown. With no element under the popup, N12 keeps the
// state it had from the last opening.
void TForm1::PopupMenuMonitorPopup()
{
    UpdateScopeChannelCaptions();
    // "В других форматах" shows only whole numbers: elements without a scale.
    if (const TOdElement* e = CurrentElement(ElementUnderPopup(ui_->StringGridParam)))
        ui_->N12->setEnabled(e->scaleFormat == 0);
}

// ---- the monitor list ----

void TForm1::PopupAddMonitorClick()
{
    // The monitor grid is not filled here, unlike in the other list commands: RefreshElementGrids
    // fills it when the monitor page is in front.
    const int32_t a = ElementUnderPopup(ui_->StringGridParam);
    if (a < 0) return;
    MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(CurrentNode.load()), a);
}

void TForm1::N14Click()
{
    const int32_t a = ElementUnderPopup(ui_->StringGridMonitor);
    if (a < 0) return;
    // The element is removed by its dictionary index, not by its row. Filling the grid right after
    // makes the change visible without waiting for the next refresh.
    MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(CurrentNode.load()), a);
    FillElementGrid(MonitorRequestList, ui_->StringGridMonitor);
}

// Works on the whole list of the current device, so it needs no cell under the popup and also
// works from a click on empty space.
void TForm1::NClearMonitiorClick()
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node)) return;
    MUF_CLEAR_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node));
    FillElementGrid(MonitorRequestList, ui_->StringGridMonitor);
}

void TForm1::N24Click()
{
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node)) return;
    // Sorting can put another element in a row, so the grid is filled again before the user can
    // act on the old order.
    MUF_SORT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node));
    FillElementGrid(MonitorRequestList, ui_->StringGridMonitor);
}

// ---- monitor-list files ----

void TForm1::N16Click()
{
    // The node is read once, before the dialog, so the list and the dictionary used for the file
    // belong to the same device even if CurrentNode changes while the dialog is open. The entries
    // themselves are taken after the dialog closes.
    const int node = CurrentNode.load();
    if (!IsNodeNumber(node) || MonitorRequestList[static_cast<size_t>(node)].count <= 0) {
        ReportError(TranslateText("Ошибка: нечего сохранять, в монитор ничего не добавлено.").toStdString(), true);
        return;
    }
    const QString chosen = SaveFileDialog(QString(), MonitorDialogFolder(), kMonitorFileFilter, kMonitorFileSuffix, this);
    if (chosen.isEmpty()) return;
    const fs::path file = PathFromText(chosen.toStdString());
    // Remembered before the write, so the next dialog opens in this folder and the quick load
    // points to this file even when the write fails.
    RememberMonitorFile(file);
    std::string error;
    if (!WriteMonitorListFile(file, CO_OD[static_cast<size_t>(node)], ListEntries(MonitorRequestList[static_cast<size_t>(node)]),
                              &error)) {
        // The log takes the raw error, while the user's box shows the cause that WriteFailureCause
        // makes of it.
        LogLine(2, "TForm1::N16Click: " + PathText(file) + ": " + error);
        ShowError(QS(FormatTranslated("Не удалось сохранить список монитора в файл '%s': %s",
                             PathText(file).c_str(), WriteFailureCause(error).c_str())),
                  TranslateText("Ошибка"), this);
    }
}

void TForm1::N17Click()
{
    const QString chosen = OpenFileDialog(QString(), MonitorDialogFolder(), kMonitorFileFilter, this);
    if (!chosen.isEmpty()) LoadMonitorList(chosen);
}

void TForm1::sbLoadMonVarsClick()
{
    // Until a file has been remembered there is nothing to load quickly, so the button asks for
    // one as N17Click does.
    if (ProgramSettings.MonitorLastFile.empty()) N17Click();
    else LoadMonitorList(QS(ProgramSettings.MonitorLastFile));
}

// The result tells whether the file exists, not whether it was loaded: an unreadable list and a
// missing dictionary both return true, and false means nothing was touched.
bool TForm1::LoadMonitorList(const QString& fileName)
{
    const fs::path file = PathFromText(fileName.toStdString());
    // With the error code given, exists does not throw for a file system error; such a path counts
    // as missing.
    std::error_code ec;
    if (!fs::exists(file, ec)) return false;
    const int node = CurrentNode.load();
    // Without a dictionary nothing can be matched: the list stays as it is.
    if (!IsNodeNumber(node) || CO_OD[static_cast<size_t>(node)].ready != 1) {
        // Remembering the file lets the quick load fetch it later, once the dictionary is ready.
        RememberMonitorFile(file);
        return true;
    }
    // The file is read into a separate result, and the monitor list is touched only after read.ok,
    // so a bad file cannot leave it half replaced.
    const MonitorListRead read = ReadMonitorListFile(file, CO_OD[static_cast<size_t>(node)]);
    if (!read.ok) {
        // The list the user has stays; the file named in the message is the one to look at.
        LogLine(2, "TForm1::LoadMonitorList: " + read.error);
        ShowError(QS(FormatTranslated("Не удалось загрузить список монитора из файла '%s'. Список не изменён.\n\n%s",
                             PathText(file).c_str(), read.error.c_str())),
                  TranslateText("Ошибка"), this);
        return true;
    }
    // Reached only after a good read, so a file that failed to parse does not become the quick
    // load's file.
    RememberMonitorFile(file);
    if (const int leftOut = FillMonitorList(static_cast<uint8_t>(node), read.elements))
        LogLineF(3, "TForm1::LoadMonitorList: the monitor holds %d elements; %d more of the file are left out",
                 kRequestListSize, leftOut);
    LogLineF(4, "TForm1::LoadMonitorList: %s: %d of %d items found in the dictionary of node %d", PathText(file).c_str(),
             static_cast<int>(read.elements.size()), read.items, node);
    FillElementGrid(MonitorRequestList, ui_->StringGridMonitor);
    return true;
}

// ---- the CSV recording ----

void TForm1::SpeedButtonFileLogsClick()
{
    // The dialog starts in the folder of the file now in the box. Choosing another one changes
    // just the box: a running recording goes on in its open file, whose path is kept in csvPath_.
    const QString folder = QS(PathText(AppPath(ui_->EditFileLog->text().toStdString()).parent_path()));
    const QString chosen = SaveFileDialog(QString(), folder, kCsvFileFilter, kCsvFileSuffix, this);
    if (!chosen.isEmpty()) ui_->EditFileLog->setText(chosen);
}

void TForm1::ButtonLogStartClick()
{
    // The running recording goes on; a second one would only compete for its file.
    if (CsvRecording) return;
    const int node = CurrentNode.load();
    // A null list stands for no device, so this case and an empty monitor end in the same message.
    const MUF_REQUEST_LIST* list = IsNodeNumber(node) ? &MonitorRequestList[static_cast<size_t>(node)] : nullptr;
    if (!list || list->count <= 0) {
        ShowMessage(TranslateText("Невозможно запустить протоколирование: нет переменных в мониторе."), this);
        return;
    }
    const fs::path file = AppPath(ui_->EditFileLog->text().toStdString());
    std::string error;
    if (!CsvFile.Open(file, &error)) {
        LogLine(2, "TForm1::ButtonLogStartClick: " + PathText(file) + ": " + error);
        ShowMessage(TranslateText("Не могу открыть файл") + "\n" + QS(PathText(file) + ": " + WriteFailureCause(error)), this);
        return;
    }
    std::vector<std::string> names;
    // An element that is not found still adds an empty name, which keeps the header's columns in
    // line with the values WriteLogLine writes by position.
    for (const int32_t a : ListEntries(*list)) {
        const TOdElement* e = CurrentElement(a);
        names.push_back(e ? e->displayName.str() : std::string());
    }
    // The header is written before CsvRecording is set, so a file that opens but takes no data
    // ends here, closed again, with no recording begun.
    if (!CsvFile.Write(CsvHeaderLine(names), &error)) {
        CsvFile.Close();
        LogLine(2, "TForm1::ButtonLogStartClick: " + PathText(file) + ": " + error);
        ShowError(QS(FormatTranslated("Не удалось записать в файл '%s': %s", PathText(file).c_str(),
                             WriteFailureCause(error).c_str())),
                  TranslateText("Ошибка"), this);
        return;
    }
    csvPath_ = file;
    // One fresh watch per column, so no state is carried over from an earlier recording.
    csvAnswers_.assign(names.size(), ElementAnswerWatch());
    CsvTickCount = 0;
    CsvRecording = true;
    ui_->LabelLogStatus->setText(TranslateText("ИДЕТ ЗАПИСЬ"));
    LogLine(4, "TForm1::ButtonLogStartClick: recording to " + PathText(file));
}

void TForm1::ButtonLogStopClick()
{
    // When nothing is being recorded the label is left alone, so pressing Stop after a write error
    // does not wipe the error status.
    if (!CsvRecording) return;
    ui_->LabelLogStatus->setText(TranslateText("ОСТАНОВЛЕНО"));
    CsvRecording = false;
    CsvFile.Close();
}

void TForm1::WriteLogLine()
{
    if (!CsvRecording) return;
    ++CsvTickCount;
    // The lower bound of 1 keeps the division below from dividing by zero when the timer's
    // interval is 0.
    const unsigned interval = static_cast<unsigned>(std::max(TimerMain->interval(), 1));
    // The period in the box is turned into whole ticks, rounded down. With 1000 in the box and an
    // interval of 100, ticks 1 to 9 return and the tenth writes. With 250 it is every second tick,
    // and a period shorter than the interval gives 0, so every tick writes.
    if (static_cast<unsigned>(CsvTickCount) < static_cast<unsigned>(ui_->CSpinEditLog->value()) / interval) return;

    const int node = CurrentNode.load();
    std::vector<std::string> values;
    if (IsNodeNumber(node)) {
        TNodeRecord& record = CO_OD[static_cast<size_t>(node)];
        const std::vector<int32_t> entries = ListEntries(MonitorRequestList[static_cast<size_t>(node)]);
        // Keeps the watches at their positions and adds fresh ones if the list has grown, so
        // csvAnswers_[i] below stays within range.
        csvAnswers_.resize(entries.size(), ElementAnswerWatch());
        for (size_t i = 0; i < entries.size(); ++i) {
            const AbsIndexEntry* where = record.AbsEntry(entries[i]);
            const TOdElement* e = nullptr;
            if (where && where->slot >= 0) {
                // Brings the element's text up to date in the current text mode before valueText
                // is read from it.
                CO_UPDATE_ELEMENT(static_cast<uint8_t>(node), where->slot, where->position, MainTextMode.load());
                e = record.Element(where->slot, where->position);
            }
            // A value the drive no longer confirms is no value of this moment: its field stays empty.
            values.push_back(e && !csvAnswers_[i].ReadFailed(*e) ? e->valueText.str() : std::string());
        }
    }
    std::string error;
    if (!CsvFile.Write(CsvDataLine(Now(), values), &error)) {
        CsvWriteFailed(error);
        return;
    }
    // Counting restarts after a line is written, so the next period runs from this line.
    CsvTickCount = 0;
}

void TForm1::CsvWriteFailed(const std::string& error)
{
    LogLine(2, "TForm1::WriteLogLine: " + PathText(csvPath_) + ": " + error);
    // The stop comes before the label is set, because it writes the plain stopped text, which the
    // error text then replaces.
    ButtonLogStopClick();
    ui_->LabelLogStatus->setText(TranslateText("ОСТАНОВЛЕНО: ошибка записи"));
    ReportError(FormatTranslated("Запись протокола монитора остановлена: файл '%s' не принимает данные (%s).",
                        PathText(csvPath_).c_str(), WriteFailureCause(error).c_str()),
                true);
}
