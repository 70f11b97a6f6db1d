// The code security of the first programmer's bootloader: the answers to its four challenges,
// computed from the eight key words, and the keystream every data word is enciphered with. Pure
// functions of the key, the challenges and the image; the key never leaves the program.
#pragma once

#include "firmware/SectionList.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using CodeKey = std::array<uint16_t, 8>;
using QuestWords = std::array<uint32_t, 4>;

// A key field's word: the value of its trailing hexadecimal digits, low 16 bits ("12G4" gives 4,
// "" gives 0); and the four digits the field is rewritten with.
uint16_t KeyWordOfText(std::string_view text);
std::string KeyWordText(uint16_t word);

// RC4 as the bootloader runs it: key schedule over 16 bytes, then 2048 words thrown away; each
// word is two output bytes, the first the low byte.
class Keystream {
public:
    void Init(const uint8_t key[16]);
    uint16_t NextWord();

private:
    uint8_t NextByte();
    std::array<uint8_t, 256> s_{};
    uint8_t i_ = 0, j_ = 0;
};

struct SecurityAnswers {
    QuestWords answers{};
    std::array<uint8_t, 16> keystreamKey{};  // seeds the run's keystream
};

// T = K xor Q; D1 = MD5(T); A = K xor D1; the keystream is keyed with MD5(D1). Bytes of the key
// words and of the 32-bit challenges and answers are taken lowest first.
SecurityAnswers CalcAnswers(const CodeKey& key, const QuestWords& quest);

struct Packet {
    std::array<uint16_t, 256> words{};
    uint16_t count = 0;
};

// Fills the packet from image word `wordPos` on, at most `maxWords` (1..256) words and never past
// the end of that word's section, each word enciphered with the next keystream word; advances
// `wordPos`. A position outside the image fills nothing.
void FillPacket(const SectionList& image, int64_t& wordPos, int maxWords, Keystream& keystream, Packet& packet);
