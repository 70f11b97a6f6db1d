// The second programmer's run: its two exchange steps against a scripted driver (refusals, answers
// that never come, error answers, the substituted statuses), the order of a run and its failures
// against a scripted dual-core bootloader, then whole runs on the simulated dual-core drive.
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "firmware/EfwFile.h"
#include "firmware/ProgrammerV2.h"
#include "support/SimDriver.h"
#include "tests/firmware/EfwBuilder.h"
#include "tests/firmware/FakeProgrammerLink.h"
#include "tests/firmware/ProgrammerFixtures.h"

#include <gtest/gtest.h>

#include <iostream>

namespace {

using F = FakeProgrammerLink;

struct RecordingSink : ProgrammerV2Sink {
    void AddLine(const std::string& line) override { lines.push_back(line); }
    void SetProgress(int core, int percent) override { progress.push_back({core, percent}); }
    void RunEnded() override { ++ended; }
    std::vector<std::string> lines;
    std::vector<std::pair<int, int>> progress;
    int ended = 0;
};

BootObject Obj(uint16_t index, uint8_t sub, int32_t abs) { return {index, sub, abs}; }

ProgrammerV2Objects FakeObjects()
{
    ProgrammerV2Objects o;
    o.interp = Obj(0x2700, 0, F::INTERP);
    o.command = Obj(0x2701, 1, F::COMMAND);
    o.status = Obj(0x2701, 2, F::STATUS);
    for (int k = 0; k < 4; ++k) o.test[size_t(k)] = Obj(0x2701, uint8_t(3 + k), F::QUEST1 + k);
    o.addr = Obj(0x2701, 0x0B, F::ADDR);
    o.cpuId = Obj(0x2701, 0x0C, F::CPU_ID);
    o.mask = Obj(0x2701, 0x0D, F::MASK);
    o.version = Obj(0x2701, 0x0E, F::VERSION);
    o.hash = Obj(0x2701, 0x0F, F::CRC);
    o.eraseMask = Obj(0x2702, 0, F::ERASE_MASK);
    return o;
}

std::shared_ptr<SectionList> Image(std::vector<TOutFileDataItem> sections, uint32_t hash, uint16_t core)
{
    auto image = std::make_shared<SectionList>();
    image->Sections = std::move(sections);
    image->CpuType = 0x00F9;
    image->CoreNum = core;
    image->ProgVer = 2;
    image->Hash = hash;
    image->TestWords = {core * 1u, core * 2u, core * 3u, core * 4u};
    return image;
}

// ---- the exchange steps ----

struct ExchangeSteps : ::testing::Test {
    std::shared_ptr<F> link = std::make_shared<F>();
    ProgrammerV2 machine{link};
    RecordingSink sink;
    BootObject obj = Obj(0x2701, 0x0E, F::VERSION);

    void SetUp() override
    {
        machine.SetSink(&sink);
        ProgrammerV2Setup setup;
        setup.node = 5;
        setup.objects = FakeObjects();
        machine.SetObjectsForTest(setup);
    }
    void TearDown() override { ProcessPostedGuiWork(); }
    // Calls the step until it is no longer pending: its result and the calls taken.
    std::pair<int, int> Sdo(uint32_t& value, uint8_t op = CO_OPERATION_READ, int timeoutS = 5, int limit = 10)
    {
        for (int calls = 1; calls < 100000; ++calls) {
            const int r = machine.SdoTransactionStep(5, obj, &value, op, timeoutS, limit);
            if (r != ProgrammerV2::SDO_PENDING) return {r, calls};
        }
        return {-1, 0};
    }
    std::string Last()
    {
        ProcessPostedGuiWork();
        return sink.lines.empty() ? "" : sink.lines.back();
    }
};

TEST_F(ExchangeSteps, RefusalsAnswersThatNeverComeAndErrorAnswers)
{
    uint32_t v = 0;
    link->values[F::VERSION] = 2;
    EXPECT_EQ(Sdo(v), std::make_pair(0, 2)) << "offered, then answered";
    EXPECT_EQ(v, 2u);

    // Eleven refusals are sent again; the twelfth in a row ends the exchange.
    link->refuse[F::VERSION] = 11;
    EXPECT_EQ(Sdo(v).first, 0);
    EXPECT_EQ(machine.SdoSendErrors(), 11);
    link->refuse[F::VERSION] = 12;
    EXPECT_EQ(Sdo(v), std::make_pair(2, 12));
    EXPECT_EQ(Last(), "Ошибка отправки запроса по объекту 2701.0E");

    // A reset call: node 0 or no value.
    EXPECT_EQ(machine.SdoTransactionStep(0, obj, &v, CO_OPERATION_READ, 5, 10), 2);
    link->refuse[F::VERSION] = 0;
    EXPECT_EQ(machine.SdoTransactionStep(5, obj, nullptr, CO_OPERATION_READ, 5, 10), 2);

    // An answer that never comes: time-out x 500 waits.
    link->hold[F::VERSION] = true;
    EXPECT_EQ(Sdo(v, CO_OPERATION_READ, 5), std::make_pair(4, 1 + 2501));
    EXPECT_EQ(Last(), "Слишком долго нет ответа на запрос по объекту 2701.0E");
    EXPECT_EQ(Sdo(v, CO_OPERATION_READ, 1), std::make_pair(4, 1 + 501));
    link->hold.clear();

    // Error answers are sent again up to the limit.
    link->fail[F::VERSION] = 11;
    EXPECT_EQ(Sdo(v, CO_OPERATION_READ, 5, 10).first, 0);
    link->fail[F::VERSION] = 12;
    EXPECT_EQ(Sdo(v, CO_OPERATION_READ, 5, 10).first, 4);
    EXPECT_EQ(Last(), "Ошибка получения ответа по объекту 2701.0E, SDO не возвращается");

    link->driverFails[F::VERSION] = true;
    EXPECT_EQ(Sdo(v).first, 3);
    EXPECT_EQ(Last(), "Ошибка получения ответа по объекту 2701.0E, DLL недоступна");

    // An object the dictionary lacks is never offered.
    obj = Obj(0x2702, 0, -1);
    const size_t offered = link->requests.size();
    EXPECT_EQ(Sdo(v).first, 2);
    EXPECT_EQ(link->requests.size(), offered);
    EXPECT_EQ(Last(), "Ошибка отправки запроса по объекту 2702.00");
}

TEST_F(ExchangeSteps, TheCommandStepSubstitutesItsStatuses)
{
    // Being written: running; then the device's status.
    link->onCommand = [&](uint32_t) {
        link->values[F::STATUS] = 0x0201;
        return true;
    };
    EXPECT_EQ(machine.ProgrammerCommandStep(5, 21, 5, 10), 0x0100) << "offered";
    EXPECT_EQ(machine.ProgrammerCommandStep(5, 21, 5, 10), 0x0100) << "written";
    EXPECT_EQ(link->commands.back(), 21u);
    EXPECT_EQ(machine.ProgrammerCommandStep(5, 21, 5, 10), 0x0100) << "status offered";
    EXPECT_EQ(machine.ProgrammerCommandStep(5, 21, 5, 10), 0x0201);

    // The write refused twelve times: finished and failed, with the command's name.
    EXPECT_EQ(machine.ProgrammerCommandStep(0, 0, 5, 10), 0);
    link->refuse[F::COMMAND] = 12;
    uint16_t status = 0x0100;
    for (int i = 0; i < 20 && status == 0x0100; ++i) status = machine.ProgrammerCommandStep(5, 2, 5, 10);
    EXPECT_EQ(status, 0x2200);
    EXPECT_EQ(Last(), "Ошибка при посылке команды 'Очистить Flash-память'");

    // A status that cannot be read.
    machine.ProgrammerCommandStep(0, 0, 5, 10);
    link->refuse.clear();
    link->driverFails[F::STATUS] = true;
    status = 0x0100;
    for (int i = 0; i < 20 && status == 0x0100; ++i) status = machine.ProgrammerCommandStep(5, 4, 5, 10);
    EXPECT_EQ(status, 0x2200);
    EXPECT_EQ(Last(), "Ошибка при запросе статуса команды 'Проверить CRC'");

    // A command that keeps running longer than its time-out.
    machine.ProgrammerCommandStep(0, 0, 5, 10);
    link->driverFails.clear();
    link->onCommand = [&](uint32_t) {
        link->values[F::STATUS] = 0x0100;
        return true;
    };
    int calls = 0;
    status = 0x0100;
    while (status == 0x0100 && calls < 100000) {
        status = machine.ProgrammerCommandStep(5, 10, 1, 10);
        ++calls;
    }
    EXPECT_EQ(status, 0x2200);
    EXPECT_EQ(Last(), "Ошибка: контроллер слишком долго выполняет команду 'Проверить тестовый блок данных'");
    EXPECT_GT(calls, 500);
}

// ---- runs against a scripted dual-core bootloader ----

struct ScriptedRun : ProgrammerRunFixture<ProgrammerV2, RecordingSink, ProgrammerV2Setup, F> {
    int selected = 1;        // the core the scripted bootloader has selected
    int answerCore = 0;      // the core it says it switched to (0: the one asked for)
    bool testOk = true;
    bool startsApplication = true;  // the reboot starts the application
    std::array<uint32_t, 2> hashes{};
    std::vector<std::pair<int, uint32_t>> commandsByCore;  // (selected core, command)
    std::vector<int> blockCores;

    void SetUp() override { Fresh(); }

    void Fresh()
    {
        link = std::make_shared<F>();
        NewMachine();
        selected = 1;
        answerCore = 0;
        testOk = true;
        startsApplication = true;
        commandsByCore.clear();
        blockCores.clear();
        setup = ProgrammerV2Setup();
        setup.node = 5;
        setup.objects = FakeObjects();
        setup.images[0] = Image({{0x080000, std::vector<uint16_t>(300, 0x1111)}, {0x090000, std::vector<uint16_t>(10, 1)}},
                                0x1111, 1);
        setup.images[1] = Image({{0x080000, std::vector<uint16_t>(20, 0x2222)}}, 0x2222, 2);
        hashes = {0x1111, 0x2222};
        link->values[F::VERSION] = 2;
        link->values[F::CPU_ID] = 0x00F9;
        link->values[F::ERASE_MASK] = 0x00FF;
        link->onBlock = [this] { blockCores.push_back(selected); };
        link->onCommand = [this](uint32_t code) {
            commandsByCore.push_back({selected, code});
            auto& st = link->values[F::STATUS];
            switch (code) {
            case 1: st = 0; return true;
            case 20:
            case 21:
                selected = answerCore ? answerCore : int(code) - 19;
                st = 0x0200u | uint32_t(selected - 1);
                return true;
            case 10: {
                const auto& words = setup.images[size_t(selected - 1)]->TestWords;
                bool match = testOk;
                for (int k = 0; k < 4; ++k) match = match && link->values[F::QUEST1 + k] == words[size_t(k)];
                st = 0x0200u | (match ? 0 : 0x1000u);
                return true;
            }
            case 4:
                st = 0x0200;
                link->values[F::CRC] = hashes[size_t(selected - 1)];
                return true;
            case 5:
                // The device restarts once it has answered: its boot-up after the start-up, and the
                // application answers 0x2701.0C with 0 unless it stays in its bootloader.
                link->bootUpAtMs = link->now + 20;
                selected = 1;
                if (startsApplication) link->values[F::CPU_ID] = 0;
                return true;
            default: return false;
            }
        };
    }
    // Start, then steps until the run is over, the clock moving 2 ms a step.
    void Run(int maxSteps = 400000)
    {
        ASSERT_TRUE(machine->Start(setup, false));
        for (int i = 0; i < maxSteps && !(i > 0 && machine->Idle()); ++i) {
            machine->Step();
            link->now += 2;
        }
        machine->Step();  // state 0's entry
        ProcessPostedGuiWork();
    }
    std::vector<uint32_t> Commands() const
    {
        std::vector<uint32_t> out;
        for (const auto& [core, code] : commandsByCore)
            if (code != 1) out.push_back(code);
        return out;
    }
};

TEST_F(ScriptedRun, BothCoresAreVerifiedBeforeAnythingIsErasedAndCoreTwoIsProgrammedFirst)
{
    setup.forceInterp = false;
    Run();
    EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
    EXPECT_EQ(machine->ProgrammingDone(), 1);
    EXPECT_EQ(sink.ended, 1);
    // Switch to 2, test; switch to 1, test; switch to 2, erase, blocks, hash; switch to 1, erase,
    // blocks, hash; reboot. The core is selected again right before each erase, before every block
    // and before the hash. Core 1 was selected last, so no switch back is needed.
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{21, 10, 20, 10, 21, 21, 2, 21, 3, 21, 4, 20, 20, 2, 20, 3, 20, 3, 20,
                                                 3, 20, 4, 5}));
    EXPECT_EQ(blockCores, (std::vector<int>{2, 1, 1, 1}));
    // Blocks of at most 256 words, never across a section.
    ASSERT_EQ(link->blocks.size(), 4u);
    EXPECT_EQ(link->blocks[1].size(), 256u);
    EXPECT_EQ(link->blocks[2].size(), 44u);
    EXPECT_EQ(link->blocks[3].size(), 10u);
    std::vector<uint32_t> addresses;
    for (const auto& r : link->requests)
        if (r.abs == F::ADDR) addresses.push_back(r.value);
    EXPECT_EQ(addresses, (std::vector<uint32_t>{0x080000, 0x080000, 0x080100, 0x090000}));
    EXPECT_EQ(link->values[F::MASK], 0x00FFu);
    EXPECT_TRUE(HasLine("Программирование ядра 2 завершено"));
    EXPECT_TRUE(HasLine("Переходим к прошивке ядра 1"));
    EXPECT_TRUE(HasLine("Программирование ядра 1 завершено"));
    EXPECT_TRUE(HasLine("-----------------------------"));
    const auto speed = std::find_if(sink.lines.begin(), sink.lines.end(),
                                    [](const std::string& l) { return l.rfind("Ср. скорость: ", 0) == 0; });
    ASSERT_NE(speed, sink.lines.end());
    EXPECT_EQ(speed->substr(speed->size() - std::string(" слов/сек ").size()), " слов/сек ") << "with its trailing blank";
    EXPECT_EQ(sink.lines.front(), std::string(67, '-'));
    EXPECT_EQ(sink.progress, (std::vector<std::pair<int, int>>{{2, 100}, {1, 100}}));
    for (uint8_t n : link->nodes) EXPECT_EQ(n, 5);
    EXPECT_EQ(machine->Lines(), sink.lines);
}

TEST_F(ScriptedRun, OneCoreOnly)
{
    // Core 1 only: no switch back before the reboot.
    setup.images[1].reset();
    Run();
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{20, 10, 20, 2, 20, 3, 20, 3, 20, 3, 20, 4, 5}));
    EXPECT_FALSE(HasLine("Переключаемся на ядро 1"));
    EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
    // Core 2 only: back to core 1, then the reboot.
    Fresh();
    setup.images[0] = std::make_shared<SectionList>();
    Run();
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{21, 10, 21, 2, 21, 3, 21, 4, 20, 5}));
    EXPECT_TRUE(HasLine("Переключаемся на ядро 1"));
    EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
    // No core at all: nothing starts.
    Fresh();
    setup.images = {};
    EXPECT_FALSE(machine->Start(setup, false));
    ProcessPostedGuiWork();
    EXPECT_EQ(LastLine(), "Ошибка: файл не загружен");
    EXPECT_TRUE(machine->Idle());
}

TEST_F(ScriptedRun, FailuresEndTheRunAtTheirPlace)
{
    const struct {
        const char* name;
        std::function<void(ScriptedRun&)> arrange;
        const char* line;
        std::vector<uint32_t> commands;  // sent, the clears left out
        std::vector<int> named;          // the cores named after the line ("Ядро N могло быть стёрто ...")
    } cases[] = {
        {"the switch answered with the other core", [](ScriptedRun& r) { r.answerCore = 1; },
         "Ошибка: дана команда перейти на ядро 2, но контроллер переключился на ядро 1", {21}, {}},
        {"another programmer version", [](ScriptedRun& r) { r.link->values[F::VERSION] = 1; },
         "Ошибка: версия программатора в прошивке: 2, а в контроллере: 1", {21}, {}},
        {"another processor: rebooted, nothing erased", [](ScriptedRun& r) { r.link->values[F::CPU_ID] = 0xFF; },
         "Контроллер перезагружен после ошибки", {21, 5}, {}},
        // Refused with its words still in the bootloader: checked once more on the core confirmed.
        {"the test block refused", [](ScriptedRun& r) { r.testOk = false; }, "Ошибка при расчёте тестового блока данных",
         {21, 10, 21, 10}, {}},
        {"a hash mismatch: no reboot", [](ScriptedRun& r) { r.hashes[1] = 0xBAD; }, "Отменять операцию не рекомендуется!",
         {21, 10, 20, 10, 21, 21, 2, 21, 3, 21, 4}, {1, 2}},
        {"a busy interpreter", [](ScriptedRun& r) {
             r.setup.forceInterp = false;
             r.link->values[F::INTERP] = 2;
         },
         "включите 'Интерпр. принудительно'", {}, {}},
        {"an erase refused by Flash API", [](ScriptedRun& r) {
             auto inner = r.link->onCommand;
             r.link->onCommand = [&r, inner](uint32_t code) {
                 if (code != 2) return inner(code);
                 r.commandsByCore.push_back({r.selected, code});
                 r.link->values[F::STATUS] = 0x8200;
                 return true;
             };
         },
         "Ошибка Flash API при очистке секторов", {21, 10, 20, 10, 21, 21, 2}, {1, 2}},
        {"a switch never taken", [](ScriptedRun& r) {
             auto inner = r.link->onCommand;
             r.link->onCommand = [&r, inner](uint32_t code) {
                 if (code != 21) return inner(code);
                 r.commandsByCore.push_back({r.selected, code});
                 r.link->values[F::STATUS] = 0;
                 return true;
             };
         },
         "Ошибка: контроллер не воспринимает команду переключения на ядро 2",
         std::vector<uint32_t>(12, 21), {}},
        {"a status that never clears", [](ScriptedRun& r) {
             auto inner = r.link->onCommand;
             r.link->onCommand = [&r, inner](uint32_t code) {
                 if (code != 1) return inner(code);
                 r.commandsByCore.push_back({r.selected, code});
                 r.link->values[F::STATUS] = 0x0201;  // bit 0 is ignored, the finished state stays
                 return true;
             };
         },
         "Ошибка: контроллер слишком долго выполняет команду 'Сбросить статус'", {21, 10, 20, 10, 21, 21, 2}, {1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        c.arrange(*this);
        Run();
        // The line, then each core erased (core 1 with core 2: a bootloader that started over unseen
        // erases core 1).
        std::vector<std::string> tail{c.line};
        for (const int core : c.named)
            tail.push_back("Ядро " + std::to_string(core) + " могло быть стёрто: запустите программирование заново");
        ASSERT_GE(sink.lines.size(), tail.size());
        EXPECT_EQ(std::vector<std::string>(sink.lines.end() - static_cast<std::ptrdiff_t>(tail.size()), sink.lines.end()),
                  tail);
        EXPECT_EQ(Commands(), c.commands);
        EXPECT_TRUE(machine->Idle());
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        EXPECT_LE(commandsByCore.size() - c.commands.size(), 10u) << "at most ten status clears";
    }
    // The CPU mismatch names both types.
    Fresh();
    link->values[F::CPU_ID] = 0xFF;
    Run();
    EXPECT_TRUE(HasLine("Ошибка: версия ЦПУ в прошивке: 0x00F9, а в контроллере: 0x00FF"));
    EXPECT_TRUE(HasLine("Отправлена команда на перезагрузку. Ждите..."));
}

TEST_F(ScriptedRun, ABootUpBetweenTheFirstCoreSwitchAndTheRebootEndsTheRun)
{
    // The node's boot-up count goes up (once unless said) before the step that enters the state
    // (or `later` steps after). Once core 2 was erased the run names it, and core 1 with it: an
    // erase or a block may have reached core 1 through a bootloader that started over unseen before.
    // Before programming mode is asked for no boot-up is expected, after it the bootloader's own one:
    // a drive that restarted on the way may be another one, and the run ends before it selects a
    // core. The bootloader restarts only once it has answered the reboot command: a boot-up before
    // that answer is another drive's (one swapped in), which the command's answer does not reboot.
    const struct {
        int32_t state;
        bool ends;
        bool erased;
        uint32_t bootUps = 1;
        int later = 0;
    } cases[] = {
        {ProgrammerV2::SET_INTERP, true, false},  // before 1 is written to 0x2700.00
        {ProgrammerV2::CHECK_INTERP, false, false},  // the bootloader's own start
        {ProgrammerV2::WAIT_PROGRAMMING_MODE, true, false, 2},  // and a power cycle
        {ProgrammerV2::GET_VERSION, true, false},
        {ProgrammerV2::ERASE, true, false},
        {ProgrammerV2::SEND_BLOCK, true, true},
        {ProgrammerV2::CALC_HASH, true, true},
        {ProgrammerV2::REBOOT, true, true, 1, 1},  // the command sent, its answer not seen yet
        {ProgrammerV2::REBOOTED, false, false},  // after the reboot command's answer: expected
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        Fresh();
        setup.images[0].reset();
        ASSERT_TRUE(machine->Start(setup, false));
        bool done = false;
        int in = 0;
        for (int i = 0; i < 400000 && !(i > 0 && machine->Idle()); ++i) {
            machine->Step();
            link->now += 2;
            if (!done && machine->State() == c.state && in++ == c.later) {
                done = true;
                link->bootUps += c.bootUps;
            }
        }
        machine->Step();
        ProcessPostedGuiWork();
        ASSERT_TRUE(done);
        if (!c.ends) {
            EXPECT_EQ(machine->ProgrammingDone(), 1);
            EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
            continue;
        }
        const std::string restart = "Ошибка: контроллер перезапустился во время прошивки";
        const std::string core1 = "Ядро 1 могло быть стёрто: запустите программирование заново";
        // Core 2 was checked before the reboot command: only core 1 is still named.
        const bool checked = c.state == ProgrammerV2::REBOOT;
        EXPECT_EQ(LastLine(), !c.erased ? restart : checked ? core1 : "Ядро 2 могло быть стёрто: запустите программирование заново");
        EXPECT_TRUE(HasLine(restart));
        EXPECT_EQ(HasLine(core1), c.erased);
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        EXPECT_EQ(HasLine("Программирование ядра 2 завершено"), checked);
        if (checked) continue;
        EXPECT_EQ(link->Count(5), 0) << "no reboot";
        if (c.state < ProgrammerV2::SELECT_CORE) {
            EXPECT_TRUE(Commands().empty()) << "no core selected";
        }
    }
}

// Every block goes to a core confirmed right before it, whatever happened since the last one: a
// bootloader that started over unseen in between is put back on the run's core.
TEST_F(ScriptedRun, EveryBlockHasItsCoreConfirmedRightBeforeIt)
{
    setup.images[0].reset();
    setup.images[1] = Image({{0x084000, std::vector<uint16_t>(800, 0x2222)}}, 0x2222, 2);
    // After the second block the bootloader starts over unseen: core 1 selected. The address of the
    // third block is answered with an error once.
    link->onBlock = [this] {
        blockCores.push_back(selected);
        if (link->blocks.size() == 2) selected = 1;
        if (link->blocks.size() == 3) link->fail[F::ADDR] = 1;
    };
    Run();
    EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
    EXPECT_EQ(Commands(), (std::vector<uint32_t>{21, 10, 21, 2, 21, 3, 21, 3, 21, 3, 21, 3, 21, 4, 20, 5}));
    EXPECT_EQ(blockCores, (std::vector<int>{2, 2, 2, 2}));
}

// After the reboot command the run waits for the drive's boot-up (at most 5 s when none comes) and
// asks 0x2701.0C: 0 from the application ends the run well; the processor's code, or no answer, is
// a drive that stays in its bootloader, with the core this run did not verify named.
TEST_F(ScriptedRun, AfterTheRebootTheDriveIsAskedWhetherItsApplicationRuns)
{
    const std::vector<std::string> well{"ПО контроллера успешно обновлено", "Контроллер перезагружен",
                                        "Можно закрыть окно прошивки"};
    const std::string core1 = "Ядро 1 не содержит рабочей прошивки: запустите программирование заново";
    const struct {
        const char* name;
        bool bootUp, application, answers;
        std::vector<std::string> ending;  // after "Отправлена команда на перезагрузку. Ждите..."
        int64_t minMs, maxMs;              // from the reboot command to the end
    } cases[] = {
        {"the application answers", true, true, true, well, 0, 100},
        {"no boot-up reaches the bus", false, true, true, well, 5000, 5200},
        {"it stays in its bootloader", true, false, true,
         {"Ошибка: после перезагрузки контроллер остался в загрузчике", core1}, 0, 100},
        // Nothing answers: core 1, which this run did not verify, may hold no working firmware.
        {"it does not answer", true, true, false,
         {"Слишком долго нет ответа на запрос по объекту 2701.0C", "Ошибка: контроллер не отвечает после перезагрузки",
          "Ядро 1 может не содержать рабочей прошивки: запустите программирование заново"},
         5000, 5200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        setup.images[0].reset();
        startsApplication = c.application;
        int64_t rebootMs = -1;
        auto inner = link->onCommand;
        link->onCommand = [&, inner](uint32_t code) {
            if (code != 5) return inner(code);
            rebootMs = link->now;
            inner(code);
            if (!c.bootUp) link->bootUpAtMs = -1;
            if (!c.answers) link->hold[F::CPU_ID] = true;
            return true;
        };
        Run();
        const auto sent = std::find(sink.lines.begin(), sink.lines.end(), "Отправлена команда на перезагрузку. Ждите...");
        ASSERT_NE(sent, sink.lines.end());
        EXPECT_EQ(std::vector<std::string>(sent + 1, sink.lines.end()), c.ending);
        EXPECT_EQ(machine->ProgrammingDone(), c.application && c.answers ? 1 : 0);
        EXPECT_GE(link->now - rebootMs, c.minMs);
        EXPECT_LE(link->now - rebootMs, c.maxMs);
    }
}

TEST_F(ScriptedRun, ABootloaderAlreadyRunningStartsAtTheCoreSwitch)
{
    setup.forceInterp = false;
    link->values[F::INTERP] = 1;
    Run();
    EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
    for (const auto& r : link->requests)
        EXPECT_FALSE(r.abs == F::INTERP && r.operation == CO_OPERATION_WRITE) << "programming mode not entered again";
}

TEST_F(ScriptedRun, EraseMaskRules)
{
    const struct {
        const char* name;
        std::function<void(ScriptedRun&)> arrange;
        uint32_t mask;
        const char* line;
    } cases[] = {
        {"the device's mask", [](ScriptedRun&) {}, 0x00FF, "От устройства получена маска стираемых секторов: 00FF"},
        {"a zero mask", [](ScriptedRun& r) { r.link->values[F::ERASE_MASK] = 0; }, 0xFFFF,
         "Устройство вернуло нулевую маску стираемых секторов"},
        // The failed read's error count does not shorten the next exchange's bound.
        {"an aborted read", [](ScriptedRun& r) {
             r.link->fail[F::ERASE_MASK] = 1000;
             r.link->fail[F::MASK] = 1;
         },
         0xFFFF,
         "Похоже, в словаре устройства отсутствует объект 2702.00 с маской стираемых секторов"},
        {"no such object", [](ScriptedRun& r) { r.setup.objects.eraseMask.abs = -1; }, 0xFFFF,
         "Похоже, в словаре устройства отсутствует объект 2702.00 с маской стираемых секторов"},
        {"the bootloader to be updated", [](ScriptedRun& r) { r.setup.updateBootloader = {true, true}; }, 0xFFFF,
         "Поэтому будет использована маска FFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        setup.images[1].reset();
        c.arrange(*this);
        Run();
        EXPECT_TRUE(HasLine(c.line));
        EXPECT_EQ(link->values[F::MASK], c.mask);
        EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки") << "no error";
    }
}

TEST_F(ScriptedRun, FlashErrorsOfOneBlock)
{
    for (const int errors : {5, 6}) {
        SCOPED_TRACE(errors);
        Fresh();
        setup.images[1].reset();
        int failing = errors;
        auto inner = link->onCommand;
        link->onBlock = [&] {
            if (link->blocks.size() >= 2 && failing > 0) {
                --failing;
                link->values[F::STATUS] = 0x4200;
            } else {
                link->values[F::STATUS] = 0x0200;
            }
        };
        link->onCommand = [&, inner](uint32_t code) {
            if (code == 3) {
                link->values[F::STATUS] = 0x0100;
                commandsByCore.push_back({selected, code});
                return true;
            }
            return inner(code);
        };
        Run();
        const std::string line = "Ошибка программирования по адресу 0x00080100: TIME_OUT_ERR, пробуем снова...";
        EXPECT_EQ(std::count(sink.lines.begin(), sink.lines.end(), line), 5);
        if (errors == 5) {
            EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
            EXPECT_EQ(machine->FlashApiRetries(), 5);
        } else {
            ASSERT_GE(sink.lines.size(), 2u);
            EXPECT_EQ(sink.lines[sink.lines.size() - 2], "Слишком много ошибок Flash API");
            EXPECT_EQ(LastLine(), "Ядро 1 могло быть стёрто: запустите программирование заново") << "core 1 only";
        }
        // The block is sent again from its address, each time after the core was confirmed.
        int addressWrites = 0;
        for (const auto& r : link->requests) addressWrites += r.abs == F::ADDR;
        EXPECT_EQ(addressWrites, errors == 5 ? 3 + 5 : 2 + 5);
        EXPECT_EQ(link->Count(20), 2 + addressWrites + (errors == 5)) << "verify, erase, each block sent, hash";
    }
}

// A block the driver gave up (an abort, a time-out) is counted and named in the state line at once,
// long before the bootloader's status bound ends the run with its own text.
TEST_F(ScriptedRun, ABlockTheDriverCouldNotSendIsShownAtOnce)
{
    setup.images[1].reset();
    auto inner = link->onCommand;
    link->onCommand = [this, inner](uint32_t code) {
        if (code != 3) return inner(code);
        commandsByCore.push_back({selected, code});
        link->values[F::STATUS] = 0x0100;  // waits for a block that never comes
        return true;
    };
    link->onBlock = [this] { link->transmitState = ProgrammerLink::BlockSend::Failed; };
    ASSERT_TRUE(machine->Start(setup, false));
    while (link->blocks.empty() && !machine->Idle()) {
        machine->Step();
        link->now += 2;
    }
    for (int i = 0; i < 5; ++i) {
        machine->Step();
        link->now += 2;
    }
    EXPECT_EQ(machine->SdoSendErrors(), 1) << "counted at once";
    EXPECT_EQ(machine->RetryNote(), "блок данных не передан");
    for (int i = 0; i < 40000 && !machine->Idle(); ++i) {
        machine->Step();
        link->now += 2;
    }
    machine->Step();
    ProcessPostedGuiWork();
    EXPECT_EQ(machine->SdoSendErrors(), 1) << "once";
    EXPECT_TRUE(HasLine("Ошибка: блок данных прошивки пересылается слишком долго")) << "the bound stays";
    EXPECT_EQ(LastLine(), "Ядро 1 могло быть стёрто: запустите программирование заново");
    EXPECT_EQ(machine->RetryNote(), "");
}

TEST_F(ScriptedRun, TheFirstBlockOfACoreLeavesTheSpeedAlone)
{
    setup.images[1].reset();
    std::vector<int> speeds;
    link->onBlock = [&] { speeds.push_back(machine->WordsPerSecond()); };
    Run();
    ASSERT_EQ(speeds.size(), 3u);
    EXPECT_EQ(speeds[0], 0);
    EXPECT_EQ(speeds[1], 0) << "the first block only starts the clock";
    EXPECT_GT(speeds[2], 0);
    EXPECT_EQ(machine->BlocksSent(), 3);
}

TEST_F(ScriptedRun, StopEndsTheRunWithoutAnotherRequest)
{
    ASSERT_TRUE(machine->Start(setup, false));
    while (machine->BlocksSent() < 1) {
        machine->Step();
        link->now += 2;
    }
    machine->Stop();
    const size_t sent = link->requests.size();
    for (int i = 0; i < 100; ++i) machine->Step();
    ProcessPostedGuiWork();
    EXPECT_TRUE(machine->Idle());
    EXPECT_EQ(link->requests.size(), sent);
    // Core 2 was erased and written, core 1 may have been (a bootloader that started over unseen
    // erases and programs core 1): the user is told.
    const std::vector<std::string> last(sink.lines.end() - 3, sink.lines.end());
    EXPECT_EQ(last, (std::vector<std::string>{"Процесс прерван пользователем!",
                                              "Ядро 1 могло быть стёрто: запустите программирование заново",
                                              "Ядро 2 могло быть стёрто: запустите программирование заново"}));
    EXPECT_EQ(machine->Core(), 0);
    EXPECT_EQ(machine->StateText(), "Свободен");
}

TEST(ImageAddresses, WordAddressAcrossSections)
{
    SectionList image;
    image.Sections = {{0x1000, std::vector<uint16_t>(300, 0)}, {0x8000, std::vector<uint16_t>(10, 0)}};
    EXPECT_EQ(ImageWordAddress(image, 0), 0x1000u);
    EXPECT_EQ(ImageWordAddress(image, 299), 0x1000u + 299);
    EXPECT_EQ(ImageWordAddress(image, 300), 0x8000u);
    EXPECT_EQ(ImageWordAddress(image, 309), 0x8009u);
    EXPECT_EQ(ImageWordAddress(image, 310), 0x1000u) << "beyond the end: the first section";
}

// ---- on the simulated dual-core drive ----

struct SimDualCore : SimProgrammerFixture<ProgrammerV2, RecordingSink, ProgrammerV2Setup> {
    SimDualCore() : SimProgrammerFixture(9) {}

    std::array<EfwFile, 2> files;

    void SetUp() override { Power(); }
    // Freshly powered drives, the node's dictionary loaded, a new machine and window.
    void Power()
    {
        ProcessPostedGuiWork();
        SimDriver::Sim("network reset");
        link->requests.clear();
        drv.Advance(1100);
        ASSERT_TRUE(drv.LoadFromNode(node));
        FreeNodeOd(CO_OD[node]);
        BuildNodeOd(node);
        Fresh();
    }
    void Fresh()
    {
        NewMachine();
        setup = ProgrammerV2Setup();
        setup.node = node;
        ASSERT_FALSE(FindProgrammerV2Objects(CO_OD[node], setup.objects).has_value());
    }
    // A core's file as the firmware build makes it, read back by the program's reader.
    void Load(int core, std::vector<TOutFileDataItem> sections)
    {
        const EfwBuilder b = DualCoreFile(core, std::move(sections));
        std::string reason;
        EfwFile& f = files[size_t(core - 1)];
        ASSERT_TRUE(ReadEfwFile(b.Bytes(), f, reason)) << reason;
        setup.images[size_t(core - 1)] = std::make_shared<SectionList>(f.image);
    }
    void Run(int maxSteps = 400000)
    {
        ASSERT_TRUE(machine->Start(setup, false));
        Steps(maxSteps);
    }
    void Steps(int maxSteps = 400000) { StepsToEnd(maxSteps); }
    // A run of core 1 stopped right after its erase: core 1 erased and empty, the drive in its
    // bootloader. Then a new machine and window (or the same window: `newWindow` false), nothing
    // loaded.
    void EraseCoreOneAndStop(bool newWindow = true)
    {
        Load(1, {{0x080000, Pattern(600, 11)}});
        ASSERT_TRUE(machine->Start(setup, false));
        for (int i = 0; i < 400000 && machine->State() != ProgrammerV2::PROGRAM_PREPARE; ++i) {
            machine->Step();
            drv.Advance(2);
        }
        ASSERT_EQ(machine->State(), ProgrammerV2::PROGRAM_PREPARE);
        machine->Stop();
        Steps(100);
        ASSERT_EQ(BootDump(drv.Dir(), node, 1), "");
        if (newWindow) Fresh();
        else setup.images = {};
    }
    // Core 1 programmed with a short image of its own (the flash after it blank and erased), the
    // application running; then a new machine and window, nothing loaded.
    void ProgramShortCoreOne()
    {
        Load(1, {{0x080000, Pattern(20, 30)}});
        Run();
        ASSERT_EQ(machine->ProgrammingDone(), 1);
        ASSERT_EQ(Mode(), "application");
        Fresh();
    }
    // The lines after the last reboot command.
    std::vector<std::string> AfterTheReboot() const
    {
        const auto& l = sink.lines;
        const auto sent = std::find(l.rbegin(), l.rend(), "Отправлена команда на перезагрузку. Ждите...");
        return {sent.base(), l.end()};
    }
    bool NamesCore(int core) const
    {
        const std::string prefix = "Ядро " + std::to_string(core) + " ";
        return std::any_of(sink.lines.begin(), sink.lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    }
    // Start, then steps; the drive is power-cycled before the step once `at` holds.
    bool RunWithRestart(const std::function<bool(ProgrammerV2&)>& at, const std::string& fault = "reboot")
    {
        EXPECT_TRUE(machine->Start(setup, false));
        bool restarted = false;
        for (int i = 0; i < 400000 && !(i > 0 && machine->Idle()); ++i) {
            if (!restarted && at(*machine)) {
                restarted = true;
                SimDriver::Sim("node 9 " + fault);
            }
            machine->Step();
            drv.Advance(2);
        }
        machine->Step();
        ProcessPostedGuiWork();
        return restarted;
    }
};

TEST_F(SimDualCore, BothCoresEndInTheFlashAndTheApplicationRuns)
{
    Load(1, {{0x080000, Pattern(700, 1)}, {0x090000, Pattern(5, 2)}});
    Load(2, {{0x084000, Pattern(300, 3)}});
    Run();
    EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
    EXPECT_EQ(BootDump(drv.Dir(), node, 1), DumpOf(*setup.images[0]));
    EXPECT_EQ(BootDump(drv.Dir(), node, 2), DumpOf(*setup.images[1]));
    EXPECT_TRUE(drv.RunUntil([&] { return Mode() == "application"; }, 1000));
    for (const auto& [n, abs] : link->requests) EXPECT_EQ(n, node);
}

TEST_F(SimDualCore, AStoppedRunIsTakenUpAgainFromTheBootloader)
{
    Load(2, {{0x080000, Pattern(2000, 4)}});
    ASSERT_TRUE(machine->Start(setup, false));
    StepsWhile([&] { return machine->BlocksSent() < 3; });
    machine->Stop();
    Steps(100);
    EXPECT_TRUE(machine->Idle());
    drv.Advance(1000);
    EXPECT_EQ(Mode(), "bootloader");
    // Again, without forcing the interpreter: the bootloader answers 1 and the run goes on from the
    // core switch.
    setup.forceInterp = false;
    Run();
    EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
    EXPECT_EQ(BootDump(drv.Dir(), node, 2), DumpOf(*setup.images[1]));
    EXPECT_TRUE(drv.RunUntil([&] { return Mode() == "application"; }, 1000));
}

// The drive restarts during a run of core 2, after a run of core 1 was stopped right after its
// erase: the bootloader comes back on core 1, whose erased flash would take core 2's blocks and
// whose hash would then be core 2's file's. The run ends saying the device restarted; core 1 gets
// nothing, core 2 no more than the blocks sent before, and nothing says success.
TEST_F(SimDualCore, ADeviceThatRestartsEndsTheRunAndNoBlockLandsInTheOtherCore)
{
    using P = ProgrammerV2;
    const struct {
        const char* name;
        bool bothCores;
        std::function<bool(P&)> at;
    } cases[] = {
        {"after core 2's erase", false, [](P& m) { return m.State() == P::PROGRAM_PREPARE; }},
        {"in the first block", false, [](P& m) { return m.State() == P::SEND_BLOCK && m.BlocksSent() == 0; }},
        {"mid-image", false, [](P& m) { return m.State() == P::SET_ADDR && m.BlocksSent() == 4; }},
        {"before the hash", false,
         [](P& m) { return m.State() == P::SET_ADDR && m.Core() == 2 && m.WordCursor() >= m.TotalWords(); }},
        {"both cores loaded, after core 2's erase", true,
         [](P& m) { return m.State() == P::PROGRAM_PREPARE && m.Core() == 2; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Power();
        ASSERT_NO_FATAL_FAILURE(EraseCoreOneAndStop());
        Load(2, {{0x084000, Pattern(2000, 12)}});
        if (c.bothCores) Load(1, {{0x080000, Pattern(600, 11)}});
        ASSERT_TRUE(RunWithRestart(c.at));
        EXPECT_TRUE(HasLine("Ошибка: контроллер перезапустился во время прошивки"));
        EXPECT_EQ(LastLine(), "Ядро 2 могло быть стёрто: запустите программирование заново");
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        for (const char* success : {"Программирование ядра 2 завершено", "Программирование ядра 1 завершено",
                                    "ПО контроллера успешно обновлено"})
            EXPECT_FALSE(HasLine(success)) << success;
        EXPECT_EQ(BootDump(drv.Dir(), node, 1), "") << "nothing in core 1";
        const std::string core2 = BootDump(drv.Dir(), node, 2);
        EXPECT_EQ(DumpOf(*setup.images[1]).rfind(core2, 0), 0u) << "only core 2's first blocks:\n" << core2;
        drv.Advance(1000);
        EXPECT_EQ(Mode(), "bootloader");
    }
}

// A power cycle while the drive enters programming mode (the bootloader is up, the run still waits
// for it): the application answers again, and the run says that the drive restarted instead of
// blaming the core switch it does not take; nothing is erased.
TEST_F(SimDualCore, ARestartWhileEnteringProgrammingModeIsSaid)
{
    using P = ProgrammerV2;
    for (const int waited : {200, 250}) {
        SCOPED_TRACE(waited);
        Power();
        SimDriver::Sim("node 9 boot startup 100");
        Load(2, {{0x084000, Pattern(300, 13)}});
        int inWait = 0;
        ASSERT_TRUE(RunWithRestart([&](P& m) { return m.State() == P::WAIT_PROGRAMMING_MODE && ++inWait == waited; }));
        EXPECT_EQ(LastLine(), "Ошибка: контроллер перезапустился во время прошивки");
        EXPECT_FALSE(HasLine("Ошибка: контроллер не воспринимает команду переключения на ядро 2"));
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        EXPECT_EQ(BootDump(drv.Dir(), node, 2), "") << "nothing erased";
    }
}

// The bootloader starts over without a boot-up message the program could see, back on core 1, while
// core 2's image of four blocks goes out; core 1 holds a short image with blank flash after it, which
// takes blocks. The core confirmed before every block keeps them in core 2, and the run ends well
// with core 1 as it was. Right after a confirmation nothing can tell: that block goes to core 1, core
// 2's hash fails and the run names both cores. With core 1 erased before (a stopped run), core 2
// gets all its blocks and its hash, and the drive stays in its bootloader: no success.
TEST_F(SimDualCore, ABootloaderBackOnCoreOneUnseenIsSelectedAgain)
{
    using P = ProgrammerV2;
    const struct {
        const char* name;
        bool core1Erased;  // else core 1 holds a short image
        std::function<bool(P&)> at;
        const char* line;  // nullptr: the run ends well
        bool core1Changed;
    } cases[] = {
        {"between the second and the third block", false,
         [](P& m) { return m.State() == P::CLEAR_STATUS && m.BlocksSent() == 2; }, nullptr, false},
        {"after core 2's erase", false, [](P& m) { return m.State() == P::PROGRAM_PREPARE; }, nullptr, false},
        {"right after the core's confirmation before the third block", false,
         [](P& m) { return m.State() == P::SET_ADDR && m.BlocksSent() == 2; }, "Отменять операцию не рекомендуется!",
         true},
        {"after core 2's erase, core 1 erased before", true, [](P& m) { return m.State() == P::PROGRAM_PREPARE; },
         "Ошибка: после перезагрузки контроллер остался в загрузчике", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Power();
        if (c.core1Erased) ASSERT_NO_FATAL_FAILURE(EraseCoreOneAndStop());
        else ASSERT_NO_FATAL_FAILURE(ProgramShortCoreOne());
        const std::string core1 = BootDump(drv.Dir(), node, 1);
        Load(2, {{0x084000, Pattern(800, 12)}});
        ASSERT_TRUE(RunWithRestart(c.at, "boot reset"));
        drv.Advance(500);
        if (!c.line) {
            EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
            EXPECT_EQ(machine->ProgrammingDone(), 1);
            EXPECT_EQ(BootDump(drv.Dir(), node, 2), DumpOf(*setup.images[1]));
            EXPECT_EQ(BootDump(drv.Dir(), node, 1), core1);
            EXPECT_TRUE(CoreValid(node, 1));
            EXPECT_EQ(Mode(), "application");
            continue;
        }
        EXPECT_TRUE(HasLine(c.line));
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        EXPECT_FALSE(HasLine("ПО контроллера успешно обновлено"));
        EXPECT_TRUE(NamesCore(1)) << "core 1 is named";
        EXPECT_EQ(BootDump(drv.Dir(), node, 1) != core1, c.core1Changed);
        EXPECT_EQ(Mode(), "bootloader");
    }
}

// A bootloader that starts over unseen before the test block is checked: words it lost are not the
// file's fault; a core it lost is selected again and the block checked once more.
TEST_F(SimDualCore, ABootloaderThatStartsOverBeforeTheTestBlockCheck)
{
    using P = ProgrammerV2;
    const struct {
        const char* name;
        bool keepMark;  // the bootloader keeps 0x2701.03
        std::function<bool(P&)> at;
        const char* line;  // nullptr: the run ends well
    } cases[] = {
        {"the words written, before the check", false, [](P& m) { return m.State() == P::CHECK_TEST_BLOCK; },
         "Ошибка: загрузчик контроллера начал работу заново и потерял тестовый блок данных"},
        {"the words written, before the check, 0x2701.03 kept", true,
         [](P& m) { return m.State() == P::CHECK_TEST_BLOCK; },
         "Ошибка: загрузчик контроллера начал работу заново и потерял тестовый блок данных"},
        {"before the words are written", false, [](P& m) { return m.State() == P::SET_TEST1; }, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Power();
        if (c.keepMark) SimDriver::Sim("node 9 boot keepquest1 on");
        Load(2, {{0x084000, Pattern(300, 14)}});
        ASSERT_TRUE(RunWithRestart(c.at, "boot reset"));
        EXPECT_FALSE(HasLine("Ошибка при расчёте тестового блока данных")) << "the file is not blamed";
        if (!c.line) {
            EXPECT_EQ(LastLine(), "Можно закрыть окно прошивки");
            EXPECT_EQ(machine->ProgrammingDone(), 1);
            continue;
        }
        EXPECT_TRUE(HasLine(c.line));
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        EXPECT_EQ(BootDump(drv.Dir(), node, 2), "") << "nothing erased";
    }
}

// After the final reboot the drive is asked whether its application runs (0x2701.0C reads 0 there,
// the processor's code in the bootloader): only then is the firmware updated and the run done. The
// manual reboot reports the same, without the update line; it names the cores the window's runs
// may have left without valid firmware.
TEST_F(SimDualCore, OnlyADriveThatAnswersFromItsApplicationEndsWell)
{
    using P = ProgrammerV2;
    const std::string stayed = "Ошибка: после перезагрузки контроллер остался в загрузчике";
    const std::string core1 = "Ядро 1 не содержит рабочей прошивки: запустите программирование заново";
    const std::string closeIt = "Можно закрыть окно прошивки";
    const struct {
        const char* name;
        std::function<void(SimDualCore&)> before;  // on the window the reboot comes from
        bool manual;                               // the manual reboot, else a run of core 2
        std::vector<std::string> ending;           // the lines after the reboot command
        int done;
        const char* mode;
    } cases[] = {
        {"a run of core 2", [](SimDualCore&) {}, false,
         {"ПО контроллера успешно обновлено", "Контроллер перезагружен", closeIt}, 1, "application"},
        {"a run of core 2, core 1 erased by a stopped run", [](SimDualCore& f) { f.EraseCoreOneAndStop(false); }, false,
         {stayed, core1}, 0, "bootloader"},
        {"the manual reboot after a stopped run", [](SimDualCore& f) { f.EraseCoreOneAndStop(false); }, true,
         {stayed, core1}, 0, "bootloader"},
        {"the manual reboot from a window that saw no run", [](SimDualCore& f) { f.EraseCoreOneAndStop(true); }, true,
         {stayed, "Одно из ядер не содержит рабочей прошивки: запустите программирование заново"}, 0, "bootloader"},
        // Every core verified, stopped before the reboot: the drive waits in its bootloader.
        {"the manual reboot after a run stopped before its reboot",
         [](SimDualCore& f) {
             f.Load(2, {{0x084000, Pattern(300, 15)}});
             ASSERT_TRUE(f.machine->Start(f.setup, false));
             f.StepsWhile([&] { return f.machine->State() != P::SWITCH_TO_CORE1; });
             f.machine->Stop();
             f.Steps(100);
             EXPECT_EQ(f.LastLine(), "Контроллер остался в режиме программирования: перезагрузите его (\"Ручной ребут\")");
             EXPECT_EQ(f.Mode(), "bootloader");
             f.setup.images = {};
         },
         true, {"Контроллер перезагружен", closeIt}, 0, "application"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Power();
        ASSERT_NO_FATAL_FAILURE(c.before(*this));
        if (c.manual) {
            machine->Reboot(setup, false);
            Steps();
        } else {
            Load(2, {{0x084000, Pattern(300, 16)}});
            Run();
        }
        EXPECT_EQ(AfterTheReboot(), c.ending);
        EXPECT_EQ(machine->ProgrammingDone(), c.done);
        drv.Advance(500);
        EXPECT_EQ(Mode(), c.mode);
    }
}

// Core 1 programmed, then a run of core 2 alone; the bootloader starts over unseen (core 1
// selected, status 0) during core 2's erase, or right before it once the core was confirmed. The
// erase is never written again: the run ends saying the bootloader started over and that core 1 and
// core 2 may have been erased, never with success.
TEST_F(SimDualCore, ABootloaderThatStartsOverAroundTheEraseEndsTheRun)
{
    using P = ProgrammerV2;
    const struct {
        const char* name;
        std::function<bool(P&)> at;
        const char* line;
    } cases[] = {
        // 20 ms into the erase's 320: the status said it runs.
        {"during the erase",
         [steps = std::make_shared<int>(0)](P& m) { return m.State() == P::ERASE && ++*steps == 10; },
         "Ошибка: загрузчик контроллера начал работу заново: команда 'Очистить Flash-память' выполнялась, а "
         "теперь не принята"},
        {"between the core's confirmation and the erase", [](P& m) { return m.State() == P::ERASE; },
         "Ошибка: загрузчик контроллера начал работу заново во время стирания секторов"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Power();
        Load(1, {{0x080000, Pattern(300, 21)}});
        Run();
        ASSERT_EQ(machine->ProgrammingDone(), 1);
        ASSERT_TRUE(drv.RunUntil([&] { return Mode() == "application"; }, 2000));
        Fresh();
        Load(2, {{0x084000, Pattern(300, 22)}});
        ASSERT_TRUE(RunWithRestart(c.at, "boot reset"));
        EXPECT_TRUE(HasLine(c.line));
        EXPECT_EQ(machine->ProgrammingDone(), 0);
        EXPECT_FALSE(HasLine("ПО контроллера успешно обновлено"));
        EXPECT_FALSE(HasLine("Программирование ядра 2 завершено"));
        EXPECT_TRUE(HasLine("Ядро 2 могло быть стёрто: запустите программирование заново"));
        EXPECT_TRUE(HasLine("Ядро 1 могло быть стёрто: запустите программирование заново"));
    }
}

// The drive goes off the bus in the middle of the blocks: once the driver no longer sees it the run
// ends saying so (what comes back under its number may be another drive), and names the cores it
// erased and wrote; nothing is asked of the node after that.
TEST_F(SimDualCore, ADriveThatLeavesEndsTheRunSayingSo)
{
    Load(2, {{0x080000, Pattern(3000, 6)}});
    ASSERT_TRUE(machine->Start(setup, false));
    StepsWhile([&] { return machine->BlocksSent() < 2; });
    SimDriver::Sim("node 9 leave");
    size_t asked = 0;
    StepsWhile([&] {
        if (link->Present(node)) asked = link->requests.size();
        return !machine->Idle();
    });
    Steps(10);
    EXPECT_TRUE(machine->Idle());
    EXPECT_EQ(machine->ProgrammingDone(), 0);
    const auto said = std::find(sink.lines.begin(), sink.lines.end(), "Ошибка: устройство (узел 9) пропало из сети");
    ASSERT_NE(said, sink.lines.end()) << LastLine();
    EXPECT_EQ(std::vector<std::string>(said + 1, sink.lines.end()),
              (std::vector<std::string>{"Ядро 1 могло быть стёрто: запустите программирование заново",
                                        "Ядро 2 могло быть стёрто: запустите программирование заново"}));
    EXPECT_EQ(link->requests.size(), asked) << "nothing asked of a node the driver no longer sees";
    for (const auto& [n, abs] : link->requests) EXPECT_EQ(n, node);
}

TEST_F(SimDualCore, FaultsOfTheDevice)
{
    const struct {
        const char* name;
        std::string fault;
        const char* line;
        const char* mode;  // where the drive is afterwards
    } cases[] = {
        {"another processor on core 2", "boot cpu 2 0x00FF", "Контроллер перезагружен после ошибки", "application"},
        {"a hash off by one", "boot crc 1", "Отменять операцию не рекомендуется!", "bootloader"},
        {"a block failing six times", "boot fail 2 6 0x8000", "Слишком много ошибок Flash API", "bootloader"},
        {"an erase that fails", "boot erasefail 0x8000", "Ошибка Flash API при очистке секторов", "bootloader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Power();
        Load(2, {{0x080000, Pattern(600, 5)}});
        SimDriver::Sim("node 9 " + c.fault);
        Run();
        // The line, then only the cores erased are named.
        const auto at = std::find(sink.lines.begin(), sink.lines.end(), c.line);
        ASSERT_NE(at, sink.lines.end()) << c.line;
        for (auto l = at + 1; l != sink.lines.end(); ++l) EXPECT_EQ(l->rfind("Ядро ", 0), 0u) << *l;
        drv.Advance(1000);
        EXPECT_EQ(Mode(), c.mode);
    }
    // A test block the device does not accept: nothing erased.
    Power();
    Load(2, {{0x080000, Pattern(600, 5)}});
    auto image = std::make_shared<SectionList>(*setup.images[1]);
    image->TestWords[0] ^= 1;
    setup.images[1] = image;
    Run();
    EXPECT_EQ(LastLine(), "Ошибка при расчёте тестового блока данных");
}

// ---- sweeps: one fault before each step of a short run ----

// A row of the second programmer's sweep: the cores loaded (core 2's image of `core2Words` words),
// whether core 1 holds a short image of its own before the run (flash that takes blocks after it),
// and whether the user starts the same run again after each run.
struct SweepRow {
    const char* name;
    bool core1, core2;
    size_t core2Words;
    bool shortCore1;
    bool retry;
};

struct SimDualCoreSweep : SimDualCore {
    struct CoreState {
        std::string dump;
        bool valid = false;
    };
    std::array<CoreState, 2> Cores()
    {
        std::array<CoreState, 2> cores;
        for (int core = 1; core <= 2; ++core)
            cores[size_t(core - 1)] = {BootDump(drv.Dir(), node, core), CoreValid(node, core)};
        return cores;
    }
    static bool NamesCore(const std::vector<std::string>& lines, int core)
    {
        const std::string prefix = "Ядро " + std::to_string(core) + " ";
        for (const auto& l : lines)
            if (l.rfind(prefix, 0) == 0) return true;
        return false;
    }
    // What a run (its lines and ProgrammingDone) may say of the cores, from `before`: success only
    // when both cores hold valid images (the loaded ones theirs, the other its own) and the
    // application answers; "Программирование ядра N завершено" only of a core that holds its image;
    // a failed run names its cause and every core it left invalid or changed.
    void Verdict(const std::vector<std::string>& lines, int done, const std::array<CoreState, 2>& before)
    {
        const bool success = done == 1 || HasLineIn(lines, "ПО контроллера успешно обновлено");
        EXPECT_EQ(done == 1, HasLineIn(lines, "ПО контроллера успешно обновлено")) << "the line and the flag agree";
        drv.Advance(100);  // a reboot's start-up, or a fault's
        ExpectTheNodeKept(lines);
        if (Swapped()) {
            // Another drive is on the node now: a success only of a drive that took the final reboot before.
            if (success) {
                EXPECT_TRUE(TakenAfterTheReboot());
            } else {
                EXPECT_TRUE(NamesACause(lines));
            }
            return;
        }
        const auto after = Cores();
        for (int core = 1; core <= 2; ++core) {
            SCOPED_TRACE("core " + std::to_string(core));
            const size_t c = size_t(core - 1);
            const bool loaded = setup.images[c] && setup.images[c]->Count() > 0;
            const std::string image = loaded ? DumpOf(*setup.images[c]) : before[c].dump;
            if (success) {
                EXPECT_EQ(after[c].dump, image);
                EXPECT_TRUE(after[c].valid);
                continue;
            }
            if (HasLineIn(lines, "Программирование ядра " + std::to_string(core) + " завершено")) {
                EXPECT_EQ(after[c].dump, image);
            }
            const bool damaged = !after[c].valid || (after[c].dump != before[c].dump && after[c].dump != image);
            if (damaged) {
                EXPECT_TRUE(NamesCore(lines, core)) << "left invalid or changed, and not named";
            }
        }
        if (success) EXPECT_EQ(Mode(), "application");
        else EXPECT_TRUE(NamesACause(lines));
    }
    // Every row swept with each fault (the programmer's faults when none are given) before every
    // `stride`-th step; `keepMark`: the bootloader keeps 0x2701.03 when it starts over.
    void SweepRows(const std::vector<SweepRow>& rows, bool keepMark, std::vector<DriveFault> faults = {}, int stride = 1)
    {
        int runs = 0, successes = 0;
        for (const SweepRow& row : rows) {
            SCOPED_TRACE(row.name);
            std::array<CoreState, 2> before;
            SweepRun run = ProgrammerSweep(
                [&] {
                    // Fresh drives (both cores valid and empty), whose bootloader starts quickly: the
                    // shipped ones, whatever model a fault left on the node.
                    SimDriver::Sim("network load " + SimDriver::NetworkFile().string());
                    drv.Advance(400);
                    SimDriver::Sim("node 9 boot startup 20");
                    if (keepMark) SimDriver::Sim("node 9 boot keepquest1 on");
                    Fresh();
                    if (row.shortCore1) {
                        Load(1, {{0x080000, Pattern(20, 30)}});
                        Run();
                        ASSERT_EQ(machine->ProgrammingDone(), 1);
                        Fresh();
                    }
                    if (row.core1) Load(1, {{0x080000, Pattern(20, 31)}});
                    if (row.core2) Load(2, {{0x084000, Pattern(row.core2Words, 32)}});
                    before = Cores();
                    ASSERT_TRUE(machine->Start(setup, false));
                },
                [&](const std::string& where) {
                    const int results = SweepRecordedResults();
                    ++runs;
                    if (where == "undisturbed") {
                        EXPECT_EQ(machine->ProgrammingDone(), 1);
                    }
                    const std::vector<std::string> lines = sink.lines;
                    const int done = machine->ProgrammingDone();
                    successes += done;
                    Verdict(lines, done, before);
                    std::vector<std::string> retry;
                    if (row.retry) {
                        // The user starts the same run again.
                        SCOPED_TRACE("the run started again");
                        before = Cores();
                        const size_t from = sink.lines.size();
                        ASSERT_TRUE(machine->Start(setup, false));
                        Steps();
                        retry.assign(sink.lines.begin() + static_cast<std::ptrdiff_t>(from), sink.lines.end());
                        Verdict(retry, machine->ProgrammingDone(), before);
                    }
                    if (SweepRecordedResults() > results) {
                        for (const auto& l : lines) std::cout << "  | " << l << "\n";
                        for (const auto& l : retry) std::cout << "  again | " << l << "\n";
                    }
                });
            SweepFaults(run, faults.empty() ? ProgrammerFaults() : faults, stride);
            if (HasFailure()) return;
        }
        std::cout << runs << " runs, " << successes << " reported success\n";
    }
};

// One fault (the bootloader starting over unseen, a power cycle, Stop) fired before each step of a
// short run, for core 1, core 2 and both cores: a run never reports success unless both cores hold
// valid images and the application answers, and a failed run names every core it left invalid or
// changed.
TEST_F(SimDualCoreSweep, SweepOneFaultBeforeEveryStep)
{
    SweepRows({{"core 1", true, false, 20, false, false},
               {"core 2", false, true, 20, false, false},
               {"both cores", true, true, 20, false, false}},
              false);
}

// The same faults before every second step of core 2's image of three blocks while core 1 holds a
// short image of its own (blank flash after it takes blocks), each run started again as a user
// would: a restart unseen between blocks must not leave blocks in core 1 unnamed, nor a retry end
// in success with the drive in its bootloader.
TEST_F(SimDualCoreSweep, SweepSeveralBlocksStartedAgainAfterEachRun)
{
    SweepRows({{"core 2 of three blocks, core 1 holding a short image", false, true, 600, true, true}}, false, {}, 2);
}

// The same row's restarts unseen with a bootloader that keeps 0x2701.03 when it starts over (the
// power cycle and Stop meet the same bootloader as above): the mark around the erase cannot tell,
// the rest of the run must.
TEST_F(SimDualCoreSweep, SweepOneFaultBeforeEveryStepWithABootloaderThatKeepsItsMark)
{
    SweepRows({{"core 2 of three blocks, core 1 holding a short image", false, true, 600, true, true}}, true,
              {DriveFaults::BootReset(node)});
}

// The node taken from the run before every third step of a run of both cores: off the bus past the
// heartbeat time-out and back, or restarted as another model that is not identified; and restarted
// as another model right before each step of the final reboot command. The run ends saying so; it
// never reports success it had not reached, and no other drive is touched.
TEST_F(SimDualCoreSweep, SweepTheNodeTakenFromTheRun)
{
    rebootTaken = [this] { return machine->State() == ProgrammerV2::WAIT_RESTART || machine->ProgrammingDone() == 1; };
    rebootState = [](int32_t s) { return s == ProgrammerV2::REBOOT; };
    SweepRows({{"both cores", true, true, 20, false, false}}, false, NodeFaults(), 3);
}

// Frames lost and a drive that answers nothing for a while (longer than the driver waits for an
// answer), before every sixth step of the same row: the run repeats the exchange and ends well, or
// fails naming what it touched; never a success with an image out of place.
TEST_F(SimDualCoreSweep, SweepLostFramesAndSilenceBeforeEveryStep)
{
    SweepRows({{"core 2 of three blocks, core 1 holding a short image", false, true, 600, true, false}}, false,
              {DriveFaults::LostFrame(node, "initiate"), DriveFaults::LostFrame(node, "segment"),
               DriveFaults::Silence(node, 300)},
              6);
}

}  // namespace
