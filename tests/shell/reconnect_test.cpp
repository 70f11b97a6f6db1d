// The connection supervision with the driver library on its simulated network, stepped tick by
// tick in virtual time as the main window steps it: an adapter whose far side goes away (a pulled
// cable, the process that serves the bus killed) and comes back restarted is closed and opened
// again by the supervision's own cycle, and the drives and their dictionaries come back.
#include "canopen/DeviceTabs.h"
#include "canopen/FakeCoreWindow.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/SimNode.h"
#include "common/UnitSettings.h"
#include "shell/ConnectCalc.h"
#include "support/JournalTexts.h"
#include "support/SimDriver.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <vector>

namespace {

constexpr uint32_t kTickMs = 50;

struct Reconnect : ::testing::Test {
    void SetUp() override
    {
        // The supervision opens the driver itself, with the parameters the window would read.
        dll_CO_drv_close();
        co_drv_params = DefaultDriverParams(CO_ADAPTER_SIMULATED);
        ProgramSettings.RebootErrorEna = true;
        c.StartUpDone = true;
        actions.removeAllNodes = [] {
            RemoveAllNodes();
            ResetNodeTables();
        };
    }
    // One main-timer tick: the supervision, the network core while connected, then the tick's
    // time on the bus (none passes while the driver is closed).
    void Tick()
    {
        MUF_ConnectCalcStep(c, kTickMs, actions);
        states.push_back(c.State);
        if (c.NextState == CONN_CONNECTED) MUF_CO_Update();
        SimDriver::Advance(kTickMs);
    }
    bool TickUntil(const std::function<bool()>& done, int maxTicks)
    {
        for (int t = 0; t < maxTicks && !done(); ++t) Tick();
        return done();
    }
    int Seen(int32_t state) const { return static_cast<int>(std::count(states.begin(), states.end(), state)); }
    static bool AllDrives() { return ListedNodes() == std::vector<int>{3, 5, 9}; }
    static bool Loaded(int node) { return CO_OD[node].ready == 1 && MUF_CO_State.load() == STATE_NORMAL; }

    SimDriver drv{DefaultDriverParams(CO_ADAPTER_SIMULATED), false};
    CleanCore core{drv.Dir()};
    FakeCoreWindow win;
    TCANConnect c;
    ConnectActions actions;
    std::vector<int32_t> states;
};

TEST_F(Reconnect, AnAdapterWhoseFarSideRestartsIsOpenedAgainAndTheDrivesComeBack)
{
    ASSERT_TRUE(TickUntil(AllDrives, 200));
    MUF_CO_State = STATE_LOAD_OD;  // node 3's dictionary: from the node, then into the cache
    ASSERT_TRUE(TickUntil([] { return Loaded(3) && CO_OD[3].cached == 1; }, 400));

    SimDriver::Sim("adapter farside down");
    ASSERT_TRUE(TickUntil([this] { return c.State == CONN_DISCONNECT; }, 5));
    EXPECT_EQ(JournalTexts(), std::vector<std::string>{"Ошибка соединения:co_drv_status.CAN.open==false "});
    EXPECT_TRUE(ListedNodes().empty());
    EXPECT_EQ(CO_OD[3].ready, 0);

    // While it is away the supervision tries again and again, after its pause each time, silently.
    states.clear();
    ASSERT_TRUE(TickUntil([this] { return Seen(CONN_CONNECT) == 3 && c.State == CONN_WAIT_TIMEOUT; }, 200));
    EXPECT_EQ(Seen(CONN_CONNECTED), 0);
    EXPECT_EQ(Seen(CONN_DISCONNECT), 3);
    EXPECT_EQ(JournalTexts().size(), 1u);

    // Back, restarted: the drives are found again, and their dictionaries load.
    SimDriver::Sim("adapter farside up");
    ASSERT_TRUE(TickUntil(AllDrives, 400));
    EXPECT_EQ(c.State, CONN_CONNECTED);
    ASSERT_EQ(CurrentNode.load(), 3);
    MUF_CO_State = STATE_LOAD_OD;
    ASSERT_TRUE(TickUntil([] { return Loaded(3); }, 400));
    EXPECT_EQ(CO_OD[3].cached, 1);
    MUF_CO_State = STATE_RELOAD_OD;  // and once more from the node itself
    ASSERT_TRUE(TickUntil([] { return Loaded(3) && CO_OD[3].cached == 1; }, 400));
    EXPECT_GT(CO_OD[3].num_items, 300);
    EXPECT_EQ(JournalTexts().size(), 1u);
}

}  // namespace
