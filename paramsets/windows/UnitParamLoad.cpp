/*
 * Reads a parameter set from a file, compares it with a copy of the device's dictionary and writes
 * the checked values to the device. ParamsUploader holds the set and is null while none is loaded;
 * LocalCO_OD holds the copy, and hold_ tells whether its device is still there. The steps go in
 * order: load, compare, upload. Compared opens the last step and is cleared by a new set or
 * changed marks. A reload of the dictionary ends later, so Timer1Timer finishes that comparison
 * and an upload waiting on it.
 */
#include "paramsets/windows/UnitParamLoad.h"

#include "canopen/CoreWindow.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/ValueTexts.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "canopen/AccessLevels.h"
#include "ui_UnitParamLoad.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

// Cleared by the destructor of the window it points to, so the export window can test it before it
// touches the handler.
TFormParamLoad* FormParamLoad = nullptr;

namespace {

constexpr int kTimerMs = 100;
// A right click closer than this to the tree's left edge is on the check image.
constexpr int kCheckColumnPx = 100;

// One item with a text and no mark.
void ShowHint(QTreeWidget* tree, OdTreeMap& map, const QString& text)
{
    tree->clear();
    // The map holds pointers to the tree's items, which clear() has just deleted, so both are
    // emptied together.
    map.Clear();
    auto* item = new QTreeWidgetItem(tree);
    item->setText(0, text);
    // ToggleCheckItem refuses a disabled item, so the hint can't be checked by a right click.
    SetItemImage(item, CHECK_DISABLED, true);
}

}  // namespace

TFormParamLoad::TFormParamLoad(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), ui_(std::make_unique<Ui::TFormParamLoad>())
{
    ui_->setupUi(this);
    // Only created here: FormShow starts it and FormClose stops it, so ticks come between a
    // showing of the window and its closing.
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kTimerMs);
    connect(Timer1, &QTimer::timeout, this, &TFormParamLoad::Timer1Timer);

    Ui::TFormParamLoad& u = *ui_;
    connect(u.ButtonLoadFromFile, &QToolButton::clicked, this, &TFormParamLoad::ButtonLoadFromFileClick);
    connect(u.ToolButtonSave, &QToolButton::clicked, this, &TFormParamLoad::ToolButtonSaveClick);
    connect(u.ButtonExport, &QToolButton::clicked, this, &TFormParamLoad::ButtonExportClick);
    connect(u.ButtonCompare, &QPushButton::clicked, this, &TFormParamLoad::ButtonCompareClick);
    connect(u.ButtonUploading, &QPushButton::clicked, this, &TFormParamLoad::ButtonUploadingClick);
    connect(u.menuItemCopyValue, &QAction::triggered, this, &TFormParamLoad::menuItemCopyValueClick);
    u.TreeView2->setIconSize(QSize(16, 16));
    u.Splitter1->setStretchFactor(0, 1);
    u.Splitter1->setStretchFactor(2, 1);
    u.ButtonExport->setVisible(false);  // until the export window installs itself
    FormCreate();
}

TFormParamLoad::~TFormParamLoad()
{
    // The uploader's callbacks write to the pane and the progress bar, so it goes while those
    // still exist.
    ParamsUploader.reset();
    if (FormParamLoad == this) FormParamLoad = nullptr;
}

void TFormParamLoad::FormCreate()
{
    TranslateForm(this);
    // The initial name button is set with setChecked, which emits no clicked signal, so SetNames
    // does not run here and only the text mode has to be taken over.
    TextMode = ConnectCheckTreeControls(this, *ui_);
    // Taken after the translation, so the caption FormClose puts back is the translated one and
    // not the path of a loaded file.
    designedCaption_ = windowTitle();
}

void TFormParamLoad::SetExportHandler(std::function<void(ParamSetExport)> handler)
{
    exportHandler_ = std::move(handler);
    // An empty handler converts to false, so passing nullptr takes the button away again.
    ui_->ButtonExport->setVisible(static_cast<bool>(exportHandler_));
}

void TFormParamLoad::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for instance when a minimized window is
    // restored. Running FormShow on them would throw away the loaded set.
    if (!event->spontaneous()) FormShow();
}

// Puts the window into its starting state: no set, no comparison, and a copy of the current node's
// dictionary if that is ready. Whatever a caller wants to preset has to be set after show(),
// because it is reset here.
void TFormParamLoad::FormShow()
{
    designedCaption_ = windowTitle();
    TreeMode = OdTreeMode;
    UpdateTreeModeButtons();
    ParamsUploader.reset();
    Compared = false;
    ui_->RichEdit1->clear();
    DifferingCount = 0;
    ui_->ProgressBar1->setValue(0);
    ShowEmptySetHint();
    ReloadRequested = false;
    UploadAfterCompare = false;
    ReleaseDeviceCopy();
    // An empty hold stands for no device. It is replaced below only together with a fresh copy, so
    // the two describe the same node.
    hold_ = DeviceHold();
    // Only a dictionary the core has finished building is worth comparing with.
    if (CurrentNodeRecord()) {
        hold_ = DeviceHold::Of(CurrentNode.load());
        TakeDeviceCopy(CurrentNode.load());
    }
    Automatic = false;
    Unattended = false;
    RefusalText.clear();
    CloseWhenDone = false;
    UploadSuccess = 0;
    UploadProblem = 0;
    ContextElement = -1;
    Timer1->start();
}

void TFormParamLoad::done(int result)
{
    // Accepting and rejecting a QDialog both come through done(), so the cleanup runs for either,
    // before the dialog reports its result.
    FormClose();
    QDialog::done(result);
}

void TFormParamLoad::FormClose()
{
    Timer1->stop();
    setWindowTitle(designedCaption_);
    // A running upload stops with the set: the device keeps what it has taken so far, which the
    // journal tells.
    if (TodUploader* up = ParamsUploader && ParamsUploader->IsBusy() ? ParamsUploader->Uploader() : nullptr) {
        // The stop comes before the counts are read, and both come before the reset below, which
        // destroys what up points to.
        up->Stop();
        const std::string line =
            FormatTranslated("Загрузка параметров в устройство (узел %d) остановлена закрытием окна: записано %d из %d значений.",
                             up->Node(), static_cast<int>(up->Written()), static_cast<int>(up->Count()));
        LogLine(3, "TFormParamLoad::FormClose: " + line);
        ReportError(line, true);
    }
    // RunComparison gave the uploader LocalCO_OD and the address of hold_, so the uploader goes
    // before the copy is freed.
    ParamsUploader.reset();
    ShowEmptySetHint();
    ReleaseDeviceCopy();
}

void TFormParamLoad::ShowEmptySetHint()
{
    ShowHint(ui_->TreeView1, TreeMap1, TranslateText("Загрузите словарь из файла"));
}

void TFormParamLoad::AddLine(const std::string& text)
{
    QString line = QString::fromStdString(text);
    // The pane breaks lines at LF alone: a CR LF pair gives one break, and a CR standing by itself
    // disappears without one.
    line.replace("\r\n", "\n");
    line.remove('\r');
    ui_->RichEdit1->appendPlainText(line);
}

void TFormParamLoad::Refuse(const QString& text)
{
    // A message box would wait for a user who isn't there, so an unattended run leaves the text
    // for its caller to read. A later refusal replaces an earlier one.
    if (Unattended) RefusalText = text.toStdString();
    else ShowMessage(text, this);
}

// Expects a dictionary that is ready and leaves hold_ alone: the caller takes the hold of the same
// node first.
void TFormParamLoad::TakeDeviceCopy(int node)
{
    CopyNodeOd(CO_OD[node], LocalCO_OD);
    DeviceCopyNode = node;
    // Must be set before the tree is built, since BuildDeviceTree returns at once without it.
    DeviceCopyReady = true;
    BuildDeviceTree();
}

void TFormParamLoad::ReleaseDeviceCopy()
{
    FreeNodeOd(LocalCO_OD);
    // No real node has this number, so a comparison of DeviceCopyNode with a node fails until a
    // new copy is taken.
    DeviceCopyNode = -1;
    DeviceCopyReady = false;
    ui_->TreeView2->clear();
    TreeMap2.Clear();
}

void TFormParamLoad::BuildDeviceTree()
{
    if (!DeviceCopyReady) return;
    // The copy still serves the comparison; only its tree is left out.
    if (!CheckTreeFits(LocalCO_OD)) ShowHint(ui_->TreeView2, TreeMap2, CheckTreeTooLargeText(LocalCO_OD));
    else BuildCheckTree(LocalCO_OD, ui_->TreeView2, TreeMode, TreeMap2, TextMode, CurrentAccess.Level);
}

// Sets the window to a node, dropping a reload or upload still pending from before. Does nothing
// while an upload runs.
void TFormParamLoad::WorkOn(int node)
{
    if (IsBusy()) return;
    ReloadRequested = false;
    UploadAfterCompare = false;
    // The copy the window took as it was shown may be this device's already.
    if (DeviceCopyReady && DeviceCopyNode == node && hold_.Node() == node && hold_.StillThere()) return;
    ReleaseDeviceCopy();
    hold_ = DeviceHold::Of(node);
    // A dictionary that isn't ready yet leaves the window with the hold but no copy;
    // ButtonCompareClick takes the copy later.
    if (hold_.Held() && CO_OD[node].ready == 1) TakeDeviceCopy(node);
}

void TFormParamLoad::PresetFile(const std::string& path)
{
    // Makes ButtonLoadFromFileClick use FilePath instead of asking for a file. It stays set until
    // FormShow clears it, so a hidden window has to be shown first.
    Automatic = true;
    FilePath = path;
}

void TFormParamLoad::LoadCompareUpload(const std::string& path)
{
    // Comes first because FormShow clears Automatic and CloseWhenDone, which are set next.
    show();
    PresetFile(path);
    CloseWhenDone = true;
    // If the window was already open, FormShow did not run, and a success left from an earlier
    // upload would let the next tick close the window before this one has started.
    UploadSuccess = 0;
    ButtonLoadFromFileClick();
    QApplication::processEvents();
    ButtonCompareClick();
    QApplication::processEvents();
    // A comparison that reloads the device's dictionary first ends on a later tick: the upload
    // follows it then.
    if (ReloadRequested && !Compared)
        UploadAfterCompare = true;
    else
        ButtonUploadingClick();
}

void TFormParamLoad::ButtonLoadFromFileClick()
{
    LogLine(5, "TFormParamLoad::ButtonLoadFromFileClick");
    if (IsBusy()) return;  // the set is being written into the device
    QString path = QString::fromStdString(FilePath);
    if (!Automatic) path = OpenFileDialog(QString(), ParamsDialogPath(), kParamsFileFilter, this);
    std::error_code ec;
    // An empty path or anything but a regular file ends here, with the set loaded before still in
    // place.
    if (path.isEmpty() || !fs::is_regular_file(PathFromText(path.toStdString()), ec)) {
        if (Unattended)
            Refuse(QString::fromStdString(
                FormatTranslated("Файл '%s' не найден.", path.toStdString().c_str())));
        return;
    }
    FilePath = path.toStdString();
    RememberParamsFolder(path);
    // From here on the old set is gone, even if the new file can't be read.
    ParamsUploader.reset();
    ShowEmptySetHint();
    // What the reading says goes to the pane; an unattended run also takes it as the refusal.
    readingLines_.clear();
    // The line callback lives as long as the uploader, so this flag limits readingLines_ to what
    // is said while the constructor reads the file. Later lines go to the pane only.
    reading_ = true;
    ParamsUploader = std::make_unique<TParamsUploader>(
        PathFromText(FilePath),
        [this](const std::string& line) {
            AddLine(line);
            if (reading_) readingLines_ += (readingLines_.empty() ? "" : "\r\n") + line;
        },
        false, Unattended);
    reading_ = false;
    if (!ParamsUploader->Result()) {
        // A set that failed to read is dropped, because the other commands take a non-null
        // ParamsUploader to mean a usable set.
        ParamsUploader.reset();
        if (Unattended) Refuse(QString::fromStdString(readingLines_));
        return;
    }
    TNodeRecord& image = ParamsUploader->Image();
    if (!CheckTreeFits(image)) {
        AddLine(CheckTreeTooLargeText(image).toStdString());
        ParamsUploader.reset();
        if (Unattended) Refuse(CheckTreeTooLargeText(image));
        return;
    }
    ParamsUploader->StepManually(manualSteps_);
    setWindowTitle(path);
    BuildCheckTree(image, ui_->TreeView1, TreeMode, TreeMap1, TextMode, CurrentAccess.Level);
    // Needs the map that BuildCheckTree has just filled to find the item of each mark.
    VectorToTreeChecks(image, ui_->TreeView1, TreeMap1, ParamsUploader->Checked());
    // The new set has not been compared with the device yet, so an upload is refused until it has.
    Compared = false;
    ui_->RichEdit1->clear();
    AddLine(TranslateText("Словарь с переносимыми параметрами загружен из файла ").toStdString() + FilePath);
    DifferingCount = 0;
}

void TFormParamLoad::ButtonCompareClick()
{
    LogLine(5, "TFormParamLoad::ButtonCompareClick");
    if (!CurrentNodeRecord()) {
        Refuse(TranslateText("Подключитесь к устройству!"));
        return;
    }
    if (!ParamsUploader) {
        Refuse(TranslateText("Перед сравнением загрузите словарь c переносимыми параметрами из файла!"));
        return;
    }
    if (IsBusy()) return;
    const int node = CurrentNode.load();
    // Driven, the window compares with the device it was set to, never with another tab's.
    if (Unattended && hold_.Held() && hold_.Node() != node) {
        Refuse(QString::fromStdString(ComparedDeviceGoneText(hold_.Node())));
        return;
    }
    // A copy of a device that has gone since says nothing of the node's device now.
    if (DeviceCopyReady && DeviceCopyNode == node && !hold_.StillThere()) ReleaseDeviceCopy();
    // With the box ticked nothing is compared here: the core is asked to reload the dictionary,
    // and Timer1Timer takes the new copy and compares once the core is back in its normal state.
    if (ui_->CheckBoxReloadOD->isChecked()) {
        if (MUF_CO_State.load() != STATE_NORMAL) return;
        AddLine(TranslateText("Обновление словаря устройства для исключения возможных несоответствий...").toStdString());
        ReleaseDeviceCopy();
        hold_ = DeviceHold::Of(node);
        // A request the core turns down leaves the flag false, so no tick waits for a reload that
        // was never begun.
        ReloadRequested = RequestCoreState(STATE_RELOAD_OD);
    } else if (!DeviceCopyReady) {
        // The window was opened before the dictionary was ready (or its device went): it is now.
        hold_ = DeviceHold::Of(node);
        TakeDeviceCopy(node);
        RunComparison();
    } else if (DeviceCopyNode != node) {
        // The copy shown is another device's: comparing with it would say nothing of this one.
        Refuse(QString::fromStdString(
            FormatTranslated("Словарь устройства в окне взят с узла %d, а текущий узел %d. Отметьте "
                             "«Обновить словарь устройства перед сравнением» и повторите сравнение.",
                             DeviceCopyNode, node)));
        return;
    } else {
        RunComparison();
    }
    show();
}

// Needs a loaded set and a device copy; the callers see to both. The marks go from the tree into
// the uploader's vector before the comparison and back after it, so the tree shows the vector as
// Compare left it.
void TFormParamLoad::RunComparison()
{
    TNodeRecord& image = ParamsUploader->Image();
    TreeChecksToVector(image, ui_->TreeView1, TreeMap1, ParamsUploader->Checked());
    ParamsUploader->Compare(LocalCO_OD, DeviceCopyNode, ui_->CheckBoxIgnoreMissmatchTexts->isChecked(), true, false,
                            &hold_);
    VectorToTreeChecks(image, ui_->TreeView1, TreeMap1, ParamsUploader->Checked());
    Compared = true;
}

// Does the work that has to wait for the core: shows the loading progress, finishes a requested
// reload, and closes the window after a successful driven upload.
void TFormParamLoad::Timer1Timer()
{
    // Halved, so a progress of 80 shows as 40.
    if (MUF_CO_State.load() == STATE_LOAD_OD) ui_->ProgressBar1->setValue(CoreWin().LoadProgress() / 2);
    // The reload has ended once the core is back in its normal state: with the dictionary of the
    // device it was asked for, or not (the core said why).
    if (ReloadRequested && MUF_CO_State.load() == STATE_NORMAL && !IsBusy()) {
        // Cleared first, so one reload is handled once even if another tick comes while the
        // message of Refuse is open.
        ReloadRequested = false;
        ui_->ProgressBar1->setValue(0);
        const int node = hold_.Node();
        QString refusal;
        // A reload a restart of the same device broke is no device gone (the core said why).
        if (hold_.Since() != DeviceHold::Change::None) refusal = QString::fromStdString(ComparedDeviceGoneText(node));
        else if (CurrentNode.load() != node || CO_OD[node].ready != 1) refusal = TranslateText("Подключитесь к устройству!");
        if (!refusal.isEmpty()) {
            // The upload was to follow a comparison that now won't take place.
            UploadAfterCompare = false;
            AddLine(refusal.toStdString());
            Refuse(refusal);
        } else {
            TakeDeviceCopy(node);
            AddLine(TranslateText("Словарь устройства обновлен.").toStdString());
            // The set may be absent by now; the device copy is refreshed all the same.
            if (ParamsUploader) RunComparison();
            if (ParamsUploader && UploadAfterCompare) {
                UploadAfterCompare = false;
                ButtonUploadingClick();
            }
        }
    }
    // close() reaches FormClose, which destroys the uploader, so it is called from a tick and not
    // from UploadEnded, which the uploader itself calls. A failed upload leaves UploadSuccess at 0
    // and the window open.
    if (CloseWhenDone && UploadSuccess) {
        CloseWhenDone = false;
        close();
    }
}

// Starts writing the checked values after checking, in this order, for a connected device, a
// loaded set, a valid comparison, no upload under way and a device that is still there. The result
// arrives later in UploadEnded.
void TFormParamLoad::ButtonUploadingClick()
{
    LogLine(5, "TFormParamLoad::ButtonUploadingClick");
    if (!CurrentNodeRecord()) {
        Refuse(TranslateText("Подключитесь к устройству!"));
        return;
    }
    if (!ParamsUploader) {
        Refuse(TranslateText("Перед переносом параметров на устройство загрузите словарь c переносимыми параметрами из файла!"));
        return;
    }
    if (!Compared) {
        Refuse(TranslateText("Перед переносом выполните сравнение словарей параметров - словаря из файла и словаря "
                             "текущего устройства!"));
        return;
    }
    if (IsBusy()) return;
    // What was compared went: nothing is written (the device the set was compared with is gone).
    if (hold_.Held() && !hold_.StillThere()) {
        const QString gone = QString::fromStdString(ComparedDeviceGoneText(hold_.Node()));
        AddLine(gone.toStdString());
        Refuse(gone);
        return;
    }
    AddLine("");
    AddLine(TranslateText("Загрузка выбранных параметров на текущее устройство...").toStdString());
    ui_->ProgressBar1->setValue(0);
    // The upload works from the uploader's vector, so the marks shown in the tree are copied into
    // it just before the start.
    TreeChecksToVector(ParamsUploader->Image(), ui_->TreeView1, TreeMap1, ParamsUploader->Checked());
    UploadProblem = 0;
    // Refused (reason in the pane) when the current node is not the one compared.
    if (!ParamsUploader->StartUpload([this](int percent) { ui_->ProgressBar1->setValue(percent); },
                                     [this](int success, int problem) { UploadEnded(success, problem); }) &&
        Unattended)
        Refuse(TranslateText("Загрузка параметров в устройство не запущена."));
}

void TFormParamLoad::UploadEnded(int success, int problem)
{
    if (const std::vector<std::string>* lines = ParamsUploader ? ParamsUploader->UploaderMessages() : nullptr)
        for (const std::string& line : *lines) AddLine(line);
    UploadSuccess = success;
    UploadProblem = problem;
    // Counts failed runs as well as successful ones, so the end of a run can be told even when its
    // result equals the last one.
    ++UploadsEnded;
    // A run that ended with "Завершено." shows its bar full; one that failed starts it afresh.
    ui_->ProgressBar1->setValue(success ? 100 : 0);
    const int32_t* differing = ParamsUploader ? ParamsUploader->DifferingValues() : nullptr;
    DifferingCount = differing ? *differing : 0;
}

bool TFormParamLoad::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->TreeView1->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A press of any button forgets the element of the last context menu.
        ContextElement = -1;
        ui_->TreeView1->clearSelection();
        if (mouse->button() == Qt::RightButton) {
            const QPoint pos = mouse->position().toPoint();
            // The position is relative to the viewport and is converted to the tree widget's own
            // coordinates, which the check column is measured in.
            TreeItemRightClicked(ui_->TreeView1->itemAt(pos), ui_->TreeView1->viewport()->mapTo(ui_->TreeView1, pos).x(),
                                 mouse->globalPosition().toPoint());
            // A right press ends here and doesn't reach the tree; other buttons go on to the
            // normal handling.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void TFormParamLoad::TreeItemRightClicked(QTreeWidgetItem* item, int x, const QPoint& globalPos)
{
    ContextElement = -1;
    if (!item || !SetCommandsAllowed()) return;
    // At x = 99 the click toggles the mark, at x = 100 it opens the menu.
    if (x < kCheckColumnPx) {
        // A toggle changes what would be uploaded, so the comparison has to be repeated. A
        // disabled item changes nothing and keeps it valid.
        if (ToggleCheckItem(item)) Compared = false;
        return;
    }
    const std::vector<QTreeWidgetItem*>& items = TreeMap1.items;
    for (size_t k = 0; k < items.size(); ++k)
        if (items[k] == item) {
            // The position in the map's item list is the element's absolute index, which
            // menuItemCopyValueClick looks up. An item that isn't in the list, such as the hint,
            // opens no menu.
            ContextElement = static_cast<int32_t>(k);
            ui_->paramsTreeContextMenu->popup(globalPos);
            return;
        }
}

void TFormParamLoad::menuItemCopyValueClick()
{
    if (!ParamsUploader) return;
    if (const TOdElement* e = ParamsUploader->Image().ElementAt(ContextElement)) CopyTextToClipboard(e->valueText.str());
}

void TFormParamLoad::SetNames(NameButton button)
{
    if (!SetCommandsAllowed()) return;
    TNodeRecord& image = ParamsUploader->Image();
    const NameChoice choice = NameChoiceOf(button);
    TextMode = choice.textMode;
    // The names are switched by the callback between saving the marks and building the new tree.
    // The comparison stays valid, since names and text language don't alter the marks.
    RebuildCheckTree(image, ui_->TreeView1, TreeMap1, ParamsUploader->Checked(), TreeMode, TextMode,
                     [&] { SelectElementNames(choice.nameMode, image); });
    SelectElementNames(choice.nameMode, LocalCO_OD);
    BuildDeviceTree();
}

void TFormParamLoad::RadioButtonFullTextClick() { SetNames(NameButton::Full); }
void TFormParamLoad::RadioButtonEngTextClick() { SetNames(NameButton::English); }
void TFormParamLoad::RadioButtonShortTextClick() { SetNames(NameButton::Short); }

void TFormParamLoad::SetTreeMode(int mode)
{
    if (SetCommandsAllowed()) {
        TreeMode = mode;
        RebuildCheckTree(ParamsUploader->Image(), ui_->TreeView1, TreeMap1, ParamsUploader->Checked(), TreeMode, TextMode);
        BuildDeviceTree();
    }
    // Also runs when the change was not allowed: the click has already altered the button, and
    // this shows the mode really in force.
    UpdateTreeModeButtons();
}

void TFormParamLoad::TBTreeGroupClick() { SetTreeMode(OD_TREE_MODE_GROUPS); }
void TFormParamLoad::TBTreeGroupIndClick() { SetTreeMode(OD_TREE_MODE_GROUPS_OBJECTS); }
void TFormParamLoad::TBTreeIndClick() { SetTreeMode(OD_TREE_MODE_OBJECTS); }

void TFormParamLoad::UpdateTreeModeButtons()
{
    ShowTreeModeButtons(ui_->TBTreeGroup, ui_->TBTreeGroupInd, ui_->TBTreeInd, TreeMode);
}

void TFormParamLoad::Select(SelectionRule rule)
{
    if (!SetCommandsAllowed()) return;
    // Service objects are judged for the device the window holds, and for the current node only
    // when it holds none.
    const QString problem = SelectInCheckTree(ParamsUploader->Image(), ui_->TreeView1, TreeMap1,
                                              ParamsUploader->Checked(), rule, kLoadKeepsUnmarked,
                                              hold_.Held() ? hold_.Node() : CurrentNode.load());
    if (!problem.isEmpty()) ShowMessage(problem, this);
    Compared = false;
}

void TFormParamLoad::TBSelectAllClick() { Select(SelectionRule::All); }
void TFormParamLoad::TBSelectNoneClick() { Select(SelectionRule::None); }
void TFormParamLoad::TBSelectStdClick() { Select(SelectionRule::Standard); }
void TFormParamLoad::TBSelectNotStdClick() { Select(SelectionRule::NotStandard); }

void TFormParamLoad::ButtonExportClick()
{
    if (!ParamsUploader) {
        ShowMessage(TranslateText("Перед экспортом загрузите словарь c параметрами из файла!"), this);
        return;
    }
    if (!exportHandler_) return;
    ParamSetExport out;
    // The uploader keeps its own set, so the window can go on comparing and uploading after the
    // export.
    CopyNodeOd(ParamsUploader->Image(), out.record);
    out.treeRecords = TreeMap1.records;
    out.treeMode = TreeMode;
    exportHandler_(std::move(out));
}

void TFormParamLoad::ToolButtonSaveClick()
{
    if (!ParamsUploader) {
        ShowMessage(TranslateText("Откройте файл с параметрами!"), this);
        return;
    }
    // Proposes the name of the loaded file in the remembered folder.
    const QString path = SaveFileDialog(QString(), ParamsDialogPath(PathText(PathFromText(FilePath).filename())),
                                        kParamsFileFilter, kParamsFileSuffix, this);
    if (path.isEmpty()) return;
    RememberParamsFolder(path);
    const TNodeRecord& image = ParamsUploader->Image();
    // A vector of its own: saving reads the marks shown in the tree and leaves those of the
    // uploader untouched.
    CheckedVector marks;
    TreeChecksToVector(image, ui_->TreeView1, TreeMap1, marks);
    std::string error;
    if (!WriteParamsFile(PathFromText(path.toStdString()), image, marks, InfoValueFrom::FileText, &error)) {
        const std::string text = FormatTranslated("Не удалось сохранить параметры в файл '%s': %s",
                                         path.toStdString().c_str(), WriteFailureCause(error).c_str());
        // The log gets the raw error, while the pane and the message box get the cause that
        // WriteFailureCause makes of it.
        LogLine(2, "TFormParamLoad::ToolButtonSaveClick: " + path.toStdString() + ": " + error);
        AddLine(text);
        ShowError(QString::fromStdString(text), TranslateText("Ошибка"), this);
    }
}
