/*
 * Puts a window around a GroupRun: the pages' widgets become its options, its nodes a tree of
 * checks, its log and state text. Showing the window builds the nodes, fills the tree and starts
 * Timer1; each tick steps the run, and closing stops the timer before the run is closed. The run
 * calls back through GroupView to write to the widgets. The checks live in run_.Nodes and the tree
 * mirrors them by position: row i stands for Nodes[i], so both must keep one order.
 */
#include "service/windows/UnitGroupOperations.h"

#include "canopen/AccessLevels.h"
#include "canopen/windows/OdTreeView.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"
#include "common/windows/FormTexts.h"
#include "common/windows/WidgetHelpers.h"
#include "firmware/FirmwareFolders.h"
#include "paramsets/ParamsFile.h"
#include "service/ServiceWindow.h"
#include "ui_UnitGroupOperations.h"

#include <QGuiApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <QTimer>
#include <algorithm>

TFormGroupOperations* FormGroupOperations = nullptr;

namespace {

constexpr int kRoleNode = Qt::UserRole + 10;

// The check is read back from the item's picture, so the picture has to be set wherever a node's
// check changes.
bool Checked(const QTreeWidgetItem* item) { return ItemImage(item) == CHECK_ON; }

void Log(const char* handler) { LogLine(4, std::string("TFormGroupOperations::") + handler); }

// The folder browser, starting at the edit's folder; the folder chosen goes into the edit. False
// when none was chosen.
bool PickFolder(QLineEdit* edit, QWidget* parent)
{
    const QString folder = FolderDialog(TranslateText("Выберите папку"), edit->text(), parent);
    if (folder.isEmpty()) return false;
    edit->setText(folder);
    return true;
}

}  // namespace

// The run is handed this window as its view. Timer1 is only prepared here; FormShow starts it, so
// nothing is stepped before the window is first shown.
TFormGroupOperations::TFormGroupOperations(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFormGroupOperations>()), run_(*this)
{
    ui_->setupUi(this);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(GroupRun::kTickMs);
    connect(Timer1, &QTimer::timeout, this, &TFormGroupOperations::Timer1Timer);
    ApplicationActive = [] { return QGuiApplication::applicationState() == Qt::ApplicationActive; };

    Ui::TFormGroupOperations& u = *ui_;
    // Mouse events of an item view arrive at its viewport, not at the tree itself, so the filter
    // sits there.
    u.TreeViewDevices->viewport()->installEventFilter(this);
    connect(u.TBSelectAll, &QToolButton::clicked, this, &TFormGroupOperations::TBSelectAllClick);
    connect(u.TBSelectNone, &QToolButton::clicked, this, &TFormGroupOperations::TBSelectNoneClick);
    connect(u.ToolButton1, &QToolButton::clicked, this, &TFormGroupOperations::ToolButton1Click);
    connect(u.SpeedButtonSaveToFile, &QToolButton::clicked, this, &TFormGroupOperations::SpeedButtonSaveToFileClick);
    connect(u.SpeedButtonFaultlogsDir, &QToolButton::clicked, this, &TFormGroupOperations::SpeedButtonFaultlogsDirClick);
    connect(u.SpeedButtonLoadFromOneFile, &QToolButton::clicked, this,
            &TFormGroupOperations::SpeedButtonLoadFromOneFileClick);
    connect(u.SpeedButtonLoadFromFiles, &QToolButton::clicked, this, &TFormGroupOperations::SpeedButtonLoadFromFilesClick);
    connect(u.SpeedButtonProg, &QToolButton::clicked, this, &TFormGroupOperations::SpeedButtonProgClick);
    connect(u.SpeedButtonReworkDir, &QPushButton::clicked, this, &TFormGroupOperations::SpeedButtonReworkDirClick);
    connect(u.cbSetErasableSectorsMask, &QCheckBox::clicked, this, &TFormGroupOperations::cbSetErasableSectorsMaskClick);
    connect(u.ButtonStart, &QPushButton::clicked, this, &TFormGroupOperations::ButtonStartClick);
    connect(u.ButtonStop, &QPushButton::clicked, this, &TFormGroupOperations::ButtonStopClick);
    // Four hexadecimal digits, upper case.
    u.EditErasableSectorsMask->setValidator(
        new QRegularExpressionValidator(QRegularExpression("[0-9A-Fa-f]{0,4}"), u.EditErasableSectorsMask));
    // textEdited comes only from the user's editing, so the setText below does not call this
    // handler again. setText moves the cursor to the end, hence the position saved and put back:
    // typing a after the 1 of 1F0 gives 1AF0 with the cursor still behind the A.
    connect(u.EditErasableSectorsMask, &QLineEdit::textEdited, this, [this](const QString& text) {
        const int cursor = ui_->EditErasableSectorsMask->cursorPosition();
        ui_->EditErasableSectorsMask->setText(text.toUpper());
        ui_->EditErasableSectorsMask->setCursorPosition(cursor);
    });
    u.TreeViewDevices->setIconSize(QSize(16, 16));
    // The operations' pages above, across the whole window so that every task's tab is in sight;
    // below them the nodes beside the log, which takes what the window gives.
    u.Splitter1->setStretchFactor(0, 0);
    u.Splitter1->setStretchFactor(1, 1);
    // The upper part starts at the height its pages ask for; with stretch 0 above and 1 below, a
    // taller window gives the extra height to the lower part.
    u.Splitter1->setSizes({u.PanelOperations->sizeHint().height(), 400});
    FormCreate();
    // Opened over the main window, wherever that lies.
    PlaceWhenShown(this, [this] {
        if (QWidget* main = parentWidget()) CentreOnOwner(this, main->window());
    });
}

TFormGroupOperations::~TFormGroupOperations()
{
    // Cleared only if it points to this window, so destroying another instance leaves the global
    // one reachable.
    if (FormGroupOperations == this) FormGroupOperations = nullptr;
}

void TFormGroupOperations::FormCreate()
{
    TranslateForm(this);
    // Every task's page stays in sight on a laptop screen.
    ShowEveryTab(ui_->PageControlOperations);
    ShowAvailablePages();
}

// A hidden tab keeps its index in a QTabWidget, so the page number given to PageAvailable, and
// later to Start, does not shift when a page disappears. FormShow calls this again, so a change of
// availability shows at the next opening.
void TFormGroupOperations::ShowAvailablePages()
{
    QTabWidget* pages = ui_->PageControlOperations;
    for (int page = 0; page < pages->count(); ++page) pages->setTabVisible(page, GroupRun::PageAvailable(page));
}

void TFormGroupOperations::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. They must not reach FormShow, which would rebuild the nodes and clear the log of a
    // run in progress.
    if (!event->spontaneous()) FormShow();
}

void TFormGroupOperations::FormShow()
{
    Log("FormShow");
    Ui::TFormGroupOperations& u = *ui_;
    ShowAccessLevel();
    ShowAvailablePages();

    // The nodes have to be built before FillTree, which makes one item for each of them.
    run_.BuildNodesFromTabs();
    FillTree();
    run_.TickBusy = false;
    Timer1->start();

    u.EditDir->setText(QString::fromStdString(ProgramSettings.OD_ParamsDir));
    u.EditFaultlogsDir->setText(QString::fromStdString(ProgramSettings.FaultLogsDir));
    u.RichEditLog->clear();
    u.PageControlOperations->setCurrentIndex(PAGE_SAVE_TO_FILES);
    u.ButtonStart->setEnabled(run_.Idle());
}

void TFormGroupOperations::ShowAccessLevel()
{
    // The pages tell the user when the level is too low; Start refuses those operations as well.
    // The level may change while the window is open (a password entered, a temporary level over).
    Ui::TFormGroupOperations& u = *ui_;
    const bool low = !LevelAllowsServiceCommands(CurrentAccess.Level);
    u.panelLowAccessLevel1->setVisible(low);
    u.panelLowAccessLevel2->setVisible(low);
    u.PanelLoadOptions->setVisible(!low);
    u.cbSetErasableSectorsMask->setVisible(!low);
    u.EditErasableSectorsMask->setVisible(!low);
}

// QDialog leads accept(), reject() and, through reject(), the title bar's close button to done(),
// so the clean-up here covers these ways out. It runs before the base call hides the window.
void TFormGroupOperations::done(int result)
{
    FormClose();
    QDialog::done(result);
}

void TFormGroupOperations::FormClose()
{
    Log("FormClose");
    // Stopped first, so that no later tick steps a run that has been closed.
    Timer1->stop();
    run_.Close();
    ui_->TreeViewDevices->clear();
}

// Items are added in the order of run_.Nodes, and ShowNodeChecks and TreeViewDevicesMouseDown find
// a node by its item's position. Sorting the tree or leaving a node out would tie checks to the
// wrong nodes.
void TFormGroupOperations::FillTree()
{
    QTreeWidget* tree = ui_->TreeViewDevices;
    tree->clear();
    for (const GroupNode& node : run_.Nodes) {
        auto* item = new QTreeWidgetItem(tree);
        item->setText(0, QString::fromStdString(GroupRun::NodeText(node.data)));
        item->setData(0, kRoleNode, node.data.NodeId);
        SetItemImage(item, node.checked ? CHECK_ON : CHECK_OFF, true);
    }
    // The nodes' names are shown whole: the list is never narrower than its longest line.
    QStyleOptionViewItem option;
    option.initFrom(tree);
    option.decorationSize = tree->iconSize();
    int widest = 0;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        widest = std::max(widest, tree->itemDelegate()->sizeHint(option, tree->model()->index(i, 0)).width());
    // The widest line, the frame on both sides and room for a vertical scroll bar: a line of 180,
    // a frame of 1 and a bar of 17 give 180 + 2 + 17 = 199 pixels. Without the bar's share a long
    // list would cut its names.
    tree->setMinimumWidth(widest + 2 * tree->frameWidth() +
                          tree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, tree));
}

// Part of GroupView as well, so the run can have the pictures brought up to date. The loop ends
// with the shorter of the two lists, so a tree that has been cleared is left alone.
void TFormGroupOperations::ShowNodeChecks()
{
    QTreeWidget* tree = ui_->TreeViewDevices;
    for (int i = 0; i < tree->topLevelItemCount() && i < static_cast<int>(run_.Nodes.size()); ++i)
        SetItemImage(tree->topLevelItem(i), run_.Nodes[static_cast<size_t>(i)].checked ? CHECK_ON : CHECK_OFF, true);
    tree->viewport()->update();
}

void TFormGroupOperations::SetAllChecks(bool checked)
{
    for (GroupNode& node : run_.Nodes) node.checked = checked;
    ShowNodeChecks();
}

bool TFormGroupOperations::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->TreeViewDevices->viewport() && event->type() == QEvent::MouseButtonPress) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        TreeViewDevicesMouseDown(ui_->TreeViewDevices->itemAt(mouse->position().toPoint()));
        // Returning true keeps the press from the tree, which would otherwise select the row; the
        // press only turns the check.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TFormGroupOperations::TreeViewDevicesMouseDown(QTreeWidgetItem* item)
{
    QTreeWidget* tree = ui_->TreeViewDevices;
    tree->clearSelection();
    // A press below the last item gives a null item, for which indexOfTopLevelItem returns -1, so
    // Checked is reached only with a real row.
    const int index = tree->indexOfTopLevelItem(item);
    if (index >= 0 && index < static_cast<int>(run_.Nodes.size())) {
        GroupNode& node = run_.Nodes[static_cast<size_t>(index)];
        node.checked = !Checked(item);
        SetItemImage(item, node.checked ? CHECK_ON : CHECK_OFF, true);
    }
    tree->viewport()->update();
}

void TFormGroupOperations::TBSelectAllClick()
{
    Log("TBSelectAllClick");
    SetAllChecks(true);
}

void TFormGroupOperations::TBSelectNoneClick()
{
    Log("TBSelectNoneClick");
    SetAllChecks(false);
}

// With types A, B, A, B and the second and third nodes checked, the first checked one is a B, so
// the second and fourth end up checked and the third loses its check. With nothing checked the
// click changes nothing.
void TFormGroupOperations::ToolButton1Click()
{
    Log("ToolButton1Click");
    const GroupNode* first = nullptr;
    for (const GroupNode& node : run_.Nodes)
        if (node.checked) {
            first = &node;
            break;
        }
    if (!first) return;
    const std::string type = first->data.NodeTypeName;
    for (GroupNode& node : run_.Nodes) node.checked = node.data.NodeTypeName == type;
    ShowNodeChecks();
}

void TFormGroupOperations::SpeedButtonSaveToFileClick()
{
    Log("SpeedButtonSaveToFileClick");
    // Only the edit changes; Start reads the folder from there through OptionsFromPages.
    PickFolder(ui_->EditDir, this);
}

void TFormGroupOperations::SpeedButtonFaultlogsDirClick()
{
    Log("SpeedButtonFaultlogsDirClick");
    // Unlike the parameter folder, this one goes into the settings at once, so FormShow offers it
    // at the next opening.
    if (PickFolder(ui_->EditFaultlogsDir, this)) ProgramSettings.FaultLogsDir = ui_->EditFaultlogsDir->text().toStdString();
}

void TFormGroupOperations::SpeedButtonProgClick()
{
    Log("SpeedButtonProgClick");
    const std::optional<FirmwareProfile> profile = ActiveFirmwareProfile();
    const QString folder = QString::fromStdString(RememberedFirmwareFolder(FirmwareFolderKey(profile)));
    const QString file = OpenFileDialog(QString(), folder,
                                        "Binary output files (*.out);;Executable and Linkable Format (*.elf)", this);
    if (file.isEmpty()) return;
    // A value here means that the file name fails the profile's mask, and the user decides. An
    // answer other than Yes returns before the edit is touched, so the file chosen earlier stays.
    if (const std::optional<std::string> mask = FailedFirmwareMask(profile, file.toStdString())) {
        const std::string name = PathText(PathFromText(file.toStdString()).filename());
        const std::string question = FormatTranslated(
            "Имя файла '%s' не соответствует маске '%s' в настройках профиля\r\n\tПродолжить?", name.c_str(), mask->c_str());
        const bool go = MessageBox(QString::fromStdString(question), QString(), MsgButtons::YesNo, MsgIcon::Warning,
                                   this) == MsgResult::Yes;
        LogLineF(3, "TFormGroupOperations::SpeedButtonProgClick: File name '%s' doesn't match the mask '%s' set in profile%s",
                 name.c_str(), mask->c_str(),
                 go ? ". User chose to continue with new file.\r\n" : ". User abandoned new file.\r\n");
        if (!go) return;
    }
    ui_->EditProgrammerFile->setText(file);
}

void TFormGroupOperations::SpeedButtonLoadFromOneFileClick()
{
    Log("SpeedButtonLoadFromOneFileClick");
    const QString file = OpenFileDialog(QString(), QString::fromStdString(ProgramSettings.OD_ParamsDir),
                                        kParamsFileFilter, this);
    if (!file.isEmpty()) ui_->EditLoadFromOneFile->setText(file);
}

void TFormGroupOperations::SpeedButtonLoadFromFilesClick()
{
    Log("SpeedButtonLoadFromFilesClick");
    // A cancelled dialog leaves both the earlier matches and the radio as they were.
    if (PickFolder(ui_->EditLoadFromFiles, this)) MatchFiles();
}

void TFormGroupOperations::SpeedButtonReworkDirClick()
{
    Log("SpeedButtonReworkDirClick");
    MatchFiles();
}

void TFormGroupOperations::MatchFiles()
{
    run_.MatchParameterFiles(ui_->EditLoadFromFiles->text().toStdString());
    // OptionsFromPages reads this radio, so the next start takes the files from the folder and not
    // the single file.
    ui_->RadioButtonLoadFromFiles->setChecked(true);
}

void TFormGroupOperations::cbSetErasableSectorsMaskClick()
{
    ui_->EditErasableSectorsMask->setEnabled(ui_->cbSetErasableSectorsMask->isChecked());
}

// Reads the pages together, whichever is open; the page number goes to Start separately. The mask
// stays text here, and its check box travels beside it as setEraseMask.
GroupOptions TFormGroupOperations::OptionsFromPages() const
{
    const Ui::TFormGroupOperations& u = *ui_;
    GroupOptions o;
    o.saveDir = u.EditDir->text().toStdString();
    o.loadFromOneFile = !u.RadioButtonLoadFromFiles->isChecked();
    o.oneFile = u.EditLoadFromOneFile->text().toStdString();
    o.filesFolder = u.EditLoadFromFiles->text().toStdString();
    o.faultLogsDir = u.EditFaultlogsDir->text().toStdString();
    o.clearBanks = u.RadioButtonActionClear->isChecked();
    o.programmerFile = u.EditProgrammerFile->text().toStdString();
    o.setEraseMask = u.cbSetErasableSectorsMask->isChecked();
    o.eraseMaskText = u.EditErasableSectorsMask->text().toStdString();
    const QRadioButton* const sets[] = {u.RadioButtonOsProfile1, u.RadioButtonOsProfile2, u.RadioButtonOsProfile3,
                                        u.RadioButtonOsProfile4};
    // The radio's position gives the set's number, counted from 1: RadioButtonOsProfile3 is
    // sets[2] and yields 3. With none checked the default of GroupOptions stays.
    for (int i = 0; i < 4; ++i)
        if (sets[i]->isChecked()) o.scopeChannelSet = i + 1;
    return o;
}

void TFormGroupOperations::ButtonStartClick()
{
    const int page = ui_->PageControlOperations->currentIndex();
    GroupOptions options = OptionsFromPages();
    run_.Start(page, options);
    // The folders keep the separator the start gave them.
    ui_->EditDir->setText(QString::fromStdString(options.saveDir));
    ui_->EditFaultlogsDir->setText(QString::fromStdString(options.faultLogsDir));
    // The button follows the run's state and not the click: a start that leaves the run idle
    // leaves the button usable.
    ui_->ButtonStart->setEnabled(run_.Idle());
}

// Only passes the request on; the Start button comes back with the tick that finds the run idle.
void TFormGroupOperations::ButtonStopClick() { run_.Stop(); }

void TFormGroupOperations::Timer1Timer()
{
    ShowAccessLevel();
    // An empty ApplicationActive counts as an inactive program; calling an empty std::function
    // would throw.
    run_.Tick(ApplicationActive && ApplicationActive());
    ui_->ButtonStart->setEnabled(run_.Idle());
}

void TFormGroupOperations::AddLogLine(const std::string& line)
{
    QString text = QString::fromStdString(line);
    // Carriage returns are dropped and line feeds kept: a\r\nb\r becomes a\nb. appendPlainText
    // starts a new paragraph by itself, so a line needs no line end of its own.
    text.replace("\r\n", "\n");
    text.remove('\r');
    ui_->RichEditLog->appendPlainText(text);
}

void TFormGroupOperations::ShowState(int state) { ui_->LabelState->setText(QString::number(state)); }
