/*
 * Finds the text of a bank's code in two steps: first the number of the enumeration, from the
 * profile or from the fault word's text, then the code's item in the device's text base.
 */
#include "service/FaultTexts.h"

#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/Language.h"
#include "common/Numbers.h"

namespace {

std::string InBrackets(uint16_t code) { return "(" + std::to_string(code) + ")"; }

std::string AskForTexts(uint16_t code) { return TranslateText("Укажите тексты аварий (").toStdString() + std::to_string(code) + ")"; }

// The enumeration the fault word's text links, 0 when there is none.
int32_t FaultWordEnum(const FaultTextSources& s)
{
    if (!s.node || !s.base || s.node->ready != 1) return 0;
    const TOdElement* e = s.node->ElementAt(FindOdElement(kFaultWordIndex, kFaultWordSubindex, *s.node));
    if (!e) return 0;
    const auto text = s.base->texts.find(e->textNumber);
    return text == s.base->texts.end() ? 0 : text->second.sets;
}

}  // namespace

std::string FaultCodeText(int bank, uint16_t code, const FaultTextSources& s)
{
    int32_t enumId = 0;
    if (bank == 0) {
        // With the profile's enumerations switched on its number counts even when it is 0, and the
        // fault word is not consulted.
        enumId = s.profileEnums ? s.faultsEnum : FaultWordEnum(s);
        if (enumId == 0 && !s.profileEnums) return AskForTexts(code);
    } else if (bank == 1) {
        if (!s.profileEnums)
            return FormatTranslated("Событие: %d (укажите в профиле № перечисления)", code);
        enumId = s.eventsEnum;
    } else {
        return TranslateText("Ошибка получения текста (").toStdString() + std::to_string(code) + ")";
    }
    // A missing text base or enumeration gives the advice to name the texts; a known enumeration
    // without this code gives the error text below.
    if (!s.base || !TextBaseHasEnum(*s.base, enumId)) return AskForTexts(code);
    const SetTextItem* item = EnumItem(*s.base, enumId, code);
    if (!item) return TranslateText("Ошибка получения текста (").toStdString() + std::to_string(code) + ")";
    return SelectLangText(*item, s.textMode) + InBrackets(code);
}
