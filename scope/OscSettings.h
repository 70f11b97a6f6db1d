// What a node switch keeps of the oscilloscope for the node being left, and gives back when the
// node is chosen again: its channels (found again by index and subindex, since the dictionary may
// have been read anew in between), the time scale, the decimation divider, the time units and the
// device trigger.
#pragma once

#include "canopen/NodeOd.h"
#include "scope/ScopeTrigger.h"

#include <array>
#include <cstdint>

constexpr int kScopeChannels = 16;

struct TOscChannelSettings {
    uint8_t inUse = 0;
    uint8_t visible = 0;
    int32_t absIndex = -1;  // the element on the channel in the node's dictionary
    int32_t index = -1;     // its index and subindex, -1 when unknown
    int32_t subindex = -1;
    float scale = 1.0f;
    float offset = 0.0f;
    uint32_t colour = 0;  // 0xBBGGRR
};

struct TOscSettings {
    std::array<TOscChannelSettings, kScopeChannels> channels{};
    int32_t timeScale = 10000;  // EditXScale; 10000 when its text is no number
    int32_t divider = 1;        // EditDelimiter; 1 when its text is no number
    int32_t timeUnits = 0;      // item of cbTimeUnits
    TScopeTrigger trigger;      // the settings only (a copy is idle)
};

// The index and subindex of each channel in use whose element the node's dictionary holds (-1 and
// -1 for the others).
void ResolveChannelElements(TOscSettings& settings, const TNodeRecord& record);
// The element a stored channel stands for in a node's dictionary: found again by index and
// subindex when both are known, else the stored absolute index; -1 when the dictionary has none.
int32_t ChannelElement(const TOscChannelSettings& channel, const TNodeRecord& record);
// Whether a channel in use of the settings shows this element.
bool ChannelShows(const TOscSettings& settings, int32_t absIndex);
