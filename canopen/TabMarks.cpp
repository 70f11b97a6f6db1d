/*
 * Works out which tabs carry an alarm and paints the marks into rectangles the caller supplies.
 * Alarm bytes are indexed by node but painting goes by tab, so AlarmTabs translates through the
 * device list. The colour bars need no such step, because entry i of that list belongs to tab i.
 */
#include "canopen/TabMarks.h"

#include "canopen/DeviceList.h"
#include "common/Colors.h"

#include <QPainter>
#include <algorithm>

QColor DeviceColor(uint32_t productCode)
{
    static constexpr uint32_t kColors[16] = {
        0x000000, 0x000080, 0x008000, 0x008080, 0x800000, 0x800080, 0x808000, 0x808080,
        0xC0C0C0, 0x0000FF, 0x00FF00, 0xFF0000, 0x00FFFF, 0xFF00FF, 0xFFFF00, 0xFFFFFF,
    };
    // Product code 0x29 has low bits 9 and so takes 0x0000FF.
    return ColorFromBGR(kColors[productCode & 0xF]);
}

std::vector<int> AlarmTabs(const uint8_t alarm[128])
{
    std::vector<int> tabs;
    for (int node = 1; node < 128; ++node)
        if (alarm[node])
            if (const int tab = DeviceTabOfNode(node); tab >= 0) tabs.push_back(tab);
    // Nodes were visited by number, which need not be the order of their tabs.
    std::sort(tabs.begin(), tabs.end());
    return tabs;
}

bool AlarmCleared(const uint8_t alarm[128], const uint8_t previous[128])
{
    for (int node = 0; node < 128; ++node)
        if (previous[node] && !alarm[node]) return true;
    return false;
}

QRect AlarmMarkRect(const QRect& tab) { return QRect(tab.left() + 1, tab.top() + 1, 3, 3); }

QRect ColorBarRect(const QRect& tab)
{
    // From left + 7 to right - 7 of the tab's outer edges, two pixels high.
    const int left = tab.left() + 7;
    // QRect::right() is one less than left plus width, hence the sum: left 10 and width 50 give a
    // bar 36 wide from 17.
    const int right = tab.left() + tab.width() - 7;
    return QRect(left, tab.top() + 1, std::max(0, right - left), 2);
}

void DrawTabAlarmMarks(QPainter& painter, const TabRectFn& tabRect, int tabCount, const uint8_t alarm[128])
{
    for (const int tab : AlarmTabs(alarm))
        if (tab < tabCount) painter.fillRect(AlarmMarkRect(tabRect(tab)), QColor(255, 0, 0));
}

void DrawTabColorBars(QPainter& painter, const TabRectFn& tabRect, int tabCount)
{
    for (int i = 0; i < tabCount && i < kDeviceListSize; ++i)
        painter.fillRect(ColorBarRect(tabRect(i)), DeviceColor(DeviceList[static_cast<size_t>(i)].productCode));
}
