// Alarm corners and colour bars of the node tabs.
#include "canopen/DeviceList.h"
#include "canopen/TabMarks.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstring>

namespace {

// Checks how alarms and product codes of nodes become marks on their tabs. The fixture fills the
// first three entries of the global DeviceList, and an entry's position there is its tab number,
// while the alarm arrays are indexed by node number. The tests go from the mapping of nodes to
// tabs, through the detection of a cleared alarm and the choice of colours, to the pixels finally
// painted. DeviceList outlives each test, so it has to be reset afterwards.
struct TabsFixture : ::testing::Test {
    // Tabs of nodes 3, 5 and 9; node 4 is on the network but not identified, so it has no tab.
    void SetUp() override
    {
        const uint8_t nodes[] = {3, 5, 9};
        // The low nibbles 9, B and C select red, blue and yellow, which the painting test looks
        // for on tabs 0, 1 and 2.
        const uint32_t codes[] = {0x00010009, 0x0002000B, 0x0003000C};
        for (size_t i = 0; i < 3; ++i) {
            DeviceList[i].node = nodes[i];
            DeviceList[i].productCode = codes[i];
        }
        // The arrays are plain members without initialisers, so without this they would start with
        // indeterminate values and raise random alarms.
        std::memset(alarm, 0, sizeof alarm);
        std::memset(previous, 0, sizeof previous);
    }
    void TearDown() override
    {
        for (auto& entry : DeviceList) ResetDeviceEntry(entry);
    }
    // Tabs lie side by side: tab 1 starts at x = 70 and is 60 wide. Being static, the function can
    // be handed to the drawing calls as it is.
    static QRect TabRect(int i) { return QRect(10 + 60 * i, 5, 60, 20); }

    uint8_t alarm[128];
    uint8_t previous[128];
};

TEST_F(TabsFixture, AlarmFindsTheTabOfItsNode)
{
    alarm[9] = 1;
    alarm[4] = 1;   // no tab: marks nothing (counting present nodes would mark node 9's tab)
    alarm[77] = 1;  // not on the network
    EXPECT_EQ(AlarmTabs(alarm), (std::vector<int>{2}));
    alarm[3] = 1;
    EXPECT_EQ(AlarmTabs(alarm), (std::vector<int>{0, 2}));
    EXPECT_EQ(DeviceTabOfNode(5), 1);
    EXPECT_EQ(DeviceTabOfNode(4), -1);
    EXPECT_EQ(DeviceTabOfNode(0), -1);
}

TEST_F(TabsFixture, ClearedAlarmAsksForRepaint)
{
    // Only a change from set to clear counts: equal arrays and a newly raised alarm both give
    // false.
    EXPECT_FALSE(AlarmCleared(alarm, previous));
    alarm[5] = 1;
    EXPECT_FALSE(AlarmCleared(alarm, previous));
    std::memcpy(previous, alarm, sizeof alarm);
    alarm[5] = 0;
    EXPECT_TRUE(AlarmCleared(alarm, previous));
}

TEST(TabColors, SixteenStandardColours)
{
    // The last case has its high bits set and still gives white, so only the low nibble picks the
    // colour.
    struct Case {
        uint32_t code;
        QColor color;
    } cases[] = {
        {0x0, QColor(0, 0, 0)},          {0x1, QColor(128, 0, 0)},       {0x2, QColor(0, 128, 0)},
        {0x4, QColor(0, 0, 128)},        {0x8, QColor(192, 192, 192)},   {0x9, QColor(255, 0, 0)},
        {0xB, QColor(0, 0, 255)},        {0xC, QColor(255, 255, 0)},     {0xE, QColor(0, 255, 255)},
        {0xFFFF000F, QColor(255, 255, 255)},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceColor(c.code), c.color) << std::hex << c.code;
}

TEST_F(TabsFixture, PaintedMarks)
{
    QImage image(200, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    alarm[5] = 1;
    {
        // The inner block ends the painter before the pixels are read, so that all drawing on the
        // image is finished.
        QPainter painter(&image);
        DrawTabColorBars(painter, TabRect, 3);
        DrawTabAlarmMarks(painter, TabRect, 3, alarm);
    }
    const QRgb red = qRgb(255, 0, 0), white = qRgb(255, 255, 255);
    // Node 5 is tab 1: a 3x3 square from (left + 1, top + 1).
    const QRect tab1 = TabRect(1);
    // With left 70 and top 5 the square covers x 71 to 73 and y 6 to 8, so (74, 9) is already
    // white.
    EXPECT_EQ(image.pixel(tab1.left() + 1, tab1.top() + 1), red);
    EXPECT_EQ(image.pixel(tab1.left() + 3, tab1.top() + 3), red);
    EXPECT_EQ(image.pixel(tab1.left() + 4, tab1.top() + 4), white);
    EXPECT_EQ(image.pixel(tab1.left(), tab1.top() + 1), white);
    EXPECT_EQ(image.pixel(TabRect(0).left() + 1, TabRect(0).top() + 1), white);
    // Colour bars from left + 7 to right - 7, rows top + 1 and top + 2.
    const QRect tab0 = TabRect(0);
    // QRect::right() would be one less than left + width. Here right is 70, so the bar covers x 17
    // to 62 and the pixel at 63 is white.
    const int right = tab0.left() + tab0.width();
    EXPECT_EQ(image.pixel(tab0.left() + 7, tab0.top() + 1), qRgb(255, 0, 0));  // low nibble 9
    EXPECT_EQ(image.pixel(right - 8, tab0.top() + 2), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(right - 7, tab0.top() + 1), white);
    EXPECT_EQ(image.pixel(tab0.left() + 6, tab0.top() + 1), white);
    EXPECT_EQ(image.pixel(tab0.left() + 7, tab0.top() + 3), white);
    EXPECT_EQ(image.pixel(TabRect(1).left() + 10, TabRect(1).top() + 1), qRgb(0, 0, 255));
    EXPECT_EQ(image.pixel(TabRect(2).left() + 10, TabRect(2).top() + 2), qRgb(255, 255, 0));
}

}  // namespace
