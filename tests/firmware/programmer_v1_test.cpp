// The first programmer's run against a scripted driver: the whole dialogue, the bound of every
// step (refusals, failed answers, a bootloader that never finishes, never clears, never takes a
// command), block retries, the check value, the processor type and the stop; then runs on the
// simulated servo drive.
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "common/Paths.h"
#include "firmware/ImageLoader.h"
#include "firmware/ProgrammerV1.h"
#include "support/TestDirs.h"
#include "support/SimDriver.h"
#include "tests/firmware/FakeProgrammerLink.h"
#include "tests/firmware/ProgrammerFixtures.h"

#include <QProcess>
#include <gtest/gtest.h>

#include <iostream>

namespace {

using F = FakeProgrammerLink;

struct RecordingSink : ProgrammerV1Sink {
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void SetMaskText(const std::string& text) override { mask = text; }
    void SetKeyTexts(const std::array<std::string, 8>& texts) override { keys = texts; }
    void RunEnded() override { ++ended; }
    std::vector<std::string> lines;
    std::string mask;
    std::array<std::string, 8> keys;
    int ended = 0;
};

// A run against the scripted driver; Fresh() starts over with a new driver, machine and window.
struct ProgrammerV1Run : ProgrammerRunFixture<ProgrammerV1, RecordingSink, ProgrammerV1Setup, F> {
    void SetUp() override { Fresh(); }

    void Fresh()
    {
        link = std::make_shared<F>();
        NewMachine();
        setup = ProgrammerV1Setup();
        auto image = std::make_shared<SectionList>();
        image->Sections = {{0x3F0000, std::vector<uint16_t>(300, 0x1234)}, {0x3F8000, {1, 2, 3}}};
        setup.node = 5;
        setup.objects = F::Objects();
        setup.keyTexts = {"C3A5", "C3A5", "C3A5", "C3A5", "C3A5", "C3A5", "C3A5", "12G4"};
        setup.cpuIndex = 1;
        setup.image = image;
        link->values[F::CPU_ID] = 2;
        link->values[F::VERSION] = 1;
        link->values[F::ERASE_MASK] = 0x00FF;
        link->checkValue = image->ImageChecksum();
    }
    // Go, then steps until the run is over (or `maxSteps`), the clock moving 2 ms a step; `each`
    // runs after every step. The number of steps.
    int Run(const std::function<void()>& each = nullptr, int maxSteps = 200000)
    {
        machine->Go(setup, false);
        int steps = 0;
        while (steps < maxSteps) {
            machine->Step();
            if (each) each();
            link->now += 2;
            ++steps;
            if (machine->Idle()) break;
        }
        machine->Step();  // state 0's entry
        ProcessPostedGuiWork();
        return steps;
    }
    int LinesLike(const std::string& text) const
    {
        return static_cast<int>(std::count(sink.lines.begin(), sink.lines.end(), text));
    }
};

TEST_F(ProgrammerV1Run, APlainRunProgramsEveryBlockAndReboots)
{
    Run();
    EXPECT_EQ(machine->ProgrammingDone(), 1);
    EXPECT_EQ(machine->ErrorFlag(), 0);
    EXPECT_EQ(sink.ended, 1);
    // Blocks of at most 256 words, never across a section.
    ASSERT_EQ(link->blocks.size(), 3u);
    EXPECT_EQ(link->blocks[0].size(), 256u);
    EXPECT_EQ(link->blocks[1].size(), 44u);
    EXPECT_EQ(link->blocks[2].size(), 3u);
    EXPECT_EQ(link->Count(3), 3);
    EXPECT_EQ(link->Count(2), 1);
    EXPECT_EQ(link->Count(4), 1);
    EXPECT_EQ(link->Count(5), 1);
    EXPECT_EQ(link->commands.back(), 5u);
    // The addresses written: the start of each block.
    std::vector<uint32_t> addresses;
    for (const auto& r : link->requests)
        if (r.abs == F::ADDR) addresses.push_back(r.value);
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0x3F0000, 0x3F0100, 0x3F8000}));
    // The mask the device reported went to the bootloader and into the field.
    EXPECT_EQ(link->values[F::MASK], 0x00FFu);
    EXPECT_EQ(sink.mask, "00FF");
    EXPECT_TRUE(HasLine("От устройства получена маска стираемых секторов: 00FF"));
    // The key fields are rewritten with the words used.
    EXPECT_EQ(sink.keys[7], "0004");
    EXPECT_TRUE(HasLine("Программирование завершено"));
    EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
    for (uint8_t n : link->nodes) EXPECT_EQ(n, 5);
    // The lines also stay with the machine for those who drive it without a window.
    EXPECT_EQ(machine->Lines(), sink.lines);
}

TEST_F(ProgrammerV1Run, BoundsOfRefusalsAndFailedAnswers)
{
    const struct {
        const char* name;
        int32_t abs;
        bool refusals;
        int count;
        bool force;
        const char* error;  // nullptr: the run goes through
    } cases[] = {
        {"11 refusals of the version", F::VERSION, true, 11, true, nullptr},
        {"12 refusals of the version", F::VERSION, true, 12, true, "Ошибка отправки сообщения VERSION"},
        {"11 failed answers of the version", F::VERSION, false, 11, true, nullptr},
        {"12 failed answers of the version", F::VERSION, false, 12, true,
         "Ошибка получения ответа VERSION, sdo не возвращается"},
        {"402 failed interpreter answers", F::INTERP, false, 402, false,
         "Ошибка получения ответа status, sdo не возвращается"},
        {"401 failed interpreter answers", F::INTERP, false, 401, false, nullptr},
        {"12 failed answers of an answer word", F::ANS2, false, 12, true,
         "Ошибка получения ответа ANS2, SDO не возвращается"},
        {"12 refusals of the address", F::ADDR, true, 12, true, "Ошибка отправки сообщения 0x2701.0xB addr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        setup.forceInterp = c.force;
        (c.refusals ? link->refuse : link->fail)[c.abs] = c.count;
        Run();
        EXPECT_EQ(machine->ProgrammingDone(), c.error ? 0 : 1);
        EXPECT_EQ(machine->ErrorFlag(), c.error ? 1 : 0);
        if (c.error) {
            EXPECT_EQ(LastLine(), c.error);
            EXPECT_EQ(link->Count(5), 0) << "a failed run sends no reboot";
        }
    }
}

TEST_F(ProgrammerV1Run, StatusReadsAfterEraseAndBlocksAreAskedFourHundredAndOneTimes)
{
    for (const uint32_t command : {2u, 3u}) {
        for (const int failures : {401, 402}) {
            SCOPED_TRACE(testing::Message() << "command " << command << ", " << failures << " failures");
            Fresh();
            bool armed = false;
            link->onCommand = [&](uint32_t c) {
                if (c == command && !armed) {
                    armed = true;
                    link->fail[F::STATUS] = failures;
                }
                return false;
            };
            Run();
            if (failures == 401) {
                EXPECT_EQ(machine->ProgrammingDone(), 1);
            } else {
                EXPECT_EQ(LastLine(), "Ошибка получения ответа status, sdo не возвращается");
                EXPECT_EQ(machine->ErrorFlag(), 1);
            }
        }
    }
}

TEST_F(ProgrammerV1Run, ADriverThatGivesNoCopyEndsTheRun)
{
    link->driverFails[F::ANS1] = true;
    Run();
    EXPECT_EQ(LastLine(), "Ошибка получения ответа ANS1, DLL недоступна");
    EXPECT_EQ(machine->ErrorFlag(), 1);
}

TEST_F(ProgrammerV1Run, ABootloaderThatNeverFinishesIsGivenUp)
{
    // The status the bootloader answers after a command, for ever.
    const struct {
        const char* name;
        uint32_t command;
        uint32_t status;
        const char* error;
        int64_t minMs, maxMs;
        int commandsSent;  // -1: not counted
    } cases[] = {
        {"erase running for ever", 2, 0x0100, "Ошибка: контроллер слишком долго выполняет команду 'Очистить Flash-память'",
         20000, 21000, -1},
        {"a block running for ever", 3, 0x0100,
         "Ошибка: контроллер слишком долго выполняет команду 'Прошить Flash-память'", 60000, 61000, -1},
        // A status without bit 8 or 9 is named at once, not looked at again until the time bound.
        {"an erase status that tells nothing", 2, 0x0005, "Ошибка: контроллер вернул непонятный статус 0x0005", 0, 100,
         -1},
        {"a block status that tells nothing", 3, 0x0400, "Ошибка: контроллер вернул непонятный статус 0x0400", 0, 100,
         -1},
        {"a status that never clears", 1, 0x0200, "Ошибка: контроллер слишком долго выполняет команду 'Сбросить статус'",
         0, 1000, 11},
        {"an erase never taken", 2, 0, "Ошибка: контроллер не воспринимает команду 'Очистить Flash-память'", 0, 1000, 11},
        {"a program command never taken", 3, 0, "Ошибка: контроллер не воспринимает команду 'Прошить Flash-память'", 0,
         1000, 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        link->onCommand = [&](uint32_t code) {
            if (code != c.command) return false;
            link->values[F::STATUS] = c.status;
            return true;
        };
        int64_t started = -1;
        Run([&] {
            if (started < 0 && machine->State() == ProgrammerV1::SET_CMD_ERASE) started = link->now;
        });
        EXPECT_EQ(LastLine(), c.error);
        EXPECT_EQ(machine->ErrorFlag(), 1);
        EXPECT_GE(link->now - started, c.minMs);
        EXPECT_LE(link->now - started, c.maxMs + 1500);
        if (c.commandsSent >= 0) {
            EXPECT_EQ(link->Count(c.command), c.commandsSent);
        }
    }
}

TEST_F(ProgrammerV1Run, BlockRetriesAreBoundedAndNameTheBlock)
{
    for (int failures : {10, 11}) {
        SCOPED_TRACE(failures);
        Fresh();
        int left = failures;
        link->onBlock = [&] {
            // The second block (44 words) fails `failures` times with a CRC error.
            if (link->blocks.back().size() == 44 && left > 0) {
                --left;
                link->values[F::STATUS] = 0x1200;
            }
        };
        Run();
        EXPECT_EQ(LinesLike("Ошибка программирования по адресу 0x003F0100: CRC_ERR, пробуем снова..."), 10);
        if (failures == 10) {
            EXPECT_EQ(machine->ProgrammingDone(), 1);
            EXPECT_EQ(machine->BufErrors(), 10);
        } else {
            EXPECT_EQ(LastLine(), "Слишком много попыток программирования");
            EXPECT_EQ(link->Count(5), 0);
        }
        // The same enciphered block went out again each time.
        for (size_t i = 2; i < link->blocks.size() && link->blocks[i].size() == 44; ++i)
            EXPECT_EQ(link->blocks[i], link->blocks[1]);
    }
}

TEST_F(ProgrammerV1Run, ABootUpBetweenTheBootloadersFirstAnswerAndTheRebootEndsTheRun)
{
    // The node's boot-up count goes up (once unless said) before the step that enters the state.
    // Entering programming mode gives the bootloader's own boot-up; a further one before the
    // bootloader answers is a restart on the way, and what answers may be another drive's bootloader.
    // The bootloader restarts only once it has answered the reboot command: a boot-up before that
    // answer is another drive's (one swapped in), which the command's answer does not reboot.
    const struct {
        int32_t state;
        bool ends;
        uint32_t bootUps = 1;
    } cases[] = {
        {ProgrammerV1::GET_CPU_ID, false},  // the bootloader's own start
        {ProgrammerV1::GET_CPU_ID, true, 2},  // and a power cycle
        {ProgrammerV1::GET_QUEST1, true},
        {ProgrammerV1::SET_CMD_ERASE, true},
        {ProgrammerV1::SEND_DATA, true},
        {ProgrammerV1::SET_CMD_CRC_CALC, true},
        {ProgrammerV1::SET_CMD_REBOOT_ANS, true},  // the command sent, its answer not seen yet
        {ProgrammerV1::VALIDATE_OD, false},  // after the reboot command's answer: expected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.state) + ", boot-ups " + std::to_string(c.bootUps));
        Fresh();
        bool done = false;
        Run([&] {
            if (!done && machine->State() == c.state) {
                done = true;
                link->bootUps += c.bootUps;
            }
        });
        ASSERT_TRUE(done);
        if (!c.ends) {
            EXPECT_EQ(machine->ProgrammingDone(), 1);
            EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
            continue;
        }
        EXPECT_EQ(LastLine(), "Ошибка: контроллер перезапустился во время прошивки");
        EXPECT_EQ(machine->ErrorFlag(), 1);
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        EXPECT_FALSE(HasLine("ПО контроллера успешно обновлено"));
        if (c.state == ProgrammerV1::SET_CMD_REBOOT_ANS) continue;  // the image was checked before
        EXPECT_FALSE(HasLine("Программирование завершено"));
        EXPECT_EQ(link->Count(5), 0) << "no reboot";
    }
}

TEST_F(ProgrammerV1Run, ACheckValueOffByOneSendsNoReboot)
{
    link->checkValue += 1;
    Run();
    EXPECT_EQ(LastLine(), "Контрольная сумма всей прошивки не сошлась. Что-то не то, надо перепрошить заново.");
    EXPECT_EQ(link->Count(5), 0);
    EXPECT_EQ(machine->ProgrammingDone(), 0);
}

TEST_F(ProgrammerV1Run, TheProcessorTypeIsReadAgainFiveTimes)
{
    for (int mismatches : {5, 6}) {
        SCOPED_TRACE(mismatches);
        Fresh();
        link->reads[F::CPU_ID] = std::deque<uint32_t>(static_cast<size_t>(mismatches), 0xF001);
        link->reads[F::CPU_ID].push_back(2);
        const int steps = Run();
        int cpuReads = 0;
        for (const auto& r : link->requests) cpuReads += r.abs == F::CPU_ID;
        EXPECT_EQ(cpuReads, 6);
        if (mismatches == 5) {
            EXPECT_EQ(machine->ProgrammingDone(), 1);
        } else {
            EXPECT_EQ(sink.lines[sink.lines.size() - 2], "Ошибка, не совпадает тип процессора (24/28/K1921VK01T)!");
            EXPECT_EQ(LastLine(), "Прочитанное значение:61441");
            EXPECT_EQ(link->Count(2), 0) << "nothing erased";
            EXPECT_GE(steps, 6 * 502);
        }
    }
}

TEST_F(ProgrammerV1Run, ABusyInterpreterRefusesUnlessForced)
{
    setup.forceInterp = false;
    link->values[F::INTERP] = 1;
    Run();
    const std::vector<std::string> tail(sink.lines.end() - 3, sink.lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Интерпретатор занят. Возможно, уже идет прошивка.",
                                              "Если вы уверены,  что не идет,", "включите 'Интерпр. принудительно'"}));
    for (const auto& r : link->requests) EXPECT_FALSE(r.abs == F::INTERP && r.operation == 2);
}

TEST_F(ProgrammerV1Run, EraseMaskRules)
{
    {
        SCOPED_TRACE("zero from the device");
        link->values[F::ERASE_MASK] = 0;
        Run();
        EXPECT_TRUE(HasLine("Устройство вернуло нулевую маску стираемых секторов"));
        EXPECT_EQ(link->values[F::MASK], 0xFFFFu);
        EXPECT_EQ(machine->ProgrammingDone(), 1);
    }
    {
        SCOPED_TRACE("no such object");
        Fresh();
        setup.objects.eraseMask = -1;
        Run();
        EXPECT_EQ(sink.lines[3], "В словаре устройства отсутствует объект 2702.00 с маской стираемых секторов");
        EXPECT_EQ(sink.mask, "FFFF");
        EXPECT_EQ(machine->ProgrammingDone(), 1);
    }
    {
        SCOPED_TRACE("the user's mask");
        Fresh();
        setup.setMask = true;
        setup.maskText = "a5";
        Run();
        EXPECT_EQ(link->values[F::MASK], 0xA5u);
        for (const auto& r : link->requests) EXPECT_NE(r.abs, F::ERASE_MASK);
    }
    {
        SCOPED_TRACE("no answer: the default, and the run goes on");
        Fresh();
        link->fail[F::ERASE_MASK] = 12;
        Run();
        EXPECT_EQ(machine->ProgrammingDone(), 1);
        EXPECT_EQ(link->values[F::MASK], 0xFFFFu);
        EXPECT_EQ(LinesLike("Ошибка получения ответа ERASE_MASK, sdo не возвращается"), 1);
    }
}

TEST_F(ProgrammerV1Run, StopEndsTheRunAtTheNextStep)
{
    const struct {
        const char* name;
        std::function<bool(ProgrammerV1Run&)> at;
        std::vector<std::string> ending;
    } cases[] = {
        {"in the blocks", [](ProgrammerV1Run& r) { return r.link->blocks.size() >= 2; },
         {"Процесс прерван пользователем!"}},
        // The image was checked, the reboot not sent: the device stays in its bootloader.
        {"right before the reboot command",
         [](ProgrammerV1Run& r) { return r.machine->State() == ProgrammerV1::SET_CMD_REBOOT; },
         {"Процесс прерван пользователем!",
          "Контроллер остался в режиме программирования: перезагрузите его (\"Ручной ребут\")"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        machine->Go(setup, false);
        while (!c.at(*this) && !machine->Idle()) {
            machine->Step();
            link->now += 2;
        }
        const size_t sent = link->requests.size();
        machine->Stop();
        machine->Step();
        EXPECT_TRUE(machine->Idle());
        for (int i = 0; i < 100; ++i) machine->Step();
        ProcessPostedGuiWork();
        EXPECT_EQ(link->requests.size(), sent) << "nothing more goes to the device";
        EXPECT_EQ(link->Count(5), 0);
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        ASSERT_GE(sink.lines.size(), c.ending.size());
        EXPECT_EQ(std::vector<std::string>(sink.lines.end() - static_cast<std::ptrdiff_t>(c.ending.size()),
                                           sink.lines.end()),
                  c.ending);
        EXPECT_STREQ(machine->StateText(), "Свободен");
        EXPECT_EQ(sink.ended, 1);
    }
}

// A block the driver gave up (an abort, a time-out) is counted and named in the state line at once,
// long before the bootloader's status bound ends the run with its own text.
TEST_F(ProgrammerV1Run, ABlockTheDriverCouldNotSendIsShownAtOnce)
{
    link->onCommand = [this](uint32_t code) {
        if (code != 3) return false;
        link->values[F::STATUS] = 0x0100;  // waits for a block that never comes
        return true;
    };
    link->onBlock = [this] { link->transmitState = ProgrammerLink::BlockSend::Failed; };
    int sdoErrors = -1;
    std::string note;
    int stepsAfterBlock = -1;
    Run([&] {
        if (link->blocks.empty()) return;
        if (++stepsAfterBlock == 5) {
            sdoErrors = machine->SdoErrors();
            note = machine->RetryNote();
        }
    });
    EXPECT_EQ(sdoErrors, 1) << "counted once, at once";
    EXPECT_EQ(note, "блок данных не передан");
    EXPECT_EQ(machine->SdoErrors(), 1);
    EXPECT_EQ(LastLine(), "Ошибка: контроллер слишком долго выполняет команду 'Прошить Flash-память'") << "the bound stays";
    EXPECT_EQ(machine->RetryNote(), "");
}

TEST_F(ProgrammerV1Run, TheSpeedIgnoresBlocksOfNoTime)
{
    // Every block finishes in the step its status is read: some at the same clock reading.
    link->onBlock = [this] { link->now -= 2; };
    Run();
    EXPECT_EQ(machine->ProgrammingDone(), 1);
    EXPECT_GE(machine->Speed(), 0);
}

// ---- runs on the simulated drive ----

struct SimProgramming : SimProgrammerFixture<ProgrammerV1, RecordingSink, ProgrammerV1Setup> {
    SimProgramming() : SimProgrammerFixture(3) {}

    void SetUp() override { Fresh(); }
    // A new machine and window on freshly powered drives.
    void Fresh()
    {
        ProcessPostedGuiWork();
        SimDriver::Sim("network reset");
        link->requests.clear();
        NewMachine();
    }
    // The node's dictionary, the setup of a plain run and an image of `words` words from the start
    // of the SD-4's flash in sections of its own.
    void Prepare(std::vector<TOutFileDataItem> sections)
    {
        drv.Advance(1100);
        ASSERT_TRUE(drv.LoadFromNode(node));
        BuildNodeOd(node);
        ASSERT_FALSE(FindProgrammerV1Objects(CO_OD[node], setup.objects).has_value());
        setup.node = node;
        setup.keyTexts.fill("C3A5");
        setup.cpuIndex = 1;
        auto image = std::make_shared<SectionList>();
        image->Sections = std::move(sections);
        setup.image = image;
    }
    // Steps every 2 ms of bus time until the run is over.
    void Run(int maxSteps = 200000)
    {
        machine->Go(setup, false);
        StepsToEnd(maxSteps);
    }
    SweepRun ShortRunSweep(int& runs, int& successes);
    // Go, then steps; the drive is power-cycled before the step once `at` holds. Whether it was.
    bool RunWithRestart(const std::function<bool()>& at)
    {
        machine->Go(setup, false);
        bool restarted = false;
        for (int i = 0; i < 200000 && !(i > 0 && machine->Idle()); ++i) {
            if (!restarted && at()) {
                restarted = true;
                SimDriver::Sim("node 3 reboot");
            }
            machine->Step();
            drv.Advance(2);
        }
        machine->Step();
        ProcessPostedGuiWork();
        return restarted;
    }
};

TEST_F(SimProgramming, APlainRunLeavesTheImageInTheFlashAndTheApplicationRunning)
{
    Prepare({{0x3D8000, Pattern(700, 1)}, {0x3E0000, Pattern(5, 2)}});
    Run();
    EXPECT_EQ(machine->ProgrammingDone(), 1) << (sink.lines.empty() ? "" : sink.lines.back());
    EXPECT_EQ(machine->ErrorFlag(), 0);
    EXPECT_EQ(BootDump(drv.Dir(), node, 1), DumpOf(*setup.image));
    EXPECT_TRUE(drv.RunUntil([&] { return Mode() == "application"; }, 1000));
    for (const auto& [n, abs] : link->requests) EXPECT_EQ(n, node);
}

TEST_F(SimProgramming, FailuresOfTheDeviceLeaveItInItsBootloader)
{
    const struct {
        const char* name;
        std::vector<std::string> faults;
        const char* line;
        bool force = true;
    } cases[] = {
        {"a busy interpreter", {"set 0x2700 0 2"}, "включите 'Интерпр. принудительно'", false},
        {"an erase error", {"boot erasefail 0x1000"}, "Ошибка программирования: CRC_ERR"},
        {"a block failing eleven times", {"boot fail 2 11 0x8000"}, "Слишком много попыток программирования"},
        {"a check value off by one", {"boot crc 1"},
         "Контрольная сумма всей прошивки не сошлась. Что-то не то, надо перепрошить заново."},
        {"another processor", {"boot cpu 1 0xF001"}, "Прочитанное значение:61441"},
        {"a program command that never ends", {"boot hang 3"},
         "Ошибка: контроллер слишком долго выполняет команду 'Прошить Flash-память'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Prepare({{0x3D8000, Pattern(600, 3)}});
        setup.forceInterp = c.force;
        for (const auto& f : c.faults) SimDriver::Sim("node 3 " + f);
        Run();
        EXPECT_EQ(sink.lines.empty() ? "" : sink.lines.back(), c.line);
        EXPECT_FALSE(HasLineIn(sink.lines, "Контроллер перезапустился при переходе в режим программирования"));
        EXPECT_EQ(machine->ErrorFlag(), 1);
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        drv.Advance(1000);
        EXPECT_EQ(Mode(), c.force ? "bootloader" : "application") << "no reboot was sent";
    }
}

// The drive is power-cycled at a point of the run: the run ends saying so, never with the success
// lines, and the flash holds no more than the blocks sent before (in order, from the image).
TEST_F(SimProgramming, ADeviceThatRestartsEndsTheRun)
{
    using P = ProgrammerV1;
    const struct {
        const char* name;
        std::function<bool(P&)> at;  // the restart comes before the step once this holds
    } cases[] = {
        {"after the erase", [](P& m) { return m.State() == P::PROGRAM_PREPARE; }},
        {"in the first block", [](P& m) { return m.State() == P::SEND_DATA && m.PacketsSent() == 0; }},
        {"mid-image", [](P& m) { return m.State() == P::SET_ADDR && m.PacketsSent() == 4; }},
        {"before the check value", [](P& m) { return m.State() == P::SET_CMD_CRC_CALC; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Prepare({{0x3D8000, Pattern(2000, 8)}});
        ASSERT_TRUE(RunWithRestart([&] { return c.at(*machine); }));
        EXPECT_EQ(sink.lines.back(), "Ошибка: контроллер перезапустился во время прошивки");
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        EXPECT_EQ(machine->ErrorFlag(), 1);
        for (const char* success : {"Программирование завершено", "ПО контроллера успешно обновлено"})
            EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), success), 0) << success;
        const std::string flash = BootDump(drv.Dir(), node, 1);
        EXPECT_EQ(DumpOf(*setup.image).rfind(flash, 0), 0u) << "only the image's first blocks:\n" << flash;
        drv.Advance(1000);
        EXPECT_EQ(Mode(), "bootloader") << "no reboot was sent";
    }
}

TEST_F(SimProgramming, ABlockFailingTenTimesGoesThrough)
{
    Prepare({{0x3D8000, Pattern(600, 4)}});
    SimDriver::Sim("node 3 boot fail 2 10 0x1000");
    Run();
    EXPECT_EQ(machine->ProgrammingDone(), 1);
    EXPECT_EQ(BootDump(drv.Dir(), node, 1), DumpOf(*setup.image));
    EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(),
                         "Ошибка программирования по адресу 0x003D8100: CRC_ERR, пробуем снова..."),
              10);
}

TEST_F(SimProgramming, StopInTheMiddleOfTheBlocks)
{
    Prepare({{0x3D8000, Pattern(2000, 5)}});
    machine->Go(setup, false);
    StepsWhile([&] { return machine->PacketsSent() < 3; });
    machine->Stop();
    const size_t sent = link->requests.size();
    for (int i = 0; i < 500; ++i) {
        machine->Step();
        drv.Advance(2);
    }
    EXPECT_TRUE(machine->Idle());
    EXPECT_EQ(link->requests.size(), sent);
    EXPECT_EQ(Mode(), "bootloader");
    EXPECT_EQ(machine->ProgrammingDone(), 0);
}

TEST_F(SimProgramming, AListedImageBringsItsDictionaryModel)
{
    // The new firmware's model: 0x2800.08 gone, 0x2802.00 new.
    ASSERT_NO_FATAL_FAILURE(WriteVariantModel(
        fs::path(MOVARA_BIN_DIR) / "simnet" / "sd4.xml", "<e sub=\"8\" text=\"274\" type=\"U32\" access=\"rw\"/>",
        "<e index=\"0x2802\" group=\"12\" text=\"277\" type=\"U16\" access=\"rw\" value=\"77\" def=\"77\"/>",
        drv.Dir() / "new.xml"));
    const auto has = [](const char* object) {
        std::string reply;
        return SimCommand(std::string("node 3 get ") + object, &reply) == 0;
    };
    const std::string hash = SimDriver::Sim("node 3 get 0x2007 1");
    Prepare({{0x3D8000, Pattern(600, 6)}});
    const uint32_t check = setup.image->ImageChecksum();

    // Another image is listed: this one keeps the model.
    SimDriver::Sim("node 3 boot variant " + std::to_string(check + 1) + " " + PathText(drv.Dir() / "new.xml"));
    Run();
    ASSERT_EQ(machine->ProgrammingDone(), 1);
    ASSERT_TRUE(drv.RunUntil([&] { return Mode() == "application"; }, 2000));
    EXPECT_TRUE(has("0x2800 8"));
    EXPECT_FALSE(has("0x2802 0"));
    EXPECT_EQ(SimDriver::Sim("node 3 get 0x2007 1"), hash);

    // Another image, listed: the drive runs the new model, values at its defaults, a new hash.
    Prepare({{0x3D8000, Pattern(600, 9)}});
    SimDriver::Sim("node 3 boot variant " + std::to_string(setup.image->ImageChecksum()) + " " +
                   PathText(drv.Dir() / "new.xml"));
    Run();
    ASSERT_EQ(machine->ProgrammingDone(), 1);
    ASSERT_TRUE(drv.RunUntil([&] { return Mode() == "application"; }, 2000));
    EXPECT_FALSE(has("0x2800 8"));
    EXPECT_EQ(SimDriver::Sim("node 3 get 0x2802 0"), "77");
    EXPECT_NE(SimDriver::Sim("node 3 get 0x2007 1"), hash);
    // A power cycle from the same image keeps the model.
    SimDriver::Sim("node 3 reboot");
    drv.Advance(1500);
    EXPECT_FALSE(has("0x2800 8"));
    EXPECT_TRUE(has("0x2802 0"));
}

// An M4F image: an ARM executable made here, converted by the real objcopy (two address units a
// word), programmed into a drive whose model is the servo drive's with an M4F bootloader.
TEST_F(SimProgramming, AnM4FImageFromObjcopy)
{
    std::string model;
    ASSERT_TRUE(ReadFileBytes(fs::path(MOVARA_BIN_DIR) / "simnet" / "sd4.xml", model));
    const size_t at = model.find("<bootloader ");
    ASSERT_NE(at, std::string::npos);
    model.replace(at, model.find("</bootloader>", at) - at,
                  "<bootloader protocol=\"1\" cpu=\"0xF001\" units=\"2\" erase_ms=\"5\" program_us=\"1\">\n"
                  "    <flash start=\"0x08000000\" size=\"0x40000\"/>\n  ");
    ASSERT_TRUE(WriteFileAtomic(drv.Dir() / "m4f.xml", model));
    ASSERT_TRUE(WriteFileAtomic(drv.Dir() / "network.xml",
                                "<network name=\"M4F\" baudrate=\"1000\" frame29=\"1\">\n"
                                "  <drive node=\"3\" model=\"m4f.xml\" serial=\"1\"/>\n</network>\n"));
    SimDriver::Sim("network load " + (drv.Dir() / "network.xml").string());

    // 1000 bytes of code at 0x08000000, little-endian words at byte addresses.
    std::string code;
    for (int i = 0; i < 1000; ++i) code.push_back(static_cast<char>(i * 37 + 11));
    ASSERT_TRUE(WriteFileAtomic(drv.Dir() / "code.bin", code));
    QProcess objcopy;
    objcopy.start("objcopy", {"-I", "binary", "-O", "elf32-little", "--change-section-address", ".data=0x08000000",
                              "--set-start=0x08000101", "--set-section-flags", ".data=alloc,load,contents,code",
                              QString::fromStdString((drv.Dir() / "code.bin").string()),
                              QString::fromStdString((drv.Dir() / "app.elf").string())});
    ASSERT_TRUE(objcopy.waitForFinished(20000) && objcopy.exitCode() == 0) << "binutils' objcopy is needed";
    ScratchExeDir exe;  // no TI_utils: the system's objcopy converts
    ImageLoadRequest request;
    request.path = (drv.Dir() / "app.elf").string();
    request.typeIndex = 2;
    ImageLoadResult loaded = LoadFirmwareImage(request);
    ASSERT_TRUE(loaded.ok) << (loaded.lines.empty() ? "" : loaded.lines.back());
    ASSERT_EQ(loaded.sections.UnitsPerWord, 2);
    ASSERT_EQ(loaded.sections.TotalWords(), 500);

    Prepare({});
    setup.cpuIndex = 2;
    setup.image = std::make_shared<SectionList>(std::move(loaded.sections));
    Run();
    EXPECT_EQ(machine->ProgrammingDone(), 1) << (sink.lines.empty() ? "" : sink.lines.back());
    EXPECT_EQ(BootDump(drv.Dir(), node, 1), DumpOf(*setup.image));
    EXPECT_EQ(BootDump(drv.Dir(), node, 1).substr(0, 13), "08000000 " + [&] {
        char w[8];
        std::snprintf(w, sizeof w, "%04X", static_cast<uint8_t>(code[0]) | static_cast<uint8_t>(code[1]) << 8);
        return std::string(w);
    }());
}

// A power cycle while the device enters programming mode: the application answers the processor
// type, and the window says the device restarted before the processor lines.
TEST_F(SimProgramming, ARestartWhileEnteringProgrammingModeIsSaid)
{
    using P = ProgrammerV1;
    // Steps into the wait for the bootloader (it is up after 150).
    for (const int waited : {200, 400}) {
        SCOPED_TRACE(waited);
        Fresh();
        Prepare({{0x3D8000, Pattern(100, 8)}});
        int inWait = 0;
        ASSERT_TRUE(RunWithRestart([&] { return machine->State() == P::WAIT_TO_PROGRAMMER_PREPARE && ++inWait == waited; }));
        ASSERT_GE(sink.lines.size(), 3u);
        const std::vector<std::string> last(sink.lines.end() - 3, sink.lines.end());
        EXPECT_EQ(last, (std::vector<std::string>{"Контроллер перезапустился при переходе в режим программирования",
                                                  "Ошибка, не совпадает тип процессора (24/28/K1921VK01T)!",
                                                  "Прочитанное значение:0"}));
        EXPECT_EQ(machine->ProgrammingDone(), 0);
    }
}

// The sweep of a short run on node 3 (one section of 20 words), its runs and successes counted. A
// run that reports success left exactly the image in the flash and the application running; a run
// that fails names its cause and says "Программирование завершено" only of a flash that holds the
// image; no run touches another drive, or succeeds once its node was gone.
SweepRun SimProgramming::ShortRunSweep(int& runs, int& successes)
{
    Prepare({{0x3D8000, Pattern(20, 41)}});
    return ProgrammerSweep(
        [&] {
            // The shipped drives, whatever model a fault left on node 3.
            SimDriver::Sim("network load " + SimDriver::NetworkFile().string());
            Fresh();
            drv.Advance(400);
            SimDriver::Sim("node 3 boot startup 20");
            machine->Go(setup, false);
        },
        [&](const std::string& where) {
            const int failures = SweepRecordedResults();
            ++runs;
            const std::vector<std::string> lines = sink.lines;
            const bool success = machine->ProgrammingDone() == 1 || HasLineIn(lines, "ПО контроллера успешно обновлено");
            if (where == "undisturbed") {
                EXPECT_EQ(machine->ProgrammingDone(), 1);
            }
            drv.Advance(100);
            const std::string image = DumpOf(*setup.image);
            const std::string flash = BootDump(drv.Dir(), node, 1);
            if (success) ++successes;
            if (Swapped()) {
                // Another drive is on the node now: a success only of a drive that took the final reboot before.
                if (success) {
                    EXPECT_TRUE(TakenAfterTheReboot());
                }
            } else if (success) {
                EXPECT_EQ(flash, image);
                EXPECT_TRUE(CoreValid(node, 1));
                EXPECT_EQ(Mode(), "application");
            } else if (HasLineIn(lines, "Программирование завершено")) {
                EXPECT_EQ(flash, image);
            }
            if (!success) {
                EXPECT_TRUE(NamesACause(lines));
            }
            ExpectTheNodeKept(lines);
            if (SweepRecordedResults() > failures) {
                for (const auto& l : lines) std::cout << "  | " << l << "\n";
            }
        });
}

// One fault (the bootloader starting over unseen, a power cycle, Stop) fired before each step.
TEST_F(SimProgramming, SweepOneFaultBeforeEveryStep)
{
    int runs = 0, successes = 0;
    SweepRun run = ShortRunSweep(runs, successes);
    SweepFaults(run, ProgrammerFaults());
    std::cout << runs << " runs, " << successes << " reported success\n";
}

// The node taken from the run before every third step: off the bus past the heartbeat time-out and
// back, or restarted as another model that is not identified; and restarted as another model right
// before each step of the final reboot command.
TEST_F(SimProgramming, SweepTheNodeTakenFromTheRun)
{
    rebootState = [](int32_t s) { return s == ProgrammerV1::SET_CMD_REBOOT || s == ProgrammerV1::SET_CMD_REBOOT_ANS; };
    int runs = 0, successes = 0;
    SweepRun run = ShortRunSweep(runs, successes);
    SweepFaults(run, NodeFaults(), 3);
    std::cout << runs << " runs, " << successes << " reported success\n";
}

}  // namespace
