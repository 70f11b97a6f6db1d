#include "common/windows/WidgetHelpers.h"

#include <QComboBox>
#include <QFontMetrics>
#include <algorithm>

int ComboDropDownWidth(const QComboBox* combo)
{
    if (!combo || combo->count() == 0) return 0;
    const QFontMetrics metrics(combo->font());
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i) widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    return widest + 20;
}
