// Capture dumps: the bytes of a dump at their offsets (header, channel blocks, device, capture time,
// panel values), the file name from the channels' names and the capture time, a second dump of the
// same second in a file of its own, and names too long for the file system built from the labels.
#include "ScopeRig.h"
#include "canopen/TypeWord.h"
#include "common/Cp1251.h"
#include "common/Logger.h"
#include "scope/CaptureDump.h"
#include "support/Guards.h"

#include <set>

namespace {

constexpr TDateTime kCaptured = 45358.0 + (10 * 3600 + 15 * 60) / 86400.0;  // 2024-03-07 10:15:00
constexpr TDateTime kToday = 45359.375;                                       // 2024-03-08 09:00

struct DumpRig : ScopeRig {
    DumpRig() { scope->SetKind('B'); }
    // A kind-B channel with its raw points k * step + slot.
    void Channel(int slot, const std::string& name, uint16_t typeWord = 0x0300, const std::string& label = {})
    {
        ChannelIdentity id = TestChannel(name, 20 + slot);
        if (!label.empty()) id.label = label;
        ASSERT_EQ(scope->AddChannel(slot, id, slot != 4), 2);
        SosSlot& s = scope->MutableSlot(slot);
        for (uint32_t k = 0; k < 256; ++k) s.rawSamples[k] = k * 1000u + uint32_t(slot);
        s.typeWord = typeWord;
        s.unitFactor = 0.5f;
    }
    CaptureDumpInfo Info() const
    {
        CaptureDumpInfo info;
        info.deviceName = "SD-4 привод";
        info.node = 3;
        info.captureTime = kCaptured;
        return info;
    }
    fs::path DumpFolder() const { return scope->folder / "2024-03-08" / "DataLogDump"; }
    std::set<std::string> Files() const
    {
        std::set<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(DumpFolder(), ec)) names.insert(PathText(e.path().filename()));
        return names;
    }
};

std::string Field(const std::string& bytes, size_t at, size_t size)
{
    const std::string field = bytes.substr(at, size);
    return Cp1251ToUtf8(field.substr(0, field.find('\0')));
}

TEST(CaptureDump, ThreeChannelsAndTwoPanelValuesAtTheirOffsets)
{
    DumpRig rig;
    rig.Channel(0, "Скорость [2000.01]", 0x1000 | 12);  // IQ12
    rig.Channel(1, "Слово [2001.00]", 0x2000 | 0x0300 | 0x0040 | 0x0005);  // bits: base 3, width 4, shift 5
    rig.Channel(4, "Ток [2000.03]", 0x0400);
    rig.scope->divider = 4.0f;
    rig.scope->sampleRate = 10000;
    rig.scope->timeUnitItem = 2;
    CaptureDumpInfo info = rig.Info();
    info.panel = {{4100, "Уставка", "1500"}, {4102, "Разрешение", "ВКЛ"}};

    const std::string d = CaptureDumpBytes(*rig.scope, info);
    ASSERT_EQ(d.size(), 3u + 1 + 4 + 4 + 4 + 1 + 3 * 1189 + 129 + 1 + 2 + 5 + 2 * 130);
    ASSERT_EQ(d.size(), 3981u);
    ByteReader r(d);
    EXPECT_EQ(r.Bytes(4), "oc6B");
    EXPECT_FLOAT_EQ(r.F32(), 4.0f);
    EXPECT_EQ(r.U32(), 10000u);
    EXPECT_EQ(r.I32(), 2);
    EXPECT_EQ(r.U8(), 3);

    // The first channel block.
    const size_t c0 = kDumpHeaderSize;
    EXPECT_EQ(Field(d, c0, 65), "Группа");
    EXPECT_EQ(Field(d, c0 + 65, 65), "Скорость [2000.01]");
    EXPECT_EQ(Field(d, c0 + 130, 11), "об/мин");
    r.Seek(c0 + 141);
    EXPECT_FLOAT_EQ(r.F32(), 10.0f);  // the kind's first scale
    EXPECT_FLOAT_EQ(r.F32(), 0.0f);
    EXPECT_EQ(r.U8(), 2);  // pen
    EXPECT_EQ(r.U8(), 0);
    EXPECT_EQ(r.U32(), kScopePalette[0]);
    for (uint32_t k = 0; k < 256; ++k) ASSERT_EQ(r.U32(), k * 1000u) << k;
    EXPECT_EQ(r.U8(), TYPE_CODE_IQ_00);
    EXPECT_EQ(r.Bytes(4), std::string("\x0C\0\0\0", 4));  // an IQ word's fraction bits
    EXPECT_FLOAT_EQ(r.F32(), 0.5f);
    EXPECT_EQ(r.U8(), 1);
    EXPECT_EQ(r.Position(), c0 + kDumpChannelSize);
    // The second one's type details: no fraction bits, then a bit field's shift, width and base;
    // the third is hidden.
    r.Seek(c0 + kDumpChannelSize + 1179);
    EXPECT_EQ(r.U8(), TYPE_CODE_BITS);
    EXPECT_EQ(r.Bytes(4), std::string("\0\x05\x04\x03", 4));
    r.Seek(c0 + 2 * kDumpChannelSize + 1180);
    EXPECT_EQ(r.Bytes(4), std::string(4, '\0')) << "an integer word has none";
    EXPECT_EQ(uint8_t(d[c0 + 3 * kDumpChannelSize - 1]), 0);
    EXPECT_EQ(Field(d, c0 + 2 * kDumpChannelSize + 65, 65), "Ток [2000.03]");

    // The device, the node and the capture time.
    const size_t dev = c0 + 3 * kDumpChannelSize;
    EXPECT_EQ(Field(d, dev, 129), "SD-4 привод");
    r.Seek(dev + 129);
    EXPECT_EQ(r.U8(), 3);
    EXPECT_EQ(r.U16(), 2024);
    EXPECT_EQ(r.Bytes(5), std::string("\x03\x07\x0A\x0F\x00", 5));

    // The panel's records.
    const size_t panel = dev + kDumpDeviceSize;
    EXPECT_EQ(Field(d, panel, 65), "Уставка");
    EXPECT_EQ(Field(d, panel + 65, 65), "1500");
    EXPECT_EQ(Field(d, panel + 130, 65), "Разрешение");
    EXPECT_EQ(Field(d, panel + 195, 65), "ВКЛ");
    EXPECT_EQ(d.substr(panel + 65 + 4), std::string(61, '\0') + d.substr(panel + 130)) << "zero-padded";
}

TEST(CaptureDump, TextsAreCutToTheirFieldsByCharacters)
{
    DumpRig rig;
    rig.Channel(0, std::string(70, 'n'));
    CaptureDumpInfo info = rig.Info();
    std::string longName;
    for (int i = 0; i < 140; ++i) longName += "Ж";
    info.deviceName = longName;
    info.panel = {{4101, longName, longName}};
    const std::string d = CaptureDumpBytes(*rig.scope, info);
    ASSERT_EQ(d.size(), kDumpHeaderSize + kDumpChannelSize + kDumpDeviceSize + kDumpPanelRecordSize);
    EXPECT_EQ(Field(d, kDumpHeaderSize + 65, 65), std::string(64, 'n'));
    const size_t dev = kDumpHeaderSize + kDumpChannelSize;
    EXPECT_EQ(Utf8Length(Field(d, dev, 129)), 128u);
    EXPECT_EQ(d[dev + 128], '\0');
    EXPECT_EQ(Utf8Length(Field(d, dev + kDumpDeviceSize, 65)), 64u);
    EXPECT_EQ(Utf8Length(Field(d, dev + kDumpDeviceSize + 65, 65)), 64u);
}

TEST(CaptureDump, TheNameHoldsFourNamesTheCountOfTheOthersAndTheTime)
{
    DumpRig rig;
    const char* names[] = {"a", "b", "c", "d", "e", "f"};
    for (int slot = 0; slot < 6; ++slot) rig.Channel(slot, names[slot]);
    const fs::path file = WriteCaptureDump(*rig.scope, rig.Info(), kToday);
    EXPECT_EQ(file, rig.DumpFolder() / "a__b__c__d__+2...10;15;00.ocf");
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(file, bytes));
    EXPECT_EQ(bytes, CaptureDumpBytes(*rig.scope, rig.Info()));

    // Characters a file name cannot hold become "_".
    DumpRig other;
    other.Channel(3, "U/f: \"x\"?");
    EXPECT_EQ(WriteCaptureDump(*other.scope, other.Info(), kToday).filename(), "U_f_ _x____10;15;00.ocf");
}

TEST(CaptureDump, TwoDumpsOfOneSecondTakeTwoFiles)
{
    DumpRig rig;
    rig.Channel(0, "a");
    const fs::path first = WriteCaptureDump(*rig.scope, rig.Info(), kToday);
    const std::string firstBytes = CaptureDumpBytes(*rig.scope, rig.Info());
    rig.scope->MutableSlot(0).rawSamples.fill(7);
    const fs::path second = WriteCaptureDump(*rig.scope, rig.Info(), kToday);
    EXPECT_EQ(first.filename(), "a__10;15;00.ocf");
    EXPECT_EQ(second.filename(), "a__10;15;00_1.ocf");
    std::string bytes;
    ASSERT_TRUE(ReadFileBytes(first, bytes));
    EXPECT_EQ(bytes, firstBytes) << "never appended to";
    ASSERT_TRUE(ReadFileBytes(second, bytes));
    EXPECT_EQ(bytes, CaptureDumpBytes(*rig.scope, rig.Info()));
    EXPECT_EQ(rig.Files().size(), 2u);
}

std::string Cyrillic(size_t chars)
{
    std::string text;
    for (size_t i = 0; i < chars; ++i) text += "Я";
    return text;
}

TEST(CaptureDump, ANameTooLongForTheFileSystemIsBuiltFromTheLabels)
{
    // Four 64-character Cyrillic names are 520 bytes: the labels of slots 0-3 make the name.
    DumpRig rig;
    for (int slot = 0; slot < 5; ++slot) rig.Channel(slot, Cyrillic(64), 0x0300, "L" + std::to_string(slot));
    const fs::path file = WriteCaptureDump(*rig.scope, rig.Info(), kToday);
    EXPECT_EQ(file.filename(), "L0__L1__L2__L3__+1...10;15;00.ocf");

    // Labels too long as well are cut, between two characters, to 255 bytes.
    DumpRig cut;
    for (int slot = 0; slot < 4; ++slot) cut.Channel(slot, Cyrillic(64), 0x0300, Cyrillic(40));
    const fs::path cutFile = WriteCaptureDump(*cut.scope, cut.Info(), kToday);
    const std::string name = PathText(cutFile.filename());
    EXPECT_LE(name.size(), kDumpNameMaxBytes);
    EXPECT_GE(name.size(), kDumpNameMaxBytes - 1);
    EXPECT_EQ(name.substr(name.size() - 12), "10;15;00.ocf");
    EXPECT_EQ(name.substr(0, 4), "ЯЯ");
    EXPECT_EQ(Cp1251ToUtf8(Utf8ToCp1251(name)), name) << "whole characters";
    EXPECT_TRUE(fs::exists(cutFile));

    // A second dump of that second still fits with its number.
    const std::string second = PathText(WriteCaptureDump(*cut.scope, cut.Info(), kToday).filename());
    EXPECT_LE(second.size(), kDumpNameMaxBytes);
    EXPECT_EQ(second.substr(second.size() - 14), "10;15;00_1.ocf");
}

TEST(CaptureDump, ANameThatCannotFitWritesNothing)
{
    DumpRig rig;
    rig.Channel(0, Cyrillic(64), 0x0300, "x");
    // A folder so deep that the time alone fills the whole path: no label can be cut short enough.
    const size_t base = PathText(rig.exe.path() / "").size() + std::string("2024-03-08/DataLogDump/").size();
    std::string deep;
    const size_t wanted = kDumpPathMaxBytes + 3 - std::string("x__10;15;00.ocf").size() - base;
    while (deep.size() + 201 + 50 <= wanted) deep.append(200, 'd').append(1, '/');
    deep.append(wanted - deep.size() - 1, 'e').append(1, '/');
    rig.scope->folder = rig.exe.path() / deep;
    ASSERT_FALSE(CaptureDumpName(*rig.scope, kCaptured, rig.scope->folder / "2024-03-08/DataLogDump", 0));
    EXPECT_TRUE(WriteCaptureDump(*rig.scope, rig.Info(), kToday).empty());

    // No channel, no dump.
    DumpRig none;
    EXPECT_TRUE(WriteCaptureDump(*none.scope, none.Info(), kToday).empty());
    EXPECT_FALSE(fs::exists(none.DumpFolder()));
}

}  // namespace
