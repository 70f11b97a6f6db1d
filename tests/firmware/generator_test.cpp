// The C-source generator: the text of a flash-programmer image, byte for byte, and its file.
#include "common/Paths.h"
#include "firmware/CSourceGenerator.h"
#include "support/TestDirs.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Fills in only the sections; every other field of SectionList keeps its default, so the generator
// tests rest on start addresses and words alone.
SectionList Image(std::vector<TOutFileDataItem> sections)
{
    SectionList list;
    list.Sections = std::move(sections);
    return list;
}

size_t Lines(const std::string& text)
{
    size_t n = 0;
    // Each search resumes two characters on, past the CR LF just found, so no line end counts
    // twice. A bare LF is not counted.
    for (size_t p = text.find("\r\n"); p != std::string::npos; p = text.find("\r\n", p + 2)) ++n;
    return n;
}

TEST(CSourceGenerator, TheGoldenFileByteForByte)
{
    const SectionList image = Image({{0x3F8000, {0x1234, 0xABCD}}});
    QTemporaryDir dir;
    const fs::path file = fs::path(dir.path().toStdString()) / GeneratedCFileName(1);
    std::string error;
    // The date is passed in as fixed text, which is what lets the output be compared with a stored
    // file. The assertion stops the test here because the reads below need the file.
    ASSERT_TRUE(SaveCSource(file, GenerateCSource(image, 1, "2024-05-10 12:34:56"), &error)) << error;
    std::string written, golden;
    ASSERT_TRUE(ReadFileBytes(file, written));
    ASSERT_TRUE(ReadFileBytes(TestData("firmware/X_CANFlashProgData28xxx.c"), golden));
    EXPECT_EQ(written, golden);
}

TEST(CSourceGenerator, NamesLengthsCommasAndLineCount)
{
    EXPECT_EQ(GeneratedCFileName(1), "X_CANFlashProgData28xxx.c");
    EXPECT_EQ(GeneratedCFileName(3), "X_CANFlashProgData28xxx.c");
    EXPECT_EQ(GeneratedCFileName(2), "X_CANFlashProgDataM4F.c");
    EXPECT_EQ(GeneratedCFileName(4), "X_CANFlashProgDataR4F.c");
    EXPECT_EQ(GeneratedCFileName(0), "");

    // 0x12345 words make a length of more than four hex digits, and the short second section shows
    // how the tables join.
    const SectionList image = Image({{0x08000000, std::vector<uint16_t>(0x12345, 0x00AB)}, {0x08100000, {1, 2, 3}}});
    int64_t lastProgress = -1, calls = 0;
    const std::string text = GenerateCSource(image, 3, "2024-01-01 00:00:00", [&](int64_t done, int64_t total) {
        EXPECT_EQ(total, 0x12345 + 3);
        // lastProgress starts at -1, so a first call with 0 is accepted; after that the count must
        // grow strictly from call to call.
        EXPECT_GT(done, lastProgress);
        lastProgress = done;
        ++calls;
    });
    EXPECT_EQ(text.rfind("//Файл: X_CANFlashProgData28xxx.c\r\n", 0), 0u);
    // One line per word, 74568 in all, then an address line and a length line for each of the two
    // sections, and 15 fixed lines: 74587.
    EXPECT_EQ(Lines(text), size_t(0x12345 + 3) + 2 * 2 + 15);
    EXPECT_NE(text.find("Uint16 const FPNumOfAddrs = 2;\r\n"), std::string::npos);
    EXPECT_NE(text.find("{\r\n0x08000000,\r\n0x08100000\r\n};"), std::string::npos);
    // Numbers are padded to four digits but not cut to them, and the last entry of a table has no
    // comma.
    EXPECT_NE(text.find("{\r\n0x12345,\r\n0x0003\r\n};"), std::string::npos);
    // The words of all sections run on in one table: the last 0x00AB of the first section is
    // followed by 0x0001 of the second.
    EXPECT_NE(text.find("0x00AB,\r\n0x0001,\r\n0x0002,\r\n0x0003\r\n};\r\n"), std::string::npos);
    EXPECT_GT(calls, 10);

    const std::string m4f = GenerateCSource(image, 2, "2024-01-01 00:00:00");
    EXPECT_EQ(m4f.rfind("//Файл: X_CANFlashProgDataM4F.c\r\n", 0), 0u);
}

TEST(CSourceGenerator, AFolderThatTakesNoFileIsReported)
{
    QTemporaryDir dir;
    // A plain file stands where the folder should be, so the save fails whatever rights the test
    // runs with.
    const fs::path blocker = fs::path(dir.path().toStdString()) / "not a folder";
    ASSERT_TRUE(WriteFileAtomic(blocker, "x"));
    std::string error;
    EXPECT_FALSE(SaveCSource(blocker / "X_CANFlashProgData28xxx.c", "text\r\n", &error));
    EXPECT_FALSE(error.empty());
}

}  // namespace
