// The bootloader as the programmers see it: command names, both readings of the status word, the
// processor types, and the code-security answers with the keystream.
#include "firmware/BootloaderObjects.h"
#include "firmware/CodeSecurity.h"

#include <gtest/gtest.h>

namespace {

using namespace boot;

TEST(BootloaderStatus, BothReadings)
{
    const struct {
        uint32_t status;
        StatusV1 v1;
        StatusV2 v2;
    } cases[] = {
        {0x0000, StatusV1::NotTaken, StatusV2::NotTaken},
        {0x0100, StatusV1::Running, StatusV2::Running},
        {0x0200, StatusV1::Finished, StatusV2::Finished},
        {0x0300, StatusV1::Running, StatusV2::Running},  // running and finished: still running
        {0x1200, StatusV1::FinishedWithError, StatusV2::Finished},
        {0x4200, StatusV1::FinishedWithError, StatusV2::Finished},
        {0x8200, StatusV1::FinishedWithError, StatusV2::Finished},
        {0x2200, StatusV1::Finished, StatusV2::Finished},  // bit 13 is none of the first one's business
        {0x2000, StatusV1::Unclear, StatusV2::NotTaken},
        {0x0005, StatusV1::Unclear, StatusV2::NotTaken},
        {0x0201, StatusV1::Finished, StatusV2::Finished},  // core 2 selected
        {0x10000, StatusV1::Unclear, StatusV2::NotTaken},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReadStatusV1(c.status), c.v1) << std::hex << c.status;
        EXPECT_EQ(ReadStatusV2(c.status), c.v2) << std::hex << c.status;
    }
}

TEST(BootloaderObjects, CommandNamesAndProcessorTypes)
{
    const struct {
        int code;
        const char* name;
    } names[] = {{0, "Ничего не делать"},
                 {1, "Сбросить статус"},
                 {2, "Очистить Flash-память"},
                 {3, "Прошить Flash-память"},
                 {4, "Проверить CRC"},
                 {5, "Перезагрузить процессор"},
                 {10, "Проверить тестовый блок данных"},
                 {20, "Переключиться на ядро 1"},
                 {21, "Переключиться на ядро 2"},
                 {6, "Неизвестная команда"},
                 {-1, "Неизвестная команда"}};
    for (const auto& n : names) EXPECT_EQ(ProgrammerCommandName(n.code), n.name) << n.code;

    const struct {
        uint32_t code;
        int index;
    } cpus[] = {{0, 0},   {2, 1},   {156, 1}, {158, 1},    {232, 1}, {239, 1},     {250, 1},
                {254, 1}, {0xF001, 2}, {249, 3}, {255, 3}, {5, 4},   {1, -1},      {0x00F9 + 0x10000, -1}};
    for (const auto& c : cpus) EXPECT_EQ(CpuTypeIndex(c.code), c.index) << c.code;
    EXPECT_STREQ(kCpuTypeNames[CpuTypeIndex(0xF001)], "M4F");
    EXPECT_STREQ(kCpuTypeNames[CpuTypeIndex(5)], "ARM Cortex-R4F (RM48/TMS570)");
}

// ---- code security ----

const CodeKey kDefaultKey = {0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5};
const QuestWords kQuest = {0x01234567, 0x89ABCDEF, 0xDEADBEEF, 0x00000000};

TEST(CodeSecurity, TheKnownAnswersAndKeystream)
{
    const SecurityAnswers a = CalcAnswers(kDefaultKey, kQuest);
    EXPECT_EQ(a.answers, (QuestWords{0xB625DE28, 0x7EDA9BB0, 0x3D4CBB52, 0xB2DCCCCA}));
    Keystream ks;
    ks.Init(a.keystreamKey.data());
    EXPECT_EQ(ks.NextWord(), 0x1B1E);
    EXPECT_EQ(ks.NextWord(), 0x7D84);
    EXPECT_EQ(ks.NextWord(), 0x9606);
    EXPECT_EQ(ks.NextWord(), 0x6D51);

    // The image words reach the bootloader enciphered with the words that follow the discard.
    SectionList image;
    image.Sections = {{0x3F0000, {0x1234, 0x5678, 0xFFFF, 0x0000}}};
    ks.Init(a.keystreamKey.data());
    int64_t pos = 0;
    Packet p;
    FillPacket(image, pos, 256, ks, p);
    ASSERT_EQ(p.count, 4);
    EXPECT_EQ(std::vector<uint16_t>(p.words.begin(), p.words.begin() + 4),
              (std::vector<uint16_t>{0x092A, 0x2BFC, 0x69F9, 0x6D51}));
    EXPECT_EQ(pos, 4);
}

TEST(CodeSecurity, KeyFields)
{
    const struct {
        const char* text;
        uint16_t word;
        const char* rewritten;
    } cases[] = {{"12G4", 0x0004, "0004"},  {"", 0x0000, "0000"},  {"0x1a2b", 0x1A2B, "1A2B"},
                 {"12345", 0x2345, "2345"}, {"c3a5", 0xC3A5, "C3A5"}, {"FFFFF", 0xFFFF, "FFFF"}};
    for (const auto& c : cases) {
        EXPECT_EQ(KeyWordOfText(c.text), c.word) << c.text;
        EXPECT_EQ(KeyWordText(KeyWordOfText(c.text)), c.rewritten) << c.text;
    }
}

TEST(CodeSecurity, PacketsNeverCrossASectionAndHoldAtMost256Words)
{
    SectionList image;
    image.Sections = {{0x100, std::vector<uint16_t>(300, 0x1111)}, {0x400, {1, 2, 3, 4, 5}}, {0x800, {6, 7, 8}}};
    const auto blocks = [&](int maxWords) {
        Keystream ks;
        const uint8_t key[16] = {};
        ks.Init(key);
        std::vector<int> sizes;
        int64_t pos = 0;
        Packet p;
        for (;;) {
            FillPacket(image, pos, maxWords, ks, p);
            if (!p.count) break;
            sizes.push_back(p.count);
        }
        EXPECT_EQ(pos, image.TotalWords());
        return sizes;
    };
    EXPECT_EQ(blocks(300), (std::vector<int>{256, 44, 5, 3}));
    EXPECT_EQ(blocks(100), (std::vector<int>{100, 100, 100, 5, 3}));

    // The first word of a run is enciphered with the 2049th keystream word after the key schedule.
    const SecurityAnswers a = CalcAnswers(kDefaultKey, kQuest);
    Keystream plain;
    plain.Init(a.keystreamKey.data());
    const uint16_t expected = static_cast<uint16_t>(0x1111 ^ plain.NextWord());
    Keystream ks;
    ks.Init(a.keystreamKey.data());
    int64_t pos = 0;
    Packet p;
    FillPacket(image, pos, 1, ks, p);
    EXPECT_EQ(p.words[0], expected);
    // A position outside the image fills nothing.
    pos = image.TotalWords();
    FillPacket(image, pos, 256, ks, p);
    EXPECT_EQ(p.count, 0);
}

}  // namespace
