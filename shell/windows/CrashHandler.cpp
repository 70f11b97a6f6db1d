#include "shell/windows/CrashHandler.h"

#include "canopen/DriverBinding.h"
#include "common/Dialogs.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/UnitSettings.h"
#include "common/ZipWriter.h"
#include "shell/windows/Movara.h"
#include "shell/windows/Unit1.h"

#include <QProcess>
#include <QTimer>
#include <algorithm>
#include <vector>

std::function<void(const fs::path& folder)> ShowInFileManager = [](const fs::path& folder) {
    QProcess::startDetached("xdg-open", {QString::fromStdString(PathText(folder))});
};

namespace {

// The main window's timers, as the handler stops them (those that exist).
const char* const kFormTimers[] = {"TimerMain",        "Timer2",           "alarmTimer",         "TempAccessLevelTimer",
                                   "NewErrorsTimer",   "ScopeTriggerTimer", "EditBoxChangedTimer",
                                   "ProgrammerChoiceTimer"};

QString ObjectName(const QObject* o)
{
    const QString name = o->objectName();
    return name.isEmpty() ? QString::fromLatin1(o->metaObject()->className()) : name;
}

// Who owns the object: the form owns its controls and timers, the application owns the forms.
const QObject* OwnerOf(const QObject* o)
{
    const QObject* app = QCoreApplication::instance();
    if (o == app) return nullptr;
    if (const auto* w = qobject_cast<const QWidget*>(o)) return w->isWindow() ? app : w->window();
    const QObject* parent = o->parent();
    if (!parent) return nullptr;
    if (const auto* pw = qobject_cast<const QWidget*>(parent)) return pw->window();
    return parent;
}

std::string CrashLine(QObject* sender, const std::string& message)
{
    return FormatC("Unhandled exception from %s: %s", ExceptionSenderPath(sender).c_str(), message.c_str());
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        HandleUnhandledException(receiver, e.what());
    } catch (...) {
        HandleUnhandledException(receiver, "unknown exception");
    }
    return false;
}

std::string ExceptionSenderPath(const QObject* sender)
{
    QStringList chain;
    for (const QObject* o = sender; o && chain.size() < 64; o = OwnerOf(o)) chain.prepend(ObjectName(o));
    return chain.join("->").toStdString();
}

bool PackDebugLogs(const fs::path& logsFolder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(logsFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // A link named like a log is left out: the archive holds the folder's own files, never what
        // a link points to.
        std::error_code typeError;
        if (IsDebugLogName(name) && fs::is_regular_file(it->symlink_status(typeError))) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    ZipHandle* zip = ZipArchiveCreate(logsFolder / "debug_logs.zip");
    if (!zip) return false;
    ZipArchiveAddFolder(zip, "debug_logs");
    for (const std::string& name : names) ZipArchiveAddFile(zip, "debug_logs\\" + name, logsFolder / name);
    return ZipArchiveClose(zip) == ZR_OK;
}

void HandleUnhandledException(QObject* sender, const std::string& message)
{
    if (Form1) {
        Form1->AppExceptionHandler(sender, message);
        return;
    }
    static bool handled = false;
    if (handled) return;
    handled = true;
    LogLine(1, CrashLine(sender, message));
    if (GlobalLogger) GlobalLogger->Close();
    if (TerminateProgram) TerminateProgram();
}

void TForm1::AppExceptionHandler(QObject* sender, const std::string& message)
{
    // The question below runs an event loop; an exception raised there must not start this again.
    if (crashed_) return;
    crashed_ = true;

    for (const char* name : kFormTimers)
        if (QTimer* timer = findChild<QTimer*>(name)) timer->stop();
    if (dll_CO_drv_close) DriverClose();
    const std::string line = CrashLine(sender, message);
    LogLine(1, line);
    // Closed, not freed: timer threads of running operations may still post to it.
    if (GlobalLogger) GlobalLogger->Close();

    const fs::path logs = AppPath("debug_logs");
    std::error_code ec;
    if (fs::is_directory(logs, ec)) {
        // Chosen by the language directly: the dictionary may be what failed.
        const bool russian = ProgramSettings.ProgLanguage == 0;
        const QString caption = russian ? QString("Упс... Сбой в приложении :-(") : QString("Oops... Application crashed :-(");
        const QString question = russian ? QString("Создать архив с отладочной информацией (для отправки разработчику)?")
                                         : QString("Create archive with debug information (to send it to developer)?");
        if (MessageBox(QString::fromStdString(line) + "\r\n\r\n" + question, caption, MsgButtons::YesNo, MsgIcon::Error) ==
            MsgResult::Yes) {
            PackDebugLogs(logs);
            if (ShowInFileManager) ShowInFileManager(logs);
        }
    }
    // The close question is not asked here: a program left open would have no timers, no driver
    // and no log.
    close();
}
