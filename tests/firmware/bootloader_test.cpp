// The bootloader as the programmers see it: command names, both readings of the status word, the
// processor types, and the code-security answers with the keystream; and the simulated bootloader's
// answers to what the programmers send, its security computed on its own.
#include "firmware/BootloaderObjects.h"
#include "firmware/CodeSecurity.h"
#include "firmware/Crc32.h"
#include "panels/Profile.h"
#include "support/SimDriver.h"
#include "tests/firmware/SimBoot.h"
#include "driver/sim/SimBootloader.h"

#include <gtest/gtest.h>

namespace {

using namespace boot;

// The first reading lets running (0x0100) win over finished (0x0200), and turns finished into an
// error when bit 12, 14 or 15 is set: 0x1200, 0x4200 and 0x8200 end so, 0x2200 does not. A nonzero
// status with neither running nor finished is Unclear to it. The second reading has no such
// verdicts: 0x8200 is plain Finished and 0x2000 is NotTaken, so an error has to be looked for in
// the status word itself.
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
    // Codes 6 and -1 lie in a gap and below the range, and both must get the text for an unknown
    // command instead of a neighbour's name.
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

    // Several codes share one index, and a code that is not known gives -1. The last entry is 249,
    // which alone gives 3, with bit 16 set: it must give -1, so the lookup may not cut the code to
    // 16 bits.
    const struct {
        uint32_t code;
        int index;
    } cpus[] = {{0, 0},   {2, 1},   {156, 1}, {158, 1},    {232, 1}, {239, 1},     {250, 1},
                {254, 1}, {0xF001, 2}, {249, 3}, {255, 3}, {5, 4},   {1, -1},      {0x00F9 + 0x10000, -1}};
    for (const auto& c : cpus) EXPECT_EQ(CpuTypeIndex(c.code), c.index) << c.code;
    EXPECT_STREQ(CpuTypeName(CpuTypeIndex(0xF001)), "M4F");
    EXPECT_STREQ(CpuTypeName(CpuTypeIndex(5)), "ARM Cortex-R4F (RM48/TMS570)");
}

// ---- code security ----

const CodeKey kDefaultKey = {0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5, 0xC3A5};
// SimBoot::Unlock and the drive tests set these same challenge words with the "quest" command, so
// that one set of known answers holds for the calculation, the simulated core and a drive on the
// network.
const QuestWords kQuest = {0x01234567, 0x89ABCDEF, 0xDEADBEEF, 0x00000000};

// Fixes the security calculation to literal numbers. The other tests often use CalcAnswers and
// Keystream on the sending side, so an error shared with that side would show here first.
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
    // Four words have been drawn from the stream above, and a second Init with the same key takes
    // it back to its start. Without it the packet would be enciphered with words five to eight.
    // From the start, 0x1234 ^ 0x1B1E gives 0x092A and 0xFFFF ^ 0x9606 gives 0x69F9.
    ks.Init(a.keystreamKey.data());
    int64_t pos = 0;
    Packet p;
    FillPacket(image, pos, 256, ks, p);
    ASSERT_EQ(p.count, 4);
    EXPECT_EQ(std::vector<uint16_t>(p.words.begin(), p.words.begin() + 4),
              (std::vector<uint16_t>{0x092A, 0x2BFC, 0x69F9, 0x6D51}));
    EXPECT_EQ(pos, 4);
}

// A character that is no hex digit drops what stood before it, so "12G4" gives 4 and the "0x" of
// "0x1a2b" does no harm. Of too many digits the last four stay: "12345" becomes 0x2345. Writing
// the word back gives four upper-case digits with leading zeros.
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
    // Cuts the image into packets from its start and gives their sizes. Just the counts are
    // compared, so the key has no bearing on the result.
    const auto blocks = [&](int maxWords) {
        Keystream ks;
        const uint8_t key[16] = {};
        ks.Init(key);
        std::vector<int> sizes;
        int64_t pos = 0;
        Packet p;
        for (;;) {
            FillPacket(image, pos, maxWords, ks, p);
            // An empty packet is the one sign that the image is used up; the loop has no other
            // end, so FillPacket must give a count of 0 once `pos` reaches the total.
            if (!p.count) break;
            sizes.push_back(p.count);
        }
        EXPECT_EQ(pos, image.TotalWords());
        return sizes;
    };
    // A request for 300 words is held to 256, so the first section goes as 256 + 44. With 100 the
    // same section ends exactly on a packet border, and no empty packet may follow, since it would
    // be taken for the end of the image.
    EXPECT_EQ(blocks(300), (std::vector<int>{256, 44, 5, 3}));
    EXPECT_EQ(blocks(100), (std::vector<int>{100, 100, 100, 5, 3}));

    // The first word of a run is enciphered with the 2049th keystream word after the key schedule.
    const SecurityAnswers a = CalcAnswers(kDefaultKey, kQuest);
    Keystream plain;
    // FillPacket draws its words from where Init left the stream and skips none itself, so a
    // second stream started with the same key foretells the first enciphered word.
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
    // The packet still holds the word of the call before, so this also shows that the count is set
    // back to 0 and not left as it was.
    EXPECT_EQ(p.count, 0);
}

// ---- the simulated bootloader, driven directly ----

using codrv::sim::BootloaderSettings;
using codrv::sim::BootloaderCore;

// A single-core drive of the first protocol whose two flash ranges adjoin. Bit 0 of the erase mask
// stands for 0x3F0000 to 0x3F0FFF. The security key stays at the default of the settings, which
// has to equal kDefaultKey, or the answers that Unlock calculates would be refused.
BootloaderSettings Protocol1()
{
    BootloaderSettings s;
    s.protocol = 1;
    s.cpu = {2, 2};
    s.units = 1;
    s.flash = {{0x3F0000, 0x8000}, {0x3F8000, 0x8000}};  // sixteen sectors of 0x1000 words
    return s;
}

// Drives a BootloaderCore by plain calls, with no driver or network between. Time stands still
// unless a test moves it: `now` is the time in nanoseconds handed over with a write, and Tick lets
// the core reach a later one. `ks` is the sender's place in the keystream and has to keep step
// with the core's own.
struct SimBoot {
    explicit SimBoot(BootloaderSettings s = Protocol1()) : bl(std::move(s), 7) {}
    uint32_t Get(uint8_t sub)
    {
        // A start value that no test expects, so a read that succeeds without filling in `v` is
        // not mistaken for a status of 0.
        uint32_t v = 0xDEAD;
        EXPECT_FALSE(bl.Read(sub, v));
        return v;
    }
    // Returns whether the write asks for a restart, which the core reports to its caller instead
    // of carrying it out. A command that takes time is counted from `now`.
    bool Put(uint8_t sub, uint32_t v)
    {
        bool restart = false;
        EXPECT_FALSE(bl.Write(sub, v, now, restart));
        return restart;
    }
    void Boot(const std::vector<std::string>& args)
    {
        std::string reply;
        EXPECT_TRUE(bl.Command(args, reply)) << reply;
    }
    // Challenges of the known vector, the right answers, the mask, a clear and an erase.
    void Unlock(uint16_t mask = 0xFFFF, bool rightAnswers = true)
    {
        Boot({"quest", "01234567", "89ABCDEF", "DEADBEEF", "0"});
        QuestWords q;
        // The challenges are read back from the core and not taken from the command above, so the
        // answers fit what a programmer would really see.
        for (int i = 0; i < 4; ++i) q[i] = Get(static_cast<uint8_t>(SUB_QUEST1 + i));
        answers = CalcAnswers(kDefaultKey, q);
        // With `rightAnswers` false each answer is one too high, while the keystream below still
        // starts from the right key. A refusal is then due to the answers alone.
        for (int i = 0; i < 4; ++i)
            Put(static_cast<uint8_t>(SUB_ANS1 + i), answers.answers[i] + (rightAnswers ? 0 : 1));
        ks.Init(answers.keystreamKey.data());
        Put(SUB_MASK, mask);
        // The clear brings the status to 0, so what is read after the erase belongs to the erase.
        // The result of the erase is left unchecked here because the tests want different ones:
        // finished, refused, not taken or still running.
        Put(SUB_COMMAND, CMD_CLEAR);
        EXPECT_EQ(Get(SUB_STATUS), 0u);
        Put(SUB_COMMAND, CMD_ERASE);
    }
    // One block as the first programmer sends it: address, program command, the enciphered words.
    uint32_t Block(uint32_t address, const std::vector<uint16_t>& words, bool advance = true)
    {
        Put(SUB_ADDR, address);
        Put(SUB_COMMAND, CMD_PROGRAM);
        // The command just opens the block. Even with refused answers or an address outside the
        // flash the status says running at this point, and the refusal appears after the words
        // have come.
        EXPECT_EQ(Get(SUB_STATUS), 0x0100u);
        // The block is enciphered with a copy of the keystream, and `ks` moves on only if the
        // block was programmed. A failed block can then be sent again with the same keystream
        // words, which is what the core expects.
        Keystream k = ks;
        std::string bytes;
        for (uint16_t w : words) {
            const uint16_t c = static_cast<uint16_t>(w ^ k.NextWord());
            // The low byte goes first: 0x092A travels as 2A 09.
            bytes.push_back(static_cast<char>(c));
            bytes.push_back(static_cast<char>(c >> 8));
        }
        EXPECT_FALSE(bl.WriteBuffer(bytes, now));
        // The status has to be read before the clear below, which sets it back to 0.
        const uint32_t status = Get(SUB_STATUS);
        if (advance && status == 0x0200) ks = k;
        Put(SUB_COMMAND, CMD_CLEAR);
        return status;
    }

    BootloaderCore bl;
    uint64_t now = 0;
    SecurityAnswers answers;
    Keystream ks;
};

TEST(SimulatedBootloader, TheKnownVectorProgramsThePlaintext)
{
    SimBoot b;
    b.Unlock();
    EXPECT_EQ(b.answers.answers, (QuestWords{0xB625DE28, 0x7EDA9BB0, 0x3D4CBB52, 0xB2DCCCCA}));
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0200u);
    // The words {1234, 5678, FFFF, 0000} travel as {092A, 2BFC, 69F9, 6D51}.
    b.Put(SUB_ADDR, 0x3F0000);
    b.Put(SUB_COMMAND, CMD_PROGRAM);
    // Literal bytes in place of Block(), so the core's deciphering is measured against the known
    // vector and not against a Keystream run by the test.
    const std::string wire("\x2A\x09\xFC\x2B\xF9\x69\x51\x6D", 8);
    EXPECT_FALSE(b.bl.WriteBuffer(wire, 0));
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0200u);
    EXPECT_EQ(b.bl.Dump(1), "003F0000 1234\n003F0001 5678\n003F0002 FFFF\n003F0003 0000\n");
    // Programmed words do not make an image valid by themselves; the check command below does.
    EXPECT_FALSE(b.bl.ImageValid());
    b.Put(SUB_COMMAND, CMD_CRC);
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0200u);
    // Each word adds itself plus one, cut to 16 bits: 0xFFFF adds 0 and 0x0000 adds 1, which gives
    // 0x68AF in all. A zero word therefore still changes the check value.
    EXPECT_EQ(b.Get(SUB_CRC), 0x1235u + 0x5679u + 0x0000u + 0x0001u);
    EXPECT_TRUE(b.bl.ImageValid());
    EXPECT_TRUE(b.Put(SUB_COMMAND, CMD_REBOOT));
}

// Each block below has a SimBoot of its own, so faults that were set, flash contents and the place
// in the keystream do not reach the next one.
TEST(SimulatedBootloader, AnswersToWhatTheProgrammersSend)
{
    {
        SCOPED_TRACE("wrong answers: erase and program end with an API error");
        SimBoot b;
        b.Unlock(0xFFFF, false);
        EXPECT_EQ(b.Get(SUB_STATUS), 0x8200u);
        EXPECT_EQ(b.Block(0x3F0000, {1, 2}), 0x8200u);
        EXPECT_EQ(b.bl.Dump(1), "");
    }
    {
        SCOPED_TRACE("a word programmed twice, a block outside the flash, an unerased sector");
        SimBoot b;
        b.Unlock(0x0001);  // only the first sector
        EXPECT_EQ(b.Block(0x3F0000, {1, 2}), 0x0200u);
        // The four refusals differ in cause: 0x3F0001 already holds a word, 0x3EFFFF lies one
        // below the flash, 0x3F1000 is in a sector the mask left out, and the last block starts in
        // the erased sector but ends beyond it.
        EXPECT_EQ(b.Block(0x3F0001, {3}), 0x8200u);
        EXPECT_EQ(b.Block(0x3EFFFF, {3}), 0x8200u);
        EXPECT_EQ(b.Block(0x3F1000, {3}), 0x8200u);
        EXPECT_EQ(b.Block(0x3F0FFF, {3, 4}), 0x8200u);  // crosses into the unerased sector: nothing stored
        EXPECT_EQ(b.Block(0x3F0002, {5}), 0x0200u);      // the keystream stood still for the refusals
        EXPECT_EQ(b.bl.Dump(1), "003F0000 0001\n003F0001 0002\n003F0002 0005\n");
    }
    {
        SCOPED_TRACE("a failed block sent again is programmed once; the next deciphers right");
        SimBoot b;
        // From the second block on, three blocks fail with bit 0x1000 added to finished, hence
        // 0x1200. The first block passes, and so does the fourth try of the second.
        b.Boot({"fail", "2", "3", "0x1000"});
        b.Unlock();
        EXPECT_EQ(b.Block(0x3F0000, {0x11}), 0x0200u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(b.Block(0x3F0001, {0x22, 0x33}), 0x1200u);
        EXPECT_EQ(b.Block(0x3F0001, {0x22, 0x33}), 0x0200u);
        EXPECT_EQ(b.Block(0x3F0003, {0x44}), 0x0200u);
        EXPECT_EQ(b.bl.Dump(1), "003F0000 0011\n003F0001 0022\n003F0002 0033\n003F0003 0044\n");
    }
    {
        SCOPED_TRACE("a block without a program command is refused");
        SimBoot b;
        b.Unlock();
        // With no block open the refusal is an SDO abort of the transfer itself, not a status to
        // be read afterwards.
        EXPECT_EQ(b.bl.WriteBuffer(std::string(4, '\0'), 0), codrv::SdoAbort::DeviceState);
    }
    {
        SCOPED_TRACE("an erase clears the check value and makes the image invalid until command 4");
        SimBoot b;
        EXPECT_TRUE(b.bl.ImageValid());
        b.Unlock();
        EXPECT_FALSE(b.bl.ImageValid());
        // The check command makes the image valid even over flash that was erased and given no
        // words; the block programmed next makes it invalid again.
        b.Put(SUB_COMMAND, CMD_CRC);
        EXPECT_TRUE(b.bl.ImageValid());
        EXPECT_EQ(b.Block(0x3F0000, {7}), 0x0200u);
        EXPECT_FALSE(b.bl.ImageValid());
    }
    {
        SCOPED_TRACE("faults: a command not taken, a hanging one, raw statuses, an erase error, the check value");
        SimBoot b;
        // Erase is command 2 and is ignored once, so the status stays 0 after Unlock. The erase
        // error waits for the next erase that is taken and is then used up: the second erase gives
        // 0x1200, the third 0x0200.
        b.Boot({"notake", "2", "1"});
        b.Boot({"erasefail", "0x1000"});
        b.Boot({"crc", "-1"});
        b.Unlock();
        EXPECT_EQ(b.Get(SUB_STATUS), 0u);
        b.Put(SUB_COMMAND, CMD_ERASE);
        EXPECT_EQ(b.Get(SUB_STATUS), 0x1200u);
        b.Put(SUB_COMMAND, CMD_ERASE);
        EXPECT_EQ(b.Get(SUB_STATUS), 0x0200u);
        EXPECT_EQ(b.Block(0x3F0000, {0}), 0x0200u);
        b.Put(SUB_COMMAND, CMD_CRC);
        EXPECT_EQ(b.Get(SUB_CRC), 0u);  // 1 - 1
        // The forced status lasts for two reads and then the real one returns. Reading the status
        // therefore uses up the fault, and an extra Get here would shift the values expected
        // below.
        b.Boot({"status", "0x0300", "2"});
        EXPECT_EQ(b.Get(SUB_STATUS), 0x0300u);
        EXPECT_EQ(b.Get(SUB_STATUS), 0x0300u);
        EXPECT_EQ(b.Get(SUB_STATUS), 0x0200u);
        // A hanging program command reads as running, just like one that waits for its words, but
        // the words are refused. An unknown command is still taken after it and ends with 0x2200,
        // which the first reading of the status counts as finished without error.
        b.Boot({"hang", "3"});
        b.Put(SUB_COMMAND, CMD_PROGRAM);
        EXPECT_EQ(b.Get(SUB_STATUS), 0x0100u);
        EXPECT_EQ(b.bl.WriteBuffer(std::string(2, '\0'), 0), codrv::SdoAbort::DeviceState);
        b.Put(SUB_COMMAND, 7);
        EXPECT_EQ(b.Get(SUB_STATUS), 0x2200u);
    }
}

TEST(SimulatedBootloader, EraseAndProgramTakeTheirTime)
{
    BootloaderSettings s = Protocol1();
    s.eraseMsPerSector = 10;
    s.programUsPerWord = 1000;
    SimBoot b(s);
    // Mask 0x0003 picks two sectors of 10 ms each, so the erase ends at 20,000,000 ns and one
    // nanosecond earlier it must still be running.
    b.Unlock(0x0003);
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0100u);
    b.bl.Tick(19'999'999);
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0100u);
    b.bl.Tick(20'000'000);
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0200u);
    // Tick moved the core's time but not `now`, from which the next command is counted; left at 0,
    // the programming would start in the past.
    b.now = 20'000'000;
    b.Put(SUB_ADDR, 0x3F0000);
    b.Put(SUB_COMMAND, CMD_PROGRAM);
    // Block() does not fit here, because it clears the status right after sending while the
    // programming has yet to run. Four words of 1000 µs each end 4,000,000 ns after `now`.
    Keystream k = b.ks;
    std::string bytes;
    for (int i = 0; i < 4; ++i) {
        const uint16_t c = static_cast<uint16_t>(i ^ k.NextWord());
        bytes += static_cast<char>(c);
        bytes += static_cast<char>(c >> 8);
    }
    EXPECT_FALSE(b.bl.WriteBuffer(bytes, b.now));
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0100u);
    b.bl.Tick(b.now + 4'000'000);
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0200u);
}

TEST(SimulatedBootloader, TwoCoresTestBlocksAndHashes)
{
    BootloaderSettings s;
    s.protocol = 2;
    s.cores = 2;
    s.cpu = {0x00F9, 0x00F9};
    s.flash = {{0x080000, 0x10000}};
    // One set of test words for each core. In this protocol the programmer writes them to the
    // challenge subindices and the core compares them with its own.
    s.testWords = {{{1, 2, 3, 4}, {5, 6, 7, 8}}};
    SimBoot b(s);
    EXPECT_EQ(b.Get(SUB_VERSION), 2u);
    EXPECT_EQ(b.Get(SUB_CPU_ID), 0x00F9u);
    b.Put(SUB_COMMAND, CMD_CORE2);
    // Bit 0 beside finished tells that core 2 is selected. Later commands on core 2 answer without
    // it, as the 0x0200 of the test block shows.
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0201u);
    for (uint8_t i = 0; i < 4; ++i) b.Put(static_cast<uint8_t>(SUB_QUEST1 + i), 5u + i);
    b.Put(SUB_COMMAND, CMD_TEST_BLOCK);
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0200u);
    b.Put(SUB_QUEST1, 9);
    b.Put(SUB_COMMAND, CMD_TEST_BLOCK);
    EXPECT_EQ(b.Get(SUB_STATUS), 0x1200u);
    // Core 2 erased and programmed; the words are kept as they come.
    b.Put(SUB_COMMAND, CMD_ERASE);
    b.Put(SUB_ADDR, 0x080010);
    b.Put(SUB_COMMAND, CMD_PROGRAM);
    // No answers were given before the erase and no keystream is used: the second protocol takes
    // plain words, low byte first. Its check value is a CRC-32 over the bytes in that same order.
    EXPECT_FALSE(b.bl.WriteBuffer(std::string("\x34\x12\x78\x56", 4), 0));
    b.Put(SUB_COMMAND, CMD_CRC);
    EXPECT_EQ(b.Get(SUB_CRC), Crc32("\x34\x12\x78\x56", 4));
    EXPECT_EQ(b.bl.Dump(2), "00080010 1234\n00080011 5678\n");
    EXPECT_EQ(b.bl.Dump(1), "");
    EXPECT_TRUE(b.bl.ImageValid());  // core 1 was never erased
    b.Put(SUB_COMMAND, CMD_CORE1);
    EXPECT_EQ(b.Get(SUB_STATUS), 0x0200u);
    b.Put(SUB_COMMAND, CMD_ERASE);
    // The image is valid as a whole only if both cores are: core 2 has passed its check, yet the
    // erase of core 1 is enough to make it invalid.
    EXPECT_FALSE(b.bl.ImageValid());

    // A reset forgets the test words and the core; one that keeps 0x2701.03 forgets only the rest.
    for (const bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "0x2701.03 kept" : "all cleared");
        b.Boot({"keepquest1", keep ? "on" : "off"});
        b.Put(SUB_COMMAND, CMD_CORE2);
        // Words other than zero, so that cleared ones can be told from kept ones. They also match
        // no core's test words, so the test block at the end must fail in both passes.
        for (uint8_t i = 0; i < 4; ++i) b.Put(static_cast<uint8_t>(SUB_QUEST1 + i), 0x80u + i);
        b.Boot({"reset"});
        EXPECT_EQ(b.Get(SUB_QUEST1), keep ? 0x80u : 0u);
        for (uint8_t i = 1; i < 4; ++i) EXPECT_EQ(b.Get(static_cast<uint8_t>(SUB_QUEST1 + i)), 0u);
        EXPECT_EQ(b.Get(SUB_STATUS), 0u);
        b.Put(SUB_COMMAND, CMD_TEST_BLOCK);
        EXPECT_EQ(b.Get(SUB_STATUS), 0x1200u) << "core 1's words asked of the words left";
    }
}

// A single `cpu` value serves both cores, and the test words are read as hex without a prefix. The
// refused models have protocol 3, two cores without protocol 2, no flash range, a flash size of
// 17, or a key of three words.
TEST(SimulatedBootloader, SettingsFromTheModel)
{
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(R"(<bootloader protocol="2" cores="2" cpu="0x00F9" units="1" startup_ms="200"
        key="1 2 3 4 5 6 7 8" test1="11111111 22222222 33333333 44444444">
        <flash start="0x080000" size="0x40000"/></bootloader>)"));
    BootloaderSettings s;
    std::string error;
    ASSERT_TRUE(BootloaderSettings::FromXml(doc.child("bootloader"), s, error)) << error;
    EXPECT_EQ(s.protocol, 2);
    EXPECT_EQ(s.cores, 2);
    EXPECT_EQ(s.cpu[1], 0x00F9);
    EXPECT_EQ(s.startupMs, 200u);
    EXPECT_EQ(s.key[7], 8);
    EXPECT_EQ(s.testWords[0][3], 0x44444444u);
    for (const char* bad : {R"(<bootloader protocol="3"><flash start="0" size="16"/></bootloader>)",
                            R"(<bootloader cores="2"><flash start="0" size="16"/></bootloader>)",
                            R"(<bootloader/>)",
                            R"(<bootloader><flash start="0" size="17"/></bootloader>)",
                            R"(<bootloader key="1 2 3"><flash start="0" size="16"/></bootloader>)"}) {
        pugi::xml_document d;
        ASSERT_TRUE(d.load_string(bad));
        EXPECT_FALSE(BootloaderSettings::FromXml(d.child("bootloader"), s, error)) << bad;
    }
}

// ---- the simulated drives' bootloader, reached as the programmers reach it ----

// A drive of the shipped network with its dictionary loaded, talked to by raw SDO exchanges.
struct DriveBootloader {
    // The dictionary has to be loaded before the first exchange, because Abs looks up the driver's
    // number of an object in it.
    explicit DriveBootloader(uint8_t n) : node(n)
    {
        drv.Advance(1100);
        EXPECT_TRUE(drv.LoadFromNode(node));
    }
    int32_t Abs(uint16_t index, uint8_t sub) const { return SimDriver::Find(node, index, sub); }
    CO_OD_ELEM Read(uint16_t index, uint8_t sub) { return drv.Exchange(node, Abs(index, sub), CO_OPERATION_READ); }
    CO_OD_ELEM Write(uint16_t index, uint8_t sub, uint32_t v)
    {
        return drv.Exchange(node, Abs(index, sub), CO_OPERATION_WRITE, v);
    }
    uint32_t Status() { return static_cast<uint32_t>(Read(kBootIndex, SUB_STATUS).value); }
    std::string Mode() { return drv.Sim("node " + std::to_string(node) + " boot mode"); }
    // The status after the command, once it no longer reads "running".
    uint32_t Command(int code, int maxMs = 5000)
    {
        EXPECT_EQ(Write(kBootIndex, SUB_COMMAND, static_cast<uint32_t>(code)).updating, CO_UPDATING_DONE);
        uint32_t status = 0;
        // If the time runs out, the last status is returned with its running bit still set, so a
        // caller's comparison with a finished status fails. CMD_PROGRAM cannot go this way: it
        // reads as running until its words arrive, and those are sent after the command. The tests
        // write it directly.
        drv.RunUntil([&] { return ((status = Status()) & 0x0100) == 0; }, maxMs);
        return status;
    }
    // The words go out as given, so for the first protocol the caller must have enciphered them
    // already.
    void Transmit(const std::vector<uint16_t>& words)
    {
        dll_CO_BufTransferTransmit(words.data(), static_cast<uint16_t>(words.size()), node);
    }
    std::string Dump(int core) { return BootDump(drv.Dir(), node, core); }
    // Into the bootloader as the programmers go: 1 written to 0x2700.00, the start-up waited for.
    void EnterBootloader()
    {
        EXPECT_EQ(Write(kInterpIndex, 0, 1).updating, CO_UPDATING_DONE);
        EXPECT_TRUE(drv.RunUntil([&] { return Mode() == "bootloader"; }, 1000));
    }

    SimDriver drv;
    uint8_t node;
};

TEST(DriveBootloader, AFirstProtocolSessionByRawSdoAndBlockTransfer)
{
    DriveBootloader d(3);
    // A processor type of 0 means that the application is answering; a value other than 0 shows
    // that the bootloader has taken over.
    EXPECT_EQ(d.Read(kBootIndex, SUB_CPU_ID).value, 0) << "the application answers 0";
    d.EnterBootloader();
    EXPECT_EQ(d.Read(kInterpIndex, 0).value, 1);
    EXPECT_EQ(d.Read(kBootIndex, SUB_CPU_ID).value, 2);
    EXPECT_EQ(d.Read(kBootIndex, SUB_VERSION).value, 1);
    d.drv.Sim("node 3 boot quest 01234567 89ABCDEF DEADBEEF 0");
    const QuestWords q = {0x01234567, 0x89ABCDEF, 0xDEADBEEF, 0};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(static_cast<uint32_t>(d.Read(kBootIndex, uint8_t(SUB_QUEST1 + i)).value), q[i]);
    const QuestWords answers = {0xB625DE28, 0x7EDA9BB0, 0x3D4CBB52, 0xB2DCCCCA};
    for (int i = 0; i < 4; ++i) d.Write(kBootIndex, uint8_t(SUB_ANS1 + i), answers[i]);
    d.Write(kBootIndex, SUB_MASK, 0xFFFF);
    EXPECT_EQ(d.Command(CMD_CLEAR), 0u);
    EXPECT_EQ(d.Command(CMD_ERASE), 0x0200u);
    EXPECT_EQ(d.Command(CMD_CLEAR), 0u);
    d.Write(kBootIndex, SUB_ADDR, 0x3D8000);
    EXPECT_EQ(d.Write(kBootIndex, SUB_COMMAND, CMD_PROGRAM).updating, CO_UPDATING_DONE);
    EXPECT_EQ(d.Status(), 0x0100u);
    d.Transmit({0x092A, 0x2BFC, 0x69F9, 0x6D51});
    uint32_t status = 0;
    EXPECT_TRUE(d.drv.RunUntil([&] { return (status = d.Status()) != 0x0100; }, 2000));
    EXPECT_EQ(status, 0x0200u);
    EXPECT_EQ(d.Dump(1), "003D8000 1234\n003D8001 5678\n003D8002 FFFF\n003D8003 0000\n");
    EXPECT_EQ(d.Command(CMD_CRC), 0x0200u);
    EXPECT_EQ(static_cast<uint32_t>(d.Read(kBootIndex, SUB_CRC).value), 0x1235u + 0x5679u + 0u + 1u);
}

TEST(DriveBootloader, TheNodeStaysThroughBothRestartsAndIsIdentifiedAgain)
{
    DriveBootloader d(3);
    const CO_NODE_INFO before = d.drv.Identify(3);
    EXPECT_EQ(d.Write(kInterpIndex, 0, 1).updating, CO_UPDATING_DONE);
    // The start-up: no answer, the heartbeats go on.
    int absent = 0;
    for (int t = 0; t < 250; ++t) {
        d.drv.Advance(1);
        // Counts the milliseconds in which the driver does not see the node. The second loop,
        // after the application is back, adds to the same counter, and the sum must be 0.
        absent += !SimDriver::Present(3);
    }
    // The start-up takes longer than the 250 ms run so far, so the loop above lay wholly within
    // it.
    EXPECT_EQ(d.Mode(), "starting");
    EXPECT_TRUE(d.drv.RunUntil([&] { return d.Mode() == "bootloader"; }, 200));
    EXPECT_NE(d.Read(kBootIndex, SUB_CPU_ID).value, 0);
    // Anything else the application serves is missing now.
    const CO_OD_ELEM other = d.Read(0x2610, 1);
    EXPECT_EQ(other.updating, CO_UPDATING_ERROR);
    // A fresh drive's image is valid: command 5 brings the application back.
    EXPECT_EQ(d.Write(kBootIndex, SUB_COMMAND, CMD_REBOOT).updating, CO_UPDATING_DONE);
    EXPECT_TRUE(d.drv.RunUntil([&] { return d.Mode() == "application"; }, 1000));
    for (int t = 0; t < 50; ++t) {
        d.drv.Advance(1);
        absent += !SimDriver::Present(3);
    }
    EXPECT_EQ(absent, 0);
    EXPECT_EQ(d.Read(kBootIndex, SUB_CPU_ID).value, 0);
    const CO_NODE_INFO after = d.drv.Identify(3);
    EXPECT_EQ(after.product_code, before.product_code);
    EXPECT_EQ(after.revision, before.revision);
}

TEST(DriveBootloader, AnInvalidImageKeepsTheBootloaderOverRestarts)
{
    DriveBootloader d(3);
    d.EnterBootloader();
    d.drv.Sim("node 3 boot quest 01234567 89ABCDEF DEADBEEF 0");
    const QuestWords answers = {0xB625DE28, 0x7EDA9BB0, 0x3D4CBB52, 0xB2DCCCCA};
    for (int i = 0; i < 4; ++i) d.Write(kBootIndex, uint8_t(SUB_ANS1 + i), answers[i]);
    EXPECT_EQ(d.Command(CMD_ERASE), 0x0200u);
    // After the erase the restart finds no valid image and ends in the bootloader again. The power
    // cycle below does the same, passing through "starting" on its way.
    EXPECT_EQ(d.Write(kBootIndex, SUB_COMMAND, CMD_REBOOT).updating, CO_UPDATING_DONE);
    d.drv.Advance(600);
    EXPECT_EQ(d.Mode(), "bootloader");
    d.drv.Sim("node 3 reboot");
    EXPECT_EQ(d.Mode(), "starting");
    d.drv.Advance(400);
    EXPECT_EQ(d.Mode(), "bootloader");
    // The wrong answer of a new session refuses the erase.
    d.Write(kBootIndex, SUB_ANS1, 0);
    EXPECT_EQ(d.Command(CMD_ERASE), 0x8200u);
}

TEST(DriveBootloader, TheDualCoreProtocol)
{
    DriveBootloader d(9);
    EXPECT_EQ(d.Read(kBootIndex, SUB_VERSION).value, 2) << "the application tells the programmer's protocol";
    d.EnterBootloader();
    EXPECT_EQ(d.Read(kBootIndex, SUB_CPU_ID).value, 0x00F9);
    EXPECT_EQ(d.Command(CMD_CORE2), 0x0201u);
    // These have to be the words that the model of node 9 holds for core 2; with one of them
    // changed, the same command ends in 0x1200.
    const uint32_t test2[4] = {0x0F1E2D3C, 0x4B5A6978, 0x8796A5B4, 0xC3D2E1F0};
    for (int i = 0; i < 4; ++i) d.Write(kBootIndex, uint8_t(SUB_QUEST1 + i), test2[i]);
    EXPECT_EQ(d.Command(CMD_TEST_BLOCK), 0x0200u);
    d.Write(kBootIndex, SUB_QUEST1, 0);
    EXPECT_EQ(d.Command(CMD_TEST_BLOCK), 0x1200u);
    // Core 2 erased and given two words; core 1 left alone.
    EXPECT_EQ(d.Command(CMD_ERASE, 2000), 0x0200u);
    EXPECT_EQ(d.Command(CMD_CLEAR), 0u);
    d.Write(kBootIndex, SUB_ADDR, 0x080100);
    d.Write(kBootIndex, SUB_COMMAND, CMD_PROGRAM);
    d.Transmit({0xAAAA, 0x5555});
    d.drv.RunUntil([&] { return d.Status() != 0x0100; }, 1000);
    EXPECT_EQ(d.Command(CMD_CRC), 0x0200u);
    EXPECT_EQ(static_cast<uint32_t>(d.Read(kBootIndex, SUB_CRC).value), Crc32("\xAA\xAA\x55\x55", 4));
    EXPECT_EQ(d.Dump(2), "00080100 AAAA\n00080101 5555\n");
    EXPECT_EQ(d.Dump(1), "");
    EXPECT_EQ(d.Command(CMD_CORE1), 0x0200u);
    // Each core has its own check value, so the CRC just calculated for core 2 must not show once
    // core 1 is selected.
    EXPECT_EQ(d.Read(kBootIndex, SUB_CRC).value, 0) << "core 1 has no check value yet";
}

}  // namespace
