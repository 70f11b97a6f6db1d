// The main menu's commands and the tool buttons beside the device name: windows of the other
// subsystems opened after the access and readiness checks, the programmer choice, the texts
// update, the sibling programs, the manual, About, and identifying the current device again.
#include "shell/windows/Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/DeviceTabs.h"
#include "canopen/DriverBinding.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "shell/MenuCommands.h"
#include "shell/NvCommands.h"
#include "shell/windows/StartLogo.h"
#include "shell/TextsUpdate.h"
#include "ui_StartLogo.h"
#include "ui_Unit1.h"

#include <QEvent>
#include <QPainter>
#include <QTimer>

namespace {

// The object whose presence in a device's dictionary tells ItemSDReadClick that the device works
// with SD cards.
constexpr int32_t kSdCardObject = 0x2710;

bool CoreIdle() { return MUF_CO_State.load() == STATE_NORMAL; }

// The programming commands open their window only for a device whose dictionary is ready.
bool RequireReadyNode()
{
    // A record for the current node is the sign of readiness; without one the user is told to
    // connect, and the caller must open nothing.
    if (CurrentNodeRecord()) return true;
    ShowMessage(TranslateText("Подключитесь к устройству!"));
    return false;
}

// The pictures of the two tool buttons beside the device name: a chip with an arrow into it
// (programming) and a list with a red mark (the fault log).
QIcon ProgramGlyph()
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1.5));
    // The chip's legs, three on each side. They end at x 5 and 13, the edges of the body drawn
    // next, and their heights lie within its span of 8.5 to 17.5.
    for (const int y : {10, 13, 16}) {
        p.drawLine(QPointF(3, y), QPointF(5, y));
        p.drawLine(QPointF(13, y), QPointF(15, y));
    }
    p.setBrush(QColor(0x3c, 0x3c, 0x3c));
    p.drawRect(QRectF(5, 8.5, 8, 9));
    p.setPen(QPen(QColor(0x2e, 0x8b, 0x3e), 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(9, 1), QPointF(9, 6));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x2e, 0x8b, 0x3e));
    // The arrow's tip stops at y 8, just above the top of the chip at 8.5.
    p.drawPolygon(QPolygonF({QPointF(5.5, 4.5), QPointF(12.5, 4.5), QPointF(9, 8)}));
    return QIcon(pixmap);
}

QIcon FaultsLogGlyph()
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(2.5, 1.5, 12, 15));
    p.setPen(QPen(QColor(0x2e, 0x6d, 0xb4), 1.5, Qt::SolidLine, Qt::RoundCap));
    for (const int y : {5, 8, 11, 14}) p.drawLine(QPointF(5, y), QPointF(12, y));
    // The mark is drawn without an outline: a red disc of radius 4 over the lower right corner of
    // the sheet, and on it a white bar and a dot that make an exclamation mark.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xd0, 0x2b, 0x2b));
    p.drawEllipse(QPointF(13.5, 13.5), 4, 4);
    p.setBrush(Qt::white);
    p.drawRect(QRectF(12.8, 10.8, 1.4, 3.4));
    p.drawRect(QRectF(12.8, 15, 1.4, 1.4));
    return QIcon(pixmap);
}

// Calling an empty std::function throws, so a command whose window was never registered does
// nothing instead.
void Open(const std::function<void()>& window)
{
    if (window) window();
}

// A double click on the TCP status panel or one of its labels.
class DoubleClickFilter : public QObject {
public:
    // The parent owns the filter, so it needs no deletion of its own.
    DoubleClickFilter(QObject* parent, std::function<void()> action) : QObject(parent), action_(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::MouseButtonDblClick) return QObject::eventFilter(watched, event);
        // Taken here, so that the panel does not get it again from its label.
        action_();
        return true;
    }

private:
    std::function<void()> action_;
};

}  // namespace

// Connects the commands once, whether or not their windows exist. Those that depend on another
// subsystem's window get their visibility from ShowMenuCommands; only the independent ones are
// shown here.
void TForm1::InitMenuArea()
{
    Ui::TForm1& u = *ui_;
    ProgrammerChoiceTimer = new QTimer(this);
    ProgrammerChoiceTimer->setObjectName("ProgrammerChoiceTimer");
    ProgrammerChoiceTimer->setInterval(kChoiceStepMs);
    connect(ProgrammerChoiceTimer, &QTimer::timeout, this, &TForm1::ProgrammerChoiceTimerTimer);

    const std::pair<QAction*, void (TForm1::*)()> actions[] = {
        {u.N7, &TForm1::N7Click},
        {u.N23, &TForm1::N23Click},
        {u.Programmer, &TForm1::ProgrammerClick},
        {u.menuProgV2, &TForm1::menuProgV2Click},
        {u.menuGenC, &TForm1::menuGenCClick},
        {u.menuActivateBootloader, &TForm1::menuActivateBootloaderClick},
        {u.UpdateTexts, &TForm1::UpdateTextsClick},
        {u.N26, &TForm1::N26Click},
        {u.N6, &TForm1::N6Click},
        {u.TCP1, &TForm1::TCP1Click},
        {u.ItemSDRead, &TForm1::ItemSDReadClick},
        {u.miTarnixViewer, &TForm1::miTarnixViewerClick},
        {u.miDravik, &TForm1::miDravikClick},
        {u.N21, &TForm1::N21Click},
        {u.N19, &TForm1::N19Click},
    };
    for (const auto& [action, handler] : actions) connect(action, &QAction::triggered, this, handler);
    u.sbFaultsLog->setIcon(FaultsLogGlyph());
    u.sbProgram->setIcon(ProgramGlyph());
    connect(u.sbFaultsLog, &QToolButton::clicked, this, &TForm1::sbFaultsLogClick);
    connect(u.sbProgram, &QToolButton::clicked, this, &TForm1::sbProgramClick);
    connect(u.SpeedButtonUpdateInfo, &QToolButton::clicked, this, &TForm1::SpeedButtonUpdateInfoClick);
    auto* tcpDoubleClick = new DoubleClickFilter(this, [this] { PanelTCPStatusDblClick(); });
    // One filter serves the panel and its labels, as a double click on a label goes to the label
    // first.
    for (QWidget* w : std::initializer_list<QWidget*>{u.PanelTCPStatus, u.LabelTCPReceive, u.LabelTCPTransmit, u.LabelServerEna})
        w->installEventFilter(tcpDoubleClick);

    // What needs no window of another subsystem.
    for (QAction* action : {u.UpdateTexts, u.miTarnixViewer, u.miDravik, u.N21, u.N19}) action->setVisible(true);
    u.SpeedButtonUpdateInfo->setVisible(true);
}

// Shows a command only if its entry in MenuWindows is set, so it has to run after the entries are
// filled, and again if they change. HideEmptyMenus comes last because it needs the final
// visibility of the items.
void TForm1::ShowMenuCommands()
{
    Ui::TForm1& u = *ui_;
    const TMenuWindows& w = MenuWindows;
    u.N7->setVisible(bool(w.logs));
    u.sbFaultsLog->setVisible(bool(w.logs));
    u.N23->setVisible(bool(w.testMode));
    u.Programmer->setVisible(bool(w.programmer));
    u.menuProgV2->setVisible(bool(w.programmerV2));
    // One button stands for both programmers, so either of them is enough to show it;
    // sbProgramClick finds out which one to open.
    u.sbProgram->setVisible(w.programmer || w.programmerV2);
    u.menuGenC->setVisible(bool(w.genC));
    u.menuActivateBootloader->setVisible(bool(w.bootloaderActivator));
    u.N26->setVisible(bool(w.groupOperations));
    u.TCP1->setVisible(bool(w.tcpServer));
    u.ItemSDRead->setVisible(bool(w.sdRead));
    u.N6->setVisible(bool(w.profiles));
    HideEmptyMenus();
}

// Does nothing, without a message, when the device is not ready or the core is busy. The tool
// button's handler differs only in the argument it passes.
void TForm1::N7Click()
{
    if (CurrentNodeRecord() && CoreIdle() && MenuWindows.logs) MenuWindows.logs(false);
}

void TForm1::sbFaultsLogClick()
{
    if (CurrentNodeRecord() && CoreIdle() && MenuWindows.logs) MenuWindows.logs(true);
}

void TForm1::N23Click()
{
    if (RequireServiceLevel(TRANSLATABLE("Для тестирования нужен уровень доступа Наладчик или Мастер.")))
        Open(MenuWindows.testMode);
}

// The access level is checked first, so a user without it is not asked to connect a device as
// well.
void TForm1::ProgrammerClick()
{
    if (RequireServiceLevel(TRANSLATABLE("Для прошивки нужен уровень доступа Наладчик или Мастер.")) && RequireReadyNode())
        Open(MenuWindows.programmer);
}

void TForm1::menuProgV2Click()
{
    if (RequireServiceLevel(TRANSLATABLE("Для прошивки нужен уровень доступа Наладчик или Мастер.")) && RequireReadyNode())
        Open(MenuWindows.programmerV2);
}

void TForm1::menuGenCClick() { Open(MenuWindows.genC); }

void TForm1::menuActivateBootloaderClick()
{
    if (RequireServiceLevel(TRANSLATABLE("Необходим уровень доступа Наладчик или Мастер.")))
        Open(MenuWindows.bootloaderActivator);
}

// Starts finding out which programmer fits the current device. The search runs in steps on
// ProgrammerChoiceTimer, and ProgrammerChosen opens the window at the end.
void TForm1::sbProgramClick()
{
    if (!RequireServiceLevel(TRANSLATABLE("Для прошивки нужен уровень доступа Наладчик или Мастер."))) return;
    if (!CurrentNodeRecord() || !CoreIdle()) return;
    // One choice at a time: a second click while the device is read or the user chooses is ignored.
    if (choosingProgrammer_) {
        LogLine(4, "TForm1::sbProgramClick: a programmer is being chosen already");
        return;
    }
    // Set before the search begins and cleared only in ProgrammerChosen, so every way out from
    // here on must lead there, or the button would stay dead.
    choosingProgrammer_ = true;
    // Stays empty when nothing supplies a processor type from a profile, which keeps "unknown"
    // apart from a type of 0.
    std::optional<int32_t> cpuType;
    if (MenuWindows.activeProfileCpuType) cpuType = MenuWindows.activeProfileCpuType();
    ProgrammerChoice.Start(static_cast<uint8_t>(CurrentNode.load()), cpuType);
    // The search may be over as soon as it is started; the result is then taken at once, without
    // the timer.
    if (ProgrammerChoice.Running()) ProgrammerChoiceTimer->start();
    else ProgrammerChosen();
}

void TForm1::ProgrammerChoiceTimerTimer()
{
    // True means that the search needs more ticks.
    if (ProgrammerChoice.Step()) return;
    // Stopped before the result is handled: a question or window opened from there may run its own
    // event loop, in which further ticks would get here again.
    ProgrammerChoiceTimer->stop();
    ProgrammerChosen();
}

void TForm1::ProgrammerChosen()
{
    // The user is asked only when the search ended without an answer and was not abandoned.
    int chosen = ProgrammerChoice.Result();
    if (chosen == PROGRAMMER_NONE && !ProgrammerChoice.Abandoned() && MenuWindows.selectProgrammer)
        chosen = MenuWindows.selectProgrammer();
    // Cleared after the question, so that clicks made while it is open are still ignored, and
    // before the check below, so that an early return does not leave the button blocked.
    choosingProgrammer_ = false;
    // The device may have gone while it was read or while the user chose.
    if (!CurrentNodeRecord()) return;
    // If there is still no choice, neither branch applies and nothing opens.
    if (chosen == PROGRAMMER_V1) Open(MenuWindows.programmer);
    else if (chosen == PROGRAMMER_V2) Open(MenuWindows.programmerV2);
}

void TForm1::UpdateTextsClick() { ::UpdateTextsClick(this); }
// The leading :: picks the free function; without it the name would find this method, which would
// call itself without end.
void TForm1::CheckTextsUpdateAtStartUp() { ::CheckTextsUpdateAtStartUp(); }

void TForm1::N26Click() { Open(MenuWindows.groupOperations); }

void TForm1::N6Click() { Open(MenuWindows.profiles); }

void TForm1::TCP1Click() { Open(MenuWindows.tcpServer); }

// Reached through the DoubleClickFilter set up in InitMenuArea; it opens the same window as the
// menu command.
void TForm1::PanelTCPStatusDblClick() { Open(MenuWindows.tcpServer); }

void TForm1::ItemSDReadClick()
{
    // Comes first because the search below needs the dictionary of a ready node.
    if (!RequireReadyNode()) return;
    // A negative result means that the object is not in the dictionary; position 0 is a valid
    // find.
    if (FindOdElement(kSdCardObject, 0, CO_OD[CurrentNode.load()]) >= 0) {
        Open(MenuWindows.sdRead);
        return;
    }
    MessageBox(TranslateText("Данное устройство не поддерживает работу с SD-картами."),
               TranslateText("SD-карта не поддерживается"), MsgButtons::Ok, MsgIcon::Warning);
}

void TForm1::miTarnixViewerClick() { LaunchHelperProgram(kTarnixViewerProgram); }

void TForm1::miDravikClick() { LaunchHelperProgram(kDravikProgram); }

void TForm1::N21Click() { OpenUserManual(); }

void TForm1::N19Click()
{
    if (!FormStartLogo) return;
    QLabel* label = FormStartLogo->ui()->labelHash;
    // One line break of the label per line break of the text.
    label->setText(QString::fromStdString(ProgramAboutHashText()).replace("\r\n", "\n"));
    label->setVisible(true);
    // show changes nothing for a window that is already open, so raise and activateWindow bring it
    // to the front.
    FormStartLogo->show();
    FormStartLogo->raise();
    FormStartLogo->activateWindow();
}

// Identifies the device afresh by forgetting it first: its marks are cleared, the node is deleted,
// and its information is then requested as for a newly found device.
void TForm1::SpeedButtonUpdateInfoClick()
{
    LogLine(5, "TForm1::SpeedButtonUpdateInfoClick");
    const int node = CurrentNode.load();
    // Node 0 is no device, and the upper bound keeps the array accesses below in range.
    if (node < 1 || node >= kNodeCount) return;
    // Removing the device under a running non-volatile-memory command would end the command as
    // failed while the device completes it.
    if (NvStateCommand(MUF_CO_State.load()) != 0) {
        LogLine(3, "TForm1::SpeedButtonUpdateInfoClick: a non-volatile-memory command runs; nothing done");
        return;
    }
    CO_OD[node].identityChanged = 0;
    NodePresentPrev[static_cast<size_t>(node)] = 0;
    MUF_DELETE_NODE_BY_NODE_NUM(node);
    // Set before the driver is called, so that the request is already noted when its answer
    // arrives.
    NodeInfoState[static_cast<size_t>(node)] = NODE_INFO_REQUESTED;
    // The driver's function is reached through a pointer that may be null, so it is tested before
    // the call.
    if (dll_CO_init_load_node_info) dll_CO_init_load_node_info(static_cast<uint8_t>(node));
}
