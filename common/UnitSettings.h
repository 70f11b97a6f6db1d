// The program settings: the one record `ProgramSettings` that every subsystem reads and its file
// "settings\Settings.xml". The settings window is TFormSettings (common/windows/UnitSettings.h).
//
// Readers use the members of ProgramSettings directly, on the GUI thread. A long operation whose
// steps run on a timer thread copies the members it needs when it starts. Writers outside the
// settings window assign members directly and rely on the next save (Apply or shutdown).
#pragma once

#include "common/DateTime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

class QWidget;
class XMLNode;

// Path members hold at most this many characters; longer paths from the file count as missing.
constexpr size_t kSettingsPathMax = 299;
// The profile folder a new installation uses.
constexpr const char* kDefaultProfilesDir = ".\\Settings\\Profiles\\";

struct TSettings {
    bool CloseQuest = false;
    bool UserProtectedParamWarning = false;
    bool ShowHints = false;
    int32_t NameColumnWidth = 0;
    int32_t ValueColumnWidth = 0;
    int32_t UnitColumnWidth = 0;
    int32_t panelScopeVarsHeight = 0;
    int32_t sgScopeVarsCursor1ColWidth = 0;
    int32_t sgScopeVarsCursor2ColWidth = 0;
    int32_t sgScopeVarsCursor21ColWidth = 0;
    int32_t sgScopeVarsUnitsColWidth = 0;
    int32_t sgScopeVarsScaleColWidth = 0;
    int32_t sgScopeVarsOffsetColWidth = 0;
    std::string SDLogsDir;
    std::string FaultLogsDir;
    std::string OD_ParamsDir;
    std::string ProfilesDir;
    std::string MonitorDir;
    std::string MonitorLastFile;
    std::string WallpaperImagesDir;
    int32_t MainTimerInterval = 0;  // ms; 10 to 3600000 (a 0 would stop the main loop)
    bool RebootErrorEna = false;
    bool RWColorsInvertion = false;
    bool HideInTray = false;
    bool UseDlogBT = false;
    bool TCPTransferEnable = false;
    bool ODAutoCheck = false;
    std::array<int32_t, 128> ProfileNum{};  // per CANopen node number
    // The file name of the profile chosen per node; it wins over ProfileNum while it is listed.
    std::array<std::string, 128> ProfileFile{};
    int8_t ProgLanguage = 0;                 // 0 Russian, 1 English; takes effect at the next start
    std::string TextsUpdateURL;
    int8_t TextsUpdatePeriod = 0;  // 0 never, 1 daily, 2 weekly, 3 monthly, 4 at every start
    TDateTime TimeOfLastCheckForTextsUpdate = 0;
    bool UseMonospacedFont = false;
    bool CheckParamRange = false;
    std::array<int32_t, 6> ProfilesGridColumnWidth{};
    bool RestoreOscOnNodeChange = false;
    bool RestoreMonOnNodeChange = false;
    bool RestoreTabOnNodeChange = false;
    bool ShowScopeDataTimestamp = false;
    bool InvertOscWindow = false;
    int8_t DebugLogLevel = 0;  // 0 to 5, copied into the logger whenever it is set
    int32_t DelScopesDays = 0;  // 0 to 9999; 0 keeps the oscillograms
    std::string GroupParamFormat;
    std::string OsProductName;  // of the running system; not in the file
};

extern TSettings ProgramSettings;
// Product code -> folder of the firmware file opened last for it.
extern std::map<int32_t, std::string> ProgrammerDirs;

// What loading and applying the settings change in the main window. The main window sets these when
// it is created; hooks left empty do nothing.
struct SettingsMainWindowHooks {
    std::function<void(bool on)> setHints;             // the main window's hint switch
    std::function<void(bool down)> setInvertOsc;       // sbInvertOsc and the colour of sgScopeVars
    std::function<void()> useMonospacedGridFont;       // the parameter grid in "Consolas", 9 points
};
extern SettingsMainWindowHooks SettingsHooks;

// The interface language as the file holds it, read before anything else so that the dictionary
// can be loaded before any window exists: the `ProgLanguage` value, 0 for a file without it, and
// the user's locale (0 for Russian, 1 otherwise) when the file is missing or cannot be read.
int ReadProgLanguage();
// 0 when the user's locale is Russian, else 1.
int LocaleLanguage();

// Removes the oscilloscope's day folders ("scope\yyyy-mm-dd") older than DelScopesDays days.
// Only folders are removed; names that are no date are left alone; failures are logged.
void DeleteOldScopes();
void DeleteOldScopes(TDateTime now);

// The settings document "settings\Settings.xml" that ProgramSettings is read from and saved to.
// Message boxes about the file get `parent` as their window.
class TSettingsFile {
public:
    TSettingsFile();
    ~TSettingsFile();

    // Loads the file into ProgramSettings: a missing file gives the defaults and a message; a file
    // that cannot be read is reported, kept under another name, and the defaults are used. Then
    // removes old oscilloscope days and reads the system's name.
    void Open(QWidget* parent);
    // Mode 1: the defaults; mode 0: from the settings document. False in mode 0 without a document.
    bool Load(TSettings& record, int mode) const;
    // Writes the record into the settings document and the document to the file, creating the
    // "settings" folder when needed. A failure is logged and gives false; unless `quiet` it is also
    // shown in an error box (a close that the system asks for waits for nobody), and `error` gets
    // its text.
    bool Save(const TSettings& record, QWidget* parent, bool quiet = false, std::string* error = nullptr);

    // The file's path and whether a settings document is held.
    std::string Path() const;
    bool HasDocument() const;

private:
    std::unique_ptr<XMLNode> document_;  // `root` of the settings file
};
