// The device profiles of the running program: what the scan of the profiles folder found, the
// profile the profiles window edits and the profile applied to the device on the current tab (the
// active profile, which the other subsystems read). Created once at start-up. GUI thread only.
//
// Reading the active profile from another subsystem:
//
//     if (const TProfileFull* p = ActiveDeviceProfile()) {
//         const int32_t index = p->LE_ReqDat1Index;     // the fault bank's request object
//         ...
//     } else {
//         // no profile is active: the device's objects are unknown
//     }
//
// The pointer is valid on the GUI thread until the next activation; a timer step or a run that
// outlives it copies the fields it needs (TProfileFields copies freely).
#pragma once

#include <map>

#include "panels/Profile.h"
#include "panels/ProfileFile.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class TProfileStore {
public:
    TProfileFull EditedProfile;  // shown and edited in the profiles window
    TProfileFull ActiveProfile;  // applied to the current device; FileName empty = none
    TProfilePreviews Previews;   // one per profile file, in the folder's listing order

    // Rebuilds Previews from the profiles folder: every file whose name ends in ".xml" in any case,
    // in the order Windows lists a folder (ProfileNameLess), reading only `Device`. A file that does
    // not read (a named pipe or another special file among them) is left out with one journal
    // entry; a missing folder gives no previews.
    void ScanProfiles();
    // The names of the profiles that fit the device, in Previews order.
    std::vector<std::string> Match(uint32_t productCode, uint32_t revision, uint32_t vendorKey) const;

    // Reads the named profile file into the target (FileName included). A name that is no plain
    // file name, a file that cannot be read, is no XML or has no `root`: the message "Ошибка
    // открытия файла настроек" with the path, false, and the target exactly as it was.
    bool LoadProfile(const std::string& name, TProfileFull& target);
    // Writes the profile to its file in the profiles folder (made when missing) without changing
    // it. Exists: overwrite clear and the file is there; nothing written, nothing said. Failed: a
    // journal entry naming the file once with the cause ("нет места на диске", or the system's
    // reason), and the same text in *failure for a box; the file stays as it was.
    // A profile with a kept edit (below) is written only with content that holds that edit:
    // `keptEdit` is the serial of the kept edit the profile was made from, or that the user chose
    // to write over (KeptEditSerial). Any other save of that name writes nothing and gives Exists
    // (the name is taken by the edit), so that no save of other content drops the edit unasked.
    ProfileWriteResult SaveProfile(const TProfileFull& profile, bool overwrite, std::string* failure = nullptr,
                                   uint64_t keptEdit = 0);
    // Saves an edit of a profile (the designer, the quick-add, the manufacturer key taken from the
    // device), made on the profile as it was active: on its kept edit, if it has one. When the save
    // fails (false, *failure as above) the edit is kept in memory, one per profile file: whenever
    // its profile is activated again (another tab, a new connection, an apply) the kept edit is
    // taken rather than the old file, so that the panels still show it and a later save can
    // succeed. It goes only once a save of it succeeds or it is dropped, which only the user decides
    // (DropKeptEdit, or a save over it the user agreed to).
    bool SaveProfileEdit(const TProfileFull& edit, std::string* failure = nullptr);
    // SaveProfileEdit of the active profile; false without one.
    bool SaveActiveProfile(std::string* failure = nullptr) { return Active() && SaveProfileEdit(ActiveProfile, failure); }
    // The edit of the named profile kept after a failed save; nullptr when there is none.
    const TProfileFull* KeptEdit(const std::string& name) const;
    // The serial of the named profile's kept edit, a new one for every failed save; 0 when there is
    // none. A window that shows the edit tells by it whether the edit has changed since.
    uint64_t KeptEditSerial(const std::string& name) const;
    // The profiles with a kept edit, by file name.
    std::vector<std::string> KeptEditNames() const;
    // Whether the active profile is one with a kept edit.
    bool ActiveHoldsKeptEdit() const { return Active() && KeptEdit(ActiveProfile.FileName); }
    // Tries the save of the named profile's kept edit once more: true when there is none (any
    // more), false (*failure as for SaveProfile) while it still fails.
    bool SaveKeptEdit(const std::string& name, std::string* failure = nullptr);
    // Forgets the named profile's kept edit: the profile is read from its file again when next
    // activated.
    void DropKeptEdit(const std::string& name) { kept_.erase(name); }
    // The profile file was renamed (a kept edit of it follows it) or deleted by the user (newName
    // empty: the kept edit goes with it).
    void ProfileFileMoved(const std::string& oldName, const std::string& newName);

    // Makes the named profile the active one. "" and "0", and a file that fails to load, leave no
    // active profile (the empty record). True when a profile is active afterwards. A profile with
    // a kept edit is activated as the edit, not read from its file.
    bool ActivateProfile(const std::string& name);
    // No active profile: the empty record (connection established, last device gone).
    void ClearActiveProfile();
    // The active profile; nullptr while none is active.
    const TProfileFull* Active() const { return ActiveProfile.FileName.empty() ? nullptr : &ActiveProfile; }

    // The device's manufacturer key taken into the active profile: stored, the file written over,
    // the folder scanned again. False (and nothing changed) without an active profile. When the file
    // could not be written: false, *failure as for SaveProfile, and the key stays in the profile as
    // a kept edit (SaveActiveProfile).
    bool SaveActiveVendorKey(uint32_t key, std::string* failure = nullptr);

private:
    // The unreadable files the journal has been told of, with the size and time of the file as it
    // was then: a file is reported again only once it has changed.
    std::map<std::string, std::pair<uintmax_t, std::filesystem::file_time_type>> reportedUnreadable_;
    struct KeptEditEntry {
        TProfileFull edit;
        uint64_t serial = 0;
    };
    std::map<std::string, KeptEditEntry> kept_;  // by file name: edits the profiles' files do not hold
    uint64_t lastKeptSerial_ = 0;
};

// The store of the running program (nullptr before start-up creates it); SetProfileStore installs
// one (tests: their own) and returns the one installed before.
TProfileStore* ProfileStore();
TProfileStore* SetProfileStore(TProfileStore* store);

// The active device profile of the running program; nullptr while no profile is active (or there
// is no store). This is what the other subsystems read.
const TProfileFull* ActiveDeviceProfile();

// The profiles folder (setting ProfilesDir), and the file of a profile name in it; none for a name
// that is not one plain file name (IsPlainProfileName).
std::filesystem::path ProfilesFolder();
std::optional<std::filesystem::path> ProfileFilePath(std::string_view name);
// The order in which Windows lists a folder: names compared upper-cased, code unit by code unit
// of their UTF-16 form; names equal that way by their own code units.
bool ProfileNameLess(std::string_view a, std::string_view b);

// The profile a node had chosen, in a new list of the names that fit its device: the remembered
// file name when it is listed, else the remembered position when it lies in the list, else -1.
int RememberedProfilePosition(const std::vector<std::string>& names, int32_t rememberedNum,
                              std::string_view rememberedFile);

// The profiles that fit a device, and the node's remembered choice among them (-1 none). A choice
// found by its file name at another position is remembered at that position from now on; a choice
// found by its position alone is remembered by its file name too.
struct ProfileListing {
    std::vector<std::string> names;
    int selected = -1;
};
ProfileListing ListNodeProfiles(const TProfileStore& store, int node, uint32_t productCode, uint32_t revision,
                                uint32_t vendorKey);
// The user chose position `index` of the listing for the node: kept by position and by name.
void RememberNodeProfile(int node, const std::vector<std::string>& names, int index);

// The name of a device in the names of saved files: a device of unknown type (its type name holds
// "Неизв") is named by the active profile's file name, when a profile is active.
std::string DeviceNameForFiles(const std::string& typeName);
