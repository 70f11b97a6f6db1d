// The first programmer's runs of the benchmark.
#pragma once

#include <filesystem>

// Programs 64 KiB and 256 KiB images into a simulated SD-4 as the program runs it (one step per
// 2 ms of bus time), with the model's flash times and with none; prints the bus time beside the
// bus time of the frames the run caused and beside the protocol's minimum per block.
void PrintFirmwareProgramming(const std::filesystem::path& dir, const std::filesystem::path& sd4);
