// Dual-core firmware files: the block parser, the file's rules made safe for hostile files, and the
// CRC-32 the blocks carry.
#include "common/Cp1251.h"
#include "firmware/EfwFile.h"
#include "support/NamedPipe.h"
#include "support/TestDirs.h"
#include "tests/firmware/EfwBuilder.h"

#include <gtest/gtest.h>

namespace {

TEST(Crc32, TheStandardCheckValue)
{
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(Crc32Update(Crc32("1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(Crc32("", 0), 0u);
}

TEST(EfwBlock, ParserResults)
{
    const std::string block = EfwBuilder::Block("DATE", "2024-05-10 12:00:00");
    EfwFileBlock b;
    EXPECT_EQ(ParseEfwBlock(block.data(), static_cast<int64_t>(block.size()), b), int64_t(block.size()));
    EXPECT_EQ(b.name, "DATE");
    EXPECT_EQ(b.data, "2024-05-10 12:00:00");
    // Ending exactly at the end of the file is fine, one byte short is not.
    EXPECT_EQ(ParseEfwBlock(block.data(), static_cast<int64_t>(block.size()) - 1, b), -2);
    EXPECT_EQ(ParseEfwBlock(nullptr, 10, b), -1);
    EXPECT_EQ(ParseEfwBlock(block.data(), -1, b), -1);
    EXPECT_EQ(ParseEfwBlock(block.data(), 8, b), -2);
    const std::string noEnd(20, 'A');
    EXPECT_EQ(ParseEfwBlock(noEnd.data(), 20, b), -4);
    const std::string spoiled = EfwBuilder::Block("DATE", "2024-05-10 12:00:00", 1);
    EXPECT_EQ(ParseEfwBlock(spoiled.data(), static_cast<int64_t>(spoiled.size()), b), -3);
    EXPECT_TRUE(b.data.empty());
    // The smallest block: no name, no data.
    const std::string empty = EfwBuilder::Block("", "");
    EXPECT_EQ(ParseEfwBlock(empty.data(), 9, b), 9);
    // A length near 2^32 does not wrap the bounds test.
    std::string huge = std::string("X") + '\0';
    EfwBuilder::Put32(huge, 0xFFFFFFF0u);
    huge += std::string(40, 'z');
    EXPECT_EQ(ParseEfwBlock(huge.data(), static_cast<int64_t>(huge.size()), b), -2);
}

struct FileCase {
    const char* name;
    std::string bytes;
    bool ok;
    std::string why = "";  // part of the reason given (for the log)
    bool firmware = true;  // a taken file holds firmware
};

std::vector<FileCase> FileCases()
{
    EfwBuilder good;
    std::vector<FileCase> cases;
    cases.push_back({"the usual file", good.Bytes(), true});
    {
        EfwBuilder b = good;
        b.withDescription = false;
        cases.push_back({"no description", b.Bytes(), true});
    }
    {
        EfwBuilder b = good;
        b.withFirmware = false;
        cases.push_back({"no firmware", b.Bytes(), true, "no FIRMWARE block: the core will not be programmed", false});
        // Cut right before its last block, the firmware: nothing tells it from a file without one,
        // and the log says the core will not be programmed.
        EfwBuilder last = good;
        last.order = {"DATE", "CPUTYPE", "CORENUM", "PROGVER", "TESTDATA", "DESCRIPTION", "FIRMWARE"};
        cases.push_back({"cut right before its last block, the firmware", last.Bytes().substr(0, last.Offset("FIRMWARE")),
                         true, "no FIRMWARE block: the core will not be programmed", false});
    }
    {
        EfwBuilder b = good;
        b.withFirmware = b.withDescription = false;
        cases.push_back({"five blocks", b.Bytes(), false, "fewer than six"});
        cases.push_back({"five blocks and an unknown one", b.Bytes() + EfwBuilder::Block("NOTES", "x"), false, "fewer than six"});
    }
    cases.push_back({"an unknown block among them", good.Bytes() + EfwBuilder::Block("NOTES", "abc"), true});
    {
        EfwBuilder b = good;
        b.testWords = {1, 2, 3};
        std::string bytes = b.Bytes();
        cases.push_back({"test data of 12 bytes", bytes, false, "TESTDATA"});
    }
    const auto replaced = [&](const std::string& name, const std::string& data) {
        std::string bytes = good.Bytes();
        const std::string old = name + '\0';
        const size_t at = bytes.find(old);
        uint32_t len;
        std::memcpy(&len, bytes.data() + at + old.size(), 4);
        const size_t whole = old.size() + 4 + len + 4;
        bytes.replace(at, whole, EfwBuilder::Block(name, data));
        return bytes;
    };
    cases.push_back({"test data of 15 bytes", replaced("TESTDATA", std::string(15, 'a')), false, "TESTDATA"});
    cases.push_back({"test data of 17 bytes", replaced("TESTDATA", std::string(17, 'a')), false, "TESTDATA"});
    cases.push_back({"a one-byte CPU type", replaced("CPUTYPE", "\xF9"), false, "short"});
    cases.push_back({"a short date", replaced("DATE", "2024-05-10"), false, "short"});
    {
        std::string fw = EfwBuilder::Firmware(good.sections, 0);
        fw.resize(fw.size() - 1);
        cases.push_back({"firmware shorter than its sections", replaced("FIRMWARE", fw), false, "shorter than its sections"});
        std::string many;
        EfwBuilder::Put32(many, 0);
        EfwBuilder::Put32(many, 1001);
        for (int i = 0; i < 1001; ++i) {
            EfwBuilder::Put32(many, static_cast<uint32_t>(i * 16));
            EfwBuilder::Put32(many, 1);
            EfwBuilder::Put16(many, 0);
        }
        cases.push_back({"1001 sections", replaced("FIRMWARE", many), false, "more than 1000"});
        std::string lying;
        EfwBuilder::Put32(lying, 0);
        EfwBuilder::Put32(lying, 1);
        EfwBuilder::Put32(lying, 0);
        EfwBuilder::Put32(lying, 0xFFFFFFF0u);
        cases.push_back({"a section of 2^32 words", replaced("FIRMWARE", lying), false, "shorter than its sections"});
    }
    {
        // DATE twice stands in for PROGVER in the count, but PROGVER is missing.
        std::string bytes = good.Bytes();
        bytes = replaced("PROGVER", "");
        const size_t at = bytes.find(std::string("PROGVER") + '\0');
        bytes.replace(at, 7 + 1 + 4 + 0 + 4, EfwBuilder::Block("DATE", "2024-05-10 13:00:00"));
        cases.push_back({"a repeated name for a missing one", bytes, false, "missing"});
    }
    cases.push_back(
        {"a damaged description at the end", good.Bytes().substr(0, good.Bytes().rfind(std::string("DESCRIPTION") + '\0')) +
                                                  EfwBuilder::Block("DESCRIPTION", "x", 5),
         true, "block 'DESCRIPTION': its CRC-32 does not match (result -3)"});
    {
        std::string bytes = good.Bytes();
        bytes.pop_back();  // the description's CRC runs one byte past the end
        cases.push_back({"the last block one byte over the end", bytes, true,
                         "block 'DESCRIPTION': the block runs past the end of the file (result -2)"});
    }
    {
        // Only a damaged description that is the last block may be left out.
        const std::string bytes = good.Bytes();
        cases.push_back({"a description twice, the last one damaged", bytes + EfwBuilder::Block("DESCRIPTION", "y", 5), true,
                         "block 'DESCRIPTION': its CRC-32 does not match"});
        EfwBuilder damaged = good;
        damaged.damaged = "DESCRIPTION";
        cases.push_back({"a block after a damaged description", damaged.Bytes() + EfwBuilder::Block("NOTES", "x"), false,
                         "a damaged block; block scan stopped at offset"});
        cases.push_back({"stray bytes after the last block", bytes + "abc", false,
                         "a damaged block; block scan stopped at offset " + std::to_string(bytes.size())});
        // What a transfer or a storage tool appends to a whole file is left out with a word; a tail
        // that could start a block is not.
        const std::string notes = EfwBuilder::Block("NOTES", "x");
        const struct {
            const char* name;
            std::string tail;
            size_t padding;  // of a taken file: the bytes left out at its end
            bool ok;
        } tails[] = {
            {"CR LF after the last block", "\r\n", 2, true},
            {"an end-of-text mark after the last block", "\x1A", 1, true},
            {"CR LF and an end-of-text mark", "\r\n\x1A", 3, true},
            {"zero padding to 16 bytes", std::string(16 - bytes.size() % 16, '\0'), 16 - bytes.size() % 16, true},
            {"zero padding as long as the smallest block", std::string(9, '\0'), 9, true},
            {"0x1A padding to a packet of 128 bytes", std::string(128 - bytes.size() % 128, '\x1A'),
             128 - bytes.size() % 128, true},
            {"zero padding of 511 bytes", std::string(511, '\0'), 511, true},
            {"an unknown block, then zero padding", notes + std::string(3, '\0'), 3, true},
            {"zero padding of 512 bytes", std::string(512, '\0'), 0, false},
            {"CR LF, then a letter", "\r\nX", 0, false},
            {"zero padding, then a block", std::string(3, '\0') + notes, 0, false},
            {"a block's name cut short", "DESCR", 0, false},
        };
        for (const auto& t : tails) {
            const std::string file = bytes + t.tail;
            const size_t at = file.size() - t.padding;
            cases.push_back({t.name, file, t.ok,
                             t.ok ? std::to_string(t.padding) + " bytes of padding after the last block at offset " +
                                        std::to_string(at) + " left out"
                                  : "a damaged block; block scan stopped at offset " + std::to_string(bytes.size())});
        }
        // The description's length cut to 2 of its 13 bytes: its CRC is looked for inside its text,
        // and the rest of the file follows it.
        std::string cut = bytes;
        const size_t at = good.Offset("DESCRIPTION") + std::string("DESCRIPTION").size() + 1;
        cut[at] = 2;
        cases.push_back({"a damaged description that ends before the file", cut, false,
                         "a damaged block; block scan stopped at offset"});
    }
    cases.push_back({"59 bytes", std::string("EFW01") + std::string(54, '\0'), false, "shorter than 60"});
    cases.push_back({"no signature", "EFW02" + good.Bytes().substr(5), false, "signature"});
    return cases;
}

TEST(EfwFile, TableOfFiles)
{
    for (const FileCase& c : FileCases()) {
        SCOPED_TRACE(c.name);
        EfwFile f;
        std::string reason;
        EXPECT_EQ(ReadEfwFile(c.bytes, f, reason), c.ok) << reason;
        EXPECT_NE(reason.find(c.why), std::string::npos) << reason;
        if (!c.ok) {
            EXPECT_FALSE(reason.empty());
            EXPECT_EQ(f.image.Count(), 0);
        } else {
            EXPECT_EQ(f.hasFirmware, c.firmware);
            EXPECT_EQ(f.image.Count() > 0, c.firmware);
        }
    }
}

// What a taken file must hold: every field of the file it was made from, the firmware words exactly.
void ExpectTheFileOf(const EfwBuilder& b, const EfwFile& f)
{
    EXPECT_EQ(f.date, b.date);
    EXPECT_EQ(f.image.CpuType, b.cpu);
    EXPECT_EQ(f.image.CoreNum, b.core);
    EXPECT_EQ(f.image.ProgVer, b.progVer);
    EXPECT_EQ(std::vector<uint32_t>(f.image.TestWords.begin(), f.image.TestWords.end()), b.testWords);
    EXPECT_EQ(f.hasFirmware, b.withFirmware);
    if (!b.withFirmware) {
        EXPECT_EQ(f.image.Count(), 0);
        return;
    }
    EXPECT_EQ(f.image.Hash, EfwBuilder::ImageHash(b.sections));
    ASSERT_EQ(f.image.Sections.size(), b.sections.size());
    for (size_t i = 0; i < b.sections.size(); ++i) {
        EXPECT_EQ(f.image.Sections[i].start, b.sections[i].start);
        EXPECT_EQ(f.image.Sections[i].words, b.sections[i].words);
    }
}

// Every block order, each block damaged in turn: a damaged block refuses the file, whatever came
// before it, unless it is the description and the file's last block after the six others (the file
// is then taken without it). A file without firmware is taken only when nothing is damaged.
TEST(EfwFile, DamagedBlockInEveryOrder)
{
    const std::vector<std::string> usual = EfwBuilder().order;
    const auto moved = [&](const std::string& name, size_t to) {
        std::vector<std::string> o = usual;
        o.erase(std::find(o.begin(), o.end(), name));
        o.insert(o.begin() + static_cast<std::ptrdiff_t>(to), name);
        return o;
    };
    struct Order {
        const char* name;
        std::vector<std::string> blocks;
        bool withFirmware = true;
    };
    std::vector<Order> orders = {
        {"the usual order", usual},
        {"description before firmware", moved("DESCRIPTION", 5)},
        {"firmware first", moved("FIRMWARE", 0)},
        {"description first", moved("DESCRIPTION", 0)},
        {"firmware between the header blocks", moved("FIRMWARE", 2)},
        {"reversed", std::vector<std::string>(usual.rbegin(), usual.rend())},
        {"an unknown block last", usual},
        {"an unknown block before the description", usual},
        {"no firmware", usual, false},
        {"no firmware, description first", moved("DESCRIPTION", 0), false},
    };
    orders[6].blocks.push_back("NOTES");
    orders[7].blocks.insert(orders[7].blocks.end() - 1, "NOTES");
    for (const Order& o : orders) {
        std::vector<std::string> damages = {""};
        for (const std::string& name : o.blocks)
            if (o.withFirmware || name != "FIRMWARE") damages.push_back(name);
        for (const std::string& damaged : damages) {
            SCOPED_TRACE(std::string(o.name) + ", damaged: " + (damaged.empty() ? "none" : damaged));
            EfwBuilder b;
            b.order = o.blocks;
            b.withFirmware = o.withFirmware;
            b.damaged = damaged;
            const bool last = !damaged.empty() && damaged == o.blocks.back();
            const bool taken = damaged.empty() || (damaged == "DESCRIPTION" && last && o.withFirmware);
            EfwFile f;
            std::string reason;
            ASSERT_EQ(ReadEfwFile(b.Bytes(), f, reason), taken) << reason;
            if (!damaged.empty()) {
                EXPECT_NE(reason.find("block scan stopped at offset " + std::to_string(b.Offset(damaged)) +
                                      ", block '" + damaged + "': its CRC-32 does not match (result -3)"),
                          std::string::npos)
                    << reason;
            }
            if (!taken) {
                EXPECT_EQ(reason.rfind("a damaged block; ", 0), 0u) << reason;
                EXPECT_EQ(f.image.Count(), 0);
                EXPECT_FALSE(f.hasFirmware);
                continue;
            }
            ExpectTheFileOf(b, f);
            EXPECT_EQ(f.hasDescription, damaged.empty());
            if (f.hasDescription) {
                EXPECT_EQ(f.description, b.description);
            }
        }
    }
}

// Every single bit of small files flipped in turn: a file that is still taken holds exactly the
// firmware it was made with, and the flipped bit lay in the description, the last block.
TEST(EfwFile, SingleBitFlipsNeverChangeATakenImage)
{
    EfwBuilder usual;
    usual.sections = {{0x080000, {0x1234, 0x5678}}, {0x081000, {0x9ABC}}};
    usual.description = "Core";
    EfwBuilder descriptionFirst = usual;
    descriptionFirst.order = {"DESCRIPTION", "DATE", "CPUTYPE", "CORENUM", "PROGVER", "TESTDATA", "FIRMWARE"};
    EfwBuilder descriptionBeforeFirmware = usual;
    descriptionBeforeFirmware.order = {"DATE", "CPUTYPE", "CORENUM", "PROGVER", "TESTDATA", "DESCRIPTION", "FIRMWARE"};
    for (const EfwBuilder* b : {&usual, &descriptionFirst, &descriptionBeforeFirmware}) {
        const std::string good = b->Bytes();
        const bool descriptionLast = b->order.back() == "DESCRIPTION";
        const size_t description = b->Offset("DESCRIPTION");
        SCOPED_TRACE("description at " + std::to_string(description) + " of " + std::to_string(good.size()));
        int taken = 0;
        for (size_t bit = 0; bit < good.size() * 8; ++bit) {
            std::string bytes = good;
            bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (1 << (bit % 8)));
            EfwFile f;
            std::string reason;
            if (!ReadEfwFile(bytes, f, reason)) {
                EXPECT_EQ(f.image.Count(), 0);
                continue;
            }
            ++taken;
            SCOPED_TRACE("bit " + std::to_string(bit) + " taken: " + reason);
            ASSERT_TRUE(descriptionLast);
            ASSERT_GE(bit / 8, description);
            ASSERT_NO_FATAL_FAILURE(ExpectTheFileOf(*b, f));
        }
        // The description's own bits, and those of its length that make it run past the end.
        if (descriptionLast) {
            EXPECT_GT(taken, 0);
        }
    }
}

TEST(EfwFile, WhatTheFileSays)
{
    EfwBuilder b;
    b.cpu = 0x00FF;
    b.core = 2;
    b.progVer = 2;
    b.sections = {{0x100000, std::vector<uint16_t>(300, 0xA5A5)}, {0x200000, std::vector<uint16_t>(10, 0x5A5A)}};
    b.description = Utf8ToCp1251("Прошивка ядра 2");
    EfwFile f;
    std::string reason;
    ASSERT_TRUE(ReadEfwFile(b.Bytes(), f, reason)) << reason;
    EXPECT_EQ(f.date, "2024-05-10 12:00:00");
    EXPECT_EQ(f.image.CpuType, 0x00FF);
    EXPECT_EQ(f.image.CoreNum, 2);
    EXPECT_EQ(f.image.ProgVer, 2);
    EXPECT_EQ(f.image.TestWords, (std::array<uint32_t, 4>{0x11111111, 0x22222222, 0x33333333, 0x44444444}));
    EXPECT_EQ(f.image.Hash, EfwBuilder::ImageHash(b.sections));
    EXPECT_EQ(f.image.UnitsPerWord, 1);
    EXPECT_EQ(f.image.Count(), 2);
    EXPECT_EQ(f.image.TotalWords(), 310);
    EXPECT_EQ(f.image.WordAddress(300), 0x200000u);
    EXPECT_EQ(f.description, "Прошивка ядра 2");
    EXPECT_TRUE(f.hasFirmware);

    b.description = "Прошивка ядра 2";  // UTF-8 stays UTF-8
    ASSERT_TRUE(ReadEfwFile(b.Bytes(), f, reason));
    EXPECT_EQ(f.description, "Прошивка ядра 2");
    b.date = std::string("2024-05-10") + '\0' + "xxxxxxxxxxxx";
    ASSERT_TRUE(ReadEfwFile(b.Bytes(), f, reason));
    EXPECT_EQ(f.date, "2024-05-10");

    EXPECT_EQ(EfwCpuTypeText(0x00F9), "28379D [00F9]");
    EXPECT_EQ(EfwCpuTypeText(0x00FF), "28377D [00FF]");
    EXPECT_EQ(EfwCpuTypeText(0x0001), "?");
}

TEST(EfwFile, SizesAndFilesOnDisk)
{
    EfwFile f;
    std::string reason;
    EXPECT_FALSE(ReadEfwFile(std::string(59, 'x'), f, reason));
    EXPECT_EQ(reason, "file shorter than 60 bytes");
    EXPECT_FALSE(ReadEfwFile(std::string(60, 'x'), f, reason));
    EXPECT_EQ(reason, "no EFW01 signature");  // 60 bytes are read

    ScratchExeDir dir;
    EXPECT_FALSE(LoadEfwFile(dir / "missing.efw", f, reason));
    {
        // A named pipe the user chose is refused at once, never waited on for a writer.
        const NamedPipe pipe(dir / "pipe.efw");
        EXPECT_FALSE(LoadEfwFile(dir / "pipe.efw", f, reason));
        EXPECT_NE(reason.find("not a regular file"), std::string::npos) << reason;
    }
    dir.Write("core1.efw", EfwBuilder().Bytes());
    EXPECT_TRUE(LoadEfwFile(dir / "core1.efw", f, reason));
    EXPECT_EQ(f.image.TotalWords(), 3);
}

}  // namespace
