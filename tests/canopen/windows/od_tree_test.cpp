// A dictionary shown as the main tree (by groups, groups with objects, objects) and as a check
// tree, with the check marks carried to and from a selection vector; the element captions.
#include "FakeCoreWindow.h"
#include "FakeOdDriver.h"
#include "canopen/ErrorReporter.h"
#include "canopen/windows/OdTreeView.h"
#include "canopen/TextBase.h"
#include "support/Guards.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

constexpr uint8_t kNode = 7;
// Links three things that must agree: the text base stored under it, the value of element 1 in the
// fake dictionary, and the manufacturer key of the device entry.
constexpr uint32_t kKey = 0x00C0FFEE;
constexpr int32_t kGroupEnum = 40;
constexpr uint16_t kRw = 0x4A00;      // writable U16
constexpr uint16_t kRo = 0x0A00;      // read-only U16
constexpr uint16_t kMaster = 0xC800;  // Master-only U8

// The same pair is given twice, so it makes no difference to a test which of the two Russian or
// two English texts is taken.
SetTextItem Item(const std::string& ru, const std::string& en) { return SetTextItem{ru, en, ru, en}; }

// Groups 1, 2 and 3 are named; an object sits in group 120, far beyond the enumeration.
struct OdTreeTest : ::testing::Test {
    void SetUp() override
    {
        ErrorsJournal().Clear();
        TTextSetDimContainer base;
        // The position in this list is the group number, so group 3 is "G3". Group 120 has no
        // entry here and therefore no name.
        base.sets[kGroupEnum] = {Item("Г0", "G0"), Item("Г1", "G1"), Item("Г2", "G2"), Item("Г3", "G3")};
        base.texts[11] = {"Ключ", "Ключ", "Key", 0};
        base.texts[12] = {"Группы", "Гр", "Groups", 0};
        base.texts[13] = {"Регулятор", "Рег", "Controller", 0};
        base.texts[14] = {"Усиление", "Ус", "Gain", 0};
        base.texts[15] = {"Предел", "Пр", "Limit", 0};
        base.texts[16] = {"Режим", "Реж", "Mode", 0};
        base.texts[17] = {"Период", "Пер", "Period", 0};
        base.texts[18] = {"Особый", "Ос", "Special", 0};
        ReplaceTextBase(kKey, std::move(base));
        // The tests address elements by their position in this list. Inserting a line shifts the
        // numbers after it, such as 5 for Gain, and the expected rows and bits have to follow.
        FakeOdDriver::elements = {
            DriverElem(0x2600, 0, 0x0001, 0, 11, 1),       // abs 0: key object
            DriverElem(0x2600, 1, 0x0C00, int32_t(kKey), 11, 1),
            DriverElem(0x2534, 0, 0x0001, 0, 12, 1),       // abs 2: group enumeration object
            DriverElem(0x2534, 1, kRo, kGroupEnum, 12, 1),
            DriverElem(0x2010, 0, 0x0003, 0, 13, 3),       // abs 4: three sub-entries, one read-only
            DriverElem(0x2010, 1, kRw, 5, 14, 3),
            DriverElem(0x2010, 2, kRo, 6, 15, 3),
            DriverElem(0x2010, 3, kMaster, 7, 16, 3),
            DriverElem(0x1017, 0, kRw, 1000, 17, 2),       // abs 8
            DriverElem(0x3000, 0, kRw, 1, 18, 120),        // abs 9
        };
        // The elements must be in place before this call, which builds the node's model from them.
        // The two checks stop a test early if the model is not ready or the group enumeration, the
        // value of element 3, was not found.
        BuildNodeOd(kNode);
        ASSERT_EQ(CO_OD[kNode].ready, 1);
        ASSERT_EQ(CO_OD[kNode].groupEnum, kGroupEnum);
        TDeviceEntry device;
        device.node = kNode;
        device.manufacturerKey = kKey;
        DeviceList[0] = device;
        CurrentTab = 0;
        CurrentNode = kNode;
    }
    // The node record, text bases and journal are global; what is left in them would show up in
    // the next test, for instance in the checks on the number of journal rows.
    void TearDown() override
    {
        FreeNodeOd(CO_OD[kNode]);
        ClearTextBases();
        ErrorsJournal().Clear();
    }

    struct Shown {
        std::string title;
        int image;
        int depth;
        OdTreeRecord record;
    };
    // Flattens the tree into display order, parents before their children, stopping when no item
    // is left. The depth is the number of parents, so a top-level item has 0.
    std::vector<Shown> Items() const
    {
        std::vector<Shown> out;
        for (int i = 0; QTreeWidgetItem* item = TreeItemAtOrder(&tree, i); ++i) {
            int depth = 0;
            for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) ++depth;
            out.push_back({item->text(0).toStdString(), ItemImage(item), depth, ItemRecord(item)});
        }
        return out;
    }
    // Gives null for an element without an item, as a header has in group mode. An index outside
    // the map throws.
    QTreeWidgetItem* ItemOf(int32_t absIndex) const { return map.items.at(static_cast<size_t>(absIndex)); }

    FakeCoreWindow win;
    FakeOdDriver od;
    QTreeWidget tree;
    // Holds plain pointers to items the tree owns, so they are good only until the tree is built
    // again.
    OdTreeMap map;
};

bool operator==(const OdTreeRecord& a, const OdTreeRecord& b) { return a.kind == b.kind && a.number == b.number; }

TEST_F(OdTreeTest, MainTreeByGroupsGroupsWithObjectsAndObjects)
{
    struct Row {
        std::string title;
        int image, depth;
        uint8_t kind;
        int32_t number;
    };
    // The record number depends on the mode: with groups alone it is the group itself, such as
    // 120, while in the mode with objects the group rows carry 0 and the object rows the absolute
    // index of their first element. A group without a name is titled by its number.
    const std::vector<Row> groups = {
        {"G1", TREE_IMAGE_GROUP_LOW, 0, OD_TREE_GROUP, 1}, {"G2", TREE_IMAGE_GROUP_2, 0, OD_TREE_GROUP, 2},
        {"G3", TREE_IMAGE_GROUP_3, 0, OD_TREE_GROUP, 3},   {"120", TREE_IMAGE_GROUP, 0, OD_TREE_GROUP, 120}};
    const std::vector<Row> groupsObjects = {
        {"G1", TREE_IMAGE_GROUP_LOW, 0, OD_TREE_GROUP, 0},    {"Key", TREE_IMAGE_OBJECT, 1, OD_TREE_OBJECT, 0},
        {"Groups", TREE_IMAGE_OBJECT, 1, OD_TREE_OBJECT, 2},  {"G2", TREE_IMAGE_GROUP_2, 0, OD_TREE_GROUP, 0},
        {"Period", TREE_IMAGE_ELEMENT, 1, OD_TREE_OBJECT, 8}, {"G3", TREE_IMAGE_GROUP_3, 0, OD_TREE_GROUP, 0},
        {"Controller", TREE_IMAGE_OBJECT, 1, OD_TREE_OBJECT, 4}, {"120", TREE_IMAGE_GROUP, 0, OD_TREE_GROUP, 0},
        {"Special", TREE_IMAGE_ELEMENT, 1, OD_TREE_OBJECT, 9}};
    // The image tells objects from single elements: those with sub-entries get TREE_IMAGE_OBJECT,
    // while Period and Special, which have none, get TREE_IMAGE_ELEMENT.
    const std::vector<Row> objects = {{"Key", TREE_IMAGE_OBJECT, 0, OD_TREE_OBJECT, 0},
                                      {"Groups", TREE_IMAGE_OBJECT, 0, OD_TREE_OBJECT, 2},
                                      {"Controller", TREE_IMAGE_OBJECT, 0, OD_TREE_OBJECT, 4},
                                      {"Period", TREE_IMAGE_ELEMENT, 0, OD_TREE_OBJECT, 8},
                                      {"Special", TREE_IMAGE_ELEMENT, 0, OD_TREE_OBJECT, 9}};
    SelectElementNames(2, CO_OD[kNode]);
    const std::pair<int, const std::vector<Row>*> modes[] = {
        {OD_TREE_MODE_GROUPS, &groups}, {OD_TREE_MODE_GROUPS_OBJECTS, &groupsObjects}, {OD_TREE_MODE_OBJECTS, &objects}};
    for (const auto& [mode, rows] : modes) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(BuildOdTree(CO_OD[kNode], &tree, mode, map, TEXT_LANG_EN));
        const std::vector<Shown> shown = Items();
        ASSERT_EQ(shown.size(), rows->size());
        ASSERT_EQ(map.records.size(), rows->size());
        for (size_t i = 0; i < shown.size(); ++i) {
            const Row& r = (*rows)[i];
            EXPECT_EQ(shown[i].title, r.title) << i;
            EXPECT_EQ(shown[i].image, r.image) << i;
            EXPECT_EQ(shown[i].depth, r.depth) << i;
            EXPECT_TRUE(shown[i].record == (OdTreeRecord{r.kind, r.number})) << i;
            // The records in the map must run in the same order as the items on display, so that
            // one position serves for both.
            EXPECT_TRUE(map.records[i] == shown[i].record) << i;
        }
    }
    EXPECT_TRUE(ErrorsJournal().Rows().empty());
}

TEST_F(OdTreeTest, AModelThatIsNotReadyIsRefusedAndTheTreeKept)
{
    // A marker item: a builder that cleared the tree before checking the model would lose it. Each
    // of the two refusals also leaves one row in the journal.
    new QTreeWidgetItem(&tree, QStringList{"kept"});
    TNodeRecord empty;
    EXPECT_FALSE(BuildOdTree(empty, &tree, OD_TREE_MODE_GROUPS, map, 0));
    EXPECT_FALSE(BuildCheckTree(empty, &tree, OD_TREE_MODE_GROUPS, map, 0, 0));
    ASSERT_EQ(tree.topLevelItemCount(), 1);
    EXPECT_EQ(tree.topLevelItem(0)->text(0), QString("kept"));
    ASSERT_EQ(ErrorsJournal().Rows().size(), 2u);
    EXPECT_EQ(ErrorsJournal().Rows().front().text, "Отображение списка объектов - словарь не готов");
}

TEST_F(OdTreeTest, CheckingTheWritableSubEntriesChecksTheirObjectAndLeavesTheReadOnlyOne)
{
    ASSERT_TRUE(BuildCheckTree(CO_OD[kNode], &tree, OD_TREE_MODE_GROUPS_OBJECTS, map, TEXT_LANG_EN, 0));
    QTreeWidgetItem* object = ItemOf(5)->parent();
    ASSERT_EQ(ItemRecord(object).number, 4);
    EXPECT_EQ(ItemImage(ItemOf(6)), CHECK_DISABLED);
    EXPECT_EQ(ItemImage(object), CHECK_OFF);

    // SetItemImage marks just the one item; UpdateParentCheckState carries the change upwards.
    // With Gain checked and Mode not, the object is partly checked. Once Mode follows it is fully
    // checked, since the disabled Limit does not count.
    SetItemImage(ItemOf(5), CHECK_ON, true);
    UpdateParentCheckState(ItemOf(5));
    EXPECT_EQ(ItemImage(object), CHECK_PARTLY);
    SetItemImage(ItemOf(7), CHECK_ON, true);
    UpdateParentCheckState(ItemOf(7));
    EXPECT_EQ(ItemImage(object), CHECK_ON);
    EXPECT_EQ(ItemImage(ItemOf(6)), CHECK_DISABLED);
    // The controller is the only object in group 3, so the group becomes checked along with it.
    EXPECT_EQ(ItemImage(object->parent()), CHECK_ON);

    // Setting all children passes over the disabled one.
    SetTreeCheckState(object->child(0), CHECK_OFF);
    EXPECT_EQ(ItemImage(ItemOf(5)), CHECK_OFF);
    EXPECT_EQ(ItemImage(ItemOf(6)), CHECK_DISABLED);
    EXPECT_EQ(ItemImage(ItemOf(7)), CHECK_OFF);
}

TEST_F(OdTreeTest, MarksGoToTheVectorAndBackByAbsoluteIndex)
{
    for (const int mode : {OD_TREE_MODE_GROUPS, OD_TREE_MODE_GROUPS_OBJECTS, OD_TREE_MODE_OBJECTS}) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(BuildCheckTree(CO_OD[kNode], &tree, mode, map, TEXT_LANG_EN, 2));
        CheckedVector bits(10, false);
        // Of the four bits only 5 and 8 return: 4 is a header and 6 is read-only, so neither can
        // carry a mark. The result is the same in all three modes.
        bits[4] = bits[5] = bits[6] = bits[8] = true;  // a header and a read-only element among them
        VectorToTreeChecks(CO_OD[kNode], &tree, map, bits);
        EXPECT_EQ(ItemImage(ItemOf(6)), CHECK_DISABLED);
        // Passed in empty, so the function has to give it the right length itself; otherwise it
        // could not equal the ten expected entries.
        CheckedVector back;
        TreeChecksToVector(CO_OD[kNode], &tree, map, back);
        CheckedVector expected(10, false);
        expected[5] = expected[8] = true;
        EXPECT_EQ(back, expected);
        // In group mode the sub-entries hang straight under their group; the header has no item.
        if (mode == OD_TREE_MODE_GROUPS) {
            EXPECT_EQ(ItemOf(4), nullptr);
        }
    }
}

TEST_F(OdTreeTest, ACheckTreeMapsEveryElementOfALargeDictionary)
{
    std::vector<CO_OD_ELEM> large;
    // Single elements without sub-entries, spread in turn over groups 2, 3 and 4, so each of them
    // needs an item of its own even in group mode.
    for (uint32_t i = 0; i < 6000; ++i) large.push_back(DriverElem(0x4000 + i, 0, kRw, 0, 0, 2 + int(i % 3)));
    FakeOdDriver::elements = large;
    BuildNodeOd(kNode);
    ASSERT_TRUE(BuildCheckTree(CO_OD[kNode], &tree, OD_TREE_MODE_GROUPS, map, TEXT_LANG_EN, 0));
    ASSERT_EQ(map.items.size(), 6000u);
    EXPECT_EQ(std::count(map.items.begin(), map.items.end(), nullptr), 0);
    CheckedVector bits(6000, false);
    // Only the last element is marked; a mapping that stopped short or mixed up indexes would lose
    // it or return it somewhere else.
    bits[5999] = true;
    VectorToTreeChecks(CO_OD[kNode], &tree, map, bits);
    CheckedVector back;
    TreeChecksToVector(CO_OD[kNode], &tree, map, back);
    EXPECT_EQ(back, bits);
}

TEST_F(OdTreeTest, CaptionsCarryTheAddressValueAndGroup)
{
    SelectElementNames(0, CO_OD[kNode]);
    const TOdElement& gain = *CO_OD[kNode].ElementAt(5);
    const TOdElement& mode = *CO_OD[kNode].ElementAt(7);
    {
        // The separator also stands between index and sub-index in a caption. The inner block
        // limits the comma to one check before the point takes over.
        SeparatorGuard comma(',');
        EXPECT_EQ(ElementCaption(gain), "Усиление [2010,01]");
    }
    SeparatorGuard dot('.');
    EXPECT_EQ(ElementCaption(gain), "Усиление [2010.01]");
    EXPECT_EQ(ElementValueCaption(gain, 0), "Усиление [2010.01]=" + gain.valueText.str());
    // The value of a Master-only element is masked with asterisks at 1 and shown at 4, while the
    // ordinary Gain is readable even at 0.
    EXPECT_EQ(ElementValueCaption(mode, 1), "Режим [2010.03]=**********");
    EXPECT_EQ(ElementValueCaption(mode, 4), "Режим [2010.03]=" + mode.valueText.str());
    EXPECT_EQ(ElementGroupCaption(0x2010, 1, "Усиление", 3, TEXT_LANG_RU), " [2010.01] Усиление, гр. Г3");
    // Group 120 is not in the enumeration, and this caption shows "_" for it, whereas the tree
    // shows the number.
    EXPECT_EQ(ElementGroupCaption(0x3000, 0, "Особый", 120, TEXT_LANG_RU), " [3000.00] Особый, гр. _");
}

}  // namespace
