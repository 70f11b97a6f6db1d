/*
 * Feeds the data to zlib's crc32 in pieces of at most 1 GiB, because its length parameter can be
 * narrower than size_t.
 */
#include "firmware/Crc32.h"

#include <zlib.h>

uint32_t Crc32Update(uint32_t crc, const void* data, size_t length)
{
    const auto* p = static_cast<const Bytef*>(data);
    while (length > 0) {
        const uInt chunk = length > 0x40000000u ? 0x40000000u : static_cast<uInt>(length);
        crc = static_cast<uint32_t>(crc32(crc, p, chunk));
        p += chunk;
        length -= chunk;
    }
    return crc;
}

uint32_t Crc32(const void* data, size_t length) { return Crc32Update(0, data, length); }
