/*
 * Answers the bootloader's challenges from the key words and enciphers image words into packets.
 * CalcAnswers also yields the 16-byte key for Keystream::Init, which must run before FillPacket
 * draws on the stream. The stream and the word position advance together, so packets have to be
 * filled in image order, once each.
 */
#include "firmware/CodeSecurity.h"

#include "common/Helpers.h"
#include "common/Md5.h"

#include <algorithm>
#include <cstdio>
#include <utility>

uint16_t KeyWordOfText(std::string_view text) { return static_cast<uint16_t>(HexTextToInt(text) & 0xFFFF); }

std::string KeyWordText(uint16_t word)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", word);
    return buf;
}

void Keystream::Init(const uint8_t key[16])
{
    for (int n = 0; n < 256; ++n) s_[n] = static_cast<uint8_t>(n);
    uint8_t j = 0;
    for (int n = 0; n < 256; ++n) {
        j = static_cast<uint8_t>(j + s_[n] + key[n % 16]);
        std::swap(s_[n], s_[j]);
    }
    i_ = j_ = 0;
    for (int n = 0; n < 2048; ++n) NextWord();
}

uint8_t Keystream::NextByte()
{
    i_ = static_cast<uint8_t>(i_ + 1);
    j_ = static_cast<uint8_t>(j_ + s_[i_]);
    std::swap(s_[i_], s_[j_]);
    return s_[static_cast<uint8_t>(s_[i_] + s_[j_])];
}

uint16_t Keystream::NextWord()
{
    // A statement of its own fixes which byte is drawn first; within one expression the order of
    // the two calls would be unspecified.
    const uint8_t low = NextByte();
    return static_cast<uint16_t>(low | NextByte() << 8);
}

SecurityAnswers CalcAnswers(const CodeKey& key, const QuestWords& quest)
{
    uint8_t k[16], t[16], d1[16];
    for (int n = 0; n < 8; ++n) {
        k[2 * n] = static_cast<uint8_t>(key[n]);
        k[2 * n + 1] = static_cast<uint8_t>(key[n] >> 8);
    }
    // Byte n = 6, for example, is combined with bits 16 to 23 of quest[1].
    for (int n = 0; n < 16; ++n) t[n] = static_cast<uint8_t>(k[n] ^ (quest[n / 4] >> (8 * (n % 4))));
    MD5Digest(t, 16, d1);
    SecurityAnswers out;
    for (int m = 0; m < 4; ++m)
        for (int b = 0; b < 4; ++b) out.answers[m] |= uint32_t(uint8_t(k[4 * m + b] ^ d1[4 * m + b])) << (8 * b);
    MD5Digest(d1, 16, out.keystreamKey.data());
    return out;
}

void FillPacket(const SectionList& image, int64_t& wordPos, int maxWords, Keystream& keystream, Packet& packet)
{
    packet.count = 0;
    size_t section = 0, offset = 0;
    if (!image.Locate(wordPos, section, offset)) return;
    const std::vector<uint16_t>& words = image.Sections[section].words;
    // Keeps the count inside the 256-word array; a maxWords of 0 or less gives an empty packet.
    const size_t limit = static_cast<size_t>(std::clamp(maxWords, 0, 256));
    while (offset < words.size() && packet.count < limit) {
        // Filling the same position again would use later keystream words and give different data.
        packet.words[packet.count++] = static_cast<uint16_t>(words[offset++] ^ keystream.NextWord());
        ++wordPos;
    }
}
