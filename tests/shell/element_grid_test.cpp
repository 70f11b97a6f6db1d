// The rules of the element grids without a window: what a tree choice lists on the parameter page,
// the access letters at each level, and how a typed entry is filtered, converted and checked
// against the limits.
#include "canopen/FakeOdDriver.h"
#include "canopen/NodeOd.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "shell/ElementGrid.h"
#include "scope/OscSettings.h"
#include "support/Guards.h"
#include "support/TestDirs.h"
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

namespace {

constexpr uint8_t kNode = 7;
// In these four words the two highest bits carry the access class, 0 to 3: adding 0x4000 to 0x0A00
// gives class 1, 0x8000 class 2 and 0xC000 class 3.
constexpr uint16_t kRo = 0x0A00;      // read-only U16
constexpr uint16_t kRw = 0x4A00;      // writable U16 (access class 1)
constexpr uint16_t kClass2 = 0x8A00;  // access class 2
constexpr uint16_t kMaster = 0xCA00;  // access class 3

// Group 3: an object of three sub-entries (one Master-only) and a single element; group 4: a
// read-only single element and an object whose header is the only entry the driver delivered.
std::vector<CO_OD_ELEM> FixtureDictionary()
{
    // The position in this list is the absolute number that the tests expect to get back, so a new
    // entry anywhere but at the end shifts the expected lists. The last argument of DriverElem is
    // the group.
    return {
        DriverElem(0x2010, 0, 0x0003, 0, 0, 3),  // abs 0: header of 3
        DriverElem(0x2010, 1, kRw, 1, 0, 3),     // abs 1
        DriverElem(0x2010, 2, kMaster, 2, 0, 3), // abs 2
        DriverElem(0x2010, 3, kClass2, 3, 0, 3), // abs 3
        DriverElem(0x2011, 0, kRw, 4, 0, 3),     // abs 4: single element
        DriverElem(0x2012, 0, kRo, 5, 0, 4),     // abs 5
        DriverElem(0x2013, 0, 0x0001, 0, 0, 4),  // abs 6: header of 1
        DriverElem(0x2013, 1, kRw, 7, 0, 4),     // abs 7
    };
}

struct PageListTest : ::testing::Test {
    void SetUp() override
    {
        // The dictionary is built from the driver's elements, so they have to be in place before
        // BuildNodeOd.
        driver.elements = FixtureDictionary();
        BuildNodeOd(kNode);
        ASSERT_EQ(CO_OD[kNode].ready, 1);
    }
    void TearDown() override { FreeNodeOd(CO_OD[kNode]); }

    std::vector<int32_t> List(OdTreeRecord choice, int mode, int level, PageChoice expected = PageChoice::Listed)
    {
        MUF_REQUEST_LIST list;
        // The count and, below, the cut start with wrong values, so the checks show that
        // FillPageList sets both, even when it ignores or does not know the choice.
        list.count = 99;
        int cut = -1;
        EXPECT_EQ(FillPageList(CO_OD[kNode], choice, mode, level, list, cut), expected);
        EXPECT_EQ(cut, 0);
        // Just the first count entries belong to the result; the array behind them has a fixed
        // size.
        return std::vector<int32_t>(list.abs.begin(), list.abs.begin() + list.count);
    }

    FakeOdDriver driver;
    ScopedDialogs dialogs;
};

TEST_F(PageListTest, AGroupListsItsObjectsWithoutHeadersAndMasterOnlyElementsOnlyForTheMasterLevels)
{
    using V = std::vector<int32_t>;
    const OdTreeRecord group3{OD_TREE_GROUP, 3};
    // Position 0 is missing as a header at any level, and position 2 as a Master-only element.
    // Access levels 2 and 4 are the two that see it.
    for (int level : {0, 1, 3}) EXPECT_EQ(List(group3, OD_TREE_MODE_GROUPS, level), (V{1, 3, 4})) << level;
    for (int level : {2, 4}) EXPECT_EQ(List(group3, OD_TREE_MODE_GROUPS, level), (V{1, 2, 3, 4})) << level;
    // The header of an object with a single sub-entry goes too; a read-only element stays.
    EXPECT_EQ(List({OD_TREE_GROUP, 4}, OD_TREE_MODE_GROUPS, 0), (V{5, 7}));
    // A group without elements is still a valid choice: the result is "listed", with an empty
    // list.
    EXPECT_EQ(List({OD_TREE_GROUP, 9}, OD_TREE_MODE_GROUPS, 0), V{});
}

TEST_F(PageListTest, WhereObjectsAreListedAnItemListsTheObjectOfItsElementAndAGroupNothing)
{
    using V = std::vector<int32_t>;
    for (int mode : {OD_TREE_MODE_GROUPS_OBJECTS, OD_TREE_MODE_OBJECTS}) {
        // The choice carries an absolute position. Position 0 is the header of 0x2010, so its
        // three sub-entries are listed, the Master-only one included at level 2.
        EXPECT_EQ(List({OD_TREE_OBJECT, 0}, mode, 2), (V{1, 2, 3})) << mode;
        // Position 3 is one sub-entry of 0x2010, yet the list shows its siblings too. Position 2
        // is left out because level 1 may not see it.
        EXPECT_EQ(List({OD_TREE_ELEMENT, 3}, mode, 1), (V{1, 3})) << "an element's whole object";
        EXPECT_EQ(List({OD_TREE_OBJECT, 4}, mode, 0), V{4}) << "a single element";
        EXPECT_EQ(List({OD_TREE_GROUP, 3}, mode, 2, PageChoice::Ignored), V{});
        EXPECT_EQ(List({OD_TREE_OBJECT, 500}, mode, 2), V{}) << "no such element";
    }
    // In groups mode only groups can be chosen.
    EXPECT_EQ(List({OD_TREE_OBJECT, 0}, OD_TREE_MODE_GROUPS, 2, PageChoice::Unknown), V{});
}

TEST_F(PageListTest, AKeptOscilloscopeChannelIsFoundAgainByIndexAndSubindex)
{
    TOscChannelSettings c;
    c.inUse = 1;
    c.absIndex = 99;  // the dictionary was read anew: the old position means nothing
    c.index = 0x2013;
    c.subindex = 1;
    // Index and subindex decide: 0x2013 with subindex 1 is now at position 7, whatever the stored
    // position says.
    EXPECT_EQ(ChannelElement(c, CO_OD[kNode]), 7);
    c.index = 0x2999;
    EXPECT_EQ(ChannelElement(c, CO_OD[kNode]), -1) << "gone from the dictionary";
    // With no index kept, the stored position is all there is. It is accepted inside the
    // dictionary, 0 to 7 for the eight elements here, and refused at 8 and at -1.
    c.index = c.subindex = -1;
    for (auto [abs, found] : {std::pair{0, 0}, {7, 7}, {8, -1}, {-1, -1}}) {
        c.absIndex = abs;
        EXPECT_EQ(ChannelElement(c, CO_OD[kNode]), found) << abs;
    }

    TOscSettings kept;
    // Holds position 3 but no index yet. Resolving looks the position up in the dictionary and
    // fills in 0x2010 and subindex 3.
    kept.channels[2] = {1, 1, 3, -1, -1, 1.0f, 0.0f, 0};
    kept.channels[5] = {0, 1, 4, -1, -1, 1.0f, 0.0f, 0};  // not in use: nothing to find
    ResolveChannelElements(kept, CO_OD[kNode]);
    EXPECT_EQ(std::make_pair(kept.channels[2].index, kept.channels[2].subindex), std::make_pair(0x2010, 3));
    EXPECT_EQ(kept.channels[5].index, -1);
    EXPECT_TRUE(ChannelShows(kept, 3));
    // Channel 5 does hold position 4, but it is not in use and so does not show it.
    EXPECT_FALSE(ChannelShows(kept, 4));
}

TEST(PageList, AGroupBeyondThePageCapacityIsCutAndCounted)
{
    FakeOdDriver driver;
    ScopedDialogs dialogs;
    // Seven more elements than a page holds, all single and in one group, so no header is left out
    // and the numbers can be compared directly.
    for (int i = 0; i < kRequestListSize + 7; ++i) driver.elements.push_back(DriverElem(0x3000 + i, 0, kRw, i, 0, 5));
    BuildNodeOd(kNode);
    MUF_REQUEST_LIST list;
    int cut = 0;
    EXPECT_EQ(FillPageList(CO_OD[kNode], {OD_TREE_GROUP, 5}, OD_TREE_MODE_GROUPS, 0, list, cut), PageChoice::Listed);
    EXPECT_EQ(list.count, kRequestListSize);
    // The first elements are kept in their order and the surplus is dropped from the end.
    EXPECT_EQ(list.abs[kRequestListSize - 1], kRequestListSize - 1);
    EXPECT_EQ(cut, 7);
    FreeNodeOd(CO_OD[kNode]);
}

TEST(AccessLetters, LetterAndColourAtEveryLevel)
{
    struct Case {
        uint8_t flags;
        char letter;
        uint32_t colour[5];  // by level 0..4
    };
    const uint32_t g = LETTER_GREEN, y = LETTER_GREY, r = LETTER_RED;
    // The letter follows from the flags alone, the colour from flags and level together. A
    // Master-only element is green at levels 2 and 4, the same two at which the page list includes
    // it.
    const Case cases[] = {
        {OD_FLAG_READ_ONLY, 'R', {r, r, r, r, r}},
        {OD_FLAG_CLASS2, 'P', {y, g, g, g, g}},
        {OD_FLAG_MASTER_ONLY, 'S', {y, y, g, y, g}},
        {0, 'W', {y, g, g, g, g}},
        // Marks of a pending write do not change the letter.
        {OD_FLAG_WRITE_PENDING | OD_FLAG_ANSWERED | OD_FLAG_IQ, 'W', {y, g, g, g, g}},
    };
    for (const Case& c : cases)
        for (int level = 0; level < 5; ++level) {
            const AccessMark mark = ElementAccessMark(c.flags, level);
            EXPECT_EQ(mark.letter, c.letter) << int(c.flags) << " level " << level;
            EXPECT_EQ(mark.colour, c.colour[level]) << int(c.flags) << " level " << level;
        }
}

TEST(EditKeys, EachFieldKindTakesItsOwnCharacters)
{
    // Besides the characters some field accepts, the string holds a g, a plus and a space, which
    // no kind lets through.
    const std::string all = "0123456789-abcdefABCDEFhHxX.,g+ e";
    struct Case {
        int kind;
        char separator;
        std::string typed;  // what `all` gives
    } cases[] = {
        {DISPLAY_DEFAULT, ',', "0123456789-abcdefABCDEFhHxXe"},
        {DISPLAY_HEX_BITS, '.', "0123456789-abcdefABCDEFhHxXe"},
        {DISPLAY_BIN_BITS, '.', "01"},
        {DISPLAY_REAL, ',', "0123456789-abcdefABCDEFhHxX,,e"},
        {DISPLAY_REAL, '.', "0123456789-abcdefABCDEFhHxX..e"},
    };
    // In a real number field both the point and the comma come out as the current separator, so
    // either key can be used; that is why the separator appears twice in the expected text.
    for (const Case& c : cases) {
        std::string got;
        // A rejected character comes back as zero and is not added.
        for (char k : all)
            if (char out = FilterEditKey(c.kind, k, c.separator)) got += out;
        EXPECT_EQ(got, c.typed) << c.kind << " " << c.separator;
    }
}

TEST(EditKeys, EnterConvertsHexadecimalAndBinaryEntries)
{
    struct Case {
        const char* typed;
        bool written;
        const char* text;
    } cases[] = {
        {"1Fh", true, "31"},       {"0x1f", true, "31"},  {"0X1F", true, "31"},   {"101b", true, "5"},
        {"12b", true, "0"},        {"h", true, "h"},      {"b", true, "b"},       {"12,5", true, "12,5"},
        {"-3", true, "-3"},        {"FFFFFFFFh", true, "4294967295"},             {"xyh", false, ""},
        {"0x", false, ""},         {"0x1g", false, ""},
    };
    // A final b selects binary even where the text would also read as hexadecimal: 101b gives 5,
    // while 12b gives 0 because 2 is not a binary digit. A lone h or b is left as it is.
    // Hexadecimal is converted without a sign, so FFFFFFFFh is 4294967295, and an entry with a
    // wrong digit or none after 0x is refused.
    for (const Case& c : cases) {
        std::string t = c.typed;
        EXPECT_EQ(ConvertEnteredText(t), c.written) << c.typed;
        if (c.written) {
            EXPECT_EQ(t, c.text) << c.typed;
        }
    }
}

TEST(RangeQuestion, NumbersInCFormatWithTheDecimalsOfTheMinimum)
{
    // With a comma in force, the points in the texts expected below show that the question does
    // not follow the program's separator.
    SeparatorGuard comma(',');
    EXPECT_EQ(LimitDecimals("0,5", ','), 1);
    EXPECT_EQ(LimitDecimals("10", ','), 0);
    EXPECT_EQ(LimitDecimals("0.125", '.'), 3);
    EXPECT_EQ(RangeQuestionText(12.0, 0.5, 10.0, LimitDecimals("0,5", ',')),
              "Вводимое значение '12.0' выходит за границы\r\nдопустимого диапазона [0.5...10.0]\r\nПродолжить?");
    // No decimals are asked for, so -7.25 is shown as -7 and the limits appear as whole numbers.
    EXPECT_EQ(RangeQuestionText(-7.25, 1, 300, 0),
              "Вводимое значение '-7' выходит за границы\r\nдопустимого диапазона [1...300]\r\nПродолжить?");
}

TEST(RangeQuestion, ATranslationThatWouldMisreadTheNumbersIsNotUsed)
{
    ScratchExeDir dir;
    const std::string question =
        "Вводимое значение '%.*f' выходит за границы\r\nдопустимого диапазона [%.*f...%.*f]\r\nПродолжить?";
    // Writes a dictionary with one entry, keyed by the hash of the question, and loads it. The
    // question must match the program's text exactly, line ends included, or its hash would not be
    // found.
    auto dictionary = [&](const std::string& english) {
        dir.Write("lang_dict.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" +
                                       DictionaryEntryLine(FormatC("_%u", TextHashUtf8(question)), question, english) + "\n");
        ASSERT_GT(LoadDictionary((dir / "lang_dict.xml").string(), 1), 0);
    };
    // This translation keeps the number and kind of the placeholders, so the same arguments can
    // fill it.
    dictionary("Value %.*f outside [%.*f...%.*f]");
    EXPECT_EQ(RangeQuestionText(12.0, 0.5, 10.0, 1), "Value 12.0 outside [0.5...10.0]");
    // Here %s and %d would take the width and the floating-point arguments for something else,
    // which formatting must not do. The text falls back to the original question.
    dictionary("Value %s outside [%d...%d]");
    EXPECT_EQ(RangeQuestionText(12.0, 0.5, 10.0, 1),
              "Вводимое значение '12.0' выходит за границы\r\nдопустимого диапазона [0.5...10.0]\r\nПродолжить?");
    LoadDictionary((dir / "none.xml").string(), 0);
}

}  // namespace
