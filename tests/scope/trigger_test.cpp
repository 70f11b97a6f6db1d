// The device trigger against the simulated SD-4 drive, one step per 20 ms of bus time: what it
// writes and when, the values it derives from the settings, the drive's answers while armed, every
// failure of the exchange, a drive or a profile without a trigger object, and the take-over of the
// drive's state.
#include "ScopeRig.h"
#include "canopen/DeviceHold.h"
#include "canopen/NetworkCore.h"
#include "canopen/SimNode.h"
#include "canopen/ValueEntry.h"
#include "common/GuiThread.h"
#include "common/Numbers.h"
#include "scope/ScopeTrigger.h"
#include "support/FaultSweep.h"
#include "support/JournalTexts.h"

#include <climits>
#include <deque>
#include <functional>

namespace {

constexpr uint8_t kNode = 3;
constexpr uint16_t kTriggerObject = 0x5160;

// Every request the driver is offered, and whether it took it.
struct Offered {
    CO_REQUEST request;
    bool accepted;
};
std::vector<Offered> g_offered;
std::function<bool(const CO_REQUEST&)> g_refuse;  // a refusal the test wants, else the driver answers
decltype(dll_CO_SDO_request) g_driverRequest = nullptr;

uint8_t RecordingRequest(const CO_REQUEST* r)
{
    const bool accepted = (!g_refuse || !g_refuse(*r)) && g_driverRequest(r);
    g_offered.push_back({*r, accepted});
    return accepted;
}

struct TriggerTest : SimNodeTest {
    void SetUp() override
    {
        SimNodeTest::SetUp();
        MUF_CO_State = 0;
        g_offered.clear();
        g_refuse = nullptr;
        g_driverRequest = dll_CO_SDO_request;
        dll_CO_SDO_request = &RecordingRequest;
        drv.Sim("node 3 dynamics off");
    }
    void TearDown() override
    {
        dll_CO_SDO_request = g_driverRequest;
        g_refuse = nullptr;
        SimNodeTest::TearDown();
    }
    // One step of the page's timer.
    void Tick(int node = kNode)
    {
        trigger.TimerCalc(node);
        drv.Advance(TScopeTrigger::kTimerMs);
    }
    bool TickUntil(int8_t state, int maxTicks = 200)
    {
        for (int i = 0; i < maxTicks; ++i) {
            if (trigger.state == state) return true;
            Tick();
        }
        return trigger.state == state;
    }
    int32_t Abs(uint16_t index, uint8_t sub) const { return FindOdElement(index, sub, CO_OD[kNode]); }
    // The writes to the trigger object offered and accepted, as (subindex, value).
    std::vector<std::pair<int, uint32_t>> Writes() const
    {
        std::vector<std::pair<int, uint32_t>> out;
        for (const Offered& o : g_offered) {
            if (!o.accepted || o.request.operation != CO_OPERATION_WRITE) continue;
            const TOdElement* e = CO_OD[kNode].ElementAt(o.request.abs_index);
            if (e && e->index == kTriggerObject) out.emplace_back(e->subindex, o.request.value);
        }
        return out;
    }
    uint32_t DriveState() { return std::stoul(drv.Sim("node 3 get 0x5160 1"), nullptr, 0); }
    // The object source 0x2011.01, in this mode.
    void ObjectSource(int8_t mode)
    {
        trigger.sourceType = 1;
        trigger.index = 0x2011;
        trigger.subIndex = 1;
        trigger.mode = mode;
    }
    // Programs and arms with the object source 0x2011.01.
    void Arm()
    {
        ObjectSource(1);
        ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
        ASSERT_TRUE(TickUntil(TScopeTrigger::Armed));
        ASSERT_EQ(DriveState(), 1u);
    }

    TScopeTrigger trigger;
};

TEST_F(TriggerTest, ProgrammingWritesTheSettingsThenArmsAfterAQuarterSecond)
{
    trigger.sourceType = 1;
    trigger.index = 0x2002;
    trigger.subIndex = 2;
    trigger.mode = 12;
    trigger.minimum = "24";
    trigger.maximum = "400";
    ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
    EXPECT_EQ(trigger.state, TScopeTrigger::Program);

    int lastSetting = -1, armedAt = -1;
    for (int tick = 0; tick < 100 && armedAt < 0; ++tick) {
        Tick();
        const auto writes = Writes();
        if (!writes.empty() && writes.back().first == 7 && lastSetting < 0) lastSetting = tick;
        if (!writes.empty() && writes.back() == std::pair<int, uint32_t>{1, 1}) armedAt = tick;
    }
    EXPECT_EQ(Writes(), (std::vector<std::pair<int, uint32_t>>{
                            {1, 0}, {2, 0x2002}, {3, 2}, {4, 12}, {5, 24}, {6, 400}, {7, 4194300}, {1, 1}}));
    ASSERT_GE(lastSetting, 0);
    // The last setting is confirmed on the next tick; then 12 ticks pass before the arming.
    EXPECT_EQ(armedAt - lastSetting, 1 + 12 + 1);
    EXPECT_TRUE(TickUntil(TScopeTrigger::Armed, 10));
    EXPECT_EQ(DriveState(), 1u);
    for (uint8_t sub = 2; sub <= 7; ++sub)
        EXPECT_EQ(std::stoul(drv.Sim("node 3 get 0x5160 " + std::to_string(sub)), nullptr, 0), Writes()[sub - 1].second)
            << int(sub);
}

TEST_F(TriggerTest, SettingsBecomeTheRawValuesOfTheSource)
{
    const TOdElement* scaled = CO_OD[kNode].ElementAt(Abs(0x2002, 9));  // a scaled float
    ASSERT_NE(scaled, nullptr);
    int32_t rawOneAndAHalf = 0;
    ASSERT_TRUE(ParseElementText(scaled, "1.5", rawOneAndAHalf, false));
    struct Case {
        const char* what;
        int mode;
        const char* minimum;
        const char* maximum;
        int prehistory;
        uint32_t sub5, sub6, sub7;
    };
    const Case cases[] = {
        {"any change, texts ignored", 1, "1.5", "2", 0, 0, 0, 0},
        {"decrease", 3, "", "", 100, 0, 0, 16777200},
        {"a value with a comma", 6, "1,5", "", 25, uint32_t(rawOneAndAHalf), 0, 4194300},
        {"a value with a point", 7, "1.5", "9", 50, uint32_t(rawOneAndAHalf), 0, 8388600},
        {"a range", 13, "1.5", "1,5", 5, uint32_t(rawOneAndAHalf), uint32_t(rawOneAndAHalf), 838860},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_offered.clear();
        trigger.sourceType = 1;
        trigger.index = 0x2002;
        trigger.subIndex = 9;
        trigger.mode = int8_t(c.mode);
        trigger.minimum = c.minimum;
        trigger.maximum = c.maximum;
        trigger.prehistory = c.prehistory;
        ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
        ASSERT_TRUE(TickUntil(TScopeTrigger::Armed));
        const auto writes = Writes();
        ASSERT_EQ(writes.size(), 8u);
        EXPECT_EQ(writes[4].second, c.sub5);
        EXPECT_EQ(writes[5].second, c.sub6);
        EXPECT_EQ(writes[6].second, c.sub7);
    }
}

TEST_F(TriggerTest, AValueIsTakenOnlyWhereTheSourcesRawRangeHoldsIt)
{
    struct Case {
        uint16_t index;
        uint8_t sub;
        const char* text;
        bool fits;
        int32_t raw;
    };
    const Case cases[] = {
        {0x2002, 5, "255", true, 255},       // U8
        {0x2002, 5, "256", false, 0},
        {0x2002, 2, "65535", true, 65535},   // U16
        {0x2002, 2, "-1", false, 0},
        {0x2011, 1, "-32768", true, -32768},  // I16
        {0x2011, 1, "32768", false, 0},
        {0x2900, 1, "-2147483648", true, INT32_MIN},  // I32
        {0x2900, 1, "2147483648", false, 0},
        {0x1018, 2, "4294967295", true, -1},  // U32
        {0x1018, 2, "4294967296", false, 0},
        {0x2500, 4, "7.5", true, 30720},      // IQ12 in 16 bits
        {0x2500, 4, "100", false, 0},
        {0x2500, 4, "-8", true, -32768},
        {0x2402, 3, "15", true, 15},          // a 4-bit field
        {0x2402, 3, "16", false, 0},
        {0x2002, 6, "1e39", false, 0},        // beyond a float
        {0x2002, 6, "", true, 0},
        {0x2002, 2, "abc", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FormatC("%04X.%02X '%s'", c.index, c.sub, c.text));
        const TOdElement* e = CO_OD[kNode].ElementAt(Abs(c.index, c.sub));
        ASSERT_NE(e, nullptr);
        int32_t raw = 0;
        EXPECT_EQ(TriggerValueToRaw(*e, c.text, raw), c.fits);
        if (c.fits) {
            EXPECT_EQ(raw, c.raw);
        }
    }
    // Such a value, from a channel set or typed earlier, does not arm the drive.
    trigger.sourceType = 1;
    trigger.index = 0x2500;
    trigger.subIndex = 4;
    trigger.mode = 6;
    trigger.minimum = "100";
    EXPECT_FALSE(trigger.Activate(kTriggerObject, nullptr));
    trigger.minimum = "7.5";
    ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
    ASSERT_TRUE(TickUntil(TScopeTrigger::Armed));
    EXPECT_EQ(Writes()[4], (std::pair<int, uint32_t>{5, 30720}));
}

TEST_F(TriggerTest, AChannelSourceIsTheElementOnThatChannel)
{
    ScopeRig rig;
    ChannelIdentity id = TestChannel("Канал [2011.02]", Abs(0x2011, 2));
    id.node = kNode;
    ASSERT_EQ(rig.scope->AddChannel(4, id, true), 2);
    trigger.sourceType = 0;
    trigger.channel = 4;
    EXPECT_EQ(trigger.ResolveSource(kTriggerObject, rig.scope.get()).substr(0, 10), "[2011.02] ");
    EXPECT_EQ(trigger.srcIndex, 0x2011);
    EXPECT_EQ(trigger.srcSubIndex, 2);
    trigger.channel = 5;  // beyond the last channel
    EXPECT_EQ(trigger.ResolveSource(kTriggerObject, rig.scope.get()), "");
    EXPECT_FALSE(trigger.Activate(kTriggerObject, rig.scope.get()));
    rig.scope->RemoveChannel(4);
    trigger.channel = 4;
    EXPECT_FALSE(trigger.Activate(kTriggerObject, rig.scope.get()));
}

// The armed trigger reads the drive's state: 1 waiting, 0 fired (the firing's time stamped), 2
// fired without data, anything else an error. A drive that restarts reads 0 too, but its trigger is
// gone: the error state, the restart said once (the hint and one journal line), no firing stamped,
// whether its boot-up comes at once or late, and whether the trigger's read falls into the restart
// or after it.
TEST_F(TriggerTest, TheArmedTriggerFollowsTheDrivesAnswers)
{
    struct Case {
        const char* what;
        std::function<void()> drive;
        int8_t state;
        bool stamped;
        bool restart;
    };
    auto reads = [&](int answer) { return [this, answer] { drv.Sim("node 3 set 0x5160 1 " + std::to_string(answer)); }; };
    const Case cases[] = {
        {"reads 1", reads(1), TScopeTrigger::Armed, false, false},
        {"reads 0", reads(0), TScopeTrigger::Fired, true, false},
        {"reads 2", reads(2), TScopeTrigger::FiredNoData, false, false},
        {"reads 7", reads(7), TScopeTrigger::Error, false, false},
        {"restarts", [&] { drv.Sim("node 3 reboot"); }, TScopeTrigger::Error, false, true},
        {"restarts, boot-up late",
         [&] {
             drv.Sim("node 3 boot startup 1500");
             drv.Sim("node 3 reboot");
         },
         TScopeTrigger::Error, false, true},
        // Only the drive's heartbeat, fallen to pre-operational, shows the restart.
        {"restarts, boot-up lost", DriveFaults::RebootBootUpLost(kNode).fire, TScopeTrigger::Error, false, true},
        {"restarts on a loose cable", DriveFaults::LooseCable(kNode).fire, TScopeTrigger::Error, false, true},
        // The page takes no step for a second (a programmer at work): the read it had asked for is
        // answered by the drive's new life.
        {"restarts while no step is taken",
         [&] {
             drv.Sim("node 3 reboot");
             drv.Advance(1000);
         },
         TScopeTrigger::Error, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (DriveFaults::StartUnstartedNodes()) drv.Advance(1500);
        Arm();
        ErrorsJournal().Clear();
        c.drive();
        for (int i = 0; i < (c.restart ? 120 : 10); ++i) Tick();
        drv.Sim("node 3 boot startup 300");
        EXPECT_EQ(trigger.state, c.state);
        EXPECT_EQ(trigger.firedAt.load() != 0.0, c.stamped);
        EXPECT_EQ(trigger.Restarted(), c.restart);
        ProcessPostedGuiWork();
        EXPECT_EQ(JournalTexts(), c.restart ? std::vector<std::string>{"Триггер снят: устройство перезапущено"}
                                            : std::vector<std::string>{});
        // Stopped states talk to nobody until the trigger is started again.
        const size_t offered = g_offered.size();
        for (int i = 0; i < 5 && c.state != TScopeTrigger::Armed; ++i) Tick();
        if (c.state != TScopeTrigger::Armed) {
            EXPECT_EQ(g_offered.size(), offered);
        }
        ASSERT_TRUE(trigger.Deactivate(kTriggerObject));
        ASSERT_TRUE(TickUntil(TScopeTrigger::Idle));
        EXPECT_FALSE(trigger.Restarted());
        trigger.firedAt = 0.0;
    }
    // A real firing of the drive: any change of the source.
    Arm();
    drv.Sim("node 3 set 0x2011 1 4321");
    ASSERT_TRUE(TickUntil(TScopeTrigger::FiredNoData));
}

// A trigger that a restart of its drive ended, armed, in its arming or after it fired, stops in its
// error state with the restart said once and no firing kept (a fired one's recording went with the
// restart: nothing is left to stamp a capture with), and disarms the drive once it answers again. A
// drive that takes the arming in its new life before its heartbeat shows the restart (its boot-up
// lost, the page taking no step meanwhile) would otherwise stay armed with no source, and hold every
// recording back.
TEST_F(TriggerTest, ARestartEndsTheTriggerInItsErrorStateAndLeavesTheDriveDisarmed)
{
    struct Case {
        const char* what;
        int8_t before;          // the trigger's state when the drive restarts
        uint32_t driveReads;    // what the drive's .01 is made to read first (armed: 1)
        DriveFault restart;
        int pageHeldMs;         // the page takes no step for so long right after the restart
    };
    const Case cases[] = {
        {"in the arm countdown, boot-up lost, the page held", TScopeTrigger::Arm, 1,
         DriveFaults::RebootBootUpLost(kNode), 500},
        {"in the arm countdown, loose cable, the page held", TScopeTrigger::Arm, 1, DriveFaults::LooseCable(kNode),
         600},
        {"armed, loose cable", TScopeTrigger::Armed, 1, DriveFaults::LooseCable(kNode), 0},
        {"fired, loose cable", TScopeTrigger::Fired, 0, DriveFaults::LooseCable(kNode), 0},
        {"fired, boot-up lost", TScopeTrigger::Fired, 0, DriveFaults::RebootBootUpLost(kNode), 0},
        {"fired, reboot", TScopeTrigger::Fired, 0, DriveFaults::Reboot(kNode), 0},
        {"fired without data, reboot", TScopeTrigger::FiredNoData, 2, DriveFaults::Reboot(kNode), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (DriveFaults::StartUnstartedNodes()) drv.Advance(1500);
        ASSERT_TRUE(DriveFaults::WaitStarted(kNode));
        ObjectSource(1);
        ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
        if (c.before == TScopeTrigger::Arm) {
            ASSERT_TRUE(TickUntil(TScopeTrigger::Arm));
            Tick();
        } else {
            ASSERT_TRUE(TickUntil(TScopeTrigger::Armed));
            drv.Sim("node 3 set 0x5160 1 " + std::to_string(c.driveReads));
            ASSERT_TRUE(TickUntil(c.before, 10));
        }
        ErrorsJournal().Clear();
        c.restart.fire();
        drv.Advance(c.pageHeldMs);
        for (int i = 0; i < 150 && (!trigger.Restarted() || trigger.Disarming()); ++i) Tick();
        EXPECT_EQ(trigger.state, TScopeTrigger::Error);
        EXPECT_TRUE(trigger.Restarted());
        EXPECT_EQ(trigger.firedAt.load(), 0.0);
        ProcessPostedGuiWork();
        EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Триггер снят: устройство перезапущено"});
        EXPECT_FALSE(trigger.Disarming());
        EXPECT_EQ(DriveState(), 0u) << "the drive left armed";
        // Stopped: it talks to nobody until it is started again.
        const size_t offered = g_offered.size();
        for (int i = 0; i < 5; ++i) Tick();
        EXPECT_EQ(g_offered.size(), offered);
        ASSERT_TRUE(trigger.Deactivate(kTriggerObject));
        ASSERT_TRUE(TickUntil(TScopeTrigger::Idle));
    }
}

// Whatever step of the programming and arming a restart falls before (its boot-up seen at once, lost
// on the bus, or late): the trigger stays armed only while the drive holds every setting written and
// is armed; otherwise it ends in its error state with the restart said once. A restarted drive reads
// "fired", but nothing fired.
TEST_F(TriggerTest, ARestartAtAnyStepOfTheArmingEndsItOrLeavesTheDriveArmedAsProgrammed)
{
    bool restarted = false;
    int armedTicks = 0;
    SweepRun run;
    run.start = [&] {
        if (restarted) drv.Advance(2500);  // the start-up over and a heartbeat shown operational
        if (DriveFaults::StartUnstartedNodes()) drv.Advance(1500);
        ASSERT_TRUE(DriveFaults::WaitStarted(kNode));
        // Idle between the runs, as the page's trigger is: it reads the drive's state over and over.
        // (A write the restart left unanswered is answered no more, and the driver takes the answer
        // to the next write of that object for a late one to it until an answer of another kind.)
        trigger.state = TScopeTrigger::Idle;
        for (int i = 0; i < 5; ++i) Tick();
        restarted = false;
        armedTicks = 0;
        ErrorsJournal().Clear();
        trigger.firedAt = 0.0;
        ObjectSource(12);
        trigger.minimum = "100";
        trigger.maximum = "900";
        trigger.prehistory = 40;
        ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
    };
    run.step = [&] {
        Tick();
        armedTicks += trigger.state == TScopeTrigger::Armed;
        return trigger.state != TScopeTrigger::Error && armedTicks < 5;
    };
    run.progress = [&] { return uint64_t(uint8_t(trigger.state)) << 32 | g_offered.size(); };
    run.check = [&](const std::string& where) {
        // Time for the restart's sign (a late boot-up) to reach a trigger still armed, or stopped by
        // an exchange the drive's start-up left unanswered.
        for (int i = 0; i < 100 && !trigger.Restarted(); ++i) Tick();
        ProcessPostedGuiWork();
        EXPECT_EQ(trigger.firedAt.load(), 0.0) << where;
        if (trigger.state == TScopeTrigger::Armed) {
            EXPECT_TRUE(JournalTexts().empty()) << where;
            const std::pair<int, uint32_t> held[] = {{1, 1u}, {2, 0x2011u}, {3, 1u}, {4, 12u},
                                                     {5, trigger.rawMinimum}, {6, trigger.rawMaximum},
                                                     {7, uint32_t(40 * TScopeTrigger::kPrehistoryUnit)}};
            for (const auto& [sub, value] : held)
                EXPECT_EQ(std::stoul(drv.Sim("node 3 get 0x5160 " + std::to_string(sub)), nullptr, 0), value)
                    << where << ": subindex " << sub;
        } else {
            EXPECT_TRUE(restarted) << where << ": state " << int(trigger.state);
            EXPECT_EQ(trigger.state, TScopeTrigger::Error) << where;
            EXPECT_TRUE(trigger.Restarted()) << where;
            EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Триггер снят: устройство перезапущено"}) << where;
            // Once the drive answers again it is left disarmed, and nothing of the programming went
            // into its new life: its trigger object holds what it powered up with (all 0), never an
            // arming with no source.
            for (int i = 0; i < 150 && trigger.Disarming(); ++i) Tick();
            EXPECT_FALSE(trigger.Disarming()) << where;
            std::vector<uint32_t> held;
            for (int sub = 1; sub <= 7; ++sub)
                held.push_back(uint32_t(std::stoul(drv.Sim("node 3 get 0x5160 " + std::to_string(sub)), nullptr, 0)));
            EXPECT_EQ(held, std::vector<uint32_t>(7, 0u)) << where << ": 0x5160.01-.07";
        }
    };
    const auto restart = [&](DriveFault f) {
        f.fire = [&restarted, fire = f.fire] {
            restarted = true;
            fire();
        };
        return f;
    };
    // (The late boot-up's start-up time stays the drive's: it comes last.)
    SweepFaults(run, {restart(DriveFaults::Reboot(kNode)), restart(DriveFaults::RebootBootUpLost(kNode)),
                      restart(DriveFaults::LooseCable(kNode)), restart(DriveFaults::RebootHeld(kNode))});
    drv.Sim("node 3 boot startup 300");
}

// The trigger's drive taken away at any step of the arming while the page takes no step (a
// programmer at work): off the bus past the heartbeat time-out (its tab goes, and drive 5's, the
// only other one, becomes current without a change of tab) and back, or restarted as another model
// that is not identified. Drive 5 has the trigger object too: it is never written, and its idle
// trigger (read 0) is no firing. The run ends in the error state, with its cause said once.
TEST_F(TriggerTest, ADriveTakenAwayAtAnyStepOfTheArmingEndsItAndNoOtherDriveIsTouched)
{
    constexpr uint8_t kOther = 5;
    BuildSimNode(drv, kOther);
    int pageNode = kNode;  // the node whose tab is current
    bool swapped = false;
    bool fired = false;
    std::string cause;  // the journal's line once the trigger's drive was taken away
    int armedTicks = 0;
    SweepRun run;
    run.start = [&] {
        if (swapped) {
            drv.Sim("network load " + SimDriver::NetworkFile().string());
            drv.Advance(2500);
            drv.Sim("node 3 dynamics off");
        }
        pageNode = kNode;
        swapped = fired = false;
        cause.clear();
        armedTicks = 0;
        trigger.state = TScopeTrigger::Idle;
        for (int i = 0; i < 5; ++i) Tick();
        g_offered.clear();
        ErrorsJournal().Clear();
        trigger.firedAt = 0.0;
        ObjectSource(12);
        trigger.minimum = "100";
        trigger.maximum = "900";
        ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
    };
    run.step = [&] {
        Tick(pageNode);
        fired |= trigger.state == TScopeTrigger::Fired || trigger.state == TScopeTrigger::FiredNoData;
        armedTicks += trigger.state == TScopeTrigger::Armed;
        return trigger.state != TScopeTrigger::Error && armedTicks < 5;
    };
    run.progress = [&] { return uint64_t(uint8_t(trigger.state)) << 32 | g_offered.size(); };
    run.check = [&](const std::string& where) {
        ProcessPostedGuiWork();
        for (const Offered& o : g_offered)
            EXPECT_FALSE(o.request.node != kNode && o.request.operation == CO_OPERATION_WRITE)
                << where << ": node " << int(o.request.node) << " written";
        EXPECT_FALSE(fired) << where;
        EXPECT_EQ(trigger.firedAt.load(), 0.0) << where;
        if (!cause.empty()) {
            EXPECT_EQ(trigger.state, TScopeTrigger::Error) << where;
            EXPECT_EQ(JournalTexts(), std::vector<std::string>{cause}) << where;
        }
    };
    // The page steps again once the drive's tab has gone and drive 5's is current.
    const auto takenAway = [&](DriveFault f, const std::string& said, bool other) {
        f.fire = [&, fire = f.fire, said, other] {
            fire();
            swapped = other;
            drv.Advance(5500);
            NodeTabChanged(kNode);
            pageNode = kOther;
            cause = said;
        };
        return f;
    };
    SweepFaults(run, {takenAway(DriveFaults::LeaveAndReturn(kNode, 3), "Устройство (узел 3) пропало из сети.", false),
                      takenAway(DriveFaults::RebootAsOtherUnidentified(kNode, drv.Dir()),
                                "Триггер снят: устройство перезапущено", true)});
    FreeNodeOd(CO_OD[kOther]);
}

// "Обновить" disarms a stopped trigger before the next capture: a fired one keeps its firing's time
// for that capture; one in its error state has no firing, and a time stamped before is cleared.
TEST_F(TriggerTest, OnlyAFiredTriggerKeepsItsFiringTimeWhenDisarmed)
{
    Arm();
    drv.Sim("node 3 set 0x5160 1 0");
    ASSERT_TRUE(TickUntil(TScopeTrigger::Fired, 10));
    const double fired = trigger.firedAt.load();
    ASSERT_NE(fired, 0.0);
    ASSERT_TRUE(trigger.Deactivate(kTriggerObject));
    ASSERT_TRUE(TickUntil(TScopeTrigger::Idle));
    EXPECT_EQ(trigger.firedAt.load(), fired);

    // Armed anew over a firing no capture took, the programming fails: the error state.
    drv.Sim("node 3 abort 0x5160 4 0x08000000");
    ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
    ASSERT_TRUE(TickUntil(TScopeTrigger::Error));
    drv.Sim("node 3 abort clear");
    ASSERT_TRUE(trigger.Deactivate(kTriggerObject));
    EXPECT_EQ(trigger.firedAt.load(), 0.0);
    ASSERT_TRUE(TickUntil(TScopeTrigger::Idle));
}

TEST_F(TriggerTest, AnExchangeThatFailsStopsTheTrigger)
{
    struct Case {
        const char* what;
        std::function<void()> fault;
        int maxTicks;
    };
    const Case cases[] = {
        {"no answer", [&] { drv.Sim("node 3 silent on"); }, 14},
        {"refused", [&] { g_refuse = [](const CO_REQUEST&) { return true; }; }, 12},
        {"error answers", [&] { drv.Sim("node 3 abort 0x5160 1 0x08000000"); }, 2 * 33 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Arm();
        c.fault();
        int ticks = 0;
        while (trigger.state == TScopeTrigger::Armed && ticks < 500) {
            Tick();
            ++ticks;
        }
        EXPECT_EQ(trigger.state, TScopeTrigger::Error);
        EXPECT_LE(ticks, c.maxTicks + 2);
        EXPECT_GE(ticks, c.maxTicks - 2);
        drv.Sim("node 3 silent off");
        drv.Sim("node 3 abort clear");
        g_refuse = nullptr;
        drv.Advance(500);
        ASSERT_TRUE(trigger.Deactivate(kTriggerObject));
        ASSERT_TRUE(TickUntil(TScopeTrigger::Idle));
    }
}

// A programming that failed in its first write because the drive was restarting, activated again
// before the trigger's next step (after the drive came back): the new programming starts afresh on
// the drive's new life, which it arms; the restart before it ends nothing.
TEST_F(TriggerTest, AnActivationRightAfterAFailedProgrammingProgramsTheDriveAnew)
{
    ObjectSource(1);
    ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
    drv.Sim("node 3 boot startup 1500");
    drv.Sim("node 3 reboot");
    ASSERT_TRUE(TickUntil(TScopeTrigger::Error));
    drv.Sim("node 3 boot startup 300");
    EXPECT_FALSE(trigger.Restarted()) << "the boot-up is still to come";
    drv.Advance(3000);  // the drive back; the trigger takes no step meanwhile
    ErrorsJournal().Clear();
    ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
    ASSERT_TRUE(TickUntil(TScopeTrigger::Armed));
    EXPECT_FALSE(trigger.Restarted());
    EXPECT_EQ(DriveState(), 1u);
    EXPECT_EQ(drv.Sim("node 3 get 0x5160 2"), std::to_string(0x2011));
    ProcessPostedGuiWork();
    EXPECT_TRUE(JournalTexts().empty());
}

TEST_F(TriggerTest, WithoutATriggerObjectNothingIsSent)
{
    trigger.sourceType = 1;
    trigger.index = 0x2011;
    trigger.subIndex = 1;
    // No object in the profile.
    EXPECT_FALSE(trigger.Activate(0, nullptr));
    EXPECT_FALSE(trigger.Deactivate(0));
    for (int i = 0; i < 10; ++i) Tick();
    EXPECT_TRUE(g_offered.empty());
    EXPECT_EQ(trigger.state, TScopeTrigger::Idle);

    // A profile object the drive does not have: no request for a missing element, and it stops.
    ASSERT_TRUE(trigger.Activate(0x5170, nullptr));
    for (int i = 0; i < 5; ++i) Tick();
    EXPECT_TRUE(g_offered.empty());
    EXPECT_EQ(trigger.state, TScopeTrigger::Error);
}

TEST_F(TriggerTest, TheDrivesStateIsTakenOverOnlyWhileNothingIsProgrammed)
{
    trigger.sourceType = 1;
    trigger.index = 0x2011;
    trigger.subIndex = 1;
    trigger.mode = 1;
    const int32_t stateElement = Abs(kTriggerObject, 1);
    auto refresh = [&] {
        drv.Exchange(kNode, stateElement, CO_OPERATION_READ);
        return trigger.ResolveSource(kTriggerObject, nullptr);
    };
    drv.Sim("node 3 set 0x5160 1 2");
    EXPECT_FALSE(refresh().empty());
    EXPECT_EQ(trigger.state, TScopeTrigger::FiredNoData);

    // Programming: the drive reads 0 until it is armed, and that does not stop it.
    ASSERT_TRUE(trigger.Activate(kTriggerObject, nullptr));
    Tick();
    Tick();
    drv.Sim("node 3 set 0x5160 1 0");
    refresh();
    EXPECT_GE(trigger.state, TScopeTrigger::Program);
    ASSERT_TRUE(TickUntil(TScopeTrigger::Armed));

    // A source that no longer resolves disarms the armed drive.
    trigger.index = 0x2999;
    EXPECT_EQ(refresh(), "");
    EXPECT_EQ(trigger.srcIndex, 0);
    MUF_RequestBufSend();
    drv.Advance(50);
    EXPECT_EQ(DriveState(), 0u);
}

TEST(ScopeTriggerCopies, ACopyTakesTheSettingsInStateZero)
{
    TScopeTrigger a;
    a.sourceType = 1;
    a.channel = 3;
    a.index = 0x2011;
    a.subIndex = 2;
    a.mode = 12;
    a.minimum = "1";
    a.maximum = "2";
    a.prehistory = 40;
    a.state = TScopeTrigger::Armed;
    a.firedAt = 5.0;
    a.srcIndex = 0x2011;
    a.triggerIndex = kTriggerObject;

    const TScopeTrigger b(a);
    EXPECT_EQ(b.state, TScopeTrigger::Idle);
    EXPECT_EQ(b.firedAt.load(), 0.0);
    EXPECT_EQ(b.srcIndex, 0);
    EXPECT_EQ(b.triggerIndex, 0);
    EXPECT_EQ(b.maximum, "2");
    EXPECT_EQ(b.prehistory, 40);

    TScopeTrigger c;
    c.firedAt = 7.0;
    c.srcIndex = 9;
    c = a;
    EXPECT_EQ(c.state, TScopeTrigger::Idle);
    EXPECT_EQ(c.firedAt.load(), 7.0);
    EXPECT_EQ(c.srcIndex, 9);
    EXPECT_EQ(c.mode, 12);
    c.Reset();
    EXPECT_EQ(c.prehistory, 25);
    EXPECT_EQ(c.mode, 0);
    EXPECT_TRUE(c.minimum.empty());
}

}  // namespace
