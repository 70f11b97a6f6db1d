// The export of a parameter set as text: golden listings of a small set in every tree mode and with
// every choice, the groups that get no header, the objects a group listing leaves out, a set
// without its group list, the window's "Поехали" pressed again, and the set handed over by the load
// window outliving the set there.
#include "ui_Unit1.h"  // before the fixture, which uses the form
#include "ParamWindowsFixture.h"
#include "canopen/DeviceList.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "paramsets/ParamsFile.h"
#include "paramsets/windows/UnitParamExport.h"
#include "paramsets/windows/UnitParamLoad.h"
#include "support/Guards.h"
#include "support/ScriptedDialogs.h"
#include "support/TestDirs.h"
#include "ui_UnitParamExport.h"
#include "ui_UnitParamLoad.h"

#include <gtest/gtest.h>

namespace {

using Lines = std::vector<std::string>;

// export_groups.unpx, group list 40 of coTextBase.xml (0 "Нулевая", 1 "Идентификация",
// 2 "Регулятор"):
//   group 1, all read-only: 0x1000.00 | 0x2534 {header, .01} | 0x2600 {header, .01}
//   group 2: 0x2601 {header, .01 I16 = -5, .02 U32 = 0x80000000, .03 read-only}
//   group 5 (beyond the list): 0x2000.00 | group -1: 0x2700.00 (a text number the base lacks)
// Group 0 holds no object.
struct ExportListingTest : ::testing::Test {
    void SetUp() override
    {
        ClearTextBases();
        fs::copy_file(TestData("paramsets/coTextBase.xml"), exe / "coTextBase.xml");
        ParamsReadOptions options;
        options.accessLevel = 2;
        CheckedVector marks;
        ASSERT_EQ(ReadParamsImage(TestData("paramsets/export_groups.unpx"), options, set, marks).status,
                  ParamsReadStatus::Ok);
        ASSERT_EQ(set.groupEnum, 40);
    }
    void TearDown() override
    {
        MainTextMode = TEXT_LANG_RU;
        ProcessPostedGuiWork();
        ClearTextBases();
    }

    ScratchExeDir exe;
    SeparatorGuard separator{','};
    TNodeRecord set;
};

const Lines kByGroup = {
    "",
    "-----------",
    "Группа - Идентификация",
    "Тип устройства [1000,00] = 131474 U32",
    "Номер списка групп [2534,01] = 40 U16",
    "Ключ производителя [2600,01] = 0 U32",
    "",
    "-----------",
    "Группа - Регулятор",
    "Смещение [2601,01] = -5 I16",
    "Заводской код [2601,02] = 2147483648 U32",
    "Коэффициент [2601,03] = 7 U16",
};

const Lines kByGroupWritableRaw = {
    "",
    "-----------",
    "Группа - Идентификация",
    "",
    "-----------",
    "Группа - Регулятор",
    "Смещение [2601,01] = -5",
    "Заводской код [2601,02] = -2147483648",
};

const Lines kByObjectRaw = {
    "",
    "-----------",
    "Индекс - Тип устройства [1000,00]",
    "Тип устройства [1000,00] = 131474",
    "",
    "-----------",
    "Индекс - Список групп [2534,00]",
    "Номер списка групп [2534,01] = 40",
    "",
    "-----------",
    "Индекс - Ключ производителя [2600,00]",
    "Ключ производителя [2600,01] = 0",
    "",
    "-----------",
    "Индекс - Настройки [2601,00]",
    "Смещение [2601,01] = -5",
    "Заводской код [2601,02] = -2147483648",
    "Коэффициент [2601,03] = 7",
    "",
    "-----------",
    "Индекс - Номер узла [2000,00]",
    "Номер узла [2000,00] = 3",
    "",
    "-----------",
    "Индекс - _ [2700,00]",
    "_ [2700,00] = 1",
};

const Lines kByObjectWritable = {
    "",
    "-----------",
    "Индекс - Тип устройства [1000,00]",
    "",
    "-----------",
    "Индекс - Список групп [2534,00]",
    "",
    "-----------",
    "Индекс - Ключ производителя [2600,00]",
    "",
    "-----------",
    "Индекс - Настройки [2601,00]",
    "Смещение [2601,01] = -5 I16",
    "Заводской код [2601,02] = 2147483648 U32",
    "",
    "-----------",
    "Индекс - Номер узла [2000,00]",
    "Номер узла [2000,00] = 3 U8",
    "",
    "-----------",
    "Индекс - _ [2700,00]",
    "_ [2700,00] = 1 U8",
};

TEST_F(ExportListingTest, ListsTheSetInEveryTreeModeWithEveryChoice)
{
    struct Case {
        int treeMode;
        bool writableOnly, realValues;
        const Lines& expected;
    };
    const Case cases[] = {
        {OD_TREE_MODE_GROUPS, false, true, kByGroup},
        {OD_TREE_MODE_GROUPS_OBJECTS, false, true, kByGroup},
        {OD_TREE_MODE_GROUPS, true, false, kByGroupWritableRaw},
        {OD_TREE_MODE_GROUPS_OBJECTS, true, false, kByGroupWritableRaw},
        {OD_TREE_MODE_OBJECTS, false, false, kByObjectRaw},
        {OD_TREE_MODE_OBJECTS, true, true, kByObjectWritable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.treeMode << " writable " << c.writableOnly << " real "
                                        << c.realValues);
        EXPECT_EQ(ParamExportLines(set, c.treeMode, c.writableOnly, c.realValues, TEXT_LANG_RU), c.expected);
    }
    EXPECT_TRUE(ParamExportLines(set, 3, false, true, TEXT_LANG_RU).empty());
    EXPECT_TRUE(ParamExportLines(set, -1, false, true, TEXT_LANG_RU).empty());
}

TEST_F(ExportListingTest, GroupNamesFollowTheTextLanguage)
{
    const Lines lines = ParamExportLines(set, OD_TREE_MODE_GROUPS, true, true, TEXT_LANG_EN);
    ASSERT_EQ(lines.size(), kByGroupWritableRaw.size());
    EXPECT_EQ(lines[2], "Группа - Identity");
    EXPECT_EQ(lines[5], "Группа - Controller");
}

// Without the group list there is nothing to group by; the listing by object does not need it.
TEST_F(ExportListingTest, ASetWithoutItsGroupListListsNothingByGroup)
{
    struct Case {
        const char* what;
        uint32_t key;
        int32_t groupEnum;
    };
    for (const Case& c : {Case{"no text base for the key", 0x12345678u, 40}, Case{"no such list", 0u, 77}}) {
        SCOPED_TRACE(c.what);
        set.manufacturerKey = c.key;
        set.groupEnum = c.groupEnum;
        EXPECT_TRUE(ParamExportLines(set, OD_TREE_MODE_GROUPS, false, true, TEXT_LANG_RU).empty());
        EXPECT_TRUE(ParamExportLines(set, OD_TREE_MODE_GROUPS_OBJECTS, false, true, TEXT_LANG_RU).empty());
        EXPECT_EQ(ParamExportLines(set, OD_TREE_MODE_OBJECTS, false, false, TEXT_LANG_RU), kByObjectRaw);
    }
}

QString Joined(const Lines& lines)
{
    QStringList out;
    for (const std::string& l : lines) out << QString::fromStdString(l);
    return out.join('\n');
}

TEST_F(ExportListingTest, TheWindowListsTheSetItWasGivenOnceHoweverOftenGoIsPressed)
{
    TFormParamExport window;
    Ui::TFormParamExport& u = *window.ui();
    EXPECT_EQ(window.windowTitle(), "Экспорт значений словаря объектов");
    EXPECT_TRUE(u.RB_RealValue->isChecked());
    EXPECT_FALSE(u.CheckBoxRW->isChecked());
    EXPECT_EQ(u.RichEditParams->lineWrapMode(), QPlainTextEdit::NoWrap);

    ParamSetExport given;
    CopyNodeOd(set, given.record);
    given.treeMode = OD_TREE_MODE_GROUPS;
    window.ShowSet(std::move(given));
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(u.RichEditParams->toPlainText().isEmpty());
    u.Go->click();
    u.Go->click();
    EXPECT_EQ(u.RichEditParams->toPlainText(), Joined(kByGroup));

    // The choices apply to the next press.
    u.CheckBoxRW->setChecked(true);
    u.RadioButton2->setChecked(true);
    EXPECT_EQ(u.RichEditParams->toPlainText(), Joined(kByGroup));
    u.Go->click();
    EXPECT_EQ(u.RichEditParams->toPlainText(), Joined(kByGroupWritableRaw));

    // Another set: the listing of the last one goes at once.
    ParamSetExport other;
    CopyNodeOd(set, other.record);
    other.treeMode = OD_TREE_MODE_OBJECTS;
    window.ShowSet(std::move(other));
    EXPECT_TRUE(u.RichEditParams->toPlainText().isEmpty());
    u.CheckBoxRW->setChecked(false);
    window.GoClick();
    EXPECT_EQ(u.RichEditParams->toPlainText(), Joined(kByObjectRaw));
}

// The whole program: the load window's export button reaches the export window, whose copy of the
// set stays when the load window closes its set.
struct ExportProgramTest : ParamWindowsTest {};

TEST_F(ExportProgramTest, TheLoadWindowHandsItsSetToTheExportWindow)
{
    ASSERT_NE(FormParamExport, nullptr);
    ASSERT_NE(FormParamLoad, nullptr);
    Ui::TFormParamLoad& load = *FormParamLoad->ui();
    EXPECT_TRUE(load.ButtonExport->isVisibleTo(FormParamLoad));

    TNodeRecord copy;
    CopyNodeOd(CO_OD[kNode], copy);
    const fs::path file = program.dir / "drive.unpx";
    ASSERT_TRUE(WriteParamsFile(file, copy, QuickSaveMarks(copy), InfoValueFrom::ValueAndUnits, nullptr));
    FormParamLoad->StepManually(true);
    FormParamLoad->show();
    FormParamLoad->PresetFile(file.string());
    FormParamLoad->ButtonLoadFromFileClick();
    ASSERT_NE(FormParamLoad->ParamsUploader, nullptr);
    load.TBTreeInd->click();
    load.ButtonExport->click();
    EXPECT_TRUE(FormParamExport->isVisible());
    EXPECT_EQ(FormParamExport->TreeMode, OD_TREE_MODE_OBJECTS);
    const Lines expected = ParamExportLines(FormParamLoad->ParamsUploader->Image(), OD_TREE_MODE_OBJECTS, false, true,
                                            MainTextMode.load());
    ASSERT_GT(expected.size(), 20u);

    FormParamLoad->close();
    EXPECT_EQ(FormParamLoad->ParamsUploader, nullptr);
    FormParamExport->ui()->Go->click();
    EXPECT_EQ(FormParamExport->ui()->RichEditParams->toPlainText(), Joined(expected));
    EXPECT_TRUE(FormParamExport->ui()->RichEditParams->toPlainText().contains("Индекс - "));
    Picture(FormParamExport, "param_export.png");
    FormParamExport->close();
}

}  // namespace
