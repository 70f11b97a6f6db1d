/*
 * Creates the program's windows in a fixed order, runs the Qt event loop and turns the system's
 * signals into a close of the main window. WinMain sets up the log, the application object and
 * signal handling, then CreateProgramWindows makes Form1, the windows needed early, the start logo
 * whose constructor performs the core start-up, and the remaining windows. Subsystems reach these
 * windows through callbacks such as those in MenuWindows, which read the global pointers when
 * called, so a callback needs its window alive. DestroyProgramWindows therefore clears callbacks
 * and registrations along the way and deletes Form1, the parent of nearly all the others, last.
 */
#include "shell/windows/Movara.h"

#include "common/windows/WidgetHelpers.h"

#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "canopen/windows/ConnectParametrsUnit.h"
#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Images.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/windows/QtDialogs.h"
#include "common/windows/UnitSettings.h"
#include "firmware/windows/UnitBootloaderActivator.h"
#include "firmware/windows/UnitGenC.h"
#include "firmware/windows/UnitProgrammer.h"
#include "firmware/windows/UnitProgrammerV2.h"
#include "firmware/windows/UnitSelectFLP.h"
#include "panels/ProfileStore.h"
#include "panels/windows/UnitProfiles.h"
#include "panels/windows/UnitControlPanelConfig.h"
#include "paramsets/windows/UnitParamExport.h"
#include "paramsets/windows/UnitParamLoad.h"
#include "paramsets/windows/UnitParamSave.h"
#include "paramsets/windows/UnitParamsCompare.h"
#include "paramsets/windows/UnitQuickParamsLoad.h"
#include "service/ServiceObjectGuard.h"
#include "service/ServiceWindow.h"
#include "service/windows/Logs.h"
#include "service/windows/UnitDataSet.h"
#include "service/windows/UnitGroupOperations.h"
#include "service/windows/UnitSDRead.h"
#include "service/windows/UnitSDViewer.h"
#include "service/windows/UnitTCPServer.h"
#include "service/windows/UnitTestMode.h"
#include "shell/MenuCommands.h"
#include "scope/windows/ScopePage.h"
#include "scope/windows/UnitOsSave.h"
#include "scope/windows/UnitScopeTrigger.h"
#include "shell/windows/CrashHandler.h"
#include "shell/windows/QuickInfo.h"
#include "shell/windows/StartLogo.h"
#include "shell/windows/Unit1.h"
#include "shell/windows/UnitAccessLevel.h"
#include "shell/windows/UnitAskForPassword.h"
#include "shell/windows/UnitErrorsLog.h"
#include "shell/windows/UnitTempAccessLevelPassword.h"
#include "shell/windows/UnitViewVar.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <QTimer>
#include <cerrno>
#include <memory>
#include <optional>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>


std::function<void()> TerminateProgram = [] {
    fflush(nullptr);
    TerminateOwnProcess(static_cast<uint32_t>(getpid()));
};

namespace {

// Read end and write end, both -1 until InstallCloseRequests makes the pipe. They are file-level
// because a signal handler receives nothing but the signal's number.
int g_signalPipe[2] = {-1, -1};
// The device profiles of the run, created with the windows where the profiles window stands.
std::unique_ptr<TProfileStore> g_profiles;
// The objects of the devices' services, which no parameter set writes.
DeviceServiceObjects g_serviceObjects;

// Runs in signal context, where logging, allocation and Qt calls are not allowed, so it only
// writes one byte to the pipe, a call POSIX permits there. The byte's value is ignored; its
// arrival wakes the notifier in the event loop, which does the real work.
void OnCloseSignal(int)
{
    const char byte = 1;
    const ssize_t written = write(g_signalPipe[1], &byte, 1);
    (void)written;  // a full pipe already holds a request
}

}  // namespace

namespace {

// A window opened without waiting, in front.
void Present(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

}  // namespace

// Returns the logo's start-up result, but creates the later windows in either case, so
// DestroyProgramWindows finds a full set even after a failed start-up.
bool CreateProgramWindows()
{
    BindingReportError = [](const std::string& text, bool blink) { ReportError(text, blink); };
    // The global is assigned only after the constructor returns, so code that runs during
    // construction still finds Form1 null.
    Form1 = new TForm1();
    SetScopeWindow(Form1);
    SetFirmwareWindow(Form1);
    // Second: the journal exists before anything can be reported.
    ErrorsLogForm = new TErrorsLogForm(Form1);
    Form1->CheckProgramFolder();
    FormSettings = new TFormSettings(Form1);
    FormConnectParametrs = new TFormConnectParametrs(Form1);
    FormConnectParametrs->onParamsApplied = [] {
        if (Form1) Form1->ForceReconnect();
    };
    // The store is registered and scanned before the profiles window is built, and it outlives
    // that window: DestroyProgramWindows frees it only after deleting FormProfiles.
    g_profiles = std::make_unique<TProfileStore>();
    SetProfileStore(g_profiles.get());
    g_profiles->ScanProfiles();
    MenuWindows.activeProfileCpuType = []() -> std::optional<int32_t> {
        if (const TProfileFull* active = ActiveDeviceProfile()) return active->CpuType;
        return std::nullopt;
    };
    FormProfiles = new TFormProfiles(Form1);
    FormProfiles->onProfilesChanged = [](bool keepPage) {
        if (Form1) Form1->ProfilesChanged(keepPage);
    };
    MenuWindows.profiles = [] { Present(FormProfiles); };
    // The profiles grid keeps the user's column widths: a cut cell shows whole as its tooltip.
    ShowCutCellsInToolTips(FormProfiles->findChild<QAbstractItemView*>("SG_ProfilesFolder"));
    FormControlPanelConfig = new TFormControlPanelConfig(Form1);
    SetPanelsWindow(Form1);
    FormProfiles->onConfigurePanel = [](TProfileFull& profile, int panel) {
        FormControlPanelConfig->EditPanel(profile, panel, FormProfiles);
    };
    // The password prompt exists before the main window is first shown.
    FormAskForPassword = new TFormAskForPassword(Form1);
    // The constructor runs the whole core start-up and shows the main window before it returns.
    // The windows created further down are still null while it processes events, so code reached
    // from there must test their pointers, as TForm1::FormClose does with FormTestMode and
    // FormSDRead.
    FormStartLogo = new TFormStartLogo();
    const bool started = FormStartLogo->StartUpSucceeded();
    // The windows created after the main window is shown, in their order.
    FormLogs = new TFormLogs(Form1);
    // The window is kept between openings and its state with it, so each opening sets all three
    // fields before the modal exec().
    MenuWindows.logs = [](bool readFaultsOnShow) {
        // A group run that was stopped may have left the window quiet, and for its node.
        FormLogs->Quiet = false;
        FormLogs->NodeNumber = 0;
        FormLogs->ReadOnShow = readFaultsOnShow;
        FormLogs->exec();
    };
    FormDataTime = new TFormDataTime(Form1);
    FormTestMode = new TFormTestMode(Form1);
    MenuWindows.testMode = [] { Present(FormTestMode); };
    FormQuickInfo = new TFormQuickInfo(Form1);
    FormParamLoad = new TFormParamLoad(Form1);
    FormParamSave = new TFormParamSave(Form1);
    FormParamExport = new TFormParamExport(Form1);
    SetServiceWindow(Form1);
    SetServiceObjects(&g_serviceObjects);
    FormGroupOperations = new TFormGroupOperations(Form1);
    MenuWindows.groupOperations = [] { Present(FormGroupOperations); };
    FormTCPServer = new TFormTCPServer(Form1);
    MenuWindows.tcpServer = [] { Present(FormTCPServer); };
    FormSDRead = new TFormSDRead(Form1);
    MenuWindows.sdRead = [] { Present(FormSDRead); };
    QuickParamsLoadForm = new TQuickParamsLoadForm(Form1);
    FormViewVar = new TFormViewVar(Form1);
    FormProgrammer = new TFormProgrammer(Form1);
    MenuWindows.programmer = [] {
        FormProgrammer->show();
        FormProgrammer->raise();
        FormProgrammer->activateWindow();
    };
    FormProgrammerV2 = new TFormProgrammerV2(Form1);
    MenuWindows.programmerV2 = [] {
        FormProgrammerV2->show();
        FormProgrammerV2->raise();
        FormProgrammerV2->activateWindow();
    };
    FormSelectFLP = new TFormSelectFLP(Form1);
    MenuWindows.selectProgrammer = [] { return FormSelectFLP->exec(); };
    FormGenC = new TFormGenC(Form1);
    MenuWindows.genC = [] { Present(FormGenC); };
    FormAccessLevel = new TFormAccessLevel(Form1);
    FormAccessLevel->onClosed = [] {
        if (Form1) Form1->AccessLevelWindowClosed();
    };
    FormTempAccessLevelPassword = new TFormTempAccessLevelPassword(Form1);
    BootloaderActivatorForm = new TBootloaderActivatorForm(Form1);
    MenuWindows.bootloaderActivator = [] { Present(BootloaderActivatorForm); };
    FormSDViewer = new TFormSDViewer(Form1);
    FormParamsCompare = new TFormParamsCompare(Form1);
    // Constructed on the scope page of Form1, so it has to be deleted before Form1.
    FormOsSave = new TFormOsSave(*Form1->ScopePage, Form1);
    FormScopeTrigger = new TFormScopeTrigger(Form1);
    // Windows of the other subsystems are created above this line and set their MenuWindows entries.
    Form1->ShowMenuCommands();
    return started;
}

// Goes roughly backwards through the creation order. A menu callback is cleared before its window
// is deleted, so no command can reach a dead pointer. Deleting a child by hand also removes it
// from Form1's children, so Qt does not delete it a second time with the parent.
void DestroyProgramWindows()
{
    delete FormScopeTrigger;
    FormScopeTrigger = nullptr;
    delete FormOsSave;
    FormOsSave = nullptr;
    delete FormParamsCompare;
    delete FormSDViewer;
    MenuWindows.bootloaderActivator = nullptr;
    delete BootloaderActivatorForm;
    delete FormTempAccessLevelPassword;
    delete FormAccessLevel;
    MenuWindows.genC = nullptr;
    delete FormGenC;
    MenuWindows.selectProgrammer = nullptr;
    delete FormSelectFLP;
    MenuWindows.programmer = nullptr;
    delete FormProgrammer;
    MenuWindows.programmerV2 = nullptr;
    delete FormProgrammerV2;
    delete QuickParamsLoadForm;
    MenuWindows.sdRead = nullptr;
    delete FormSDRead;
    MenuWindows.tcpServer = nullptr;
    delete FormTCPServer;
    MenuWindows.groupOperations = nullptr;
    delete FormGroupOperations;
    // The registration is withdrawn only while it still names Form1; another window registered in
    // the meantime is left in place.
    if (&ServiceWin() == Form1) SetServiceWindow(nullptr);
    if (InstalledServiceObjects() == &g_serviceObjects) SetServiceObjects(nullptr);
    delete FormParamExport;
    delete FormViewVar;
    delete FormParamSave;
    delete FormParamLoad;
    delete FormQuickInfo;
    MenuWindows.testMode = nullptr;
    delete FormTestMode;
    delete FormDataTime;
    MenuWindows.logs = nullptr;
    delete FormLogs;
    delete FormStartLogo;
    FormStartLogo = nullptr;
    delete FormAskForPassword;
    MenuWindows.profiles = nullptr;
    if (&PanelsWin() == Form1) SetPanelsWindow(nullptr);
    delete FormControlPanelConfig;
    FormControlPanelConfig = nullptr;
    delete FormProfiles;
    FormProfiles = nullptr;
    MenuWindows.activeProfileCpuType = nullptr;
    SetProfileStore(nullptr);
    g_profiles.reset();
    delete FormConnectParametrs;
    FormConnectParametrs = nullptr;
    delete FormSettings;
    FormSettings = nullptr;
    delete ErrorsLogForm;
    SetFirmwareWindow(nullptr);
    delete Form1;
    Form1 = nullptr;
}

void InstallCloseRequests(std::function<void()> close)
{
    // The pipe is made once and kept for later calls. Both ends are non-blocking: the handler
    // cannot hang on a full pipe, and the read loop below ends when the pipe is empty. If no pipe
    // can be made, the signals keep their existing actions.
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        LogLineF(2, "InstallCloseRequests: no pipe for signals (errno %d)", errno);
        return;
    }
    // Owned by the application object, which must therefore exist before this call; the slot runs
    // from the event loop, where Qt calls are allowed.
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [close] {
        char bytes[16];
        // Empties the pipe before acting, so several signals that arrived together, say SIGTERM
        // twice and SIGHUP once, lead to one call of close.
        while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        LogLine(4, "InstallCloseRequests: the system asks the program to end");
        if (close) close();
    });
    // The handlers go in last, when the pipe they write to is ready. SA_RESTART lets interrupted
    // system calls that support it resume instead of failing with EINTR.
    struct sigaction action {};
    action.sa_handler = &OnCloseSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

int WinMain(int argc, char** argv)
{
    SetDialogService(MakeQtDialogService());
    try {
        GdiplusStart();
        // Every file is addressed from the executable's folder.
        std::error_code ec;
        fs::current_path(ExeDir(), ec);
        const TDateTime start = Now();
        DeleteOldDebugLogs(AppPath("debug_logs"), start);
        GlobalLogger = new Logger(DebugLogFileName(start).c_str());

        TApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        KeepWindowsOnScreen();
        // Closing the last visible window, for example while the main window is hidden in the
        // tray, must not end the event loop. The regular end goes through the main window's close
        // and TerminateProgram.
        app.setQuitOnLastWindowClosed(false);
        InitNumberFormats();
        LoadBrandAttributes();
        QCoreApplication::setApplicationName(QString::fromStdString(BrandAttributes.ProductName));
        LogLine(4, "WinMain: " + MakeProgramTitle());

        // The log reaches its file at least once a second from here on, in modal dialogs too.
        QTimer logFlush;
        QObject::connect(&logFlush, &QTimer::timeout, [] {
            if (GlobalLogger) GlobalLogger->Flush();
        });
        logFlush.start(1000);
        // The system's requests to end are heard before the first window: during start-up they end
        // the run with its log written; afterwards the main window closes as at the session's end.
        static bool startedUp = false;
        InstallCloseRequests([] {
            // Form1 is set well before the start-up ends, so the flag is tested as well. It is
            // static, so the lambda can use it without capturing it.
            if (Form1 && startedUp) {
                Form1->WMEndSession();
                return;
            }
            LogLine(2, "WinMain: the system ended the program during start-up");
            if (GlobalLogger) GlobalLogger->Close();
            TerminateProgram();
        });
        // A failed start-up has to skip exec(): the logo's exit call came before any loop was
        // running and would not stop one started later.
        if (CreateProgramWindows()) {
            startedUp = true;
            app.exec();
        }
        GdiplusStop();
        if (GlobalLogger) GlobalLogger->Close();
        return 0;
    } catch (const std::exception& e) {
        ShowError(QString::fromUtf8(e.what()), QString::fromStdString(BrandAttributes.ProductName));
        if (GlobalLogger) GlobalLogger->Close();
        TerminateOwnProcess(static_cast<uint32_t>(getpid()));
    } catch (...) {
        TerminateOwnProcess(static_cast<uint32_t>(getpid()));
    }
    return 0;
}
