// Small helpers of the windows.
#include "common/windows/WidgetHelpers.h"

#include <QComboBox>
#include <QFontMetrics>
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

}  // namespace
