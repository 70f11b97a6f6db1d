#include "panels/AutoProfile.h"

#include "common/Cp1251.h"
#include "common/Language.h"
#include "common/Numbers.h"

#include <QString>

namespace {

constexpr size_t kSetpointCaptionLetters = 12;

bool Has(const TNodeRecord& od, int32_t index, int32_t subindex) { return FindOdElement(index, subindex, od) >= 0; }

// Attributes in the order given.
using Attributes = std::initializer_list<std::pair<const char*, std::string>>;
void AddComponent(XMLNode& panel, const char* element, Attributes attributes)
{
    XMLNode e = panel.newChild(element);
    for (const auto& [name, value] : attributes) e.newAttribute(name, value);
}

std::string Num(int32_t v) { return std::to_string(v); }

// The first five characters of a name, lower-cased.
QString NameStart(const std::string& name) { return QString::fromStdString(name).left(5).toLower(); }

// The element that carries a device's setpoint: the second element of the first object whose first
// element is in the setpoint group, else of the last object whose first element's name begins
// with "задан" or "задпа". An object with a single element has none.
const TOdElement* SetpointElement(const TNodeRecord& od)
{
    const TOdIndexSlot* chosen = nullptr;
    const QString starts[] = {TranslateText("задан").left(5).toLower(), TranslateText("задпа").left(5).toLower()};
    const TOdIndexSlot* named = nullptr;
    for (int32_t s = 0; s < od.num_index; ++s) {
        const TOdIndexSlot* slot = od.Slot(s);
        if (!slot || slot->elements.empty() || !OdElementStored(slot->elements.front())) continue;
        const TOdElement& first = slot->elements.front();
        if (first.group == kAutoSetpointGroup) {
            chosen = slot;
            break;
        }
        const QString start = NameStart(first.displayName);
        if (start == starts[0] || start == starts[1]) named = slot;
    }
    if (!chosen) chosen = named;
    if (!chosen || chosen->elements.size() < 2) return nullptr;
    const TOdElement& second = chosen->elements[1];
    return OdElementStored(second) && second.index == chosen->elements.front().index ? &second : nullptr;
}

// A value field of the drive's state at the panel's left: the fault word (read only) or the clock
// (a date and time the user may set).
// The clock is wide enough for a whole date and time ("2026-12-13 00:38:25").
void AddStateField(XMLNode& panel, int32_t y, const std::string& caption, int32_t index, int32_t subindex, bool clock)
{
    const std::string flag = clock ? "1" : "0";
    AddComponent(panel, "ViewVar",
                 {{"pos_x", "15"},
                  {"pos_y", Num(y)},
                  {"ViewVarName", caption},
                  {"index", Num(index)},
                  {"subindex", Num(subindex)},
                  {"Editable", flag},
                  {"ShowDimension", flag},
                  {"IsDateTime", flag},
                  {"IsBits", "0"},
                  {"VarWidth", clock ? "150" : "115"},
                  {"EnumEnabled", "0"},
                  {"Enum", "-1"}});
}

}  // namespace

TProfileFull MakeAutomaticProfile(const TNodeRecord& od, uint32_t productCode, uint32_t revision)
{
    TProfileFull p;
    p.Product_Code_Low = static_cast<int32_t>(productCode & 0xFFFFu);
    p.Product_Code_High = static_cast<int32_t>(productCode >> 16);
    p.Revision_Number_Low = static_cast<int32_t>(revision & 0xFFFFu);
    p.Revision_Number_High = static_cast<int32_t>(revision >> 16);
    p.Product_Code_Low_Any = p.Product_Code_High_Any = false;
    p.Revision_Number_Low_Any = p.Revision_Number_High_Any = true;
    p.VendorToken = 0;
    p.FirmwareFileMask.clear();

    if (Has(od, kAutoRecorderObject, 1)) {
        p.Edit_OsIndex1 = kAutoRecorderObject;
        p.Edit_OsSubindex1 = 3;
        p.Edit_OsNextValueVarIndex = kAutoRecorderNextValueObject;
        p.Edit_OsNextValueVarSubindex = 0;
        p.Edit_ControlIndex = kAutoRecorderObject;
        p.Edit_ControlSubindex = 2;
        p.Edit_SamplingRateIndex = kAutoRecorderObject;
        p.Edit_SamplingRateSubindex = 0x0B;
    }
    if (Has(od, kAutoFaultBankObject, 1)) {
        p.LE_ReqDat1Index = p.LE_AnsDat1Index = p.LE_DataL1Index = p.LE_DataH1Index = kAutoFaultBankObject;
        p.LE_ReqDat1Subindex = 1;
        p.LE_AnsDat1Subindex = 2;
        p.LE_DataL1Subindex = 3;
        p.LE_DataH1Subindex = 4;
    }

    XMLNode& panel = p.MainPanel.Xml;
    int buttons = 0;
    for (int32_t i = 1; i <= 8; ++i) {
        const int32_t n = FindOdElement(kAutoCommandObject, i, od);
        if (n < 0) continue;
        const TOdElement* e = od.ElementAt(n);
        // One button a row, as wide as its caption: a fixed width would cut the longer command
        // names ("Сброс аварии"), and two columns of fitted buttons could overlap.
        AddComponent(panel, "Button",
                     {{"pos_x", "15"},
                      {"pos_y", Num(270 + 30 * buttons++)},
                      {"ButtonName", e ? e->displayName.str() : std::string()},
                      {"ButtonWidth", "0"},
                      {"ButtonValue", "1"},
                      {"index", Num(kAutoCommandObject)},
                      {"subindex", Num(i)}});
    }
    if (const TOdElement* setpoint = SetpointElement(od)) {
        const std::string caption =
            setpoint->displayName.str().empty() ? TranslateText(std::string("Задание")) : setpoint->displayName.str();
        // 100 px hold a value with its unit and a caption of about a dozen letters; a longer name
        // ("Задание скорости") makes the field as wide as its caption, which would be cut otherwise.
        const bool longCaption = Utf8Length(caption) > kSetpointCaptionLetters;
        AddComponent(panel, "ViewVar",
                     {{"pos_x", "15"},
                      {"pos_y", "120"},
                      {"ViewVarName", caption},
                      {"index", Num(setpoint->index)},
                      {"subindex", Num(setpoint->subindex)},
                      {"Editable", "1"},
                      {"ShowDimension", "1"},
                      {"IsDateTime", "0"},
                      {"VarWidth", longCaption ? "0" : "100"},
                      {"EnumEnabled", "0"},
                      {"Enum", "-1"}});
        AddComponent(panel, "Slider",
                     {{"pos_x", "15"},
                      {"pos_y", "165"},
                      {"SliderName", ""},
                      {"index", Num(setpoint->index)},
                      {"subindex", Num(setpoint->subindex)},
                      {"SliderWidth", "100"},
                      {"SliderHeight", "100"},
                      {"SliderMax", FormatC("%f", 3000.0)},
                      {"SliderMin", FormatC("%f", 0.0)},
                      {"SliderOrientation", "1"},
                      {"ShowDimensionSlider", "1"}});
    }
    if (Has(od, kAutoFaultWordObject, 1))
        AddStateField(panel, 75, TranslateText(std::string("Авария")), kAutoFaultWordObject, 1, false);
    if (Has(od, kAutoClockObject, 0))
        AddStateField(panel, 10, TranslateText(std::string("Часы")), kAutoClockObject, 0, true);
    return p;
}

std::string AutomaticProfileBase(std::string_view typeName)
{
    return std::string(typeName) + TranslateText(std::string(" авто профиль"));
}
