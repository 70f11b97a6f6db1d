/*
 * Keeps the previews of the profiles folder, the active profile and the edits that could not be
 * written, and moves profiles between these and their files. ScanProfiles fills Previews, Match
 * picks from them for a device, and ActivateProfile makes one active, from its kept edit if there
 * is one, otherwise from its file. A failed SaveProfileEdit puts the edit into kept_; from then on
 * SaveProfile refuses to write that name unless the caller passes the serial of that edit. The
 * free functions keep each node's choice in ProgramSettings and give access to the one registered
 * store.
 */
#include "panels/ProfileStore.h"

#include "canopen/ErrorReporter.h"
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/UnitSettings.h"

#include <QString>
#include <algorithm>
#include <system_error>

namespace {

// Not owned: SetProfileStore swaps the pointer and deletes nothing, so a store must be taken out
// here before it is destroyed.
TProfileStore* gStore = nullptr;

const char* const kOpenFailed = TRANSLATABLE("Ошибка открытия файла настроек");

// Ignores case, so "A.XML" counts too. The cast to unsigned char is needed because std::tolower is
// undefined for negative values, which bytes of non-ASCII names can be.
bool HasXmlSuffix(std::string_view name)
{
    if (name.size() < 4) return false;
    const std::string_view tail = name.substr(name.size() - 4);
    static const char kSuffix[] = ".xml";
    for (size_t i = 0; i < 4; ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(tail[i]))) != kSuffix[i]) return false;
    return true;
}

// A message of several lines as one journal line.
std::string OneLine(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

}  // namespace

std::filesystem::path ProfilesFolder() { return AppPath(ProgramSettings.ProfilesDir); }

// The name is checked before it is joined to the folder, as a separator or ".." in it would lead
// elsewhere. Callers must handle the empty result.
std::optional<std::filesystem::path> ProfileFilePath(std::string_view name)
{
    if (!IsPlainProfileName(name)) return std::nullopt;
    return ProfilesFolder() / PathFromText(name);
}

// Compares upper-cased UTF-16 units, then puts the shorter name first, so "a.xml" comes before
// "B.xml" although 'a' has the higher code.
bool ProfileNameLess(std::string_view a, std::string_view b)
{
    const QString qa = QString::fromUtf8(a.data(), static_cast<qsizetype>(a.size()));
    const QString qb = QString::fromUtf8(b.data(), static_cast<qsizetype>(b.size()));
    const qsizetype n = std::min(qa.size(), qb.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t ua = QChar::toUpper(static_cast<char32_t>(qa[i].unicode()));
        const char32_t ub = QChar::toUpper(static_cast<char32_t>(qb[i].unicode()));
        if (ua != ub) return ua < ub;
    }
    if (qa.size() != qb.size()) return qa.size() < qb.size();
    // Names that differ in case alone get a fixed order here instead of counting as equal, so
    // sorting them gives the same result each time.
    return qa < qb;
}

// The file name wins over the number. With names {a, b, c} and number 0, the file "c" gives 2, an
// unlisted file gives 0, and number 5 with an unlisted file gives -1.
int RememberedProfilePosition(const std::vector<std::string>& names, int32_t rememberedNum,
                              std::string_view rememberedFile)
{
    if (!rememberedFile.empty()) {
        const auto it = std::find(names.begin(), names.end(), rememberedFile);
        if (it != names.end()) return static_cast<int>(it - names.begin());
    }
    return rememberedNum >= 0 && rememberedNum < static_cast<int32_t>(names.size()) ? rememberedNum : -1;
}

// Not a pure query: a position that is found is written back to ProgramSettings. For a node out of
// range the names are still returned, without a selection.
ProfileListing ListNodeProfiles(const TProfileStore& store, int node, uint32_t productCode, uint32_t revision,
                                uint32_t vendorKey)
{
    ProfileListing listing;
    listing.names = store.Match(productCode, revision, vendorKey);
    if (node < 0 || node >= static_cast<int>(ProgramSettings.ProfileNum.size())) return listing;
    const auto n = static_cast<size_t>(node);
    // A reference, so the assignment further down changes the setting itself. The range check
    // above uses ProfileNum's size, so ProfileFile must have at least as many entries.
    std::string& file = ProgramSettings.ProfileFile[n];
    listing.selected = RememberedProfilePosition(listing.names, ProgramSettings.ProfileNum[n], file);
    // Leaves both remembered values alone, so the choice can apply again when a fitting profile is
    // listed later.
    if (listing.selected < 0) return listing;
    ProgramSettings.ProfileNum[n] = listing.selected;
    // A choice made by position (no file remembered, or one that is gone) is remembered by its file
    // from now on: a file that sorts before it later must not take its place. A remembered file
    // that still exists, but does not fit the device now on the node, stays the user's choice.
    const bool fileExists = std::any_of(store.Previews.begin(), store.Previews.end(),
                                        [&](const TProfilePreview& p) { return p.FileName == file; });
    // With number 1, no file and the names {a.xml, b.xml}, "b.xml" is remembered here; if "a0.xml"
    // appears later, the lookup by file finds "b.xml" at 2, where the number alone would now pick
    // "a0.xml".
    if (file.empty() || !fileExists) file = listing.names[static_cast<size_t>(listing.selected)];
    return listing;
}

// The index must be a position in the very list passed along. One outside it is stored as given
// with an empty file name, so -1 leaves the node without a choice.
void RememberNodeProfile(int node, const std::vector<std::string>& names, int index)
{
    if (node < 0 || node >= static_cast<int>(ProgramSettings.ProfileNum.size())) return;
    const auto n = static_cast<size_t>(node);
    ProgramSettings.ProfileNum[n] = index;
    ProgramSettings.ProfileFile[n] = index >= 0 && index < static_cast<int>(names.size()) ? names[size_t(index)] : std::string();
}

// The type name is replaced when it contains the text below, in this exact case, and a profile is
// active; otherwise it is returned unchanged.
std::string DeviceNameForFiles(const std::string& typeName)
{
    const TProfileFull* active = ActiveDeviceProfile();
    return active && typeName.find("Неизв") != std::string::npos ? active->FileName : typeName;
}

// Rebuilds Previews from the folder in two passes: first the names are collected and sorted, then
// each file's identity part is read. A file that cannot be read gets no preview and does not stop
// the scan.
void TProfileStore::ScanProfiles()
{
    Previews.clear();
    const std::filesystem::path folder = ProfilesFolder();
    std::error_code ec;
    std::vector<std::string> names;
    // A missing folder sets ec at once and the scan ends with no previews; an error while
    // advancing ends the loop with the names found so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A folder is no profile; anything else named so (a named pipe among them) is read as a file
        // that may be damaged, and reported when it does not read.
        std::error_code typeError;
        // Uses its own error code: a failed type query on one entry must not end the loop through
        // ec.
        if (it->is_directory(typeError)) continue;
        std::string name = PathText(it->path().filename());
        if (HasXmlSuffix(name)) names.push_back(std::move(name));
    }
    // A directory is listed in no specified order; sorting gives Previews a repeatable one.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) { return ProfileNameLess(a, b); });

    // Collected anew in each scan and then put in place of reportedUnreadable_. A file that reads
    // again or is gone is thereby forgotten, and is reported afresh should it fail later.
    std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> unreadable;
    for (const std::string& name : names) {
        TProfilePreview preview;
        preview.FileName = name;
        const std::filesystem::path file = folder / PathFromText(name);
        std::string why;
        if (!ReadProfilePreview(file, preview, &why)) {
            // One journal row per state of the file, however often the folder is scanned.
            std::error_code stampError;
            // Size and write time stand for the file's state: a damaged file scanned three times
            // unchanged is reported once, and again after it was altered. If a query fails it
            // returns a fixed error value, so such a file is not reported on each scan either.
            const auto stamp = std::make_pair(std::filesystem::file_size(file, stampError),
                                              std::filesystem::last_write_time(file, stampError));
            const auto known = reportedUnreadable_.find(name);
            if (known == reportedUnreadable_.end() || known->second != stamp) {
                LogLine(2, "TProfileStore::ScanProfiles: " + OneLine(why));
                ReportError(TranslateText(std::string(kOpenFailed)) + PathText(file), true);
            }
            unreadable[name] = stamp;
            continue;
        }
        Previews.push_back(std::move(preview));
    }
    reportedUnreadable_ = std::move(unreadable);
    LogLineF(5, "TProfileStore::ScanProfiles: %zu profiles in %s", Previews.size(), PathText(folder).c_str());
}

std::vector<std::string> TProfileStore::Match(uint32_t productCode, uint32_t revision, uint32_t vendorKey) const
{
    return MatchProfiles(Previews, productCode, revision, vendorKey);
}

// Works on a local record and assigns target last, so each failure leaves target as it was. A
// failure is logged and shown to the user here. Reads the file even if a kept edit exists;
// ActivateProfile looks for that first.
bool TProfileStore::LoadProfile(const std::string& name, TProfileFull& target)
{
    const std::optional<std::filesystem::path> file = ProfileFilePath(name);
    const std::string shown = PathText(file ? *file : ProfilesFolder() / PathFromText(name));
    TProfileFull read;
    // The reason logged when the name is refused and ReadProfileFile is not called; otherwise that
    // call replaces it on failure.
    std::string why = "not a plain file name";
    if (!file || !ReadProfileFile(*file, read, &why)) {
        LogLine(2, "TProfileStore::LoadProfile: '" + name + "': " + OneLine(why));
        ShowMessage(TranslateText(kOpenFailed) + QString::fromStdString(shown));
        return false;
    }
    if (CountProfileComponents(read) > kProfileComponentsMax) {
        LogLine(2, "TProfileStore::LoadProfile: '" + name + "': too many components");
        ShowMessage(QString::fromStdString(
            FormatTranslated("Профиль %s не загружен: в его панелях больше %d компонентов", shown.c_str(), kProfileComponentsMax)));
        return false;
    }
    // ReadProfileFile leaves these two as they are in the fresh record, so they are set here.
    read.FileName = name;
    read.RenamePanelIndex = target.RenamePanelIndex;
    target = std::move(read);
    return true;
}

// keptEdit is the serial of the kept edit that the profile already contains. Exists has two
// causes: the file is there and overwrite is false, or a kept edit with another serial stands in
// the way. In neither case is an error reported or *failure set.
ProfileWriteResult TProfileStore::SaveProfile(const TProfileFull& profile, bool overwrite, std::string* failure,
                                              uint64_t keptEdit)
{
    const auto kept = kept_.find(profile.FileName);
    if (kept != kept_.end() && kept->second.serial != keptEdit) {
        // The file's edit that could not be saved is newer than what is to be written now: writing
        // would drop it unasked.
        LogLine(3, "TProfileStore::SaveProfile: '" + profile.FileName +
                       "' not written: its unsaved edit is not in what was to be written");
        return ProfileWriteResult::Exists;
    }
    const std::optional<std::filesystem::path> file = ProfileFilePath(profile.FileName);
    std::string why = "the profile has no plain file name";
    const ProfileWriteResult result =
        file ? WriteProfileFile(*file, profile, overwrite, &why) : ProfileWriteResult::Failed;
    if (result == ProfileWriteResult::Failed) {
        const std::string shown = PathText(ProfilesFolder() / PathFromText(profile.FileName));
        LogLine(2, "TProfileStore::SaveProfile: '" + shown + "': " + OneLine(why));
        // The file once, then the cause, as the parameter sets' saves say it.
        const std::string text =
            TranslateText("Не удалось сохранить профиль устройства ").toStdString() + shown + ": " + WriteFailureCause(why);
        ReportError(text, true);
        if (failure) *failure = text;
    } else if (result == ProfileWriteResult::Saved && kept != kept_.end()) {
        // The file holds the kept edit now (the next activation reads it).
        kept_.erase(kept);
    }
    return result;
}

// False does not mean the edit is lost: it is held in kept_, where ActivateProfile and
// SaveKeptEdit find it.
bool TProfileStore::SaveProfileEdit(const TProfileFull& edit, std::string* failure)
{
    // The edit was made on the profile as it was active, which is its kept edit when it has one.
    if (SaveProfile(edit, true, failure, KeptEditSerial(edit.FileName)) == ProfileWriteResult::Saved) return true;
    KeptEditEntry& kept = kept_[edit.FileName];
    kept.edit = edit.Clone();
    // ActivateProfile clones this record whole, so an index left in it would come back with the
    // profile.
    kept.edit.RenamePanelIndex = -1;
    // Each failed save gets a new serial, which makes older ones stale: whoever holds 5 can save
    // while the entry has 5, but gets Exists once a further failed edit has made it 6.
    kept.serial = ++lastKeptSerial_;
    return false;
}

// The pointer leads into kept_ and is valid until the entry is erased, which a successful save of
// that name does.
const TProfileFull* TProfileStore::KeptEdit(const std::string& name) const
{
    const auto found = kept_.find(name);
    return found == kept_.end() ? nullptr : &found->second.edit;
}

uint64_t TProfileStore::KeptEditSerial(const std::string& name) const
{
    const auto found = kept_.find(name);
    return found == kept_.end() ? 0 : found->second.serial;
}

std::vector<std::string> TProfileStore::KeptEditNames() const
{
    std::vector<std::string> names;
    for (const auto& entry : kept_) names.push_back(entry.first);
    return names;
}

bool TProfileStore::SaveKeptEdit(const std::string& name, std::string* failure)
{
    const TProfileFull* kept = KeptEdit(name);
    // Nothing kept means nothing left to write, which counts as success.
    if (!kept) return true;
    // A copy: the save drops the kept edit when it succeeds.
    const TProfileFull edit = kept->Clone();
    return SaveProfile(edit, true, failure, KeptEditSerial(name)) == ProfileWriteResult::Saved;
}

// To be called after a profile file was renamed or deleted, an empty newName meaning deleted. A
// renamed file's edit keeps its serial, so a holder of that serial can still save it.
void TProfileStore::ProfileFileMoved(const std::string& oldName, const std::string& newName)
{
    const auto found = kept_.find(oldName);
    if (found == kept_.end()) return;
    KeptEditEntry edit = std::move(found->second);
    kept_.erase(found);
    if (newName.empty()) {
        LogLine(3, "TProfileStore: the profile " + oldName + " was deleted; its unsaved edit goes with it");
        return;
    }
    // Must change together with the key: SaveProfile takes both the kept_ lookup and the path to
    // write from FileName.
    edit.edit.FileName = newName;
    kept_[newName] = std::move(edit);
}

// Returns whether the named profile is active afterwards. When it cannot be loaded the active one
// is cleared, so a previous device's profile does not stay in use.
bool TProfileStore::ActivateProfile(const std::string& name)
{
    if (const TProfileFull* kept = KeptEdit(name); kept && !name.empty()) {
        // If this profile is active already, its record is left in place, with whatever was
        // changed in it since.
        if (ActiveProfile.FileName != name) ActiveProfile = kept->Clone();
        LogLine(4, "TProfileStore::ActivateProfile: " + name + " (as edited: its file could not be saved)");
        return true;
    }
    // The name "0" counts as no profile, like an empty one.
    if (name.empty() || name == "0") {
        ClearActiveProfile();
        return false;
    }
    TProfileFull loaded;
    if (!LoadProfile(name, loaded)) {
        ClearActiveProfile();
        return false;
    }
    ActiveProfile = std::move(loaded);
    LogLine(4, "TProfileStore::ActivateProfile: " + name);
    return true;
}

void TProfileStore::ClearActiveProfile() { ActiveProfile = TProfileFull(); }

// The key stays in the active profile even if the save fails. The rescan runs in both cases, so
// that Previews again show what the files hold. With no active profile it returns false and leaves
// *failure alone.
bool TProfileStore::SaveActiveVendorKey(uint32_t key, std::string* failure)
{
    if (!Active()) return false;
    ActiveProfile.VendorToken = key;
    const bool saved = SaveActiveProfile(failure);
    ScanProfiles();
    return saved;
}

TProfileStore* ProfileStore() { return gStore; }

// Returns the previous store so that a caller can put it back later.
TProfileStore* SetProfileStore(TProfileStore* store)
{
    TProfileStore* previous = gStore;
    gStore = store;
    return previous;
}

// Callers need not check for a store first: without one the result is null.
const TProfileFull* ActiveDeviceProfile() { return gStore ? gStore->Active() : nullptr; }
