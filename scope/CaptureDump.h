// Capture dumps: when a download of the drive's recording buffer is complete, the captured channels
// with their raw points, the device, the capture time and the values of the control panels go into
// one binary file (little-endian, texts in windows-1251) in the day's "DataLogDump" folder. The
// program never reads them back; a viewer beside it does, so the layout stays as it is. Every dump
// gets a file of its own: a name already taken gets a number.
#pragma once

#include "common/DateTime.h"
#include "scope/ScopeWindow.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class Toscilloscope;

inline constexpr size_t kDumpHeaderSize = 17;
inline constexpr size_t kDumpChannelSize = 1189;
inline constexpr size_t kDumpDeviceSize = 137;  // name, node, date and time
inline constexpr size_t kDumpPanelRecordSize = 130;
// What this system allows: bytes of one name and of a whole path.
inline constexpr size_t kDumpNameMaxBytes = 255;
inline constexpr size_t kDumpPathMaxBytes = 4095;

struct CaptureDumpInfo {
    std::string deviceName;  // as the main window shows it above the tabs
    int node = 0;
    TDateTime captureTime = 0.0;  // when the drive recorded (the trigger's firing or the fetch)
    std::vector<PanelValueText> panel;
};

// The dump of the engine's listed channels (in grid order).
std::string CaptureDumpBytes(const Toscilloscope& scope, const CaptureDumpInfo& info);

// The name of attempt k (0 plain, then "_k" before ".ocf") in `folder`: the first four channel
// names, "+<further>..." and the capture time "hh;nn;ss"; when the name or the path is too long, the
// labels of the channels in slots 0-3, cut as far as needed. Nothing when even that cannot fit or no
// channel is listed.
std::optional<std::string> CaptureDumpName(const Toscilloscope& scope, TDateTime captureTime,
                                           const std::filesystem::path& folder, int attempt);

// Writes the dump under the engine's folder, in "<yyyy-mm-dd of today>/DataLogDump/"; the file
// written, empty when none was (no channel, a path too long or a failed write, each logged).
std::filesystem::path WriteCaptureDump(const Toscilloscope& scope, const CaptureDumpInfo& info, TDateTime today);
