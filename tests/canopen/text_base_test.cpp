// Text bases: language variants, unit tables, the map of bases by maker key, and reading the files.
#include "CanopenFixtures.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeIdentity.h"
#include "canopen/TextBase.h"
#include "canopen/TypeWord.h"
#include "canopen/ValueTexts.h"
#include "support/NamedPipe.h"
#include "support/TestDirs.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

namespace {

// Follows maker texts from a raw string to the caption shown for a device. Strings split at '@'
// into four language variants, enumerations 6 and 7 fill the unit and prefix tables, and whole
// bases are kept in a global map under the maker key. CurrentTab picks an entry of DeviceList,
// whose manufacturerKey picks the base, so the fixtures must restore all of this global state. The
// file tests put fixtures into a scratch directory under the name derived from the key, load them,
// and check both the resulting base and the rows in the errors journal.
TEST(LangTexts, SplitIntoFourVariants)
{
    struct Case {
        const char* text;
        const char* t0;
        const char* t1;
        const char* t2;
        const char* t3;
    } cases[] = {
        {"Скорость@Speed", "Скорость", "Speed", "", ""},
        {"a@b@c@d@e@f", "a", "b", "c", "d"},
        {"", "", "", "", ""},
        {"@@@x", "", "", "", "x"},
        {"only", "only", "", "", ""},
        {"a@", "a", "", "", ""},
    };
    for (const auto& c : cases) {
        // Every variant starts as stale text, so a split that leaves a missing variant untouched
        // fails. Parts after the fourth are dropped: "a@b@c@d@e@f" loses e and f.
        SetTextItem item{"stale", "stale", "stale", "stale"};
        SplitLangTexts(item, c.text);
        EXPECT_EQ(item.t0, c.t0) << c.text;
        EXPECT_EQ(item.t1, c.t1) << c.text;
        EXPECT_EQ(item.t2, c.t2) << c.text;
        EXPECT_EQ(item.t3, c.t3) << c.text;
    }
}

TEST(LangTexts, SelectionOrder)
{
    // An empty variant falls back to another one, first to the other length of the same language:
    // 3 on "Слово@Word" gives variant 1, and 2 gives variant 0. After that any text beats none, as
    // "a@@c@" with 3 gives "c". Language numbers outside 0 to 3 do not fail: 7 gives "a" and -1
    // passes over the empty first variant to "b".
    struct Case {
        const char* item;
        int language;
        const char* expected;
    } cases[] = {
        {"Слово@Word", 3, "Word"},   {"Слово@Word", 2, "Слово"}, {"Слово@Word", 1, "Word"},
        {"Слово@Word", 0, "Слово"},  {"@Word", 0, "Word"},       {"@@Сл.", 0, "Сл."},
        {"@@@Wd.", 0, "Wd."},        {"a@b@c@d", 3, "d"},        {"a@@c@", 3, "c"},
        {"@@c@", 1, "c"},            {"a@@@", 2, "a"},           {"@b@@", 2, "b"},
        {"", 1, ""},                 {"a@b@c@d", 7, "a"},        {"@b@c@d", -1, "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SelectLangText(Item(c.item), c.language), c.expected) << c.item << " / " << c.language;
}

TEST(UnitTables, FilledFromEnumerationsSixAndSeven)
{
    TTextSetDimContainer base;
    for (int i = 0; i < 5; ++i) base.sets[ENUM_UNITS].push_back(Item("ед" + std::to_string(i) + "@u" + std::to_string(i)));
    base.sets[ENUM_UNIT_PREFIXES] = {Item("~mA@~mA"), Item("к@k")};
    FillUnitTables(base);
    EXPECT_EQ(base.units.unitRu[4], "ед4");
    EXPECT_EQ(base.units.unitEn[4], "u4");
    // Slots past the supplied units hold a blank, not an empty string; only slot 63 stays empty.
    for (size_t i = 5; i < 63; ++i) {
        EXPECT_EQ(base.units.unitRu[i], " ") << i;
        EXPECT_EQ(base.units.unitEn[i], " ") << i;
    }
    EXPECT_EQ(base.units.unitRu[63], "");
    EXPECT_EQ(base.units.unitEn[63], "");
    // The mark "~m" is replaced by the micro sign of each language, "мк" or "u", and the rest of
    // the text is kept.
    EXPECT_EQ(base.units.prefixRu[0], "мкA");
    EXPECT_EQ(base.units.prefixEn[0], "uA");
    EXPECT_EQ(base.units.prefixEn[1], "k");
    EXPECT_EQ(base.units.prefixRu[7], " ");
    // A caption is the prefix followed by the unit: "к" + "ед4". The short languages use the same
    // tables as the full ones. A language of 4, a prefix of 8 or a unit of 64 is just out of range
    // and gives an empty text.
    EXPECT_EQ(UnitsCaption(base, 1, 4, TEXT_LANG_RU_SHORT), "кед4");
    EXPECT_EQ(UnitsCaption(base, 1, 4, TEXT_LANG_EN_SHORT), "ku4");
    EXPECT_EQ(UnitsCaption(base, 1, 4, 4), "");
    EXPECT_EQ(UnitsCaption(base, 8, 4, 0), "");
    EXPECT_EQ(UnitsCaption(base, 0, 64, 0), "");
}

TEST(UnitTables, SixtyFourUnitsFillOnlySixtyThree)
{
    TTextSetDimContainer base;
    // Item 63 exists in this enumeration but must not reach the table, whose last slot is kept
    // empty.
    base.sets[ENUM_UNITS].assign(64, Item("x@y"));
    FillUnitTables(base);
    EXPECT_EQ(base.units.unitRu[62], "x");
    EXPECT_EQ(base.units.unitRu[63], "");
}

TEST(EnumPositions, AscendingOrder)
{
    TMySets sets;
    // The bare subscripts insert empty enumerations, deliberately out of order, so the positions
    // below can only come from sorting by number.
    sets[56];
    sets[6];
    sets[13];
    EXPECT_EQ(EnumIdToListPos(sets, 6), 0);
    EXPECT_EQ(EnumIdToListPos(sets, 13), 1);
    EXPECT_EQ(EnumIdToListPos(sets, 56), 2);
    EXPECT_EQ(EnumIdToListPos(sets, 7), -1);
    EXPECT_EQ(ListPosToEnumId(sets, 0), 6);
    EXPECT_EQ(ListPosToEnumId(sets, 2), 56);
    EXPECT_EQ(ListPosToEnumId(sets, 3), -1);
    EXPECT_EQ(ListPosToEnumId(sets, -1), -1);
}

TEST(EnumItems, Lookups)
{
    const TTextSetDimContainer base = MakerBase();
    EXPECT_TRUE(TextBaseHasText(base, 100));
    EXPECT_FALSE(TextBaseHasText(base, 102));
    EXPECT_TRUE(TextBaseHasEnum(base, 20));
    EXPECT_FALSE(TextBaseHasEnum(base, 21));
    // The assertion stops the test before the next line would dereference a null pointer.
    ASSERT_NE(EnumItem(base, 20, 1), nullptr);
    EXPECT_EQ(EnumItem(base, 20, 1)->t1, "Run");
    // Enumeration 20 has two items, so index 2 is the first one past the end.
    EXPECT_EQ(EnumItem(base, 20, 2), nullptr);
    EXPECT_EQ(EnumItem(base, 20, -1), nullptr);
    EXPECT_EQ(EnumItem(base, 21, 0), nullptr);
}

struct MapFixture : ::testing::Test {
    // The map of bases is global, so it is emptied before a test as well as after it; a base left
    // by another test would otherwise be found under the same key.
    void SetUp() override { ClearTextBases(); }
    void TearDown() override
    {
        ClearTextBases();
        for (auto& entry : DeviceList) ResetDeviceEntry(entry);
        CurrentTab = -1;
    }
};

TEST_F(MapFixture, MissingKeysGetEmptyBases)
{
    const TextBasePtr base = TextBaseForKey(0x1234);
    // A key that was never loaded still gives a usable pointer, so callers can read the empty base
    // without a null check.
    ASSERT_TRUE(base);
    EXPECT_TRUE(base->sets.empty());
    EXPECT_TRUE(base->texts.empty());
    EXPECT_EQ(base->creation, 0.0);
}

TEST_F(MapFixture, EachMakerKeepsItsOwnUnits)
{
    ReplaceTextBase(1, MakerBase("В@V"));
    ReplaceTextBase(2, MakerBase("Вольт@Volt"));
    EXPECT_EQ(UnitsCaption(*TextBaseForKey(1), 0, 0, 1), "V");
    EXPECT_EQ(UnitsCaption(*TextBaseForKey(2), 0, 0, 1), "Volt");
    EXPECT_EQ(UnitsCaption(*TextBaseForKey(1), 0, 0, 1), "V");  // loading the second changed nothing
}

TEST_F(MapFixture, CurrentBaseFollowsTheSelectedTab)
{
    ReplaceTextBase(7, MakerBase("В@V"));
    DeviceList[0].node = 10;
    DeviceList[0].manufacturerKey = 7;
    CurrentTab = 0;
    // Pointers are compared here, so it must be the very base held under key 7 and not one with
    // equal texts.
    EXPECT_EQ(CurrentTextBase(), TextBaseForKey(7));
    CurrentTab = -1;
    // With no tab selected the base under key 0 is used.
    EXPECT_EQ(CurrentTextBase(), TextBaseForKey(0));
}

TEST_F(MapFixture, ReplacementLeavesHeldSnapshotsAlone)
{
    ReplaceTextBase(3, MakerBase("В@V"));
    // A reader may keep its pointer over a replacement: the new base is put in the map beside the
    // old one, whose contents are not modified.
    const TextBasePtr held = TextBaseForKey(3);
    ReplaceTextBase(3, MakerBase("Вольт@Volt"));
    EXPECT_EQ(held->units.unitEn[0], "V");
    EXPECT_EQ(TextBaseForKey(3)->units.unitEn[0], "Volt");
}

TEST_F(MapFixture, EmptyEnumerationAddedOnce)
{
    ReplaceTextBase(5, MakerBase());
    // The pointer taken before the call must not show the new enumeration, so adding one has to
    // replace the base by an extended copy, not edit it in place.
    const TextBasePtr before = TextBaseForKey(5);
    TextBaseAddEmptyEnum(5, 77);
    const TextBasePtr after = TextBaseForKey(5);
    EXPECT_FALSE(before->sets.count(77));
    ASSERT_TRUE(after->sets.count(77));
    EXPECT_TRUE(after->sets.at(77).empty());
    EXPECT_EQ(after->texts.size(), before->texts.size());
    TextBaseAddEmptyEnum(5, 20);  // an existing enumeration keeps its items
    EXPECT_EQ(TextBaseForKey(5)->sets.at(20).size(), 2u);
    TextBaseAddEmptyEnum(6, 13);  // a key without a base gets one
    EXPECT_TRUE(TextBaseForKey(6)->sets.count(13));
}

TEST_F(MapFixture, ReadersAndWritersOnSeveralThreads)
{
    // The flag is atomic because one thread writes it while the other polls it.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            const TextBasePtr base = TextBaseForKey(9);
            // An empty caption is allowed because the reader may run before the first replacement.
            // Anything but the three accepted texts would mean that it saw a half-built base.
            const std::string units = UnitsCaption(*base, 0, 0, 1);
            EXPECT_TRUE(units.empty() || units == "V" || units == "Volt") << units;
        }
    });
    for (int i = 0; i < 200; ++i) ReplaceTextBase(9, MakerBase(i % 2 ? "В@V" : "Вольт@Volt"));
    // The flag must be set before join(), or the reader would loop on and join() would never
    // return.
    stop = true;
    reader.join();
}

struct FileFixture : MapFixture {
    void SetUp() override
    {
        // Overriding SetUp hides the one of MapFixture, so it has to be called explicitly, and
        // TearDown undoes the steps in reverse order.
        MapFixture::SetUp();
        ErrorsJournal().Clear();
    }
    void TearDown() override
    {
        ErrorsJournal().Clear();
        MapFixture::TearDown();
    }
    void Install(const std::string& fixture, uint32_t key) const
    {
        std::string bytes;
        // A fatal assertion needs a function returning void. It leaves only Install, so the
        // calling test goes on after a failed read.
        ASSERT_TRUE(ReadFileBytes(TestData("textbases/" + fixture), bytes));
        exe.Write(TextBaseFileName(key), bytes);
    }
    std::vector<std::string> JournalTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& row : ErrorsJournal().Rows()) texts.push_back(row.text);
        return texts;
    }
    // GoogleTest builds a new fixture object for each test, so each test gets its own directory
    // object and installs the files it needs.
    ScratchExeDir exe;
};

TEST_F(FileFixture, ReadsCyrillicTextsFromWindows1251)
{
    Install("maker_0000ABCD.xml", 0xABCD);
    ASSERT_TRUE(LoadTextBase(0xABCD));
    const TextBasePtr base = TextBaseForKey(0xABCD);
    EXPECT_EQ(FormatDateTime("dd.mm.yyyy hh:nn:ss", base->creation), "05.03.2024 14:15:16");

    const TTextContainer& mode = base->texts.at(100);
    EXPECT_EQ(mode.name, "Режим работы");
    EXPECT_EQ(mode.ShortText, "Режим");
    EXPECT_EQ(mode.EngText, "Mode");
    EXPECT_EQ(mode.sets, 20);
    const TTextContainer& speed = base->texts.at(101);  // missing attributes take their defaults
    EXPECT_EQ(speed.ShortText, "Недост.");
    EXPECT_EQ(speed.EngText, "NoEngText");
    EXPECT_EQ(speed.sets, 0);
    EXPECT_EQ(base->texts.at(102).name, "Ток & напряжение");
    EXPECT_EQ(base->texts.at(102).EngText, "Current \"A\"");
    EXPECT_EQ(base->texts.at(103).name, "второй");  // a later entry of one number wins
    // No text is stored under number 0.
    EXPECT_EQ(base->texts.count(0), 0u);
    EXPECT_EQ(base->texts.size(), 11u);

    EXPECT_EQ(SelectLangText(base->sets.at(56).at(1), TEXT_LANG_RU_SHORT), "ПЧ");
    EXPECT_EQ(SelectLangText(base->sets.at(56).at(1), TEXT_LANG_EN), "Frequency converter");
    const TSetContainer& groups = base->sets.at(13);
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[1].t0, "1");  // empty value names become the value
    EXPECT_EQ(groups[2].t0, "2");
    EXPECT_EQ(base->sets.at(ENUM_UNITS).at(3).t0, "");  // units stay empty
    EXPECT_EQ(base->sets.size(), 5u);                   // the enumeration without a number is skipped

    EXPECT_EQ(UnitsCaption(*base, 2, 0, TEXT_LANG_RU), "мксВ");
    EXPECT_EQ(UnitsCaption(*base, 2, 4, TEXT_LANG_EN), "usHz");
    // Both the prefix and the unit are empty here, while unit 5 on the next line has no entry and
    // contributes a blank.
    EXPECT_EQ(UnitsCaption(*base, 0, 3, TEXT_LANG_EN), "");
    EXPECT_EQ(UnitsCaption(*base, 1, 5, TEXT_LANG_EN), "k ");
    EXPECT_TRUE(ErrorsJournal().Rows().empty());
}

TEST_F(FileFixture, TwoMakersOnOneNetwork)
{
    Install("maker_0000ABCD.xml", 0xABCD);
    Install("maker_00001234.xml", 0x1234);
    ASSERT_TRUE(LoadTextBase(0xABCD));
    ASSERT_TRUE(LoadTextBase(0x1234));
    EXPECT_EQ(TextBaseForKey(0x1234)->creation, 0.0);  // 31 February is no date
    DeviceList[0].node = 2;
    DeviceList[0].manufacturerKey = 0xABCD;
    DeviceList[1].node = 3;
    DeviceList[1].manufacturerKey = 0x1234;

    // The same numbers mean other words on each maker's device.
    TOdElement state;
    // The word 0x2030 describes a bit field with shift 0 and width 3, so the value 1 selects item
    // 1 of the enumeration tied to text 100. For 0xABCD that is enumeration 20, whose item 1 reads
    // "Run".
    state.type = 0x2030;
    state.textNumber = 100;
    state.value = 1;
    TOdElement volts;
    volts.type = 0x1C00;
    // Each element is formatted again after the switch of tab, so texts left from the first maker
    // must be overwritten.
    for (int tab : {0, 1}) {
        CurrentTab = tab;
        FormatElementValue(state, 0, 0, TEXT_LANG_EN);
        PrepareElementTexts(volts, TEXT_LANG_RU);
        EXPECT_EQ(state.valueText, tab == 0 ? "Run" : "On");
        EXPECT_EQ(volts.unitsText, tab == 0 ? "В" : " Вольт");
    }
    // Type 1 is looked up in the maker's own enumeration 56; without a name there the fallback
    // shows the number in four digits.
    EXPECT_EQ(DeviceTypeName(1, 0xABCD), "Преобразователь частоты");
    EXPECT_EQ(DeviceTypeName(1, 0x1234), "Неизв. устройство (0001)");
}

TEST_F(FileFixture, SmallBasesAreReadAgainLargeOnesNot)
{
    Install("maker_00001234.xml", 0x1234);
    Install("maker_0000ABCD.xml", 0xABCD);
    ASSERT_TRUE(LoadTextBase(0x1234));
    ASSERT_TRUE(LoadTextBase(0xABCD));
    // The files change on disk (a texts update): the small base follows, the large one waits for
    // an explicit reload.
    Install("maker_0000ABCD.xml", 0x1234);
    // The files are now swapped between the keys. Both checks after loading expect "Режим работы",
    // but for different reasons: 0x1234 has read the other maker's file, whereas 0xABCD has kept
    // what it had. Only the explicit reload brings "Состояние" to 0xABCD.
    Install("maker_00001234.xml", 0xABCD);
    ASSERT_TRUE(LoadTextBase(0x1234));
    ASSERT_TRUE(LoadTextBase(0xABCD));
    EXPECT_EQ(TextBaseForKey(0x1234)->texts.at(100).name, "Режим работы");
    EXPECT_EQ(TextBaseForKey(0xABCD)->texts.at(100).name, "Режим работы");
    ASSERT_TRUE(ReloadTextBase(0xABCD));
    EXPECT_EQ(TextBaseForKey(0xABCD)->texts.at(100).name, "Состояние");
}

TEST_F(FileFixture, ReloadAfterATextsUpdate)
{
    Install("maker_0000ABCD.xml", 0xABCD);
    ASSERT_TRUE(LoadTextBase(0xABCD));
    TextBaseForKey(0x55);  // a key without a file stays as it is, unreported
    Install("maker_00001234.xml", 0xABCD);
    EXPECT_TRUE(ReloadAllTextBases());
    EXPECT_EQ(TextBaseForKey(0xABCD)->texts.at(100).name, "Состояние");
    EXPECT_TRUE(ErrorsJournal().Rows().empty());
    // A failed reload returns false and adds one row, but the texts read last stay in use.
    Install("bad_emptyFile.xml", 0xABCD);
    EXPECT_FALSE(ReloadAllTextBases());
    EXPECT_EQ(TextBaseForKey(0xABCD)->texts.at(100).name, "Состояние");
    EXPECT_EQ(ErrorsJournal().Rows().size(), 1u);
    {
        // The pipe exists only inside this block and takes the place of the installed file; the
        // reload must fail at once, not block waiting for a writer.
        const NamedPipe pipe(exe / TextBaseFileName(0xABCD));
        EXPECT_FALSE(ReloadAllTextBases()) << "a named pipe is no file of texts";
    }
    EXPECT_EQ(TextBaseForKey(0xABCD)->texts.at(100).name, "Состояние");
    EXPECT_EQ(ErrorsJournal().Rows().size(), 2u);
}

TEST_F(FileFixture, MissingFileIsReported)
{
    // A base is put in first to show that a failed load does not drop it.
    ReplaceTextBase(0x99, MakerBase());
    EXPECT_FALSE(LoadTextBase(0x99));
    EXPECT_EQ(JournalTexts(), (std::vector<std::string>{"Файл текстов 'coTextBase_00000099.xml' не найден"}));
    EXPECT_TRUE(ErrorsJournal().Blinking());
    EXPECT_TRUE(TextBaseHasEnum(*TextBaseForKey(0x99), 20));  // the base stays as it was
    // Key 0 has a file name without the number suffix.
    EXPECT_FALSE(LoadTextBase(0));
    EXPECT_EQ(JournalTexts().back(), "Файл текстов 'coTextBase.xml' не найден");
}

TEST_F(FileFixture, DamagedFilesAreReportedAndChangeNothing)
{
    // The last is a named pipe in the file's place, which the reader must never wait on.
    for (const char* fixture : {"bad_unclosedElement.xml", "bad_unknownEntity.xml", "bad_otherFirstTag.xml",
                                "bad_emptyFile.xml", "a named pipe"}) {
        // Clearing the journal and replacing the base in each round lets the checks below expect
        // exactly one row and unchanged texts for every fixture.
        ErrorsJournal().Clear();
        ReplaceTextBase(0x77, MakerBase());
        // The optional creates the pipe only in the last round and removes it when the round ends.
        std::optional<NamedPipe> pipe;
        if (std::string(fixture) == "a named pipe") pipe.emplace(exe / TextBaseFileName(0x77));
        else Install(fixture, 0x77);
        // Starting from true means that the check for false passes only if the call really
        // returned false, not if it threw.
        bool loaded = true;
        EXPECT_NO_THROW(loaded = LoadTextBase(0x77)) << fixture;
        EXPECT_FALSE(loaded) << fixture;
        EXPECT_EQ(JournalTexts(), (std::vector<std::string>{"Ошибка при открытии файла текстов 'coTextBase_00000077.xml'"}))
            << fixture;
        EXPECT_EQ(TextBaseForKey(0x77)->texts.at(100).name, "Режим") << fixture;
    }
}

TEST(TextBaseFiles, Names)
{
    // The key is written as eight upper-case hexadecimal digits, padded with zeros: 0xAB gives
    // 000000AB.
    EXPECT_EQ(TextBaseFileName(0), "coTextBase.xml");
    EXPECT_EQ(TextBaseFileName(0xAB), "coTextBase_000000AB.xml");
    EXPECT_EQ(TextBaseFileName(0xDEADBEEF), "coTextBase_DEADBEEF.xml");
}

}  // namespace
