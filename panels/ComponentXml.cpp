/*
 * Turns each kind of component record into an XML element and back. FromXml goes through the small
 * typed readers below, which put a default in place of a missing or unconvertible attribute and
 * bring sizes and positions within bounds, so a damaged file still gives a usable record. ToXml
 * appends an element to the parent it is given, writes every attribute even when it holds its
 * default, and returns the element so that the caller can add children. New gives the starting
 * record of a freshly placed component, which for some kinds differs from what FromXml gives for
 * an element without attributes.
 */
#include "panels/ComponentXml.h"

#include "common/Numbers.h"
#include "panels/Profile.h"

namespace {

// One row per kind. Both lookups below walk the same table, so tag to name and name to tag stay
// inverses of each other; a new kind needs a row here as well as its tag.
struct KindName {
    int32_t tag;
    const char* element;
};
const KindName kKinds[] = {
    {TAG_PANEL, "Panel"},   {TAG_GROUPBOX, "GroupBox"}, {TAG_BUTTON, "Button"}, {TAG_VARIABLE, "ViewVar"},
    {TAG_SLIDER, "Slider"}, {TAG_CHECKBOX, "CheckBox"}, {TAG_LABEL, "Label"},
};

// A missing attribute and a text that TryStrToInt rejects end the same way, in the fallback; the
// null test comes first so that the conversion gets a real text.
int32_t Int(const XMLNode& e, const char* name, int32_t fallback)
{
    const char* text = e.findAttribute(name);
    int32_t v = 0;
    return text && TryStrToInt(text, v) ? v : fallback;
}
// A size or a position: within the bound of components.
int32_t Extent(const XMLNode& e, const char* name, int32_t fallback) { return ClampComponentExtent(Int(e, name, fallback)); }
// Clamps after the fallback is chosen, so defaults are bounded too. A stored "-5000" comes back as
// -4000, and it is -4000 that the next save writes.
int32_t Position(const XMLNode& e, const char* name, int32_t fallback) { return ClampComponentPosition(Int(e, name, fallback)); }
// Any nonzero integer counts as true, so "5" reads as true and is written back as "1". A word such
// as "true" is no integer and gives the fallback.
bool Bool(const XMLNode& e, const char* name, bool fallback) { return Int(e, name, fallback ? 1 : 0) != 0; }
std::string Text(const XMLNode& e, const char* name, const char* fallback = "")
{
    return e.attributeText(name, fallback);
}
// A missing attribute arrives in ReadColorRef as a null text, which gives the fallback there.
ColorRef Color(const XMLNode& e, const char* name, ColorRef fallback) { return ReadColorRef(e.findAttribute(name), fallback); }
FontAttrs Font(const XMLNode& e)
{
    FontAttrs f;
    f.size = Int(e, "FontSize", 8);
    // Stricter than Bool: only exactly 1 is bold, so "2" or "-1" reads as not bold.
    f.bold = Int(e, "FontBold", 0) == 1;
    return f;
}

void PutInt(XMLNode& e, const char* name, int32_t v) { e.newAttribute(name, std::to_string(v)); }
// Writes only the two texts that both Bool and the bold test in Font read back unchanged.
void PutBool(XMLNode& e, const char* name, bool v) { e.newAttribute(name, v ? "1" : "0"); }
void PutFont(XMLNode& e, const FontAttrs& f)
{
    PutInt(e, "FontSize", f.size);
    PutBool(e, "FontBold", f.bold);
}

}  // namespace

const char* ComponentElementName(int32_t tag)
{
    for (const KindName& k : kKinds)
        if (k.tag == tag) return k.element;
    return nullptr;
}

int32_t ComponentTagOfElement(std::string_view name)
{
    // The names are compared as text, not as pointers, because the table's side is first turned
    // into a string_view.
    for (const KindName& k : kKinds)
        if (name == k.element) return k.tag;
    return 0;
}

// ---- Panel ----

PanelAttrs PanelAttrs::FromXml(const XMLNode& e)
{
    PanelAttrs a;
    a.x = Position(e, "x", 4);
    a.y = Position(e, "y", 4);
    a.width = Extent(e, "Width", 150);
    a.height = Extent(e, "Height", 100);
    a.color = Color(e, "Color", clBtnFace);
    a.index = Int(e, "Index", 0);
    a.subindex = Int(e, "SubIndex", 0);
    // The bit number and both range ends stay texts, so that an empty one remains distinct from
    // "0" and is saved just as it was typed.
    a.bitNum = Text(e, "BitNum");
    a.valueFrom = Text(e, "ValueFrom");
    a.valueTo = Text(e, "ValueTo");
    a.visibilityLogic = Bool(e, "VisibilityLogic", false);
    a.invertedLogic = Bool(e, "InvertedLogic", false);
    // A text that is no Base64 is dropped; a valid one is kept even when no picture comes of it.
    const char* text = e.findChild(kBackgroundImageElement).textAt(0);
    std::string bytes;
    // The decoding is only a test: the decoded bytes are discarded and the original text is
    // stored, so saving gives back the same characters. A text that decodes to no bytes counts as
    // no picture.
    if (text && *text && XMLParserBase64Tool::decode(text, bytes) && !bytes.empty()) a.backgroundText = text;
    return a;
}

XMLNode PanelAttrs::ToXml(XMLNode& parent) const
{
    XMLNode e = parent.newChild("Panel");
    PutInt(e, "x", x);
    PutInt(e, "y", y);
    PutInt(e, "Width", width);
    PutInt(e, "Height", height);
    e.newAttribute("Color", ColorRefUnsignedText(color));
    PutInt(e, "Index", index);
    PutInt(e, "SubIndex", subindex);
    e.newAttribute("BitNum", bitNum);
    e.newAttribute("ValueFrom", valueFrom);
    e.newAttribute("ValueTo", valueTo);
    PutBool(e, "VisibilityLogic", visibilityLogic);
    PutBool(e, "InvertedLogic", invertedLogic);
    // Without a picture the child element is left out altogether; FromXml takes a missing child
    // and an empty one alike as no picture.
    if (!backgroundText.empty()) e.newChild(kBackgroundImageElement).newText(backgroundText);
    return e;
}

// ---- GroupBox ----

GroupBoxAttrs GroupBoxAttrs::New()
{
    GroupBoxAttrs a;
    a.caption = "Group Box";
    return a;
}

GroupBoxAttrs GroupBoxAttrs::FromXml(const XMLNode& e)
{
    GroupBoxAttrs a;
    a.x = Position(e, "x", 4);
    a.y = Position(e, "y", 4);
    a.width = Extent(e, "Width", 150);
    a.height = Extent(e, "Height", 100);
    a.caption = Text(e, "Caption");
    a.color = Color(e, "Color", clBtnFace);
    a.fontColor = Color(e, "FontColor", clWindowText);
    a.font = Font(e);
    return a;
}

XMLNode GroupBoxAttrs::ToXml(XMLNode& parent) const
{
    XMLNode e = parent.newChild("GroupBox");
    PutInt(e, "x", x);
    PutInt(e, "y", y);
    PutInt(e, "Width", width);
    PutInt(e, "Height", height);
    e.newAttribute("Caption", caption);
    e.newAttribute("Color", ColorRefUnsignedText(color));
    // Signed, unlike Color above it: the default clWindowText, 0x80000008, is written as
    // "-2147483640", while clBtnFace in Color is written as "2147483663". ReadColorRef takes
    // either form, but the written form of each attribute must stay as it is.
    e.newAttribute("FontColor", ColorRefSignedText(fontColor));
    PutFont(e, font);
    return e;
}

// ---- Button ----

ButtonAttrs ButtonAttrs::New()
{
    ButtonAttrs a;
    a.caption = "Button";
    // A new button starts at a fixed 50 pixels, while an element without ButtonWidth reads as 0,
    // which means sized by the caption.
    a.fixedWidth = 50;
    return a;
}

ButtonAttrs ButtonAttrs::FromXml(const XMLNode& e)
{
    ButtonAttrs a;
    a.font = Font(e);
    a.caption = Text(e, "ButtonName");
    a.x = Position(e, "pos_x", 0);
    a.y = Position(e, "pos_y", 0);
    a.fixedWidth = Extent(e, "ButtonWidth", 0);
    a.height = Extent(e, "ButtonHeight", 25);
    a.index = Int(e, "index", 0);
    a.subindex = Int(e, "subindex", 0);
    a.value = Text(e, "ButtonValue", "1");
    a.type = Int(e, "ButtonType", 0);
    a.settingsFile = Text(e, "ButtonSettingsFileName");
    return a;
}

XMLNode ButtonAttrs::ToXml(XMLNode& parent) const
{
    XMLNode e = parent.newChild("Button");
    e.newAttribute("ButtonName", caption);
    PutInt(e, "pos_x", x);
    PutInt(e, "pos_y", y);
    PutInt(e, "ButtonWidth", fixedWidth);
    PutInt(e, "ButtonHeight", height);
    PutInt(e, "index", index);
    PutInt(e, "subindex", subindex);
    e.newAttribute("ButtonValue", value);
    PutInt(e, "ButtonType", type);
    e.newAttribute("ButtonSettingsFileName", settingsFile);
    PutFont(e, font);
    return e;
}

// ---- ViewVar ----

VariableAttrs VariableAttrs::New()
{
    VariableAttrs a;
    a.caption = "Variable";
    // A new field is editable and shows its units, but FromXml takes both as false when the
    // attributes are missing. Changing one side must not change the other, or old files would read
    // differently.
    a.editable = true;
    a.showDimension = true;
    return a;
}

VariableAttrs VariableAttrs::FromXml(const XMLNode& e)
{
    VariableAttrs a;
    a.font = Font(e);
    a.caption = Text(e, "ViewVarName");
    a.x = Position(e, "pos_x", 0);
    a.y = Position(e, "pos_y", 0);
    a.fixedWidth = Extent(e, "VarWidth", 100);
    a.index = Int(e, "index", 0);
    a.subindex = Int(e, "subindex", 0);
    a.editable = Bool(e, "Editable", false);
    a.showDimension = Bool(e, "ShowDimension", false);
    a.isDateTime = Bool(e, "IsDateTime", false);
    a.isBits = Bool(e, "IsBits", false);
    // The two attributes fold into one number. With EnumEnabled "0" and Enum "5" the result is -1,
    // so the 5 is forgotten and the next save writes "0" and "-1".
    a.enumId = Bool(e, "EnumEnabled", false) ? Int(e, "Enum", -1) : -1;
    a.coloring = Bool(e, "ThresholdColoringEnabled", false);
    // The same three colours as the initial bands of VariableAttrs, needed again here because
    // Color overwrites the band's colour with its fallback.
    static const ColorRef kBandDefaults[3] = {clWindow, clLime, clRed};
    for (int i = 0; i < 3; ++i) {
        // The attribute names count from 1 and the array from 0: band 0 is read from
        // ThresholdColor1From, ThresholdColor1To and ThresholdBackColor1. ToXml builds the names
        // the same way.
        const std::string n = std::to_string(i + 1);
        ThresholdBand& b = a.bands[static_cast<size_t>(i)];
        b.from = Text(e, ("ThresholdColor" + n + "From").c_str());
        b.to = Text(e, ("ThresholdColor" + n + "To").c_str());
        b.color = Color(e, ("ThresholdBackColor" + n).c_str(), kBandDefaults[i]);
    }
    return a;
}

XMLNode VariableAttrs::ToXml(XMLNode& parent) const
{
    XMLNode e = parent.newChild("ViewVar");
    e.newAttribute("ViewVarName", caption);
    PutInt(e, "pos_x", x);
    PutInt(e, "pos_y", y);
    PutInt(e, "VarWidth", fixedWidth);
    PutInt(e, "index", index);
    PutInt(e, "subindex", subindex);
    PutBool(e, "Editable", editable);
    PutBool(e, "ShowDimension", showDimension);
    PutBool(e, "IsDateTime", isDateTime);
    PutBool(e, "IsBits", isBits);
    // EnumEnabled is derived from the number, not stored: any negative enumId is written as
    // disabled, and so reads back as -1.
    PutBool(e, "EnumEnabled", enumId >= 0);
    PutInt(e, "Enum", enumId);
    PutBool(e, "ThresholdColoringEnabled", coloring);
    for (int i = 0; i < 3; ++i) {
        const std::string n = std::to_string(i + 1);
        const ThresholdBand& b = bands[static_cast<size_t>(i)];
        e.newAttribute("ThresholdColor" + n + "From", b.from);
        e.newAttribute("ThresholdColor" + n + "To", b.to);
        e.newAttribute("ThresholdBackColor" + n, ColorRefUnsignedText(b.color));
    }
    PutFont(e, font);
    return e;
}

// ---- Slider ----

SliderAttrs SliderAttrs::New()
{
    SliderAttrs a;
    a.caption = "Slider";
    a.minimum = "0";
    a.maximum = "1";
    // A new slider is vertical with limits 0 and 1, whereas a missing orientation reads as
    // horizontal and missing limits as empty texts.
    a.vertical = true;
    return a;
}

SliderAttrs SliderAttrs::FromXml(const XMLNode& e)
{
    SliderAttrs a;
    a.font = Font(e);
    a.x = Position(e, "pos_x", 0);
    a.y = Position(e, "pos_y", 0);
    a.vertical = Bool(e, "SliderOrientation", false);
    a.caption = Text(e, "SliderName");
    a.fixedWidth = Extent(e, "SliderWidth", 80);
    a.height = Extent(e, "SliderHeight", 100);
    a.index = Int(e, "index", 0);
    a.subindex = Int(e, "subindex", 0);
    a.minimum = Text(e, "SliderMin");
    a.maximum = Text(e, "SliderMax");
    a.showDimension = Bool(e, "ShowDimensionSlider", true);
    return a;
}

XMLNode SliderAttrs::ToXml(XMLNode& parent) const
{
    XMLNode e = parent.newChild("Slider");
    PutInt(e, "pos_x", x);
    PutInt(e, "pos_y", y);
    PutInt(e, "SliderWidth", fixedWidth);
    PutInt(e, "SliderHeight", height);
    e.newAttribute("SliderName", caption);
    PutInt(e, "index", index);
    PutInt(e, "subindex", subindex);
    e.newAttribute("SliderMin", minimum);
    e.newAttribute("SliderMax", maximum);
    PutBool(e, "ShowDimensionSlider", showDimension);
    PutBool(e, "SliderOrientation", vertical);
    PutFont(e, font);
    return e;
}

// ---- CheckBox ----

CheckBoxAttrs CheckBoxAttrs::New()
{
    CheckBoxAttrs a;
    a.caption = "CheckBox";
    return a;
}

CheckBoxAttrs CheckBoxAttrs::FromXml(const XMLNode& e)
{
    CheckBoxAttrs a;
    a.font = Font(e);
    a.x = Position(e, "pos_x", 0);
    a.y = Position(e, "pos_y", 0);
    a.caption = Text(e, "Name");
    a.fixedWidth = Extent(e, "Width", 0);
    a.index = Int(e, "Index", 0);
    a.subindex = Int(e, "SubIndex", 0);
    // Kept unmasked, so a file's 33 is saved again as 33 although it stands for bit 1 (33 & 31).
    a.bitNum = Int(e, "BitNum", 0);
    a.editable = Bool(e, "Editable", true);
    return a;
}

XMLNode CheckBoxAttrs::ToXml(XMLNode& parent) const
{
    XMLNode e = parent.newChild("CheckBox");
    PutInt(e, "pos_x", x);
    PutInt(e, "pos_y", y);
    e.newAttribute("Name", caption);
    PutInt(e, "Width", fixedWidth);
    PutInt(e, "Index", index);
    PutInt(e, "SubIndex", subindex);
    PutInt(e, "BitNum", bitNum);
    PutBool(e, "Editable", editable);
    PutFont(e, font);
    return e;
}

// ---- Label ----

LabelAttrs LabelAttrs::New()
{
    LabelAttrs a;
    a.caption = "Label";
    return a;
}

LabelAttrs LabelAttrs::FromXml(const XMLNode& e)
{
    LabelAttrs a;
    a.fontColor = Color(e, "FontColor", clWindowText);
    a.font = Font(e);
    a.x = Position(e, "x", 0);
    a.y = Position(e, "y", 0);
    a.index = Int(e, "Index", 0);
    a.subindex = Int(e, "SubIndex", 0);
    a.caption = Text(e, "Caption");
    // Index and subindex must be read before this line, which prints them: index 9522 and subindex
    // 1 give "[2532.01]". The made-up text is then an ordinary caption, so a save writes it out,
    // and it no longer follows a changed address after that.
    if (a.caption.empty()) a.caption = FormatC("[%04X.%02X]", static_cast<unsigned>(a.index), static_cast<unsigned>(a.subindex));
    a.color = Color(e, "Color", clBtnFace);
    return a;
}

XMLNode LabelAttrs::ToXml(XMLNode& parent) const
{
    XMLNode e = parent.newChild("Label");
    PutInt(e, "x", x);
    PutInt(e, "y", y);
    e.newAttribute("Caption", caption);
    PutInt(e, "Index", index);
    PutInt(e, "SubIndex", subindex);
    // Signed here, while the panel and the group box write their Color unsigned.
    e.newAttribute("Color", ColorRefSignedText(color));
    e.newAttribute("FontColor", ColorRefSignedText(fontColor));
    PutFont(e, font);
    return e;
}
