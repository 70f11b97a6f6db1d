// Elements becoming channels: the scale a new channel starts with (remembered, a round figure of the
// value, or from the element's decimals), the key it is remembered under, the channel's texts, the
// colour it gets and the grid's number texts.
#include "ScopeRig.h"
#include "common/Language.h"
#include "scope/ScopeChannels.h"

#include <cmath>
#include <limits>

namespace {

TOdElement Element(double value, uint8_t flags = 0, uint16_t type = 0)
{
    TOdElement e;
    e.index = 0x2010;
    e.subindex = 3;
    e.realValue = value;
    e.flags = flags;
    e.type = type;
    e.displayName = "Скорость";
    e.shortName = "n";
    e.groupText = "Регулятор";
    e.unitsText = "об/мин";
    return e;
}

TEST(ChannelScale, ANewChannelStartsWithARoundFigureOfItsValue)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        TOdElement e;
        double scale;
        bool remembered;  // stored at once
    };
    const Case cases[] = {
        {"1234", Element(1234), 1000, false},
        {"-1234", Element(-1234), 1000, false},
        {"0.35", Element(0.35), 0.3, false},
        {"7", Element(7), 7, false},
        {"30", Element(30), 30, false},
        {"0.3", Element(0.3), 0.3, false},
        {"0.05", Element(0.05), 200, true},
        {"zero with two decimals", Element(0, OD_FLAG_UNIT_FLOAT, 2 << 9), 2, true},
        {"zero with three decimals", Element(0, OD_FLAG_UNIT_FLOAT, 3 << 9), 0.2, true},
        {"infinite", Element(inf), 200, true},
        {"minus infinity", Element(-inf, OD_FLAG_UNIT_FLOAT, 1 << 9), 20, true},
        {"not a number", Element(std::nan(""), OD_FLAG_UNIT_FLOAT, 0), 200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TDoubleFileDB store([] { return int64_t(1000); });
        EXPECT_NEAR(DefaultChannelScale(c.e, 77, store), c.scale, c.scale * 1e-9);
        EXPECT_EQ(store.Has(77), c.remembered);
    }
    // A remembered scale wins over every rule.
    TDoubleFileDB store([] { return int64_t(1000); });
    store.Set(77, 42.5);
    EXPECT_EQ(DefaultChannelScale(Element(1234), 77, store), 42.5);
}

TEST(ChannelTexts, NameLabelAndKeyOfAnElement)
{
    // The device part of a tab caption ends before the version; its last blank is part of the
    // hardware text.
    const std::string caption = "SD-4 servo drive 2.1    v.03.04 2024-05-17 (2D1B0001/30B10304)";
    const ChannelIdentity id = ChannelOfElement(3, 17, Element(1), caption);
    EXPECT_EQ(id.node, 3);
    EXPECT_EQ(id.absIndex, 17);
    EXPECT_EQ(id.name, "Скорость [2010.03]");
    EXPECT_EQ(id.label, "n [2010.03]");
    EXPECT_EQ(id.group, "Регулятор");
    EXPECT_EQ(id.units, "об/мин");
    EXPECT_EQ(id.scaleKey, TextHashUtf8("SD-4 servo drive 2.1Скорость"));
    EXPECT_EQ(ChannelScaleKey("  Привод  ", "x"), TextHashUtf8("Приводx"));

    TOdElement unnamed = Element(1);
    unnamed.shortName = "";
    EXPECT_EQ(ChannelOfElement(3, 0, unnamed, caption).label, "[2010.03]");
}

TEST(ChannelColours, TheFirstColourNoSlotHas)
{
    ScopeRig rig;
    EXPECT_EQ(FreePaletteColour(*rig.scope), kScopePalette[0]);
    ASSERT_EQ(rig.scope->AddChannel(5, TestChannel("A [2000.01]"), true), 2);
    rig.scope->SetChannelColor(5, kScopePalette[0]);
    EXPECT_EQ(FreePaletteColour(*rig.scope), kScopePalette[1]);
    // A free slot keeps its colour and still takes it.
    rig.scope->RemoveChannel(5);
    EXPECT_EQ(FreePaletteColour(*rig.scope), kScopePalette[1]);
    for (int slot = 0; slot < 15; ++slot) {
        ASSERT_EQ(rig.scope->AddChannel(slot, TestChannel("C" + std::to_string(slot) + " [2000.01]"), true), 2);
        rig.scope->SetChannelColor(slot, kScopePalette[size_t(slot)]);
    }
    EXPECT_EQ(FreePaletteColour(*rig.scope), kScopePalette[15]);
}

TEST(ChannelTexts, NumbersOfTheGrid)
{
    EXPECT_EQ(ChannelNumberText(1000), "1000");
    EXPECT_EQ(ChannelNumberText(0.3f), "0.3");
    EXPECT_EQ(ChannelNumberText(12.345), "12.35");
    EXPECT_EQ(ChannelNumberText(-5), "-5");
    EXPECT_EQ(ChannelNumberText(123456), "1.235E5");
}

}  // namespace
