// The control panels of the main window on a large drive: building and binding a profile's panels,
// and the refresh of every shown panel that each main-timer tick runs.
#pragma once

#include <filesystem>

void PrintPanelRefresh(const std::filesystem::path& dir, const std::filesystem::path& sd4);
