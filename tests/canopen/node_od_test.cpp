// The node table and its dictionary models: building from the driver's element copies (objects,
// absolute indices, service objects, names and groups), dictionaries the driver delivers broken,
// searching, copies for operations and models kept alive by an operation while the node goes.
#include "CanopenFixtures.h"
#include "FakeOdDriver.h"
#include "SimNode.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "common/UnitSettings.h"
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// This value is both the content of object 0x2600.01 in WithKey() and the key the text base is
// stored under in SetUp(), so a built node finds its names. Change it in one place only through
// this constant.
constexpr uint32_t kKey = 0x0BADCAFE;
constexpr uint16_t kU16 = 0x0A00;      // read-only U16
constexpr uint16_t kU16rw = 0x4A00;    // writable U16
constexpr uint16_t kU32 = 0x0C00;
// The top two bits of the type word are the access class: 0x0A00 >> 14 is 0, 0x4A00 >> 14 is 1,
// 0x8800 >> 14 is 2 and 0xC800 >> 14 is 3. ObjectsSlotsAndAbsoluteIndices checks the mark each
// class leaves in the element's flags.
constexpr uint16_t kMasterU8 = 0xC800;
constexpr uint16_t kClass2U8 = 0x8800;
constexpr uint8_t kNode = 7;

// Element texts 1 and 2 named, 3 unknown; group enumeration 13 (default) and 40.
TTextSetDimContainer Base()
{
    TTextSetDimContainer base = MakerBase();
    // Text 1 has all three names, while text 2 has nothing but the short one, so an element with
    // text 2 must fall back to "Ток" whichever language is shown.
    base.texts[1] = TTextContainer{"Скорость", "Скор.", "Speed", 0};
    base.texts[2] = TTextContainer{"", "Ток", "", 0};
    base.sets[ENUM_DEFAULT_GROUPS] = {Item("Ноль@Zero"), Item("Общие@Common"), Item("Двигатель@Motor")};
    // An element's group number selects the item at that position: group 2 gives "В". Numbers from
    // 3 up have no item here, which the tests use for the fallback to the plain number.
    base.sets[40] = {Item("А@A"), Item("Б@B"), Item("В@V")};
    return base;
}

// Service objects every test dictionary starts with: the manufacturer key.
std::vector<CO_OD_ELEM> WithKey(std::vector<CO_OD_ELEM> rest)
{
    // These two entries take absolute indices 0 and 1 and object slot 0, so the first element a
    // test passes in gets absolute index 2 and, if it opens an object, slot 1. The indices written
    // out in the tests depend on this. Text number 3 is absent from the base on purpose, as that
    // is allowed.
    std::vector<CO_OD_ELEM> all = {DriverElem(0x2600, 0, 0x0001), DriverElem(0x2600, 1, kU32, int32_t(kKey), 3)};
    all.insert(all.end(), rest.begin(), rest.end());
    return all;
}

// Node records, text bases, the journal and the settings are global, so they are cleared on both
// sides of each test. The fake driver and the dialogs are members: GoogleTest makes a new fixture
// object per test, so they exist before SetUp() and outlast TearDown().
struct NodeOdFixture : ::testing::Test {
    void SetUp() override
    {
        ClearTextBases();
        ReplaceTextBase(kKey, Base());
        ErrorsJournal().Clear();
        for (TNodeRecord& r : CO_OD) FreeNodeOd(r);
        // Language 0 with text mode 0 makes a build show the full Russian name first.
        // EnglishInterfaceShowsEnglishNames changes the language, so it has to be set again here
        // for the next test.
        ProgramSettings.ProgLanguage = 0;
        MainTextMode = 0;
    }
    void TearDown() override
    {
        for (TNodeRecord& r : CO_OD) FreeNodeOd(r);
        ClearTextBases();
        ErrorsJournal().Clear();
        // EnumerationValueTexts selects tab 0 and fills its device entry; both are put back here
        // even if that test stops at a failed assertion.
        CurrentTab = -1;
        ResetDeviceEntry(DeviceList[0]);
    }
    // Returns copies of the row texts in journal order, so a whole journal can be compared with an
    // expected list, including the absence of further rows.
    std::vector<std::string> Journal() const
    {
        std::vector<std::string> out;
        for (const auto& row : ErrorsJournal().Rows()) out.push_back(row.text);
        return out;
    }

    FakeOdDriver driver;
    ScopedDialogs dialogs;
};

TEST_F(NodeOdFixture, ObjectsSlotsAndAbsoluteIndices)
{
    // With the two key entries in front, the 0x2010 header lands at absolute index 2, its
    // sub-entries at 3 to 5 and 0x1017 at 6: seven elements in three objects.
    driver.elements = WithKey({
        DriverElem(0x2010, 0, 0x0003, 0, 0, 3),   // header: 3 sub-entries, a slot of 4
        DriverElem(0x2010, 1, kU16rw, 11, 1, 3),
        DriverElem(0x2010, 2, kMasterU8, 12, 2, 3),
        DriverElem(0x2010, 3, kClass2U8, 13, 3, 3),
        DriverElem(0x1017, 0, kU16rw, 1000, 1, 1),  // a single element
    });
    BuildNodeOd(kNode);
    const TNodeRecord& r = CO_OD[kNode];
    ASSERT_EQ(r.ready, 1);
    EXPECT_EQ(r.num_items, 7);
    EXPECT_EQ(r.num_index, 3);  // 0x2600, 0x2010, 0x1017
    EXPECT_EQ(r.manufacturerKey, kKey);

    ASSERT_NE(r.Slot(1), nullptr);
    // A header announcing 3 sub-entries needs 3 + 1 positions, because the header itself takes
    // position 0. Subindex and position are therefore equal inside an object.
    EXPECT_EQ(r.Slot(1)->num_items, 4);
    for (int32_t p = 0; p < 4; ++p) {
        const TOdElement* e = r.Element(1, p);
        ASSERT_NE(e, nullptr) << p;
        EXPECT_EQ(e->index, 0x2010);
        EXPECT_EQ(e->subindex, p);
        EXPECT_EQ(e->absIndex, 2 + p);
        // A fresh build leaves each element marked as having a request in progress, not as holding
        // a valid value.
        EXPECT_EQ(e->requestStatus, OD_REQUEST_RUNNING);
        // The absolute index table leads back to slot and position, so both ways of reaching an
        // element must end at the same address.
        const AbsIndexEntry* entry = r.AbsEntry(2 + p);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->slot, 1);
        EXPECT_EQ(entry->position, p);
        EXPECT_EQ(r.ElementAt(2 + p), e);
    }
    EXPECT_EQ(r.Element(1, 1)->value, 11);
    EXPECT_EQ(r.Element(1, 1)->group, 3);
    // Access marks by class: 0 read-only, 2, 3 Master only, 1 none.
    EXPECT_EQ(r.Element(1, 0)->flags & 0xE0, OD_FLAG_READ_ONLY);
    // The mask 0xE0 keeps the three access bits, so other flags set during the build cannot
    // disturb the comparison.
    EXPECT_EQ(r.Element(1, 1)->flags & 0xE0, 0);
    EXPECT_EQ(r.Element(1, 2)->flags & 0xE0, OD_FLAG_MASTER_ONLY);
    EXPECT_EQ(r.Element(1, 3)->flags & 0xE0, OD_FLAG_CLASS2);
    EXPECT_EQ(r.Element(2, 0)->index, 0x1017);

    // The result is an absolute index, not a position: the header is at 2, so subindex 2 is at 4.
    // A miss gives -1, which ElementAt() turns into a null pointer.
    EXPECT_EQ(FindOdElement(0x2010, 2, r), 4);
    EXPECT_EQ(FindOdElement(0x2010, 0, r), 2);  // only the header has subindex 0
    EXPECT_EQ(FindOdElement(0x1017, 0, r), 6);
    EXPECT_EQ(FindOdElement(0x2010, 4, r), -1);
    EXPECT_EQ(FindOdElement(0x3000, 0, r), -1);

    // Outside the model: no element, no entry.
    EXPECT_EQ(r.Slot(3), nullptr);
    EXPECT_EQ(r.Slot(-1), nullptr);
    EXPECT_EQ(r.Element(1, 4), nullptr);
    EXPECT_EQ(r.ElementAt(7), nullptr);
    EXPECT_EQ(r.ElementAt(-1), nullptr);
    EXPECT_EQ(r.AbsEntry(7), nullptr);
    EXPECT_TRUE(Journal().empty());
}

TEST_F(NodeOdFixture, ServiceObjectsNamesAndGroups)
{
    std::vector<CO_OD_ELEM> dict = {DriverElem(0x2007, 0, 0x0004, 0, 0, 1)};
    // Sub-entries 1 to 4 go to hashWords[0] to hashWords[3]; the differing last digit would reveal
    // a shifted or swapped word.
    for (uint32_t s = 1; s <= 4; ++s) dict.push_back(DriverElem(0x2007, s, kU32, int32_t(0xA0000000u + s), 0, 1));
    dict.push_back(DriverElem(0x2100, 0, 0x0002, 0, 0, 1));
    // Controller words are 16 bits wide, so the low half of a 32-bit value is kept: 0x12345678
    // gives 0x5678, and 0xFFFF0001 below gives 0x0001.
    dict.push_back(DriverElem(0x2100, 1, kU32, 0x12345678, 0, 1));
    dict.push_back(DriverElem(0x2100, 2, kU32, int32_t(0xFFFF0001u), 0, 1));
    // The entry number is the distance from 0x2100: 0x211F - 0x2100 = 31, the last one checked.
    // This object holds U16 values, which must arrive whole.
    dict.push_back(DriverElem(0x211F, 0, 0x0002, 0, 0, 1));
    dict.push_back(DriverElem(0x211F, 1, kU16, 0x4321, 0, 1));
    dict.push_back(DriverElem(0x211F, 2, kU16, 0x8765, 0, 1));
    dict.push_back(DriverElem(0x2534, 0, 0x0001, 0, 0, 1));
    // The value of 0x2534.01 names the enumeration that supplies the group names, here 40 instead
    // of the default 13.
    dict.push_back(DriverElem(0x2534, 1, kU16, 40, 0, 1));
    dict.push_back(DriverElem(0x3000, 0, kU16rw, 5, 1, 2));
    dict.push_back(DriverElem(0x3001, 0, kU16rw, 5, 2, 7));   // group 7: not in the enumeration
    dict.push_back(DriverElem(0x3002, 0, kU16rw, 5, 999, 0));  // text number unknown
    driver.elements = WithKey(dict);
    BuildNodeOd(kNode);
    const TNodeRecord& r = CO_OD[kNode];
    ASSERT_EQ(r.ready, 1);

    EXPECT_EQ(r.hashWords, (std::array<uint32_t, 4>{0xA0000001u, 0xA0000002u, 0xA0000003u, 0xA0000004u}));
    EXPECT_EQ(r.controllerWords[0].sub1, 0x5678);
    EXPECT_EQ(r.controllerWords[0].sub2, 0x0001);
    EXPECT_EQ(r.controllerWords[31].sub1, 0x4321);
    EXPECT_EQ(r.controllerWords[31].sub2, 0x8765);
    // No object 0x2101 was delivered, so its entry stays zero.
    EXPECT_EQ(r.controllerWords[1].sub1, 0);
    // Building collects the words but compares nothing; both checks stay open until something else
    // runs them.
    EXPECT_EQ(r.hashCheck, OD_CHECK_NOT_DONE);
    EXPECT_EQ(r.controllerCheck, OD_CHECK_NOT_DONE);

    EXPECT_EQ(r.groupEnum, 40);
    EXPECT_EQ(r.hasGroupEnum, 1);
    // The lambda does not check for a missing element, so use it only with objects that are in the
    // dictionary above.
    auto at = [&](int32_t index) { return r.ElementAt(FindOdElement(index, 0, r)); };
    EXPECT_EQ(at(0x3000)->groupText, "В");   // item 2 of enumeration 40
    EXPECT_EQ(at(0x3001)->groupText, "7");   // no item: the number
    EXPECT_EQ(at(0x3002)->groupText, "А");   // group 0 is item 0

    // Names from the text base; an unknown text number gives "_" everywhere.
    EXPECT_EQ(at(0x3000)->fullName, "Скорость");
    EXPECT_EQ(at(0x3000)->shortName, "Скор.");
    EXPECT_EQ(at(0x3000)->engName, "Speed");
    EXPECT_EQ(at(0x3000)->displayName, "Скорость");
    EXPECT_EQ(at(0x3001)->displayName, "Ток");  // full and English empty: the short name
    EXPECT_EQ(at(0x3002)->fullName, "_");
    EXPECT_EQ(at(0x3002)->engName, "_");
    // Texts are prepared.
    EXPECT_EQ(at(0x3000)->valueText, "5");
    EXPECT_EQ(at(0x3000)->unitsText, "U16");
    EXPECT_TRUE(Journal().empty());
}

TEST_F(NodeOdFixture, EnglishInterfaceShowsEnglishNames)
{
    // The language must be set before the build, since the build already chooses displayName from
    // it.
    ProgramSettings.ProgLanguage = 1;
    driver.elements = WithKey({DriverElem(0x3000, 0, kU16rw, 5, 1), DriverElem(0x3001, 0, kU16rw, 5, 2)});
    BuildNodeOd(kNode);
    EXPECT_EQ(CO_OD[kNode].ElementAt(2)->displayName, "Speed");
    EXPECT_EQ(CO_OD[kNode].ElementAt(3)->displayName, "Ток");
}

TEST_F(NodeOdFixture, AllGroupsZeroLeavesNoGroupEnumeration)
{
    driver.elements = WithKey({DriverElem(0x2534, 0, 0x0001, 0, 0, 0), DriverElem(0x2534, 1, kU16, 40, 0, 0),
                               DriverElem(0x3000, 0, kU16rw, 5, 1, 0)});
    // The driver stores the group less 2, so -2 means group 0. The loop also covers the key
    // entries added by WithKey(), because one element with another group would defeat the case.
    for (CO_OD_ELEM& e : driver.elements) e.group_minus_2 = -2;
    BuildNodeOd(kNode);
    // The enumeration number is still recorded; just the mark that the node has groups to list is
    // withheld.
    EXPECT_EQ(CO_OD[kNode].groupEnum, 40);
    EXPECT_EQ(CO_OD[kNode].hasGroupEnum, 0);
    EXPECT_EQ(CO_OD[kNode].ElementAt(4)->groupText, "А");  // item 0 of 40 still names the group
}

TEST_F(NodeOdFixture, MissingGroupEnumerationIsReportedAndCreatedEmpty)
{
    // Enumeration 77 is not in the text base. The build reports this once and adds it without
    // items, so group 4 is shown as its number.
    driver.elements = WithKey({DriverElem(0x2534, 0, 0x0001), DriverElem(0x2534, 1, kU16, 77),
                               DriverElem(0x3000, 0, kU16rw, 5, 1, 4)});
    BuildNodeOd(kNode);
    EXPECT_EQ(Journal(), std::vector<std::string>{"Не найдено перечисление для формирования списка групп."});
    EXPECT_EQ(CO_OD[kNode].groupEnum, 77);
    EXPECT_EQ(CO_OD[kNode].hasGroupEnum, 1);
    EXPECT_TRUE(TextBaseHasEnum(*TextBaseForKey(kKey), 77));
    EXPECT_EQ(CO_OD[kNode].ElementAt(4)->groupText, "4");
    // A second build finds the enumeration created by the first: no second report.
    BuildNodeOd(kNode);
    EXPECT_EQ(Journal().size(), 1u);
}

// Dictionaries the driver delivers broken: the model keeps what fits and never points outside it.
struct BrokenCase {
    const char* what;
    std::vector<CO_OD_ELEM> elements;
    // The value is also the position in the list below, as these dictionaries are delivered
    // without the key entries.
    int32_t notStored;  // absolute index that gets no element, -1 none
    int32_t objects;
};

TEST_F(NodeOdFixture, ElementsThatFitNoObjectAreNotStored)
{
    // A refused element must not upset its neighbours. With the foreign 0x2011.01 at absolute
    // index 1, for instance, the following 0x2010.02 still belongs to the header at 0 and is
    // stored at 2. The last case has nothing to refuse: 0x4002 is a header with access class 1 and
    // a count of 2, and must not be taken for a single element.
    const BrokenCase cases[] = {
        {"subindex beyond the header's count",
         {DriverElem(0x2010, 0, 0x0002), DriverElem(0x2010, 1, kU16rw), DriverElem(0x2010, 2, kU16rw),
          DriverElem(0x2010, 3, kU16rw)},
         3, 1},
        {"sub-entry before any object", {DriverElem(0x2010, 1, kU16rw), DriverElem(0x2011, 0, kU16rw)}, 0, 1},
        {"sub-entry after a single element", {DriverElem(0x2011, 0, kU16rw), DriverElem(0x2011, 1, kU16rw)}, 1, 1},
        {"sub-entry under a foreign header",
         {DriverElem(0x2010, 0, 0x0002), DriverElem(0x2011, 1, kU16rw), DriverElem(0x2010, 2, kU16rw)}, 1, 1},
        {"subindex delivered twice",
         {DriverElem(0x2010, 0, 0x0002), DriverElem(0x2010, 1, kU16rw, 1), DriverElem(0x2010, 1, kU16rw, 2)}, 2, 1},
        {"subindex beyond the int32 range", {DriverElem(0x2010, 0, 0x0002), DriverElem(0x2010, 0x80000001u, kU16rw)},
         1, 1},
        {"writable header opens its whole object",
         {DriverElem(0x2010, 0, 0x4002), DriverElem(0x2010, 1, kU16rw), DriverElem(0x2010, 2, kU16rw)}, -1, 1},
    };
    for (const BrokenCase& c : cases) {
        SCOPED_TRACE(c.what);
        driver.elements = c.elements;
        // Each build replaces the model of the previous case, so nothing has to be freed between
        // rounds.
        BuildNodeOd(kNode);
        const TNodeRecord& r = CO_OD[kNode];
        ASSERT_EQ(r.ready, 1);
        // Elements that were not stored still count here, which keeps absolute indices equal to
        // the driver's numbering.
        EXPECT_EQ(r.num_items, static_cast<int32_t>(c.elements.size()));
        EXPECT_EQ(r.num_index, c.objects);
        for (int32_t n = 0; n < r.num_items; ++n) {
            const TOdElement* e = r.ElementAt(n);
            if (n == c.notStored) {
                EXPECT_EQ(e, nullptr);
                // Within the range the entry exists and says "no slot" with -1; a null entry is
                // returned just for an index outside the model. Code that uses an entry has to
                // check both.
                EXPECT_EQ(r.AbsEntry(n)->slot, -1);
                continue;
            }
            ASSERT_NE(e, nullptr) << n;
            EXPECT_EQ(e->absIndex, n);
            EXPECT_EQ(static_cast<uint32_t>(e->subindex), c.elements[n].subindex);
        }
        // A value delivered twice: the first one stays.
        if (c.notStored == 2 && c.elements.size() == 3) {
            EXPECT_EQ(r.ElementAt(1)->value, 1);
        }
    }
}

TEST_F(NodeOdFixture, GapsInsideAnObjectAreNotFound)
{
    // The header announces 3, so the slot has four positions, but subindex 2 never comes. Position
    // 2 stays empty while subindex 3 keeps position 3 and gets absolute index 2, the third element
    // delivered.
    driver.elements = {DriverElem(0x2010, 0, 0x0003), DriverElem(0x2010, 1, kU16rw), DriverElem(0x2010, 3, kU16rw)};
    BuildNodeOd(kNode);
    const TNodeRecord& r = CO_OD[kNode];
    EXPECT_EQ(r.Slot(0)->num_items, 4);
    EXPECT_EQ(r.Element(0, 2), nullptr);
    EXPECT_EQ(FindOdElement(0x2010, 2, r), -1);
    EXPECT_EQ(FindOdElement(0, 0, r), -1);  // the placeholder is not an element 0000.00
    EXPECT_EQ(FindOdElement(0x2010, 3, r), 2);
}

TEST_F(NodeOdFixture, SizeErrorsGiveAnEmptyModel)
{
    driver.elements = {DriverElem(0x2010, 0, kU16rw)};
    // The size is set apart from the element list, so the driver can report a failure although it
    // has an element to give.
    driver.size = -1;
    BuildNodeOd(kNode);
    // A failed size query goes to the user as a dialog. It leaves no journal row, which the count
    // of one after the next build confirms.
    EXPECT_EQ(dialogs->Messages(), QStringList{"Ошибка при загрузке словаря объектов."});
    EXPECT_EQ(CO_OD[kNode].num_items, 0);
    EXPECT_EQ(CO_OD[kNode].num_index, 0);
    EXPECT_EQ(CO_OD[kNode].ElementAt(0), nullptr);
    EXPECT_EQ(FindOdElement(0x2010, 0, CO_OD[kNode]), -1);

    // The size is refused as a whole, not cut to the limit: an int16 index ends at 32767. The
    // rejected number must appear in the journal row.
    driver.size = 40000;  // more than an element's absolute index can hold
    BuildNodeOd(kNode);
    EXPECT_EQ(CO_OD[kNode].num_items, 0);
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_NE(Journal()[0].find("40000"), std::string::npos) << Journal()[0];

    driver.size = 32767;  // the largest allowed: elements the driver does not have are skipped
    BuildNodeOd(kNode);
    // The one real element forms one object. The other 32766 copies fail, yet the record keeps the
    // size the driver stated.
    EXPECT_EQ(CO_OD[kNode].num_items, 32767);
    EXPECT_EQ(CO_OD[kNode].num_index, 1);
    EXPECT_EQ(Journal().size(), 2u);  // one row for the refused copies, not thousands
}

TEST_F(NodeOdFixture, RefusedCopyLeavesOnlyThatElementOut)
{
    driver.elements = WithKey({DriverElem(0x3000, 0, kU16rw, 1), DriverElem(0x3001, 0, kU16rw, 2),
                               DriverElem(0x3002, 0, kU16rw, 3)});
    // The number is an absolute index: after the two key entries, 3 is object 0x3001. Its
    // neighbour at 4 must keep its own index and value instead of moving up.
    driver.refused = {3};
    BuildNodeOd(kNode);
    EXPECT_EQ(Journal(), std::vector<std::string>{"dll_CO_get_OD_elem"});
    EXPECT_EQ(CO_OD[kNode].ElementAt(3), nullptr);
    EXPECT_EQ(CO_OD[kNode].ElementAt(4)->value, 3);
    EXPECT_EQ(CO_OD[kNode].manufacturerKey, kKey);
}

TEST_F(NodeOdFixture, SelectElementNamesByMode)
{
    driver.elements = WithKey({DriverElem(0x3000, 0, kU16rw, 5, 1)});
    BuildNodeOd(kNode);
    TNodeRecord& r = CO_OD[kNode];
    TOdElement& e = *r.ElementAt(2);
    // Each mode has its own order of fallback. Mode 0 tries full, English, short; mode 1 short,
    // full, English; mode 2 English, full, short. With an empty full name, mode 0 thus gives
    // "Eng", but mode 2 without an English name gives "Полное". An unknown mode such as 3 leaves
    // the shown name empty.
    struct Case {
        int mode;
        const char* full;
        const char* shortName;
        const char* eng;
        const char* shown;
    } cases[] = {
        {0, "Полное", "Кор.", "Eng", "Полное"}, {0, "", "Кор.", "Eng", "Eng"},   {0, "", "Кор.", "", "Кор."},
        {1, "Полное", "Кор.", "Eng", "Кор."},   {1, "Полное", "", "Eng", "Полное"}, {1, "", "", "Eng", "Eng"},
        {2, "Полное", "Кор.", "Eng", "Eng"},    {2, "Полное", "Кор.", "", "Полное"}, {2, "", "Кор.", "", "Кор."},
        {3, "Полное", "Кор.", "Eng", ""},
    };
    for (const Case& c : cases) {
        e.fullName = c.full;
        e.shortName = c.shortName;
        e.engName = c.eng;
        SelectElementNames(c.mode, r);
        EXPECT_EQ(e.displayName, c.shown) << c.mode << " " << c.full << "/" << c.shortName << "/" << c.eng;
    }

    // A record that is not ready is left alone.
    r.ready = 0;
    e.displayName = "kept";
    SelectElementNames(0, r);
    EXPECT_EQ(e.displayName, "kept");
}

TEST_F(NodeOdFixture, EnumerationValueTexts)
{
    driver.elements = WithKey({DriverElem(0x3000, 0, kU16rw, 1, 1), DriverElem(0x3001, 0, kU16rw, 2, 1),
                               DriverElem(0x3002, 0, kU16rw, -1, 1)});
    BuildNodeOd(kNode);
    // The current tab is tied to this node and its key, so that the enumeration texts can be
    // looked up in the node's text base.
    DeviceList[0].node = kNode;
    DeviceList[0].manufacturerKey = kKey;
    CurrentTab = 0;
    // The arguments after the node are slot and position: slot 1 is 0x3000 with value 1, which
    // selects item 1 of enumeration 20. Where no item fits, the result is the number as text;
    // where the element itself is missing, it is empty.
    EXPECT_EQ(ElementEnumValueText(kNode, 1, 0, 20, TEXT_LANG_RU), "Пуск");
    EXPECT_EQ(ElementEnumValueText(kNode, 1, 0, 20, TEXT_LANG_EN), "Run");
    EXPECT_EQ(ElementEnumValueText(kNode, 2, 0, 20, TEXT_LANG_RU), "2");   // beyond the items
    EXPECT_EQ(ElementEnumValueText(kNode, 3, 0, 20, TEXT_LANG_RU), "-1");  // negative: no item
    EXPECT_EQ(ElementEnumValueText(kNode, 1, 0, 555, TEXT_LANG_RU), "1");  // no such enumeration
    EXPECT_EQ(ElementEnumValueText(kNode, 9, 0, 20, TEXT_LANG_RU), "");    // no such element

    // Items are counted from 0, so two items accept 0 and 1, and an empty enumeration accepts
    // nothing.
    const TSetContainer two = {Item("a"), Item("b")};
    EXPECT_TRUE(EnumHasItem(two, 0));
    EXPECT_TRUE(EnumHasItem(two, 1));
    EXPECT_FALSE(EnumHasItem(two, 2));
    EXPECT_FALSE(EnumHasItem(two, -1));
    EXPECT_FALSE(EnumHasItem(TSetContainer{}, 0));
}

TEST_F(NodeOdFixture, CopyIsIndependentOfItsSource)
{
    driver.elements = WithKey({DriverElem(0x2534, 0, 0x0001), DriverElem(0x2534, 1, kU16, 40),
                               DriverElem(0x3000, 0, kU16rw, 5, 1, 3)});
    BuildNodeOd(kNode);
    TNodeRecord& source = CO_OD[kNode];
    // These four fields are moved off their initial values to show which of them a copy takes
    // over. The cached mark is carried along, while the check result, the identity mark and the
    // channel count start afresh as not done, 0 and 4.
    source.cached = 1;
    source.hashCheck = OD_CHECK_MATCH;
    source.identityChanged = 1;
    source.scopeChannels = 12;

    TNodeRecord copy;
    copy.hashCheck = OD_CHECK_MISMATCH;  // whatever the destination held goes
    CopyNodeOd(source, copy);
    EXPECT_EQ(copy.num_items, source.num_items);
    EXPECT_EQ(copy.num_index, source.num_index);
    EXPECT_EQ(copy.ready, 1);
    EXPECT_EQ(copy.cached, 1);
    EXPECT_EQ(copy.groupEnum, 40);
    EXPECT_EQ(copy.hasGroupEnum, 1);
    EXPECT_EQ(copy.manufacturerKey, kKey);
    EXPECT_EQ(copy.hashCheck, OD_CHECK_NOT_DONE);
    EXPECT_EQ(copy.identityChanged, 0);
    EXPECT_EQ(copy.scopeChannels, 4);
    EXPECT_EQ(copy.hashWords, source.hashWords);
    // Different model pointers are what separates a copy from ShareNodeOd(), where both records
    // point to one model.
    ASSERT_NE(copy.od, source.od);

    copy.ElementAt(4)->value = 99;
    copy.ElementAt(4)->valueText = "99";
    EXPECT_EQ(source.ElementAt(4)->value, 5);

    // The source is freed before the copy is read again, so any storage still shared between them
    // would show up here.
    FreeNodeOd(source);
    EXPECT_EQ(source.ready, 0);
    // A freed record can still be asked for an element; it answers with null instead of reaching
    // into the old model.
    EXPECT_EQ(source.ElementAt(4), nullptr);
    EXPECT_EQ(copy.ElementAt(4)->valueText, "99");
    EXPECT_EQ(FindOdElement(0x3000, 0, copy), 4);
    FreeNodeOd(copy);
    EXPECT_EQ(copy.num_items, 0);
}

// An operation's reference keeps the model it works on while the node leaves, is read again and
// the driver closes; under AddressSanitizer a freed model read here fails the test.
TEST_F(NodeOdFixture, SharedModelOutlivesTheNodeRecord)
{
    std::vector<CO_OD_ELEM> dict;
    // The value equals the object's distance from 0x3000. With the key entries in front, absolute
    // index 150 is object 0x3000 + 148 with value 148, which the final checks rely on.
    for (uint32_t i = 0; i < 200; ++i) dict.push_back(DriverElem(0x3000 + i, 0, kU16rw, int32_t(i), 1));
    driver.elements = WithKey(dict);
    BuildNodeOd(kNode);

    // Sharing copies the record but not the model, so the pointers are equal. The model lives as
    // long as some record refers to it, and so "held" is valid just as long as "operation" exists.
    const TNodeRecord operation = ShareNodeOd(CO_OD[kNode]);
    EXPECT_EQ(operation.od, CO_OD[kNode].od);
    EXPECT_EQ(operation.num_items, 202);
    const TOdElement* held = operation.ElementAt(150);
    ASSERT_NE(held, nullptr);

    std::atomic<bool> stop{false};
    std::atomic<int64_t> sum{0};
    // The thread reads through its own reference and never touches CO_OD, which the main thread
    // frees and rebuilds meanwhile. It leaves out values and texts, which may change after the
    // build.
    std::thread reader([&] {
        // What a timer-thread operation reads of a shared model: the structure fixed at build.
        while (!stop.load()) {
            int64_t s = 0;
            for (int32_t n = 0; n < operation.num_items; ++n)
                if (const TOdElement* e = operation.ElementAt(n)) s += e->index + e->absIndex;
            // The search adds 150 on each pass, and the indices are positive too, so a sum of zero
            // can only mean that no pass has finished yet.
            s += FindOdElement(0x3000 + 150, 0, operation);
            sum = s;
        }
    });
    for (int round = 0; round < 50; ++round) {
        FreeNodeOd(CO_OD[kNode]);  // the node leaves
        BuildNodeOd(kNode);        // and comes back with a new model
    }
    // The last round left a new model in the record; freeing it gives the null pointer checked
    // below, while the shared model remains.
    FreeNodeOd(CO_OD[kNode]);
    while (sum.load() == 0) std::this_thread::yield();  // at least one whole pass has been read
    // Stopping comes after the wait for a nonzero sum. Set earlier, the flag could end the thread
    // before its first pass, and the test would prove nothing.
    stop = true;
    // The thread holds references to local variables, and destroying a std::thread that is still
    // joinable ends the program, so it is joined before any check that could leave the function.
    reader.join();

    EXPECT_EQ(CO_OD[kNode].od, nullptr);
    EXPECT_EQ(held->index, 0x3000 + 148);
    EXPECT_EQ(held->absIndex, 150);
    EXPECT_EQ(held->valueText, "148");
    EXPECT_GT(sum.load(), 0);
}

// This test runs without the fixture, so it clears the text bases and the journal itself and frees
// node 3 at the end.
TEST(NodeOdNetwork, ModelOfASimulatedDrive)
{
    ClearTextBases();
    ErrorsJournal().Clear();
    SimDriver drv;
    BuildSimNode(drv, 3);
    const TNodeRecord& r = CO_OD[3];
    ASSERT_EQ(r.ready, 1);
    EXPECT_EQ(r.num_items, dll_CO_get_OD_size(3));
    EXPECT_EQ(r.manufacturerKey, 0x5A3C9E01u);
    EXPECT_EQ(r.groupEnum, 13);
    EXPECT_EQ(r.hasGroupEnum, 1);
    // Every element the drive lists is stored where the driver's copy says.
    for (int32_t n = 0; n < r.num_items; ++n) {
        CO_OD_ELEM copy{};
        // The driver's own copy is the reference, so the comparison holds for whatever dictionary
        // the simulated drive has.
        ASSERT_TRUE(dll_CO_get_OD_elem(3, n, &copy));
        const TOdElement* e = r.ElementAt(n);
        ASSERT_NE(e, nullptr) << n;
        EXPECT_EQ(static_cast<uint32_t>(e->index), copy.index) << n;
        EXPECT_EQ(static_cast<uint32_t>(e->subindex), copy.subindex) << n;
        // Searching by index and subindex must lead back to the same number, which also shows that
        // no two elements share an address.
        EXPECT_EQ(FindOdElement(e->index, e->subindex, r), n);
        EXPECT_NE(e->fullName, "_") << n;
        EXPECT_FALSE(e->groupText.empty()) << n;
    }
    // The words are read from the simulator directly, past the model. Base 0 lets std::stoul
    // accept decimal as well as 0x notation in the reply.
    for (uint32_t s = 1; s <= 4; ++s)
        EXPECT_EQ(r.hashWords[s - 1], std::stoul(drv.Sim("node 3 get 0x2007 " + std::to_string(s)), nullptr, 0));
    EXPECT_TRUE(ErrorsJournal().Rows().empty());
    FreeNodeOd(CO_OD[3]);
    ClearTextBases();
}

}  // namespace
