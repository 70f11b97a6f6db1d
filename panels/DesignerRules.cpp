/*
 * Works out the designer's key steps and its window's size and place from plain values alone, with
 * no state kept between calls.
 */
#include "panels/DesignerRules.h"

#include <algorithm>

std::optional<DesignerKeyStep> DesignerKeyStepOf(const QString& text)
{
    if (text.size() != 1) return std::nullopt;
    struct Key {
        char16_t latin, russian;
        int dx, dy;
    };
    static const Key kKeys[] = {
        {u'a', u'ф', -1, 0},
        {u'd', u'в', 1, 0},
        {u'w', u'ц', 0, -1},
        {u's', u'ы', 0, 1},
    };
    const QChar c = text.at(0);
    // Letters are matched in lower case, while the case of the original decides the action: "a"
    // moves left by one, "A" narrows by one.
    const QChar lower = c.toLower();
    for (const Key& k : kKeys)
        if (lower == QChar(k.latin) || lower == QChar(k.russian)) return DesignerKeyStep{c.isUpper(), k.dx, k.dy};
    return std::nullopt;
}

bool IsCopyKey(int key) { return key == 'C' || key == 0x0421; }
bool IsPasteKey(int key) { return key == 'V' || key == 0x041C; }

QSize DesignerClientSize(bool furtherPanel, QSize panelArea, QSize pages, QSize own)
{
    QSize size = own;
    if (furtherPanel) {
        if (!pages.isEmpty()) size = pages;
        return size;
    }
    // Width and height are judged separately, so a narrow area can still set the height.
    if (panelArea.width() > 50) size.setWidth(panelArea.width());
    if (panelArea.height() > 0) size.setHeight(panelArea.height());
    return size;
}

QPoint CentredOn(const QRect& mainFrame, QSize size)
{
    return {mainFrame.x() + (mainFrame.width() - size.width()) / 2, mainFrame.y() + (mainFrame.height() - size.height()) / 2};
}

QPoint KeptOn(const QRect& area, const QRect& frame)
{
    // The left edge is applied last and therefore wins. On an area from 0 to 1000, a frame 300
    // wide at 900 moves to 700; one 1200 wide gets -200 and then 0.
    const int x = std::max(area.left(), std::min(frame.x(), area.x() + area.width() - frame.width()));
    const int y = std::max(area.top(), std::min(frame.y(), area.y() + area.height() - frame.height()));
    return {x, y};
}
