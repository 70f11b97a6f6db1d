// The C source that embeds a flash-programmer image as constant arrays: the part count, the start
// address and length of each part, and every data word. Built in memory, saved in windows-1251
// with CR LF line ends.
#pragma once

#include "firmware/SectionList.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

// The file's name for an entry of the processor-type list; "" for entries it cannot be made for.
std::string GeneratedCFileName(int typeIndex);

// The text (UTF-8, every line ended by CR LF) for the image; `timeText` is the creation time as
// "yyyy-mm-dd hh:nn:ss". `progress` (may be empty) is called every few thousand words with the
// words written so far. An image of n words in s parts gives n + 2s + 15 lines.
std::string GenerateCSource(const SectionList& image, int typeIndex, const std::string& timeText,
                            const std::function<void(int64_t done, int64_t total)>& progress = {});

// Writes the text in windows-1251 through a temporary file renamed over the target.
bool SaveCSource(const std::filesystem::path& file, const std::string& text, std::string* error);
