/*
 * Ties stored channel settings to a node's dictionary: each channel's index and subindex are noted
 * from one reading of it, and later turned back into an absolute index that is checked against the
 * dictionary then at hand.
 */
#include "scope/OscSettings.h"

void ResolveChannelElements(TOscSettings& settings, const TNodeRecord& record)
{
    for (TOscChannelSettings& c : settings.channels) {
        const TOdElement* e = c.inUse ? record.ElementAt(c.absIndex) : nullptr;
        c.index = e ? e->index : -1;
        c.subindex = e ? e->subindex : -1;
    }
}

int32_t ChannelElement(const TOscChannelSettings& channel, const TNodeRecord& record)
{
    const int32_t a = channel.index >= 0 && channel.subindex >= 0
                          ? FindOdElement(channel.index, channel.subindex, record)
                          : channel.absIndex;
    // Absolute index 0 is an element like any other; -1 is "none".
    return a >= 0 && a < record.num_items ? a : -1;
}

bool ChannelShows(const TOscSettings& settings, int32_t absIndex)
{
    // A channel not in use may still hold an absolute index, so both are tested.
    for (const TOscChannelSettings& c : settings.channels)
        if (c.inUse && c.absIndex == absIndex) return true;
    return false;
}
