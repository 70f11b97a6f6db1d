// Shared pieces of the dictionary-value tests: number texts with either separator and small text
// bases.
#pragma once

#include "canopen/TextBase.h"
#include "support/Guards.h"

#include <string>

// The text with every "." replaced by the separator.
inline std::string WithSeparator(std::string text, char sep)
{
    for (char& c : text)
        if (c == '.') c = sep;
    return text;
}

inline SetTextItem Item(const std::string& parts)
{
    SetTextItem item;
    SplitLangTexts(item, parts);
    return item;
}

// A base as a file of one maker would give it: units (enumeration 7), prefixes (6), device types
// (56), one enumeration of values (20) linked from text number 100.
inline TTextSetDimContainer MakerBase(const std::string& volt = "В@V")
{
    TTextSetDimContainer base;
    base.sets[ENUM_UNITS] = {Item(volt), Item("А@A"), Item("об/мин@rpm"), Item("")};
    base.sets[ENUM_UNIT_PREFIXES] = {Item(""), Item("к@k"), Item("~m@~m")};
    base.sets[ENUM_DEVICE_TYPES] = {Item("Нет@None"), Item("Привод@Drive")};
    base.sets[20] = {Item("Стоп@Stop"), Item("Пуск@Run@П")};
    base.texts[100] = TTextContainer{"Режим", "Реж.", "Mode", 20};
    base.texts[101] = TTextContainer{"Без перечисления", "Б/п", "No enum", 99};
    FillUnitTables(base);
    return base;
}
