// Dual-core firmware files (".efw"): the signature "EFW01", then named blocks back to back, each
// {name, 0, u32 length, data, u32 CRC-32 of everything before the CRC}, all little-endian. The
// firmware words inside are already what the bootloader expects; the program only checks the file
// and hands the words over.
//
// Files come from outside and are read as hostile: the size is bounded, every field is checked
// against the bytes that hold it, and anything that does not fit refuses the whole file.
#pragma once

#include "firmware/SectionList.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

constexpr size_t kEfwMinSize = 60;
constexpr size_t kEfwMaxSize = 64u * 1024u * 1024u;

struct EfwFileBlock {
    std::string name;
    uint32_t length = 0;
    std::string data;
};

// Parses the block at the start of `bytes`, of which `remaining` belong to the file: its size in
// bytes, or -1 nothing to read, -2 the block does not fit, -3 CRC mismatch (no data kept), -4 no 0
// ends the name in time, -5 the data cannot be held.
int64_t ParseEfwBlock(const char* bytes, int64_t remaining, EfwFileBlock& block);

struct EfwFile {
    SectionList image;        // header fields and, with a FIRMWARE block, the sections
    bool hasFirmware = false;
    std::string date;         // "YYYY-MM-DD hh:mm:ss" as the file says (up to 19 characters)
    bool hasDescription = false;
    std::string description;  // UTF-8, converted from the code page the bytes are in
};

// Reads a whole file's bytes. False with the reason (English, for the log) for a file that cannot
// be taken; `out` is then empty. A block that does not read (bad CRC, past the end, no name end)
// refuses the file, except a description that is the last block after the six others: the file is
// then taken without a description. A file without a FIRMWARE block is taken with an empty image.
bool ReadEfwFile(std::string_view bytes, EfwFile& out, std::string& reason);
bool LoadEfwFile(const std::filesystem::path& path, EfwFile& out, std::string& reason);

// The processor type as the core's panel shows it: "28379D [00F9]", "28377D [00FF]", else "?".
std::string EfwCpuTypeText(uint16_t code);
