// Program paths, atomic writes and the little-endian record reader.
#include "common/ByteIO.h"
#include "common/Paths.h"
#include "support/FileSizeLimit.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

TEST(AppPath, MatchesExistingFoldersWithoutRegardToCase)
{
    ScratchExeDir exe;
    fs::create_directories(exe.path() / "Settings" / "Profiles");
    const fs::path a = AppPath("settings\\Settings.xml");
    const fs::path b = AppPath(".\\Settings\\Profiles\\");
    EXPECT_EQ(a, exe.path() / "Settings" / "Settings.xml");
    EXPECT_EQ(b, exe.path() / "Settings" / "Profiles");
    EXPECT_EQ(a.parent_path(), b.parent_path());
}

TEST(AppPath, NewComponentsKeepTheirSpelling)
{
    ScratchExeDir exe;
    EXPECT_EQ(AppPath("debug_logs\\2024-01-01_10;00;00.log"),
              exe.path() / "debug_logs" / "2024-01-01_10;00;00.log");
    EXPECT_EQ(AppPath("/tmp/x\\y"), fs::path("/tmp/x/y"));
    EXPECT_EQ(ResolvePathFrom("/base", "a\\..\\b"), fs::path("/base/b"));
}

TEST(AppPath, CyrillicNamesMatchIgnoringCase)
{
    ScratchExeDir exe;
    fs::create_directories(exe.path() / "Профили");
    EXPECT_EQ(AppPath("профили\\a.xml"), exe.path() / "Профили" / "a.xml");
}

TEST(WriteFileAtomic, ReplacesAndReportsFailures)
{
    ScratchExeDir exe;
    const fs::path f = exe / "data.bin";
    ASSERT_TRUE(WriteFileAtomic(f, "first"));
    ASSERT_TRUE(WriteFileAtomic(f, std::string("se\0cond", 7)));
    std::string back;
    ASSERT_TRUE(ReadFileBytes(f, back));
    EXPECT_EQ(back, std::string("se\0cond", 7));

    std::string error;
    EXPECT_FALSE(WriteFileAtomic(exe / "missing" / "f.txt", "x", &error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(WriteFileAtomic(exe / "made" / "f.txt", "x", &error, true));
    EXPECT_FALSE(ReadFileBytes(exe / "nothing", back, &error));
    EXPECT_FALSE(ReadFileBytes(f, back, &error, 3)) << "size limit";
}

// A file that cannot take all its bytes (a full disk, here a size limit) fails the save, whether the
// bytes would fit into a write buffer or not, and the old file stays as it was.
TEST(WriteFileAtomic, AFileThatCannotTakeAllItsBytesKeepsTheOldContent)
{
    const struct {
        size_t size;
        rlim_t limit;
    } cases[] = {{100, 50}, {5 * 1024, 4096}, {16 * 1024, 16 * 1024 - 1}, {20 * 1024, 16 * 1024}};
    ScratchExeDir exe;
    const fs::path f = exe / "kept.bin";
    const std::string old = "the old content of the file";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(WriteFileAtomic(f, old));
        std::string error;
        {
            FileSizeLimit limit(c.limit);
            EXPECT_FALSE(WriteFileAtomic(f, std::string(c.size, 'x'), &error));
        }
        EXPECT_NE(error.find(f.string()), std::string::npos) << error;
        std::string back;
        ASSERT_TRUE(ReadFileBytes(f, back));
        EXPECT_EQ(back, old);
        // Nothing is left beside it either.
        size_t files = 0;
        for (const auto& entry : fs::directory_iterator(exe.path())) files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u);
        ASSERT_TRUE(WriteFileAtomic(f, std::string(c.size, 'y'))) << "the limit is gone afterwards";
    }
}

TEST(WriteFileAtomic, KeepsThePermissionsAndRefusesAFolder)
{
    ScratchExeDir exe;
    const fs::path f = exe / "mode.txt";
    ASSERT_TRUE(WriteFileAtomic(f, "a"));
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(WriteFileAtomic(f, "b"));
    EXPECT_EQ(fs::status(f).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_directories(exe / "folder");
    std::string error;
    EXPECT_FALSE(WriteFileAtomic(exe / "folder", "x", &error));
    EXPECT_TRUE(fs::is_directory(exe / "folder"));
}

// Hidden temporaries beside a target that a run killed mid-write left behind go with the next write
// of that target once their process has ended; those of a process still running (another
// instance writing now), of other targets, and names that only look like one stay.
TEST(WriteFileAtomic, TemporariesOfARunThatEndedGo)
{
    // A process that has ended: a child that exits at once.
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string ended = std::to_string(child);
    const std::string running = std::to_string(::getpid());
    struct Case {
        std::string name;
        bool goes;
    };
    const Case cases[] = {
        {".data.bin." + ended + ".0.tmp", true},
        {".data.bin." + ended + ".17.tmp", true},
        {".data.bin." + running + ".0.tmp", false},
        {".other.bin." + ended + ".0.tmp", false},
        {".data.bin." + ended + ".x.tmp", false},
        {".data.bin." + ended + ".tmp", false},
        {".data.bin.." + ended + ".0.tmp", false},
        {"data.bin." + ended + ".0.tmp", false},
        {".data.bin." + ended + ".0.tmp.keep", false},
    };
    ScratchExeDir exe;
    for (const Case& c : cases) exe.Write(c.name, "half a file");
    fs::create_directories(exe / (".data.bin." + ended + ".1.tmp"));  // a folder, never removed
    ASSERT_TRUE(WriteFileAtomic(exe / "data.bin", "whole"));
    for (const Case& c : cases) EXPECT_EQ(fs::exists(exe / c.name), !c.goes) << c.name;
    EXPECT_TRUE(fs::is_directory(exe / (".data.bin." + ended + ".1.tmp")));
    EXPECT_EQ(exe.Read("data.bin"), "whole");
    // The write probe of a folder clears its own leftovers the same way.
    exe.Write(".write-probe." + ended + ".3.tmp", "x");
    EXPECT_TRUE(FolderTakesFiles(exe.path()));
    EXPECT_FALSE(fs::exists(exe / (".write-probe." + ended + ".3.tmp")));
}

TEST(ByteIO, RoundTripAndShortInput)
{
    ByteWriter w;
    w.U8(0xAB);
    w.I16(-2);
    w.U32(0x11223344);
    w.F32(1.5f);
    w.F64(-2.25);
    w.Bytes("xy");
    const std::string bytes = w.Take();
    ASSERT_EQ(bytes.size(), 1u + 2 + 4 + 4 + 8 + 2);
    EXPECT_EQ(static_cast<unsigned char>(bytes[3]), 0x44u);  // little-endian

    ByteReader r(bytes);
    EXPECT_EQ(r.U8(), 0xAB);
    EXPECT_EQ(r.I16(), -2);
    EXPECT_EQ(r.U32(), 0x11223344u);
    EXPECT_EQ(r.F32(), 1.5f);
    EXPECT_EQ(r.F64(), -2.25);
    EXPECT_EQ(r.Bytes(2), "xy");
    EXPECT_TRUE(r.Ok());
    EXPECT_EQ(r.U32(), 0u);
    EXPECT_FALSE(r.Ok());
    ByteReader r2(bytes.data(), 3);
    EXPECT_EQ(r2.Bytes(5), "");
    EXPECT_FALSE(r2.Ok());
}

}  // namespace
