// The channel sets file "QuickOsSave.xml": the text a save writes, a set saved again moving to the
// end, each attribute's rule when a set is loaded, the load buttons' hints, and hostile files that
// load nothing and are kept aside before a save replaces them.
#include "common/Cp1251.h"
#include "common/Paths.h"
#include "scope/ChannelSets.h"
#include "support/NamedPipe.h"
#include "support/TestDirs.h"

#include <functional>
#include <optional>
#include <gtest/gtest.h>

namespace {

// The tests run the save, the read of one set and the read of the button hints against a real file
// in a scratch directory that each case creates for itself, so nothing carries over between cases
// except through that file. Its content comes from a save, from a short XML fragment wrapped in a
// root element, or from a stored sample. Expected texts are UTF-8 in the source while the disk
// holds windows-1251, so they are converted on the way in or out. Sets are numbered from 1 in the
// calls, but the hints come back in a container indexed from 0.
fs::path SetFile(const ScratchExeDir& dir) { return dir / kChannelSetFile; }

// A file with the given sets' elements (UTF-8 here, windows-1251 on disk).
void WriteSets(const ScratchExeDir& dir, const std::string& body)
{
    // The bytes have to match the encoding named in the prolog. Without the conversion a Cyrillic
    // hint would reach the reader as UTF-8 under a windows-1251 label and come back garbled.
    dir.Write(kChannelSetFile, Utf8ToCp1251("<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root>\n" + body + "</root>\n"));
}

// Mostly distinct values, so that two attributes swapped in a save or a load show up in a
// comparison.
ChannelSet ThreeChannels()
{
    ChannelSet set;
    // The order is slot, enabled, visible, absolute index, object index, subindex, scale, offset,
    // colour. The slots 0, 2 and 5 leave gaps, so a position in the list differs from its slot.
    // The last channel has no object address and carries -1 for both parts.
    set.items = {
        {0, true, true, 12, 0x2002, 1, "100", "0", 0x00FF00},
        {2, true, false, 14, 0x2002, 3, "1.5", "-0.25", 0x0000FF},
        {5, true, true, 40, -1, -1, "2000", "12.5", 0xFFFF00},
    };
    // The time settings are saved as text but loaded as integers: "250" comes back as msPerDiv 250
    // and "4" as divider 4.
    set.scaleX = "250";
    set.delimiter = "4";
    set.timeUnits = 2;
    set.hint = "Сохранено с узла #3\nСкорость [2002.01]\nТок [2002.03]\nНапряжение";
    // In order: source type, channel, index, subindex, mode, minimum, maximum, prehistory. Mode 12
    // keeps both limits on loading; with mode 5 the maximum "7" would come back empty.
    set.trigger = {1, 2, 0x2002, 3, 12, "-1.5", "7", 40};
    return set;
}

TEST(ChannelSetFile, ASaveWritesTheSetAsTheFileLaysItOut)
{
    ScratchExeDir dir;
    ChannelSet set = ThreeChannels();
    // One channel keeps the expected text short; the time settings, hint and trigger stay as they
    // were.
    set.items.resize(1);
    const ChannelSetSave saved = SaveChannelSet(SetFile(dir), 2, set);
    ASSERT_TRUE(saved.saved) << saved.error;
    EXPECT_TRUE(saved.keptAside.empty());
    // Numbers are written in decimal, so index 0x2002 appears as 8194 and colour 0x00FF00 as
    // 65280. The hint's line breaks stand raw inside the attribute, not as character references.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n"
        "<root>\n"
        "\t<Profile2>\n"
        "\t\t<OsItem Slot=\"0\" enabled=\"1\" visible=\"1\" abs_index=\"12\" co_index=\"8194\" co_subindex=\"1\" "
        "Scale=\"100\" Offset=\"0\" Color=\"65280\"/>\n"
        "\t\t<ScaleX value=\"250\"/>\n"
        "\t\t<Delimiter value=\"4\"/>\n"
        "\t\t<TimeUnits value=\"2\"/>\n"
        "\t\t<LoadButtonHint hint=\"Сохранено с узла #3\nСкорость [2002.01]\nТок [2002.03]\nНапряжение\"/>\n"
        "\t\t<Trigger sourceType=\"1\" channel=\"2\" index=\"8194\" subIndex=\"3\" mode=\"12\" minimum=\"-1.5\" "
        "maximum=\"7\" prehistory=\"40\"/>\n"
        "\t</Profile2>\n"
        "</root>\n";
    const std::string written = dir.Read(kChannelSetFile);
    EXPECT_EQ(Cp1251ToUtf8(written), expected);
    // 0xD0 leads many Cyrillic letters in UTF-8, among them the hint's first one. In windows-1251
    // the same byte is the capital "Р", so this check holds only while the hint contains no such
    // letter.
    EXPECT_EQ(written.find("\xD0"), std::string::npos) << "windows-1251, not UTF-8";
}

TEST(ChannelSetFile, ASavedSetLoadsAsItWasSaved)
{
    ScratchExeDir dir;
    ASSERT_TRUE(SaveChannelSet(SetFile(dir), 2, ThreeChannels()).saved);
    LoadedChannelSet set;
    ASSERT_EQ(ReadChannelSet(SetFile(dir), 2, set), ChannelSetRead::Loaded);
    ASSERT_EQ(set.channels.size(), 3u);
    // Position 1 in the list, which is slot 2.
    const LoadedChannel& b = set.channels[1];
    EXPECT_EQ(b.slot, 2);
    EXPECT_TRUE(b.enabled);
    EXPECT_FALSE(b.visible);
    EXPECT_EQ(b.absIndex, 14);
    EXPECT_EQ(b.coIndex, 0x2002);
    EXPECT_EQ(b.coSubindex, 3);
    EXPECT_DOUBLE_EQ(b.scale, 1.5);
    EXPECT_EQ(b.scaleText, "1.5");
    EXPECT_DOUBLE_EQ(b.offset, -0.25);
    EXPECT_EQ(b.color, 0x0000FFu);
    EXPECT_EQ(set.channels[2].coIndex, -1);
    EXPECT_EQ(set.msPerDiv, 250);
    EXPECT_EQ(set.divider, 4);
    EXPECT_EQ(set.timeUnits, 2);
    EXPECT_EQ(set.trigger.sourceType, 1);
    EXPECT_EQ(set.trigger.channel, 2);
    EXPECT_EQ(set.trigger.index, 0x2002);
    EXPECT_EQ(set.trigger.subIndex, 3);
    EXPECT_EQ(set.trigger.mode, 12);
    EXPECT_EQ(set.trigger.minimum, "-1.5");
    EXPECT_EQ(set.trigger.maximum, "7");
    EXPECT_EQ(set.trigger.prehistory, 40);
    // Set 2 is at index 1. The comparison also proves that the reader keeps the hint's line
    // breaks, which ordinary XML attribute normalisation would turn into spaces.
    EXPECT_EQ(ReadChannelSetHints(SetFile(dir))[1], ThreeChannels().hint);
}

TEST(ChannelSetFile, ASetSavedAgainMovesToTheEndAndTheOthersStay)
{
    ScratchExeDir dir;
    // The save rewrites the file, so it works on a copy and the stored sample stays unchanged.
    ASSERT_TRUE(fs::copy_file(TestData("scope/QuickOsSave_sets123.xml"), SetFile(dir), fs::copy_options::overwrite_existing));
    ChannelSet set;
    set.scaleX = "22";
    ASSERT_TRUE(SaveChannelSet(SetFile(dir), 2, set).saved);
    const std::string text = dir.Read(kChannelSetFile);
    // The order of sets can't be seen through ReadChannelSet, which looks a set up by number, so
    // the raw text is searched.
    const size_t p1 = text.find("<Profile1>"), p3 = text.find("<Profile3>"), p2 = text.find("<Profile2>");
    ASSERT_NE(p1, std::string::npos);
    ASSERT_NE(p2, std::string::npos);
    ASSERT_NE(p3, std::string::npos);
    EXPECT_LT(p1, p3);
    EXPECT_LT(p3, p2);
    // Searching on from just past the first match shows that the old set 2 was removed and not
    // merely followed by a new one.
    EXPECT_EQ(text.find("<Profile2>", p2 + 1), std::string::npos);
    // Sets 1 and 3 must still have their own time bases, 1 and 3; only set 2 takes the new 22.
    for (const auto& [n, scale] : {std::pair{1, 1}, {2, 22}, {3, 3}}) {
        LoadedChannelSet loaded;
        ASSERT_EQ(ReadChannelSet(SetFile(dir), n, loaded), ChannelSetRead::Loaded);
        EXPECT_EQ(loaded.msPerDiv, scale) << n;
    }
}

// One row of the loading table. A row without a check expects the read to leave the caller's set
// untouched.
struct LoadCase {
    const char* name;
    std::string set;  // the elements inside <Profile1>
    ChannelSetRead read;
    std::function<void(const LoadedChannelSet&)> check;
};

// Slots wrap at 16, so a seventeenth element repeats slot 0. Its slot is valid, which means a
// refusal can come only from the number of elements, not from a slot out of range.
std::string Items(int count)
{
    std::string items;
    for (int i = 0; i < count; ++i) items += "<OsItem Slot=\"" + std::to_string(i % 16) + "\" enabled=\"1\" abs_index=\"1\"/>";
    return items;
}

TEST(ChannelSetFile, EachAttributeOfASetLoadsByItsRule)
{
    const LoadCase cases[] = {
        {"sixteen channels load", Items(16), ChannelSetRead::Loaded,
         [](const LoadedChannelSet& s) { EXPECT_EQ(s.channels.size(), 16u); }},
        {"seventeen channels load nothing", Items(17) + "<ScaleX value=\"5\"/>", ChannelSetRead::TooManyChannels, {}},
        {"slots outside 0..15 are left out",
         "<OsItem Slot=\"99\" enabled=\"1\"/><OsItem Slot=\"-1\" enabled=\"1\"/><OsItem Slot=\"16\"/>"
         "<OsItem enabled=\"1\"/><OsItem Slot=\"15\" enabled=\"1\"/>",
         ChannelSetRead::Loaded,
         [](const LoadedChannelSet& s) {
             // Of five elements only slot 15 remains; the one with no Slot attribute is dropped
             // like 99, -1 and 16. A failed ASSERT here leaves just this lambda, so the following
             // rows still run.
             ASSERT_EQ(s.channels.size(), 1u);
             EXPECT_EQ(s.channels[0].slot, 15);
         }},
        {"missing attributes",
         "<OsItem Slot=\"3\"/>", ChannelSetRead::Loaded,
         [](const LoadedChannelSet& s) {
             // An absent attribute gives a usable default instead of rejecting the channel:
             // disabled, hidden, no address, scale 100, offset 0, white.
             const LoadedChannel& c = s.channels.at(0);
             EXPECT_FALSE(c.enabled);
             EXPECT_FALSE(c.visible);
             EXPECT_EQ(c.absIndex, -1);
             EXPECT_EQ(c.coIndex, -1);
             EXPECT_EQ(c.scaleText, "100");
             EXPECT_EQ(c.offsetText, "0");
             EXPECT_EQ(c.color, 0xFFFFFFu);
             EXPECT_EQ(s.msPerDiv, 1000);
             EXPECT_EQ(s.divider, 1);
             EXPECT_EQ(s.timeUnits, 0);
             EXPECT_EQ(s.trigger.mode, 0);
             EXPECT_EQ(s.trigger.prehistory, 25);
         }},
        {"scale and offset with a comma, or no numbers",
         "<OsItem Slot=\"0\" Scale=\"1,5\" Offset=\"-2,25\" Color=\"blue\"/>"
         "<OsItem Slot=\"1\" Scale=\"x\" Offset=\"\" Color=\"255\"/>"
         "<OsItem Slot=\"2\" Scale=\"1e300\" Offset=\"nan\"/>",
         ChannelSetRead::Loaded,
         [](const LoadedChannelSet& s) {
             ASSERT_EQ(s.channels.size(), 3u);
             // A decimal comma is accepted, so "1,5" reads as 1.5, whereas a colour given as a
             // word falls back to white.
             EXPECT_DOUBLE_EQ(s.channels[0].scale, 1.5);
             EXPECT_DOUBLE_EQ(s.channels[0].offset, -2.25);
             EXPECT_EQ(s.channels[0].color, 0xFFFFFFu);
             EXPECT_DOUBLE_EQ(s.channels[1].scale, 100.0);
             // The text is replaced along with the number, so the two never disagree after a
             // fallback.
             EXPECT_EQ(s.channels[1].scaleText, "100");
             EXPECT_DOUBLE_EQ(s.channels[1].offset, 0.0);
             EXPECT_EQ(s.channels[1].offsetText, "0");
             EXPECT_EQ(s.channels[1].color, 255u);
             // Beyond what a channel's scale holds.
             EXPECT_EQ(s.channels[2].scaleText, "100");
             // "nan" is treated like text that is no number.
             EXPECT_EQ(s.channels[2].offsetText, "0");
         }},
        {"a time base of 0 and a unit of 9",
         "<ScaleX value=\"0\"/><Delimiter value=\"300\"/><TimeUnits value=\"9\"/>", ChannelSetRead::Loaded,
         [](const LoadedChannelSet& s) {
             // The time base and divider are clamped to the nearest limit, 0 up to 1 and 300 down
             // to 255. The unit is an item choice, so an unknown 9 goes back to 0 and not to the
             // highest one.
             EXPECT_EQ(s.msPerDiv, 1);
             EXPECT_EQ(s.divider, 255);
             EXPECT_EQ(s.timeUnits, 0);
         }},
        {"no numbers in the time settings",
         "<ScaleX value=\"fast\"/><Delimiter value=\"-\"/><TimeUnits value=\"\"/>", ChannelSetRead::Loaded,
         [](const LoadedChannelSet& s) {
             // Text that is no number takes the default 1000, unlike the number 0, which is
             // clamped to 1.
             EXPECT_EQ(s.msPerDiv, 1000);
             EXPECT_EQ(s.divider, 1);
             EXPECT_EQ(s.timeUnits, 0);
         }},
        {"a time base above a day", "<ScaleX value=\"999999999\"/><TimeUnits value=\"3\"/>", ChannelSetRead::Loaded,
         [](const LoadedChannelSet& s) {
             // The upper limit is 24 * 60 * 60 * 1000 = 86,400,000 ms.
             EXPECT_EQ(s.msPerDiv, 86400000);
             EXPECT_EQ(s.timeUnits, 3);
         }},
        {"mode 5 keeps its minimum and clears its maximum",
         "<Trigger sourceType=\"0\" channel=\"1\" mode=\"5\" minimum=\"3\" maximum=\"9\" prehistory=\"10\"/>",
         ChannelSetRead::Loaded,
         [](const LoadedChannelSet& s) {
             EXPECT_EQ(s.trigger.mode, 5);
             EXPECT_EQ(s.trigger.minimum, "3");
             EXPECT_EQ(s.trigger.maximum, "");
             EXPECT_EQ(s.trigger.channel, 1);
             EXPECT_EQ(s.trigger.prehistory, 10);
         }},
        {"mode 2 clears both values", "<Trigger mode=\"2\" minimum=\"3\" maximum=\"9\"/>", ChannelSetRead::Loaded,
         [](const LoadedChannelSet& s) {
             EXPECT_EQ(s.trigger.mode, 2);
             EXPECT_EQ(s.trigger.minimum, "");
             EXPECT_EQ(s.trigger.maximum, "");
         }},
        {"a mode the trigger does not know is off", "<Trigger mode=\"300\" minimum=\"3\" maximum=\"9\"/>",
         ChannelSetRead::Loaded,
         [](const LoadedChannelSet& s) {
             // An unknown mode becomes 0 before the limits are judged by it, so the minimum "3" is
             // cleared too.
             EXPECT_EQ(s.trigger.mode, 0);
             EXPECT_EQ(s.trigger.minimum, "");
         }},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchExeDir dir;
        WriteSets(dir, "<Profile1>" + c.set + "</Profile1>");
        LoadedChannelSet set;
        set.msPerDiv = -7;  // what a refused read leaves alone
        // A wrong result ends the whole test, leaving the later rows unrun.
        ASSERT_EQ(ReadChannelSet(SetFile(dir), 1, set), c.read);
        // A successful load replaces the -7 even when the set has no ScaleX: the row with missing
        // attributes gets 1000.
        if (c.check) c.check(set);
        else EXPECT_EQ(set.msPerDiv, -7);
    }
}

TEST(ChannelSetFile, AMissingFileOrSetLoadsNothing)
{
    ScratchExeDir dir;
    LoadedChannelSet set;
    EXPECT_EQ(ReadChannelSet(SetFile(dir), 1, set), ChannelSetRead::NoFile);
    // The file now exists with set 1 alone, which separates a missing set from a missing file.
    WriteSets(dir, "<Profile1><ScaleX value=\"5\"/></Profile1>");
    EXPECT_EQ(ReadChannelSet(SetFile(dir), 4, set), ChannelSetRead::NoSet);
    EXPECT_EQ(ReadChannelSet(SetFile(dir), 1, set), ChannelSetRead::Loaded);
    EXPECT_EQ(set.msPerDiv, 5);
}

TEST(ChannelSetFile, AHintIsTakenOnlyFromASetWithExactlyOne)
{
    ScratchExeDir dir;
    EXPECT_FALSE(ReadChannelSetHints(SetFile(dir))[0]);
    WriteSets(dir, "<Profile1><LoadButtonHint hint=\"один\"/></Profile1>"
                   "<Profile2><LoadButtonHint hint=\"a\"/><LoadButtonHint hint=\"b\"/></Profile2>"
                   "<Profile4><LoadButtonHint/></Profile4>");
    // Two hints in one set give none, as does the absent set 3. An element without its attribute
    // still counts as a hint, an empty one.
    const auto hints = ReadChannelSetHints(SetFile(dir));
    EXPECT_EQ(hints[0], std::optional<std::string>("один"));
    EXPECT_FALSE(hints[1]);
    EXPECT_FALSE(hints[2]);
    EXPECT_EQ(hints[3], std::optional<std::string>(""));
}

TEST(ChannelSetFile, AHostileFileLoadsNothingAndIsKeptAsideBeforeASave)
{
    // Well-formed XML whose single value is 1 << 20 = 1,048,576 digits long.
    const std::string huge = "<?xml version=\"1.0\" encoding=\"windows-1251\"?>\n<root><Profile1><ScaleX value=\"" +
                             std::string(1 << 20, '7') + "\"/></Profile1></root>\n";
    // The last is a named pipe in the file's place, which a reader would wait on for ever.
    const std::pair<const char*, std::string> files[] = {{"notXml", ""},          {"otherRoot", ""},
                                                         {"noRoot", ""},          {"deeplyNested", ""},
                                                         {"hugeAttribute", huge}, {"a named pipe", ""}};
    // An empty second member means the bytes come from the sample named after the fault, except
    // for the pipe, which has no bytes.
    for (const auto& [fault, bytes] : files) {
        SCOPED_TRACE(fault);
        ScratchExeDir dir;
        const bool pipe = std::string(fault) == "a named pipe";
        std::string original = bytes;
        // Declared after the directory, so the pipe object is destroyed first at the end of each
        // round.
        std::optional<NamedPipe> guard;
        if (pipe) {
            guard.emplace(SetFile(dir));
        } else {
            if (original.empty()) {
                ASSERT_TRUE(ReadFileBytes(TestData(std::string("scope/QuickOsSave_") + fault + ".xml"), original));
            }
            dir.Write(kChannelSetFile, original);
        }

        LoadedChannelSet set;
        std::string error;
        EXPECT_EQ(ReadChannelSet(SetFile(dir), 1, set, &error), ChannelSetRead::Unreadable);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(set.channels.size(), 0u);
        // The defaults of a fresh set, showing that nothing was filled in before the read gave up.
        EXPECT_EQ(set.msPerDiv, 1000);
        EXPECT_FALSE(ReadChannelSetHints(SetFile(dir))[0]);

        ChannelSet saved;
        saved.scaleX = "9";
        const ChannelSetSave result = SaveChannelSet(SetFile(dir), 3, saved);
        ASSERT_TRUE(result.saved) << result.error;
        EXPECT_EQ(result.keptAside, dir / "QuickOsSave.xml.bad");
        if (pipe) {
            // The pipe itself was moved; its content can't be compared, since reading it would
            // block.
            EXPECT_TRUE(NamedPipe::IsPipe(dir / "QuickOsSave.xml.bad"));
        } else {
            EXPECT_EQ(dir.Read("QuickOsSave.xml.bad"), original);
        }
        ASSERT_EQ(ReadChannelSet(SetFile(dir), 3, set), ChannelSetRead::Loaded);
        EXPECT_EQ(set.msPerDiv, 9);
        // The new file starts empty apart from set 3. Nothing is carried over from the old one,
        // not even the first set of the oversized file.
        EXPECT_EQ(ReadChannelSet(SetFile(dir), 1, set), ChannelSetRead::NoSet);
    }
}

}  // namespace
