// Marks on the node tabs of the main window: a red corner on the tab of a node with an active alarm
// and a colour bar by product code. The tab bar paints them from its paint handler; the tab of a
// node is found through the device list, so a node without a tab never marks another node's tab.
#pragma once

#include <QColor>
#include <QRect>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

// The colour of a device: the sixteen standard colours by the low 4 bits of its product code.
QColor DeviceColor(uint32_t productCode);

// Tab indices of the nodes whose alarm byte is set (one byte per node 0..127), in tab order.
std::vector<int> AlarmTabs(const uint8_t alarm[128]);
// True when some node's alarm went from set to clear: its mark must be painted over.
bool AlarmCleared(const uint8_t alarm[128], const uint8_t previous[128]);

// The alarm square at the top-left corner of a tab and the colour bar along its top edge.
QRect AlarmMarkRect(const QRect& tab);
QRect ColorBarRect(const QRect& tab);

using TabRectFn = std::function<QRect(int tabIndex)>;
// Paint the marks of `tabCount` tabs whose rectangles `tabRect` gives.
void DrawTabAlarmMarks(QPainter& painter, const TabRectFn& tabRect, int tabCount, const uint8_t alarm[128]);
void DrawTabColorBars(QPainter& painter, const TabRectFn& tabRect, int tabCount);
