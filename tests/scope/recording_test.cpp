// Continuous recording of the oscilloscope engine on a scratch folder and a clock the tests set:
// opening today's channel files (old formats and damaged files are moved aside, never
// overwritten), header rewrites, appends and a disk that fills up, the kind switch, midnight,
// searches and interpolation in the files, the device buffer and the scroll arithmetic.
#include "ScopeRig.h"
#include "canopen/TypeWord.h"
#include "common/ByteIO.h"
#include "common/Helpers.h"
#include "support/FileSizeLimit.h"
#include "support/JournalTexts.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const std::string kChannel = "Speed [2001.05]";
const std::string kChannelFile = kChannel + ".ocf";

std::string FileBytes(const fs::path& p)
{
    std::string out;
    ReadFileBytes(p, out);
    return out;
}

float F32At(const std::string& bytes, size_t offset)
{
    ByteReader in(bytes);
    in.Seek(offset);
    return in.F32();
}

uint32_t U32At(const std::string& bytes, size_t offset) { return LoadU32(bytes.data() + offset); }

ChannelRecord RecordAt(const std::string& bytes, uint32_t n)
{
    ByteReader in(bytes);
    in.Seek(scopefile::kHeaderSize + size_t(n) * scopefile::kRecordSize);
    ChannelRecord r;
    r.marker = in.U8();
    r.time = in.U32();
    r.value = in.F64();
    return r;
}

// Records at evenly spaced times (value = time / 10).
std::vector<ChannelRecord> Evenly(int count, uint32_t first, uint32_t step)
{
    std::vector<ChannelRecord> out;
    for (int i = 0; i < count; ++i) out.push_back({0, first + uint32_t(i) * step, (first + i * step) / 10.0});
    return out;
}

// ---- opening today's file -----------------------------------------------------------------------

TEST(ChannelOpen, AFileThatCannotBeContinuedIsMovedAsideAndANewOneStarted)
{
    struct Case {
        const char* fixture;
        const char* error;  // lastError after the add
        bool oldFormat;     // told with the old-format box; else through the error journal
    };
    const Case cases[] = {
        {"ocf_v1.ocf", "", true},
        {"oc2.ocf", "", true},
        {"oc5_headerShort.ocf", "FileHeadSize error", true},
        {"oc6_kindB.ocf", "Неверный тип осциллограммы - B", false},
        {"oc6_sizePlus5.ocf", "File size error", false},
        {"oc6_badSignature.ocf", "file signature is invalid", false},
        {"oc6_truncatedHeader.ocf", "Can't read comment from file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        ScopeRig rig;
        const std::string old = FileBytes(TestData(std::string("scope/") + c.fixture));
        ASSERT_FALSE(old.empty());
        fs::create_directories(rig.DayFolder());
        fs::copy_file(TestData(std::string("scope/") + c.fixture), rig.DayFile(kChannelFile));

        EXPECT_EQ(rig.scope->AddChannel(0, TestChannel(kChannel), true), 2);
        EXPECT_EQ(rig.scope->lastError, c.error);
        // The old bytes are kept whole under the aside name.
        EXPECT_EQ(FileBytes(rig.DayFile(kChannel + "_OLD.ocf")), old);
        // A new file of the current version with the defaults.
        const std::string now = FileBytes(rig.DayFile(kChannelFile));
        ASSERT_EQ(now.size(), size_t(scopefile::kHeaderSize));
        EXPECT_EQ(now.substr(0, 4), "oc6A");
        EXPECT_EQ(F32At(now, scopefile::kOffsetScale), 1.0f);
        EXPECT_EQ(U32At(now, scopefile::kOffsetColor), 0xFFFFFFu);
        EXPECT_EQ(rig.scope->Listed(), std::vector<int>{0});

        const std::string renamed = "Её файл переименован в '" + kChannel + "_OLD.ocf'";
        if (c.oldFormat) {
            ASSERT_EQ(rig.dialogs->asked.size(), 1u);
            EXPECT_EQ(rig.dialogs->asked[0].caption.toStdString(), "Обнаружена осциллограмма в старом формате!");
            EXPECT_EQ(rig.dialogs->asked[0].text.toStdString(), renamed);
            EXPECT_TRUE(JournalTexts().empty());
        } else {
            EXPECT_TRUE(rig.dialogs->asked.empty());
            EXPECT_EQ(JournalTexts(), (std::vector<std::string>{"Ошибка осциллографа: " + std::string(c.error), renamed}));
        }
    }
}

TEST(ChannelOpen, AnOldFileAlreadyAsideIsNeverReplaced)
{
    ScopeRig rig;
    fs::create_directories(rig.DayFolder());
    fs::copy_file(TestData("scope/oc2.ocf"), rig.DayFile(kChannelFile));
    ASSERT_TRUE(WriteFileAtomic(rig.DayFile(kChannel + "_OLD.ocf"), "earlier day's rescue"));

    EXPECT_EQ(rig.scope->AddChannel(0, TestChannel(kChannel), true), 2);
    EXPECT_EQ(FileBytes(rig.DayFile(kChannel + "_OLD.ocf")), "earlier day's rescue");
    EXPECT_EQ(FileBytes(rig.DayFile(kChannel + "_OLD1.ocf")), FileBytes(TestData("scope/oc2.ocf")));
    ASSERT_EQ(rig.dialogs->asked.size(), 1u);
    EXPECT_EQ(rig.dialogs->asked[0].text.toStdString(), "Её файл переименован в '" + kChannel + "_OLD1.ocf'");
}

TEST(ChannelOpen, TodaysCompleteFileIsContinuedWithItsSettings)
{
    ScopeRig rig;
    fs::create_directories(rig.DayFolder());
    fs::copy_file(TestData("scope/oc6_complete.ocf"), rig.DayFile(kChannelFile));

    EXPECT_EQ(rig.scope->AddChannel(0, TestChannel(kChannel), true), 1);
    const SosSlot& s = rig.scope->Slot(0);
    EXPECT_EQ(s.scale, 250.0f);
    EXPECT_EQ(s.offset, 1.5f);
    EXPECT_EQ(s.penWidth, 3);
    EXPECT_EQ(s.penStyle, 1);
    EXPECT_EQ(s.color, 0x00FF00u);
    EXPECT_EQ(s.comment, "старый комментарий");
    EXPECT_EQ(s.RecordCount(), 3u);
    EXPECT_EQ(s.firstTime, 1000);
    EXPECT_EQ(s.lastTime, 1200);
    EXPECT_EQ(s.viewPos, scopefile::kHeaderSize + 2 * scopefile::kRecordSize);
    EXPECT_EQ(rig.scope->viewEnd, 1200);

    // The first record after the reopening starts a new segment.
    rig.Tick(2000, 4.0);
    const std::string bytes = FileBytes(rig.DayFile(kChannelFile));
    ASSERT_EQ(bytes.size(), size_t(scopefile::kHeaderSize + 4 * scopefile::kRecordSize));
    EXPECT_EQ(RecordAt(bytes, 3).marker, 1);
    EXPECT_EQ(RecordAt(bytes, 3).time, 2000u);
    EXPECT_EQ(RecordAt(bytes, 3).value, 4.0);
}

// A header whose look cannot be drawn (a scale of NaN or 0, an infinite offset, a pen 255 pixels
// wide) gives those values a new channel's defaults, in the slot and in the file, and says so naming
// the file; the records and the drawable values stay.
TEST(ChannelOpen, HeaderValuesThatCannotBeDrawnTakeTheDefaults)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* what;
        float scale, offset;
        uint8_t width, style;
        float wantScale, wantOffset;
        uint8_t wantWidth, wantStyle;
        const char* told;  // nullptr: nothing
    };
    const Case cases[] = {
        {"all drawable", 250.0f, -1.5f, 3, 1, 250.0f, -1.5f, 3, 1, nullptr},
        {"scale NaN", nan, 1.5f, 3, 1, 1.0f, 1.5f, 3, 1, "scale nan"},
        {"scale 0", 0.0f, 1.5f, 3, 1, 1.0f, 1.5f, 3, 1, "scale 0"},
        {"scale beyond the limit", 1e12f, 1.5f, 3, 1, 1.0f, 1.5f, 3, 1, "scale 1e+12"},
        {"offset infinite", 250.0f, -inf, 3, 1, 250.0f, 0.0f, 3, 1, "offset -inf"},
        {"offset NaN", 250.0f, nan, 3, 1, 250.0f, 0.0f, 3, 1, "offset nan"},
        {"pen width 255", 250.0f, 1.5f, 255, 1, 250.0f, 1.5f, 2, 0, "pen width 255 style 1"},
        {"pen width 0", 250.0f, 1.5f, 0, 0, 250.0f, 1.5f, 2, 0, "pen width 0 style 0"},
        {"pen style 200", 250.0f, 1.5f, 3, 200, 250.0f, 1.5f, 2, 0, "pen width 3 style 200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopeRig rig;
        fs::create_directories(rig.DayFolder());
        ChannelHeader h;
        h.name = kChannel;
        h.scale = c.scale;
        h.offset = c.offset;
        h.penWidth = c.width;
        h.penStyle = c.style;
        h.color = 0x00FF00;
        WriteChannelFile(rig.DayFile(kChannelFile), {{1, 1000, 2.0}, {0, 1100, 3.0}}, h);

        EXPECT_EQ(rig.scope->AddChannel(0, TestChannel(kChannel), true), 1);
        const SosSlot& s = rig.scope->Slot(0);
        EXPECT_EQ(s.scale, c.wantScale);
        EXPECT_EQ(s.offset, c.wantOffset);
        EXPECT_EQ(s.penWidth, c.wantWidth);
        EXPECT_EQ(s.penStyle, c.wantStyle);
        EXPECT_EQ(s.color, 0x00FF00u);
        EXPECT_EQ(s.RecordCount(), 2u);
        const std::string bytes = FileBytes(rig.DayFile(kChannelFile));
        EXPECT_EQ(F32At(bytes, scopefile::kOffsetScale), c.wantScale);
        EXPECT_EQ(F32At(bytes, scopefile::kOffsetOffset), c.wantOffset);
        EXPECT_EQ(uint8_t(bytes[scopefile::kOffsetPen]), c.wantWidth);
        EXPECT_EQ(uint8_t(bytes[scopefile::kOffsetPen + 1]), c.wantStyle);
        EXPECT_EQ(bytes.size(), size_t(scopefile::kHeaderSize + 2 * scopefile::kRecordSize));
        const std::vector<std::string> told = JournalTexts();
        if (!c.told) {
            EXPECT_TRUE(told.empty());
            continue;
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find(PathText(rig.DayFile(kChannelFile))), std::string::npos) << told[0];
        EXPECT_NE(told[0].find(c.told), std::string::npos) << told[0];
        // The picture draws the trace with a pen of the default width.
        rig.scope->RedrawNow();
    }
}

// A day file far beyond any day's recording (here 2 GB, sparse, so it takes no disk) opens without
// being read in whole: the resident memory grows by what a whole-day redraw reads at most.
TEST(ChannelOpen, AHugeDayFileIsNotReadInWholeWhenOpened)
{
    ScratchExeDir dir;
    const fs::path path = dir / "huge.ocf";
    ChannelHeader h;
    h.name = "huge";
    WriteChannelFile(path, {}, h);
    const int64_t records = (int64_t(2) << 30) / scopefile::kRecordSize;
    fs::resize_file(path, uint64_t(scopefile::kHeaderSize + records * scopefile::kRecordSize));

    auto residentKb = [] {
        long pages = 0, resident = 0;
        if (FILE* f = fopen("/proc/self/statm", "r")) {
            if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
            fclose(f);
        }
        return int64_t(resident) * (sysconf(_SC_PAGESIZE) / 1024);
    };
    const int64_t before = residentKb();
    const auto start = std::chrono::steady_clock::now();
    ChannelFile file;
    ChannelHeader read;
    ASSERT_TRUE(file.Open(path, read).ok);
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    const int64_t grown = residentKb() - before;
    ::testing::Test::RecordProperty("open_ms", int(ms));
    ::testing::Test::RecordProperty("resident_growth_kb", int(grown));
    EXPECT_EQ(file.RecordCount(), uint32_t(records));
    EXPECT_LT(grown, 64 * 1024) << "kB resident after opening";
    // Every record is still there to read.
    const auto last = file.ReadRecord(file.LastRecordPos());
    ASSERT_TRUE(last);
    EXPECT_EQ(last->time, 0u);
    ChannelRecord middle;
    EXPECT_TRUE(file.Fetch(file.RecordPos(uint32_t(records / 2)), middle));
}

TEST(ChannelOpen, AFileThatCannotBeMovedAsideIsLeftAndTheAddFails)
{
    ScopeRig rig;
    fs::create_directories(rig.DayFolder());
    fs::copy_file(TestData("scope/oc6_kindB.ocf"), rig.DayFile(kChannelFile));
    // Every aside name is taken by a folder, so no rename can be done without replacing.
    fs::create_directories(rig.DayFile(kChannel + "_OLD.ocf"));
    for (int k = 1; k < 1000; ++k) fs::create_directories(rig.DayFile(kChannel + "_OLD" + std::to_string(k) + ".ocf"));

    EXPECT_EQ(rig.scope->AddChannel(0, TestChannel(kChannel), true), 0);
    EXPECT_EQ(FileBytes(rig.DayFile(kChannelFile)), FileBytes(TestData("scope/oc6_kindB.ocf")));
    EXPECT_FALSE(rig.scope->Slot(0).inUse);
    EXPECT_TRUE(rig.scope->Listed().empty());
}

// Another open handle of a day file (a channel of the same element of another node, another run of
// the program) holds its lock: the add is refused and the file stays as that writer has it, neither
// moved aside as damaged nor created over. A file another program cuts short under the map is read
// only as far as it goes now: what the cut left stays, and recording goes on after it.
TEST(ChannelOpen, ADayFileAnotherWriterHoldsOrCutsLosesNothingMore)
{
    enum class Other { Nothing, Holds, Cuts };
    struct Case {
        const char* what;
        const char* fixture;  // nullptr: 1000 records a second apart from 01:00:00 (four pages)
        Other other;
        int64_t cutTo;      // the size the other program leaves
        uint8_t result;     // of the add
        const char* error;  // lastError after the add
        int64_t kept;       // bytes of the file that stay as they were
        bool recording;     // the tick after adds a record, starting a new segment
    };
    constexpr int64_t kRecords = 1000;
    constexpr int64_t kWhole = scopefile::kHeaderSize + kRecords * scopefile::kRecordSize;
    const Case cases[] = {
        {"a complete day file", nullptr, Other::Nothing, 0, 1, "", kWhole, true},
        {"a day file held by another open handle", nullptr, Other::Holds, 0, 0, "Can't open file in mode 2", kWhole, false},
        {"a damaged day file held by another open handle", "oc6_kindB.ocf", Other::Holds, 0, 0,
         "Can't open file in mode 2", -1, false},
        {"a day file cut short under the map", nullptr, Other::Cuts, scopefile::kHeaderSize + 2 * scopefile::kRecordSize + 5,
         1, "", scopefile::kHeaderSize + 2 * scopefile::kRecordSize, true},
        {"a day file cut into its header under the map", nullptr, Other::Cuts, 100, 1, "", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopeRig rig;
        const fs::path path = rig.DayFile(kChannelFile);
        fs::create_directories(rig.DayFolder());
        if (c.fixture) {
            fs::copy_file(TestData(std::string("scope/") + c.fixture), path);
        } else {
            ChannelHeader h;
            h.name = kChannel;
            h.color = 0x00FF00;
            WriteChannelFile(path, Evenly(int(kRecords), 3600000, 1000), h);
        }
        const std::string before = FileBytes(path);
        const int64_t kept = c.kept < 0 ? int64_t(before.size()) : c.kept;

        // Another run of the program records into the file: it holds its lock.
        const int other = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(other, 0);
        if (c.other == Other::Holds) {
            ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
        }

        EXPECT_EQ(rig.scope->AddChannel(0, TestChannel(kChannel), true), c.result);
        EXPECT_EQ(rig.scope->lastError, c.error);
        EXPECT_EQ(rig.scope->Slot(0).inUse, c.result != 0);
        if (c.other == Other::Holds) {
            EXPECT_TRUE(rig.scope->Listed().empty());
            EXPECT_TRUE(FileBytes(path) == before) << "the held file changed";
            EXPECT_FALSE(fs::exists(rig.DayFile(kChannel + "_OLD.ocf")));
            EXPECT_TRUE(rig.dialogs->asked.empty());
        }
        if (c.other == Other::Cuts) {
            ASSERT_EQ(::ftruncate(other, c.cutTo), 0);
            // Drawing, a cursor and the scroll bar read only what the file still holds.
            rig.scope->RedrawNow();
            std::array<bool, kScopeSlots> has{};
            std::array<double, kScopeSlots> values{};
            rig.scope->ValuesAtTime(3600000 + 1000 * (kRecords - 1), has, values);
            rig.canvas.UserScroll(kScopeScrollMax / 2);
            rig.scope->RedrawNow();
            ChannelRecord r;
            EXPECT_FALSE(rig.scope->Slot(0).file.Fetch(rig.scope->Slot(0).file.LastRecordPos(), r));
            if (c.kept > scopefile::kHeaderSize) {
                rig.scope->ValuesAtTime(3601000, has, values);
                EXPECT_TRUE(has[0]);
                EXPECT_EQ(values[0], 360100.0);
            }
        }
        ::close(other);

        rig.Tick(36000000, 7.0);
        const std::string after = FileBytes(path);
        const int64_t header = scopefile::kHeaderSize;
        if (!c.recording) {
            EXPECT_TRUE(after == before) << "the held file changed";
            EXPECT_TRUE(JournalTexts().empty());
            continue;
        }
        // What was there (and is left) stays; the new record follows it, not joined to it.
        const int64_t whole = std::max(header, kept);
        ASSERT_EQ(int64_t(after.size()), whole + scopefile::kRecordSize);
        EXPECT_TRUE(after.compare(0, size_t(kept), before, 0, size_t(kept)) == 0) << "the bytes left changed";
        EXPECT_EQ(after.substr(0, 4), "oc6A");
        const uint32_t last = uint32_t((whole - header) / scopefile::kRecordSize);
        EXPECT_EQ(RecordAt(after, last).marker, 1);
        EXPECT_EQ(RecordAt(after, last).time, 36000000u);
        EXPECT_EQ(RecordAt(after, last).value, 7.0);
        EXPECT_EQ(rig.scope->Slot(0).RecordCount(), last + 1);
        EXPECT_EQ(rig.scope->Slot(0).lastTime, 36000000);
        if (c.other == Other::Cuts)
            EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Ошибка осциллографа: File size error (" + kChannelFile + ")"});
        else
            EXPECT_TRUE(JournalTexts().empty());
        // The file opens again as a whole day file with the channel's look.
        rig.scope->RemoveChannel(0);
        EXPECT_EQ(rig.scope->AddChannel(0, TestChannel(kChannel), true), 1);
        EXPECT_EQ(rig.scope->Slot(0).color, 0x00FF00u);
        EXPECT_EQ(rig.scope->Slot(0).RecordCount(), last + 1);
    }
}

TEST(ChannelFileName, TheSixCharactersBecomeUnderscores)
{
    ScopeRig rig;
    EXPECT_EQ(rig.scope->AddChannel(5, TestChannel("U(dc)/2 [2001.05]"), true), 2);
    EXPECT_TRUE(fs::exists(rig.DayFile("U_dc__2 [2001.05].ocf")));
    EXPECT_EQ(rig.scope->Slot(5).fileName, "U_dc__2 [2001.05].ocf");
    EXPECT_EQ(MakeChannelFileName("a?b:c\"d"), "a_b_c_d");
    EXPECT_EQ(SanitizeFileName("(a)"), "(a)");  // the file-name helper of devices keeps brackets
}

// ---- header and records -------------------------------------------------------------------------

TEST(ChannelRecording, SettingsAreRewrittenInTheHeaderAndRecordsAppended)
{
    ScopeRig rig;
    rig.typeWords[{3, 10}] = 0x2A53;  // a bit field: bits 4-7 = 5, bits 8-11 = 0xA
    ASSERT_EQ(rig.scope->AddChannel(0, TestChannel(kChannel), true), 2);
    const fs::path file = rig.DayFile(kChannelFile);
    std::string bytes = FileBytes(file);
    EXPECT_EQ(bytes.substr(1160, 3), std::string({char(DecodeTypeWord(0x2A53).code), 5, 0xA}));

    rig.scope->SetChannelScale(0, 2.5f);
    rig.scope->SetChannelOffset(0, -7.25f);
    rig.scope->SetChannelWidthStyle(0, 4, 2);
    rig.scope->SetChannelColor(0, 0x123456);
    bytes = FileBytes(file);
    EXPECT_EQ(F32At(bytes, 1146), 2.5f);
    EXPECT_EQ(F32At(bytes, 1150), -7.25f);
    EXPECT_EQ(bytes[1154], 4);
    EXPECT_EQ(bytes[1155], 2);
    EXPECT_EQ(U32At(bytes, 1156), 0x123456u);
    EXPECT_EQ(rig.scales.Get(1010), 2.5);

    // A scale of 0 or not a number is 1.0, in the header and in the store.
    for (float bad : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {
        rig.scope->SetChannelScale(0, 2.5f);
        rig.scope->SetChannelScale(0, bad);
        EXPECT_EQ(F32At(FileBytes(file), 1146), 1.0f);
        EXPECT_EQ(rig.scope->Slot(0).scale, 1.0f);
        EXPECT_EQ(rig.scales.Get(1010), 1.0);
    }

    for (int n = 1; n <= 5; ++n) {
        rig.Tick(1000 * n, n * 0.5);
        EXPECT_EQ(fs::file_size(file), uint64_t(1163 + 13 * n));
    }
    bytes = FileBytes(file);
    EXPECT_EQ(RecordAt(bytes, 0).marker, 1);
    EXPECT_EQ(RecordAt(bytes, 1).marker, 0);
    EXPECT_EQ(RecordAt(bytes, 4).time, 5000u);
    EXPECT_EQ(RecordAt(bytes, 4).value, 2.5);
    EXPECT_EQ(rig.scope->Slot(0).lastTime, 5000);
    EXPECT_EQ(rig.scope->Slot(0).firstTime, 1000);

    // After skipped ticks the next record starts a new segment.
    rig.scope->MarkNewSegment();
    rig.Tick(9000, 1.0);
    EXPECT_EQ(RecordAt(FileBytes(file), 5).marker, 1);
}

TEST(ChannelRecording, AFullDiskIsReportedOnceAndTheFileKeepsWholeRecords)
{
    ScopeRig rig;
    ASSERT_EQ(rig.scope->AddChannel(0, TestChannel(kChannel), true), 2);
    const fs::path file = rig.DayFile(kChannelFile);
    rig.Tick(1000, 1.0);
    rig.Tick(1100, 2.0);
    {
        // Room for five bytes of the third record only.
        FileSizeLimit limit(1163 + 2 * 13 + 5);
        rig.Tick(1200, 3.0);
        rig.Tick(1300, 4.0);
    }
    EXPECT_EQ(rig.scope->Slot(0).RecordCount(), 2u);
    EXPECT_EQ(fs::file_size(file), uint64_t(1163 + 2 * 13));
    EXPECT_EQ(rig.scope->Slot(0).lastTime, 1100);
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Ошибка осциллографа: File write error (" + kChannelFile + ")"});

    // Room again: recording goes on where the file ends.
    rig.Tick(1400, 5.0);
    EXPECT_EQ(rig.scope->Slot(0).RecordCount(), 3u);
    const std::string bytes = FileBytes(file);
    ASSERT_EQ(bytes.size(), size_t(1163 + 3 * 13));
    EXPECT_EQ(RecordAt(bytes, 2).time, 1400u);
    EXPECT_EQ(RecordAt(bytes, 2).value, 5.0);
    EXPECT_EQ(JournalTexts().size(), 1u);
}

// ---- kinds and days -----------------------------------------------------------------------------

TEST(ScopeKinds, ContinuousToBufferAndBackKeepsTheSettingsAndReopensTodaysFiles)
{
    ScopeRig rig;
    ASSERT_EQ(rig.scope->AddChannel(1, TestChannel("A [2002.01]", 11), true), 2);
    ASSERT_EQ(rig.scope->AddChannel(4, TestChannel("B [2002.02]", 12), false), 2);
    rig.scope->SetChannelScale(1, 50.0f);
    rig.scope->SetChannelOffset(1, 3.0f);
    rig.scope->SetChannelColor(1, 0x0000FF);
    rig.scope->SetChannelWidthStyle(1, 3, 1);
    rig.Tick(1000, 1.0);
    rig.Tick(1100, 2.0);

    rig.scope->SetKind('B');
    EXPECT_FALSE(rig.canvas.scrollEnabled);
    EXPECT_FALSE(rig.scope->Slot(1).file.IsOpen());
    EXPECT_EQ(rig.scope->Slot(1).scale, 50.0f);
    EXPECT_EQ(rig.scope->Slot(1).color, 0x0000FFu);
    EXPECT_FALSE(rig.scope->Slot(4).visible);
    rig.Tick(1200, 9.0);  // ignored in the buffer kind
    EXPECT_EQ(rig.scope->Listed(), (std::vector<int>{1, 4}));

    rig.scope->SetKind('A');
    EXPECT_TRUE(rig.canvas.scrollEnabled);
    const SosSlot& s = rig.scope->Slot(1);
    ASSERT_TRUE(s.file.IsOpen());
    EXPECT_EQ(s.RecordCount(), 2u);  // today's file continued
    EXPECT_EQ(s.scale, 50.0f);
    EXPECT_EQ(s.offset, 3.0f);
    EXPECT_EQ(s.color, 0x0000FFu);
    EXPECT_EQ(s.penWidth, 3);
    EXPECT_EQ(s.penStyle, 1);
    EXPECT_EQ(F32At(FileBytes(rig.DayFile("A [2002.01].ocf")), 1146), 50.0f);
    EXPECT_EQ(rig.scope->Listed(), (std::vector<int>{1, 4}));
}

TEST(ScopeKinds, ABufferIsStoredOnlyForListedChannels)
{
    ScopeRig rig;
    rig.scope->SetKind('B');
    ScopeBuffer buffer{};
    for (int slot = 0; slot < kScopeSlots; ++slot)
        for (int q = 0; q < kScopePoints; ++q) buffer[size_t(slot)][size_t(q)] = slot * 1000 + q;

    rig.scope->StoreBufferData(buffer, 7.0f);
    EXPECT_EQ(rig.scope->divider, 1.0f);
    EXPECT_EQ(rig.scope->Slot(2).bufValues[5], 0.0);

    ASSERT_EQ(rig.scope->AddChannel(2, TestChannel("V [2002.03]"), true), 2);
    EXPECT_EQ(rig.scope->Slot(2).scale, 10.0f);
    EXPECT_EQ(rig.scope->Slot(2).color, kScopePalette[2]);
    rig.scope->StoreBufferData(buffer, 7.0f);
    EXPECT_EQ(rig.scope->divider, 7.0f);
    EXPECT_EQ(rig.scope->viewEnd, 7 * 256);
    EXPECT_EQ(rig.scope->Slot(2).bufValues[5], 2005.0);
    EXPECT_EQ(rig.scope->Slot(3).bufValues[5], 0.0);
    EXPECT_FALSE(fs::exists(rig.DayFolder()));  // the buffer kind writes no file
}

TEST(ScopeDays, AtMidnightTheChannelsGoOnInTheNewDaysFolderWithTheirSettings)
{
    ScopeRig rig;
    // Slot 2 once held a channel whose file carried a comment.
    fs::create_directories(rig.DayFolder());
    fs::copy_file(TestData("scope/oc6_complete.ocf"), rig.DayFile(kChannelFile));
    ASSERT_EQ(rig.scope->AddChannel(2, TestChannel(kChannel), true), 1);
    rig.scope->RemoveChannel(2);

    ASSERT_EQ(rig.scope->AddChannel(0, TestChannel("A [2002.01]", 11), true), 2);
    rig.scope->SetChannelScale(0, 20.0f);
    rig.scope->SetChannelColor(0, 0x00FFFF);
    rig.Tick(86399990, 1.0);
    const fs::path oldFile = rig.DayFile("A [2002.01].ocf");

    rig.clock.now = ScopeTime{QDate(2024, 3, 8), 15};
    rig.Tick(15, 2.0);
    const fs::path newFile = rig.DayFile("A [2002.01].ocf");
    ASSERT_NE(newFile, oldFile);
    EXPECT_EQ(fs::file_size(oldFile), uint64_t(1163 + 13));
    const std::string bytes = FileBytes(newFile);
    ASSERT_EQ(bytes.size(), size_t(1163 + 13));
    EXPECT_EQ(F32At(bytes, 1146), 20.0f);
    EXPECT_EQ(U32At(bytes, 1156), 0x00FFFFu);
    EXPECT_EQ(RecordAt(bytes, 0).marker, 1);
    EXPECT_EQ(RecordAt(bytes, 0).time, 15u);
    EXPECT_FALSE(rig.scope->keepSettingsOnReopen);

    // A channel added later on the new day starts with the defaults and no comment.
    ASSERT_EQ(rig.scope->AddChannel(2, TestChannel("Other [2002.04]", 14), true), 2);
    const std::string other = FileBytes(rig.DayFile("Other [2002.04].ocf"));
    EXPECT_EQ(other[4], '\0');
    EXPECT_TRUE(rig.scope->Slot(2).comment.empty());
    EXPECT_EQ(rig.scope->Slot(2).scale, 1.0f);
}

TEST(ScopeDays, AChannelThatCannotGoOnIsReportedAndUnlisted)
{
    ScopeRig rig;
    ASSERT_EQ(rig.scope->AddChannel(0, TestChannel("A [2002.01]", 11), true), 2);
    rig.Tick(86399990, 1.0);
    // The new day's folder cannot be made: a file has its name.
    rig.exe.Write("scope/2024-03-08", "in the way");

    rig.clock.now = ScopeTime{QDate(2024, 3, 8), 15};
    rig.Tick(15, 2.0);
    EXPECT_TRUE(rig.scope->Listed().empty());
    EXPECT_FALSE(rig.scope->Slot(0).inUse);
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Ошибка осциллографа: File creation error"});
}

// ---- searches and values at a time ---------------------------------------------------------------

// A channel whose today's file holds records at the given times (value = time / 10).
void OpenWithRecords(ScopeRig& rig, int slot, const std::vector<ChannelRecord>& records)
{
    const std::string name = "S" + std::to_string(slot) + " [3000.01]";
    WriteChannelFile(rig.DayFile(name + ".ocf"), records);
    ASSERT_EQ(rig.scope->AddChannel(slot, TestChannel(name, 20 + slot), true), 1);
}

TEST(ChannelSearch, TheNearestRecordIsFoundInFilesOfEverySize)
{
    for (int count : {1, 2, 3, 16, 1000}) {
        SCOPED_TRACE(count);
        ScopeRig rig;
        OpenWithRecords(rig, 0, Evenly(count, 500, 20));
        const int64_t first = scopefile::kHeaderSize;
        for (int i = 0; i < count; ++i) {
            const int64_t pos = first + int64_t(i) * scopefile::kRecordSize;
            EXPECT_EQ(rig.scope->FindRecordByTime(0, 500 + 20 * i), pos) << i;
            if (i + 1 < count) {
                EXPECT_EQ(rig.scope->FindRecordByTime(0, 500 + 20 * i + 9), pos) << i;
                EXPECT_EQ(rig.scope->FindRecordByTime(0, 500 + 20 * i + 11), pos + scopefile::kRecordSize) << i;
            }
        }
        EXPECT_EQ(rig.scope->FindRecordByTime(0, 499), 0);
        EXPECT_EQ(rig.scope->lastError, "Can't find requested time, it very old...");
        EXPECT_EQ(rig.scope->FindRecordByTime(0, 500 + 20 * (count - 1) + 1), 0);
        EXPECT_EQ(rig.scope->lastError, "Can't find requested time, it in future...");
    }
    // Records at 0 and 5 ms searched at 0.
    ScopeRig rig;
    OpenWithRecords(rig, 0, {{1, 0, 1.0}, {0, 5, 2.0}});
    EXPECT_EQ(rig.scope->FindRecordByTime(0, 0), scopefile::kHeaderSize);
}

TEST(ChannelSearch, ValuesAreInterpolatedBetweenRecords)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const double nan = std::nan("");
    struct Case {
        const char* what;
        ChannelRecord earlier, later;
        int64_t t;
        bool hasValue;
        double value;  // NaN: expect NaN
    };
    const Case cases[] = {
        {"exactly at the earlier record", {0, 1000, 2.0}, {0, 2000, 4.0}, 1000, true, 2.0},
        {"exactly at the later record", {0, 1000, 2.0}, {0, 2000, 4.0}, 2000, true, 4.0},
        {"a quarter between", {0, 1000, 2.0}, {0, 2000, 4.0}, 1250, true, 2.5},
        {"three quarters between", {0, 1000, 4.0}, {0, 2000, 2.0}, 1750, true, 2.5},
        {"across a gap", {0, 1000, 2.0}, {1, 2000, 4.0}, 1500, false, 3.0},
        {"not a number", {0, 1000, nan}, {0, 2000, 4.0}, 1500, true, nan},
        {"towards minus infinity", {0, 1000, 2.0}, {0, 2000, -inf}, 1500, true, -inf},
        {"from plus infinity", {0, 1000, inf}, {0, 2000, 4.0}, 1500, true, inf},
        {"between opposite infinities", {0, 1000, -inf}, {0, 2000, inf}, 1500, true, nan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopeRig rig;
        OpenWithRecords(rig, 3, {{1, 500, 0.0}, c.earlier, c.later, {0, 3000, 0.0}});
        std::array<bool, kScopeSlots> has{};
        std::array<double, kScopeSlots> values{};
        rig.scope->ValuesAtTime(c.t, has, values);
        EXPECT_EQ(has[3], c.hasValue);
        if (std::isnan(c.value)) EXPECT_TRUE(std::isnan(values[3])) << values[3];
        else EXPECT_EQ(values[3], c.value);
        EXPECT_FALSE(has[2]);
    }
    // Outside the recorded time there is no value.
    ScopeRig rig;
    OpenWithRecords(rig, 0, Evenly(3, 1000, 100));
    std::array<bool, kScopeSlots> has{};
    std::array<double, kScopeSlots> values{};
    rig.scope->ValuesAtTime(1201, has, values);
    EXPECT_FALSE(has[0]);
    rig.scope->ValuesAtTime(1200, has, values);
    EXPECT_TRUE(has[0]);
    EXPECT_EQ(values[0], 120.0);
}

// ---- scrolling ----------------------------------------------------------------------------------

TEST(ScopeScrolling, TheBarFollowsTheViewAndTheViewFollowsTheBar)
{
    struct Case {
        const char* what;
        std::vector<ChannelRecord> records;
        int64_t viewEnd;
        int position;
    };
    const Case cases[] = {
        {"one moment only", Evenly(5, 4000, 0), 4000, kScopeScrollMax},
        {"twenty seconds, five behind", Evenly(201, 1000, 100), 21000 - 5000, 7500},
        {"twenty seconds, at the start", Evenly(201, 1000, 100), 1000, 0},
        {"a day, a minute behind", Evenly(2, 0, 86400000), 86400000 - 60000, 9993},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopeRig rig;
        OpenWithRecords(rig, 0, c.records);
        rig.scope->viewEnd = c.viewEnd;
        rig.scope->UpdateScrollBar();
        EXPECT_EQ(rig.canvas.ScrollPosition(), c.position);
        EXPECT_EQ(rig.scope->viewEnd, c.viewEnd);  // the engine's own move changes no view
        EXPECT_TRUE(rig.scope->scrollByUser);
    }

    // The user moves the bar: the view ends there, at the first record not before that time.
    ScopeRig rig;
    OpenWithRecords(rig, 0, Evenly(201, 1000, 100));
    rig.canvas.UserScroll(5000);
    EXPECT_EQ(rig.scope->viewEnd, 11000);
    EXPECT_EQ(rig.scope->Slot(0).viewPos, scopefile::kHeaderSize + 100 * scopefile::kRecordSize);
    rig.canvas.UserScroll(4999);
    EXPECT_EQ(rig.scope->viewEnd, 10998);
    EXPECT_EQ(rig.scope->Slot(0).viewPos, scopefile::kHeaderSize + 100 * scopefile::kRecordSize);
}

TEST(ScopeScrolling, TheWheelStepsByADivision)
{
    struct Case {
        const char* what;
        int64_t msPerDiv;
        bool shift, ctrl;
        int delta;
        int position;  // from 5000
    };
    const Case cases[] = {
        {"forward", 1000, false, false, 120, 5100},
        {"back", 1000, false, false, -120, 4900},
        {"no delta counts as back", 1000, false, false, 0, 4900},
        {"three divisions with Shift", 1000, true, false, 120, 5300},
        {"nothing with Ctrl", 1000, false, true, 120, 5000},
        {"a day per division stops at the end", 86400000, false, false, 120, kScopeScrollMax},
        {"and at the start", 86400000, true, false, -120, 0},
        {"a division below a step", 1, false, false, 120, 5000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScopeRig rig;
        OpenWithRecords(rig, 0, Evenly(1001, 0, 100));  // 100 s
        rig.canvas.UserScroll(5000);
        rig.scope->SetTimeScale(c.msPerDiv);
        rig.scope->MouseWheel(c.shift, c.ctrl, c.delta);
        EXPECT_EQ(rig.canvas.ScrollPosition(), c.position);
    }
    // Nothing recorded across time: nothing moves.
    ScopeRig rig;
    OpenWithRecords(rig, 0, Evenly(3, 700, 0));
    rig.canvas.UserScroll(5000);
    rig.scope->MouseWheel(false, false, 120);
    EXPECT_EQ(rig.canvas.ScrollPosition(), 5000);
}

TEST(ScopeScrolling, ATimeScaleOfZeroIsOneMillisecond)
{
    ScopeRig rig;
    rig.scope->SetTimeScale(0);
    EXPECT_EQ(rig.scope->msPerDiv, 1);
    EXPECT_EQ(rig.scope->spanMs, 6);
    rig.scope->SetTimeScale(86400000);
    EXPECT_EQ(rig.scope->spanMs, 518400000);
}

}  // namespace
