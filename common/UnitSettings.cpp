/*
 * Keeps the program's settings in one XML file, driven by the kKeys table, which pairs the element
 * names with TSettings members, defaults and accepted ranges. TSettingsFile::Open parses the file
 * into document_ and Load walks the table to fill a record. Save walks the same table and writes
 * the values back into that same document, so elements the table does not name survive. Open has
 * to come first: without a document, Save and a file-mode Load return false. ProgrammerDirs is
 * shared state outside the record, so reading and writing touch the global map whichever record is
 * passed. ReadProgLanguage works without any of this, from a scratch record.
 */
#include "common/UnitSettings.h"

#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "common/Paths.h"
#include "common/xmlParser.h"

#include <QGuiApplication>
#include <QLocale>
#include <variant>

TSettings ProgramSettings;
// Keyed by product code. It is not a member of TSettings, yet it is read and written together with
// the settings by the ProgrammerDirs special key.
std::map<int32_t, std::string> ProgrammerDirs;
// Callbacks through which Load applies some values to the running program. Each is tested before
// the call, so it may stay unset.
SettingsMainWindowHooks SettingsHooks;

namespace {

// Written the Windows way, so it must go through AppPath before any file call.
const char* const kSettingsFile = "settings\\Settings.xml";

// ---- the keys of the file, in the order a new file gets them ----

// Integers and booleans: Defaults column, If-missing value and the accepted range. A value outside
// the range counts as missing. Booleans take any non-zero value as 1.
struct NumberKey {
    const char* name;
    std::variant<bool TSettings::*, int8_t TSettings::*, int32_t TSettings::*> member;
    int32_t byDefault;
    // May differ from byDefault: ShowHints is 0 when there is no file at all, but 1 when the file
    // exists without that element.
    int32_t ifMissing;
    // Checked before the value is narrowed to the member's type. An int8_t member therefore needs
    // bounds within -128..127, or the cast in SetNumber would change an accepted value.
    int32_t min = INT32_MIN;
    int32_t max = INT32_MAX;
};

// Paths and texts. A path missing from the file either keeps the member as it is or takes the default.
struct TextKey {
    const char* name;
    std::string TSettings::*member;
    // A function rather than a string because a default may depend on the executable's folder,
    // which is known only at run time.
    std::string (*byDefault)();
    // True leaves the record's current text alone when the file has none. It has no effect on
    // loading the defaults, which overwrites the member in either case.
    bool keepWhenMissing;
    // Paths are subject to the kSettingsPathMax limit on reading; other texts are taken at any
    // length.
    bool isPath;
};

// Settings that do not fit one element with one "value" attribute copied straight to a member:
// lists, several attributes, or a date that needs converting. ReadSpecial and WriteSpecial each
// need a case for every one, and Load sets their defaults separately.
enum class SpecialKey { ColumnWidths, ProgrammerDirs, DateOfTextsCheck, NodeProfiles };

using Key = std::variant<NumberKey, TextKey, SpecialKey>;

std::string Empty() { return std::string(); }
std::string DefaultProfilesDir() { return kDefaultProfilesDir; }
// Ends in exactly one added "/" when the folder lacks it, so a file name can be appended directly;
// an empty folder text becomes "/".
std::string ExeFolderText()
{
    std::string dir = PathText(ExeDir());
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}
std::string DefaultGroupParamFormat() { return "%g :: %p"; }

// Inclusive limit for the widths and heights in the table and for the profile grid's columns; 0 is
// accepted too.
constexpr int32_t kMaxWidth = 100000;

// Load, Save and FindNumberKey all work from this table, so an ordinary new setting needs only a
// row here. The names are the element names in users' files: renaming one makes the old value
// count as missing. The order matters only for elements being created, since Save updates existing
// ones where they stand.
const Key kKeys[] = {
    NumberKey{"CloseQuest", &TSettings::CloseQuest, 0, 0},
    NumberKey{"UserProtectedParamWarning", &TSettings::UserProtectedParamWarning, 0, 0},
    NumberKey{"ShowHints", &TSettings::ShowHints, 0, 1},
    NumberKey{"NameColumnWidth", &TSettings::NameColumnWidth, 250, 200, 0, kMaxWidth},
    NumberKey{"ValueColumnWidth", &TSettings::ValueColumnWidth, 113, 50, 0, kMaxWidth},
    NumberKey{"UnitColumnWidth", &TSettings::UnitColumnWidth, 80, 50, 0, kMaxWidth},
    NumberKey{"panelScopeVarsHeight", &TSettings::panelScopeVarsHeight, 112, 112, 0, kMaxWidth},
    NumberKey{"sgScopeVarsCursor1ColWidth", &TSettings::sgScopeVarsCursor1ColWidth, 70, 70, 0, kMaxWidth},
    NumberKey{"sgScopeVarsCursor2ColWidth", &TSettings::sgScopeVarsCursor2ColWidth, 70, 70, 0, kMaxWidth},
    NumberKey{"sgScopeVarsCursor21ColWidth", &TSettings::sgScopeVarsCursor21ColWidth, 70, 70, 0, kMaxWidth},
    NumberKey{"sgScopeVarsUnitsColWidth", &TSettings::sgScopeVarsUnitsColWidth, 50, 50, 0, kMaxWidth},
    NumberKey{"sgScopeVarsScaleColWidth", &TSettings::sgScopeVarsScaleColWidth, 60, 60, 0, kMaxWidth},
    NumberKey{"sgScopeVarsOffsetColWidth", &TSettings::sgScopeVarsOffsetColWidth, 60, 60, 0, kMaxWidth},
    SpecialKey::ColumnWidths,
    SpecialKey::ProgrammerDirs,
    TextKey{"SDLogsDir", &TSettings::SDLogsDir, Empty, true, true},
    TextKey{"FaultLogsDir", &TSettings::FaultLogsDir, Empty, true, true},
    TextKey{"OD_ParamsDir", &TSettings::OD_ParamsDir, Empty, true, true},
    TextKey{"MonitorDir", &TSettings::MonitorDir, Empty, true, true},
    TextKey{"MonitorLastFile", &TSettings::MonitorLastFile, Empty, true, true},
    TextKey{"WallpaperImagesDir", &TSettings::WallpaperImagesDir, ExeFolderText, false, true},
    NumberKey{"ProgLanguage", &TSettings::ProgLanguage, 0, 0, 0, 1},  // default: by locale
    NumberKey{"MainTimerInterval", &TSettings::MainTimerInterval, 250, 250, 10, 3600000},
    TextKey{"ProfilesDir", &TSettings::ProfilesDir, DefaultProfilesDir, false, true},
    NumberKey{"RebootErrorEna", &TSettings::RebootErrorEna, 1, 1},
    NumberKey{"RWColorsInvertion", &TSettings::RWColorsInvertion, 0, 0},
    NumberKey{"HideInTray", &TSettings::HideInTray, 0, 0},
    NumberKey{"UseDlogBT", &TSettings::UseDlogBT, 1, 1},
    NumberKey{"TCPTransferEnable", &TSettings::TCPTransferEnable, 0, 1},
    NumberKey{"ODAutoCheck", &TSettings::ODAutoCheck, 1, 1},
    TextKey{"TextsUpdateURL", &TSettings::TextsUpdateURL, Empty, false, false},
    NumberKey{"TextsUpdatePeriod", &TSettings::TextsUpdatePeriod, 0, 0, 0, 4},
    SpecialKey::DateOfTextsCheck,
    NumberKey{"UseMonospacedFont", &TSettings::UseMonospacedFont, 0, 0},
    NumberKey{"CheckParamRange", &TSettings::CheckParamRange, 1, 1},
    NumberKey{"RestoreOscOnNodeChange", &TSettings::RestoreOscOnNodeChange, 1, 1},
    NumberKey{"RestoreMonOnNodeChange", &TSettings::RestoreMonOnNodeChange, 1, 1},
    NumberKey{"RestoreTabOnNodeChange", &TSettings::RestoreTabOnNodeChange, 1, 1},
    NumberKey{"ShowScopeDataTimestamp", &TSettings::ShowScopeDataTimestamp, 1, 1},
    NumberKey{"InvertOscWindow", &TSettings::InvertOscWindow, 0, 0},
    SpecialKey::NodeProfiles,
    NumberKey{"DebugLogLevel", &TSettings::DebugLogLevel, 5, 5, 0, 5},
    NumberKey{"DelScopesDays", &TSettings::DelScopesDays, 0, 0, 0, 9999},
    TextKey{"GroupParamFormat", &TSettings::GroupParamFormat, DefaultGroupParamFormat, false, false},
};

const char* const kDateOfTextsCheck = "TimeOfLastCheckForTextsUpdate";
const char* const kColumnWidths = "ProfilesGridColumnWidth";
// Serves both as the defaults and as the replacement for a missing or unacceptable column, so this
// key has no separate if-missing values. Index c belongs to attribute "col" + c.
const int32_t kColumnWidthDefaults[6] = {180, 169, 73, 67, 64, 48};

// Joins several lambdas into one visitor for std::visit, which picks the overload by the type the
// variant holds. A variant type that no lambda accepts is a compile error, so a new kind of key
// cannot be forgotten silently.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Widens whichever member type the key has to int32_t, so a boolean comes out as 0 or 1.
int32_t GetNumber(const TSettings& r, const NumberKey& k)
{
    return std::visit([&](auto member) { return static_cast<int32_t>(r.*member); }, k.member);
}

// The type of the member pointer selects the conversion. Only the int8_t branch can lose bits, so
// the caller has to check the range first.
void SetNumber(TSettings& r, const NumberKey& k, int32_t value)
{
    std::visit(Overloaded{[&](bool TSettings::*m) { r.*m = value != 0; },
                          [&](int8_t TSettings::*m) { r.*m = static_cast<int8_t>(value); },
                          [&](int32_t TSettings::*m) { r.*m = value; }},
               k.member);
}

bool IsBool(const NumberKey& k) { return std::holds_alternative<bool TSettings::*>(k.member); }

std::string NodeKey(int n) { return "Node" + std::to_string(n); }

// ---- reading ----

void ReadNumber(TSettings& r, const NumberKey& k, const XMLNode& settings)
{
    // A missing element gives a null node, whose attribute is then null as well, so both cases end
    // as missing below.
    const char* text = settings.findChild(k.name).findAttribute("value");
    int32_t value = 0;
    if (!text || !TryStrToInt(text, value)) {
        // Missing and non-numeric text are replaced without a log line; only a number outside the
        // range is logged.
        value = k.ifMissing;
    } else if (!IsBool(k) && (value < k.min || value > k.max)) {
        // For example, MainTimerInterval = 5 is below its minimum of 10, so it is logged and 250
        // is used.
        LogLineF(3, "TFormSettings::LoadSettings: %s = %s is out of range, %d used", k.name, text, k.ifMissing);
        value = k.ifMissing;
    }
    SetNumber(r, k, value);
}

void ReadText(TSettings& r, const TextKey& k, const XMLNode& settings)
{
    const char* text = settings.findChild(k.name).findAttribute("value");
    // The limit counts characters, not bytes: a Cyrillic letter takes two bytes in UTF-8 but
    // counts once.
    if (text && k.isPath && Utf8Length(text) > kSettingsPathMax) {
        LogLineF(3, "TFormSettings::LoadSettings: %s is longer than %zu characters, not used", k.name, kSettingsPathMax);
        // From here an overlong path behaves like a missing one: it keeps the member or takes the
        // default, as the key says.
        text = nullptr;
    }
    if (text)
        r.*k.member = text;
    else if (!k.keepWhenMissing)
        r.*k.member = k.byDefault();
}

void ReadSpecial(TSettings& r, SpecialKey k, const XMLNode& settings)
{
    switch (k) {
    case SpecialKey::ColumnWidths: {
        // Each column is judged by itself, so one bad attribute does not cost the user the other
        // five widths.
        const XMLNode widths = settings.findChild(kColumnWidths);
        for (int c = 0; c < 6; ++c) {
            const char* text = widths.findAttribute("col" + std::to_string(c));
            int32_t value = 0;
            r.ProfilesGridColumnWidth[size_t(c)] =
                text && TryStrToInt(text, value) && value >= 0 && value <= kMaxWidth ? value : kColumnWidthDefaults[c];
        }
        break;
    }
    case SpecialKey::ProgrammerDirs: {
        const XMLNode dirs = settings.findChild("ProgrammerDirs");
        // findChild moves the cursor past the element it returns, so repeated calls go through all
        // the ProgrammerDir elements until a null node ends the loop.
        int cursor = 0;
        for (XMLNode d = dirs.findChild("ProgrammerDir", &cursor); !d.isNull(); d = dirs.findChild("ProgrammerDir", &cursor)) {
            const std::string dir = d.attributeText("Dir");
            // Entries are merged into the global map, not into `r`, and those already there are
            // not cleared. When a product code occurs twice, the later element wins. A code that
            // is not a number is filed under 0.
            if (!dir.empty()) ProgrammerDirs[StrToIntDef(d.attributeText("ProductCode"), 0)] = dir;
        }
        break;
    }
    case SpecialKey::DateOfTextsCheck: {
        const char* text = settings.findChild(kDateOfTextsCheck).findAttribute("value");
        r.TimeOfLastCheckForTextsUpdate = text ? ParseDateTimeText(text, 0) : 0;
        break;
    }
    case SpecialKey::NodeProfiles:
        // Elements Node0 to Node127, one per array index. Unlike the paths with keepWhenMissing, a
        // node absent from the file resets its number to 0 and its file to empty, as does an
        // overlong path for the file.
        for (int n = 0; n < 128; ++n) {
            const XMLNode node = settings.findChild(NodeKey(n));
            const char* text = node.findAttribute("ProfileNum");
            r.ProfileNum[size_t(n)] = text ? StrToIntDef(text, 0) : 0;
            const std::string file = node.attributeText("ProfileFile");
            r.ProfileFile[size_t(n)] = Utf8Length(file) <= kSettingsPathMax ? file : std::string();
        }
        break;
    }
}

// ---- writing ----

// The first element of that name, appended when there is none.
XMLNode Element(XMLNode& parent, const char* name)
{
    XMLNode e = parent.findChild(name);
    return e.isNull() ? parent.newChild(name) : e;
}

// Creates the element when it is missing, so saving works alike for a fresh document and for one
// read from disk.
void SetValue(XMLNode& settings, const char* name, const char* attribute, const std::string& text)
{
    Element(settings, name).setAttribute(text, nullptr, attribute);
}

void WriteSpecial(const TSettings& r, SpecialKey k, XMLNode& settings)
{
    switch (k) {
    case SpecialKey::ColumnWidths: {
        XMLNode widths = Element(settings, kColumnWidths);
        for (int c = 0; c < 6; ++c)
            widths.setAttribute(std::to_string(r.ProfilesGridColumnWidth[size_t(c)]), nullptr, "col" + std::to_string(c));
        break;
    }
    case SpecialKey::ProgrammerDirs: {
        // The old list is dropped and rebuilt, because updating it in place would leave entries
        // that are no longer in the map. The new element goes to the end of the settings.
        settings.findChild("ProgrammerDirs").deleteSubtree();
        XMLNode dirs = settings.newChild("ProgrammerDirs");
        for (const auto& [code, dir] : ProgrammerDirs) {
            XMLNode d = dirs.newChild("ProgrammerDir");
            d.newAttribute("ProductCode", std::to_string(code));
            d.newAttribute("Dir", dir);
        }
        break;
    }
    case SpecialKey::DateOfTextsCheck:
        SetValue(settings, kDateOfTextsCheck, "value", FormatDateTimeText(r.TimeOfLastCheckForTextsUpdate));
        break;
    case SpecialKey::NodeProfiles:
        for (int n = 0; n < 128; ++n) {
            SetValue(settings, NodeKey(n).c_str(), "ProfileNum", std::to_string(r.ProfileNum[size_t(n)]));
            const std::string& file = r.ProfileFile[size_t(n)];
            // No profile file is stored as no attribute at all; merely skipping the write would
            // leave the previous path in the document to return at the next load.
            if (file.empty()) Element(settings, NodeKey(n).c_str()).removeAttribute("ProfileFile");
            else SetValue(settings, NodeKey(n).c_str(), "ProfileFile", file);
        }
        break;
    }
}

QString SettingsPathText() { return QString::fromStdString(PathText(AppPath(kSettingsFile))); }

// The system's name for the log and the firmware tools: PRETTY_NAME of /etc/os-release.
std::string ReadOsProductName()
{
    std::string text;
    if (!ReadFileBytes("/etc/os-release", text, nullptr, 64 * 1024)) return "Unknown OS";
    for (const std::string& line : SplitString(text, "\n", false)) {
        if (line.rfind("PRETTY_NAME=", 0) != 0) continue;
        // 12 is the length of "PRETTY_NAME=".
        std::string value = line.substr(12);
        // Quotes go only as a matching pair. The size check keeps a lone quote from being taken
        // for both ends: PRETTY_NAME="Debian" gives Debian, while a value of one quote stays as it
        // is.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}

// An unknown name is a programming error, not bad input, hence the logic_error; ReadProgLanguage
// does not handle it.
const NumberKey& FindNumberKey(std::string_view name)
{
    for (const Key& key : kKeys)
        if (const auto* k = std::get_if<NumberKey>(&key); k && k->name == name) return *k;
    throw std::logic_error("no settings key " + std::string(name));
}

}  // namespace

// ---- free functions ----

int LocaleLanguage() { return QLocale::system().language() == QLocale::Russian ? 0 : 1; }

// Gets the language without a TSettingsFile and without changing ProgramSettings. The locale
// decides when the file is missing or unreadable. A readable file that lacks the key, or has a
// value other than 0 or 1, gives 0 instead, the key's if-missing value.
int ReadProgLanguage()
{
    const fs::path file = AppPath(kSettingsFile);
    std::error_code ec;
    if (!fs::exists(file, ec)) return LocaleLanguage();
    try {
        TSettings record;
        ReadNumber(record, FindNumberKey("ProgLanguage"), LoadXmlFile(file).findChild("current_settings"));
        return record.ProgLanguage;
    } catch (const XMLException& e) {
        LogLine(2, std::string("ReadProgLanguage: ") + e.what());
        return LocaleLanguage();
    }
}

void DeleteOldScopes() { DeleteOldScopes(Now()); }

// Removes day folders under "scope" that are older than DelScopesDays, so the settings must be
// loaded first. A limit of 0 turns the cleaning off.
void DeleteOldScopes(TDateTime now)
{
    const int32_t days = ProgramSettings.DelScopesDays;
    const fs::path folder = AppPath("scope");
    std::error_code ec;
    if (days <= 0 || !fs::is_directory(folder, ec)) return;
    // `ec` belongs to the iteration alone, and an error in it ends the scan. The body uses its own
    // codes, so a folder that cannot be examined or removed does not stop the others from being
    // handled.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // Only names shaped like 2024-03-05 are considered, so other content of the folder is left
        // alone.
        if (name.size() != 10 || name[4] != '-' || name[7] != '-') continue;
        int year = 0, month = 0, day = 0;
        TDateTime date = 0;
        // Requires plain digits and builds the number in `out`, which has to start at 0: "2024"
        // goes through 2, 20, 202 to 2024.
        const auto digits = [&](size_t at, size_t n, int& out) {
            for (size_t i = at; i < at + n; ++i) {
                if (name[i] < '0' || name[i] > '9') return false;
                out = out * 10 + (name[i] - '0');
            }
            return true;
        };
        if (!digits(0, 4, year) || !digits(5, 2, month) || !digits(8, 2, day)) continue;
        // TryEncodeDate drops impossible dates such as month 13. The difference is in days and
        // `date` is midnight: with a limit of 1, the folder of 5 March is still kept at 00:00 on 6
        // March and goes at any later moment.
        if (!TryEncodeDate(year, month, day, date) || now - date <= days) continue;
        std::error_code kind;
        if (!it->is_directory(kind)) continue;  // only the oscilloscope's day folders go
        std::error_code removed;
        fs::remove_all(it->path(), removed);
        if (removed) LogLine(3, "DeleteOldScopes: cannot remove " + PathText(it->path()) + ": " + removed.message());
    }
}

// ---- the settings file ----

TSettingsFile::TSettingsFile() = default;
// Defined here, where xmlParser.h makes XMLNode a complete type, as unique_ptr needs in order to
// delete document_.
TSettingsFile::~TSettingsFile() = default;

// Always leaves ProgramSettings usable: from the file, or with the defaults and a message to the
// user when it is missing or damaged. The steps after the branches rely on the loaded values, so
// they must stay behind them.
void TSettingsFile::Open(QWidget* parent)
{
    const fs::path file = AppPath(kSettingsFile);
    std::error_code ec;
    if (fs::exists(file, ec)) {
        try {
            // LoadXmlFile throws before the assignment, so a damaged file leaves document_ as it
            // was, not half-filled.
            document_ = std::make_unique<XMLNode>(LoadXmlFile(file));
            Load(ProgramSettings, 0);
        } catch (const XMLException& e) {
            // A damaged file is kept for the user under another name, and the program starts with
            // the defaults; the next save writes a fresh file.
            LogLine(2, std::string("TSettingsFile: ") + e.what());
            const fs::path kept = KeepDamagedFile(file);
            QString message = TranslateText("Файл настроек ") + SettingsPathText() +
                              TranslateText(" не удалось прочитать:") + "\n" + QString::fromStdString(e.what()) + "\n";
            if (kept.empty())
                message += TranslateText("Применены настройки по умолчанию; файл не будет перезаписан");
            else
                message += TranslateText("Применены настройки по умолчанию; файл сохранён как ") +
                           QString::fromStdString(PathText(kept));
            ShowError(message, TranslateText("Ошибка"), parent);
            // A fresh document is made only once the damaged file has been moved aside. Otherwise
            // document_ stays empty, Save refuses to work, and the user's file is not overwritten,
            // as the message promises.
            if (!kept.empty()) document_ = std::make_unique<XMLNode>(MakeXmlFileTop().childAt(0));
            Load(ProgramSettings, 1);
        }
    } else {
        document_ = std::make_unique<XMLNode>(MakeXmlFileTop().childAt(0));
        Load(ProgramSettings, 1);
        LogLine(3, "TSettingsFile: " + PathText(file) + " not found; the defaults apply");
        ShowMessage(TranslateText("Файл настроек ") + SettingsPathText() +
                        TranslateText(" не найден. Применены настройки по умолчанию"),
                    parent);
    }
    // Loading the defaults does not touch the logger, so the level is set here for those branches
    // too.
    if (GlobalLogger) GlobalLogger->level = ProgramSettings.DebugLogLevel;
    DeleteOldScopes();
    // Comes after Load because loading the defaults puts "Unknown OS" in this field. It has no row
    // in kKeys and is never saved.
    ProgramSettings.OsProductName = ReadOsProductName();
    LogLine(5, QGuiApplication::applicationDisplayName().toStdString() + " [" + ProgramSettings.OsProductName + "]");
}

std::string TSettingsFile::Path() const { return PathText(AppPath(kSettingsFile)); }
// Guards Load and Save against both an absent document and a null node.
bool TSettingsFile::HasDocument() const { return document_ && !document_->isNull(); }

// Mode 1 fills the record with defaults and needs no document; any other mode reads document_.
// Defaults neither call the hooks nor change ProgrammerDirs.
bool TSettingsFile::Load(TSettings& record, int mode) const
{
    if (mode == 1) {
        for (const Key& key : kKeys) {
            std::visit(Overloaded{[&](const NumberKey& k) { SetNumber(record, k, k.byDefault); },
                                  [&](const TextKey& k) { record.*k.member = k.byDefault(); },
                                  [&](SpecialKey) {}},
                       key);
        }
        // Must follow the loop, which has just stored the table's 0 for this key.
        record.ProgLanguage = static_cast<int8_t>(LocaleLanguage());
        record.ProfileNum.fill(0);
        record.ProfileFile.fill(std::string());
        std::copy(std::begin(kColumnWidthDefaults), std::end(kColumnWidthDefaults), record.ProfilesGridColumnWidth.begin());
        record.TimeOfLastCheckForTextsUpdate = 0;
        record.OsProductName = "Unknown OS";
        return true;
    }
    if (!HasDocument()) return false;
    const XMLNode settings = document_->findChild("current_settings");
    for (const Key& key : kKeys) {
        std::visit(Overloaded{[&](const NumberKey& k) { ReadNumber(record, k, settings); },
                              [&](const TextKey& k) { ReadText(record, k, settings); },
                              [&](SpecialKey k) { ReadSpecial(record, k, settings); }},
                   key);
    }
    // Only the live settings affect the running program; loading into another record changes no
    // hints, fonts or log level. The monospaced font is only ever switched on here, so turning the
    // setting off does not restore the former font.
    if (&record == &ProgramSettings) {
        if (SettingsHooks.setHints) SettingsHooks.setHints(record.ShowHints);
        if (record.UseMonospacedFont && SettingsHooks.useMonospacedGridFont) SettingsHooks.useMonospacedGridFont();
        if (SettingsHooks.setInvertOsc) SettingsHooks.setInvertOsc(record.InvertOscWindow);
        if (GlobalLogger) GlobalLogger->level = record.DebugLogLevel;
    }
    return true;
}

// Returns false without a message or *error when there is no document. After a failed write,
// *error is filled and the failure logged even when `quiet`, which suppresses only the dialog.
bool TSettingsFile::Save(const TSettings& record, QWidget* parent, bool quiet, std::string* error)
{
    if (!HasDocument()) return false;
    // Values go into the document in memory first. If the write then fails, they stay there, and
    // the next Save overwrites them with its own record.
    XMLNode settings = Element(*document_, "current_settings");
    for (const Key& key : kKeys) {
        std::visit(Overloaded{[&](const NumberKey& k) { SetValue(settings, k.name, "value", std::to_string(GetNumber(record, k))); },
                              [&](const TextKey& k) { SetValue(settings, k.name, "value", record.*k.member); },
                              [&](SpecialKey k) { WriteSpecial(record, k, settings); }},
                   key);
    }
    const fs::path file = AppPath(kSettingsFile);
    try {
        SaveXmlFile(*document_, file);  // makes a missing "settings" folder
    } catch (const XMLException& e) {
        LogLine(2, std::string("TSettingsFile::Save: ") + e.what());
        if (error) *error = e.what();
        if (!quiet)
            ShowError(TranslateText("Не удалось сохранить настройки в файл ") + QString::fromStdString(PathText(file)) +
                      "\n" + QString::fromStdString(e.what()),
                  TranslateText("Ошибка"), parent);
        return false;
    }
    return true;
}
