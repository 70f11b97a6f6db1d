/*
 * Derives what a new oscilloscope channel needs from an element and from the channels already
 * present. ChannelOfElement computes the key under which a scale is remembered, and
 * DefaultChannelScale looks that key up before working out a figure itself. The palette search
 * only reads the engine's slots.
 */
#include "scope/ScopeChannels.h"

#include "canopen/TypeWord.h"
#include "common/Language.h"
#include "common/Numbers.h"
#include "scope/DoubleFileDB.h"

#include <cmath>

namespace {

// The result is a view into the caller's text, so it must not outlive it; text of blanks alone
// gives an empty view.
std::string_view Trimmed(std::string_view s)
{
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

uint32_t ChannelScaleKey(std::string_view tabCaption, std::string_view elementName)
{
    // Without a version mark find gives npos, and substr then keeps the whole caption.
    const size_t version = tabCaption.find("   v.");
    const std::string_view device = Trimmed(tabCaption.substr(0, version));
    return TextHashUtf8(std::string(device) + std::string(elementName));
}

ChannelIdentity ChannelOfElement(int node, int32_t absIndex, const TOdElement& e, std::string_view tabCaption)
{
    ChannelIdentity id;
    id.node = node;
    id.absIndex = absIndex;
    const std::string address = FormatC("[%04X.%02X]", unsigned(e.index) & 0xFFFF, unsigned(e.subindex) & 0xFF);
    const std::string name = e.displayName.str();
    id.name = name + " " + address;
    const std::string shortName = e.shortName.str();
    id.label = (shortName.empty() ? std::string() : shortName + " ") + address;
    id.group = e.groupText.str();
    id.units = e.unitsText.str();
    // The key takes the name without the address, so equally named elements under one device
    // caption share a remembered scale.
    id.scaleKey = ChannelScaleKey(tabCaption, name);
    return id;
}

double DefaultChannelScale(const TOdElement& e, uint32_t key, TDoubleFileDB& store)
{
    if (store.Has(key)) return store.Get(key);
    const double v = e.realValue;
    // An infinite value has no round figure; not a number is treated as zero.
    if (std::isfinite(v) && std::fabs(v) > 0.1) {
        double m = std::fabs(v);
        int k = 0;
        // For 1234, m falls to 0.1234 with k = 4; the return then gives 1 * 0.1 * 10^4 = 1000. An
        // infinity would never leave this loop.
        while (m > 1.0) {
            m *= 0.1;
            ++k;
        }
        // The first digit of the value, in its decade (a hair added against 2.9999...).
        return std::trunc(m * 10.0 + 1e-9) * 0.1 * std::pow(10.0, k);
    }
    double scale = 200.0;
    if (e.flags & (OD_FLAG_IQ | OD_FLAG_SCALED_FLOAT)) {
        ScaleDescriptor sd;
        DecodeScaleDescriptor(sd, static_cast<int16_t>(e.scaleFormat), e.scaleBase);
        scale = std::trunc(double(sd.scale) * 0.5 + 0.5);
    }
    // Tested last, so the decimals win over the descriptor's scale when both flags are set.
    if (e.flags & OD_FLAG_UNIT_FLOAT) {
        static const double kByDecimals[4] = {200.0, 20.0, 2.0, 0.2};
        scale = kByDecimals[(e.type >> 9) & 3];
    }
    store.Set(key, scale);
    return scale;
}

uint32_t FreePaletteColour(const Toscilloscope& scope)
{
    for (size_t i = 0; i + 1 < kScopePalette.size(); ++i) {
        bool taken = false;
        for (int slot = 0; slot < kScopeSlots && !taken; ++slot) taken = scope.Slot(slot).color == kScopePalette[i];
        if (!taken) return kScopePalette[i];
    }
    return kScopePalette.back();
}

std::string ChannelNumberText(double value)
{
    std::string text = FloatToStrF(value, FloatFormat::General, 4, 0);
    for (char& c : text)
        if (c == ',') c = '.';
    return text;
}
