// The parameter-set transfers of the benchmark.
#pragma once

#include <filesystem>

// Downloads every value of a 2000-element drive and uploads its writable ones with read-back, each
// run stepped at its own timer period in bus time; prints the bus time beside the bus limit for the
// SDO frames the run caused. Works in `dir`; `sd4` is the shipped drive model.
void PrintParamSetTransfers(const std::filesystem::path& dir, const std::filesystem::path& sd4);
