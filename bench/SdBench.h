// The SD card transfer machine in the benchmark.
#pragma once

#include <filesystem>

// Reads a 1 MiB file from a drive's SD card with the program's machine, stepped every 2 ms of bus
// time, with 256- and 64-word packets; prints the rate beside the bus limit for the frames it caused.
void PrintSdCardRead(const std::filesystem::path& dir, const std::filesystem::path& sd4);
