// What the save and load windows do alike with their check trees: the selection rules, the marking
// by a right click, the size limit of a check tree, and the elements a check tree never marks.
#include "canopen/windows/OdTreeView.h"
#include "paramsets/windows/CheckTreeCommands.h"
#include "SyntheticImage.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

namespace {

std::string Bits(const CheckedVector& v)
{
    std::string s;
    for (const bool b : v) s += b ? '1' : '0';
    return s;
}

TEST(CheckTreeCommands, SelectionRules)
{
    // 0x1000 | 0x2500.01 | 0x250F.00 (clock) | 0x2534.01 (group list) | 0x2601.00 | 0x2601.01
    const TNodeRecord od = Image({{0x1000, 0}, {0x2500, 1}, {0x250F, 0}, {0x2534, 1}, {0x2601, 0}, {0x2601, 1}});
    struct Case {
        SelectionRule rule;
        bool load;
        const char* expected;
    };
    for (const Case& c : {Case{SelectionRule::All, false, "111111"}, Case{SelectionRule::None, false, "000000"},
                          Case{SelectionRule::Standard, false, "110000"}, Case{SelectionRule::NotStandard, false, "000111"},
                          Case{SelectionRule::NotStandard, true, "000011"}}) {
        CheckedVector bits(6, true);
        QString problem = "x";
        if (c.load) ApplySelection(od, bits, c.rule, kLoadKeepsUnmarked, &problem);
        else ApplySelection(od, bits, c.rule, kSaveKeepsUnmarked, &problem);
        EXPECT_EQ(Bits(bits), c.expected) << static_cast<int>(c.rule) << c.load;
        EXPECT_TRUE(problem.isEmpty());
    }

    // A bit whose element the dictionary does not hold keeps its value and is described once.
    CheckedVector bits(8, true);
    QString problem;
    ApplySelection(od, bits, SelectionRule::Standard, kSaveKeepsUnmarked, &problem);
    EXPECT_EQ(Bits(bits), "11000011");
    EXPECT_EQ(problem, "Ошибка, ((index>=LocalCO_OD.num_index) || (subindex>=LocalCO_OD.index[index].num_items ))\n"
                       " CheckedVector.size()=8\nLocalCO_OD.num_items=6\n");
}

TEST(CheckTreeCommands, RightClickMarksAnItemWithItsChildrenAndLeavesDisabledOnesAlone)
{
    // An object of three entries, one of them read-only, and an element whose value is unknown.
    const TNodeRecord od = Image({{0x2601, 0}, {0x2601, 1}, {.index = 0x2601, .sub = 2, .flags = OD_FLAG_READ_ONLY}, {0x2601, 3},
                                  {.index = 0x2602, .sub = 0, .status = OD_REQUEST_ERROR}});
    QTreeWidget tree;
    OdTreeMap map;
    ASSERT_TRUE(BuildCheckTree(od, &tree, OD_TREE_MODE_OBJECTS, map, 0, 0));
    QTreeWidgetItem* object = tree.topLevelItem(0);
    QTreeWidgetItem* unknown = map.items[4];
    ASSERT_EQ(object->childCount(), 3);
    EXPECT_EQ(ItemImage(map.items[2]), CHECK_DISABLED);
    EXPECT_EQ(ItemImage(unknown), CHECK_DISABLED) << "a value that could not be read is never marked";

    EXPECT_TRUE(ToggleCheckItem(map.items[1]));
    EXPECT_EQ(ItemImage(object), CHECK_PARTLY);
    EXPECT_TRUE(ToggleCheckItem(object));  // partly checked becomes checked
    EXPECT_EQ(ItemImage(map.items[1]), CHECK_ON);
    EXPECT_EQ(ItemImage(map.items[2]), CHECK_DISABLED);
    EXPECT_EQ(ItemImage(map.items[3]), CHECK_ON);
    EXPECT_FALSE(ToggleCheckItem(map.items[2]));
    EXPECT_FALSE(ToggleCheckItem(unknown));
    EXPECT_FALSE(ToggleCheckItem(nullptr));

    CheckedVector marks;
    TreeChecksToVector(od, &tree, map, marks);
    EXPECT_EQ(Bits(marks), "01010");
    VectorToTreeChecks(od, &tree, map, CheckedVector(5, true));
    EXPECT_EQ(ItemImage(unknown), CHECK_DISABLED);
    TreeChecksToVector(od, &tree, map, marks);
    EXPECT_EQ(Bits(marks), "01010");
}

TEST(CheckTreeCommands, ACheckTreeShowsAtMostItsLimit)
{
    std::vector<El> many;
    for (int i = 0; i < kCheckTreeMaxElements; ++i) many.push_back({.index = 0x3000 + i / 100, .sub = i % 100 + 1});
    EXPECT_TRUE(CheckTreeFits(Image(many)));
    many.push_back({.index = 0x4000});
    const TNodeRecord tooLarge = Image(many);
    EXPECT_FALSE(CheckTreeFits(tooLarge));
    EXPECT_EQ(CheckTreeTooLargeText(tooLarge),
              "Словарь слишком велик для выбора параметров: 5001 элементов, допускается не более 5000.");
}

}  // namespace
