// The test modes: the machine against the simulated drive's test objects, the value texts and the
// output operations.
#include "canopen/NodeOd.h"
#include "service/TestStep.h"
#include "canopen/DriverBinding.h"
#include "support/FaultSweep.h"
#include "support/Guards.h"
#include "support/SimDriver.h"

#include <functional>
#include <gtest/gtest.h>

namespace {

constexpr uint8_t kTestNode = 3;

struct RecordingTestView : TestModeView {
    int SelectedPage() const override { return page; }
    int AdcChannelCount() const override { return channels; }
    void ShowState(const std::string& text) override { state = text; }
    void ShowAdcValue(int channel, int32_t value) override { adc.emplace_back(channel, value); }
    void ShowInputs(uint16_t mask) override { inputs = mask; }
    void ShowOutputs(uint16_t mask) override { outputs.push_back(mask); }
    void ShowPositionValue(uint32_t value) override { positions.push_back(value); }
    void CloseNow() override { ++closes; }

    int page = kPageNoTest;
    int channels = 9;
    std::string state;
    std::vector<std::pair<int, int32_t>> adc;
    int inputs = -1;
    std::vector<uint16_t> outputs;
    std::vector<uint32_t> positions;
    int closes = 0;
};

class TestModeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SimDriver::Advance(1500);
        ASSERT_TRUE(SimDriver::LoadFromNode(kTestNode));
        BuildNodeOd(kTestNode);
        for (uint8_t sub = 1; sub <= 3; ++sub) ASSERT_GE(Abs(sub), 0);
        ASSERT_TRUE(machine.Bind(kTestNode, Abs(1), Abs(2), Abs(3)));
    }
    void TearDown() override { FreeNodeOd(CO_OD[kTestNode]); }

    // The shipped drives powered up afresh (whatever model a fault left on node 3), node 3's
    // dictionary built anew and the machine bound to it.
    void Fresh()
    {
        SimDriver::Sim("network load " + SimDriver::NetworkFile().string());
        SimDriver::Advance(1500);
        FreeNodeOd(CO_OD[kTestNode]);
        ASSERT_TRUE(SimDriver::LoadFromNode(kTestNode));
        BuildNodeOd(kTestNode);
        ASSERT_TRUE(machine.Bind(kTestNode, Abs(1), Abs(2), Abs(3)));
        view = RecordingTestView();
    }
    // The machine's steps, 10 ms of bus time each.
    void Steps(int n)
    {
        for (int i = 0; i < n; ++i) {
            machine.Step();
            SimDriver::Advance(10);
        }
    }
    // Frames the master has put on the bus so far (no program around it sends any of its own).
    static uint64_t FramesSent()
    {
        CO_DRV_STATISTIC s{};
        EXPECT_TRUE(dll_CO_get_drv_statistic(&s));
        return s.tx;
    }

    static int32_t Abs(uint8_t sub) { return FindOdElement(0x2540, sub, CO_OD[kTestNode]); }
    static uint32_t Device(uint8_t sub) { return static_cast<uint32_t>(std::stoul(SimDriver::Sim("node 3 get 0x2540 " + std::to_string(sub)))); }

    // One step per 10 ms of bus time until the condition holds (bounded).
    template <class F>
    bool Run(F condition, int maxSteps = 20000)
    {
        for (int i = 0; i < maxSteps; ++i) {
            if (condition()) return true;
            machine.Step();
            SimDriver::Advance(10);
        }
        return condition();
    }
    // Steps until the machine has passed state 9 `passes` more times.
    bool Passes(int passes)
    {
        int seen = 0;
        int last = machine.State();
        return Run([&] {
            const int now = machine.State();
            if (now == TestStep::kIdleState && last != now) ++seen;
            last = now;
            return seen >= passes;
        });
    }

    SimDriver drv;
    RecordingTestView view;
    TestStep machine{view};
};

}  // namespace

TEST_F(TestModeTest, TheInitialisationWritesTheModeUntilItReadsZero)
{
    SimDriver::Sim("node 3 set 0x2540 1 1");
    SimDriver::Sim("node 3 test stick 5 2");
    ASSERT_TRUE(Passes(1));
    EXPECT_EQ(SimDriver::Sim("node 3 test stick 0 0"), "") << "both reads of 5 were taken";
    EXPECT_EQ(Device(1), 0u);
    EXPECT_EQ(Device(2), 0u);
    machine.Step();
    EXPECT_EQ(view.state, "Выбор режима");
    // A page change initialises again before the test starts (but right after an initialisation).
    machine.Step();
    view.page = kPageInverter;
    machine.SetInverterTestNo(7);
    ASSERT_TRUE(Run([&] { return machine.State() == 1; }));
    ASSERT_TRUE(Passes(2));
    EXPECT_EQ(Device(1), 1u);
    EXPECT_EQ(Device(2), 7u);
}

TEST_F(TestModeTest, AdcChannelsWrapAtTheCountEvenWhenItIsLowered)
{
    SeparatorGuard separator(',');
    view.page = kPageAdc;
    view.channels = 3;
    ASSERT_TRUE(Passes(6));
    std::vector<int> channels;
    for (const auto& [c, v] : view.adc) {
        channels.push_back(c);
        EXPECT_EQ(v, c * 512 - 1024);
    }
    EXPECT_EQ(channels, (std::vector<int>{0, 1, 2, 0, 1}));
    view.adc.clear();
    // Lowered to one while the machine stands on channel 2: nothing at or above one is sent.
    view.channels = 1;
    view.adc.clear();
    ASSERT_TRUE(Passes(4));
    for (const auto& [c, v] : view.adc) EXPECT_EQ(c, 0);
    EXPECT_LT(Device(2), 1u);

    EXPECT_EQ(AdcValueText(2048, true), "50,0");
    EXPECT_EQ(AdcValueText(-1024, true), "-25,0");
    EXPECT_EQ(AdcValueText(-1024, false), "-1024");
}

TEST_F(TestModeTest, OutputsAreWrittenWhenChangedAndAgainAfterAPageRoundTrip)
{
    view.page = kPageIoModule;
    machine.SetOutputs(OutputsAlternate());
    ASSERT_TRUE(Run([&] { return !view.outputs.empty(); }));
    EXPECT_EQ(view.outputs.back(), 0x5555);
    EXPECT_EQ(Device(2), 0x5555u);
    ASSERT_TRUE(Passes(2));
    EXPECT_EQ(view.inputs, 0x5555) << "the inputs mirror the outputs";
    SimDriver::Sim("node 3 test inputs 0x00F0");
    ASSERT_TRUE(Passes(2));
    EXPECT_EQ(view.inputs, 0x00F0);
    EXPECT_EQ(view.outputs.size(), 1u) << "unchanged outputs are not written again";

    // Away and back: the initialisation switched the outputs off, so the mask goes again.
    view.page = kPageNoTest;
    ASSERT_TRUE(Run([&] { return machine.State() == 1; }));
    ASSERT_TRUE(Passes(1));
    EXPECT_EQ(Device(2), 0u);
    view.page = kPageIoModule;
    ASSERT_TRUE(Run([&] { return view.outputs.size() == 2; }));
    EXPECT_EQ(Device(2), 0x5555u);

    EXPECT_EQ(OutputsRotatedLeft(0x0001), 0x8000);
    EXPECT_EQ(OutputsRotatedRight(0x8000), 0x0001);
    EXPECT_EQ(OutputsRotatedLeft(0x0006), 0x0003);
}

TEST_F(TestModeTest, ThePositionAndItsAngle)
{
    view.page = kPagePosition;
    ASSERT_TRUE(Passes(3));
    ASSERT_GE(view.positions.size(), 2u);
    EXPECT_NE(view.positions[0], view.positions[1]) << "the value runs";
    for (uint32_t p : view.positions) EXPECT_LT(p, 4096u);
    EXPECT_EQ(PositionAngle(2048, "4095"), 180);
    EXPECT_EQ(PositionAngle(2048, "abc"), 180);
    EXPECT_EQ(PositionAngle(2048, "0"), 180) << "no division by zero";
    EXPECT_EQ(PositionAngle(2048, "-5"), 180);
    EXPECT_EQ(PositionAngle(1000, "2000"), 180);
}

TEST_F(TestModeTest, ACloseOnATestPageTakesTheDriveOutOfItsTestFirst)
{
    view.page = kPageInverter;
    machine.SetInverterTestNo(3);
    ASSERT_TRUE(Passes(3));
    ASSERT_EQ(Device(1), 1u);
    ASSERT_EQ(machine.State(), TestStep::kIdleState);
    // The close comes in state 9 with the inverter page selected: the window selects page 0.
    machine.RequestClose();
    view.page = kPageNoTest;
    ASSERT_TRUE(Run([&] { return view.closes > 0; }));
    EXPECT_EQ(Device(1), 0u) << "the keys are off before the window goes";
    EXPECT_EQ(Device(2), 0u);
}

TEST_F(TestModeTest, RefusalsAndALeavingNodeEndInTheErrorState)
{
    ASSERT_TRUE(Passes(1));
    SimDriver::Sim("requests refuse 21");
    view.page = kPagePosition;
    ASSERT_TRUE(Passes(2));
    EXPECT_NE(machine.State(), TestStep::kErrorState);
    SimDriver::Sim("requests refuse 22");
    ASSERT_TRUE(Run([&] { return machine.State() == TestStep::kErrorState; }, 100));
    machine.Step();
    EXPECT_EQ(view.state, "Ошибка");
    SimDriver::Sim("requests refuse 0");
    machine.Reset();
    ASSERT_TRUE(Passes(2));

    SimDriver::Sim("node 3 leave");
    ASSERT_TRUE(Run([&] { return machine.State() == TestStep::kErrorState; }, 2000));
    // Nothing meant for node 3 goes to node 5.
    EXPECT_EQ(SimDriver::Sim("node 5 get 0x2540 1"), "0");

    // Back, the drive is still in its test. Its dictionary loaded again ("Подключиться") and the
    // machine reset, the drive goes through mode 0 on the way to the page's test.
    SimDriver::Sim("node 3 return");
    SimDriver::Advance(1500);  // its heartbeat: present again
    EXPECT_EQ(Device(1), 4u);
    FreeNodeOd(CO_OD[kTestNode]);
    ASSERT_TRUE(SimDriver::LoadFromNode(kTestNode));
    BuildNodeOd(kTestNode);
    view.page = kPageNoTest;
    machine.Reset();
    ASSERT_TRUE(Passes(1));
    EXPECT_EQ(Device(1), 0u);
    EXPECT_EQ(Device(2), 0u);
}

// The bound drive restarts (as itself, its boot-up seen or lost, or as another model that is not
// identified), or is off the bus past the heartbeat time-out, during the inverter test: the machine stops with the line that
// says so and sends nothing more; a reset sends nothing either.
TEST_F(TestModeTest, ADriveThatRestartedOrLeftStopsTheTestAndAResetSendsNothing)
{
    const std::string lost = "Устройство (узел 3) больше не доступно: откройте окно заново";
    const DriveFault cases[] = {
        DriveFaults::Reboot(kTestNode),
        DriveFaults::RebootBootUpLost(kTestNode),
        DriveFaults::LooseCable(kTestNode),
        DriveFaults::RebootAsOtherUnidentified(kTestNode, drv.Dir()),
        {"off the bus", [] { SimDriver::Sim("node 3 leave"); }, {}, 0},
    };
    for (const DriveFault& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(Fresh());
        view.page = kPageInverter;
        machine.SetInverterTestNo(4);
        ASSERT_TRUE(Passes(2));
        c.fire();
        ASSERT_TRUE(Run([&] { return machine.State() == TestStep::kErrorState; }, 1000));
        EXPECT_EQ(view.state, lost);
        SimDriver::Advance(3000);  // the driver done with the request it had
        const uint64_t sent = FramesSent();
        Steps(100);
        machine.Reset();
        Steps(100);
        EXPECT_EQ(machine.State(), TestStep::kErrorState);
        EXPECT_EQ(view.state, lost);
        EXPECT_EQ(FramesSent(), sent) << "nothing sent";
    }
    SimDriver::Sim("node 3 return");
}

// The same faults before every fourth step of the inverter test's first passes: once the machine
// stopped nothing more is sent, and a restart as another model always stops it with the line.
TEST_F(TestModeTest, SweepTheDriveTakenFromTheTest)
{
    const std::string lost = "Устройство (узел 3) больше не доступно: откройте окно заново";
    int firedAt = -1, steps = 0, passes = 0;
    SweepRun run;
    run.start = [&] {
        ASSERT_NO_FATAL_FAILURE(Fresh());
        view.page = kPageInverter;
        machine.SetInverterTestNo(4);
        firedAt = -1;
        steps = passes = 0;
    };
    run.step = [&] {
        const int before = machine.State();
        machine.Step();
        SimDriver::Advance(10);
        ++steps;
        if (machine.State() == TestStep::kIdleState && before != TestStep::kIdleState) ++passes;
        return passes < 3 && machine.State() != TestStep::kErrorState;
    };
    run.progress = [&] { return uint64_t(machine.State()); };
    run.check = [&](const std::string& where) {
        if (where.find("another model") != std::string::npos && firedAt < steps - 1) {
            EXPECT_EQ(view.state, lost) << where;
        }
        if (machine.State() != TestStep::kErrorState) return;
        SimDriver::Advance(3000);  // the driver done with the request it had
        const uint64_t sent = FramesSent();
        Steps(50);
        EXPECT_EQ(FramesSent(), sent) << where << ": sent after the stop";
    };
    SweepFaults(run,
                DriveFaults::NotingStep({DriveFaults::LeaveAndReturn(kTestNode, 600),
                                         DriveFaults::RebootAsOtherUnidentified(kTestNode, drv.Dir())},
                                        firedAt, steps),
                4);
    SimDriver::Sim("network load " + SimDriver::NetworkFile().string());
}

TEST_F(TestModeTest, EveryPageChangeTakesTheDriveThroughModeZero)
{
    // The modes the drive goes through, each change once, while the pages are chosen in turn.
    std::vector<uint32_t> modes{Device(1)};
    const auto trace = [&] {
        const uint32_t now = Device(1);
        if (now != modes.back()) modes.push_back(now);
        return false;
    };
    for (int page : {kPageInverter, kPageAdc, kPagePosition, kPageIoModule, kPageNoTest}) {
        view.page = page;
        int seen = 0;
        int last = machine.State();
        ASSERT_TRUE(Run([&] {
            trace();
            const int now = machine.State();
            if (now == TestStep::kIdleState && last != now) ++seen;
            last = now;
            return seen >= (page == kPageNoTest ? 1 : 3);
        }));
    }
    EXPECT_EQ(modes, (std::vector<uint32_t>{0, 1, 0, 2, 0, 4, 0, 3, 0}));
}

TEST_F(TestModeTest, ADroppedDictionaryStopsTheMachineAndTheSameOneRebuiltServesAgain)
{
    view.page = kPageInverter;
    machine.SetInverterTestNo(4);
    ASSERT_TRUE(Passes(2));
    // Dropped (a reload under way): nothing more is sent.
    FreeNodeOd(CO_OD[kTestNode]);
    machine.Step();
    EXPECT_EQ(machine.State(), TestStep::kErrorState);
    EXPECT_EQ(view.state, "Ошибка");

    // Built again the same way: the binding holds after a reset.
    BuildNodeOd(kTestNode);
    machine.Reset();
    ASSERT_TRUE(Passes(3));
    EXPECT_EQ(Device(1), 1u);
    EXPECT_EQ(Device(2), 4u);
}
