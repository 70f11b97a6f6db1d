/*
 * Answers what each access level permits, and moves the level record between memory and its masked
 * file. The permission functions work only on the level and flags passed to them, while
 * ReadAccessBlock and SaveAccessBlock work on the shared CurrentAccess. On reading, the bytes are
 * unmasked, then both digests are checked, then a temporary level's times; a bad digest brings in
 * the built-in values, bad times only end the countdown. Saving encodes the whole record and
 * replaces the file.
 */
#include "canopen/AccessLevels.h"

#include "canopen/ErrorReporter.h"
#include "canopen/OdElement.h"
#include "canopen/TypeWord.h"
#include "common/Cp1251.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Md5.h"
#include "common/Numbers.h"
#include "common/Paths.h"

#include <bit>
#include <cstring>

// The record is copied to and from bytes with memcpy, so a big-endian host would store the doubles
// and SecondsLeft in reversed byte order.
static_assert(std::endian::native == std::endian::little, "access.bin is the record's little-endian image");

// Until ReadAccessBlock runs, this holds the struct's defaults: ACCESS_USER and zeroed digests.
AccessBlock CurrentAccess;
std::function<TDateTime()> AccessClock = [] { return Now(); };

// MD5 of "naladchik" and "master".
const AccessDigest kDefaultPassword1Digest = {0x78, 0xf4, 0x36, 0xc5, 0x82, 0xb2, 0xcd, 0x0d,
                                              0x72, 0x14, 0x4f, 0x78, 0x72, 0x68, 0xcd, 0x36};
const AccessDigest kDefaultPassword2Digest = {0xeb, 0x0a, 0x19, 0x17, 0x97, 0x62, 0x4d, 0xd3,
                                              0xa4, 0x8f, 0xa6, 0x81, 0xd3, 0x06, 0x12, 0x12};

namespace {

// Kept as Russian source text; EditRefusalText translates the name when it builds the message.
const char* const kNeedsAdjuster = TRANSLATABLE("Наладчик или Мастер");
const char* const kNeedsMaster = TRANSLATABLE("Мастер");

}  // namespace

// ---- what each level allows ----

bool IsMasterLevel(int level) { return level == ACCESS_MASTER || level == ACCESS_TEMP_MASTER; }

bool IsTemporaryLevel(int level) { return level == ACCESS_TEMP_ADJUSTER || level == ACCESS_TEMP_MASTER; }

bool LevelAllowsServiceCommands(int level) { return level != ACCESS_USER; }

bool LevelMayWriteElement(int level, uint8_t flags)
{
    // Tested first, so an element carrying both flags is refused at the Master levels too.
    if (flags & OD_FLAG_READ_ONLY) return false;
    if (flags & OD_FLAG_MASTER_ONLY) return IsMasterLevel(level);
    return level != ACCESS_USER;
}

bool LevelMayWriteClass(int level, int accessClass)
{
    if (accessClass == ACCESS_READ_ONLY) return false;
    if (accessClass == ACCESS_MASTER_ONLY) return IsMasterLevel(level);
    return level != ACCESS_USER;
}

bool LevelShowsMasterOnly(int level) { return IsMasterLevel(level); }

bool LevelKeepsMasterOnlyMarks(int level) { return IsMasterLevel(level); }

bool LevelAllowsKind1PanelButtons(int level) { return level == ACCESS_ADJUSTER || level == ACCESS_MASTER; }

const char* RequiredLevelToEdit(int level, uint8_t flags)
{
    // Order matters: with both this flag and the Master-only one set, ACCESS_USER gets
    // kNeedsAdjuster, and kNeedsMaster is returned only to the adjuster levels.
    if ((flags & OD_FLAG_CLASS2) && level == ACCESS_USER) return kNeedsAdjuster;
    if (flags & OD_FLAG_MASTER_ONLY) return IsMasterLevel(level) ? nullptr : kNeedsMaster;
    if (!(flags & OD_FLAG_READ_ONLY) && level == ACCESS_USER) return kNeedsAdjuster;
    return nullptr;
}

std::string EditRefusalText(int index, int subindex, const char* requiredLevel)
{
    // A null level name becomes empty text, because building a std::string from nullptr is
    // undefined.
    const std::string level = TranslateText(std::string(requiredLevel ? requiredLevel : ""));
    // The masks keep the fixed width for negative arguments: index -1 prints as FFFF, not
    // FFFFFFFF.
    return FormatTranslated("Для редактирования параметра %.4X.%.2X требуется уровень доступа %s.",
                   static_cast<unsigned>(index) & 0xFFFFu, static_cast<unsigned>(subindex) & 0xFFu, level.c_str());
}

// ---- passwords and access.bin ----

AccessDigest PasswordDigest(const std::string& utf8Text)
{
    // The digest depends on this encoding: a Cyrillic letter is hashed as one byte, not as its two
    // UTF-8 bytes.
    const std::string bytes = Utf8ToCp1251(utf8Text);
    AccessDigest digest{};
    MD5Digest(bytes.data(), static_cast<uint32_t>(bytes.size()), digest.data());
    return digest;
}

bool DigestStorable(const AccessDigest& digest) { return digest[0] != 0; }

AccessDigest LevelDigest(const AccessBlock& block, int level)
{
    // Any level other than the two password levels, the temporary ones included, returns this
    // zeroed digest.
    AccessDigest digest{};
    if (level == ACCESS_ADJUSTER) std::memcpy(digest.data(), block.Password1, digest.size());
    if (level == ACCESS_MASTER) std::memcpy(digest.data(), block.Password2, digest.size());
    return digest;
}

std::array<uint8_t, 64> EncodeAccessBlock(const AccessBlock& block)
{
    std::array<uint8_t, 64> bytes{};
    std::memcpy(bytes.data(), &block, bytes.size());
    // XOR with the same key undoes itself, so DecodeAccessBlock repeats this step.
    for (uint8_t& b : bytes) b ^= kAccessFileKey;
    return bytes;
}

AccessBlock DecodeAccessBlock(const uint8_t (&bytes)[64])
{
    uint8_t plain[64];
    for (size_t i = 0; i < 64; ++i) plain[i] = bytes[i] ^ kAccessFileKey;
    AccessBlock block;
    std::memcpy(&block, plain, sizeof block);
    return block;
}

bool TemporaryGrantPlausible(const AccessBlock& block)
{
    const double days = block.ExpiryTime - block.GrantTime;  // NaN fails every comparison
    // The limits come to 9999 / 1440, about 6.94 days, and 9999 * 60 = 599940 seconds, both
    // inclusive.
    return days >= 0.0 && days <= kTemporaryAccessMaxMinutes / 1440.0 && block.SecondsLeft >= 0 &&
           block.SecondsLeft <= kTemporaryAccessMaxMinutes * 60;
}

bool ReadAccessFile(const std::filesystem::path& file, AccessBlock& block)
{
    bool valid = false;
    std::string bytes;
    // Anything longer than the record is no record; read one byte more to tell.
    if (ReadFileBytes(file, bytes, nullptr, sizeof(AccessBlock) + 1) && bytes.size() == sizeof(AccessBlock)) {
        uint8_t raw[64];
        std::memcpy(raw, bytes.data(), sizeof raw);
        block = DecodeAccessBlock(raw);
        valid = block.Password1[0] != 0 && block.Password2[0] != 0;
    }
    if (valid && IsTemporaryLevel(block.Level) && !TemporaryGrantPlausible(block)) {
        // A grant no response code can give has expired: the countdown ends the level at once.
        LogLineF(3, "ReadAccessFile: the temporary level's times are out of range (%d s left)", block.SecondsLeft);
        // Level and the return value stay as read; only the countdown is cleared.
        block.SecondsLeft = 0;
    }
    if (!valid) {
        // Both digests are replaced even if only one was bad. When nothing was decoded, fields not
        // set here keep the caller's values.
        std::memcpy(block.Password1, kDefaultPassword1Digest.data(), 16);
        std::memcpy(block.Password2, kDefaultPassword2Digest.data(), 16);
        block.AskPassword = 1;
        block.Level = ACCESS_USER;
        block.GrantTime = 0.0;
    }
    return valid;
}

bool ReadAccessBlock()
{
    const bool valid = ReadAccessFile(AppPath(kAccessFileName), CurrentAccess);
    LogLineF(4, "ReadAccessBlock: %s, level %d", valid ? "read" : "built-in values", CurrentAccess.Level);
    return valid;
}

bool SaveAccessBlock(bool report)
{
    // The view below points into this array, so it must outlive the write; the explicit length
    // keeps zero bytes from cutting the data short.
    const std::array<uint8_t, 64> bytes = EncodeAccessBlock(CurrentAccess);
    std::string error;
    if (WriteFileAtomic(AppPath(kAccessFileName), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                        &error))
        return true;
    LogLineF(2, "SaveAccessBlock: %s", error.c_str());
    if (report)
        ReportError(TranslateText("Не удалось сохранить уровень доступа в файл access.bin").toStdString(), true);
    return false;
}
