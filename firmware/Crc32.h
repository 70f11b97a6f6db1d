// CRC-32 of IEEE 802.3 and ZIP (reflected polynomial 0xEDB88320, register starting with all bits
// set, result complemented): the check of every block of a dual-core firmware file.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Crc32(const void* data, size_t length);
// Continues a CRC over more bytes: Crc32Update(Crc32(a), b) == Crc32(a + b).
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length);
