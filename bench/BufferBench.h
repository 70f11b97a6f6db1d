// The oscilloscope's download of a drive's recording buffer in the benchmark.
#pragma once

#include <filesystem>

// The fetch of 8 channels of 256 points from an SD-4 drive, 16- and 32-bit points, item by item and
// by block transfer, one step of the download per 2 ms of bus time; beside the bus time of the SDO
// frames it caused, back to back.
void PrintBufferDownload(const std::filesystem::path& dir, const std::filesystem::path& sd4);
