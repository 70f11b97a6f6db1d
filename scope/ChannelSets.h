// The oscilloscope page's four channel sets in "QuickOsSave.xml" next to the executable: for each
// saved set its channels (slot, element, scale, offset, colour), the time base, the buffer divider,
// the time unit, the hint of its load button and the device trigger's settings. Saving a set
// rewrites the whole file with the other sets kept; loading reads and checks one set before the
// page changes anything. A file is treated as hostile: bounded in size and depth, and a file that
// cannot be read is never silently overwritten.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

inline constexpr const char* kChannelSetFile = "QuickOsSave.xml";
inline constexpr int kChannelSets = 4;
inline constexpr int kChannelSetItems = 16;  // a set with more channels is refused whole
// A file of four full sets is some tens of kilobytes; anything much larger is no set file.
inline constexpr uintmax_t kChannelSetFileMaxBytes = 256 * 1024;

// The device trigger's settings as a set keeps them.
struct ChannelSetTrigger {
    int sourceType = 0;
    int channel = 0;
    int index = 0;
    int subIndex = 0;
    int mode = 0;
    std::string minimum;
    std::string maximum;
    int prehistory = 25;
};

// One channel as it is saved.
struct ChannelSetItem {
    int slot = 0;
    bool enabled = true;
    bool visible = true;
    int32_t absIndex = -1;
    int32_t coIndex = -1;  // the element's index and subindex in its node, -1 when unknown
    int32_t coSubindex = -1;
    std::string scale;   // the texts of the channel grid
    std::string offset;
    uint32_t color = 0;  // 0xBBGGRR
};

// One set as it is saved: the edit boxes' texts as they stand.
struct ChannelSet {
    std::vector<ChannelSetItem> items;
    std::string scaleX;
    std::string delimiter;
    int timeUnits = 0;
    std::string hint;
    ChannelSetTrigger trigger;
};

// One channel as it is loaded: slot within 0..15, numbers converted, texts for the grid.
struct LoadedChannel {
    int slot = 0;
    bool enabled = false;
    bool visible = false;
    int32_t absIndex = -1;
    int32_t coIndex = -1;
    int32_t coSubindex = -1;
    double scale = 100.0;
    std::string scaleText = "100";
    double offset = 0.0;
    std::string offsetText = "0";
    uint32_t color = 0xFFFFFF;
};

// One set as it is loaded, every value within what the page's edit boxes take.
struct LoadedChannelSet {
    std::vector<LoadedChannel> channels;  // in document order; items with a slot outside 0..15 left out
    int32_t msPerDiv = 1000;  // 1..86 400 000
    int divider = 1;          // 1..255
    int timeUnits = 0;        // 0..3
    ChannelSetTrigger trigger;  // the value fields cleared that the mode does not use
};

enum class ChannelSetRead { Loaded, NoFile, Unreadable, NoSet, TooManyChannels };

// Reads set n (1..4). Anything but Loaded leaves `out` alone; *error names an unreadable file's fault.
ChannelSetRead ReadChannelSet(const std::filesystem::path& file, int n, LoadedChannelSet& out,
                              std::string* error = nullptr);

// The load buttons' hints: for each set whose element holds exactly one `LoadButtonHint`, its text.
std::array<std::optional<std::string>, kChannelSets> ReadChannelSetHints(const std::filesystem::path& file);

struct ChannelSetSave {
    bool saved = false;
    std::string error;                // why the file was not written
    std::filesystem::path keptAside;  // an unreadable file found there, kept under this name
    bool unreadableLost = false;      // an unreadable file could not be kept aside: nothing written
};

// Saves set n (1..4) into the file: the other sets are kept, a set saved again moves to the end.
// An unreadable file is first kept aside ("QuickOsSave.xml.bad", ...), then a new file is started.
ChannelSetSave SaveChannelSet(const std::filesystem::path& file, int n, const ChannelSet& set);
