// What a node switch keeps of the oscilloscope for the node being left, and gives back when the
// node is chosen again: its channels (found again by index and subindex, since the dictionary may
// have been read anew in between), the time scale, the decimation divider and the time units.
//
// The oscilloscope page supplies and applies these records through ScopeSwitch; until it installs
// its hooks no channel is in use, so a node keeps only the defaults and nothing is put back.
#pragma once

#include "canopen/NodeOd.h"

#include <array>
#include <cstdint>
#include <functional>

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
    // The oscilloscope adds its copy of the device trigger here, copied with the record.
};

// The oscilloscope's side of a node switch.
struct ScopeSwitchHooks {
    // Fills the channels (in use, shown, element, scale, offset, colour) and the time settings.
    std::function<void(TOscSettings&)> keep;
    // The channel grid back to its one empty row, the device trigger reset.
    std::function<void()> reset;
    // Puts the node's element on a channel with the stored shown flag, scale, offset and colour.
    std::function<void(int node, int32_t absIndex, int channel, const TOscChannelSettings&)> addChannel;
    // Time scale, divider, time units and the device trigger.
    std::function<void(const TOscSettings&)> restoreTiming;
    // Lays out the channel grid and the trigger caption after a switch.
    std::function<void()> relayout;
};
extern ScopeSwitchHooks ScopeSwitch;

// The index and subindex of each channel in use whose element the node's dictionary holds (-1 and
// -1 for the others).
void ResolveChannelElements(TOscSettings& settings, const TNodeRecord& record);
// The element a stored channel stands for in a node's dictionary: found again by index and
// subindex when both are known, else the stored absolute index; -1 when the dictionary has none.
int32_t ChannelElement(const TOscChannelSettings& channel, const TNodeRecord& record);
// Whether a channel in use of the settings shows this element.
bool ChannelShows(const TOscSettings& settings, int32_t absIndex);
