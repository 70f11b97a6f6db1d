/*
 * Reads a firmware file into an EfwFile: after the five signature bytes, ReadEfwFile walks the
 * blocks with ParseEfwBlock, keeps the known ones by name and only then decodes them. The scan
 * ends at the end of the file, at padding, or at a block that cannot be read, which is forgiven
 * only for a closing DESCRIPTION. A failure leaves the result empty and puts the cause in the
 * reason; a success may also leave notes there, so callers must go by the return value.
 */
#include "firmware/EfwFile.h"

#include "common/ByteIO.h"
#include "common/Language.h"
#include "common/Paths.h"
#include "firmware/Crc32.h"

#include <cstring>
#include <map>
#include <new>

namespace {

const char* const kKnownNames[] = {"DATE", "CPUTYPE", "CORENUM", "PROGVER", "TESTDATA", "FIRMWARE", "DESCRIPTION"};

bool Known(const std::string& name)
{
    for (const char* k : kKnownNames)
        if (name == k) return true;
    return false;
}

// Copied with memcpy because the field can lie at any offset, aligned or not.
uint32_t U32At(const char* p)
{
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;  // the file is little-endian, as is every machine the program runs on
}

// What ParseEfwBlock's failure result says about the block.
const char* EfwBlockFault(int64_t result)
{
    switch (result) {
    case -2: return "the block runs past the end of the file";
    case -3: return "its CRC-32 does not match";
    case -4: return "its name does not end in time";
    case -5: return "its data cannot be held";
    default: return "nothing to read";
    }
}

}  // namespace

// The tail must be padding through to its last byte. The explicit length 4 keeps the literal's
// leading 0 in the set; without it the set would be empty and no tail would pass.
bool IsEfwPadding(std::string_view tail)
{
    if (tail.empty() || tail.size() > kEfwMaxPadding) return false;
    // None of these bytes starts the name of a block the program reads (letters all), and a block
    // named by them, or by nothing, would be skipped unread.
    return tail.find_first_not_of(std::string_view("\0\r\n\x1A", 4)) == std::string_view::npos;
}

// A block is its name, a 0 byte, a four-byte length, the data and a CRC-32 over all of that. The
// result is the block's whole size, or negative on failure. Name and length stay filled in after a
// failed length or CRC check, because ReadEfwFile judges the damage by them.
int64_t ParseEfwBlock(const char* bytes, int64_t remaining, EfwFileBlock& block)
{
    if (!bytes || remaining < 0) return -1;
    // Nine bytes make the smallest block: the 0 of an empty name, the length and the CRC.
    if (remaining < 9) return -2;
    block = EfwFileBlock();
    int64_t i = 0;
    // Giving up at remaining - 8 leaves room for the 0, the length and the CRC, so the length read
    // after the loop stays inside the buffer.
    while (bytes[i] != 0) {
        ++i;
        if (i >= remaining - 8) return -4;
    }
    block.name.assign(bytes, static_cast<size_t>(i));
    block.length = U32At(bytes + i + 1);
    // For the name DATE with 19 data bytes, i is 4, the data starts at 9, the CRC at 28, and the
    // block takes 32 bytes.
    const int64_t d = i + 5;
    // d + 4 <= remaining here, so the subtraction cannot wrap.
    if (int64_t(block.length) > remaining - d - 4) return -2;
    try {
        block.data.assign(bytes + d, block.length);
    } catch (const std::bad_alloc&) {
        return -5;
    }
    const uint32_t stored = U32At(bytes + d + block.length);
    if (Crc32(bytes, static_cast<size_t>(d + block.length)) != stored) {
        block.data.clear();
        block.data.shrink_to_fit();
        return -3;
    }
    return d + block.length + 4;
}

bool ReadEfwFile(std::string_view bytes, EfwFile& out, std::string& reason)
{
    out = EfwFile();
    reason.clear();
    if (bytes.size() < kEfwMinSize) return reason = "file shorter than 60 bytes", false;
    if (bytes.size() > kEfwMaxSize) return reason = "file larger than 64 MiB", false;
    if (bytes.substr(0, 5) != "EFW01") return reason = "no EFW01 signature", false;

    std::map<std::string, EfwFileBlock> blocks;
    size_t offset = 5;
    // Whether the scan stopped at a block it could not take, and whether that block may be left out.
    bool damaged = false, damagedMayGo = false;
    while (offset < bytes.size()) {
        EfwFileBlock block;
        const int64_t remaining = static_cast<int64_t>(bytes.size() - offset);
        const int64_t size = ParseEfwBlock(bytes.data() + offset, remaining, block);
        // Parsing comes first, so a tail that forms a valid block is never dropped as padding.
        if (size <= 0 && IsEfwPadding(bytes.substr(offset))) {
            out.padding = bytes.size() - offset;
            break;
        }
        if (size <= 0) {
            reason = "block scan stopped at offset " + std::to_string(offset) +
                     (block.name.empty() ? "" : ", block '" + block.name + "'") + ": " + EfwBlockFault(size) +
                     " (result " + std::to_string(size) + ")";
            damaged = true;
            // Only the description may be lost, and only as the file's last block (its length reaching
            // the end of the file) after every other known block: what it leaves out is then text.
            // Anything else that fails to read may have held firmware words, or more blocks after it.
            const bool reachesEnd = int64_t(block.name.size()) + 9 + int64_t(block.length) >= remaining;
            // Six is the number of known names other than DESCRIPTION. An earlier DESCRIPTION is
            // taken off the count so that it cannot make up for a missing block.
            damagedMayGo = block.name == "DESCRIPTION" && reachesEnd &&
                           blocks.size() - blocks.count("DESCRIPTION") == 6;
            // It stands in for an earlier description, as a readable one would.
            if (damagedMayGo) blocks.erase("DESCRIPTION");
            break;
        }
        // A repeated name replaces the earlier block; unknown names are skipped, though they too
        // had to pass the CRC.
        if (Known(block.name)) blocks[block.name] = std::move(block);
        offset += static_cast<size_t>(size);
    }
    const size_t padding = out.padding;
    if (padding > 0)
        reason = std::to_string(padding) + " bytes of padding after the last block at offset " +
                 std::to_string(bytes.size() - padding) + " left out";
    std::string scan = reason;
    // Empties the result, so that no half-decoded file reaches the caller, and appends the scan's
    // notes to the cause.
    const auto fail = [&](const std::string& why) {
        out = EfwFile();
        reason = why + (scan.empty() ? "" : "; " + scan);
        return false;
    };
    if (damaged && !damagedMayGo) return fail("a damaged block");
    // Five blocks are required by the checks below, so six means that FIRMWARE or DESCRIPTION may
    // be absent, but not both.
    if (blocks.size() < 6) return fail("fewer than six known blocks");
    const auto has = [&](const char* name, size_t minimum) {
        const auto it = blocks.find(name);
        return it != blocks.end() && it->second.data.size() >= minimum;
    };
    if (!has("DATE", 19) || !has("CPUTYPE", 2) || !has("CORENUM", 2) || !has("PROGVER", 2))
        return fail("DATE, CPUTYPE, CORENUM or PROGVER missing or short");
    if (!has("TESTDATA", 16) || blocks["TESTDATA"].data.size() != 16) return fail("TESTDATA is not 16 bytes");

    out.date = blocks["DATE"].data.substr(0, 19);
    out.date.resize(std::strlen(out.date.c_str()));  // the text ends at a 0 byte
    out.image.CpuType = ByteReader(blocks["CPUTYPE"].data).U16();
    out.image.CoreNum = ByteReader(blocks["CORENUM"].data).U16();
    out.image.ProgVer = ByteReader(blocks["PROGVER"].data).U16();
    ByteReader test(blocks["TESTDATA"].data);
    for (uint32_t& w : out.image.TestWords) w = test.U32();
    out.image.UnitsPerWord = 1;
    out.padding = padding;

    if (const auto it = blocks.find("FIRMWARE"); it != blocks.end()) {
        ByteReader fw(it->second.data);
        out.image.Hash = fw.U32();
        const uint32_t count = fw.U32();
        if (!fw.Ok()) return fail("FIRMWARE shorter than its header");
        if (count > uint32_t(SectionList::kMaxSections)) return fail("FIRMWARE declares more than 1000 sections");
        int64_t total = 0;
        for (uint32_t s = 0; s < count; ++s) {
            TOutFileDataItem item;
            item.start = fw.U32();
            const uint32_t words = fw.U32();
            // Checked before the resize, so a false word count cannot force a huge allocation. The
            // 64-bit product keeps 0x80000000 words from wrapping to 0.
            if (!fw.Ok() || uint64_t(words) * 2 > fw.Remaining()) return fail("FIRMWARE shorter than its sections");
            total += words;
            if (total > SectionList::kMaxWords) return fail("FIRMWARE holds more than 16777216 words");
            item.words.resize(words);
            for (uint16_t& w : item.words) w = fw.U16();
            out.image.Sections.push_back(std::move(item));
        }
        out.hasFirmware = true;
    } else {
        // Not a failure: the file still loads, and the note reaches the caller through the reason.
        scan += std::string(scan.empty() ? "" : "; ") + "no FIRMWARE block: the core will not be programmed";
    }
    if (const auto it = blocks.find("DESCRIPTION"); it != blocks.end()) {
        out.hasDescription = true;
        out.description = MultiByteToWide(it->second.data.data(), static_cast<int>(it->second.data.size()), nullptr)
                              .toStdString();
    }
    reason = scan;
    return true;
}

bool LoadEfwFile(const std::filesystem::path& path, EfwFile& out, std::string& reason)
{
    out = EfwFile();
    std::string bytes, error;
    if (!ReadFileBytes(path, bytes, &error, kEfwMaxSize)) {
        reason = "cannot read the file: " + error;
        return false;
    }
    return ReadEfwFile(bytes, out, reason);
}

std::string EfwNoFirmwareText(int core)
{
    return FormatTranslated("Ядро %d не будет запрограммировано: в его файле нет прошивки", core);
}

std::string EfwPaddingText(size_t bytes)
{
    return FormatTranslated("Внимание: после последнего блока файла пропущено байт заполнения: %d",
                            static_cast<int>(bytes));
}

// Display text only: ReadEfwFile keeps whatever code it finds and refuses no file over it.
std::string EfwCpuTypeText(uint16_t code)
{
    switch (code) {
    case 0x00F9: return "28379D [00F9]";
    case 0x00FF: return "28377D [00FF]";
    default: return "?";
    }
}
