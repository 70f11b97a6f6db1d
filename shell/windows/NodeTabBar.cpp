/*
 * Keeps a copy of the 128 alarm flags and paints colour bars and alarm marks over the tabs Qt has
 * drawn.
 */
#include "shell/windows/NodeTabBar.h"

#include "canopen/TabMarks.h"

#include <QPainter>
#include <algorithm>

TNodeTabBar::TNodeTabBar(QWidget* parent) : QTabBar(parent)
{
    setExpanding(false);
    setDrawBase(true);
    setUsesScrollButtons(true);
    setDocumentMode(true);
}

void TNodeTabBar::SetAlarms(const uint8_t alarm[128])
{
    if (std::equal(alarm, alarm + 128, alarm_.begin())) return;
    std::copy(alarm, alarm + 128, alarm_.begin());
    update();
}

void TNodeTabBar::paintEvent(QPaintEvent* event)
{
    // The base call comes first; drawn later, it would cover the bars and marks.
    QTabBar::paintEvent(event);
    QPainter painter(this);
    const TabRectFn rect = [this](int i) { return tabRect(i); };
    DrawTabColorBars(painter, rect, count());
    DrawTabAlarmMarks(painter, rect, count(), alarm_.data());
}
