// Parameter sets against a simulated drive: device -> file -> device for every kind of value, with
// read-backs the drive makes differ, a drive that leaves or restarts in the middle of a transfer,
// and the transfers on their own timer threads.
#include "common/NodeAddressObjects.h"
#include "canopen/SimNode.h"
#include "canopen/TypeWord.h"
#include "common/GuiThread.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/ParamsUploader.h"
#include "canopen/AccessLevels.h"
#include "support/FaultSweep.h"
#include "support/Guards.h"
#include "support/JournalTexts.h"
#include "support/RamOnlyValues.h"
#include "support/TestDirs.h"

#include "common/Numbers.h"

#include <algorithm>
#include <chrono>
#include <gtest/gtest.h>
#include <set>
#include <thread>

namespace {

using Lines = std::vector<std::string>;

struct SimTransfersTest : SimNodeTest {
    void SetUp() override
    {
        SimNodeTest::SetUp();
        std::filesystem::copy_file(std::filesystem::path(MOVARA_BIN_DIR) / "coTextBase_5A3C9E01.xml",
                                   exe / "coTextBase_5A3C9E01.xml");
        drv.Sim("node 3 dynamics off");
        // Its tab, as the program gives an identified drive one: an upload goes only to the device
        // on it.
        DeviceList[0].node = kSimNode;
        DeviceList[0].identified = 1;
        CurrentAccess.Level = ACCESS_MASTER;
        TurboCheckedHook = [this] { return turbo.load(); };
        SetTurboCheckedHook = [this](bool on) { turbo = on; };
    }
    void TearDown() override
    {
        set.reset();
        ProcessPostedGuiWork();
        TurboCheckedHook = nullptr;
        SetTurboCheckedHook = nullptr;
        CurrentAccess = AccessBlock();
        ResetDeviceEntry(DeviceList[0]);
        SimNodeTest::TearDown();
    }

    // One step per bus millisecond until the run ends; false when it has not ended in maxSteps.
    template <typename Op>
    bool Drive(Op& op, int maxSteps = 60000, const std::function<void(int step)>& each = nullptr)
    {
        for (int n = 0; n < maxSteps; ++n) {
            op.TimerCalc();
            drv.Advance(1);
            ProcessPostedGuiWork();
            if (each) each(n);
            if (op.Ended()) {
                ProcessPostedGuiWork();
                return true;
            }
        }
        return false;
    }

    // The node's values into a copy of its dictionary.
    void Download(TNodeRecord& copy)
    {
        CopyNodeOd(CO_OD[kSimNode], copy);
        int ends = 0;
        TodDownloader d(copy, kSimNode, [&](TodDownloader&) { ++ends; }, nullptr);
        ASSERT_TRUE(Drive(d));
        EXPECT_EQ(d.State(), TodDownloader::ODDOWNLOADER_READY);
        EXPECT_EQ(d.Messages(), Lines{});
        EXPECT_EQ(ends, 1);
    }

    // The drive's value of an element as its width reads it.
    int64_t DeviceValue(const TOdElement& e)
    {
        const std::string v = drv.Sim(FormatC("node 3 get 0x%X %d", unsigned(e.index), e.subindex));
        return ReadValueByWidth(e.type, static_cast<int32_t>(std::stoul(v)));
    }

    // Writable user parameters of every kind, but the drive's node address and bit rate (no set
    // writes them), the device clock (it moves by itself, also as 0x250F) and the objects of the
    // drive's services (fault banks, test modes), which act when written.
    static bool Transferable(const TNodeRecord& od, int32_t k)
    {
        const TOdElement* e = od.ElementAt(k);
        return e && !IsObjectHeader(od, k) && !(e->flags & OD_FLAG_READ_ONLY) && e->index >= 0x2000 &&
               e->index != kNodeAddressIndex && e->index != kBitRateIndex &&
               e->index < 0x2600 && !(e->index == 0x2520 && e->subindex == 1) && e->index != 0x250F &&
               e->index != 0x2506 && e->index != 0x2540;
    }

    // The node's values read into `copy` and its transferable ones written as "node3.unpx".
    void WriteTransferableSet(TNodeRecord& copy)
    {
        ASSERT_NO_FATAL_FAILURE(Download(copy));
        CheckedVector marks(copy.num_items, false);
        for (int32_t k = 0; k < copy.num_items; ++k) marks[k] = Transferable(copy, k);
        ASSERT_TRUE(WriteParamsFile(exe / "node3.unpx", copy, marks, InfoValueFrom::ValueAndUnits, nullptr));
    }
    // "node3.unpx" loaded as `set`, compared with `copy` for the node, stepped by hand.
    void LoadTransferableSet(const TNodeRecord& copy)
    {
        set = Load(exe / "node3.unpx");
        set->Compare(copy, kSimNode, false, true, false);
        set->StepManually(true);
    }
    // The drive answering again as it does by default, present and with nothing of an earlier run on
    // the wire.
    void HealthyDrive()
    {
        drv.Sim("node 3 silent off");
        drv.Sim("node 3 delay 0");
        drv.Sim("node 3 abort clear");
        if (!SimDriver::Present(kSimNode)) drv.Sim("node 3 return");
        ASSERT_TRUE(drv.RunUntil([] { return SimDriver::Present(kSimNode); }, 3000));
        drv.Advance(200);  // what an earlier case left on the wire has ended
    }

    std::unique_ptr<TParamsUploader> Load(const std::filesystem::path& file)
    {
        lines.clear();
        auto s = std::make_unique<TParamsUploader>(file, [this](const std::string& l) { lines.push_back(l); }, false);
        EXPECT_TRUE(s->Result()) << (lines.empty() ? "" : lines[0]);
        return s;
    }

    ScratchExeDir exe;
    SeparatorGuard separator{','};
    std::atomic<bool> turbo{true};
    std::unique_ptr<TParamsUploader> set;
    Lines lines;
};

TEST_F(SimTransfersTest, DeviceToFileToDeviceForEveryKindOfValue)
{
    TNodeRecord copy;
    ASSERT_NO_FATAL_FAILURE(Download(copy));
    CheckedVector marks(copy.num_items, false);
    std::set<uint8_t> kinds;
    for (int32_t k = 0; k < copy.num_items; ++k) {
        const TOdElement& e = *copy.ElementAt(k);
        if (!IsObjectHeader(copy, k)) {
            EXPECT_EQ(ReadValueByWidth(e.type, e.value), DeviceValue(e)) << std::hex << e.index << "." << e.subindex;
        }
        marks[k] = Transferable(copy, k);
        if (marks[k]) kinds.insert(DecodeTypeWord(e.type).code);
    }
    // Every kind of value the drive lets write: U8, U16, I8, I16, U32, I32, three IQ forms, bit fields
    // and both floats.
    EXPECT_EQ(kinds, (std::set<uint8_t>{TYPE_CODE_U8, TYPE_CODE_U16, TYPE_CODE_I8, TYPE_CODE_I16,
                                        TYPE_CODE_IQ_00, TYPE_CODE_U32, TYPE_CODE_IQ_11, TYPE_CODE_I32, TYPE_CODE_IQ_01,
                                        TYPE_CODE_BITS, TYPE_CODE_UNIT_FLOAT, TYPE_CODE_SCALED_FLOAT}));
    const std::filesystem::path file = exe / "node3.unpx";
    std::string error;
    ASSERT_TRUE(WriteParamsFile(file, copy, marks, InfoValueFrom::ValueAndUnits, &error)) << error;

    // The drive's settings are changed afterwards, every one of them.
    for (int32_t k = 0; k < copy.num_items; ++k)
        if (marks[k]) {
            const TOdElement& e = *copy.ElementAt(k);
            drv.Sim(FormatC("node 3 set 0x%X %d %u", unsigned(e.index), e.subindex, unsigned(e.value) ^ 1u));
        }
    // One write is lost once and written again; one is lost four times and given up; the element
    // after it still has its own three rewrites.
    drv.Sim("node 3 dropwrite 0x2010 6 1");
    drv.Sim("node 3 dropwrite 0x2200 1 4");
    drv.Sim("node 3 dropwrite 0x2200 2 3");

    set = Load(file);
    TNodeRecord device;
    CopyNodeOd(CO_OD[kSimNode], device);
    set->Compare(device, kSimNode, false, true, false);
    EXPECT_EQ(lines.back(), "Все выбранные параметры могут быть загружены.");
    EXPECT_EQ(set->Checked(), marks);

    set->StepManually(true);
    int ends = 0, success = -1, problem = -1;
    std::vector<int> progress;
    ASSERT_TRUE(set->StartUpload([&](int p) { progress.push_back(p); },
                                 [&](int s, int p) {
                                     ++ends;
                                     success = s;
                                     problem = p;
                                 }));
    bool turboDuring = true;
    ASSERT_TRUE(Drive(*set->Uploader(), 60000, [&](int) { turboDuring = turboDuring && turbo; }));
    EXPECT_FALSE(set->IsBusy());
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(success, 1);
    EXPECT_EQ(problem, 1);
    EXPECT_FALSE(turboDuring);
    EXPECT_TRUE(turbo);
    EXPECT_EQ(*set->DifferingValues(), 1);
    const TOdElement& lost = *copy.ElementAt(FindOdElement(0x2200, 1, copy));
    EXPECT_EQ(*set->UploaderMessages(),
              (Lines{"Прочитанное значение " + lost.displayName.str() +
                         " [2200,01] отличается от записанного. Видимо, ПО устройства внутренне управляет этим "
                         "элементом.",
                     "Завершено."}));
    ASSERT_FALSE(progress.empty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));

    for (int32_t k = 0; k < copy.num_items; ++k)
        if (marks[k]) {
            const TOdElement& e = *copy.ElementAt(k);
            const int64_t expected = &e == &lost ? ReadValueByWidth(e.type, e.value ^ 1) : ReadValueByWidth(e.type, e.value);
            EXPECT_EQ(DeviceValue(e), expected) << std::hex << e.index << "." << e.subindex;
        }
}

TEST_F(SimTransfersTest, NodeLeavingMidDownloadEndsInErrorOnce)
{
    TNodeRecord copy;
    CopyNodeOd(CO_OD[kSimNode], copy);
    int ends = 0;
    std::vector<int> progress;
    TodDownloader d(copy, kSimNode, [&](TodDownloader&) { ++ends; }, [&](int p) { progress.push_back(p); });
    bool left = false;
    ASSERT_TRUE(Drive(d, 60000, [&](int) {
        if (!left && !progress.empty() && progress.back() >= 10) {
            drv.Sim("node 3 leave");
            left = true;
        }
    }));
    EXPECT_TRUE(left);
    EXPECT_EQ(d.State(), TodDownloader::ODDOWNLOADER_ERROR);
    EXPECT_EQ(d.Messages(), (Lines{"Устройство (узел 3) пропало из сети.", "Процесс загрузки прерван"}));
    EXPECT_EQ(ends, 1);
    EXPECT_TRUE(turbo);
    drv.Sim("node 3 return");
}

TEST_F(SimTransfersTest, NodeLeavingMidUploadEndsInErrorOnce)
{
    TNodeRecord copy;
    ASSERT_NO_FATAL_FAILURE(WriteTransferableSet(copy));
    LoadTransferableSet(copy);
    int ends = 0, success = -1;
    std::vector<int> progress;
    ASSERT_TRUE(set->StartUpload([&](int p) { progress.push_back(p); }, [&](int s, int) {
        ++ends;
        success = s;
    }));
    bool left = false;
    ASSERT_TRUE(Drive(*set->Uploader(), 60000, [&](int) {
        if (!left && !progress.empty() && progress.back() >= 20) {
            drv.Sim("node 3 leave");
            left = true;
        }
    }));
    EXPECT_EQ(success, 0);
    EXPECT_EQ(ends, 1);
    ASSERT_GE(set->UploaderMessages()->size(), 2u);
    EXPECT_EQ(set->UploaderMessages()->front(), "Устройство (узел 3) пропало из сети.");
    EXPECT_EQ(set->UploaderMessages()->back(), "Процесс загрузки прерван");
    EXPECT_TRUE(turbo);
    drv.Sim("node 3 return");
}

// How a whole read (the downloader) or a whole write (the uploader) of drive 3 ends when the drive
// stops answering, leaves, aborts one element or answers slowly, and how much bus time it takes.
// A drive that answers nothing for 15 s ends the run, however long each request would be asked
// again; an abort is an answer, and so is a slow one.
struct LinkCase {
    const char* name;
    std::vector<std::string> faults;  // given once the run has done `fromPercent`
    int fromPercent;
    bool ready;             // how the run ends
    std::string firstLine;  // the first message line; empty: the run has no message of trouble
    int minBusMs;           // bus time from the start to the end
    int maxBusMs;
};

// The step of a case's run: the case's faults given the first time the run's `percent` reaches its
// fromPercent, the bus time from the start counted in `busMs`.
std::function<void(int)> GiveFaults(const LinkCase& c, const int& percent, int& busMs)
{
    return [&c, &percent, &busMs, given = false](int step) mutable {
        busMs = step + 1;
        if (!given && percent >= c.fromPercent) {
            for (const std::string& f : c.faults) SimDriver::Sim(f);
            given = true;
        }
    };
}

const std::vector<LinkCase> kLinkCases = {
    {"silent from the start", {"node 3 silent on"}, 0, false, "Устройство не отвечает", 15000, 15100},
    {"silent in the middle", {"node 3 silent on"}, 10, false, "Устройство не отвечает", 15000, 16000},
    // The heartbeat time-out (5 s) tells first.
    {"gone in the middle", {"node 3 leave"}, 10, false, "Устройство (узел 3) пропало из сети.", 0, 6000},
    // 22 exchanges of a few milliseconds each.
    {"one element aborted", {"node 3 abort 0x2010 1 0x06090030"}, 0, true, "<aborted>", 0, 2000},
    // Longer than 15 s in all, each answer within the time-out.
    {"slow, below the time-out", {"node 3 delay 80"}, 0, true, "", 15000, 40000},
};

TEST_F(SimTransfersTest, AReadEndsWithinItsBoundWhateverTheDriveAnswers)
{
    for (const LinkCase& c : kLinkCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(HealthyDrive());

        TNodeRecord copy;
        CopyNodeOd(CO_OD[kSimNode], copy);
        int ends = 0;
        int percent = 0;
        TodDownloader d(copy, kSimNode, [&](TodDownloader&) { ++ends; }, [&](int p) { percent = p; });
        int busMs = 0;
        const bool ended = Drive(d, c.maxBusMs + 1000, GiveFaults(c, percent, busMs));
        ASSERT_TRUE(ended) << "still reading after " << busMs << " ms";
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(d.State(), c.ready ? TodDownloader::ODDOWNLOADER_READY : TodDownloader::ODDOWNLOADER_ERROR);
        EXPECT_GE(busMs, c.minBusMs);
        EXPECT_LE(busMs, c.maxBusMs);
        EXPECT_TRUE(turbo);
        const std::string aborted = "Ошибка. Не могу прочитать " + ElementCaption(*copy.ElementAt(FindOdElement(0x2010, 1, copy)));
        if (c.firstLine.empty()) {
            EXPECT_EQ(d.Messages(), Lines{});
        } else if (c.ready) {
            EXPECT_EQ(d.Messages(), (Lines{aborted, "Попробуйте обновить словарь"}));
            EXPECT_EQ(d.Unread(), std::vector<int32_t>{FindOdElement(0x2010, 1, copy)});
        } else {
            EXPECT_EQ(d.Messages(), (Lines{c.firstLine, "Процесс загрузки прерван"}));
        }
    }
}

TEST_F(SimTransfersTest, AWriteEndsWithinItsBoundWhateverTheDriveAnswers)
{
    TNodeRecord copy;
    ASSERT_NO_FATAL_FAILURE(WriteTransferableSet(copy));
    const std::string refused = "Не могу записать " + ElementCaption(*copy.ElementAt(FindOdElement(0x2010, 1, copy))) +
                                ". Похоже, элемента нет.";

    for (const LinkCase& c : kLinkCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(HealthyDrive());

        LoadTransferableSet(copy);
        int ends = 0, success = -1;
        int percent = 0;
        ASSERT_TRUE(set->StartUpload([&](int p) { percent = p; }, [&](int s, int) {
            ++ends;
            success = s;
        }));
        int busMs = 0;
        const bool ended = Drive(*set->Uploader(), c.maxBusMs + 1000, GiveFaults(c, percent, busMs));
        ASSERT_TRUE(ended) << "still writing after " << busMs << " ms";
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(success, c.ready ? 1 : 0);
        EXPECT_GE(busMs, c.minBusMs);
        EXPECT_LE(busMs, c.maxBusMs);
        EXPECT_TRUE(turbo);
        const Lines& messages = *set->UploaderMessages();
        if (c.firstLine.empty()) {
            EXPECT_EQ(messages, Lines{"Завершено."});
        } else if (c.ready) {
            EXPECT_EQ(messages, (Lines{refused, "Завершено."}));
        } else {
            ASSERT_EQ(messages.size(), 2u);
            EXPECT_EQ(messages.front(), c.firstLine);
            EXPECT_EQ(messages.back(), "Процесс загрузки прерван");
        }
        set.reset();
        ProcessPostedGuiWork();
    }
}

// The timer threads step the runs while this thread moves the bus time and carries out what they
// hand over; a run deleted while its timer runs delivers nothing more.
TEST_F(SimTransfersTest, TransfersOnTheirTimerThreads)
{
    using Clock = std::chrono::steady_clock;
    auto pump = [&](const std::function<bool()>& done) {
        const auto until = Clock::now() + std::chrono::seconds(60);
        while (!done() && Clock::now() < until) {
            drv.Advance(1);
            ProcessPostedGuiWork();
        }
        ProcessPostedGuiWork();
        return done();
    };

    TNodeRecord copy;
    CopyNodeOd(CO_OD[kSimNode], copy);
    int ends = 0;
    auto down = std::make_unique<TodDownloader>(copy, kSimNode, [&](TodDownloader&) { ++ends; }, nullptr);
    down->Start();
    ASSERT_TRUE(pump([&] { return ends > 0; }));
    EXPECT_EQ(down->State(), TodDownloader::ODDOWNLOADER_READY);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the timer would have stepped again
    ProcessPostedGuiWork();
    EXPECT_EQ(ends, 1);
    down.reset();

    // A small set goes back up on the 5 ms timer.
    CheckedVector marks(copy.num_items, false);
    for (int32_t k = FindOdElement(0x2010, 1, copy), n = 0; n < 14; ++k, ++n) marks[k] = Transferable(copy, k);
    ASSERT_TRUE(WriteParamsFile(exe / "small.unpx", copy, marks, InfoValueFrom::ValueAndUnits, nullptr));
    set = Load(exe / "small.unpx");
    set->Compare(copy, kSimNode, false, true, false);
    int upEnds = 0, success = -1;
    ASSERT_TRUE(set->StartUpload(nullptr, [&](int s, int) {
        ++upEnds;
        success = s;
    }));
    ASSERT_TRUE(pump([&] { return upEnds > 0; }));
    EXPECT_EQ(success, 1);
    EXPECT_EQ(*set->UploaderMessages(), Lines{"Завершено."});
    EXPECT_TRUE(turbo);

    // Deleted in the middle of its run.
    int lateEnds = 0;
    TNodeRecord other;
    CopyNodeOd(CO_OD[kSimNode], other);
    auto late = std::make_unique<TodDownloader>(other, kSimNode, [&](TodDownloader&) { ++lateEnds; }, nullptr);
    late->Start();
    pump([&] { return !turbo; });
    for (int n = 0; n < 30; ++n) {
        drv.Advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    late.reset();
    ProcessPostedGuiWork();
    EXPECT_EQ(lateEnds, 0);
    EXPECT_TRUE(turbo);
}

// ---- a drive that restarts during a transfer ----

const std::string kValuesLost =
    "Устройство не сохранило записанные значения: возможно, оно перезапустилось во время загрузки параметров";

struct RestartTest : SimTransfersTest {
    void SetUp() override
    {
        SimTransfersTest::SetUp();
        if (HasFatalFailure()) return;
        productCode = drv.Sim("node 3 get 0x1018 2");
    }

    // The drive powered and answering as before a run: the shipped model back after a restart as
    // another one, any start-up over.
    void SettledDrive()
    {
        if (drv.Sim("node 3 get 0x1018 2") != productCode) drv.Sim("network load " + SimDriver::NetworkFile().string());
        DriveFaults::StartUnstartedNodes();
        drv.Sim("node 3 dynamics off");
        ASSERT_TRUE(drv.RunUntil([] { return SimDriver::Present(kSimNode); }, 3000));
        drv.Advance(2000);
        // Started since a boot-up the driver saw: a restart whose boot-up is lost shows.
        ASSERT_TRUE(DriveFaults::WaitStarted(kSimNode));
    }
    // The set of the forty values, nothing else marked, as "ram.unpx"; with its last four values
    // those the drive's memory keeps (PutMemoryTail), as "ram-tail.unpx".
    void WriteRamSet(bool memoryTail = false)
    {
        TNodeRecord copy;
        PutRamValues(kSimNode, true);
        ASSERT_NO_FATAL_FAILURE(Download(copy));
        if (memoryTail) PutMemoryTail(copy);
        ASSERT_TRUE(WriteParamsFile(exe / (memoryTail ? "ram-tail.unpx" : "ram.unpx"), copy, RamOnlyMarks(copy),
                                    InfoValueFrom::ValueAndUnits, nullptr));
        FreeNodeOd(copy);
    }
    // After a run that ended "Завершено.": the drive holds every value of the set, unless the
    // restart fell after the heartbeat that confirmed the drive's life left it: before one of the
    // run's last two steps (the frame the drive sent right before its restart arrives in the step
    // after, and the run ends in the next).
    void ExpectSetHeld(const std::string& where, bool memoryTail = false)
    {
        if (firedAt < steps - 2) ExpectRamValuesHeld(kSimNode, where, memoryTail);
    }

    std::vector<DriveFault> Restarts()
    {
        return DriveFaults::NotingStep({DriveFaults::Reboot(kSimNode), DriveFaults::RebootBootUpLost(kSimNode),
                                        DriveFaults::RebootHeld(kSimNode), DriveFaults::RebootAsOther(kSimNode, exe.path())},
                                       firedAt, steps);
    }
    // A loose cable: the drive answers in its new life for a second before its heartbeat shows the
    // restart. Fired before a run's last stretch, it shows while the run goes on, as a restart whose
    // boot-up was lost does: a sweep fires it near the run's end only (ProgressWithin,
    // ReadNearItsEnd, LoadNearItsEnd).
    std::vector<DriveFault> LooseCables() { return DriveFaults::NotingStep({DriveFaults::LooseCable(kSimNode)}, firedAt, steps); }

    std::string productCode;
    int steps = 0;     // of the run
    int firedAt = -1;  // the step the run's fault fell before
};

// Whatever step a restart (and near the read's end a loose cable) falls before, a read that ends well
// holds the values of one life of the drive: all of RAM, or all of the memory. One the restart broke ends aborted, saying why, with no
// value kept as the drive's.
TEST_F(RestartTest, AReadNeverMixesTwoLivesOfTheDrive)
{
    TNodeRecord copy;
    std::unique_ptr<TodDownloader> down;
    int percent = 0;
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(SettledDrive());
        PutRamValues(kSimNode, true);
        down.reset();
        FreeNodeOd(copy);
        CopyNodeOd(CO_OD[kSimNode], copy);
        percent = 0;
        down = std::make_unique<TodDownloader>(copy, kSimNode, nullptr, [&](int p) { percent = p; });
        steps = 0;
        firedAt = -1;
    };
    run.step = [&] {
        down->TimerCalc();
        drv.Advance(1);
        ProcessPostedGuiWork();
        ++steps;
        return !down->Ended();
    };
    // The wait for the confirmation of the drive's life after the last answer is a quiet stretch.
    run.progress = [&] { return uint64_t(down->State()); };
    int restarted = 0;
    run.check = [&](const std::string& where) {
        const auto [ram, memory] = RamOrMemory(copy);
        if (down->State() == TodDownloader::ODDOWNLOADER_READY) {
            EXPECT_TRUE(ram == 0 || memory == 0) << where << ": " << ram << " of RAM, " << memory << " of the memory";
        }
        if (down->Restarted()) {
            ++restarted;
            EXPECT_EQ(down->State(), TodDownloader::ODDOWNLOADER_ERROR) << where;
            EXPECT_EQ(down->Messages(), (Lines{kDownloadRestartedText, "Процесс загрузки прерван"})) << where;
            EXPECT_EQ(ram + memory, 0) << where << ": no value is taken for the drive's";
        }
        EXPECT_TRUE(turbo);
    };
    // The read takes about a thousand steps: every 23rd of them.
    SweepFaults(run, Restarts(), 23);
    EXPECT_GT(restarted, 0);
    restarted = 0;
    run.progress = ProgressWithin([&] { return ReadNearItsEnd(percent); }, run.progress);
    SweepFaults(run, LooseCables(), 23);
    EXPECT_GT(restarted, 0);
    down.reset();
    FreeNodeOd(copy);
}

// Whatever step a restart (and near the load's end a loose cable) falls before, an upload says
// "Завершено." only when the drive holds every value of the set afterwards; one the restart broke
// ends aborted, saying so in its messages and the journal, with no value taken for written. The
// set's last four values are those the drive's memory keeps: read back after a restart whose boot-up
// was lost they match, and only the drive's heartbeat shows that the others are gone.
TEST_F(RestartTest, AnUploadNeverEndsWellOverARestart)
{
    ASSERT_NO_FATAL_FAILURE(WriteRamSet(true));
    const fs::path file = exe / "ram-tail.unpx";
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(SettledDrive());
        PutRamValues(kSimNode, false);
        ErrorsJournal().Clear();
        set.reset();
        ProcessPostedGuiWork();
        set = Load(file);
        TNodeRecord device;
        CopyNodeOd(CO_OD[kSimNode], device);
        set->Compare(device, kSimNode, false, true, false);
        FreeNodeOd(device);
        set->StepManually(true);
        ASSERT_TRUE(set->StartUpload(nullptr, nullptr));
        steps = 0;
        firedAt = -1;
    };
    run.step = [&] {
        set->Uploader()->TimerCalc();
        drv.Advance(1);
        ProcessPostedGuiWork();
        ++steps;
        return !set->Uploader()->Ended();
    };
    run.progress = [&] {
        const TodUploader& up = *set->Uploader();
        return MemoryTailLoadProgress(up.Written(), up.State(), up.Verified());
    };
    int restarted = 0;
    run.check = [&](const std::string& where) {
        const TodUploader& up = *set->Uploader();
        const Lines& messages = up.Messages();
        ASSERT_FALSE(messages.empty()) << where;
        if (messages.back() == "Завершено.") ExpectSetHeld(where, true);
        if (up.Restarted()) {
            ++restarted;
            EXPECT_EQ(messages, (Lines{UploadRestartedSaid(kSimNode), "Процесс загрузки прерван"})) << where;
            EXPECT_EQ(up.State(), TodUploader::ODUPLOADER_ERROR) << where;
            EXPECT_EQ(JournalTexts(), Lines{UploadRestartedSaid(kSimNode)}) << where;
            for (const TodUploader::Item& item : up.Items()) EXPECT_FALSE(item.confirmed) << where;
        }
        EXPECT_TRUE(turbo);
    };
    SweepFaults(run, Restarts(), 5);
    EXPECT_GT(restarted, 0);
    restarted = 0;
    run.progress = ProgressWithin([&] { return LoadNearItsEnd(set->Uploader()->Verified()); }, run.progress);
    SweepFaults(run, LooseCables());
    EXPECT_GT(restarted, 0);
}

// A read or a load hands over what it found only once a heartbeat of the drive has confirmed its
// life after the last answer, no later than the heartbeat period (1 s) and half again plus a margin.
// A drive whose cable comes loose near the end of a read answers its last elements in its new life,
// and one whose cable comes loose as a load reads back its last values, which are those the drive's
// memory keeps, gives them alike: only its next heartbeat shows the restart. Nor does the restart of a
// drive whose cable comes loose right after the last answer show before that heartbeat, and a drive
// whose heartbeat stops then may have restarted too. Each ends the run as failed, with no value
// taken for the drive's or for written.
struct LifeCase {
    const char* name;
    enum { Never, NearTheEnd, AfterTheLastAnswer } when;
    std::function<void()> fault;
    enum { Held, Restart, NoAnswer } end;
};

const LifeCase kLifeCases[] = {
    {"nothing happens", LifeCase::Never, nullptr, LifeCase::Held},
    {"the cable comes loose near the end", LifeCase::NearTheEnd, [] { DriveFaults::LooseCable(3).fire(); }, LifeCase::Restart},
    {"the cable comes loose after the last answer", LifeCase::AfterTheLastAnswer, [] { DriveFaults::LooseCable(3).fire(); },
     LifeCase::Restart},
    {"the drive leaves the bus after the last answer", LifeCase::AfterTheLastAnswer, [] { SimDriver::Sim("node 3 leave"); },
     LifeCase::NoAnswer},
};

// The confirmation's bound in steps (one step per bus millisecond).
const int kConfirmationSteps = static_cast<int>(DriveLife::ConfirmationLimitMs(1000)) + 2;

TEST_F(RestartTest, AReadHandsOverItsValuesOnlyOnceTheDrivesLifeIsConfirmed)
{
    for (const LifeCase& c : kLifeCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SettledDrive());
        PutRamValues(kSimNode, true);
        TNodeRecord copy;
        CopyNodeOd(CO_OD[kSimNode], copy);
        int ends = 0, percent = 0;
        TodDownloader d(copy, kSimNode, [&](TodDownloader&) { ++ends; }, [&](int p) { percent = p; });
        int lastAnswerAt = -1, endedAt = -1;
        bool fired = false;
        ASSERT_TRUE(Drive(d, 60000, [&](int step) {
            if (lastAnswerAt < 0 && (d.AwaitingLife() || d.Ended())) lastAnswerAt = step;
            const bool now = c.when == LifeCase::NearTheEnd ? percent >= 95 : c.when == LifeCase::AfterTheLastAnswer && lastAnswerAt >= 0;
            if (now && !fired) {
                c.fault();
                fired = true;
            }
            if (d.Ended() && endedAt < 0) endedAt = step;
        }));
        if (c.end == LifeCase::NoAnswer) drv.Sim("node 3 return");
        EXPECT_EQ(ends, 1);
        EXPECT_LE(endedAt - lastAnswerAt, kConfirmationSteps);
        const auto [ram, memory] = RamOrMemory(copy);
        switch (c.end) {
        case LifeCase::Held:
            EXPECT_EQ(d.State(), TodDownloader::ODDOWNLOADER_READY);
            EXPECT_EQ(d.Messages(), Lines{});
            EXPECT_EQ(ram, static_cast<int>(RamOnlyValues().size()));
            break;
        case LifeCase::Restart:
            EXPECT_TRUE(d.Restarted());
            EXPECT_EQ(d.Messages(), (Lines{kDownloadRestartedText, "Процесс загрузки прерван"}));
            break;
        case LifeCase::NoAnswer:
            EXPECT_FALSE(d.Restarted());
            EXPECT_EQ(d.Messages(), (Lines{"Устройство не отвечает", "Процесс загрузки прерван"}));
            break;
        }
        if (c.end != LifeCase::Held) {
            EXPECT_EQ(d.State(), TodDownloader::ODDOWNLOADER_ERROR);
            EXPECT_EQ(ram + memory, 0) << "no value is taken for the drive's";
        }
        EXPECT_TRUE(turbo);
        FreeNodeOd(copy);
    }
}

TEST_F(RestartTest, ALoadSaysDoneOnlyOnceTheDrivesLifeIsConfirmed)
{
    ASSERT_NO_FATAL_FAILURE(WriteRamSet(true));
    for (const LifeCase& c : kLifeCases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(SettledDrive());
        PutRamValues(kSimNode, false);
        ErrorsJournal().Clear();
        set = Load(exe / "ram-tail.unpx");
        TNodeRecord device;
        CopyNodeOd(CO_OD[kSimNode], device);
        set->Compare(device, kSimNode, false, true, false);
        FreeNodeOd(device);
        set->StepManually(true);
        int ends = 0, success = -1;
        ASSERT_TRUE(set->StartUpload(nullptr, [&](int s, int) {
            ++ends;
            success = s;
        }));
        const TodUploader& up = *set->Uploader();
        int lastAnswerAt = -1, endedAt = -1;
        bool fired = false;
        ASSERT_TRUE(Drive(*set->Uploader(), 60000, [&](int step) {
            if (lastAnswerAt < 0 && (up.AwaitingLife() || up.Ended())) lastAnswerAt = step;
            // Near the end: the last pass has read all values again but the four the memory keeps.
            const int32_t beforeTail = static_cast<int32_t>(RamOnlyValues().size()) - kMemoryTailValues;
            const bool now = c.when == LifeCase::NearTheEnd ? up.Verified() >= beforeTail
                                                        : c.when == LifeCase::AfterTheLastAnswer && lastAnswerAt >= 0;
            if (now && !fired) {
                c.fault();
                fired = true;
            }
            if (up.Ended() && endedAt < 0) endedAt = step;
        }));
        if (c.end == LifeCase::NoAnswer) drv.Sim("node 3 return");
        EXPECT_EQ(ends, 1);
        EXPECT_LE(endedAt - lastAnswerAt, kConfirmationSteps);
        const Lines& messages = up.Messages();
        switch (c.end) {
        case LifeCase::Held:
            EXPECT_EQ(success, 1);
            EXPECT_EQ(messages, Lines{"Завершено."});
            ExpectRamValuesHeld(kSimNode, c.name, true);
            break;
        case LifeCase::Restart:
            EXPECT_TRUE(up.Restarted());
            EXPECT_EQ(messages, (Lines{kUploadMayBeLostText, "Процесс загрузки прерван"}));
            EXPECT_EQ(JournalTexts(), Lines{kUploadMayBeLostText});
            break;
        case LifeCase::NoAnswer:
            EXPECT_FALSE(up.Restarted());
            EXPECT_EQ(messages, (Lines{"Устройство не отвечает", "Процесс загрузки прерван"}));
            break;
        }
        if (c.end != LifeCase::Held) {
            EXPECT_EQ(success, 0);
            for (const TodUploader::Item& item : up.Items()) EXPECT_FALSE(item.confirmed) << item.caption;
        }
        EXPECT_TRUE(turbo);
        set.reset();
        ProcessPostedGuiWork();
    }
}

// A restart whose boot-up never reached the program (here: a watch that never sees one) is caught
// by the last pass, which reads every value the drive took once more: the run never ends
// "Завершено." over values the drive no longer holds, and names each one lost.
TEST_F(RestartTest, TheLastPassCatchesARestartThatWasNotSeen)
{
    ASSERT_NO_FATAL_FAILURE(WriteRamSet());
    TNodeRecord image;
    CheckedVector marks;
    ParamsReadOptions options;
    options.accessLevel = ACCESS_MASTER;
    ASSERT_EQ(ReadParamsImage(exe / "ram.unpx", options, image, marks).status, ParamsReadStatus::Ok);
    const DriveLife::BootCounter unseen = [](uint8_t, uint32_t&) { return false; };
    std::unique_ptr<TodUploader> up;
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(SettledDrive());
        PutRamValues(kSimNode, false);
        ErrorsJournal().Clear();
        up = std::make_unique<TodUploader>(image, marks, kSimNode, nullptr, nullptr, unseen);
        steps = 0;
        firedAt = -1;
    };
    run.step = [&] {
        up->TimerCalc();
        drv.Advance(1);
        ProcessPostedGuiWork();
        ++steps;
        return !up->Ended();
    };
    run.progress = [&] { return uint64_t(up->Written()) << 8 | uint64_t(up->State()); };
    int caught = 0;
    run.check = [&](const std::string& where) {
        const Lines& messages = up->Messages();
        ASSERT_FALSE(messages.empty()) << where;
        EXPECT_FALSE(up->Restarted()) << where;
        if (messages.back() == "Завершено.") ExpectSetHeld(where);
        if (std::find(messages.begin(), messages.end(), kValuesLost) == messages.end()) return;
        ++caught;
        EXPECT_EQ(messages.back(), "Процесс загрузки прерван") << where;
        EXPECT_EQ(JournalTexts(), Lines{kValuesLost}) << where;
        // The values found changed are named, and none of them is taken for written.
        int named = 0;
        for (const TodUploader::Item& item : up->Items()) {
            const std::string line = "Записанное значение " + item.caption + " изменилось в устройстве после записи";
            if (std::find(messages.begin(), messages.end(), line) == messages.end()) continue;
            ++named;
            EXPECT_FALSE(item.confirmed) << where << ": " << item.caption;
            EXPECT_NE(DriveValue(kSimNode, item.index, item.subindex), static_cast<int32_t>(item.value)) << where << ": " << item.caption;
        }
        EXPECT_GT(named, 0) << where;
    };
    SweepFaults(run, DriveFaults::NotingStep({DriveFaults::Reboot(kSimNode)}, firedAt, steps), 5);
    EXPECT_GT(caught, 0) << "some restart fell where a value was lost";
    FreeNodeOd(image);
}

}  // namespace
