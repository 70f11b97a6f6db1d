// MD5 digests (RFC 1321) of byte blocks: password digests, the digest of the program's own file and
// the bootloader exchange. Init, any number of updates, then Final.
#pragma once

#include <cstdint>
#include <string>

struct MD5_CTX {
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // bits absorbed so far, low word first
    uint8_t buffer[64];  // input not yet transformed
};

void MD5Init(MD5_CTX* context);
void MD5Update(MD5_CTX* context, const void* input, uint32_t length);
// Writes the 16-byte digest and clears the whole context: it must be initialised again before use.
void MD5Final(uint8_t digest[16], MD5_CTX* context);

// Init, one update and Final in one call.
void MD5Digest(const void* input, uint32_t length, uint8_t digest[16]);

// The digest as 32 upper-case hexadecimal digits, first byte first.
std::string MD5DigestText(const uint8_t digest[16]);
