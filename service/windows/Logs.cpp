/*
 * Runs one bank operation at a time through a downloader the window owns, and turns its records
 * into table rows. A read or clear passes BeginRun, which locks the buttons, drops the previous
 * run and checks the held device and its objects; Start then creates the downloader, and LogsEnd
 * takes its outcome. A finished clear goes straight into a read of the same bank. LastResult is
 * None while a run is under way, so a caller can poll it for the end. The device must be held
 * before the first operation, which showing the window takes care of.
 */
#include "service/windows/Logs.h"

#include "canopen/DeviceList.h"
#include "canopen/NodeIdentity.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/windows/FormTexts.h"
#include "panels/ProfileStore.h"
#include "service/FaultTexts.h"
#include "ui_Logs.h"

#include <QHeaderView>
#include <QMetaObject>

TFormLogs* FormLogs = nullptr;

namespace {

// The genitive form, as the failure message needs it after "с банком"; the question before a clear
// needs another case and picks its own words. Any bank other than kFaults counts as events.
QString BankWord(int bank) { return bank == TLogsDownloader::kFaults ? TranslateText("аварий") : TranslateText("событий"); }

}  // namespace

TFormLogs::TFormLogs(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), ui_(std::make_unique<Ui::TFormLogs>())
{
    ui_->setupUi(this);
    QTableWidget* grid = ui_->StringGridLogs;
    const int widths[4] = {37, 252, 113, 90};
    for (int c = 0; c < 4; ++c) grid->setColumnWidth(c, widths[c]);
    grid->verticalHeader()->setVisible(false);
    connect(ui_->UpdateFaults, &QPushButton::clicked, this, [this] { UpdateLogsClick(TLogsDownloader::kFaults); });
    connect(ui_->UpdateEvents, &QPushButton::clicked, this, [this] { UpdateLogsClick(TLogsDownloader::kEvents); });
    connect(ui_->ResetFaults, &QPushButton::clicked, this, [this] { ReseLogsClick(TLogsDownloader::kFaults); });
    connect(ui_->ResetEvents, &QPushButton::clicked, this, [this] { ReseLogsClick(TLogsDownloader::kEvents); });
    connect(ui_->SaveLogs, &QToolButton::clicked, this, &TFormLogs::SaveLogsClick);
    connect(ui_->ButtonChancelLoad, &QPushButton::clicked, this, &TFormLogs::ButtonChancelLoadClick);
    FormCreate();
}

TFormLogs::~TFormLogs()
{
    // The downloader's callbacks use this window and its widgets, so it goes first, while both
    // still exist.
    downloader_.reset();
    // Another instance may be the registered one; only the window's own pointer is cleared.
    if (FormLogs == this) FormLogs = nullptr;
}

void TFormLogs::FormCreate() { TranslateForm(this); }

void TFormLogs::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

// A NodeNumber of 0 or below falls back to the current node. With NodeNumber 5 and current node 3
// the window holds 5, and HeldNodeThere refuses to run until 5 is also the current node.
void TFormLogs::HoldNode() { held_ = HeldNode::Of(NodeNumber > 0 ? NodeNumber : CurrentNode.load()); }

void TFormLogs::FormShow()
{
    // Must come before the read on show below, which is checked against the held device.
    HoldNode();
    setWindowTitle(TranslateText("Банки аварий и событий"));
    EnableControl();
    // Since each show clears this, a caller that wants saving without a dialog sets it after
    // showing the window.
    AutoSave = false;
    if (ReadOnShow) {
        // Cleared before the read starts, so the request counts for one show only.
        ReadOnShow = false;
        UpdateLogsClick(TLogsDownloader::kFaults);
    }
}

void TFormLogs::Message(const QString& text)
{
    // Kept with message boxes on as well, so LastMessage holds the latest text in both modes.
    LastMessage = text.toStdString();
    if (!Quiet) ShowMessage(text, this);
}

void TFormLogs::DisableControl()
{
    // The cancel button is left out on purpose of this list: it has to work while a run is going
    // on.
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->UpdateFaults, ui_->UpdateEvents, ui_->ResetFaults,
                                                      ui_->ResetEvents, ui_->SaveLogs})
        w->setEnabled(false);
}

void TFormLogs::EnableControl()
{
    for (QWidget* w : std::initializer_list<QWidget*>{ui_->UpdateFaults, ui_->UpdateEvents, ui_->ResetFaults,
                                                      ui_->ResetEvents, ui_->SaveLogs})
        w->setEnabled(true);
}

bool TFormLogs::HeldNodeThere()
{
    if (!held_.Lost() && CurrentNode.load() == held_.Node()) return true;
    LogLineF(2, "TFormLogs: node %d is not the device the window was opened for any more", held_.Node());
    LastResult = Result::Failed;
    Message(QString::fromStdString(held_.LostText()));
    return false;
}

bool TFormLogs::Objects(TLogsDownloader::Objects& o) const
{
    const TProfileFull* p = ActiveDeviceProfile();
    const int node = held_.Node();
    // The range is tested before CO_OD is indexed, and a dictionary that is not ready is not
    // searched.
    if (!p || node < 0 || node >= kNodeCount || CO_OD[node].ready != 1) return false;
    const TNodeRecord& od = CO_OD[node];
    o.request = FindOdElement(p->LE_ReqDat1Index, p->LE_ReqDat1Subindex, od);
    o.answer = FindOdElement(p->LE_AnsDat1Index, p->LE_AnsDat1Subindex, od);
    o.dataLow = FindOdElement(p->LE_DataL1Index, p->LE_DataL1Subindex, od);
    o.dataHigh = FindOdElement(p->LE_DataH1Index, p->LE_DataH1Subindex, od);
    // One missing element is enough to refuse. The caller's struct may then be partly filled, so
    // it is used only after true.
    return o.request >= 0 && o.answer >= 0 && o.dataLow >= 0 && o.dataHigh >= 0;
}

void TFormLogs::Start(int operation, int bank, const TLogsDownloader::Objects& objects)
{
    downloader_ = std::make_unique<TLogsDownloader>(
        operation, bank, static_cast<uint8_t>(held_.Node()), objects,
        [this](TLogsDownloader& d) { LogsEnd(d); },
        [this](int percent) { ui_->ProgressBar1->setValue(percent); });
    // Handed over before the start, so the run is tied to the same device as the window from its
    // first step.
    downloader_->Hold(held_);
    if (!ManualSteps) downloader_->Start();
}

void TFormLogs::SetHeader(const QString& textColumn)
{
    QTableWidget* grid = ui_->StringGridLogs;
    grid->setHorizontalHeaderLabels({TranslateText("№"), textColumn, TranslateText("Дата/Время"), TranslateText("Доп. код.")});
}

// The controls wait for the run and the last run's traces go; without the bank's objects nothing
// can run: told with `missing`, and the buttons come back at once.
bool TFormLogs::BeginRun(TLogsDownloader::Objects& objects, const QString& missing)
{
    DisableControl();
    // Dropped before the checks, so a refused operation leaves no downloader behind either.
    downloader_.reset();
    ui_->ProgressBar1->setValue(0);
    if (!HeldNodeThere()) {
        EnableControl();
        return false;
    }
    // On success the buttons stay disabled; LogsEnd enables them again.
    if (Objects(objects)) return true;
    LastResult = Result::Failed;
    Message(missing);
    EnableControl();
    return false;
}

void TFormLogs::UpdateLogsClick(int bank)
{
    TLogsDownloader::Objects objects;
    if (!BeginRun(objects, TranslateText("Ошибка: в настройках не определены адреса, с которыми работает банк аварий и событий")))
        return;
    // Leaves a single blank row while the read runs; clearContents removes the cells but keeps the
    // header.
    ui_->StringGridLogs->setRowCount(1);
    ui_->StringGridLogs->clearContents();
    SetHeader(TranslateText("Текст"));
    setWindowTitle(bank == TLogsDownloader::kFaults ? TranslateText("Банк аварий") : TranslateText("Банк событий"));
    LastResult = Result::None;
    Start(TLogsDownloader::kRead, bank, objects);
}

void TFormLogs::ReseLogsClick(int bank)
{
    const QString word = bank == TLogsDownloader::kFaults ? TranslateText("авариях") : TranslateText("событиях");
    // Asked before BeginRun: after a "no" the table, the buttons and LastResult are as they were.
    if (!NoResetQuestion &&
        !AskYesNo(TranslateText("Действительно стереть все записи о ") + word + TranslateText(" в памяти устройства?"), TranslateText("Очистить банк?"), this))
        return;
    TLogsDownloader::Objects objects;
    if (!BeginRun(objects, TranslateText("Ошибка: в настройках не определены адреса, с которыми работает банк аварий")))
        return;
    LastResult = Result::None;
    Start(TLogsDownloader::kClear, bank, objects);
}

void TFormLogs::ButtonChancelLoadClick()
{
    // Between operations there is no downloader, and the click does nothing.
    if (downloader_) downloader_->Cancel();
}

void TFormLogs::LogsEnd(TLogsDownloader& d)
{
    // The downloader goes once this call has returned (the call runs inside its own posted work).
    std::shared_ptr<TLogsDownloader> ended(downloader_.release());
    // Releasing it above emptied downloader_, so the read after a clear can start a new run
    // without destroying the one calling. The reference `d` stays valid to the end of this method.
    QMetaObject::invokeMethod(this, [ended] {}, Qt::QueuedConnection);
    EnableControl();
    const int bank = d.Bank();
    if (d.Status() == TLogsDownloader::kFailed) {
        LastResult = Result::Failed;
        Message(d.NodeLost() ? QString::fromStdString(held_.LostText())
                             : TranslateText("Ошибка при операции с банком ") + BankWord(bank));
        return;
    }
    // The read started here sets LastResult anew, so after a clear the final result is that of the
    // read that follows it.
    if (d.Operation() == TLogsDownloader::kClear) {
        // Cleared: the bank as it is now.
        UpdateLogsClick(bank);
        return;
    }
    ui_->ProgressBar1->setValue(0);
    SetHeader(TranslateText("Текст ") + (bank == TLogsDownloader::kFaults ? TranslateText("аварии") : TranslateText("события")));
    FaultTextSources sources;
    // Without an active profile the sources keep their defaults.
    if (const TProfileFull* p = ActiveDeviceProfile()) {
        sources.profileEnums = p->CheckBoxFaultsEnumEnabled;
        sources.faultsEnum = p->CB_FaultsLinkedEnum;
        sources.eventsEnum = p->CB_EventsLinkedEnum;
    }
    // The texts of the node read.
    TextBasePtr base;
    const int node = held_.Node();
    if (node >= 0 && node < kNodeCount) {
        sources.node = &CO_OD[node];
        base = FindTextBase(CO_OD[node].manufacturerKey);
    }
    // A bare pointer: `base` is declared outside the block above so that it keeps the texts alive
    // through the loop below.
    sources.base = base.get();
    sources.textMode = MainTextMode.load();
    QTableWidget* grid = ui_->StringGridLogs;
    grid->setRowCount(kBankRecords);
    bool all = true;
    for (int i = 0; i < kBankRecords; ++i) {
        const BankRecord& r = d.Records()[static_cast<size_t>(i)];
        // A record not read (the read was cancelled) stays empty.
        const bool read = d.Read()[static_cast<size_t>(i)];
        // One unread record is enough: with 49 of 50 read the result is Cancelled, though the 49
        // rows are shown.
        all = all && read;
        const QString cells[4] = {
            read ? QString::number(r.number) : QString(),
            read ? QString::fromStdString(FaultCodeText(bank, r.code, sources)) : QString(),
            read ? QString::fromStdString(DeviceDateTimeText(r.dateTime)) : QString(),
            read ? QString::number(r.extraCode) : QString(),
        };
        // The table takes ownership of the item and deletes the one it replaces.
        for (int c = 0; c < 4; ++c) grid->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    LastResult = all ? Result::Ok : Result::Cancelled;
}

std::vector<BankRow> TFormLogs::Table() const
{
    std::vector<BankRow> rows;
    const QTableWidget* grid = ui_->StringGridLogs;
    BankRow header;
    for (int c = 0; c < 4; ++c)
        if (const QTableWidgetItem* h = grid->horizontalHeaderItem(c)) header[static_cast<size_t>(c)] = h->text().toStdString();
    // The header is always row 0, so a full read gives 51 rows. A cell without an item stays an
    // empty string.
    rows.push_back(header);
    for (int r = 0; r < grid->rowCount(); ++r) {
        BankRow row;
        for (int c = 0; c < 4; ++c)
            if (const QTableWidgetItem* item = grid->item(r, c)) row[static_cast<size_t>(c)] = item->text().toStdString();
        rows.push_back(row);
    }
    return rows;
}

void TFormLogs::SaveLogsClick()
{
    // Cleared first, so SavedFile() is empty after a dismissed dialog too. A save leaves
    // LastResult alone; callers tell its success by this path.
    savedFile_.clear();
    std::filesystem::path file;
    if (AutoSave) {
        file = AutoBankFilePath(AutoSaveFolder, DeviceName, NodeNumber);
    } else {
        const QString chosen = SaveFileDialog(QString(), QString(), "ASCII files (*.txt)", "txt", this);
        if (chosen.isEmpty()) return;
        file = PathFromText(chosen.toStdString());
    }
    std::string error;
    if (!SaveBankFile(file, Table(), &error)) {
        LogLine(2, "TFormLogs::SaveLogsClick: cannot write " + PathText(file) + ": " + error);
        Message(TranslateText("Не удалось сохранить банк в файл ") + QString::fromStdString(PathText(file)) + ": " +
                QString::fromStdString(error));
        return;
    }
    savedFile_ = file;
}
