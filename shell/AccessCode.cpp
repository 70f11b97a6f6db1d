/*
 * Packs a challenge and a validity into one number, enciphers it and writes it as ten digits, and
 * does the reverse. MakeAccessResponse goes one way; for the way back AccessResponseDigits strips
 * a typed text to its digits and TransformAccessDigits deciphers and splits them. Both directions
 * rest on the same Round, key and packing, so a change to one of these makes responses issued
 * before it decipher to other values. No state is kept between calls.
 */
#include "shell/AccessCode.h"

#include "common/Md5.h"

#include <array>

namespace {

// The response is a 10-digit number: the challenge times 10^4 plus the minutes, enciphered by a
// balanced Feistel network on two 5-digit halves whose round function is keyed MD5. Every 10-digit
// number deciphers to some pair, so a guess answers the shown challenge once in a million tries.
constexpr int64_t kHalf = 100000;
constexpr int kRounds = 8;
constexpr std::array<uint8_t, 16> kKey = {0x67, 0x48, 0x20, 0xf4, 0xe3, 0x64, 0x21, 0x66,
                                          0xec, 0xa0, 0x09, 0x8f, 0xa0, 0xee, 0x4e, 0xb4};

// Hashes 21 bytes: the key, the round number, then the half as four bytes, lowest first. The
// explicit shifts fix the byte order, so both ends agree on any machine.
int64_t Round(int round, int64_t half)
{
    uint8_t input[21];
    for (size_t i = 0; i < kKey.size(); ++i) input[i] = kKey[i];
    input[16] = static_cast<uint8_t>(round);
    for (int i = 0; i < 4; ++i) input[17 + i] = static_cast<uint8_t>(static_cast<uint64_t>(half) >> (8 * i));
    uint8_t digest[16];
    MD5Digest(input, sizeof input, digest);
    const uint32_t word = uint32_t(digest[0]) | uint32_t(digest[1]) << 8 | uint32_t(digest[2]) << 16 |
                          uint32_t(digest[3]) << 24;
    return static_cast<int64_t>(word % kHalf);
}

int64_t Encipher(int64_t plain)
{
    int64_t left = plain / kHalf, right = plain % kHalf;
    for (int r = 0; r < kRounds; ++r) {
        const int64_t next = (left + Round(r, right)) % kHalf;
        left = right;
        right = next;
    }
    return left * kHalf + right;
}

int64_t Decipher(int64_t cipher)
{
    int64_t left = cipher / kHalf, right = cipher % kHalf;
    for (int r = kRounds - 1; r >= 0; --r) {
        // The difference can be negative and % keeps the sign, hence the added kHalf: 5 - 7 gives
        // -2, then 99998.
        const int64_t previous = ((right - Round(r, left)) % kHalf + kHalf) % kHalf;
        right = left;
        left = previous;
    }
    return left * kHalf + right;
}

// Minutes take the low four decimal digits: challenge 123456 with 60 minutes packs to 1234560060,
// and / and % by 10000 split it again.
constexpr int64_t kMinutesSpan = kAccessMinutesMax + 1;

}  // namespace

bool TransformAccessDigits(std::string_view digits, int32_t& challenge, int32_t& minutes)
{
    if (digits.size() != 10) return false;
    int64_t cipher = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        cipher = cipher * 10 + (c - '0');
    }
    const int64_t plain = Decipher(cipher);
    const int64_t validity = plain % kMinutesSpan;
    // The outputs are written only past this check, so a refused code leaves the caller's
    // variables untouched.
    if (validity == 0) return false;
    challenge = static_cast<int32_t>(plain / kMinutesSpan);
    minutes = static_cast<int32_t>(validity);
    return true;
}

std::string MakeAccessResponse(int32_t challenge, int32_t minutes)
{
    if (challenge < 0 || challenge >= kAccessChallengeLimit || minutes < 1 || minutes > kAccessMinutesMax) return {};
    int64_t cipher = Encipher(int64_t(challenge) * kMinutesSpan + minutes);
    std::string digits(10, '0');
    // Filled from the right over zeros, so leading zeros survive: 42 becomes "00000-00042".
    for (int i = 9; i >= 0; --i, cipher /= 10) digits[static_cast<size_t>(i)] = static_cast<char>('0' + cipher % 10);
    return digits.substr(0, 5) + "-" + digits.substr(5);
}

std::string AccessResponseDigits(std::string_view text)
{
    std::string digits;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c >= '0' && c <= '9') digits += c;
        else if (!(c == '-' && i == 5 && text.size() == 11)) return {};
    }
    // Eleven digits without a dash pass the loop and are refused here by their count.
    return digits.size() == 10 ? digits : std::string();
}
