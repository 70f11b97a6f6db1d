// The texts the element grids' popup menus put on the clipboard: an element's name with its group
// (and value), as a report or a message quotes it, and a whole grid as a dated list.
#pragma once

#include "canopen/OdElement.h"

#include <QDateTime>
#include <QString>
#include <array>
#include <string>
#include <string_view>
#include <vector>

// The text without leading and trailing blanks and control characters.
std::string TrimmedText(std::string_view text);

// From the parameter grid: the caption template of the settings with the group and
// "name [IIII.SS]"; with the value, " = " and the value with its units (no type name) follow.
std::string ParamGridCopyText(const TOdElement& e, bool withValue);
// From the monitor grid: "'group' --> 'name [IIII.SS]'", with the value " = value units".
std::string MonitorGridCopyText(const TOdElement& e, bool withValue);

// The locale's short date and long time (without the time zone): how the program dates a copied
// grid.
QString DefaultDateTimeText(const QDateTime& when);

// One grid row as shown: caption, value, units.
using GridRowTexts = std::array<QString, 3>;

// The text of a whole grid: the date and time, "Узел n: device", the title, then "caption = value"
// or "caption = value units" per row, each line ended by CR LF. The first "," of a value becomes
// "." so that the number reads the same everywhere.
QString NodeInfoText(const QString& dateTime, int node, const QString& deviceName, const QString& title,
                     const std::vector<GridRowTexts>& rows);
