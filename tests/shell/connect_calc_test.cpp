// The connection supervision stepped tick by tick against a driver whose status the test sets:
// when the driver is opened, when opening is given up, the health check and its reasons, and the
// bounded close.
#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "common/UnitSettings.h"
#include "shell/ConnectCalc.h"
#include "support/JournalTexts.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// The driver's status and counter as the test wants them, in the entry table for the test's life.
struct FakeDriver {
    // Static, because the entries replaced below are plain function pointers: their lambdas cannot
    // capture an object and can reach static members alone. For that reason one FakeDriver at a
    // time can be in use.
    static inline co_drv_status status{};
    static inline int inits = 0;
    static inline int closes = 0;
    static inline bool closeStalls = false;  // keeps reporting "closing"

    // The real entries are saved in the initialiser list, before the body overwrites them, and the
    // destructor puts them back.
    FakeDriver()
        : init_(dll_CO_drv_init), get_(dll_CO_get_drv_status), close_(dll_CO_drv_close)
    {
        // The static members outlive each object, so whatever the previous test left in them is
        // cleared here.
        status = co_drv_status{};
        inits = closes = 0;
        closeStalls = false;
        // Counts the call and reports success but leaves the status alone, so the test alone
        // decides whether and when the driver becomes open.
        dll_CO_drv_init = [](const CO_DRV_PARAMS*, const CO_LOGGER*) -> uint8_t {
            ++inits;
            return 1;
        };
        dll_CO_get_drv_status = [](co_drv_status* s) -> uint8_t {
            *s = status;
            return 1;
        };
        // Normally both open flags drop within the call, so the close is finished at once. When
        // stalled, "closing" is set and stays set, and the flags keep their values.
        dll_CO_drv_close = []() -> uint8_t {
            ++closes;
            if (closeStalls) {
                status.closing = 1;
            } else {
                status.CAN.open = 0;
                status.CAN_OPEN.open = 0;
            }
            return 1;
        };
    }
    ~FakeDriver()
    {
        dll_CO_drv_init = init_;
        dll_CO_get_drv_status = get_;
        dll_CO_drv_close = close_;
    }
    // Describes a driver that is fully up: opening finished, both layers open and no CAN error.
    static void Open()
    {
        status.opening = 0;
        status.CAN.open = 1;
        status.CAN_OPEN.open = 1;
        status.CAN.error = 0;
    }

    decltype(dll_CO_drv_init) init_;
    decltype(dll_CO_get_drv_status) get_;
    decltype(dll_CO_drv_close) close_;
};

struct ConnectCalcTest : ::testing::Test {
    void SetUp() override
    {
        ErrorsJournal().Clear();
        // The driver's statistics are global, so the counter that the health check watches starts
        // from zero in each test.
        co_drv_statistic = CO_DRV_STATISTIC{};
        ProgramSettings.RebootErrorEna = true;
        c.StartUpDone = true;
        // The two actions just count their calls, so the tests can tell how often nodes were
        // removed and how often the connected state was entered.
        actions.removeAllNodes = [this] { ++removals; };
        actions.connectedEntered = [this] { ++connectedEntries; };
    }
    void TearDown() override { ErrorsJournal().Clear(); }

    // One tick; the driver's counter moves unless frozen.
    int32_t Step(uint32_t interval = 250)
    {
        // The supervision takes a moving counter as the sign of a living driver. Adding the
        // interval keeps it moving as a real one would; with frozen set it stands still.
        if (!frozen) co_drv_statistic.timer_1ms += static_cast<int32_t>(interval);
        // A step carries out the state that NextState named and leaves its successor there. After
        // the call, State is therefore what was just done and NextState is what the following tick
        // will do.
        MUF_ConnectCalcStep(c, interval, actions);
        return c.State;
    }
    // Ticks until the machine executes `state`; the number of ticks taken, -1 after `max`.
    int TicksUntilState(int32_t state, int max, uint32_t interval = 250)
    {
        // At least one tick is run, even if the machine is in the wanted state already. The count
        // starts at 1 for the first tick.
        for (int t = 1; t <= max; ++t)
            if (Step(interval) == state) return t;
        return -1;
    }

    FakeDriver driver;
    TCANConnect c;
    ConnectActions actions;
    int removals = 0;
    int connectedEntries = 0;
    bool frozen = false;
};

TEST_F(ConnectCalcTest, WaitsForTheStartUpBeforeAnything)
{
    c.StartUpDone = false;
    // Twenty ticks are well past the seventh, on which the driver would be opened with the
    // start-up done.
    for (int t = 0; t < 20; ++t) EXPECT_EQ(Step(), CONN_OFF);
    EXPECT_EQ(FakeDriver::inits, 0);
}

// The pause before opening and the time allowed for opening count whole ticks of the interval.
TEST_F(ConnectCalcTest, OpensAndGivesUpOnTheTickTheIntervalGives)
{
    struct Case {
        uint32_t interval;
        int connectTick;   // tick that executes CONN_CONNECT
        int giveUpTicks;   // ticks in CONN_CONNECT_WAIT_OPEN while the driver keeps opening
    };
    // The numbers fit a pause that must exceed 1000 ms and an opening time that must exceed 2000
    // ms. At 250 ms, four ticks make exactly 1000 and are not enough, so five are spent waiting;
    // with one tick before and the connecting tick itself that makes 7. Opening takes 9 ticks,
    // since 8 x 250 is exactly 2000. At 25 ms the waits are 41 and 81 ticks, at 1500 ms one and
    // two.
    for (const Case k : {Case{250, 7, 9}, Case{25, 43, 81}, Case{1500, 3, 2}}) {
        SCOPED_TRACE(k.interval);
        c = TCANConnect();
        c.StartUpDone = true;
        FakeDriver::inits = 0;
        FakeDriver::status = co_drv_status{};
        // The driver reports "opening" for the whole case, so the time limit is the one way out of
        // the wait.
        FakeDriver::status.opening = 1;
        EXPECT_EQ(TicksUntilState(CONN_CONNECT, 200, k.interval), k.connectTick);
        EXPECT_EQ(FakeDriver::inits, 1);
        // Counting starts after the connecting tick; the extra one is the tick that carries out
        // the disconnect itself.
        EXPECT_EQ(TicksUntilState(CONN_DISCONNECT, 200, k.interval), k.giveUpTicks + 1);
        EXPECT_EQ(Step(k.interval), CONN_WAIT_TIMEOUT);
    }
    // Giving up is silent: the machine simply tries again.
    EXPECT_TRUE(ErrorsJournal().Rows().empty());
}

TEST_F(ConnectCalcTest, ADriverThatFailsToOpenIsClosedAndOpenedAgain)
{
    FakeDriver::status.CAN.error = CO_CAN_ERROR_OPEN_FAILED;  // opening over, adapter not open
    std::vector<int32_t> states;
    for (int t = 0; t < 16; ++t) states.push_back(Step());
    // A failed opening is seen on the first waiting tick, without using up the time allowed for
    // opening. The disconnect then leads into the full pause again, so the second attempt comes
    // eight ticks after the first.
    const std::vector<int32_t> expected = {CONN_OFF,          CONN_WAIT_TIMEOUT, CONN_WAIT_TIMEOUT, CONN_WAIT_TIMEOUT,
                                           CONN_WAIT_TIMEOUT, CONN_WAIT_TIMEOUT, CONN_CONNECT,      CONN_CONNECT_WAIT_OPEN,
                                           CONN_DISCONNECT,   CONN_WAIT_TIMEOUT, CONN_WAIT_TIMEOUT, CONN_WAIT_TIMEOUT,
                                           CONN_WAIT_TIMEOUT, CONN_WAIT_TIMEOUT, CONN_CONNECT,      CONN_CONNECT_WAIT_OPEN};
    EXPECT_EQ(states, expected);
    EXPECT_EQ(FakeDriver::inits, 2);
    EXPECT_EQ(FakeDriver::closes, 1);
    EXPECT_EQ(removals, 1);
    EXPECT_TRUE(ErrorsJournal().Rows().empty());
}

TEST_F(ConnectCalcTest, AStalledDriverCounterFailsOnTheEleventhUnchangedTick)
{
    // Opening leaves the fake status alone, so with the flags set beforehand the machine finds the
    // driver open as soon as it looks.
    FakeDriver::Open();
    ASSERT_GT(TicksUntilState(CONN_CONNECTED, 20), 0);
    EXPECT_EQ(connectedEntries, 1);
    frozen = true;
    // The limit is passed when the count of unchanged ticks exceeds 10, so ten are tolerated and
    // the next one fails.
    for (int t = 1; t <= 10; ++t) {
        Step();
        // NextState is checked because a failed health check shows there first; State follows one
        // tick later.
        ASSERT_EQ(c.NextState, CONN_CONNECTED) << "unchanged tick " << t;
    }
    Step();
    EXPECT_EQ(c.NextState, CONN_DISCONNECT);
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Ошибка соединения:CANConnect.t_1ms_ticerStayCounter>10 "});
    EXPECT_EQ(Step(), CONN_DISCONNECT);
    // The nodes are removed when the disconnect is carried out, not when the fault is found.
    EXPECT_EQ(removals, 1);
    EXPECT_EQ(c.NextState, CONN_WAIT_TIMEOUT);
    // The count is cleared with the disconnect, so the next connection starts with its full
    // allowance.
    EXPECT_EQ(c.t_1ms_ticerStayCounter, 0);
}

TEST_F(ConnectCalcTest, HealthReasonsComeInOneReportInTheirOrder)
{
    struct Case {
        bool canOpen, layerOpen;
        int32_t error;
        bool reboot;
        std::string reasons;  // empty: stays connected
    };
    // The reasons come in a fixed order: CAN open, CANopen open, CAN error. The last case sets
    // error 2 with restarts asked for, and still just the closed layer is named: the error counts
    // as a reason when it equals 1.
    const Case cases[] = {
        {true, true, 0, true, ""},
        {true, true, 1, false, ""},  // a CAN error is tolerated unless the setting asks for a restart
        {true, true, 1, true, "co_drv_status.CAN.error==1 "},
        {false, true, 0, true, "co_drv_status.CAN.open==false "},
        {false, false, 1, true,
         "co_drv_status.CAN.open==false co_drv_status.CAN_OPEN.open==false co_drv_status.CAN.error==1 "},
        {true, false, 2, true, "co_drv_status.CAN_OPEN.open==false "},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reasons);
        ErrorsJournal().Clear();
        c = TCANConnect();
        c.StartUpDone = true;
        FakeDriver::Open();
        ASSERT_GT(TicksUntilState(CONN_CONNECTED, 20), 0);
        // The faults are set once the machine is connected, so that the health check meets them
        // and not the opening phase.
        ProgramSettings.RebootErrorEna = k.reboot;
        FakeDriver::status.CAN.open = k.canOpen;
        FakeDriver::status.CAN_OPEN.open = k.layerOpen;
        FakeDriver::status.CAN.error = k.error;
        Step();
        if (k.reasons.empty()) {
            EXPECT_EQ(c.NextState, CONN_CONNECTED);
            EXPECT_TRUE(ErrorsJournal().Rows().empty());
        } else {
            EXPECT_EQ(c.NextState, CONN_DISCONNECT);
            EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Ошибка соединения:" + k.reasons});
        }
        ProgramSettings.RebootErrorEna = true;
    }
}

TEST_F(ConnectCalcTest, AForcedDisconnectTakesEffectOnTheNextStepFromAnyState)
{
    // The driver is open from the start, so each of these states is reached on the normal way up
    // and is interrupted right after its first tick.
    for (const int32_t from : {CONN_WAIT_TIMEOUT, CONN_CONNECT_WAIT_OPEN, CONN_CONNECTED}) {
        SCOPED_TRACE(ConnStateName(from));
        FakeDriver::Open();
        c = TCANConnect();
        c.StartUpDone = true;
        ASSERT_GT(TicksUntilState(from, 20), 0);
        // Overwrites the successor that the machine had chosen for itself; the next step carries
        // out this one instead.
        c.NextState = CONN_DISCONNECT;
        EXPECT_EQ(Step(), CONN_DISCONNECT);
        EXPECT_EQ(c.NextState, CONN_WAIT_TIMEOUT);
    }
}

TEST_F(ConnectCalcTest, ADriverThatNeverFinishesClosingIsReportedAndOpenedAgain)
{
    const auto bound = DriverCloseBound;
    // The bound is a program-wide value. It is shortened so that the stalled close ends after
    // about 30 ms of real time, and put back at the end.
    DriverCloseBound = std::chrono::milliseconds(30);
    FakeDriver::Open();
    ASSERT_GT(TicksUntilState(CONN_CONNECTED, 20), 0);
    // Set once connected, so that it affects the one close under test.
    FakeDriver::closeStalls = true;
    c.NextState = CONN_DISCONNECT;
    // This single step waits out the bound, writes the report and returns, so a driver that hangs
    // cannot hold the supervision for good.
    EXPECT_EQ(Step(), CONN_DISCONNECT);
    EXPECT_EQ(c.NextState, CONN_WAIT_TIMEOUT);
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{
                                  "Драйвер CAN не завершил работу за отведённое время; соединение открывается заново"});
    DriverCloseBound = bound;
}

}  // namespace
