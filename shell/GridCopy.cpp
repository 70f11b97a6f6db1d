/*
 * Builds the clipboard texts for a single grid element and for a whole grid. Both element texts
 * use the trimmed group and the name with its address, but the parameter form runs them through
 * the caption template while the monitor form joins them with fixed quotes and an arrow. The
 * whole-grid text takes finished strings, its date included, so the caller formats the time first.
 */
#include "shell/GridCopy.h"

#include "canopen/ValueTexts.h"
#include "common/Language.h"
#include "common/Numbers.h"

#include <QLocale>

namespace {

// Without the cast, UTF-8 bytes of Cyrillic letters are negative where char is signed and would
// count as blank.
bool Blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// "name [IIII.SS]" with a literal dot between index and subindex.
std::string NameWithAddress(const TOdElement& e)
{
    return FormatC("%s [%.4X.%.2X]", e.displayName.c_str(), static_cast<unsigned>(e.index),
                   static_cast<unsigned>(e.subindex));
}

}  // namespace

std::string TrimmedText(std::string_view text)
{
    size_t begin = 0, end = text.size();
    while (begin < end && Blank(text[begin])) ++begin;
    while (end > begin && Blank(text[end - 1])) --end;
    // A text of blanks alone ends with begin equal to end and gives an empty string.
    return std::string(text.substr(begin, end - begin));
}

std::string ParamGridCopyText(const TOdElement& e, bool withValue)
{
    std::string text = ExpandCaptionTemplate(TrimmedText(e.groupText.str()), NameWithAddress(e));
    if (withValue) text += " = " + ValueWithUnits(e);
    return text;
}

std::string MonitorGridCopyText(const TOdElement& e, bool withValue)
{
    std::string text = "'" + TrimmedText(e.groupText.str()) + "' --> '" + NameWithAddress(e) + "'";
    if (withValue) text += " = " + ValueWithUnits(e);
    return text;
}

QString DefaultDateTimeText(const QDateTime& when)
{
    const QLocale locale = QLocale::system();
    QString timeFormat = locale.timeFormat(QLocale::LongFormat);
    // The long form of some locales names the time zone; a report's time stamp does not.
    timeFormat.remove(QLatin1Char('t'));
    // Removing the letter can leave the space that stood beside it, as in "HH:mm:ss t".
    timeFormat = timeFormat.trimmed();
    return locale.toString(when.date(), QLocale::ShortFormat) + " " + locale.toString(when.time(), timeFormat);
}

QString NodeInfoText(const QString& dateTime, int node, const QString& deviceName, const QString& title,
                     const std::vector<GridRowTexts>& rows)
{
    QString text = dateTime + "\r\n";
    text += QString::fromStdString(FormatTranslated("Узел %d: %s\r\n", node, deviceName.toStdString().c_str()));
    text += title + "\r\n";
    for (const GridRowTexts& row : rows) {
        QString value = row[1];
        // "1,5" becomes "1.5", but "1,5,7" becomes "1.5,7".
        if (const qsizetype comma = value.indexOf(','); comma >= 0) value[comma] = '.';
        text += row[0] + " = " + value;
        if (!row[2].isEmpty()) text += " " + row[2];
        text += "\r\n";
    }
    return text;
}
