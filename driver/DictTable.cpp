/*
 * Converts dictionary records to and from a checksummed binary table, and wraps that table in a
 * second header for the disk cache. EncodeTable and DecodeTable must handle the same fields in the
 * same order, as must EncodeCache and DecodeCache. The cache header binds a table to one device
 * identity, and DecodeCache hands the inner table to DecodeTable once its own checks pass.
 * TableLength needs only the header, so an upload can learn its full size while data is still
 * arriving.
 */
#include "DictTable.h"

#include "common/ByteIO.h"

#include <cstdio>
#include <zlib.h>

namespace codrv {

namespace {

constexpr char kTableMagic[4] = {'C', 'O', 'D', 'T'};
constexpr char kCacheMagic[4] = {'C', 'O', 'D', 'C'};
constexpr uint16_t kVersion = 1;
constexpr uint16_t kRecordSize = 28;
constexpr size_t kTableHeader = 16;
// Ties the public size limit, written with plain numbers in the header file, to the layout used
// here; changing one without the other stops the build.
static_assert(kMaxTableBytes == kTableHeader + kRecordSize * kMaxElements);
constexpr size_t kCacheHeader = 32;

uint32_t Crc32(std::string_view bytes)
{
    return static_cast<uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

}  // namespace

// Bits 12 and 13 select the class of the type, and the lower bits refine the size. For example,
// 0x0A00 is class 0 with bit 11 set and size code 2, giving 2 bytes, while 0x1400 is class 1 with
// bit 10 set, giving 4.
uint8_t WireSize(uint16_t type)
{
    switch ((type >> 12) & 3) {
    case 0:
        if (!(type & 0x800)) return 1;  // sub-entry count
        switch ((type >> 8) & 7) {
        case 0:
        case 1: return 1;
        case 2:
        case 3: return 2;
        default: return 4;
        }
    case 1: return (type & 0x400) ? 4 : 2;  // IQ: bit 10 is the width on the device
    case 2: return 2;                       // bit field, already shifted down
    default: return 4;                      // float
    }
}

std::string EncodeTable(const std::vector<DictRecord>& records)
{
    // The records are built first because the header in front of them carries their checksum. The
    // fields of one record must add up to kRecordSize: 2+1+1+2+2+4*4+2+2 = 28 bytes.
    ByteWriter body;
    for (const DictRecord& r : records) {
        body.U16(r.index);
        body.U8(r.sub);
        body.I8(r.groupMinus2);
        body.U16(r.type);
        body.U16(r.text);
        body.I32(r.def);
        body.I32(r.min);
        body.I32(r.max);
        body.I32(r.value);
        body.I16(r.scaleBase);
        body.U16(r.scaleFormat);
    }
    ByteWriter out;
    out.Bytes(std::string_view(kTableMagic, 4));
    out.U16(kVersion);
    out.U16(kRecordSize);
    out.U32(static_cast<uint32_t>(records.size()));
    out.U32(Crc32(body.Data()));
    out.Bytes(body.Data());
    return out.Take();
}

size_t TableLength(std::string_view head)
{
    if (head.size() < kTableHeader) return 0;
    if (head.substr(0, 4) != std::string_view(kTableMagic, 4)) return kNotATable;
    ByteReader in(head.substr(4, kTableHeader - 4));
    const uint16_t version = in.U16();
    const uint16_t recordSize = in.U16();
    const uint32_t count = in.U32();
    if (!in.Ok() || version != kVersion || recordSize != kRecordSize) return kNotATable;
    // A count of 100 gives 16 + 100 * 28 = 2816 bytes. The count is not held against kMaxElements
    // here; DecodeTable does that.
    return kTableHeader + size_t(count) * kRecordSize;
}

bool DecodeTable(std::string_view bytes, std::vector<DictRecord>& out, std::string& error)
{
    ByteReader in(bytes);
    if (bytes.size() < kTableHeader || in.Bytes(4) != std::string_view(kTableMagic, 4)) {
        error = "not a dictionary table";
        return false;
    }
    const uint16_t version = in.U16();
    const uint16_t recordSize = in.U16();
    const uint32_t count = in.U32();
    const uint32_t crc = in.U32();
    if (version != kVersion || recordSize != kRecordSize) {
        error = "unsupported dictionary table version";
        return false;
    }
    // Checked before anything is reserved, so a corrupt count cannot trigger a huge allocation.
    if (count > kMaxElements) {
        error = "dictionary table holds too many elements";
        return false;
    }
    // The length must match exactly: trailing bytes are refused just like missing ones.
    if (bytes.size() != kTableHeader + size_t(count) * kRecordSize) {
        error = "dictionary table has a wrong length";
        return false;
    }
    if (Crc32(bytes.substr(kTableHeader)) != crc) {
        error = "dictionary table checksum mismatch";
        return false;
    }
    // Reached only after all the checks above, so a refused table leaves the caller's records as
    // they were.
    out.clear();
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        DictRecord r;
        r.index = in.U16();
        r.sub = in.U8();
        r.groupMinus2 = in.I8();
        r.type = in.U16();
        r.text = in.U16();
        r.def = in.I32();
        r.min = in.I32();
        r.max = in.I32();
        r.value = in.I32();
        r.scaleBase = in.I16();
        r.scaleFormat = in.U16();
        out.push_back(r);
    }
    return in.Ok();
}

std::string CacheFileName(const Identity& id)
{
    // Three groups of eight hex digits, so key 1, product 0x2A and revision 3 give
    // 00000001_0000002A_00000003.odc.
    char name[64];
    std::snprintf(name, sizeof name, "%08X_%08X_%08X.odc", id.key, id.product, id.revision);
    return name;
}

std::string EncodeCache(const Identity& id, const std::vector<DictRecord>& records)
{
    const std::string table = EncodeTable(records);
    ByteWriter out;
    out.Bytes(std::string_view(kCacheMagic, 4));
    out.U16(kVersion);
    out.U16(0);
    out.U32(id.key);
    out.U32(id.product);
    out.U32(id.revision);
    out.U32(static_cast<uint32_t>(table.size()));
    // This checksum covers the whole table with its header, whereas the table's own checksum
    // covers only the records.
    out.U32(Crc32(table));
    // Fills the header up to the 32 bytes of kCacheHeader, where DecodeCache expects the table to
    // begin.
    out.U32(0);
    out.Bytes(table);
    return out.Take();
}

bool DecodeCache(std::string_view bytes, const Identity& expected, std::vector<DictRecord>& out,
                 std::string& error)
{
    ByteReader in(bytes);
    if (bytes.size() < kCacheHeader || in.Bytes(4) != std::string_view(kCacheMagic, 4)) {
        error = "not a dictionary cache file";
        return false;
    }
    if (in.U16() != kVersion) {
        error = "unsupported dictionary cache version";
        return false;
    }
    in.U16();
    Identity stored;
    stored.key = in.U32();
    stored.product = in.U32();
    stored.revision = in.U32();
    const uint32_t length = in.U32();
    const uint32_t crc = in.U32();
    // The identity is compared with the file's content too, so a cache file renamed or copied to
    // another device's name is not accepted.
    if (!(stored == expected)) {
        error = "dictionary cache file belongs to another device";
        return false;
    }
    if (bytes.size() != kCacheHeader + size_t(length)) {
        error = "dictionary cache file has a wrong length";
        return false;
    }
    const std::string_view table = bytes.substr(kCacheHeader);
    if (Crc32(table) != crc) {
        error = "dictionary cache file checksum mismatch";
        return false;
    }
    return DecodeTable(table, out, error);
}

}  // namespace codrv
