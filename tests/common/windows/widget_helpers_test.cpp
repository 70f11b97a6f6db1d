// Small helpers of the windows.
#include "common/windows/FormStorage.h"
#include "common/windows/WidgetHelpers.h"
#include "support/FileSizeLimit.h"
#include "support/TestDirs.h"

#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QScreen>
#include <gtest/gtest.h>

namespace {

TEST(SmallHelpers, ComboDropDownWidth)
{
    QComboBox combo;
    EXPECT_EQ(ComboDropDownWidth(&combo), 0);
    EXPECT_EQ(ComboDropDownWidth(nullptr), 0);
    combo.addItems({"a", "очень длинный пункт", "bb"});
    EXPECT_EQ(ComboDropDownWidth(&combo), QFontMetrics(combo.font()).horizontalAdvance("очень длинный пункт") + 20);
}

// A window designed taller and wider than the screen (900 pixels and more) opens inside its
// screen's available area, its minimum size lowered where the area cannot hold it.
TEST(SmallHelpers, WindowsOpenInsideTheirScreen)
{
    KeepWindowsOnScreen();
    QDialog tall;
    const QRect area = tall.screen()->availableGeometry();
    tall.setMinimumSize(area.width() + 300, 400);
    tall.resize(area.width() + 400, area.height() + 900);
    tall.move(area.right() - 10, area.top() - 50);
    tall.show();
    EXPECT_LE(tall.frameGeometry().width(), area.width());
    EXPECT_LE(tall.frameGeometry().height(), area.height());
    EXPECT_TRUE(area.contains(tall.frameGeometry().topLeft()));
    EXPECT_EQ(tall.minimumHeight(), 400);

    QDialog small;
    small.resize(200, 100);
    small.show();
    EXPECT_EQ(small.size(), QSize(200, 100));
}

}  // namespace

namespace {

// The window-placement file is written whole or not at all: a save that does not fit on the disk
// (here a file-size limit) fails and the file as it was stays.
TEST(FormStorage, ASaveThatDoesNotFitKeepsTheFile)
{
    ScratchExeDir exe;
    const fs::path file = exe / "FormStorage.ini";
    SetFormStorageFile(file);
    ASSERT_TRUE(SaveFormValues("FormOsSave", {{"SaveDialog1.InitialDir", QString(3000, QChar('d'))}}));
    const std::string before = exe.Read("FormStorage.ini");
    {
        FileSizeLimit limit(1024);
        EXPECT_FALSE(SaveFormValues("MainForm", {{"Left", 10}, {"Top", 20}}));
    }
    EXPECT_EQ(exe.Read("FormStorage.ini"), before);
    EXPECT_TRUE(SaveFormValues("MainForm", {{"Left", 10}, {"Top", 20}}));
    EXPECT_EQ(ReadFormValue("MainForm", "Left", 0).toInt(), 10);
    EXPECT_EQ(ReadFormValue("FormOsSave", "SaveDialog1.InitialDir", QString()).toString(), QString(3000, QChar('d')));
    SetFormStorageFile(fs::path());
}

}  // namespace
