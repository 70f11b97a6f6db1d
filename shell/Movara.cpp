/*
 * Starts the program and arranges its end. WinMain sets the working folder, opens the log, creates
 * the application object, loads the brand texts and lets CreateProgramWindows build the windows;
 * the event loop runs only if that reports a successful start. Signals that ask the program to end
 * travel through a pipe: the handler writes a byte, and a notifier in the event loop reads it and
 * closes Form1. The log helpers depend on one another, because DeleteOldDebugLogs recognises files
 * by the name pattern that DebugLogFileName produces.
 */
#include "shell/Movara.h"

#include "canopen/ConnectParametrsUnit.h"
#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Images.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/UnitSettings.h"
#include "paramsets/UnitParamExport.h"
#include "paramsets/UnitParamLoad.h"
#include "paramsets/UnitParamSave.h"
#include "paramsets/UnitParamsCompare.h"
#include "paramsets/UnitQuickParamsLoad.h"
#include "shell/CrashHandler.h"
#include "shell/QuickInfo.h"
#include "shell/StartLogo.h"
#include "shell/Unit1.h"
#include "shell/UnitAccessLevel.h"
#include "shell/UnitAskForPassword.h"
#include "shell/UnitErrorsLog.h"
#include "shell/UnitTempAccessLevelPassword.h"
#include "shell/UnitViewVar.h"

#include <QApplication>
#include <QFile>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

// Outside any namespace, as the resource system wants it.
void InitProgramResources() { Q_INIT_RESOURCE(movara); }

TBrandAttributes BrandAttributes;

// Flushes the C output streams first, because killing the process skips the flush that a normal
// exit performs.
std::function<void()> TerminateProgram = [] {
    fflush(nullptr);
    TerminateOwnProcess(static_cast<uint32_t>(getpid()));
};

namespace {

constexpr double kDebugLogDays = 5.0;
constexpr size_t kResourceStringMax = 1023;

// The read end is [0], the write end [1]; -1 means that the pipe has not been created yet.
int g_signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write are allowed. Logging or
// closing a window here could deadlock on a lock the interrupted code holds, so that work waits
// for the notifier.
void OnCloseSignal(int)
{
    const char byte = 1;
    const ssize_t written = write(g_signalPipe[1], &byte, 1);
    (void)written;  // a full pipe already holds a request
}

bool IsDigits(const std::string& s, size_t from, size_t count)
{
    // A range that runs past the end of the name counts as not digits, so callers need no length
    // check of their own.
    for (size_t i = from; i < from + count; ++i)
        if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
    return true;
}

}  // namespace

bool IsDebugLogName(const std::string& name)
{
    // 15 is the least length that holds the 11 characters of "yyyy-mm-dd_" and the 4 of ".log".
    // Only the separators are tested here; DeleteOldDebugLogs checks the digits itself.
    if (name.size() < 15 || name[4] != '-' || name[7] != '-' || name[10] != '_') return false;
    return name.compare(name.size() - 4, 4, ".log") == 0;
}

std::string LoadResourceString(int id)
{
    InitProgramResources();
    QFile file(QString(":/strings/%1.txt").arg(id));
    if (!file.open(QIODevice::ReadOnly)) return std::string();
    // The limit here is in bytes: 4 * 1023 = 4092, enough for 1023 characters even if each takes
    // the four bytes UTF-8 allows at most. Line ends at the end of the resource file are not part
    // of the text.
    std::string text = file.read(4 * kResourceStringMax).toStdString();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return Utf8Left(text, kResourceStringMax);
}

void LoadBrandAttributes()
{
    BrandAttributes.ProductName = LoadResourceString(100);
    BrandAttributes.ProductDescription = LoadResourceString(101);
    BrandAttributes.Requisites = LoadResourceString(102);
    BrandAttributes.UsageNotice = LoadResourceString(103);
}

std::string MakeProgramTitle() { return BrandAttributes.ProductName + " " + FileVersionText(""); }

void DeleteOldDebugLogs(const fs::path& folder, TDateTime now)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    // The loop steps with increment(ec) instead of ++, so a folder that fails midway ends the
    // clean-up quietly and does not stop the program from starting.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!IsDebugLogName(name) || !it->is_regular_file(ec)) continue;
        int32_t year, month, day;
        TDateTime date;
        // Only decimal digits count as a date: "+202" or " 202" would convert, but name no day.
        if (!IsDigits(name, 0, 4) || !IsDigits(name, 5, 2) || !IsDigits(name, 8, 2)) continue;
        if (!TryStrToInt(name.substr(0, 4), year) || !TryStrToInt(name.substr(5, 2), month) ||
            !TryStrToInt(name.substr(8, 2), day) || !TryEncodeDate(year, month, day, date))
            continue;
        // The date from the name stands for midnight, while now includes the time of day. A log of
        // the 1st is kept all through the 5th; at noon on the 6th the difference is 5.5 and it
        // goes.
        if (now - date > kDebugLogDays) {
            // A file that cannot be removed is passed over, and its error stays apart from the ec
            // that controls the loop.
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

std::string DebugLogFileName(TDateTime start)
{
    // The date and its separators must stay where IsDebugLogName looks for them, at positions 0 to
    // 10; with another format old logs would no longer be recognised and would pile up.
    return "debug_logs\\" + FormatDateTime("yyyy-mm-dd_hh;nn;ss", start) + ".log";
}

// Form1 comes first because the other windows, except the start logo, are constructed with it. The
// remaining windows are created even when the start-up failed; the result only tells WinMain
// whether to enter the event loop.
bool CreateProgramWindows()
{
    // Set before any window exists, so that errors from the driver binding already have a way to
    // ReportError.
    BindingReportError = [](const std::string& text, bool blink) { ReportError(text, blink); };
    Form1 = new TForm1();
    // Second: the journal exists before anything can be reported.
    ErrorsLogForm = new TErrorsLogForm(Form1);
    FormSettings = new TFormSettings(Form1);
    FormConnectParametrs = new TFormConnectParametrs(Form1);
    FormConnectParametrs->onParamsApplied = [] {
        if (Form1) Form1->ForceReconnect();
    };
    // The password prompt exists before the main window is first shown.
    FormAskForPassword = new TFormAskForPassword(Form1);
    FormStartLogo = new TFormStartLogo();
    const bool started = FormStartLogo->StartUpSucceeded();
    // The windows created after the main window is shown, in their order.
    FormQuickInfo = new TFormQuickInfo(Form1);
    FormParamLoad = new TFormParamLoad(Form1);
    FormParamSave = new TFormParamSave(Form1);
    FormParamExport = new TFormParamExport(Form1);
    QuickParamsLoadForm = new TQuickParamsLoadForm(Form1);
    FormViewVar = new TFormViewVar(Form1);
    FormAccessLevel = new TFormAccessLevel(Form1);
    FormAccessLevel->onClosed = [] {
        if (Form1) Form1->AccessLevelWindowClosed();
    };
    FormTempAccessLevelPassword = new TFormTempAccessLevelPassword(Form1);
    FormParamsCompare = new TFormParamsCompare(Form1);
    // Windows of the other subsystems are created above this line and set their MenuWindows entries.
    Form1->ShowMenuCommands();
    return started;
}

// Form1 goes last, since the windows deleted before it were handed it at construction. The error
// journal is the last of those, so it outlives the windows that might still report something.
void DestroyProgramWindows()
{
    delete FormParamsCompare;
    delete FormTempAccessLevelPassword;
    delete FormAccessLevel;
    delete QuickParamsLoadForm;
    delete FormParamExport;
    delete FormViewVar;
    delete FormParamSave;
    delete FormParamLoad;
    delete FormQuickInfo;
    delete FormStartLogo;
    FormStartLogo = nullptr;
    delete FormAskForPassword;
    delete FormConnectParametrs;
    FormConnectParametrs = nullptr;
    delete FormSettings;
    FormSettings = nullptr;
    delete ErrorsLogForm;
    delete Form1;
    Form1 = nullptr;
}

void InstallCloseRequests(std::function<void()> close)
{
    // Non-blocking at both ends: the handler never hangs on a full pipe, and the draining loop
    // below stops when the pipe is empty. O_CLOEXEC keeps started programs from inheriting it.
    if (g_signalPipe[0] < 0 && pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        LogLineF(2, "InstallCloseRequests: no pipe for signals (errno %d)", errno);
        return;
    }
    // The application object owns the notifier, so it must exist before this call.
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [close] {
        char bytes[16];
        // Empties the pipe, as a leftover byte would fire the notifier again. Several signals that
        // arrive close together thus lead to a single close request.
        while (read(g_signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        LogLine(4, "InstallCloseRequests: the system asks the program to end");
        if (close) close();
    });
    struct sigaction action {};
    action.sa_handler = &OnCloseSignal;
    sigemptyset(&action.sa_mask);
    // System calls that the signal interrupts resume where the system allows it, instead of
    // failing with EINTR in code that does not expect it.
    action.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &action, nullptr);
}

int WinMain(int argc, char** argv)
{
    try {
        GdiplusStart();
        // Every file is addressed from the executable's folder.
        std::error_code ec;
        // A failure is ignored and leaves the current folder as it was.
        fs::current_path(ExeDir(), ec);
        const TDateTime start = Now();
        DeleteOldDebugLogs(AppPath("debug_logs"), start);
        // The logger is opened before the application object and the windows, so their start can
        // already be logged. It shares its start time with the clean-up above.
        GlobalLogger = new Logger(DebugLogFileName(start).c_str());

        TApplication app(argc, argv);
        QApplication::setStyle(QStyleFactory::create("Fusion"));
        // Closing the last visible window does not end the event loop by itself; leaving exec
        // takes an explicit quit.
        app.setQuitOnLastWindowClosed(false);
        InitNumberFormats();
        LoadBrandAttributes();
        // Needs LoadBrandAttributes to have run, as does the title logged next.
        QCoreApplication::setApplicationName(QString::fromStdString(BrandAttributes.ProductName));
        LogLine(4, "WinMain: " + MakeProgramTitle());

        if (CreateProgramWindows()) {
            InstallCloseRequests([] {
                if (Form1) Form1->close();
            });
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
        // An exception of unknown type carries no text that could be shown.
        TerminateOwnProcess(static_cast<uint32_t>(getpid()));
    }
    return 0;
}
