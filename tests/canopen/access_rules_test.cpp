// The access record and what each level allows: access.bin read with its fall-back from fixtures
// in tests/data/access, written back byte for byte, the password digests, and the rules the
// windows ask.
#include "canopen/ErrorReporter.h"
#include "canopen/OdElement.h"
#include "canopen/TypeWord.h"
#include "common/Md5.h"
#include "canopen/AccessLevels.h"
#include "support/FileSizeLimit.h"
#include "support/JournalTexts.h"
#include "support/NamedPipe.h"
#include "support/TestDirs.h"

#include <QCoreApplication>
#include <cstring>
#include <limits>
#include <optional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// Hashes the bytes exactly as given, so an expected digest comes from MD5 alone and not from the
// password functions under test.
AccessDigest Md5Of(const std::string& bytes)
{
    AccessDigest d{};
    MD5Digest(bytes.data(), static_cast<uint32_t>(bytes.size()), d.data());
    return d;
}

// The record holds two password digests, and the level passed to LevelDigest selects one:
// ACCESS_ADJUSTER the first, ACCESS_MASTER the second.
AccessDigest Digest1(const AccessBlock& b) { return LevelDigest(b, ACCESS_ADJUSTER); }
AccessDigest Digest2(const AccessBlock& b) { return LevelDigest(b, ACCESS_MASTER); }

// ReadAccessBlock and SaveAccessBlock take no path and work on the global CurrentAccess, so each
// test starts from a default record and leaves one behind. The scratch folder is where both look
// for access.bin.
class AccessFileTest : public ::testing::Test {
protected:
    void SetUp() override { CurrentAccess = AccessBlock(); }
    void TearDown() override { CurrentAccess = AccessBlock(); }
    ScratchExeDir dir;
};

TEST_F(AccessFileTest, FixturesReadOrFallBackToTheBuiltInValues)
{
    // The level and ask columns also hold for rejected files: there they are the fall-back, level
    // 0 with the password asked for.
    struct Case {
        const char* file;
        bool valid;
        int level;
        int ask;
    };
    const Case cases[] = {
        {"level2_no_ask.bin", true, 2, 0},
        {"level1_ask.bin", true, 1, 1},
        {"short_63_bytes.bin", false, 0, 1},
        {"long_65_bytes.bin", false, 0, 1},
        {"level2_digest_zero_byte.bin", false, 0, 1},
        {"temp_adjuster_two_hours.bin", true, 3, 0},
        {"no_such_file.bin", false, 0, 1},
        {"a named pipe", false, 0, 1},  // never waited on for a writer
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // This row's name is only a label. The pipe itself is made as access.bin in the scratch
        // folder, and the guard, declared inside the loop, holds it for this pass alone.
        const bool pipe = std::string(c.file) == "a named pipe";
        std::optional<NamedPipe> guard;
        if (pipe) guard.emplace(dir / "access.bin");
        AccessBlock block;
        EXPECT_EQ(ReadAccessFile(pipe ? dir / "access.bin" : TestData(std::string("access/") + c.file), block), c.valid);
        EXPECT_EQ(block.Level, c.level);
        EXPECT_EQ(block.AskPassword, c.ask);
        // The accepted fixtures carry the digests of two other passwords, so a match here shows
        // that the digests came from the file and not from the built-in values.
        if (c.valid) {
            EXPECT_EQ(Digest1(block), Md5Of("alpha1"));
            EXPECT_EQ(Digest2(block), Md5Of("beta2"));
        } else {
            EXPECT_EQ(Digest1(block), kDefaultPassword1Digest);
            EXPECT_EQ(Digest2(block), kDefaultPassword2Digest);
            EXPECT_EQ(block.GrantTime, 0.0);
        }
    }
}

TEST_F(AccessFileTest, ARejectedRecordKeepsItsOtherFieldsAsRead)
{
    // The zero digest byte rejects the record as a whole; what the fall-back does not set stays.
    AccessBlock block;
    ASSERT_FALSE(ReadAccessFile(TestData("access/level2_digest_zero_byte.bin"), block));
    const uint8_t unused1[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(std::memcmp(block.Unused1, unused1, 6), 0);
    EXPECT_EQ(block.Unused2[0], 0xAA);
    // A short file gives nothing to keep.
    AccessBlock fresh;
    // A second, untouched block is used because the first one still holds fields from the rejected
    // record, which would hide whether the short file had left any.
    ASSERT_FALSE(ReadAccessFile(TestData("access/short_63_bytes.bin"), fresh));
    EXPECT_EQ(fresh.Unused2[0], 0);
    EXPECT_EQ(fresh.SecondsLeft, 0);
}

TEST_F(AccessFileTest, TheTemporaryLevelsTimesAreReadAsStored)
{
    AccessBlock block;
    ASSERT_TRUE(ReadAccessFile(TestData("access/temp_adjuster_two_hours.bin"), block));
    // Times are counted in days and the countdown in seconds: 2.0 / 24 of a day is two hours, the
    // same span as 7200 seconds.
    EXPECT_DOUBLE_EQ(block.GrantTime, 46000.5);
    EXPECT_DOUBLE_EQ(block.ExpiryTime, 46000.5 + 2.0 / 24);
    EXPECT_EQ(block.SecondsLeft, 7200);
}

TEST_F(AccessFileTest, TemporaryGrantsOutOfRangeHaveExpired)
{
    // The masked file can be edited: a grant no response code gives (longer than 9999 minutes,
    // ending before it began, with seconds left out of 0..599940) is read as expired.
    const double grant = 46000.5;
    // One minute as a fraction of a day, since a day has 1440. The longest grant, 9999 minutes, is
    // 9999 * 60 = 599940 seconds, so that value is kept and 599941 is not.
    const double minute = 1.0 / 1440;
    // Each refused row breaks one bound and leaves the other field in range, for example 10000
    // minutes with 5400 seconds. That way one range check cannot stand in for another that has
    // stopped working.
    struct Case {
        const char* name;
        double expiry;
        int32_t secondsLeft;
        bool kept;
    } cases[] = {
        {"the longest grant", grant + 9999 * minute, 599940, true},
        {"a short grant", grant + 90 * minute, 5400, true},
        {"longer than 9999 minutes", grant + 10000 * minute, 5400, false},
        {"expiring before its grant", grant - minute, 60, false},
        {"no number", std::numeric_limits<double>::quiet_NaN(), 60, false},
        {"negative seconds", grant + 90 * minute, -1, false},
        {"the most negative seconds", grant + 90 * minute, std::numeric_limits<int32_t>::min(), false},
        {"more seconds than 9999 minutes", grant + 90 * minute, 599941, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AccessBlock written;
        // A digest whose first byte is zero cannot be stored, and such a record may be rejected as
        // a whole. Nonzero first bytes keep the record valid, so only its times decide the
        // outcome.
        written.Password1[0] = written.Password2[0] = 7;
        written.Level = ACCESS_TEMP_MASTER;
        written.GrantTime = grant;
        written.ExpiryTime = c.expiry;
        written.SecondsLeft = c.secondsLeft;
        const std::array<uint8_t, 64> bytes = EncodeAccessBlock(written);
        dir.Write("access.bin", std::string(bytes.begin(), bytes.end()));
        AccessBlock block;
        // An expired grant is not an invalid record: the read still succeeds and the level stays,
        // and only the seconds left drop to 0.
        ASSERT_TRUE(ReadAccessFile(dir / "access.bin", block));
        EXPECT_EQ(block.Level, ACCESS_TEMP_MASTER) << "the countdown ends the level and saves it";
        EXPECT_EQ(block.SecondsLeft, c.kept ? c.secondsLeft : 0);
    }
}

TEST_F(AccessFileTest, SavingWritesTheRecordBackByteForByte)
{
    const std::string original = [] {
        std::string bytes;
        ReadFileBytes(TestData("access/temp_master_one_hour.bin"), bytes);
        return bytes;
    }();
    dir.Write("access.bin", original);
    ASSERT_TRUE(ReadAccessBlock());
    EXPECT_EQ(CurrentAccess.Level, ACCESS_TEMP_MASTER);
    ASSERT_TRUE(SaveAccessBlock());
    // Comparing the whole file also covers the bytes that no other check here names, such as the
    // unused fields, which a save must carry over unchanged.
    EXPECT_EQ(dir.Read("access.bin"), original);

    // A missing file is not written by the reading; the fall-back is saved as the record it is.
    fs::remove(dir / "access.bin");
    // The failed read still fills CurrentAccess with the fall-back values, and these are what the
    // save below writes.
    ASSERT_FALSE(ReadAccessBlock());
    EXPECT_FALSE(fs::exists(dir / "access.bin"));
    ASSERT_TRUE(SaveAccessBlock());
    const std::string saved = dir.Read("access.bin");
    ASSERT_EQ(saved.size(), 64u);
    // Stored bytes are XORed with 0x9E. The fall-back's 1 for asking the password gives 0x9F in
    // byte 0, and its level 0 gives 0x9E in byte 1. The first digest starts at byte 2 and the
    // second 16 bytes later, at 18.
    EXPECT_EQ(static_cast<uint8_t>(saved[0]), 1 ^ 0x9E);
    EXPECT_EQ(static_cast<uint8_t>(saved[1]), 0 ^ 0x9E);
    EXPECT_EQ(static_cast<uint8_t>(saved[2]), kDefaultPassword1Digest[0] ^ 0x9E);
    EXPECT_EQ(static_cast<uint8_t>(saved[18]), kDefaultPassword2Digest[0] ^ 0x9E);
}

// A file that cannot be written (a folder in its place; a disk that takes fewer bytes than the
// record, here a file-size limit) is reported, the level stays in memory and the file as it was.
TEST_F(AccessFileTest, AnUnwritableFileIsReportedAndTheLevelStaysInMemory)
{
    std::string original;
    ASSERT_TRUE(ReadFileBytes(TestData("access/temp_master_one_hour.bin"), original));
    // RLIM_INFINITY marks the row that runs without a size limit. The other row allows 32 bytes,
    // half of the 64-byte record, so the write starts but cannot finish.
    const struct {
        const char* name;
        bool folderInPlace;
        rlim_t sizeLimit;
    } cases[] = {{"a folder in its place", true, RLIM_INFINITY}, {"a disk that takes 32 bytes", false, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorsJournal().Clear();
        // The pass before may have left a folder under this name, so the path is removed whatever
        // it is.
        fs::remove_all(dir / "access.bin");
        if (c.folderInPlace) fs::create_directories(dir / "access.bin");
        else dir.Write("access.bin", original);
        CurrentAccess.Level = ACCESS_MASTER;
        {
            // The limit applies only inside this block, around the save, so that the journal and
            // file checks afterwards run without it.
            std::optional<FileSizeLimit> limit;
            if (c.sizeLimit != RLIM_INFINITY) limit.emplace(c.sizeLimit);
            EXPECT_FALSE(SaveAccessBlock());
        }
        // Pending Qt events are delivered before the journal entries are counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(CurrentAccess.Level, ACCESS_MASTER);
        ASSERT_EQ(JournalTexts().size(), 1u);
        EXPECT_NE(JournalTexts()[0].find("access.bin"), std::string::npos);
        // With a folder in place there are no file contents to compare.
        if (!c.folderInPlace) {
            EXPECT_EQ(dir.Read("access.bin"), original);
        }
    }
    ErrorsJournal().Clear();
}

TEST(AccessPasswords, DigestsAreOfTheWindows1251BytesAsTyped)
{
    EXPECT_EQ(PasswordDigest("naladchik"), kDefaultPassword1Digest);
    EXPECT_EQ(PasswordDigest("master"), kDefaultPassword2Digest);
    // In Windows-1251 each of these six letters is one byte, the first being 0xCF, while UTF-8
    // needs two bytes for each. Hashing the text unconverted would give another digest.
    EXPECT_EQ(PasswordDigest("Пароль"), Md5Of("\xCF\xE0\xF0\xEE\xEB\xFC"));
    EXPECT_NE(PasswordDigest(" master"), kDefaultPassword2Digest) << "no trimming";
    EXPECT_EQ(PasswordDigest(""), Md5Of(""));
    EXPECT_TRUE(DigestStorable(kDefaultPassword1Digest));
    // A zero byte makes the reader reject the whole record, so a password with such a digest has
    // to be refused before it is saved.
    AccessDigest zero = kDefaultPassword1Digest;
    zero[0] = 0;
    EXPECT_FALSE(DigestStorable(zero));
}

// Each rule is asked at every level, so a change to one rule shows up as a single named row and
// level. Levels 1 and 2 are the permanent ones, 3 and 4 their temporary counterparts.
TEST(AccessRules, WhatEachLevelMayDo)
{
    // Per level 0..4.
    struct Row {
        const char* rule;
        // A std::function takes both the plain level rules and the lambdas that fix a class or an
        // element's flags, so one loop can ask them all.
        std::function<bool(int)> ask;
        bool expected[5];
    };
    // Kind-1 panel buttons go to levels 1 and 2 but not to 3 and 4, so being a Master level is not
    // enough there. The class rows and element rows state the same write rules, once by class
    // number and once by flags, and have to agree.
    const Row rows[] = {
        {"Master level", IsMasterLevel, {false, false, true, false, true}},
        {"temporary", IsTemporaryLevel, {false, false, false, true, true}},
        {"service commands", LevelAllowsServiceCommands, {false, true, true, true, true}},
        {"Master-only listed", LevelShowsMasterOnly, {false, false, true, false, true}},
        // Every level other than the Master levels unchecks Master-only marks of a file: the
        // temporary "Наладчик" as well as the permanent one.
        {"Master-only marks kept", LevelKeepsMasterOnlyMarks, {false, false, true, false, true}},
        {"kind-1 panel buttons", LevelAllowsKind1PanelButtons, {false, true, true, false, false}},
        {"write class 0", [](int l) { return LevelMayWriteClass(l, ACCESS_READ_ONLY); }, {false, false, false, false, false}},
        {"write class 1", [](int l) { return LevelMayWriteClass(l, 1); }, {false, true, true, true, true}},
        {"write class 2", [](int l) { return LevelMayWriteClass(l, 2); }, {false, true, true, true, true}},
        {"write class 3", [](int l) { return LevelMayWriteClass(l, ACCESS_MASTER_ONLY); }, {false, false, true, false, true}},
        {"write read-only", [](int l) { return LevelMayWriteElement(l, OD_FLAG_READ_ONLY); }, {false, false, false, false, false}},
        {"write class 1 element", [](int l) { return LevelMayWriteElement(l, 0); }, {false, true, true, true, true}},
        {"write class 2 element", [](int l) { return LevelMayWriteElement(l, OD_FLAG_CLASS2); }, {false, true, true, true, true}},
        {"write Master-only element", [](int l) { return LevelMayWriteElement(l, OD_FLAG_MASTER_ONLY); },
         {false, false, true, false, true}},
    };
    for (const Row& row : rows)
        for (int level = 0; level < 5; ++level)
            EXPECT_EQ(row.ask(level), row.expected[level]) << row.rule << " at level " << level;
}

TEST(AccessRules, AnEditRefusalNamesTheLevelItNeeds)
{
    const std::string adjuster = "Наладчик или Мастер", master = "Мастер";
    struct Case {
        int level;
        uint8_t flags;
        const std::string* needed;  // nullptr: allowed
    };
    const Case cases[] = {
        {0, 0, &adjuster},          {0, OD_FLAG_CLASS2, &adjuster}, {0, OD_FLAG_MASTER_ONLY, &master},
        {1, 0, nullptr},            {1, OD_FLAG_CLASS2, nullptr},   {1, OD_FLAG_MASTER_ONLY, &master},
        {3, OD_FLAG_MASTER_ONLY, &master}, {2, OD_FLAG_MASTER_ONLY, nullptr}, {4, OD_FLAG_MASTER_ONLY, nullptr},
        {0, OD_FLAG_READ_ONLY, nullptr},
    };
    for (const Case& c : cases) {
        // A null answer means there is no level to name. For the read-only row this is not
        // permission: no level may write such an element, so no higher level would help.
        const char* needed = RequiredLevelToEdit(c.level, c.flags);
        if (!c.needed) {
            EXPECT_EQ(needed, nullptr) << c.level << "/" << int(c.flags);
        } else {
            // Stops the test on null, because the comparison below reads the text behind the
            // pointer.
            ASSERT_NE(needed, nullptr) << c.level << "/" << int(c.flags);
            EXPECT_EQ(needed, *c.needed) << c.level << "/" << int(c.flags);
        }
    }
    // The index is printed as four hex digits and the subindex as two, so 0x2534 with subindex 1
    // becomes 2534.01.
    EXPECT_EQ(EditRefusalText(0x2534, 1, RequiredLevelToEdit(1, OD_FLAG_MASTER_ONLY)),
              "Для редактирования параметра 2534.01 требуется уровень доступа Мастер.");
}

}  // namespace
