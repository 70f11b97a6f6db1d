// Control-panel components without a screen: each kind's attributes read with their defaults and
// written back in order, the colours in both written forms, and the rules by which shown panels
// follow the device (activation, bands, bit texts, slider mapping, check-box bits), align to the
// grid and place their dialogs.
#include "common/Cp1251.h"
#include "common/Language.h"
#include "panels/ComponentXml.h"
#include "panels/PanelRules.h"
#include "support/Guards.h"

#include <QGuiApplication>
#include <QPalette>
#include <gtest/gtest.h>

namespace {

// The element under test has to sit inside a wrapper: parsing "<r><Label/></r>" gives r, and its
// first child is the Label handed to FromXml. Without the wrapper the caller would get a child of
// the element itself.
XMLNode Parse(const std::string& text)
{
    // The options are static in XMLNode and hold for the whole process, so they are set before
    // each parse, whatever other code has left there.
    XMLNode::setParserOptions(XMLEncodingSingleByte, 0, 1, 1);
    return XMLNode::parseFromString(text).childAt(0);
}

// The element written by a record, as one line of text.
template <class Attrs>
std::string Written(const Attrs& a)
{
    // ToXml appends to a parent, so each call makes a throwaway one. Rendering with 0 leaves out
    // line breaks and indents, which lets the tests compare whole elements as strings, attribute
    // order included.
    XMLNode parent = XMLNode::makeTopNode("Controls");
    a.ToXml(parent);
    return parent.childAt(0).renderText(0);
}

// Each kind goes through FromXml and ToXml three times: with no attributes, with all of them, and
// with values that cannot be converted. The whole text is compared, so a renamed, moved or added
// attribute fails here.
TEST(ComponentXml, EveryKindReadsItsDefaultsAndWritesItsOrder)
{
    struct Case {
        const char* what;
        // Each lambda fixes one record type and hides it behind "element in, text out", so a
        // single loop can run over kinds whose types differ.
        std::function<std::string(const XMLNode&)> roundTrip;
        const char* empty;     // the element with no attributes, as written back
        const char* full;      // every attribute set; written back unchanged
    };
    // The table also pins which attribute uses which form of a system colour. 2147483663 and
    // -2147483633 are both 0x8000000F: unsigned in the Color of a panel or group box, signed in
    // that of a label, while FontColor is signed in both kinds that have it. Bounds such as "1,5"
    // stay texts and keep their own separator, and a width of 0 is a real value, not a missing
    // one.
    const Case cases[] = {
        {"panel", [](const XMLNode& e) { return Written(PanelAttrs::FromXml(e)); },
         "<Panel x=\"4\" y=\"4\" Width=\"150\" Height=\"100\" Color=\"2147483663\" Index=\"0\" SubIndex=\"0\" BitNum=\"\" "
         "ValueFrom=\"\" ValueTo=\"\" VisibilityLogic=\"0\" InvertedLogic=\"0\"/>",
         "<Panel x=\"-3\" y=\"16\" Width=\"200\" Height=\"60\" Color=\"255\" Index=\"9474\" SubIndex=\"1\" BitNum=\"35\" "
         "ValueFrom=\"1,5\" ValueTo=\"2.5\" VisibilityLogic=\"1\" InvertedLogic=\"1\"><backgroundImage>AAEC</backgroundImage></Panel>"},
        {"group box", [](const XMLNode& e) { return Written(GroupBoxAttrs::FromXml(e)); },
         "<GroupBox x=\"4\" y=\"4\" Width=\"150\" Height=\"100\" Caption=\"\" Color=\"2147483663\" FontColor=\"-2147483640\" "
         "FontSize=\"8\" FontBold=\"0\"/>",
         "<GroupBox x=\"8\" y=\"9\" Width=\"10\" Height=\"11\" Caption=\"Привод &amp; сеть\" Color=\"65280\" FontColor=\"255\" "
         "FontSize=\"12\" FontBold=\"1\"/>"},
        {"button", [](const XMLNode& e) { return Written(ButtonAttrs::FromXml(e)); },
         "<Button ButtonName=\"\" pos_x=\"0\" pos_y=\"0\" ButtonWidth=\"0\" ButtonHeight=\"25\" index=\"0\" subindex=\"0\" "
         "ButtonValue=\"1\" ButtonType=\"0\" ButtonSettingsFileName=\"\" FontSize=\"8\" FontBold=\"0\"/>",
         "<Button ButtonName=\"Пуск\" pos_x=\"15\" pos_y=\"270\" ButtonWidth=\"50\" ButtonHeight=\"30\" index=\"9474\" "
         "subindex=\"1\" ButtonValue=\"0,5\" ButtonType=\"1\" ButtonSettingsFileName=\"sets\\a.unpx\" FontSize=\"10\" FontBold=\"1\"/>"},
        {"value field", [](const XMLNode& e) { return Written(VariableAttrs::FromXml(e)); },
         "<ViewVar ViewVarName=\"\" pos_x=\"0\" pos_y=\"0\" VarWidth=\"100\" index=\"0\" subindex=\"0\" Editable=\"0\" "
         "ShowDimension=\"0\" IsDateTime=\"0\" IsBits=\"0\" EnumEnabled=\"0\" Enum=\"-1\" ThresholdColoringEnabled=\"0\" "
         "ThresholdColor1From=\"\" ThresholdColor1To=\"\" ThresholdBackColor1=\"2147483653\" ThresholdColor2From=\"\" "
         "ThresholdColor2To=\"\" ThresholdBackColor2=\"65280\" ThresholdColor3From=\"\" ThresholdColor3To=\"\" "
         "ThresholdBackColor3=\"255\" FontSize=\"8\" FontBold=\"0\"/>",
         "<ViewVar ViewVarName=\"Часы\" pos_x=\"1\" pos_y=\"2\" VarWidth=\"0\" index=\"9487\" subindex=\"0\" Editable=\"1\" "
         "ShowDimension=\"1\" IsDateTime=\"1\" IsBits=\"1\" EnumEnabled=\"1\" Enum=\"12\" ThresholdColoringEnabled=\"1\" "
         "ThresholdColor1From=\"0\" ThresholdColor1To=\"10\" ThresholdBackColor1=\"65280\" ThresholdColor2From=\"5\" "
         "ThresholdColor2To=\"20\" ThresholdBackColor2=\"255\" ThresholdColor3From=\"x\" ThresholdColor3To=\"\" "
         "ThresholdBackColor3=\"16711680\" FontSize=\"9\" FontBold=\"1\"/>"},
        {"slider", [](const XMLNode& e) { return Written(SliderAttrs::FromXml(e)); },
         "<Slider pos_x=\"0\" pos_y=\"0\" SliderWidth=\"80\" SliderHeight=\"100\" SliderName=\"\" index=\"0\" subindex=\"0\" "
         "SliderMin=\"\" SliderMax=\"\" ShowDimensionSlider=\"1\" SliderOrientation=\"0\" FontSize=\"8\" FontBold=\"0\"/>",
         "<Slider pos_x=\"5\" pos_y=\"6\" SliderWidth=\"0\" SliderHeight=\"10\" SliderName=\"Задание\" index=\"8192\" "
         "subindex=\"2\" SliderMin=\"-10\" SliderMax=\"3000.000000\" ShowDimensionSlider=\"0\" SliderOrientation=\"1\" "
         "FontSize=\"7\" FontBold=\"1\"/>"},
        {"check box", [](const XMLNode& e) { return Written(CheckBoxAttrs::FromXml(e)); },
         "<CheckBox pos_x=\"0\" pos_y=\"0\" Name=\"\" Width=\"0\" Index=\"0\" SubIndex=\"0\" BitNum=\"0\" Editable=\"1\" "
         "FontSize=\"8\" FontBold=\"0\"/>",
         "<CheckBox pos_x=\"3\" pos_y=\"4\" Name=\"Разрешение\" Width=\"90\" Index=\"8193\" SubIndex=\"1\" BitNum=\"33\" "
         "Editable=\"0\" FontSize=\"8\" FontBold=\"1\"/>"},
        {"label", [](const XMLNode& e) { return Written(LabelAttrs::FromXml(e)); },
         "<Label x=\"0\" y=\"0\" Caption=\"[0000.00]\" Index=\"0\" SubIndex=\"0\" Color=\"-2147483633\" "
         "FontColor=\"-2147483640\" FontSize=\"8\" FontBold=\"0\"/>",
         "<Label x=\"10\" y=\"20\" Caption=\"Ток\" Index=\"8193\" SubIndex=\"3\" Color=\"255\" FontColor=\"-16777201\" "
         "FontSize=\"14\" FontBold=\"1\"/>"},
    };
    // The third element mixes bad attributes of several kinds; a kind ignores the names it does
    // not use. The fallback is the kind's own default, not zero or false: Editable='no' leaves a
    // check box editable but a value field not, and FontSize='big' gives 8. For a position, '1e3'
    // is no number either.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string fullText = c.full;
        // The element name runs from after the bracket to the first space. In the panel's text
        // that space is at 6, so five characters from position 1 give "Panel". A full text without
        // attributes would break this.
        const std::string name = fullText.substr(1, fullText.find(' ') - 1);
        EXPECT_EQ(c.roundTrip(Parse("<r><" + name + "/></r>")), c.empty);
        // Nothing may change on the way, including Cyrillic captions, the escaped ampersand and
        // the nested picture text.
        EXPECT_EQ(c.roundTrip(Parse(std::string("<r>") + c.full + "</r>")), c.full);
        // Attributes that do not convert take the defaults too.
        EXPECT_EQ(c.roundTrip(Parse("<r><" + name +
                                    " x='a' y='' pos_x='1e3' pos_y='--' Width='w' Height='' ButtonHeight='x' VarWidth='q' "
                                    "SliderWidth='' SliderHeight='z' Color='blue' FontColor='' ThresholdBackColor1='-' "
                                    "FontSize='big' FontBold='yes' Editable='no' ShowDimensionSlider='?'/></r>")),
                  c.empty);
    }
}

// These are the rules that reading attribute by attribute would miss: one attribute deciding
// whether another counts, a default built from other fields, and a text that is checked before it
// is kept.
TEST(ComponentXml, FieldsThatHaveRulesOfTheirOwn)
{
    // The enumeration is read only when enabled.
    EXPECT_EQ(VariableAttrs::FromXml(Parse("<r><ViewVar EnumEnabled='0' Enum='7'/></r>")).enumId, -1);
    // 2 enables the enumeration just as 1 does. Enabled without an Enum still gives -1, the same
    // id as when disabled, so enumId alone tells whether an enumeration applies.
    EXPECT_EQ(VariableAttrs::FromXml(Parse("<r><ViewVar EnumEnabled='2' Enum='7'/></r>")).enumId, 7);
    EXPECT_EQ(VariableAttrs::FromXml(Parse("<r><ViewVar EnumEnabled='1'/></r>")).enumId, -1);
    // A label without a caption names its object, and keeps that text.
    EXPECT_EQ(LabelAttrs::FromXml(Parse("<r><Label Index='8193' SubIndex='3'/></r>")).caption, "[2001.03]");
    // An empty caption counts as none. 8193 is 0x2001, and the text has four hex digits for the
    // index and two for the subindex, hence [2001.03].
    EXPECT_EQ(LabelAttrs::FromXml(Parse("<r><Label Index='8193' SubIndex='3' Caption=''/></r>")).caption, "[2001.03]");
    // 8192 is 0x2000. Subindex 0 alone leaves the label unbound, although the index is set.
    EXPECT_FALSE(LabelAttrs::FromXml(Parse("<r><Label Index='8192' SubIndex='0'/></r>")).Bound());
    EXPECT_TRUE(LabelAttrs::FromXml(Parse("<r><Label Index='8192' SubIndex='1'/></r>")).Bound());
    // Bold only for 1; other booleans for any number but 0.
    EXPECT_FALSE(ButtonAttrs::FromXml(Parse("<r><Button FontBold='2'/></r>")).font.bold);
    EXPECT_TRUE(CheckBoxAttrs::FromXml(Parse("<r><CheckBox Editable='-1'/></r>")).editable);
    // A panel's picture text is dropped when it is no Base64, kept when it is (whether or not a
    // picture comes of it); a panel without one writes no element for it.
    EXPECT_EQ(PanelAttrs::FromXml(Parse("<r><Panel><backgroundImage>!!no*base64</backgroundImage></Panel></r>")).backgroundText,
              "");
    EXPECT_EQ(PanelAttrs::FromXml(Parse("<r><Panel><backgroundImage>AQIDBA==</backgroundImage></Panel></r>")).backgroundText,
              "AQIDBA==");
    EXPECT_EQ(Written(PanelAttrs()).find("backgroundImage"), std::string::npos);

    // The new components of the designer.
    EXPECT_EQ(ButtonAttrs::New().caption, "Button");
    // New() is not the same as reading an empty element. Reading gives a button no caption and
    // width 0, a value field that is not editable and a slider with empty limits, so the two sets
    // of starting values have to be kept apart.
    EXPECT_EQ(ButtonAttrs::New().fixedWidth, 50);
    const VariableAttrs v = VariableAttrs::New();
    EXPECT_TRUE(v.editable && v.showDimension);
    EXPECT_EQ(v.fixedWidth, 100);
    const SliderAttrs s = SliderAttrs::New();
    EXPECT_EQ(s.minimum, "0");
    EXPECT_EQ(s.maximum, "1");
    EXPECT_TRUE(s.vertical);
    EXPECT_EQ(GroupBoxAttrs::New().caption, "Group Box");

    // Exact element names only.
    EXPECT_EQ(ComponentTagOfElement("ViewVar"), TAG_VARIABLE);
    // The comparison is case-sensitive, and 0 is the answer for a name that is no component.
    EXPECT_EQ(ComponentTagOfElement("panel"), 0);
    EXPECT_EQ(ComponentTagOfElement("Edit"), 0);
    EXPECT_STREQ(ComponentElementName(TAG_LABEL), "Label");
    // The reverse lookup answers an unknown tag with a null pointer, so the result has to be
    // tested before it is used as text.
    EXPECT_EQ(ComponentElementName(4096), nullptr);
}

TEST(ColorRefs, BothWrittenFormsReadAsOneColour)
{
    struct Case {
        const char* text;
        ColorRef expected;
    };
    // The two forms of a colour differ by 2^32: -2147483640 + 4294967296 = 2147483656, which is
    // 0x80000008. A leading plus or space is accepted, but one trailing letter rejects the whole
    // text. 4294967296, one more than 32 bits can hold, takes the default instead of wrapping
    // round to 0.
    const Case cases[] = {
        {"-2147483640", clWindowText}, {"2147483656", clWindowText}, {"2147483663", clBtnFace}, {"-2147483633", clBtnFace},
        {"255", clRed},                {"+65280", clLime},           {" 5", 5},                 {"-1", 0xFFFFFFFFu},
        {"4294967295", 0xFFFFFFFFu},  {"abc", 0x123},                {"", 0x123},               {"12abc", 0x123},
        {"4294967296", 0x123},        {"-", 0x123},                  {nullptr, 0x123},
    };
    // No readable row yields 0x123, so a row that expects it proves the text was refused.
    for (const Case& c : cases) EXPECT_EQ(ReadColorRef(c.text, 0x123), c.expected) << (c.text ? c.text : "(none)");
    // clBtnFace is 0x8000000F: 2147483648 + 15 when unsigned, -2147483648 + 15 when signed.
    EXPECT_EQ(ColorRefUnsignedText(clBtnFace), "2147483663");
    EXPECT_EQ(ColorRefSignedText(clBtnFace), "-2147483633");
    EXPECT_EQ(ColorRefSignedText(clWindowText), "-2147483640");

    // Plain colours are 0xBBGGRR; system colours come from the palette.
    QPalette palette;
    // Each role gets a colour of its own, so a system colour taken from the wrong role shows at
    // once.
    palette.setColor(QPalette::Window, QColor(1, 2, 3));
    palette.setColor(QPalette::Base, QColor(4, 5, 6));
    palette.setColor(QPalette::WindowText, QColor(7, 8, 9));
    // The lowest byte is red: 0x00336699 splits into red 0x99, green 0x66 and blue 0x33. Reading
    // it as 0xRRGGBB would swap red and blue.
    EXPECT_EQ(ColorRefToQColor(0x00336699, palette), QColor(0x99, 0x66, 0x33));
    EXPECT_EQ(ColorRefToQColor(clBtnFace, palette), QColor(1, 2, 3));
    EXPECT_EQ(ColorRefToQColor(clWindow, palette), QColor(4, 5, 6));
    EXPECT_EQ(ColorRefToQColor(clWindowText, palette), QColor(7, 8, 9));
    // The top bit makes this a system colour, so the low byte FF is not taken as plain red. With
    // no such system colour known, the Window role is used, as for clBtnFace.
    EXPECT_EQ(ColorRefToQColor(0x800000FF, palette), QColor(1, 2, 3)) << "an unknown system colour";
    EXPECT_EQ(QColorToColorRef(QColor(0x99, 0x66, 0x33)), 0x00336699u);
}

// The raw value and its text are separate arguments, so a test can make them disagree and show
// which of the two a rule reads.
TOdElement Element(int32_t raw, const char* valueText = "", const char* units = "")
{
    TOdElement e;
    e.index = 0x2001;
    e.subindex = 3;
    e.value = raw;
    e.valueText = valueText;
    e.unitsText = units;
    // The blanks at both ends are deliberate: the hint has to show the group trimmed, as
    // 'Регулятор'.
    e.groupText = "  Регулятор ";
    e.displayName = "Скорость";
    return e;
}

TEST(PanelRules, ActivationAndItsHint)
{
    struct Case {
        const char* what;
        const char* bitNum;
        const char* from;
        const char* to;
        bool inverted;
        int32_t raw;
        const char* valueText;
        bool active;
        ActivationMode mode;
    };
    // Bit numbers count modulo 32, so 35 means bit 3, which is set in 8 (binary 1000) and clear in
    // 7 (0111). In the row where the bit rule wins, 14 lies within 10 to 20, but its bit 0 is
    // clear, so the panel is inactive. A range includes both bounds and reads the value text
    // first: raw 20 with the text "20.5" is outside. Without a usable rule the panel is active,
    // and inversion turns that round too.
    const Case cases[] = {
        {"bit 3 set", "3", "", "", false, 8, "8", true, ActivationMode::Bit},
        {"bit 3 clear", "3", "", "", false, 7, "7", false, ActivationMode::Bit},
        {"bit 3 clear, inverted", "3", "", "", true, 7, "7", true, ActivationMode::Bit},
        {"35 is bit 3", "35", "", "", false, 8, "8", true, ActivationMode::Bit},
        {"bit 31 of a negative value", "31", "", "", false, -1, "-1", true, ActivationMode::Bit},
        {"a bit rule wins over a range", "0", "10", "20", false, 14, "14", false, ActivationMode::Bit},
        {"range, upper bound", "", "10", "20", false, 20, "20", true, ActivationMode::Range},
        {"range, lower bound", "", "10", "20", false, 10, "10", true, ActivationMode::Range},
        {"range, just above", "", "10", "20", false, 20, "20.5", false, ActivationMode::Range},
        {"range, inverted outside", "", "10", "20", true, 21, "21", true, ActivationMode::Range},
        {"range with a comma under '.'", "", "1,5", "2", false, 0, "1.75", true, ActivationMode::Range},
        {"value text no number: the raw value", "", "-5", "0", false, -3, "Стоп", true, ActivationMode::Range},
        {"bit number no number, range incomplete", "x", "10", "", false, 0, "0", true, ActivationMode::None},
        {"no rule, inverted", "", "", "", true, 0, "0", false, ActivationMode::None},
    };
    // The decimal separator is shared state, so the test fixes it. The row with "1,5" then shows
    // that a bound written with the other separator is still read.
    SeparatorGuard separator('.');
    for (const Case& c : cases) {
        PanelAttrs a;
        a.index = 0x2001;
        a.subindex = 3;
        a.bitNum = c.bitNum;
        a.valueFrom = c.from;
        a.valueTo = c.to;
        a.invertedLogic = c.inverted;
        const PanelActivation r = PanelActivationOf(a, c.raw, c.valueText);
        EXPECT_EQ(r.active, c.active) << c.what;
        EXPECT_EQ(r.mode, c.mode) << c.what;
    }

    // A rule needs an index and a subindex other than 0. The bit number is set from the start, yet
    // the panel becomes bound only once both parts of the address are there.
    PanelAttrs a;
    a.bitNum = "3";
    EXPECT_FALSE(PanelRuleBound(a));
    a.index = 0x2000;
    EXPECT_FALSE(PanelRuleBound(a)) << "subindex 0: the rule is off";
    a.subindex = 1;
    EXPECT_TRUE(PanelRuleBound(a));

    const TOdElement e = Element(7);
    // The address in the hint comes from the element, not from the panel: a holds 2000.01 here,
    // while the text says [2001.03].
    EXPECT_EQ(PanelHintText(a, ActivationMode::Bit, e),
              "Панель будет активирована,\r\nесли бит #3 параметра\r\n'Регулятор' --> 'Скорость [2001.03]'\r\nпримет значение 1");
    a.invertedLogic = true;
    EXPECT_NE(PanelHintText(a, ActivationMode::Bit, e).find("примет значение 0"), std::string::npos);
    // bitNum is still "3", so the wording follows the mode passed in and not the panel's fields. A
    // caller has to pass the mode that PanelActivationOf returned for the same panel.
    a.valueFrom = "10";
    a.valueTo = "20";
    EXPECT_EQ(PanelHintText(a, ActivationMode::Range, e),
              "Панель будет активирована,\r\nесли значение параметра\r\n'Регулятор' --> 'Скорость [2001.03]'\r\n"
              "выйдет за диапазон [10...20]");
    a.invertedLogic = false;
    EXPECT_NE(PanelHintText(a, ActivationMode::Range, e).find("войдёт в диапазон [10...20]"), std::string::npos);
    EXPECT_EQ(PanelHintText(a, ActivationMode::None, e), "");
}

// The text is chosen in a fixed order: date-time, bits, enumeration, then the element's own text
// with or without units. The rows switch on several of these at once to pin that order. The result
// also tells whether the bands may colour the field and which number they go by.
TEST(PanelRules, ValueFieldTextsAndBands)
{
    SeparatorGuard separator('.');
    const auto enumText = [] { return std::string("Работа"); };
    struct Case {
        const char* what;
        bool dateTime, bits;
        int32_t enumId;
        bool units;
        TOdElement e;
        const char* text;
        bool colour;
        double number;
    };
    // The raw value is the same as in the 16-digit row, so the 32 digits can come only from the
    // type, where 0x400 is bit 10.
    TOdElement wide = Element(0x1234, "4660");
    wide.type = 0x400;
    TOdElement floatBits = Element(1, "1");
    floatBits.flags = OD_FLAG_UNIT_FLOAT;
    // The first date-time word holds day 20 from bit 27, month 1 from bit 23 and year 15 after
    // 2000 from bit 17; the lower bits are 0, hence midnight. The small word is 12 * 64 + 5, shown
    // as 12:05. In the plain rows the raw value is 125 and the text 12.5, so the number for
    // colouring is seen to come from the text.
    const Case cases[] = {
        {"date-time beats everything", true, true, 3, true, Element(static_cast<int32_t>((20u << 27) | (1u << 23) | (15u << 17))), "2015-01-20 00:00:00",
         false, 0},
        {"a small date-time word is a duration", true, false, -1, false, Element((12 << 6) | 5), "12:05", false, 0},
        {"bits beat the enumeration", false, true, 3, true, Element(0x1234, "4660"), "0001.0010.0011.0100", true, 0x1234},
        {"32 bits for type bit 10", false, true, -1, false, wide, "0000.0000.0000.0000.0001.0010.0011.0100", true, 0x1234},
        {"32 bits for a float", false, true, -1, false, floatBits, "0000.0000.0000.0000.0000.0000.0000.0001", true, 1},
        {"the enumeration beats the plain text", false, false, 3, true, Element(2, "2", "V"), "Работа", true, 2},
        {"plain with units", false, false, -1, true, Element(125, "12.5", "V"), "12.5 V", true, 12.5},
        {"plain without units", false, false, -1, false, Element(125, "12,5", "V"), "12,5", true, 12.5},
        {"a text that is no number colours by the raw value", false, false, -1, false, Element(-4, "Ошибка"), "Ошибка", true,
         -4},
    };
    for (const Case& c : cases) {
        VariableAttrs a;
        a.isDateTime = c.dateTime;
        a.isBits = c.bits;
        a.enumId = c.enumId;
        a.showDimension = c.units;
        const VariableShown s = VariableValue(a, c.e, enumText);
        EXPECT_EQ(s.text, c.text) << c.what;
        EXPECT_EQ(s.colour, c.colour) << c.what;
        // Date-time rows carry 0 only as a filler; their number has no meaning when no colouring
        // applies.
        if (c.colour) {
            EXPECT_DOUBLE_EQ(s.number, c.number) << c.what;
        }
    }

    // The first two bands overlap from 5 to 10 on purpose, to show that the earlier one wins. The
    // third has no bounds and so must match nothing.
    VariableAttrs a;
    a.bands[0] = {"0", "10", clLime};
    a.bands[1] = {"5", "20", clRed};
    a.bands[2] = {"", "", 0x00FF0000};
    EXPECT_EQ(VariableThresholdColor(a, 7), clWindow) << "colouring off";
    a.coloring = true;
    struct Band {
        double v;
        ColorRef colour;
    };
    // Both bounds belong to a band: 10 lies in the first two and takes the first one's colour, and
    // 20 still takes the second's. 20.5 and -0.1 lie in none and get clWindow, the same answer as
    // with colouring off.
    for (const Band& b : {Band{7, clLime}, Band{10, clLime}, Band{0, clLime}, Band{15, clRed}, Band{20, clRed},
                          Band{20.5, clWindow}, Band{-0.1, clWindow}})
        EXPECT_EQ(VariableThresholdColor(a, b.v), b.colour) << b.v;
    a.bands[0] = {"1,5", "2", 0x0000FFFF};
    EXPECT_EQ(VariableThresholdColor(a, 1.75), 0x0000FFFFu) << "either separator";
}

TEST(PanelRules, SliderMapsPositionsAndValues)
{
    SeparatorGuard separator('.');
    SliderAttrs a;
    a.minimum = "0";
    a.maximum = "1000";
    SliderRange r = SliderLimits(a);
    // The thumb has positions 0 to 200: 250 of 1000 is a quarter, hence 50.
    EXPECT_EQ(SliderPositionOf(r, 250), 50);
    EXPECT_EQ(SliderPositionOf(r, 1500), 200) << "above the maximum the thumb stops";
    EXPECT_EQ(SliderPositionOf(r, -5), 0);
    // 1e300 would not fit an integer, so the position has to be limited before it is converted;
    // converting first would be undefined behaviour.
    EXPECT_EQ(SliderPositionOf(r, 1e300), 200);
    EXPECT_EQ(SliderValueText(1500, 1, "об/мин", true), "1500.0 об/мин") << "the label shows the value itself";
    EXPECT_EQ(SliderValueText(250, 0, "V", false), "250");

    a.minimum = "-10";
    a.maximum = "10";
    r = SliderLimits(a);
    // Position 150 is three quarters of the way: -10 + 20 * 150 / 200 = 5. The next line goes back
    // the other way.
    EXPECT_EQ(FloatToStr(SliderValueAt(r, 150)), "5");
    EXPECT_EQ(SliderPositionOf(r, 5), 150);

    a.minimum = "";
    a.maximum = "x";
    // A limit that is empty or no number is replaced, the lower one by 0 and the upper by 100.
    r = SliderLimits(a);
    EXPECT_DOUBLE_EQ(r.min, 0);
    EXPECT_DOUBLE_EQ(r.max, 100);

    a.minimum = "5";
    a.maximum = "5";
    // With equal limits the width is 0 and a position cannot be found by division, so the thumb
    // rests at 0. The value behind a position is just as undefined, which is why writing is
    // refused.
    r = SliderLimits(a);
    EXPECT_EQ(SliderPositionOf(r, 5), 0);
    EXPECT_FALSE(SliderWritable(r)) << "no range: nothing may be written";

    // 100000 has six digits before the separator, more than five, and all are kept. 123456.7 is
    // therefore rounded to 123457 first and then padded to one decimal, while 12.345 fits into
    // five digits and is rounded by the two decimals alone.
    EXPECT_EQ(SliderValueText(100000, 2, "", false), "100000.00") << "as many digits as the whole part has, no exponent";
    EXPECT_EQ(SliderValueText(-2500000, 0, "", false), "-2500000");
    EXPECT_EQ(SliderValueText(123456.7, 1, "", false), "123457.0") << "five significant digits, or the whole part";
    EXPECT_EQ(SliderValueText(12.345, 2, "A", true), "12.35 A");
    {
        // The inner block limits the comma to this one check.
        SeparatorGuard comma(',');
        EXPECT_EQ(SliderValueText(0.5, 1, "", false), "0,5");
    }

    // The number of decimals comes from a different field for each format: a float takes it from
    // the type, from bit 9 up, an IQ value from scaleFormat, from bit 5 up. The type still says 2
    // at the last check, so the 3 shows it is ignored there. With neither flag there are none.
    TOdElement e;
    EXPECT_EQ(SliderDecimals(e), 0);
    e.flags = OD_FLAG_UNIT_FLOAT;
    e.type = 2 << 9;
    EXPECT_EQ(SliderDecimals(e), 2);
    e.flags = OD_FLAG_IQ;
    e.scaleFormat = 3 << 5;
    EXPECT_EQ(SliderDecimals(e), 3);
}

TEST(PanelRules, CheckBoxBitsAndDialogFields)
{
    // 33 modulo 32 is 1, and 2 has just bit 1 set.
    EXPECT_TRUE(CheckBoxBit(2, 33)) << "bit 33 is bit 1";
    // Only the one bit changes and the rest of the word is kept: 0x10 with bit 3 becomes 0x18 and
    // back. Bit 31 is the sign bit, so setting it in 0 gives the smallest 32-bit integer.
    EXPECT_EQ(CheckBoxWrittenValue(0x10, 3, true), 0x18);
    EXPECT_EQ(CheckBoxWrittenValue(0x18, 3, false), 0x10);
    EXPECT_EQ(CheckBoxWrittenValue(0, 31, true), static_cast<int32_t>(0x80000000u));

    EXPECT_EQ(HexFieldText(0x2001, 4), "2001");
    EXPECT_EQ(HexFieldText(3, 2), "03");
    // The second argument is what the field falls back to. One bad character refuses the whole
    // text, so "1 2" gives 5, not 1.
    EXPECT_EQ(ParseHexField("1F", 5), 0x1F);
    EXPECT_EQ(ParseHexField("", 5), 5);
    EXPECT_EQ(ParseHexField("XYZ", 5), 5);
    EXPECT_EQ(ParseDecimalField("12", 5), 12);
    EXPECT_EQ(ParseDecimalField("1 2", 5), 5);
    // Both results fit points * 96 / 72, rounded: 8 gives 10.67 and so 11, 9 gives exactly 12.
    EXPECT_EQ(FontPixelSize(8), 11);
    EXPECT_EQ(FontPixelSize(9), 12);
}

TEST(PanelRules, ConfigDialogsStayOnTheMonitor)
{
    const QRect monitor(0, 0, 1920, 1080);
    const QSize component(100, 40), dialog(300, 200);
    struct Case {
        const char* what;
        std::optional<QRect> monitor;
        QPoint at;
        QPoint expected;
    };
    // The dialog goes 10 pixels right of the component with their vertical centres level: x = 100
    // + 100 + 10 = 210, y = 500 + 20 - 100 = 420. From 1700 it would end at 2110, past 1920, so it
    // goes left: 1700 - 10 - 300 = 1390. Limits are the monitor's own edges, not 0, as the monitor
    // at -1280 shows. Where the dialog is too big, the top left corner wins, and with no monitor
    // known nothing is limited.
    const Case cases[] = {
        {"right of the component, centred", monitor, {100, 500}, {210, 420}},
        {"no monitor known", std::nullopt, {1800, 1000}, {1910, 920}},
        {"at the right edge: to the left", monitor, {1700, 500}, {1390, 420}},
        {"near the top: not above the monitor", monitor, {100, 20}, {210, 0}},
        {"near the bottom: raised", monitor, {100, 1000}, {210, 880}},
        {"no room on either side: on the monitor all the same", QRect(0, 0, 350, 1080), {-50, 500}, {0, 420}},
        {"no room to the left of a component at the right edge", QRect(0, 0, 600, 1080), {250, 500}, {0, 420}},
        {"a dialog taller than the monitor keeps its title bar on it", QRect(0, 0, 1920, 150), {100, 20}, {210, 0}},
        {"a second monitor to the left", QRect(-1280, 0, 1280, 1024), {-200, 500}, {-510, 420}},
    };
    for (const Case& c : cases) EXPECT_EQ(PlaceConfigDialog(c.monitor, c.at, component, dialog), c.expected) << c.what;
}

TEST(PanelRules, AlignToGrid)
{
    std::vector<QRect> boxes = {QRect(0, 0, 40, 20), QRect(10, 5, 40, 20)};
    // The boxes are changed in place. The count includes the last pass, which finds nothing to
    // move: one pass moves the second box, the next confirms it, hence 2.
    AlignResult r = AlignComponentsToGrid(boxes, 8);
    EXPECT_TRUE(r.settled);
    EXPECT_EQ(r.passes, 2);
    EXPECT_EQ(boxes[0], QRect(0, 0, 40, 20));
    EXPECT_EQ(boxes[1], QRect(8, 32, 40, 20)) << "snapped to (8, 8), then pushed below the first to 28, snapped to 32";
    r = AlignComponentsToGrid(boxes, 8);
    EXPECT_EQ(r.passes, 1) << "nothing left to move";
    EXPECT_EQ(boxes[1], QRect(8, 32, 40, 20));

    // Equal vertical centres: the right-hand one goes right of the other.
    boxes = {QRect(16, 0, 40, 20), QRect(0, 0, 40, 20)};
    // The positions decide which one yields, not the order in the vector: the first entry moves,
    // to 40 + 8 = 48, and both keep their places in the list.
    AlignComponentsToGrid(boxes, 8);
    EXPECT_EQ(boxes[1], QRect(0, 0, 40, 20));
    EXPECT_EQ(boxes[0], QRect(48, 0, 40, 20));

    // Touching edges do not overlap.
    boxes = {QRect(0, 0, 40, 24), QRect(40, 24, 40, 24)};
    EXPECT_EQ(AlignComponentsToGrid(boxes, 8).passes, 1);

    // A heap of components on one spot takes more passes than allowed: the command gives up.
    std::vector<QRect> heap(60, QRect(0, 0, 40, 20));
    // Moving one box can push it onto another, so the passes need a limit. A run that gives up
    // reports 201 passes with settled false, and the caller has to look at settled before using
    // the boxes.
    r = AlignComponentsToGrid(heap, 8);
    EXPECT_FALSE(r.settled);
    EXPECT_EQ(r.passes, 201);
}

}  // namespace
