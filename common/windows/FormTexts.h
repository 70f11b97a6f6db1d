// The texts of window layouts in the interface language: each named object's texts are found in
// the dictionary by its component path ("FormSettings-GroupBox1-CBCloseQuest-Caption").
#pragma once

#include <QString>
#include <string>
#include <string_view>

class QObject;
class QWidget;

// Translates the window's title and the texts, hints and list items of every named object it owns
// (see ComponentPath). GUI thread.
void TranslateForm(QWidget* form);
// The translation of one property text of an object; `property` as in "Caption", "Hint",
// "Items-Strings_2" ("->" becomes "-").
QString TranslateComponentText(const QObject* component, std::string_view property, const QString& text);

// The dictionary key of a property: the names from the window down to the object joined by "-",
// then the property. Levels that the window layout does not name are left out: objects without a
// name or with a Qt-internal name ("qt_..."), the menu bar and a main window's central widget. The
// walk ends at the window (a pop-up menu is not a window here).
std::string ComponentPath(const QObject* component, std::string_view property);
