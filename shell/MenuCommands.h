// What the main menu reaches outside the main window: the windows of the other subsystems that its
// commands open, the About text with the digest of the program's own file, the user manual and the
// sibling programs next to the executable.
//
// A subsystem sets its entries of MenuWindows when it creates its window (CreateProgramWindows);
// TForm1::ShowMenuCommands then shows the menu items and buttons that open it. An entry left empty
// keeps its command out of the menus. The access and readiness checks stay with the commands in
// the main window: an entry only opens its window. GUI thread only.
#pragma once

#include "common/Paths.h"

#include <QString>
#include <QUrl>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

struct TMenuWindows {
    // TFormLogs, modally; the argument sets TFormLogs::ReadFaultsOnShow (read the fault bank at once).
    std::function<void(bool readFaultsOnShow)> logs;
    std::function<void()> testMode;             // TFormTestMode
    std::function<void()> programmer;           // TFormProgrammer (the first programmer)
    std::function<void()> programmerV2;         // TFormProgrammerV2
    // TFormSelectFLP, modally: 1 the first programmer, 2 the second, anything else none.
    std::function<int()> selectProgrammer;
    std::function<void()> genC;                 // TFormGenC
    std::function<void()> bootloaderActivator;  // TBootloaderActivatorForm
    std::function<void()> groupOperations;      // TFormGroupOperations
    std::function<void()> tcpServer;            // TFormTCPServer
    std::function<void()> sdRead;               // TFormSDRead
    std::function<void()> profiles;             // TFormProfiles, without waiting for it
    // The CpuType of the active device profile; nothing while no profile is active.
    std::function<std::optional<int32_t>()> activeProfileCpuType;
};
extern TMenuWindows MenuWindows;

// ---- About ----

// MD5 of the whole file as 32 upper-case hexadecimal digits; empty when it cannot be read.
std::string ProgramFileDigestText(const fs::path& file);
// "<file name>     MD5 hash: <digest>\r\nCompiled: <date>, <time>".
std::string AboutHashText(const std::string& fileName, const std::string& digest, const std::string& buildDate,
                          const std::string& buildTime);
// The About text of the running program, built when this program was compiled.
std::string ProgramAboutHashText();

// ---- the user manual and the sibling programs ----

// Opens a document with the desktop's handler for its kind; tests replace it.
extern std::function<bool(const QUrl& document)> OpenDocument;
// Starts a program on its own, in the given working folder; tests replace it.
extern std::function<bool(const QString& program, const QString& folder)> StartProgram;

// Product short name + " руководство пользователя.pdf" (translated) in the program folder.
fs::path UserManualPath();
// Opens the manual when it is there; a missing manual is not an error. True when it was opened.
bool OpenUserManual();

constexpr const char* kTarnixViewerProgram = "TarnixViewer.exe";
constexpr const char* kDravikProgram = "Dravik.exe";
// Starts a sibling program of the program folder: the name without ".exe" first (how it is
// installed on this system), then the name as given. A missing program, or one that does not
// start, goes to the error journal. True when it started.
bool LaunchHelperProgram(const std::string& fileName);
