/*
 * Reads a device's parameter values into the window's own dictionary copy, shows them as a check
 * tree and writes the marked set to a file. Showing the window ties it to the node in NodeNumber;
 * the load command then either starts a downloader or asks the core for a full dictionary reload.
 * Both paths only raise flags, and the 100 ms timer picks those up, builds the tree and sets
 * valuesReady_. The tree commands and saving need that flag. An unattended run takes the same
 * path, with texts left in MessageText instead of boxes.
 */
#include "paramsets/windows/UnitParamSave.h"

#include "canopen/CoreWindow.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "common/DateTime.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "paramsets/ParamsFile.h"
#include "canopen/AccessLevels.h"
#include "ui_UnitParamSave.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <algorithm>

TFormParamSave* FormParamSave = nullptr;

namespace {

constexpr int kTimerMs = 100;
// Caps what DownloadEnded puts into MessageText: of seven message lines the first five are kept,
// joined by four line breaks.
constexpr size_t kShownMessageLines = 5;

// Node 0 is refused as well as negative numbers, so a node that passes can index CO_OD.
bool NodeValid(int node) { return node > 0 && node < kNodeCount; }

// The strip along the window's left side.
QPixmap SideStrip(int height)
{
    // A height of 0 or less still gives one pixel row, because a painter cannot work on an empty
    // pixmap.
    QPixmap pixmap(18, std::max(height, 1));
    QPainter p(&pixmap);
    QLinearGradient g(0, 0, 0, pixmap.height());
    g.setColorAt(0, QColor(0x2e, 0x5c, 0x93));
    g.setColorAt(1, QColor(0x8a, 0xb4, 0xe0));
    p.fillRect(pixmap.rect(), g);
    p.setPen(QColor(255, 255, 255, 90));
    // Slanted strokes every 14 pixels, each rising 5 pixels over a width of 9: the first runs from
    // (4, 8) to (13, 3), the next from (4, 22) to (13, 17).
    for (int y = 8; y < pixmap.height(); y += 14) p.drawLine(4, y, 13, y - 5);
    return pixmap;
}

}  // namespace

TFormParamSave::TFormParamSave(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TFormParamSave>())
{
    ui_->setupUi(this);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kTimerMs);
    connect(Timer1, &QTimer::timeout, this, &TFormParamSave::Timer1Timer);

    Ui::TFormParamSave& u = *ui_;
    connect(u.ButtonLoadFromDevice, &QPushButton::clicked, this, &TFormParamSave::ButtonLoadFromDeviceClick);
    connect(u.ButtonSaveToFile, &QPushButton::clicked, this, &TFormParamSave::ButtonSaveToFileClick);
    u.ImageSide->setPixmap(SideStrip(900));
    FormCreate();
}

TFormParamSave::~TFormParamSave()
{
    // The downloader's callbacks use this window and its progress bar, so it goes while both still
    // exist.
    downloader_.reset();
    // The global pointer is cleared only when it names this window; destroying another instance
    // leaves it alone.
    if (FormParamSave == this) FormParamSave = nullptr;
}

void TFormParamSave::FormCreate()
{
    TranslateForm(this);
    TextMode = ConnectCheckTreeControls(this, *ui_);
}

void TFormParamSave::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example on restoring a minimised
    // window. They must not run FormShow, which would drop the values already read.
    if (!event->spontaneous()) FormShow();
}

// Starts a fresh session for NodeNumber, so the opener sets the node before showing the window.
// Unattended is cleared here too, so a flag set before a plain show() does not last.
void TFormParamSave::FormShow()
{
    valuesReady_ = false;
    FullUpdate = false;
    DownloadFinished = false;
    Unattended = false;
    // Remembers the device as it is now; the load command and the timer later ask this hold
    // whether the node is still the same device.
    hold_ = DeviceHold::Of(NodeNumber);
    TreeMode = OdTreeMode;
    UpdateTreeModeButtons();
    ui_->TreeView1->clear();
    TreeMap.Clear();
    ui_->ProgressBar1->setValue(0);
    Timer1->start();
}

void TFormParamSave::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TFormParamSave::FormClose()
{
    Timer1->stop();
    // The downloader works on LocalCO_OD, so it is destroyed before ReleaseValues frees that
    // dictionary.
    downloader_.reset();
    valuesReady_ = false;
    ReleaseValues();
}

// Leaves the window without values: the tree and its map go before the dictionary they were built
// from, and valuesNode_ becomes -1, which no valid node matches. valuesReady_ is left to the
// caller.
void TFormParamSave::ReleaseValues()
{
    ui_->TreeView1->clear();
    TreeMap.Clear();
    FreeNodeOd(LocalCO_OD);
    valuesNode_ = -1;
}

void TFormParamSave::Refuse(const QString& text)
{
    // The group operations read the text instead of a person.
    if (Unattended) MessageText = text.toStdString();
    else ShowMessage(text, this);
}

void TFormParamSave::ButtonLoadFromDeviceClick()
{
    LogLine(5, "TFormParamSave::ButtonLoadFromDeviceClick");
    // Shown first, so that showing does not reset what the command starts; what the opener set
    // for an unattended run stays.
    if (!isVisible()) {
        // show() reaches FormShow through showEvent, and FormShow clears the flag, hence the copy
        // and the restore.
        const bool unattended = Unattended;
        show();
        Unattended = unattended;
    }
    // The node the window was opened for, whichever is current now.
    const int node = NodeNumber;
    if (MUF_CO_State.load() != STATE_NORMAL || !NodeValid(node) || !hold_.Held()) {
        Refuse(TranslateText("Подключитесь к устройству!"));
        return;
    }
    if (!hold_.StillThere()) {
        LogLineF(3, "TFormParamSave::ButtonLoadFromDeviceClick: node %d is no longer the device the window was opened for",
                 node);
        Refuse(QString::fromStdString(DeviceGoneText(node)));
        return;
    }
    // The core reloads the current node's dictionary: the window's node must be the current one.
    if (ui_->CBodFulllUpdate->isChecked() && CurrentNode.load() != node) {
        Refuse(TranslateText("Подключитесь к устройству!"));
        return;
    }
    downloader_.reset();
    valuesReady_ = false;
    ReleaseValues();
    MessageText.clear();
    savedFile_.clear();
    readRestarted_ = false;
    if (ui_->CBodFulllUpdate->isChecked()) {
        DownloadFinished = false;
        // Taken before the request, so that whatever the reload writes to the journal is numbered
        // from this mark on.
        reloadJournalMark_ = ErrorsJournal().NextNumber();
        FullUpdate = RequestCoreState(STATE_RELOAD_OD);
        return;
    }
    FullUpdate = false;
    ui_->ProgressBar1->setValue(0);
    DownloadFinished = false;
    if (CO_OD[node].ready != 1) {
        // Without a built dictionary there is nothing to read the values into.
        Refuse(TranslateText("Подключитесь к устройству!"));
        return;
    }
    // The values are read into a copy, so the tree, the marks and the file do not depend on later
    // changes in the core's dictionary.
    CopyNodeOd(CO_OD[node], LocalCO_OD);
    valuesNode_ = node;
    downloader_ = std::make_unique<TodDownloader>(
        LocalCO_OD, node, [this](TodDownloader& d) { DownloadEnded(d); },
        [this](int percent) { ui_->ProgressBar1->setValue(percent); });
    // With manual steps the downloader is created but not started; whoever set the flag advances
    // it.
    if (!manualSteps_) downloader_->Start();
}

// Runs inside the downloader's own callback, so it only stores the result and raises
// DownloadFinished; the next Timer1Timer tick destroys the downloader and shows the values.
void TFormParamSave::DownloadEnded(TodDownloader& downloader)
{
    const std::vector<std::string>& lines = downloader.Messages();
    MessageText.clear();
    for (size_t i = 0; i < lines.size() && i < kShownMessageLines; ++i)
        MessageText += (i ? "\r\n" : "") + lines[i];
    readRestarted_ = downloader.Restarted();
    if (readRestarted_ && !lines.empty()) ReportError(lines.front(), true);
    // The run's timer has stopped; the object goes with the next command (not from inside its
    // own callback).
    DownloadFinished = true;
}

void TFormParamSave::Timer1Timer()
{
    if (MUF_CO_State.load() == STATE_LOAD_OD) ui_->ProgressBar1->setValue(CoreWin().LoadProgress());
    // Once values are shown the ticks have nothing more to finish, until a new load command clears
    // the flag.
    if (valuesReady_) return;
    // The reload has ended once the core is back in its normal state, with the dictionary or not.
    if (FullUpdate && MUF_CO_State.load() == STATE_NORMAL) {
        // Cleared before a warning can open: ticks arriving while the box is up must not handle
        // the same end again.
        FullUpdate = false;
        ui_->ProgressBar1->setValue(0);
        const int node = NodeNumber;
        // A reload that a restart of the same device broke says why in the journal, though the node
        // is still to be identified again.
        if (hold_.Since() != DeviceHold::Change::None) {
            FullUpdateFailed(DeviceGoneText(node));
        } else if (CurrentNode.load() != node || CO_OD[node].ready != 1) {
            // The load said why in the journal.
            std::string reason = TranslateText("Подключитесь к устройству!").toStdString();
            // The loop does not stop at the first match, so the last matching row wins. With the
            // mark at 40 and rows 39, 40 and 42 in that order, the text of 42 is taken; with no
            // match the general text stays.
            for (const ErrorJournalRow& row : ErrorsJournal().Rows())
                if (row.number >= reloadJournalMark_) reason = row.text;
            FullUpdateFailed(reason);
        } else {
            CopyNodeOd(CO_OD[node], LocalCO_OD);
            valuesNode_ = node;
            // After a full reload the standard selection rule is not applied, unlike after a plain
            // download, which marks by the NotStandard rule.
            ShowValues(false);
        }
        return;
    }
    if (DownloadFinished) {
        // Lowered before the box below, for the same reason as FullUpdate above.
        DownloadFinished = false;
        downloader_.reset();
        ui_->ProgressBar1->setValue(0);
        if (!Unattended && !MessageText.empty()) ShowWarning(QString::fromStdString(MessageText), TranslateText("Внимание!"), this);
        // Values of two lives of the drive are no set of it: nothing to show or save.
        if (readRestarted_) ReleaseValues();
        else ShowValues(true);
    }
}

void TFormParamSave::FullUpdateFailed(const std::string& reason)
{
    LogLine(3, "TFormParamSave::Timer1Timer: the full reload gave no dictionary: " + reason);
    MessageText = reason;
    if (!Unattended) ShowWarning(QString::fromStdString(reason), TranslateText("Внимание!"), this);
}

// Turns the filled LocalCO_OD into the tree and opens the window's commands. A dictionary too
// large for the tree is released and false returned, with valuesReady_ still false, so nothing can
// be saved from it.
bool TFormParamSave::ShowValues(bool applyDefaultSelection)
{
    if (!CheckTreeFits(LocalCO_OD)) {
        const QString text = CheckTreeTooLargeText(LocalCO_OD);
        // A message left by the download is kept, since it came first; the size text fills only an
        // empty MessageText.
        if (MessageText.empty()) MessageText = text.toStdString();
        if (!Unattended) ShowError(text, TranslateText("Ошибка"), this);
        ReleaseValues();
        return false;
    }
    // Set before the default selection below, because Select does nothing while it is false.
    valuesReady_ = true;
    SelectElementNames(CoreWin().ElementNameMode(), LocalCO_OD);
    BuildCheckTree(LocalCO_OD, ui_->TreeView1, TreeMode, TreeMap, TextMode, CurrentAccess.Level);
    if (applyDefaultSelection) TBSelectNotStdClick();
    return true;
}

void TFormParamSave::SetNames(NameButton button)
{
    if (!valuesReady_) return;
    const NameChoice choice = NameChoiceOf(button);
    TextMode = choice.textMode;
    RebuildCheckTree(LocalCO_OD, ui_->TreeView1, TreeMap, Checked, TreeMode, TextMode,
                     [&] { SelectElementNames(choice.nameMode, LocalCO_OD); });
}

void TFormParamSave::RadioButtonFullTextClick() { SetNames(NameButton::Full); }
void TFormParamSave::RadioButtonEngTextClick() { SetNames(NameButton::English); }
void TFormParamSave::RadioButtonShortTextClick() { SetNames(NameButton::Short); }

void TFormParamSave::SetTreeMode(int mode)
{
    if (valuesReady_) {
        TreeMode = mode;
        RebuildCheckTree(LocalCO_OD, ui_->TreeView1, TreeMap, Checked, TreeMode, TextMode);
    }
    // Runs even without values: TreeMode has not changed then, and the buttons return to showing
    // it after the click.
    UpdateTreeModeButtons();
}

void TFormParamSave::TBTreeGroupClick() { SetTreeMode(OD_TREE_MODE_GROUPS); }
void TFormParamSave::TBTreeGroupIndClick() { SetTreeMode(OD_TREE_MODE_GROUPS_OBJECTS); }
void TFormParamSave::TBTreeIndClick() { SetTreeMode(OD_TREE_MODE_OBJECTS); }

void TFormParamSave::UpdateTreeModeButtons()
{
    ShowTreeModeButtons(ui_->TBTreeGroup, ui_->TBTreeGroupInd, ui_->TBTreeInd, TreeMode);
}

void TFormParamSave::Select(SelectionRule rule)
{
    if (!valuesReady_) return;
    const QString problem =
        SelectInCheckTree(LocalCO_OD, ui_->TreeView1, TreeMap, Checked, rule, kSaveKeepsUnmarked, NodeNumber);
    if (!problem.isEmpty() && !Unattended) ShowMessage(problem, this);
}

void TFormParamSave::TBSelectAllClick() { Select(SelectionRule::All); }
void TFormParamSave::TBSelectNoneClick() { Select(SelectionRule::None); }
void TFormParamSave::TBSelectStdClick() { Select(SelectionRule::Standard); }
void TFormParamSave::TBSelectNotStdClick() { Select(SelectionRule::NotStandard); }

void TFormParamSave::TreeItemRightClicked(QTreeWidgetItem* item)
{
    if (valuesReady_) ToggleCheckItem(item);
}

// A press on the tree clears the row selection whichever button it was. A right press is then used
// up here to toggle the item's mark, while other presses go on to the tree.
bool TFormParamSave::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->TreeView1->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        ui_->TreeView1->clearSelection();
        if (mouse->button() == Qt::RightButton) {
            TreeItemRightClicked(ui_->TreeView1->itemAt(mouse->position().toPoint()));
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormParamSave::ButtonSaveToFileClick()
{
    LogLine(5, "TFormParamSave::ButtonSaveToFileClick");
    // The file is named after the node of the window: it takes that node's values only.
    if (!valuesReady_ || valuesNode_ != NodeNumber) {
        Refuse(TranslateText("Загрузите параметры из устройства!"));
        return;
    }
    // Emptied before the path is chosen, so after a cancelled dialog or a failed write it does not
    // name an earlier file.
    savedFile_.clear();
    QString path;
    const TDateTime now = Now();
    if (Unattended) {
        path = QString::fromStdString(
            PathText(AppPath(UnattendedFolder) / PathFromText(UnattendedParamsFileName(DeviceName, NodeNumber, now))));
    } else {
        path = SaveFileDialog(QString(), ParamsDialogPath(ParamsFileName(DeviceName, NodeNumber, now)),
                              kParamsFileFilter, kParamsFileSuffix, this);
    }
    if (path.isEmpty()) return;
    RememberParamsFolder(path);
    // The user's marks live in the tree items until now; they are gathered into Checked just
    // before writing, so the file gets the marks as they stand on screen.
    TreeChecksToVector(LocalCO_OD, ui_->TreeView1, TreeMap, Checked);
    std::string error;
    if (!WriteParamsFile(PathFromText(path.toStdString()), LocalCO_OD, Checked, InfoValueFrom::ValueAndUnits, &error)) {
        const std::string text = FormatTranslated("Не удалось сохранить параметры в файл '%s': %s",
                                         path.toStdString().c_str(), WriteFailureCause(error).c_str());
        LogLine(2, "TFormParamSave::ButtonSaveToFileClick: " + path.toStdString() + ": " + error);
        // The group operations take a non-empty text for a failure.
        MessageText = text;
        if (Unattended) ReportError(text, true);
        else ShowError(QString::fromStdString(text), TranslateText("Ошибка"), this);
        return;
    }
    // Set only after a successful write, so a non-empty value names a file that was written.
    savedFile_ = path.toStdString();
}
