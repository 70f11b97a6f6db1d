/*
 * Computes MD5 digests, in one call or piece by piece, and prints them as hex. The order is
 * MD5Init, any number of MD5Update calls, then MD5Final; the context carries the four state words,
 * the bit count and the unfinished block between them. MD5Update feeds each full 64-byte block to
 * MD5Transform, and MD5Final sends the padding and the length the same way.
 */
#include "common/Md5.h"

#include "common/ByteIO.h"

#include <cstring>

namespace {

// Per-step shift amounts of the four rounds.
constexpr uint32_t kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(2^32 * |sin(i + 1)|).
constexpr uint32_t kT[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the table's shifts run from
// 4 to 23.
inline uint32_t RotateLeft(uint32_t x, uint32_t n) { return (x << n) | (x >> (32 - n)); }

void MD5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = LoadU32(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; ++i) {
        // Each round of 16 steps visits all 16 words in its own order. Round 1 starts with k = 1,
        // 6, 11 (i = 16 gives 81 % 16 = 1), round 2 with 5, 8, 11, and round 3 with 0, 7, 14.
        const int round = i / 16;
        uint32_t f;
        int k;
        switch (round) {
        case 0: f = (b & c) | (~b & d); k = i; break;
        case 1: f = (b & d) | (c & ~d); k = (1 + 5 * i) % 16; break;
        case 2: f = b ^ c ^ d; k = (5 + 3 * i) % 16; break;
        default: f = c ^ (b | ~d); k = (7 * i) % 16; break;
        }
        // Taken before the words shift along, because the next line overwrites a.
        const uint32_t sum = a + f + kT[i] + x[k];
        a = d;
        d = c;
        c = b;
        b = b + RotateLeft(sum, kShift[round][i % 4]);
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;

    // The words may hold secret input (password digests): leave nothing of them behind.
    volatile uint32_t* wipe = x;
    // Writing through volatile keeps the compiler from dropping stores to an array that is never
    // read again.
    for (int i = 0; i < 16; ++i) wipe[i] = 0;
}

}  // namespace

void MD5Init(MD5_CTX* context)
{
    context->count[0] = context->count[1] = 0;
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
}

void MD5Update(MD5_CTX* context, const void* input, uint32_t length)
{
    const auto* in = static_cast<const uint8_t*>(input);
    // Bytes already waiting in the buffer: the bit count divided by 8, modulo 64.
    uint32_t index = (context->count[0] >> 3) & 0x3F;

    const uint32_t bitsLow = length << 3;
    context->count[0] += bitsLow;
    // A sum smaller than what was added has wrapped, so 1 is carried into the high word. The top
    // three bits of length, lost in the shift by 3, are added next.
    if (context->count[0] < bitsLow) context->count[1]++;
    context->count[1] += length >> 29;

    const uint32_t partLen = 64 - index;
    uint32_t i = 0;
    // With 10 bytes waiting and 130 new ones, 54 fill the buffer, one block is taken straight from
    // the input, and 12 bytes stay for the next call. A length of 0 reads nothing from input.
    if (length >= partLen) {
        std::memcpy(&context->buffer[index], in, partLen);
        MD5Transform(context->state, context->buffer);
        for (i = partLen; i + 63 < length; i += 64) MD5Transform(context->state, &in[i]);
        index = 0;
    }
    if (length > i) std::memcpy(&context->buffer[index], &in[i], length - i);
}

void MD5Final(uint8_t digest[16], MD5_CTX* context)
{
    uint8_t bits[8];
    // The length is saved first, because adding the padding changes the count.
    StoreU32(bits, context->count[0]);
    StoreU32(bits + 4, context->count[1]);

    static const uint8_t kPadding[64] = {0x80};
    const uint32_t index = (context->count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64, leaving 8 for the length: index 3 gives 53, index 60 gives 60
    // and runs into a second block. The result is 1 to 64, so the 0x80 byte is always included and
    // kPadding suffices.
    const uint32_t padLen = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, kPadding, padLen);
    MD5Update(context, bits, 8);

    for (int i = 0; i < 4; ++i) StoreU32(digest + 4 * i, context->state[i]);

    volatile uint8_t* wipe = reinterpret_cast<volatile uint8_t*>(context);
    // The whole context is cleared, so it needs MD5Init before another use.
    for (size_t i = 0; i < sizeof *context; ++i) wipe[i] = 0;
}

void MD5Digest(const void* input, uint32_t length, uint8_t digest[16])
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, input, length);
    MD5Final(digest, &ctx);
}

std::string MD5DigestText(const uint8_t digest[16])
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(32);
    for (int i = 0; i < 16; ++i) {
        // High half first, so byte 0xA7 becomes "A7"; the result has 32 characters.
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}
