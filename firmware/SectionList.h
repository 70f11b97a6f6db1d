// A firmware image as the programmers send it: sections of 16-bit words, each with the device
// address of its first word. Converted images (Intel HEX) and dual-core firmware files both end up
// here; the dual-core header fields stay 0 for a converted image.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct TOutFileDataItem {
    uint32_t start = 0;           // device address of the first word
    std::vector<uint16_t> words;  // in address order
};

class SectionList {
public:
    static constexpr int kMaxSections = 1000;
    // Words of a whole image (32 MiB of flash); a file that needs more is no firmware of ours.
    static constexpr int64_t kMaxWords = int64_t(1) << 24;

    // Header of a dual-core firmware file.
    uint16_t CpuType = 0;
    uint16_t CoreNum = 0;
    uint16_t ProgVer = 0;
    uint32_t Hash = 0;
    std::array<uint32_t, 4> TestWords{};

    // How far the device address advances per word: 1 (word-addressed processors) or 2 (byte
    // addresses of the ARM processors).
    int32_t UnitsPerWord = 1;
    std::vector<TOutFileDataItem> Sections;

    int Count() const { return static_cast<int>(Sections.size()); }
    // Frees the sections; the header fields keep their values.
    void Clear() { Sections.clear(); }

    // The section that data at `address` is appended to. Sections start on groups of four words;
    // the gap to the address inside such a group is filled with erased words (0xFFFF), either at
    // the end of the last section (when the group begins inside it) or at the start of a new one.
    // -1 when the address lies below the last section's end (data out of order or overlapping) or a
    // new section would exceed kMaxSections.
    int SectionFor(uint32_t address);

    int64_t TotalWords() const;
    // Device address of image word n (counted over all sections in order); an n outside the image
    // gives the first section's start (0 for an empty image).
    uint32_t WordAddress(int64_t n) const;
    // Σ ((w + 1) mod 65536) over every word, as a 32-bit sum: what the bootloader's check value
    // must equal after a correct programming.
    uint32_t ImageChecksum() const;
    // Section and offset of image word n; false when n lies outside the image.
    bool Locate(int64_t n, size_t& section, size_t& offset) const;

    // The summary shown after loading (translated): part count, size and one line per section.
    void ShowFileSummary(std::vector<std::string>& lines) const;
};
