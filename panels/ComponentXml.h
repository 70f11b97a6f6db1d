// The seven kinds of control-panel components as their XML elements hold them: one record of
// attributes per kind, read with the kind's defaults (a missing attribute, or one that does not
// convert, takes its default) and written in the kind's attribute order. Integers are written
// "%i", booleans "0"/"1", colours unsigned or signed as each attribute has always been written;
// real-number texts (ranges, limits, the button value) are kept as typed.
//
// A container's children are the elements of its "Controls" child; the records do not look at
// them (the window layer builds and saves the children).
#pragma once

#include "common/xmlParser.h"
#include "panels/ColorRef.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

// The kind of a component, carried by its control (as the files' readers have always told them).
enum ComponentTag : int32_t {
    TAG_PANEL = 4097,
    TAG_GROUPBOX = 4098,
    TAG_BUTTON = 4099,
    TAG_VARIABLE = 4100,
    TAG_SLIDER = 4101,
    TAG_CHECKBOX = 4102,
    TAG_LABEL = 4103,
};
inline bool IsComponentTag(int32_t tag) { return tag >= TAG_PANEL && tag <= TAG_LABEL; }
// "Panel", "GroupBox", "Button", "ViewVar", "Slider", "CheckBox", "Label"; nullptr for another tag.
const char* ComponentElementName(int32_t tag);
// The kind an element name stands for (exact, case-sensitive); 0 for any other name.
int32_t ComponentTagOfElement(std::string_view name);

inline constexpr const char* kControlsElement = "Controls";

// The bound of a component's size (0 to it) and position (as far either way), in pixels: a file's
// value beyond it is brought inside it when read, and moving or resizing in the designer stops at
// it (a slider 2^31-1 pixels high would keep the window busy for good).
inline constexpr int32_t kMaxComponentExtent = 4000;
inline int32_t ClampComponentExtent(int64_t v) { return static_cast<int32_t>(v < 0 ? 0 : v > kMaxComponentExtent ? kMaxComponentExtent : v); }
inline int32_t ClampComponentPosition(int64_t v)
{
    return static_cast<int32_t>(v < -kMaxComponentExtent ? -kMaxComponentExtent : v > kMaxComponentExtent ? kMaxComponentExtent : v);
}

struct FontAttrs {
    int32_t size = 8;  // points
    bool bold = false;
};

// "Panel": a container that a bit or a value range of one object enables (or shows).
struct PanelAttrs {
    int32_t x = 4, y = 4, width = 150, height = 100;
    ColorRef color = clBtnFace;
    int32_t index = 0, subindex = 0;
    std::string bitNum;  // decimal bit number as typed; not a number = no bit rule
    std::string valueFrom, valueTo;
    bool visibilityLogic = false;
    bool invertedLogic = false;
    // The picture file's bytes in Base64 (no line breaks); "" none. Kept whenever it is valid
    // Base64, whether or not this machine can show the picture.
    std::string backgroundText;

    static PanelAttrs FromXml(const XMLNode& e);
    // Appends the element (attributes, then `backgroundImage` when there is a text) and returns it.
    XMLNode ToXml(XMLNode& parent) const;
};

// "GroupBox": a captioned frame.
struct GroupBoxAttrs {
    int32_t x = 4, y = 4, width = 150, height = 100;
    std::string caption;
    ColorRef color = clBtnFace;
    ColorRef fontColor = clWindowText;
    FontAttrs font;

    static GroupBoxAttrs New();
    static GroupBoxAttrs FromXml(const XMLNode& e);
    XMLNode ToXml(XMLNode& parent) const;
};

// "Button": writes a value to one object, or loads a parameter-set file.
struct ButtonAttrs {
    std::string caption;
    int32_t x = 0, y = 0;
    int32_t fixedWidth = 0;  // 0: the caption's width + 8
    int32_t height = 25;
    int32_t index = 0, subindex = 0;
    std::string value = "1";
    int32_t type = 0;  // 0 write the value, 1 load the file, other: nothing
    std::string settingsFile;
    FontAttrs font;

    static ButtonAttrs New();
    static ButtonAttrs FromXml(const XMLNode& e);
    XMLNode ToXml(XMLNode& parent) const;
};

struct ThresholdBand {
    std::string from, to;
    ColorRef color = clWindow;
};

// "ViewVar": a caption above a box showing one object's value.
struct VariableAttrs {
    std::string caption;
    int32_t x = 0, y = 0;
    int32_t fixedWidth = 100;
    int32_t index = 0, subindex = 0;
    bool editable = false;
    bool showDimension = false;
    bool isDateTime = false;
    bool isBits = false;
    int32_t enumId = -1;  // -1: no enumeration
    bool coloring = false;
    std::array<ThresholdBand, 3> bands{ThresholdBand{{}, {}, clWindow}, ThresholdBand{{}, {}, clLime},
                                       ThresholdBand{{}, {}, clRed}};
    FontAttrs font;

    static VariableAttrs New();
    static VariableAttrs FromXml(const XMLNode& e);
    XMLNode ToXml(XMLNode& parent) const;
};

// "Slider": sets one object between two limits.
struct SliderAttrs {
    int32_t x = 0, y = 0;
    int32_t fixedWidth = 80;
    int32_t height = 100;
    std::string caption;
    int32_t index = 0, subindex = 0;
    std::string minimum, maximum;  // real-number texts; not numbers: 0 and 100
    bool showDimension = true;
    bool vertical = false;
    FontAttrs font;

    static SliderAttrs New();
    static SliderAttrs FromXml(const XMLNode& e);
    XMLNode ToXml(XMLNode& parent) const;
};

// "CheckBox": one bit of an object.
struct CheckBoxAttrs {
    int32_t x = 0, y = 0;
    std::string caption;
    int32_t fixedWidth = 0;  // 0: the caption's width + 18
    int32_t index = 0, subindex = 0;
    int32_t bitNum = 0;  // only its low five bits count
    bool editable = true;
    FontAttrs font;

    static CheckBoxAttrs New();
    static CheckBoxAttrs FromXml(const XMLNode& e);
    XMLNode ToXml(XMLNode& parent) const;
};

// "Label": a coloured text, or an object's value with units when bound (index and subindex > 0).
struct LabelAttrs {
    int32_t x = 0, y = 0;
    std::string caption;
    int32_t index = 0, subindex = 0;
    ColorRef color = clBtnFace;
    ColorRef fontColor = clWindowText;
    FontAttrs font;

    static LabelAttrs New();
    // A missing or empty caption becomes "[%04X.%02X]" of the address.
    static LabelAttrs FromXml(const XMLNode& e);
    XMLNode ToXml(XMLNode& parent) const;
    bool Bound() const { return index > 0 && subindex > 0; }
};
