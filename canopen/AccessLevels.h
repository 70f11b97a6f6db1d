// Access levels: what the user may change, and the 64-byte record that holds the current level,
// the password digests and the temporary level's times (stored XOR-masked in "access.bin"). The
// level window is TFormAccessLevel (shell/windows/UnitAccessLevel.h).
//
// Every rule of the levels is answered here, so that each window that enforces one asks the same
// question: the grids and the tree, the value captions, the control panels, the parameter-set
// files, the commands of the menus and the group operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/DateTime.h"

// The item index of the level choice: "Пользователь", "Наладчик", "Мастер", "Временный Наладчик",
// "Временный Мастер".
enum TAccessLevel : uint8_t {
    ACCESS_USER = 0,
    ACCESS_ADJUSTER = 1,       // password 1
    ACCESS_MASTER = 2,         // password 2
    ACCESS_TEMP_ADJUSTER = 3,  // temporary
    ACCESS_TEMP_MASTER = 4,    // temporary
};
constexpr int kAccessLevelCount = 5;

struct AccessBlock {
    uint8_t AskPassword = 0;  // ask for the password at start
    uint8_t Level = ACCESS_USER;
    uint8_t Password1[16] = {};  // MD5 of the level-1 password
    uint8_t Password2[16] = {};  // MD5 of the level-2 password
    uint8_t Unused1[6] = {};     // kept as read
    double GrantTime = 0.0;      // temporary level: granted at (days since 1899-12-30)
    double ExpiryTime = 0.0;     // ... and expires at
    int32_t SecondsLeft = 0;
    uint8_t Unused2[4] = {};     // kept as read
};
static_assert(sizeof(AccessBlock) == 64, "access.bin holds exactly the record");
static_assert(offsetof(AccessBlock, Password2) == 18 && offsetof(AccessBlock, GrantTime) == 40 &&
                  offsetof(AccessBlock, ExpiryTime) == 48 && offsetof(AccessBlock, SecondsLeft) == 56,
              "access.bin layout");

// GUI thread only.
extern AccessBlock CurrentAccess;

// ---- what each level allows ----

// "Мастер" and "Временный Мастер".
bool IsMasterLevel(int level);
// "Временный Наладчик" and "Временный Мастер", granted by a response code for a time.
bool IsTemporaryLevel(int level);
// The commands that need "Наладчик или Мастер": the test mode, the parameter-load window, both
// firmware programmers, the quick parameter load and the bootloader activator; the group
// operations window shows its low-level panels (and hides its erasable-sectors mask) otherwise.
bool LevelAllowsServiceCommands(int level);
// Writing an element with these flags (OD_FLAG_* of the element): never a read-only one, a
// Master-only one at the Master levels, any other at every level but "Пользователь". The grids'
// access letters are green exactly when this holds; writing control-panel components too.
bool LevelMayWriteElement(int level, uint8_t flags);
// The same by the access class of a type word (bits 15-14).
bool LevelMayWriteClass(int level, int accessClass);
// Master-only elements listed in the object tree and the page lists, their values shown in the
// captions ("**********" otherwise), and control-panel components bound to them shown.
bool LevelShowsMasterOnly(int level);
// Master-only elements keep their marks when a parameter-set file is read (unless protected
// objects are allowed): at the Master levels only. Every other level unchecks them, the temporary
// "Наладчик" included.
bool LevelKeepsMasterOnlyMarks(int level);
// Control-panel buttons whose kind field is 1: enabled at "Наладчик" and "Мастер" only.
bool LevelAllowsKind1PanelButtons(int level);
// The level an edit of an element with these flags lacks, as the Russian text the refusal names
// ("Наладчик или Мастер", "Мастер"); nullptr when the level is no obstacle. Read-only elements are
// refused before this question, by no level.
const char* RequiredLevelToEdit(int level, uint8_t flags);
// "Для редактирования параметра IIII.SS требуется уровень доступа <level>." in the interface
// language, for a refusal of RequiredLevelToEdit.
std::string EditRefusalText(int index, int subindex, const char* requiredLevel);

// ---- passwords and access.bin ----

constexpr uint8_t kAccessFileKey = 0x9E;
constexpr const char* kAccessFileName = "access.bin";
using AccessDigest = std::array<uint8_t, 16>;
// The digests a missing or damaged access.bin falls back to (the default passwords are listed in
// README.md).
extern const AccessDigest kDefaultPassword1Digest;
extern const AccessDigest kDefaultPassword2Digest;

// The MD5 of the typed text's windows-1251 bytes, as typed (no trimming).
AccessDigest PasswordDigest(const std::string& utf8Text);
// A digest beginning with byte 0 cannot be stored: the start-up would take the file for damaged.
bool DigestStorable(const AccessDigest& digest);
// The digest of a password level (1 or 2) in the record.
AccessDigest LevelDigest(const AccessBlock& block, int level);

// The longest validity of a temporary level a response code gives.
constexpr int32_t kTemporaryAccessMaxMinutes = 9999;
// A temporary grant a response code can give: its expiry at most kTemporaryAccessMaxMinutes after
// the grant (not before it), and 0 to kTemporaryAccessMaxMinutes * 60 seconds left.
bool TemporaryGrantPlausible(const AccessBlock& block);

// The file's 64 bytes and back (every byte XOR-ed with the key).
std::array<uint8_t, 64> EncodeAccessBlock(const AccessBlock& block);
AccessBlock DecodeAccessBlock(const uint8_t (&bytes)[64]);
// The start-up reading: `block` takes the file's record when it has exactly 64 bytes; a file that
// is missing, of another size or with a level digest beginning with 0 gives the built-in digests,
// the ask flag 1, level 0 and grant time 0 (other fields as read, or zero). False when it fell back.
// A temporary level whose times are not plausible is read with 0 seconds left: it has expired.
bool ReadAccessFile(const std::filesystem::path& file, AccessBlock& block);
// Reads "access.bin" of the executable's folder into CurrentAccess.
bool ReadAccessBlock();
// Writes CurrentAccess to "access.bin" (replaced whole, never half-written); a failure is logged,
// put into the error journal unless `report` is false (the folder was said closed already), and
// the change stays in memory.
bool SaveAccessBlock(bool report = true);

// The clock of the temporary level (tests replace it).
extern std::function<TDateTime()> AccessClock;
