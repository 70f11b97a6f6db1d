// The oscilloscope part of the benchmark.
#pragma once

#include <filesystem>

// Redraws of 16 channels of a million records each (day files written once into `dir`) in three
// views, the buffer kind, and a recording tick with its redraw; median and worst beside the frame
// budget and the tick.
void PrintScopeDrawing(const std::filesystem::path& dir);
