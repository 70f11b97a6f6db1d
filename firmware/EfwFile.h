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

// After the last block a file may carry what a transfer or a storage tool appends: a line end, an
// end-of-text mark (0x1A), zero or 0x1A padding to a packet or a sector. Such a tail of at most
// this many bytes, made of these bytes only, is no block and is left out with a warning.
constexpr size_t kEfwMaxPadding = 511;
bool IsEfwPadding(std::string_view tail);

struct EfwFile {
    SectionList image;        // header fields and, with a FIRMWARE block, the sections
    bool hasFirmware = false;
    std::string date;         // "YYYY-MM-DD hh:mm:ss" as the file says (up to 19 characters)
    bool hasDescription = false;
    std::string description;  // UTF-8, converted from the code page the bytes are in
    size_t padding = 0;       // the bytes of a padding tail left out after the last block
};

// Reads a whole file's bytes. False with the reason (English, for the log) for a file that cannot
// be taken; `out` is then empty. A block that does not read (bad CRC, past the end, no name end)
// refuses the file, except a description that is the last block after the six others: the file is
// then taken without a description; and a padding tail (IsEfwPadding) after the last block, which
// is left out. A file without a FIRMWARE block (one cut right before it looks the same) is taken
// with an empty image: its core is not programmed. What was left out of a taken file is in
// `reason`.
bool ReadEfwFile(std::string_view bytes, EfwFile& out, std::string& reason);
bool LoadEfwFile(const std::filesystem::path& path, EfwFile& out, std::string& reason);

// "Ядро N не будет запрограммировано: в его файле нет прошивки", translated: said when such a file
// is taken and again when a run starts.
std::string EfwNoFirmwareText(int core);
// The warning for a file taken without its padding tail of `bytes` bytes, translated.
std::string EfwPaddingText(size_t bytes);

// The processor type as the core's panel shows it: "28379D [00F9]", "28377D [00FF]", else "?".
std::string EfwCpuTypeText(uint16_t code);
