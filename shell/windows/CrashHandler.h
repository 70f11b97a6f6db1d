// What happens to an exception that escapes an event handler of any window: the program's
// application object catches it (the event loop cannot pass it on) and hands it to the main
// window's AppExceptionHandler, which treats it as fatal: timers stopped, driver closed, one
// critical log line, the debug logs offered as "debug_logs.zip", then the program closes.
#pragma once

#include "common/Paths.h"

#include <QApplication>
#include <functional>
#include <string>

class TApplication : public QApplication {
    Q_OBJECT
public:
    TApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// The handler's sender text: the names of the sender and of its owners, outermost first, joined by
// "->" (a form belongs to the application, a control to its form; an object without a name gives
// its class name): "TApplication->Form1->ButtonConnect". Empty without a sender.
std::string ExceptionSenderPath(const QObject* sender);

// Writes "<logs>/debug_logs.zip" anew: a folder entry "debug_logs" and every debug log of the folder
// ("????-??-??_*.log") as "debug_logs\<name>". False when the archive could not be created;
// whatever was added is in it.
bool PackDebugLogs(const fs::path& logsFolder);

// Opens a folder in the desktop's file manager; not checked (tests replace it).
extern std::function<void(const fs::path& folder)> ShowInFileManager;

// The path an exception takes when no main window exists: logged, then the program ends.
void HandleUnhandledException(QObject* sender, const std::string& message);
