// Binding control-panel components to the device: what a user at each access level sees and may
// use, what the refresh follows, the journal's words for a missing object, and the value a second
// check-box click builds on while the first write is unconfirmed.
#include "panels/ComponentXml.h"
#include "panels/PanelBinding.h"

#include <gtest/gtest.h>

namespace {

TOdElement WithFlags(uint8_t flags)
{
    TOdElement e;
    e.index = 0x2010;
    e.subindex = 3;
    e.absIndex = 17;
    e.flags = flags;
    return e;
}

PanelBindInput Input(int32_t tag, bool editable = true, int32_t buttonType = 0)
{
    PanelBindInput in;
    in.tag = tag;
    in.index = 0x2010;
    in.subindex = 3;
    in.editable = editable;
    in.buttonType = buttonType;
    return in;
}

enum ElementKind { Plain, ReadOnly, MasterOnly, Class2, Missing };

struct Case {
    int32_t tag;
    bool editable;
    int32_t buttonType;
    ElementKind element;
    // visible, enabled, listed, bound for the levels 0 (user) to 4 (temporary master), as "vElb"
    // letters: upper case true, lower case false.
    const char* levels[5];
};

// Writing components: enabled where the grid would let the level write the element; Master-only
// objects hidden below the Master levels; read-only ones never writable.
const Case kCases[] = {
    // a value field that writes
    {TAG_VARIABLE, true, 0, Plain, {"VeLB", "VELB", "VELB", "VELB", "VELB"}},
    {TAG_VARIABLE, true, 0, ReadOnly, {"VeLB", "VeLB", "VeLB", "VeLB", "VeLB"}},
    {TAG_VARIABLE, true, 0, MasterOnly, {"vElb", "vElb", "VELB", "vElb", "VELB"}},
    {TAG_VARIABLE, true, 0, Class2, {"VeLB", "VELB", "VELB", "VELB", "VELB"}},
    {TAG_VARIABLE, true, 0, Missing, {"VElb", "VElb", "VElb", "VElb", "VElb"}},
    // one that only shows: enabled at every level, still hidden for a Master-only object
    {TAG_VARIABLE, false, 0, Plain, {"VELB", "VELB", "VELB", "VELB", "VELB"}},
    {TAG_VARIABLE, false, 0, ReadOnly, {"VELB", "VELB", "VELB", "VELB", "VELB"}},
    {TAG_VARIABLE, false, 0, MasterOnly, {"vElb", "vElb", "VELB", "vElb", "VELB"}},
    {TAG_CHECKBOX, true, 0, Plain, {"VeLB", "VELB", "VELB", "VELB", "VELB"}},
    {TAG_CHECKBOX, false, 0, MasterOnly, {"vElb", "vElb", "VELB", "vElb", "VELB"}},
    {TAG_CHECKBOX, true, 0, ReadOnly, {"VeLB", "VeLB", "VeLB", "VeLB", "VeLB"}},
    {TAG_SLIDER, true, 0, Plain, {"VeLB", "VELB", "VELB", "VELB", "VELB"}},
    {TAG_SLIDER, true, 0, MasterOnly, {"vElb", "vElb", "VELB", "vElb", "VELB"}},
    {TAG_SLIDER, true, 0, Missing, {"VElb", "VElb", "VElb", "VElb", "VElb"}},
    // buttons are never listed; a parameter-set button needs "Наладчик" or "Мастер" (not their
    // temporary forms), whatever its object
    {TAG_BUTTON, true, 0, Plain, {"VelB", "VElB", "VElB", "VElB", "VElB"}},
    {TAG_BUTTON, true, 0, ReadOnly, {"VelB", "VelB", "VelB", "VelB", "VelB"}},
    {TAG_BUTTON, true, 0, MasterOnly, {"vElb", "vElb", "VElB", "vElb", "VElB"}},
    {TAG_BUTTON, true, 0, Missing, {"VElb", "VElb", "VElb", "VElb", "VElb"}},
    {TAG_BUTTON, true, 1, Missing, {"VelB", "VElB", "VElB", "VelB", "VelB"}},
    {TAG_BUTTON, true, 2, Plain, {"VElb", "VElb", "VElb", "VElb", "VElb"}},
    // labels show; bound ones are listed
    {TAG_LABEL, true, 0, Plain, {"VELB", "VELB", "VELB", "VELB", "VELB"}},
    {TAG_LABEL, true, 0, MasterOnly, {"vElb", "vElb", "VELB", "vElb", "VELB"}},
    {TAG_LABEL, true, 0, Missing, {"VElb", "VElb", "VElb", "VElb", "VElb"}},
    // containers need no object
    {TAG_PANEL, true, 0, Missing, {"VELB", "VELB", "VELB", "VELB", "VELB"}},
    {TAG_GROUPBOX, true, 0, Missing, {"VElB", "VElB", "VElB", "VElB", "VElB"}},
};

std::string Letters(const PanelBinding& b)
{
    std::string s;
    s += b.visible ? 'V' : 'v';
    s += b.enabled ? 'E' : 'e';
    s += b.listed ? 'L' : 'l';
    s += b.bound ? 'B' : 'b';
    return s;
}

TEST(PanelBinding, TableOverKindsFlagsAndLevels)
{
    const uint8_t flags[] = {0, OD_FLAG_READ_ONLY, OD_FLAG_MASTER_ONLY, OD_FLAG_CLASS2, 0};
    for (const Case& c : kCases) {
        const TOdElement e = WithFlags(flags[c.element]);
        const TOdElement* element = c.element == Missing ? nullptr : &e;
        for (int level = 0; level < 5; ++level) {
            const PanelBinding b = BindPanelComponent(Input(c.tag, c.editable, c.buttonType), element, level);
            EXPECT_EQ(Letters(b), c.levels[level])
                << "tag " << c.tag << " editable " << c.editable << " type " << c.buttonType << " element " << c.element
                << " level " << level;
            EXPECT_EQ(b.missing, c.element == Missing && c.tag != TAG_PANEL && c.tag != TAG_GROUPBOX &&
                                     !(c.tag == TAG_BUTTON && c.buttonType != 0));
        }
    }
}

TEST(PanelBinding, PlainLabelsAndUnknownControls)
{
    // A label without a whole address is a plain text: no object looked at, nothing listed.
    for (auto [index, sub] : {std::pair{0x2000, 0}, std::pair{0, 1}, std::pair{-1, 3}}) {
        PanelBindInput in = Input(TAG_LABEL);
        in.index = index;
        in.subindex = sub;
        const PanelBinding b = BindPanelComponent(in, nullptr, 0);
        EXPECT_EQ(Letters(b), "VElB") << index << "." << sub;
        EXPECT_FALSE(b.missing);
    }
    const PanelBinding unknown = BindPanelComponent(Input(4200), nullptr, 2);
    EXPECT_TRUE(unknown.unknownKind);
    EXPECT_FALSE(unknown.bound);
}

TEST(PanelBinding, JournalTextNamesTheKindAndCaption)
{
    PanelBindInput in = Input(TAG_CHECKBOX);
    in.index = 0x2A0;
    in.subindex = 0x1F;
    in.caption = "Пуск";
    EXPECT_EQ(MissingObjectJournalText(in), "Can't find object [02A0.1F] binded to control panel check box 'Пуск'");
    in.tag = TAG_VARIABLE;
    EXPECT_EQ(MissingObjectJournalText(in), "Can't find object [02A0.1F] binded to control panel variable 'Пуск'");
    in.tag = TAG_BUTTON;
    EXPECT_EQ(MissingObjectJournalText(in), "Can't find object [02A0.1F] binded to control panel button 'Пуск'");
    in.tag = TAG_SLIDER;
    EXPECT_EQ(MissingObjectJournalText(in), "Can't find object [02A0.1F] binded to control panel slider 'Пуск'");
    in.tag = TAG_LABEL;
    EXPECT_EQ(MissingObjectJournalText(in), "Can't find object [02A0.1F] binded to control panel label 'Пуск'");
}

TEST(PanelBinding, ASecondClickBuildsOnTheUnconfirmedWriteOfTheSameLife)
{
    PanelWriteMemory memory;
    TOdElement e = WithFlags(0);
    e.value = 0x100;
    EXPECT_EQ(memory.Base(3, e, 0), 0x100u);
    // Bit 3 set and queued: the local copy still reads 0x100 until the device confirms.
    memory.Queued(3, e.absIndex, 0x108, 0);
    e.flags |= OD_FLAG_WRITE_PENDING;
    EXPECT_EQ(memory.Base(3, e, 0), 0x108u);
    EXPECT_EQ(memory.Base(5, e, 0), 0x100u) << "another node's element is another object";
    EXPECT_EQ(memory.Base(3, e, 1), 0x100u) << "a value queued before the drive's restart is no base after it";
    // Confirmed: the element's own value counts again (the device may have changed it since).
    e.flags &= static_cast<uint8_t>(~OD_FLAG_WRITE_PENDING);
    e.value = 0x10C;
    EXPECT_EQ(memory.Base(3, e, 0), 0x10Cu);
    // Values above 2^31 keep every bit.
    memory.Queued(3, e.absIndex, 0x80000008u, 0);
    e.flags |= OD_FLAG_WRITE_PENDING;
    EXPECT_EQ(memory.Base(3, e, 0), 0x80000008u);
}

}  // namespace
