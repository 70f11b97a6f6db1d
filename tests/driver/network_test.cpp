// The driver library as the program sees it: loaded through the entry table, opened on the
// simulated network of its shipped description, driven on virtual time.
#include "SdoFrames.h"
#include "common/Paths.h"
#include "support/FaultSweep.h"
#include "support/NamedPipe.h"
#include "support/SimDriver.h"

#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <ctime>
#include <fstream>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kSd4Product = 0x2D1B0001;
constexpr uint32_t kFc7Product = 0x1D0B0002;
constexpr uint32_t kKey = 0x5A3C9E01;

std::vector<CO_OD_ELEM> Elements(uint8_t node)
{
    std::vector<CO_OD_ELEM> out;
    const int32_t n = dll_CO_get_OD_size(node);
    for (int32_t i = 0; i < n; ++i) {
        CO_OD_ELEM e{};
        EXPECT_TRUE(dll_CO_get_OD_elem(node, i, &e));
        out.push_back(e);
    }
    return out;
}

bool SameElements(const std::vector<CO_OD_ELEM>& a, const std::vector<CO_OD_ELEM>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(CO_OD_ELEM)) == 0;
}

uint32_t FloatBits(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

CO_DRV_PARAMS Params()
{
    return DefaultDriverParams(CO_ADAPTER_SIMULATED);
}

// A driver with node 3's dictionary loaded from the node.
struct Loaded : SimDriver {
    explicit Loaded(CO_DRV_PARAMS p = Params()) : SimDriver(p)
    {
        Advance(1200);
        EXPECT_EQ(Identify(3).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
        EXPECT_TRUE(LoadFromNode(3));
    }
};

CO_EXPOSITOR_STATUS ExposStatus(uint8_t node)
{
    CO_EXPOSITOR_STATUS s{};
    s.node = node;
    EXPECT_TRUE(dll_CO_expositor_command_status(&s));
    return s;
}

// Runs a non-volatile-memory command to its end; the last status.
CO_EXPOSITOR_STATUS RunExpositor(uint8_t command, uint8_t node, uint8_t force = 0)
{
    EXPECT_TRUE(dll_CO_init_expositor_command(command, node, force));
    CO_EXPOSITOR_STATUS s{};
    SimDriver::RunUntil([&] {
        s = ExposStatus(node);
        return s.status != CO_EXPOS_RUNNING;
    }, 30000);
    return s;
}

}  // namespace

TEST(DriverNetwork, FindsAndIdentifiesTheDefaultDrives)
{
    SimDriver drv;
    CO_NODE_INFO info{};
    EXPECT_FALSE(dll_CO_get_node_info(3, &info));  // nothing asked yet
    drv.Advance(1100);                              // every drive has sent a heartbeat
    for (int node = 1; node < 128; ++node) EXPECT_EQ(drv.Present(node), node == 3 || node == 5 || node == 9) << node;

    const struct {
        uint8_t node;
        uint32_t product;
        uint32_t revision;
    } expected[] = {{3, kSd4Product, 0x30B10304}, {5, kSd4Product, 0x30B10304}, {9, kFc7Product, 0x2F620112}};
    for (const auto& e : expected) {
        info = drv.Identify(e.node);
        EXPECT_EQ(info.status, uint32_t(CO_NODE_INFO_IDENTIFIED));
        EXPECT_EQ(info.product_code, e.product);
        EXPECT_EQ(info.revision, e.revision);
        EXPECT_EQ(info.manufacturer_key, kKey);
    }
}

TEST(DriverNetwork, StandardIdentifiersWorkToo)
{
    CO_DRV_PARAMS p = Params();
    p.Frame29ID = 0;
    SimDriver drv(p);
    drv.Advance(1100);
    ASSERT_TRUE(dll_CO_TCPTransferEnable());
    EXPECT_EQ(drv.Identify(5).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
    int sdo = 0;
    for (CO_CAN_MSG m{}; dll_CO_TCPTransferGetMsg(&m);)
        if (m.id == 0x605 || m.id == 0x585) {
            EXPECT_EQ(m.format, 0);  // asked in standard frames, answered in them
            ++sdo;
        }
    EXPECT_EQ(sdo, 6);
}

TEST(DriverNetwork, NodeLeavesAfterTheHeartbeatTimeAndReturns)
{
    SimDriver drv;
    drv.Advance(1100);
    ASSERT_TRUE(drv.Present(5));
    drv.Sim("node 5 leave");
    drv.Advance(3900);  // within the consumer heartbeat time of 5 s
    EXPECT_TRUE(drv.Present(5));
    EXPECT_TRUE(drv.RunUntil([&] { return !drv.Present(5); }, 1200));
    EXPECT_TRUE(drv.Present(3));

    drv.Sim("node 5 return");
    EXPECT_TRUE(drv.RunUntil([&] { return drv.Present(5); }, 1100));
    drv.Sim("node 5 leave");
    drv.Advance(6000);
    drv.Sim("node 5 reboot");  // its boot-up message, after the 300 ms start-up, makes it present at once
    EXPECT_TRUE(drv.RunUntil([&] { return drv.Present(5); }, 305));
}

TEST(DriverNetwork, EveryBootUpOfANodeIsCounted)
{
    SimDriver drv;
    uint32_t count = 99;
    EXPECT_FALSE(dll_CO_get_node_boot_count(0, &count));
    EXPECT_EQ(count, 0u);
    EXPECT_FALSE(dll_CO_get_node_boot_count(5, nullptr));
    drv.Advance(1100);
    ASSERT_TRUE(dll_CO_get_node_boot_count(5, &count));
    EXPECT_EQ(count, 1u) << "the power-up";
    // Heartbeats and the other node's restart leave it alone; a restart of its own counts once.
    drv.Sim("node 3 reboot");
    drv.Advance(3000);
    ASSERT_TRUE(dll_CO_get_node_boot_count(5, &count));
    EXPECT_EQ(count, 1u);
    drv.Sim("node 5 reboot");
    EXPECT_TRUE(drv.RunUntil([&] { return dll_CO_get_node_boot_count(5, &count) && count == 2; }, 1000));
    drv.Advance(3000);
    ASSERT_TRUE(dll_CO_get_node_boot_count(5, &count));
    EXPECT_EQ(count, 2u);
    ASSERT_TRUE(dll_CO_get_node_boot_count(3, &count));
    EXPECT_EQ(count, 2u);
}

namespace {

struct RestartCounts {
    uint32_t total = 0, bootUps = 0, falls = 0;
    bool operator==(const RestartCounts&) const = default;
};

RestartCounts CountsOf(uint8_t node)
{
    RestartCounts c;
    EXPECT_TRUE(dll_CO_get_node_boot_count(node, &c.total));
    EXPECT_TRUE(dll_CO_get_node_restart_counts(node, &c.bootUps, &c.falls));
    return c;
}

std::ostream& operator<<(std::ostream& out, const RestartCounts& c)
{
    return out << "{count " << c.total << ", boot-ups " << c.bootUps << ", heartbeat falls " << c.falls << "}";
}

// An NMT command of another master on the bus.
void OtherMastersNmt(uint8_t command, uint8_t node)
{
    CO_CAN_MSG m{};
    m.id = 0;
    m.length = 2;
    m.data[0] = command;
    m.data[1] = node;
    EXPECT_TRUE(dll_CO_write_msg(&m));
}

}  // namespace

// A drive's first message after a restart is its boot-up: during a start-up that holds the boot-up
// back, the drive sends no heartbeat, and its heartbeats come again after the boot-up.
TEST(DriverNetwork, ARestartedDriveSendsNothingBeforeItsBootUp)
{
    SimDriver drv;
    drv.Advance(1100);
    drv.Sim("node 5 boot startup 1500");
    ASSERT_TRUE(dll_CO_TCPTransferEnable());
    CO_CAN_MSG m{};
    while (dll_CO_TCPTransferGetMsg(&m)) {
    }
    CO_DRV_STATISTIC s{};
    ASSERT_TRUE(dll_CO_get_drv_statistic(&s));
    const uint32_t restartMs = static_cast<uint32_t>(s.timer_1ms);
    drv.Sim("node 5 reboot");
    drv.Advance(3000);
    std::vector<std::pair<uint32_t, uint8_t>> own;  // (ms since the restart, state) of node 5's 0x700 frames
    while (dll_CO_TCPTransferGetMsg(&m))
        if (m.id == 0x705) own.emplace_back(m.time_stamp - restartMs, m.data[0]);
    ASSERT_GE(own.size(), 2u);
    EXPECT_EQ(own[0].second, 0) << "a heartbeat came first, " << own[0].first << " ms after the restart";
    EXPECT_GE(own[0].first, 1500u);
    EXPECT_EQ(own.back().second, 5) << "started by the driver";
    ASSERT_TRUE(dll_CO_TCPTransferDisable());
}

// Every restart of a node counts once, by the sign it gives: its boot-up message, or a heartbeat
// that fell from operational to pre-operational since the driver started it (a boot-up lost on the
// bus, a drive's own error behaviour, another master). A drive that never left operational state,
// however long it was off the bus, did not restart.
TEST(DriverNetwork, EveryRestartIsCountedOnceByItsSign)
{
    struct Case {
        const char* name;
        std::function<void(SimDriver&)> fault;
        RestartCounts added;
    };
    const Case cases[] = {
        {"power cycle", [](SimDriver& d) { d.Sim("node 5 reboot"); }, {1, 1, 0}},
        {"power cycle, boot-up lost on the bus",
         [](SimDriver& d) {
             d.Sim("node 5 lose bootup");
             d.Sim("node 5 reboot");
         },
         {1, 0, 1}},
        {"power cycle while off the bus, back 400 ms later",
         [](SimDriver& d) {
             d.Sim("node 5 reboot");
             d.Sim("node 5 leave");
             d.Advance(400);
             d.Sim("node 5 return");
         },
         {1, 0, 1}},
        {"pre-operational by another master", [](SimDriver&) { OtherMastersNmt(0x80, 5); }, {1, 0, 1}},
        {"off the bus for 2 s, state kept",
         [](SimDriver& d) {
             d.Sim("node 5 leave");
             d.Advance(2000);
             d.Sim("node 5 return");
         },
         {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDriver drv;
        drv.Advance(1100);
        const RestartCounts before = CountsOf(5);
        ASSERT_EQ(before, (RestartCounts{1, 1, 0})) << "the power-up";
        c.fault(drv);
        drv.Advance(5000);  // heartbeats in whatever state the drive is in now
        const RestartCounts after = CountsOf(5);
        EXPECT_EQ(after, (RestartCounts{before.total + c.added.total, before.bootUps + c.added.bootUps,
                                        before.falls + c.added.falls}));
        EXPECT_EQ(CountsOf(3), (RestartCounts{1, 1, 0})) << "another node";
    }
}

namespace {

CO_NODE_LIFE LifeOf(uint8_t node)
{
    CO_NODE_LIFE life{};
    EXPECT_TRUE(dll_CO_get_node_life(node, &life));
    return life;
}

// The NMT states node 5's heartbeats showed from now on, as the TCP queue copies them.
struct HeartbeatStates {
    HeartbeatStates()
    {
        EXPECT_TRUE(dll_CO_TCPTransferEnable());
        CO_CAN_MSG m{};
        while (dll_CO_TCPTransferGetMsg(&m)) {
        }
    }
    ~HeartbeatStates() { dll_CO_TCPTransferDisable(); }
    std::string Take()
    {
        std::string states;
        CO_CAN_MSG m{};
        while (dll_CO_TCPTransferGetMsg(&m))
            if (m.id == 0x705 && m.length == 1) states += m.data[0] == 5 ? 'O' : m.data[0] == 0x7F ? 'P' : '?';
        return states;
    }
};

}  // namespace

// After a fall the driver starts the drive again, whatever put it into pre-operational (a restart
// whose boot-up was lost, its own error behaviour, another master): operational once more, its next
// restart whose boot-up is lost shows by its heartbeat too.
TEST(DriverNetwork, ADriveThatFellIsStartedAgainSoThatItsNextFallShows)
{
    SimDriver drv;
    drv.Advance(1100);
    ASSERT_TRUE(LifeOf(5).flags & CO_NODE_LIFE_OPERATIONAL);
    OtherMastersNmt(0x80, 5);
    drv.Advance(2000);
    ASSERT_EQ(CountsOf(5), (RestartCounts{2, 1, 1}));
    EXPECT_TRUE(LifeOf(5).flags & CO_NODE_LIFE_OPERATIONAL) << "started again after the fall";
    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE("restart " + std::to_string(restart) + " with its boot-up lost");
        drv.Sim("node 5 lose bootup");
        drv.Sim("node 5 reboot");
        drv.Advance(3000);
        EXPECT_EQ(CountsOf(5), (RestartCounts{2u + restart, 1, 1u + restart}));
        EXPECT_TRUE(LifeOf(5).flags & CO_NODE_LIFE_OPERATIONAL);
    }
    EXPECT_FALSE(LifeOf(5).flags & CO_NODE_LIFE_LEFT_PREOPERATIONAL);
}

// A drive that falls again each time right after it was started is not started in a loop: after three
// starts its next fall leaves it pre-operational (and the driver says so) until its next boot-up.
TEST(DriverNetwork, ADriveThatFallsRightAfterEachStartIsLeftPreOperational)
{
    SimDriver drv;
    drv.Advance(1100);
    HeartbeatStates heartbeats;
    const RestartCounts before = CountsOf(5);
    for (int fall = 1; fall <= 5; ++fall) {
        SCOPED_TRACE("fall " + std::to_string(fall));
        // Pre-operational again as soon as a heartbeat shows the drive operational.
        ASSERT_TRUE(drv.RunUntil([] { return (LifeOf(5).flags & CO_NODE_LIFE_OPERATIONAL) != 0; }, 3000) || fall > 4);
        OtherMastersNmt(0x80, 5);
        drv.Advance(1500);
    }
    const uint32_t falls = CountsOf(5).falls - before.falls;
    EXPECT_EQ(falls, 4u) << "three starts after falls, and the fourth fall is the last: " << heartbeats.Take();
    CO_NODE_LIFE life = LifeOf(5);
    EXPECT_TRUE(life.flags & CO_NODE_LIFE_LEFT_PREOPERATIONAL);
    EXPECT_FALSE(life.flags & CO_NODE_LIFE_OPERATIONAL);
    heartbeats.Take();
    drv.Advance(5000);
    EXPECT_EQ(heartbeats.Take().find('O'), std::string::npos) << "not started again";
    drv.Sim("node 5 reboot");
    drv.Advance(2500);
    life = LifeOf(5);
    EXPECT_FALSE(life.flags & CO_NODE_LIFE_LEFT_PREOPERATIONAL) << "started at its boot-up";
    EXPECT_TRUE(life.flags & CO_NODE_LIFE_OPERATIONAL);
    // Falls far apart are each a fall of their own: the drive is started after every one.
    for (int fall = 1; fall <= 5; ++fall) {
        OtherMastersNmt(0x80, 5);
        drv.Advance(12000);
    }
    EXPECT_TRUE(LifeOf(5).flags & CO_NODE_LIFE_OPERATIONAL);
    EXPECT_FALSE(LifeOf(5).flags & CO_NODE_LIFE_LEFT_PREOPERATIONAL);
}

// A drive that browns out on a loose cable answers in its new life before anything shows the
// restart: its boot-up went while it was off the bus, and its first heartbeat since comes a period
// after its start-up. The node's life as the driver gives it tells an operation when that heartbeat
// has come: the heartbeats count on, their period is measured, and the fall is counted with the very
// heartbeat that shows it.
TEST(DriverNetwork, ALooseCableShowsItsRestartOnlyByTheHeartbeatAPeriodAfterTheStartUp)
{
    SimDriver drv;
    drv.Advance(1100);
    ASSERT_TRUE(SimDriver::LoadFromNode(5));
    const int32_t serial = SimDriver::Find(5, 0x1018, 4);
    ASSERT_GE(serial, 0);
    drv.Advance(2000);
    const CO_NODE_LIFE before = LifeOf(5);
    EXPECT_EQ(before.heartbeat_period_ms, 1000u);
    EXPECT_GE(before.heartbeats, 3u);
    ASSERT_TRUE(before.flags & CO_NODE_LIFE_OPERATIONAL);
    drv.Sim("node 5 reboot");
    drv.Sim("node 5 leave 400");
    drv.Advance(400);
    EXPECT_TRUE(SimDriver::Present(5));
    const CO_OD_ELEM answer = SimDriver::Exchange(5, serial, CO_OPERATION_READ);
    EXPECT_EQ(answer.updating, CO_UPDATING_DONE) << "answered in its new life";
    CO_NODE_LIFE now = LifeOf(5);
    EXPECT_EQ(now.heartbeats, before.heartbeats) << "nothing heard of its life yet";
    EXPECT_EQ(now.heartbeat_falls, before.heartbeat_falls);
    ASSERT_TRUE(drv.RunUntil([&] { return LifeOf(5).heartbeats != before.heartbeats; }, 2000));
    now = LifeOf(5);
    EXPECT_EQ(now.heartbeats, before.heartbeats + 1);
    EXPECT_EQ(now.heartbeat_falls, before.heartbeat_falls + 1) << "the heartbeat that came shows the fall";
    EXPECT_EQ(now.boot_ups, before.boot_ups);
    EXPECT_GE(now.time_ms - before.time_ms, 1300u) << "a period after the start-up";
    drv.Advance(2100);
    EXPECT_TRUE(LifeOf(5).flags & CO_NODE_LIFE_OPERATIONAL) << "started again";
}

TEST(DriverNetwork, SilentNodeFailsIdentification)
{
    SimDriver drv;
    drv.Advance(1100);
    drv.Sim("node 9 silent on");
    EXPECT_EQ(drv.Identify(9).status, uint32_t(CO_NODE_INFO_FAILED));
    drv.Sim("node 9 silent off");
    EXPECT_EQ(drv.Identify(9).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
}

// The dictionary cache is keyed by the node's identity: the driver saves a dictionary only under an
// identity it holds as the node's own, confirmed by an identification since the node's last restart,
// and only a dictionary read in that same life. Otherwise the save ends in an error and no file is
// written: a failed identification leaves the node unidentified, not the device it was before.
TEST(DriverNetwork, ADictionaryIsCachedOnlyUnderTheIdentityConfirmedInItsLife)
{
    struct Case {
        const char* name;
        std::function<void(SimDriver&)> afterLoad;
        bool saved;
    };
    const auto restart = [](SimDriver& d) {
        d.Sim("node 3 reboot");
        d.Advance(1000);
    };
    const Case cases[] = {
        {"identified, then loaded", [](SimDriver&) {}, true},
        {"identified again in the same life", [](SimDriver& d) { d.Identify(3); }, true},
        {"identification refused since",
         [](SimDriver& d) {
             d.Sim("node 3 abort 0x1018 2 0x08000000 10");
             EXPECT_EQ(d.Identify(3).status, uint32_t(CO_NODE_INFO_FAILED));
         },
         false},
        {"restarted since", restart, false},
        {"restarted since, its boot-up lost",
         [](SimDriver& d) {
             d.Sim("node 3 lose bootup");
             d.Sim("node 3 reboot");
             d.Advance(1500);
         },
         false},
        {"restarted and identified again since",
         [&](SimDriver& d) {
             restart(d);
             EXPECT_EQ(d.Identify(3).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
         },
         false},
        {"off the bus past the heartbeat time-out and back",
         [](SimDriver& d) {
             d.Sim("node 3 leave");
             EXPECT_TRUE(d.RunUntil([] { return !SimDriver::Present(3); }, 6000));
             d.Sim("node 3 return");
             EXPECT_TRUE(d.RunUntil([] { return SimDriver::Present(3); }, 1100));
             EXPECT_EQ(d.Identify(3).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded drv;
        c.afterLoad(drv);
        ASSERT_TRUE(dll_CO_init_SOTH(3));
        hd_status s{};
        ASSERT_TRUE(dll_CO_get_SOTH_status(3, &s));
        EXPECT_EQ(s.state, c.saved ? HD_DONE : HD_ERROR) << s.message;
        if (!c.saved) {
            EXPECT_STRNE(s.message, "");
        }
        EXPECT_EQ(std::filesystem::exists(drv.Dir() / "od_cache" / "5A3C9E01_2D1B0001_30B10304.odc"), c.saved);
        // The cache is read under a confirmed identity only.
        ASSERT_TRUE(dll_CO_init_LOFH(3));
        ASSERT_TRUE(dll_CO_get_LOFH_status(3, &s));
        if (!c.saved) {
            EXPECT_EQ(s.state, HD_ERROR);
        }
    }
}

// A load from the node and the save of its dictionary to the cache, swept with the node's faults
// before each step: a power cycle (its boot-up seen or lost), a restart as another model (identified
// or not), a stretch off the bus. No cache file ever holds another model's table: a dictionary that
// the cache gives a drive of the file's identity is that model's whole.
TEST(DriverNetwork, ALoadAndSaveSweptWithTheNodesFaultsCachesNoOtherModelsTable)
{
    std::map<uint8_t, int32_t> sizes;  // a drive of each model: its dictionary's element count
    {
        SimDriver drv;
        drv.Advance(1200);
        for (const uint8_t node : {5, 9}) {
            EXPECT_EQ(drv.Identify(node).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
            ASSERT_TRUE(drv.LoadFromNode(node));
            sizes[node] = dll_CO_get_OD_size(node);
        }
        ASSERT_NE(sizes[5], sizes[9]);
    }
    QTemporaryDir scratch;
    const std::filesystem::path dir(scratch.path().toStdString());
    std::unique_ptr<SimDriver> drv;
    bool saving = false;
    SweepRun run;
    run.start = [&] {
        drv.reset();
        drv = std::make_unique<SimDriver>();
        drv->Advance(1200);
        EXPECT_EQ(drv->Identify(3).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
        saving = false;
        ASSERT_TRUE(dll_CO_init_LOFN(3, 1));
    };
    run.step = [&] {
        SimDriver::Advance(5);
        hd_status s{};
        if (saving) return !dll_CO_get_SOTH_status(3, &s) || (s.state != HD_DONE && s.state != HD_ERROR);
        CO_LOFN_STATE state{};
        CO_LOFN_MESSAGE message{};
        dll_CO_get_LOFN_status(3, &state, &message);
        if (state.finished == 1 && state.running == 0) saving = dll_CO_init_SOTH(3) != 0;
        return !state.finished || saving;
    };
    run.check = [&](const std::string& where) {
        SimDriver::Advance(1500);  // the drives settle
        for (const auto& [node, size] : sizes) {
            if (drv->Identify(node).status != CO_NODE_INFO_IDENTIFIED) continue;
            ASSERT_TRUE(dll_CO_init_LOFH(node));
            hd_status s{};
            ASSERT_TRUE(dll_CO_get_LOFH_status(node, &s));
            if (s.state == HD_DONE) {
                EXPECT_EQ(dll_CO_get_OD_size(node), size) << where << ": node " << int(node) << " got another table";
            }
        }
    };
    SweepFaults(run, {DriveFaults::Reboot(3), DriveFaults::RebootBootUpLost(3), DriveFaults::RebootAsOther(3, dir),
                      DriveFaults::RebootAsOtherUnidentified(3, dir), DriveFaults::LeaveAndReturn(3, 1200)});
}

// A node that answered none of its identification's reads is asked again, after a pause, for as
// long as it stays present and until it answers; a node that refused with an abort gave its answer
// and is not asked again by itself.
TEST(DriverNetwork, AnIdentificationTheNodeLeftUnansweredIsAskedAgainUntilItAnswers)
{
    struct Case {
        const char* name;
        const char* fault;
        const char* cure;
        uint32_t afterwards;  // the status the node's identification has 20 s after the cure
    };
    const Case cases[] = {
        {"silent", "node 5 silent on", "node 5 silent off", CO_NODE_INFO_IDENTIFIED},
        {"refused", "node 5 abort 0x1018 2 0x08000000", "node 5 abort clear", CO_NODE_INFO_FAILED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDriver drv;
        drv.Advance(1100);
        drv.Sim(c.fault);
        EXPECT_EQ(drv.Identify(5).status, uint32_t(CO_NODE_INFO_FAILED));
        drv.Advance(10000);  // silent all along: asked again and again
        CO_NODE_INFO info{};
        EXPECT_TRUE(!dll_CO_get_node_info(5, &info) || info.status == CO_NODE_INFO_FAILED);
        drv.Sim(c.cure);
        drv.Advance(20000);
        ASSERT_TRUE(dll_CO_get_node_info(5, &info));
        EXPECT_EQ(info.status, c.afterwards);
        if (c.afterwards == CO_NODE_INFO_IDENTIFIED) {
            EXPECT_EQ(info.product_code, kSd4Product);
        }
    }
}

// An identification that a restart of the node interrupts starts over: the identity it gives is
// the one of the node's new life, never the product code of one device with the revision of another.
TEST(DriverNetwork, AnIdentificationARestartInterruptsStartsOver)
{
    SimDriver drv;
    drv.Advance(1100);
    drv.Sim("node 3 delay 30");
    ASSERT_TRUE(dll_CO_init_load_node_info(3));
    drv.Advance(45);  // the product code answered, the revision asked
    DriveFaults::RebootAsOther(3, drv.Dir()).fire();
    CO_NODE_INFO info{};
    ASSERT_TRUE(drv.RunUntil([&] { return dll_CO_get_node_info(3, &info) != 0; }, 5000));
    EXPECT_EQ(info.status, uint32_t(CO_NODE_INFO_IDENTIFIED));
    EXPECT_EQ(info.product_code, kFc7Product);
    EXPECT_EQ(info.revision, 0x2F620112u);
}

// An identification swept with the node's faults before each of its steps: a power cycle (its
// boot-up seen or lost), a restart as another model, a lost request, a silence, a stretch off the
// bus. The identity it gives is one device's whole, and an identity the driver still holds as
// confirmed once the node has settled is that of the device the node is now.
TEST(DriverNetwork, AnIdentificationSweptWithTheNodesFaultsGivesTheDeviceItIs)
{
    QTemporaryDir scratch;
    const std::filesystem::path dir(scratch.path().toStdString());
    std::unique_ptr<SimDriver> drv;
    CO_NODE_INFO info{};
    SweepRun run;
    run.start = [&] {
        drv.reset();
        drv = std::make_unique<SimDriver>();
        drv->Advance(1100);
        drv->Sim("node 3 delay 30");
        info = CO_NODE_INFO{};
        ASSERT_TRUE(dll_CO_init_load_node_info(3));
    };
    run.step = [&] {
        SimDriver::Advance(5);
        return !dll_CO_get_node_info(3, &info);
    };
    run.check = [&](const std::string& where) {
        const bool sd4 = info.product_code == kSd4Product && info.revision == 0x30B10304u;
        const bool fc7 = info.product_code == kFc7Product && info.revision == 0x2F620112u;
        if (info.status == CO_NODE_INFO_IDENTIFIED) {
            EXPECT_TRUE(sd4 || fc7) << where << ": product code " << std::hex << info.product_code << ", revision "
                                    << info.revision;
        }
        SimDriver::Advance(1500);  // a restart the run left behind is seen
        const uint32_t now = static_cast<uint32_t>(std::stoul(SimDriver::Sim("node 3 get 0x1018 2")));
        ASSERT_TRUE(dll_CO_init_LOFH(3));
        hd_status s{};
        ASSERT_TRUE(dll_CO_get_LOFH_status(3, &s));
        const bool confirmed = std::string(s.message).find("not identified") == std::string::npos;
        if (confirmed) {
            EXPECT_EQ(info.status, uint32_t(CO_NODE_INFO_IDENTIFIED)) << where << ": " << s.message;
            EXPECT_EQ(info.product_code, now) << where << ": an identity held of the device before";
        }
    };
    SweepFaults(run, {DriveFaults::Reboot(3), DriveFaults::RebootBootUpLost(3), DriveFaults::RebootAsOther(3, dir),
                      DriveFaults::LostFrame(3, "initiate"), DriveFaults::Silence(3, 40),
                      DriveFaults::LeaveAndReturn(3, 1200)});
}

TEST(DriverNetwork, NodeWithoutMakerObjectIsIdentifiedWithKeyZero)
{
    // A drive that has no maker-key object is still identified; its texts are the common base.
    SimDriver drv;
    drv.Advance(1100);
    drv.Sim("node 3 abort 0x2600 1 0x06020000");
    const CO_NODE_INFO info = drv.Identify(3);
    EXPECT_EQ(info.status, uint32_t(CO_NODE_INFO_IDENTIFIED));
    EXPECT_EQ(info.product_code, kSd4Product);
    EXPECT_EQ(info.manufacturer_key, 0u);
}

TEST(DriverNetwork, DictionaryFromNodeThenCacheGivesTheSameElements)
{
    // Opens the driver, finds and identifies the drives, loads a dictionary from the node, saves
    // it to the cache and loads it back from there in the next session.
    const std::string cacheName = "od_cache/5A3C9E01_2D1B0001_30B10304.odc";
    std::vector<CO_OD_ELEM> fromNode;
    std::string cache;
    {
        SimDriver drv;
        drv.Advance(1100);
        for (uint8_t node : {3, 5, 9}) EXPECT_EQ(drv.Identify(node).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
        EXPECT_TRUE(drv.LoadFromNode(9, false));  // segmented
        EXPECT_GT(dll_CO_get_OD_size(9), 250);
        ASSERT_TRUE(dll_CO_init_LOFN(3, 1));
        int32_t progress = 0;
        CO_LOFN_STATE state{};
        CO_LOFN_MESSAGE message{};
        ASSERT_TRUE(drv.RunUntil([&] {
            const int32_t p = dll_CO_get_OD_DownloadProgress(3);
            EXPECT_GE(p, progress);  // progress never goes back
            progress = p;
            dll_CO_get_LOFN_status(3, &state, &message);
            return state.finished == 1;
        }, 5000));
        EXPECT_EQ(state.running, 0);
        EXPECT_STREQ(message.text, "");
        EXPECT_EQ(progress, 50);
        fromNode = Elements(3);
        ASSERT_GT(fromNode.size(), 300u);

        // The header elements and the service objects the program relies on.
        EXPECT_EQ(fromNode[0].index, 0x1000u);
        const int32_t key = drv.Find(3, 0x2600, 1);
        ASSERT_GE(key, 0);
        EXPECT_EQ(uint32_t(fromNode[key].value), kKey);
        const int32_t hash = drv.Find(3, 0x2007, 1);
        ASSERT_GE(hash, 1);
        EXPECT_EQ(fromNode[hash - 1].type, 4);  // count form: four hash words follow
        EXPECT_NE(fromNode[hash].value, 0);
        for (uint32_t sub : {0x0C, 0x0E}) EXPECT_GE(drv.Find(3, 0x2701, sub), 0);

        hd_status saved{};
        ASSERT_TRUE(dll_CO_init_SOTH(3));
        ASSERT_TRUE(dll_CO_get_SOTH_status(3, &saved));
        EXPECT_EQ(saved.state, HD_DONE) << saved.message;
        ASSERT_TRUE(ReadFileBytes(drv.Dir() / cacheName, cache));
    }
    SimDriver drv;
    EXPECT_EQ(dll_CO_get_OD_size(3), -1);  // closing dropped the copies
    ASSERT_TRUE(WriteFileAtomic(drv.Dir() / cacheName, cache, nullptr, true));
    drv.Advance(1100);
    drv.Identify(3);
    ASSERT_TRUE(dll_CO_init_LOFH(3));
    hd_status loaded{};
    ASSERT_TRUE(dll_CO_get_LOFH_status(3, &loaded));
    EXPECT_EQ(loaded.state, HD_DONE) << loaded.message;
    EXPECT_EQ(loaded.pending, 0);
    EXPECT_TRUE(SameElements(Elements(3), fromNode));
    // The dictionary from the cache addresses the drive as well as the one from the node.
    const int32_t presets = drv.Find(3, 0x2011, 2);
    EXPECT_EQ(drv.Exchange(3, presets, CO_OPERATION_WRITE, 1234).updating, CO_UPDATING_DONE);
    EXPECT_EQ(drv.Exchange(3, presets, CO_OPERATION_READ).value, 1234);
}

TEST(DriverNetwork, DamagedCacheFileIsAnErrorStatus)
{
    Loaded drv;
    ASSERT_TRUE(dll_CO_init_SOTH(3));
    const std::filesystem::path file = drv.Dir() / "od_cache" / "5A3C9E01_2D1B0001_30B10304.odc";
    std::string good;
    ASSERT_TRUE(ReadFileBytes(file, good));
    const std::vector<CO_OD_ELEM> before = Elements(3);

    std::string flipped = good;
    flipped[flipped.size() / 2] ^= 0x10;
    std::string otherDevice = good;
    otherDevice[8] ^= 0x01;  // the stored manufacturer key
    const struct {
        const char* name;
        std::string bytes;
        bool pipe = false;  // a named pipe in the file's place, which a reader would wait on for ever
    } cases[] = {{"empty", ""},
                 {"truncated", good.substr(0, good.size() - 5)},
                 {"one byte changed", flipped},
                 {"not a cache file", std::string(good.size(), 'x')},
                 {"another device", otherDevice},
                 {"longer", good + "tail"},
                 {"a named pipe", "", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<NamedPipe> pipe;
        if (c.pipe) pipe.emplace(file);
        else ASSERT_TRUE(WriteFileAtomic(file, c.bytes));
        ASSERT_TRUE(dll_CO_init_LOFH(3));
        hd_status s{};
        ASSERT_TRUE(dll_CO_get_LOFH_status(3, &s));
        EXPECT_EQ(s.state, HD_ERROR);
        EXPECT_NE(std::string(s.message).find("damaged"), std::string::npos) << s.message;
        EXPECT_TRUE(SameElements(Elements(3), before));  // the dictionary in use stays
    }
    std::filesystem::remove(file);
    ASSERT_TRUE(dll_CO_init_LOFH(3));
    hd_status s{};
    dll_CO_get_LOFH_status(3, &s);
    EXPECT_EQ(s.state, HD_ERROR);
}

TEST(DriverNetwork, AFailedCacheSaveLeavesNoTemporaryFile)
{
    Loaded drv;
    const std::filesystem::path folder = drv.Dir() / "od_cache";
    const std::filesystem::path file = folder / "5A3C9E01_2D1B0001_30B10304.odc";
    const auto leftovers = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(folder))
            if (e.path() != file) names.push_back(e.path().filename().string());
        return names;
    };
    const auto save = [&] {
        hd_status s{};
        EXPECT_TRUE(dll_CO_init_SOTH(3));
        EXPECT_TRUE(dll_CO_get_SOTH_status(3, &s));
        return s;
    };
    // The target cannot be replaced: a folder stands in its place.
    std::filesystem::create_directories(file);
    hd_status s = save();
    EXPECT_EQ(s.state, HD_ERROR);
    EXPECT_NE(std::string(s.message).find("cannot write"), std::string::npos) << s.message;
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    std::filesystem::remove(file);

    // The disk takes only part of the file (a file size limit stands in for a full disk).
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    s = save();
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, handler);
    EXPECT_EQ(s.state, HD_ERROR);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(leftovers(), std::vector<std::string>{});

    // A process that was killed while it wrote left its temporary file; the next save clears it.
    std::ofstream(file.string() + ".tmp2147483646") << "half a cache";
    EXPECT_EQ(save().state, HD_DONE);  // and with room it works
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST(DriverNetwork, SegmentedLoadWhenTheNodeRefusesBlockTransfer)
{
    Loaded drv;
    const std::vector<CO_OD_ELEM> byBlock = Elements(3);
    drv.Sim("node 3 block off");
    drv.Sim("node 3 dynamics off");
    EXPECT_TRUE(drv.LoadFromNode(3, true));
    const std::vector<CO_OD_ELEM> bySegments = Elements(3);
    ASSERT_EQ(bySegments.size(), byBlock.size());
    for (size_t i = 0; i < byBlock.size(); ++i) {
        // Live values move between the two loads; the rest of every element is the same.
        CO_OD_ELEM a = byBlock[i], b = bySegments[i];
        a.value = b.value = 0;
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << std::hex << a.index << "." << a.subindex;
    }
}

TEST(DriverNetwork, BlockLoadsSurviveBurstsAndLostSegments)
{
    std::vector<CO_OD_ELEM> clean;
    {
        SimDriver drv;
        drv.Advance(1100);
        drv.Identify(3);
        ASSERT_TRUE(drv.LoadFromNode(3));
        clean = ElementShapes(3);
    }
    const struct {
        const char* name;
        const char* fault;
        std::function<void(const SdoFrames&)> check;
    } cases[] = {
        {"a whole block in one burst", "adapter batch 25",
         [](const SdoFrames& f) {
             CO_DRV_STATISTIC s{};
             dll_CO_get_drv_statistic(&s);
             EXPECT_EQ(s.lost_in_network, 0);
             EXPECT_GE(s.z, 127);  // the receive queue held a whole block at once
             EXPECT_EQ(f.SegmentedTableUploads(), 0);
         }},
        {"a lost segment in the middle of a block", "node 3 lose 40",
         [](const SdoFrames& f) {
             // The block that lost its segment is acknowledged up to the one before and the next
             // one asked smaller; whole blocks make them large again.
             const std::vector<int> sizes = f.AckedBlockSizes();
             ASSERT_GE(sizes.size(), 3u);
             EXPECT_EQ(sizes[0], 63);
             EXPECT_EQ(sizes.back(), 127);
             EXPECT_EQ(f.FirstAckedSegments(), 39);
             EXPECT_EQ(f.SegmentedTableUploads(), 0);
         }},
        {"a lost last segment", "node 3 lose last",
         [](const SdoFrames& f) { EXPECT_EQ(f.SegmentedTableUploads(), 0); }},
        {"a block upload that keeps timing out goes on segmented", "node 3 lose every 1",
         [](const SdoFrames& f) {
             // Tried again as a block upload first: a loss costs an attempt, not the protocol.
             EXPECT_EQ(f.BlockStarts(0x2601, true), 4);
             EXPECT_EQ(f.SegmentedTableUploads(), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimDriver drv;  // the default parameters: can_fifo_size 30
        drv.Advance(1100);
        drv.Identify(3);
        ASSERT_TRUE(dll_CO_TCPTransferEnable());
        drv.Sim(c.fault);
        ASSERT_TRUE(drv.LoadFromNode(3));
        EXPECT_TRUE(SameShapes(ElementShapes(3), clean));
        c.check(SdoFrames(3));
    }
}

namespace {

// Fetches the node's transfer buffer: the words, none when the receive did not complete.
std::vector<uint16_t> ReceiveBuffer(uint8_t node, int maxMs = 2000)
{
    CO_BUF_TRANSFER_STATUS st{};
    if (!dll_CO_BufTransferInitReceive(node) ||
        !SimDriver::RunUntil([&] { return dll_CO_BufTransferGetStatus(&st) && st.receive != CO_BUF_RUNNING; }, maxMs) ||
        st.receive != CO_BUF_COMPLETE)
        return {};
    std::vector<uint16_t> words(256);  // the most a block holds
    uint16_t length = 0;
    if (!dll_CO_BufTransferGetRxData(words.data(), &length)) return {};
    words.resize(length);
    return words;
}

// The frames the simulated network lost so far, all kinds together.
int LostFrames(uint8_t node)
{
    std::istringstream counts(SimDriver::Sim("node " + std::to_string(node) + " lost"));
    int total = 0, n = 0;
    for (std::string kind; counts >> kind >> n;) total += n;
    return total;
}

}  // namespace

// One frame of a block transfer lost on the way, whichever it is and whichever side sent it: the
// transfer ends with the right data and stays a block transfer, at the cost of one more attempt
// at most (a lost segment costs none: the block protocol sends it again).
TEST(DriverNetwork, BlockTransfersRecoverEveryLostFrame)
{
    std::vector<CO_OD_ELEM> clean;
    int acks = 0;
    {
        SimDriver drv;
        drv.Advance(1100);
        drv.Identify(3);
        ASSERT_TRUE(dll_CO_TCPTransferEnable());
        ASSERT_TRUE(drv.LoadFromNode(3));
        clean = ElementShapes(3);
        acks = static_cast<int>(SdoFrames(3).AckedBlockSizes().size());
    }
    ASSERT_GE(acks, 3);
    struct Case {
        std::string lost;  // "node 3 lose ..."
        int attempts;      // block transfers started
    };
    // Upload (the dictionary table): the master's initiate and start, the drive's answer to the
    // initiate, a segment, every acknowledgement, the drive's end and the master's confirmation.
    // A start or an acknowledgement that nothing answers is sent again; the drive's lost end costs
    // an attempt.
    std::vector<Case> uploads = {{"initiate 1", 2}, {"initiate 2", 2}, {"start", 1},
                                 {"segment 40", 1}, {"end 1", 2},      {"end 2", 1}};
    for (int k = 1; k <= acks; ++k) uploads.push_back({"ack " + std::to_string(k), 1});
    for (const Case& c : uploads) {
        SCOPED_TRACE("upload, lost " + c.lost);
        SimDriver drv;
        drv.Advance(1100);
        drv.Identify(3);
        ASSERT_TRUE(dll_CO_TCPTransferEnable());
        drv.Sim("node 3 lose " + c.lost);
        ASSERT_TRUE(drv.LoadFromNode(3));
        EXPECT_TRUE(SameShapes(ElementShapes(3), clean));
        drv.Advance(5);  // the master's last frame reaches the drive
        const SdoFrames f(3);
        EXPECT_EQ(f.BlockStarts(0x2601, true), c.attempts);
        EXPECT_EQ(f.SegmentedTableUploads(), 0);
        EXPECT_EQ(LostFrames(3), 1);
    }

    // Download (a block of the transfer buffer, one sub-block of 74 segments): the master's
    // initiate, its first, a middle and its last segment and its end, the drive's answer to the
    // initiate, its acknowledgement and its confirmation of the end.
    std::vector<uint16_t> words(256);
    for (uint16_t k = 0; k < 256; ++k) words[k] = static_cast<uint16_t>(k * 40503u + 11);
    const Case downloads[] = {{"initiate 1", 2}, {"initiate 2", 2}, {"segment 1", 1}, {"segment 40", 1},
                              {"segment 74", 2}, {"ack 1", 2},      {"end 1", 2},     {"end 2", 2}};
    for (const Case& c : downloads) {
        SCOPED_TRACE("download, lost " + c.lost);
        SimDriver drv;
        drv.Advance(1100);
        ASSERT_TRUE(dll_CO_TCPTransferEnable());
        drv.Sim("node 3 lose " + c.lost);
        CO_BUF_TRANSFER_STATUS st{};
        ASSERT_TRUE(dll_CO_BufTransferTransmit(words.data(), 256, 3));
        ASSERT_TRUE(drv.RunUntil([&] { return dll_CO_BufTransferGetStatus(&st) && st.transmit != CO_BUF_RUNNING; }, 3000));
        EXPECT_EQ(st.transmit, uint32_t(CO_BUF_COMPLETE));
        drv.Advance(5);
        EXPECT_EQ(SdoFrames(3).BlockStarts(0x2602, false), c.attempts);
        EXPECT_EQ(LostFrames(3), 1);
        EXPECT_EQ(ReceiveBuffer(3), words);  // what the drive holds is what was sent
    }
}

// A drive that answers every exchange well within the SDO time-out, only slower than the bus,
// loads its dictionary segment by segment in one attempt, however long its table.
TEST(DriverNetwork, ASlowDriveLoadsItsDictionarySegmented)
{
    for (const int delayMs : {12, 50}) {
        SCOPED_TRACE("delay " + std::to_string(delayMs));
        SimDriver drv;
        drv.Advance(1100);
        drv.Identify(3);
        ASSERT_TRUE(drv.LoadFromNode(3));
        const std::vector<CO_OD_ELEM> clean = ElementShapes(3);
        ASSERT_TRUE(dll_CO_TCPTransferEnable());
        drv.Sim("node 3 delay " + std::to_string(delayMs));
        ASSERT_TRUE(drv.LoadFromNode(3, false, 300000));
        EXPECT_TRUE(SameShapes(ElementShapes(3), clean));
        const SdoFrames f(3);
        EXPECT_EQ(f.SegmentedTableUploads(), 1);
        EXPECT_EQ(f.Aborts(0x05040000), 0);
    }
}

// Cyclic reads queued on 32 drives keep the bus full: every drive is served about as often as
// every other, and no read times out (nor does a drive's heartbeat get lost behind the traffic).
TEST(DriverNetwork, EveryNodeGetsItsTurnOnABusyBus)
{
    constexpr int kNodes = 32, kPerNode = 4, kWindowMs = 6000;
    SimDriver drv;
    const std::filesystem::path network = drv.Dir() / "busy.xml";
    {
        std::ofstream out(network);
        out << "<network name=\"busy\" baudrate=\"1000\" frame29=\"1\">\n";
        for (int n = 1; n <= kNodes; ++n)
            out << "  <drive node=\"" << n << "\" model=\"" << (SimDriver::NetworkFile().parent_path() / "sd4.xml").string()
                << "\" serial=\"" << 100 + n << "\"/>\n";
        out << "</network>\n";
    }
    drv.Sim("network load " + network.string());
    drv.Advance(1200);
    struct Target {
        uint8_t node;
        int32_t abs;
        bool pending = false;
    };
    std::vector<Target> targets;
    for (uint8_t node = 1; node <= kNodes; ++node) {
        ASSERT_EQ(drv.Identify(node).status, uint32_t(CO_NODE_INFO_IDENTIFIED)) << int(node);
        ASSERT_TRUE(drv.LoadFromNode(node)) << int(node);
        for (uint32_t sub = 1; sub <= kPerNode; ++sub) targets.push_back({node, drv.Find(node, 0x1018, sub)});
    }
    std::vector<int> reads(kNodes + 1, 0);
    int failed = 0;
    for (int ms = 0; ms < kWindowMs; ++ms) {
        for (Target& t : targets) {
            CO_OD_ELEM e{};
            if (t.pending) {
                dll_CO_get_OD_elem(t.node, t.abs, &e);
                if (e.updating == CO_UPDATING_QUEUED || e.updating == CO_UPDATING_RUNNING) continue;
                (e.updating == CO_UPDATING_DONE ? reads[t.node] : failed) += 1;
            }
            CO_REQUEST r{};
            r.node = t.node;
            r.abs_index = t.abs;
            r.operation = CO_OPERATION_READ;
            t.pending = dll_CO_SDO_request(&r) != 0;
        }
        drv.Advance(1);
    }
    EXPECT_EQ(failed, 0);
    const auto [fewest, most] = std::minmax_element(reads.begin() + 1, reads.end());
    EXPECT_GE(*fewest * 2, *most) << "node " << fewest - reads.begin() << " got " << *fewest << ", node "
                                  << most - reads.begin() << " " << *most;
    // The bus was busy: together the drives answered well over a thousand reads a second.
    EXPECT_GT(std::accumulate(reads.begin(), reads.end(), 0), kWindowMs);
    for (uint8_t node = 1; node <= kNodes; ++node) EXPECT_TRUE(drv.Present(node)) << int(node);
}

TEST(DriverNetwork, ANewLoadGivesUpTheLoadThatHangs)
{
    SimDriver drv;
    drv.Advance(1100);
    drv.Identify(3);
    ASSERT_TRUE(dll_CO_TCPTransferEnable());
    drv.Sim("node 3 silent on");
    ASSERT_TRUE(dll_CO_init_LOFN(3, 1));
    drv.Advance(250);
    drv.Sim("node 3 silent off");
    // Pressed again while the first one still waits for the node: the first one ends with an abort
    // to the node, the new one gets the node's channel.
    EXPECT_TRUE(drv.LoadFromNode(3));
    EXPECT_GT(dll_CO_get_OD_size(3), 300);
    EXPECT_EQ(SdoFrames(3).Aborts(0x08000000), 1);
}

TEST(DriverNetwork, ABrokenOffBufferUploadLeavesTheBlockWithTheNode)
{
    SimDriver drv;
    drv.Advance(1100);
    std::vector<uint16_t> words(256);
    for (uint16_t k = 0; k < 256; ++k) words[k] = static_cast<uint16_t>(k * 31 + 7);
    CO_BUF_TRANSFER_STATUS st{};
    ASSERT_TRUE(dll_CO_BufTransferTransmit(words.data(), 256, 3));
    ASSERT_TRUE(drv.RunUntil([&] { return dll_CO_BufTransferGetStatus(&st) && st.transmit != CO_BUF_RUNNING; }, 2000));
    ASSERT_EQ(st.transmit, uint32_t(CO_BUF_COMPLETE));
    // Every block segment is lost: the block upload times out, and the segmented one that follows
    // still finds the block.
    drv.Sim("node 3 lose every 1");
    EXPECT_EQ(ReceiveBuffer(3, 3000), words);
}

TEST(DriverNetwork, LoadFromNodeErrorsAreMessages)
{
    SimDriver drv;
    drv.Advance(1100);
    CO_LOFN_STATE state{};
    CO_LOFN_MESSAGE message{};
    ASSERT_TRUE(dll_CO_get_LOFN_status(3, &state, &message));  // never started: ends at once
    EXPECT_EQ(state.finished, 1);
    EXPECT_STRNE(message.text, "");

    // A failed load leaves no elements, also where an earlier load left some.
    for (const bool loadedBefore : {false, true}) {
        SCOPED_TRACE(loadedBefore ? "loaded before" : "never loaded");
        drv.Sim("node 3 abort clear");
        if (loadedBefore) {
            ASSERT_TRUE(drv.LoadFromNode(3));
            EXPECT_GT(dll_CO_get_OD_size(3), 300);
        }
        drv.Sim("node 3 abort 0x2601 0 0x06020000");
        ASSERT_TRUE(dll_CO_init_LOFN(3, 1));
        ASSERT_TRUE(drv.RunUntil([&] { return dll_CO_get_LOFN_status(3, &state, &message) && state.finished; }, 1000));
        EXPECT_NE(std::string(message.text).find("no dictionary"), std::string::npos) << message.text;
        EXPECT_EQ(dll_CO_get_OD_size(3), 0);
    }
}

TEST(DriverNetwork, ReadsAndWritesEveryWidth)
{
    Loaded drv;
    drv.Sim("node 3 dynamics off");
    const struct {
        const char* name;
        uint32_t index, sub;
        uint32_t written;  // raw value as the request carries it
        uint32_t readBack; // raw value of the element copy after a read
    } cases[] = {
        {"U8", 0x2010, 0x01, 2, 2},
        {"U16", 0x2010, 0x04, 1234, 1234},
        {"I16 negative, zero-extended", 0x2010, 0x03, uint32_t(-1500), 0xFA24},
        {"I32", 0x2900, 0x07, uint32_t(-123456789), uint32_t(-123456789)},
        {"float", 0x2002, 0x06, FloatBits(2.5f), FloatBits(2.5f)},
        {"IQ32", 0x2200, 0x01, 0x00123456, 0x00123456},
        {"bit field", 0x2310, 0x04, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int32_t abs = drv.Find(3, c.index, c.sub);
        ASSERT_GE(abs, 0);
        EXPECT_EQ(drv.Exchange(3, abs, CO_OPERATION_WRITE, c.written).updating, CO_UPDATING_DONE);
        const CO_OD_ELEM e = drv.Exchange(3, abs, CO_OPERATION_READ);
        EXPECT_EQ(e.updating, CO_UPDATING_DONE);
        EXPECT_EQ(uint32_t(e.value), c.readBack);
        char get[64];
        std::snprintf(get, sizeof get, "node 3 get 0x%X %u", c.index, c.sub);
        EXPECT_EQ(std::stoul(drv.Sim(get)), c.readBack);
    }
    // The bit field is bit 2 of the output word.
    const CO_OD_ELEM word = drv.Exchange(3, drv.Find(3, 0x2310, 1), CO_OPERATION_READ);
    EXPECT_EQ(uint32_t(word.value) & 0x4u, 0x4u);
}

TEST(DriverNetwork, AbortsAndTimeOutsReachTheElement)
{
    CO_DRV_PARAMS p = Params();
    p.msg_repeat_limit = 3;
    Loaded drv(p);
    const int32_t readOnly = drv.Find(3, 0x1018, 1);
    const int32_t pwm = drv.Find(3, 0x2010, 8);       // U16, 20 to 160
    const int32_t maxSpeed = drv.Find(3, 0x2010, 6);  // U16, 0 to 6000
    const int32_t setpoint = drv.Find(3, 0x2010, 3);  // I16, -6000 to 6000 (carried zero-extended)
    const int32_t user = drv.Find(3, 0x2900, 1);      // I32 without limits
    EXPECT_EQ(drv.Exchange(3, readOnly, CO_OPERATION_WRITE, 1).updating, CO_UPDATING_ERROR);
    // A drive refuses a value outside an element's limits, read as the element's type.
    const struct {
        int32_t element;
        uint32_t value;
        int updating;
    } limits[] = {{pwm, 500, CO_UPDATING_ERROR},         {pwm, 19, CO_UPDATING_ERROR},
                  {pwm, 160, CO_UPDATING_DONE},          {maxSpeed, 7000, CO_UPDATING_ERROR},
                  {setpoint, 0xE890, CO_UPDATING_DONE},  {setpoint, 0xE88F, CO_UPDATING_ERROR},
                  {setpoint, 6000, CO_UPDATING_DONE},    {setpoint, 6001, CO_UPDATING_ERROR},
                  {user, 0x80000000u, CO_UPDATING_DONE}};
    for (const auto& c : limits)
        EXPECT_EQ(drv.Exchange(3, c.element, CO_OPERATION_WRITE, c.value).updating, c.updating) << c.element << " " << c.value;
    EXPECT_EQ(drv.Sim("node 3 get 0x2010 3"), "6000") << "the last value taken stays";
    EXPECT_EQ(drv.Exchange(3, maxSpeed, CO_OPERATION_WRITE, 5000).updating, CO_UPDATING_DONE);
    drv.Sim("node 3 abort 0x2010 6 0x08000022");
    EXPECT_EQ(drv.Exchange(3, maxSpeed, CO_OPERATION_READ).updating, CO_UPDATING_ERROR);

    drv.Sim("node 3 abort clear");

    // A slow drive. An answer later than the 100 ms time-out is taken by the repeated request
    // (both carry the same object); one later than every attempt is a time-out.
    const auto timed = [&](uint32_t delayMs, int expected) {
        drv.Sim("node 3 delay " + std::to_string(delayMs));
        const uint64_t start = std::stoull(drv.Sim("time"));
        EXPECT_EQ(drv.Exchange(3, maxSpeed, CO_OPERATION_WRITE, 3000).updating, expected) << delayMs;
        const uint64_t took = std::stoull(drv.Sim("time")) - start;
        drv.Advance(500);  // late answers pass before the next request
        return took;
    };
    EXPECT_GE(timed(60, CO_UPDATING_DONE), 60u);
    EXPECT_GE(timed(150, CO_UPDATING_DONE), 150u);
    EXPECT_LT(timed(400, CO_UPDATING_TIMEOUT), 400u);
    drv.Sim("node 3 delay 0");

    // Time-out: three attempts of 100 ms each, then the element says so.
    drv.Sim("node 3 silent on");
    const uint64_t start = std::stoull(drv.Sim("time"));
    EXPECT_EQ(drv.Exchange(3, readOnly, CO_OPERATION_READ).updating, CO_UPDATING_TIMEOUT);
    const uint64_t took = std::stoull(drv.Sim("time")) - start;
    EXPECT_GE(took, 300u);
    EXPECT_LE(took, 310u);
    CO_DRV_STATISTIC s{};
    dll_CO_get_drv_statistic(&s);
    EXPECT_GE(s.lost_in_network, 3);
    EXPECT_GT(s.lost_sdo, 0.0f);
}

TEST(DriverNetwork, ReadsWaitingForASilentNodeGetOneAttemptEach)
{
    // Reads of a page queued ahead of the one a long operation waits for: once the node left the
    // first unanswered through all its attempts, those waiting behind it are tried once each, so
    // that the operation hears of the silent node after one exchange's time-out, not after all.
    CO_DRV_PARAMS p = Params();
    p.msg_repeat_limit = 3;
    Loaded drv(p);
    const std::vector<int32_t> page = {drv.Find(3, 0x2010, 6), drv.Find(3, 0x2010, 8), drv.Find(3, 0x2010, 3),
                                       drv.Find(3, 0x2900, 1)};
    const int32_t awaited = drv.Find(3, 0x1018, 1);
    drv.Sim("node 3 silent on");
    const uint64_t start = std::stoull(drv.Sim("time"));
    for (int32_t abs : page) {
        CO_REQUEST r{};
        r.node = 3;
        r.abs_index = abs;
        r.operation = CO_OPERATION_READ;
        ASSERT_TRUE(dll_CO_SDO_request(&r));
    }
    EXPECT_EQ(drv.Exchange(3, awaited, CO_OPERATION_READ).updating, CO_UPDATING_TIMEOUT);
    const uint64_t took = std::stoull(drv.Sim("time")) - start;
    EXPECT_GE(took, 300u + 100u * page.size()) << "the first read takes every attempt, the others one each";
    EXPECT_LT(took, 2 * 300u + 100u * page.size());
    for (int32_t abs : page) {
        CO_OD_ELEM e{};
        ASSERT_TRUE(dll_CO_get_OD_elem(3, abs, &e));
        EXPECT_EQ(e.updating, uint32_t(CO_UPDATING_TIMEOUT)) << abs;
    }
    // A read asked for afterwards gets every attempt again, and the node that answers again is read.
    const uint64_t again = std::stoull(drv.Sim("time"));
    EXPECT_EQ(drv.Exchange(3, awaited, CO_OPERATION_READ).updating, CO_UPDATING_TIMEOUT);
    EXPECT_GE(std::stoull(drv.Sim("time")) - again, 300u);
    drv.Sim("node 3 silent off");
    EXPECT_EQ(drv.Exchange(3, awaited, CO_OPERATION_READ).updating, CO_UPDATING_DONE);
}

TEST(DriverNetwork, DroppedWritesAreConfirmedButNotStored)
{
    Loaded drv;
    const int32_t maxSpeed = drv.Find(3, 0x2010, 6);
    ASSERT_EQ(drv.Exchange(3, maxSpeed, CO_OPERATION_WRITE, 3000).updating, CO_UPDATING_DONE);
    drv.Sim("node 3 dropwrite 0x2010 6 2");
    for (uint32_t v : {4000u, 4100u}) {
        EXPECT_EQ(drv.Exchange(3, maxSpeed, CO_OPERATION_WRITE, v).updating, CO_UPDATING_DONE);
        EXPECT_EQ(drv.Sim("node 3 get 0x2010 6"), "3000");
    }
    EXPECT_EQ(drv.Exchange(3, maxSpeed, CO_OPERATION_WRITE, 4200).updating, CO_UPDATING_DONE);
    EXPECT_EQ(drv.Sim("node 3 get 0x2010 6"), "4200");
    // Removed before it ran out.
    drv.Sim("node 3 dropwrite 0x2010 6 5");
    drv.Sim("node 3 dropwrite 0x2010 6 0");
    EXPECT_EQ(drv.Exchange(3, maxSpeed, CO_OPERATION_WRITE, 4300).updating, CO_UPDATING_DONE);
    EXPECT_EQ(drv.Sim("node 3 get 0x2010 6"), "4300");
}

// A command word (the test number 0x2540.02, access class 0) is not read back, so no answer that
// may be another write's confirms it. The drive answers late; right as the second write starts,
// another master's NMT command "enter pre-operational" or "reset communication" makes the driver
// take the drive for restarted, while the drive still answers, in turn, the first write's attempts
// given up. The second write, which the drive refuses, never ends done, and the drive holds the
// first value.
TEST(DriverNetwork, ACommandWordIsNotConfirmedByTheAnswersToTheWriteBeforeIt)
{
    for (const uint8_t nmt : {uint8_t(0x80), uint8_t(0x82)}) {
        for (const int delayMs : {1500, 3000}) {
            SCOPED_TRACE("NMT command " + std::to_string(nmt) + ", answers " + std::to_string(delayMs) + " ms late");
            Loaded drv;
            const int32_t testNumber = drv.Find(3, 0x2540, 2);
            ASSERT_GE(testNumber, 0);
            drv.Sim("node 3 delay " + std::to_string(delayMs));
            ASSERT_EQ(drv.Exchange(3, testNumber, CO_OPERATION_WRITE, 1).updating, CO_UPDATING_DONE);
            drv.Sim("node 3 abort 0x2540 2 0x06090030 1000");
            CO_REQUEST r{};
            r.node = 3;
            r.abs_index = testNumber;
            r.operation = CO_OPERATION_WRITE;
            r.value = 2;
            ASSERT_TRUE(dll_CO_SDO_request(&r));
            OtherMastersNmt(nmt, 3);
            CO_OD_ELEM e{};
            ASSERT_TRUE(drv.RunUntil([&] {
                return dll_CO_get_OD_elem(3, testNumber, &e) && e.updating != CO_UPDATING_QUEUED &&
                       e.updating != CO_UPDATING_RUNNING;
            }, 10000));
            EXPECT_NE(e.updating, CO_UPDATING_DONE) << "the drive refused that value";
            EXPECT_EQ(drv.Sim("node 3 get 0x2540 2"), "1");
        }
    }
}

TEST(DriverNetwork, FullRequestFifoRefuses)
{
    CO_DRV_PARAMS p = Params();
    p.request_fifo_size = 5;
    Loaded drv(p);
    const int32_t abs = drv.Find(3, 0x2500, 3);
    CO_REQUEST r{};
    r.node = 3;
    r.abs_index = abs;
    r.operation = CO_OPERATION_READ;
    for (int k = 0; k < 5; ++k) {
        ASSERT_TRUE(dll_CO_SDO_request(&r)) << k;
        CO_OD_ELEM e{};
        dll_CO_get_OD_elem(3, abs, &e);
        EXPECT_EQ(e.updating, CO_UPDATING_QUEUED);  // busy before the call returned
    }
    EXPECT_FALSE(dll_CO_SDO_request(&r));
    drv.Advance(30);
    EXPECT_TRUE(dll_CO_SDO_request(&r));

    const struct {
        const char* name;
        uint8_t node;
        int32_t abs;
        uint8_t operation;
    } refused[] = {{"node 0", 0, abs, 1},          {"node 128", 128, abs, 1}, {"node without dictionary", 5, 0, 1},
                   {"index -1", 3, -1, 1},          {"index past the end", 3, dll_CO_get_OD_size(3), 1},
                   {"unknown operation", 3, abs, 3}};
    drv.Advance(30);
    for (const auto& c : refused) {
        CO_REQUEST bad{};
        bad.node = c.node;
        bad.abs_index = c.abs;
        bad.operation = c.operation;
        EXPECT_FALSE(dll_CO_SDO_request(&bad)) << c.name;
    }
    CO_OD_ELEM e{};
    EXPECT_FALSE(dll_CO_get_OD_elem(3, -1, &e));
    EXPECT_FALSE(dll_CO_get_OD_elem(3, dll_CO_get_OD_size(3), &e));
}

TEST(DriverNetwork, StatisticsFollowTheBus)
{
    CO_DRV_PARAMS p = Params();
    p.buf_time_out = 1000;  // the burst below waits up to 125 ms for the bus
    Loaded drv(p);
    CO_DRV_STATISTIC a{}, b{};
    ASSERT_TRUE(dll_CO_get_drv_statistic(&a));
    drv.Advance(1000);
    ASSERT_TRUE(dll_CO_get_drv_statistic(&b));
    EXPECT_EQ(b.timer_1ms - a.timer_1ms, 1000);
    EXPECT_GT(b.rx, a.rx);  // heartbeats
    EXPECT_GT(a.rx_sdo, 300);
    EXPECT_GT(a.tx, 0);

    drv.Sim("timer freeze on");
    drv.Advance(50);
    dll_CO_get_drv_statistic(&a);
    drv.Advance(50);
    dll_CO_get_drv_statistic(&b);
    EXPECT_EQ(a.timer_1ms, b.timer_1ms);
    drv.Sim("timer freeze off");

    // 1000 standard frames of eight bytes at 1 MBit/s: 111 bits each before stuffing, a few
    // stuff bits more; the bus needs their bit time, and the load says so.
    ASSERT_TRUE(dll_CO_TCPTransferEnable());
    CO_CAN_MSG m{};
    m.id = 0x123;
    m.length = 8;
    std::memset(m.data, 0x55, 8);
    for (int k = 0; k < 1000; ++k) ASSERT_TRUE(dll_CO_write_msg(&m)) << k;
    drv.Advance(300);
    std::vector<uint32_t> stamps;
    for (CO_CAN_MSG got{}; dll_CO_TCPTransferGetMsg(&got);)
        if (got.id == 0x123) stamps.push_back(got.time_stamp);
    ASSERT_EQ(stamps.size(), 1000u);
    const uint32_t span = stamps.back() - stamps.front();
    EXPECT_GE(span, 110u);
    EXPECT_LE(span, 135u);
    dll_CO_get_drv_statistic(&b);
    EXPECT_GE(b.load, 11);
    EXPECT_LE(b.load, 16);
    EXPECT_GE(b.max_load, b.load);

    drv.Sim("node 5 alarm 0x4210");
    drv.Advance(5);
    dll_CO_get_drv_statistic(&b);
    EXPECT_EQ(b.alarm_mask[0], 1u << 5);
    drv.Sim("node 5 alarm 0");
    drv.Advance(5);
    dll_CO_get_drv_statistic(&b);
    EXPECT_EQ(b.alarm_mask[0], 0u);
}

TEST(DriverNetwork, FramesThatWaitTooLongForTheBusAreLost)
{
    SimDriver drv;  // frames may wait 100 ms; 1000 frames need about 125 ms of bus time
    CO_CAN_MSG m{};
    m.id = 0x123;
    m.length = 8;
    CO_DRV_STATISTIC before{}, after{};
    dll_CO_get_drv_statistic(&before);
    for (int k = 0; k < 1000; ++k) ASSERT_TRUE(dll_CO_write_msg(&m));
    drv.Advance(300);
    dll_CO_get_drv_statistic(&after);
    const int sent = after.tx - before.tx;
    EXPECT_GT(sent, 700);
    EXPECT_LT(sent, 1000);
    // Every frame that expired counts, the master's own answers to the boot-ups queued behind
    // the burst among them.
    EXPECT_GE(after.lost_in_network - before.lost_in_network, 1000 - sent);
    EXPECT_LE(after.lost_in_network - before.lost_in_network, 1000 - sent + 3);
}

TEST(DriverNetwork, TcpQueueCopiesEveryFrameOnlyWhileEnabled)
{
    SimDriver drv;
    drv.Advance(1100);
    CO_CAN_MSG m{};
    EXPECT_FALSE(dll_CO_TCPTransferGetMsg(&m));
    ASSERT_TRUE(dll_CO_TCPTransferEnable());
    drv.Identify(3);
    int sdoRequests = 0, sdoAnswers = 0;
    uint32_t last = 0;
    while (dll_CO_TCPTransferGetMsg(&m)) {
        sdoRequests += m.id == 0x603;
        sdoAnswers += m.id == 0x583;
        EXPECT_EQ(m.format, 1);  // the default: 29-bit identifiers
        EXPECT_GE(m.time_stamp, last);
        last = m.time_stamp;
    }
    EXPECT_EQ(sdoRequests, 3);  // product code, revision, manufacturer key
    EXPECT_EQ(sdoAnswers, 3);
    ASSERT_TRUE(dll_CO_TCPTransferDisable());
    drv.Advance(2000);
    EXPECT_FALSE(dll_CO_TCPTransferGetMsg(&m));
}

TEST(DriverNetwork, NonVolatileMemoryCommands)
{
    Loaded drv;
    EXPECT_EQ(ExposStatus(3).status, CO_EXPOS_ERROR);  // nothing started yet
    const int32_t accel = drv.Find(3, 0x2010, 4);  // default 200
    ASSERT_EQ(drv.Exchange(3, accel, CO_OPERATION_WRITE, 777).updating, CO_UPDATING_DONE);

    CO_EXPOSITOR_STATUS s = RunExpositor(CO_EXPOS_COMMAND_SAVE, 3);
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.progress, 100);
    drv.Exchange(3, accel, CO_OPERATION_WRITE, 5);
    EXPECT_EQ(RunExpositor(CO_EXPOS_COMMAND_LOAD, 3).status, 3);
    EXPECT_EQ(drv.Exchange(3, accel, CO_OPERATION_READ).value, 777);
    EXPECT_EQ(RunExpositor(CO_EXPOS_COMMAND_DEFAULT, 3).status, 4);
    EXPECT_EQ(drv.Exchange(3, accel, CO_OPERATION_READ).value, 200);
    drv.Sim("node 3 reboot");  // the saved value survives a power cycle
    drv.Advance(10);
    EXPECT_EQ(drv.Exchange(3, accel, CO_OPERATION_READ).value, 777);

    drv.Sim("node 3 nvbusy 60000");
    EXPECT_EQ(RunExpositor(CO_EXPOS_COMMAND_SAVE, 3).status, CO_EXPOS_BUSY);
    EXPECT_EQ(RunExpositor(CO_EXPOS_COMMAND_SAVE, 3, 1).status, 2);  // forced

    drv.Sim("node 3 nvfail 1");
    s = RunExpositor(CO_EXPOS_COMMAND_SAVE, 3);
    EXPECT_EQ(s.status, CO_EXPOS_ERROR);
    EXPECT_STREQ(s.error_text, "Ошибка записи в энергонезависимую память");

    drv.Sim("node 3 silent on");
    s = RunExpositor(CO_EXPOS_COMMAND_SAVE, 3);
    EXPECT_EQ(s.status, CO_EXPOS_ERROR);
    EXPECT_STREQ(s.error_text, "Устройство не отвечает");

    EXPECT_FALSE(dll_CO_init_expositor_command(4, 3, 0));
    EXPECT_FALSE(dll_CO_init_expositor_command(1, 0, 0));
    EXPECT_TRUE(dll_CO_init_expositor_command(1, 5, 0));
    EXPECT_FALSE(dll_CO_init_expositor_command(1, 5, 0));  // one command per node at a time
}

TEST(DriverNetwork, BufferTransfersBothWays)
{
    SimDriver drv;
    drv.Advance(1100);
    CO_BUF_TRANSFER_STATUS st{};
    ASSERT_TRUE(dll_CO_BufTransferGetStatus(&st));
    EXPECT_EQ(st.receive, uint32_t(CO_BUF_NOT_TAKEN));
    for (bool block : {true, false}) {
        SCOPED_TRACE(block ? "block" : "segmented");
        drv.Sim(std::string("node 3 block ") + (block ? "on" : "off"));
        for (uint16_t count : {1, 2, 3, 256}) {
            std::vector<uint16_t> words(count);
            for (uint16_t k = 0; k < count; ++k) words[k] = static_cast<uint16_t>(k * 257 + count);
            ASSERT_TRUE(dll_CO_BufTransferTransmit(words.data(), count, 3));
            ASSERT_TRUE(drv.RunUntil([&] { return dll_CO_BufTransferGetStatus(&st) && st.transmit != CO_BUF_RUNNING; }, 2000));
            EXPECT_EQ(st.transmit, uint32_t(CO_BUF_COMPLETE));
            ASSERT_TRUE(dll_CO_BufTransferInitReceive(3));
            ASSERT_TRUE(drv.RunUntil([&] { return dll_CO_BufTransferGetStatus(&st) && st.receive != CO_BUF_RUNNING; }, 2000));
            EXPECT_EQ(st.receive, uint32_t(CO_BUF_COMPLETE));
            EXPECT_EQ(st.node, 3u);
            std::vector<uint16_t> got(256);
            uint16_t length = 0;
            ASSERT_TRUE(dll_CO_BufTransferGetRxData(got.data(), &length));
            ASSERT_EQ(length, count);
            got.resize(length);
            EXPECT_EQ(got, words);
        }
    }
    // The block was taken: the node has nothing more to give.
    ASSERT_TRUE(dll_CO_BufTransferInitReceive(3));
    ASSERT_TRUE(drv.RunUntil([&] { return dll_CO_BufTransferGetStatus(&st) && st.receive != CO_BUF_RUNNING; }, 2000));
    EXPECT_EQ(st.receive, uint32_t(CO_BUF_NOT_TAKEN));
    std::vector<uint16_t> words(257);
    EXPECT_FALSE(dll_CO_BufTransferTransmit(words.data(), 257, 3));
    EXPECT_FALSE(dll_CO_BufTransferTransmit(words.data(), 0, 3));
}

TEST(DriverNetwork, AdapterAndBusFaultsShowInTheStatus)
{
    int status = 0;
    {
        SimDriver drv(Params(), false);  // the adapter opens after 20 ms of bus time
        drv.Sim("adapter fail on");
        drv.Advance(50);
        co_drv_status s{};
        ASSERT_TRUE(dll_CO_get_drv_status(&s));
        EXPECT_EQ(s.opening, 0);
        EXPECT_EQ(s.CAN.open, 0);
        EXPECT_EQ(s.CAN.error, CO_CAN_ERROR_OPEN_FAILED);
        CheckDriverStatus(status);
        EXPECT_EQ(status, -1);
    }
    {
        CO_DRV_PARAMS p = Params();
        p.baudrate = 7;  // 500 kBit/s on a 1 MBit/s network
        SimDriver drv(p, false);
        drv.Advance(1500);
        co_drv_status s{};
        dll_CO_get_drv_status(&s);
        EXPECT_EQ(s.CAN.error, CO_CAN_ERROR_BUS);
        EXPECT_FALSE(drv.Present(3));
    }
    {
        SimDriver drv;
        CheckDriverStatus(status);
        EXPECT_EQ(status, 0);
        drv.Sim("bus error 2");
        CheckDriverStatus(status);
        EXPECT_EQ(status, -1);
        drv.Sim("bus error 0");
        CheckDriverStatus(status);
        EXPECT_EQ(status, 0);
        // Opening twice is refused; the first session goes on.
        CO_DRV_PARAMS p = Params();
        EXPECT_FALSE(dll_CO_drv_init(&p, nullptr));
        CheckDriverStatus(status);
        EXPECT_EQ(status, 0);
    }
    {
        // The adapter's far side goes away: the adapter is lost and no longer open, and it cannot
        // be opened again until the far side is back.
        SimDriver drv;
        drv.Advance(1100);
        ASSERT_TRUE(drv.Present(3));
        drv.Sim("adapter farside down");
        drv.Advance(2);
        co_drv_status s{};
        dll_CO_get_drv_status(&s);
        EXPECT_EQ(s.CAN.error, CO_CAN_ERROR_LOST);
        EXPECT_EQ(s.CAN.open, 0);
        EXPECT_EQ(s.CAN_OPEN.open, 1);
        drv.Sim("adapter farside up");  // too late for this opening: it stays lost
        drv.Advance(2);
        dll_CO_get_drv_status(&s);
        EXPECT_EQ(s.CAN.open, 0);
        ASSERT_TRUE(dll_CO_drv_close());
        drv.Sim("adapter farside down");
        CO_DRV_PARAMS p = Params();
        ASSERT_TRUE(dll_CO_drv_init(&p, nullptr));
        drv.Advance(50);
        dll_CO_get_drv_status(&s);
        EXPECT_EQ(s.opening, 0);
        EXPECT_EQ(s.CAN.error, CO_CAN_ERROR_OPEN_FAILED);
        ASSERT_TRUE(dll_CO_drv_close());
        drv.Sim("adapter farside up");
        ASSERT_TRUE(dll_CO_drv_init(&p, nullptr));
        ASSERT_TRUE(drv.RunUntil([] { return SimDriver::Present(3); }, 2000));
        dll_CO_get_drv_status(&s);
        EXPECT_EQ(s.CAN.open, 1);
        EXPECT_EQ(s.CAN.error, 0);
    }
}

TEST(DriverNetwork, CallsWhileClosedFailCleanly)
{
    SimDriver::Prepare();
    ASSERT_TRUE(dll_CO_drv_close());  // closing a closed driver is harmless
    co_drv_status s{};
    std::memset(&s, 0xFF, sizeof s);
    ASSERT_TRUE(dll_CO_get_drv_status(&s));
    EXPECT_EQ(s.opening | s.closing | s.CAN.open | s.CAN_OPEN.open, 0);
    CO_DRV_STATISTIC st{};
    std::memset(&st, 0xFF, sizeof st);
    EXPECT_FALSE(dll_CO_get_drv_statistic(&st));
    EXPECT_EQ(st.timer_1ms, 0);
    CO_NODES_PRESENCE p{};
    EXPECT_FALSE(dll_CO_get_nodes_presence(&p));
    CO_REQUEST r{};
    r.node = 3;
    r.operation = 1;
    EXPECT_FALSE(dll_CO_SDO_request(&r));
    EXPECT_EQ(dll_CO_get_OD_size(3), -1);
    EXPECT_FALSE(dll_CO_init_LOFN(3, 1));
    EXPECT_FALSE(dll_CO_init_load_node_info(3));
    EXPECT_FALSE(dll_CO_init_expositor_command(1, 3, 0));
    CO_CAN_MSG m{};
    EXPECT_FALSE(dll_CO_write_msg(&m));
    EXPECT_FALSE(dll_CO_TCPTransferGetMsg(&m));
    CO_DEVICE_LIST list{};
    ASSERT_TRUE(dll_CO_drv_get_available_devices(&list));  // adapters are listed before opening
    ASSERT_GE(list.count, 1);
    EXPECT_EQ(list.entry[0].id, CO_ADAPTER_SIMULATED);
    EXPECT_STRNE(list.entry[0].name, "");
}

TEST(DriverNetwork, CanLogKeepsTodayOnly)
{
    SimDriver::Prepare();
    QTemporaryDir dir;
    const std::filesystem::path folder = std::filesystem::path(dir.path().toStdString()) / "can_logs";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "2000-01-01.log") << "old\n";
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path().toStdString());
    CO_DRV_PARAMS p = Params();
    p.CANLogEnable = 1;
    ASSERT_TRUE(dll_CO_drv_init(&p, DriverLogger()));
    SimDriver::Advance(1200);
    ASSERT_TRUE(dll_CO_drv_close());
    std::filesystem::current_path(previous);

    EXPECT_FALSE(std::filesystem::exists(folder / "2000-01-01.log"));
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d.log", &tm);
    std::string log;
    ASSERT_TRUE(ReadFileBytes(folder / name, log));
    EXPECT_NE(log.find(" RX 00000703 X 1 "), std::string::npos) << log.substr(0, 300);  // a heartbeat
    EXPECT_NE(log.find(" TX 00000000 X 2 "), std::string::npos);                        // NMT start
}

TEST(DriverNetwork, RecorderTriggerFiresOnItsCondition)
{
    struct Case {
        uint32_t mode;
        int a, b;  // the value (modes 4-11) or the range (12, 13)
        std::vector<int> samples;  // the source's values; the first is taken when armed
        int fires;                 // the sample at which the trigger reports its firing, -1 never
    };
    const Case cases[] = {
        {0, 0, 0, {1, 2, 3}, -1},          {1, 0, 0, {5, 5, 5, 6}, 3},       {2, 0, 0, {5, 4, 3, 4}, 3},
        {3, 0, 0, {5, 6, 7, 6}, 3},        {4, 7, 0, {7, 7, 6, 7}, 3},       {5, 7, 0, {6, 7, 7, 8}, 3},
        {6, -3, 0, {-5, -4, -3, -2}, 3},   {7, 10, 0, {8, 9, 12}, 2},        {8, 10, 0, {12, 10, 9, 10, 11}, 4},
        {9, -3, 0, {0, -1, -3, -4}, 3},    {10, 10, 0, {12, 11, 9}, 2},      {11, 10, 0, {8, 10, 10, 9}, 3},
        {12, -2, 2, {5, 1, 2, 3}, 3},      {13, -2, 2, {0, 5, -3, -2}, 3},
    };
    Loaded drv;
    SimDriver::Sim("node 3 dynamics off");
    int32_t sub[8] = {};
    for (uint32_t k = 1; k <= 7; ++k) ASSERT_GE(sub[k] = SimDriver::Find(3, 0x5160, k), 0) << k;
    auto write = [&](uint32_t k, uint32_t value) {
        EXPECT_EQ(SimDriver::Exchange(3, sub[k], CO_OPERATION_WRITE, value).updating, uint32_t(CO_UPDATING_DONE)) << k;
    };
    auto state = [] { return std::stoul(SimDriver::Sim("node 3 get 0x5160 1"), nullptr, 0); };
    auto source = [](int v) { SimDriver::Sim("node 3 set 0x2011 1 " + std::to_string(uint16_t(int16_t(v)))); };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        source(c.samples[0]);
        write(1, 0);
        write(2, 0x2011);  // preset speed 1, I16
        write(3, 1);
        write(4, c.mode);
        write(5, uint32_t(c.a));
        write(6, uint32_t(c.b));
        write(7, 4194300);
        write(1, 1);
        EXPECT_EQ(state(), 1u);
        SimDriver::Advance(2);
        int fired = -1;
        for (size_t i = 1; i < c.samples.size() && fired < 0; ++i) {
            source(c.samples[i]);
            SimDriver::Advance(1);
            if (state() == 2) fired = int(i);
        }
        EXPECT_EQ(fired, c.fires);
        if (fired < 0) {
            EXPECT_EQ(state(), 1u);
        }
    }
    // Disarmed it reads 0; it knows no other command.
    write(1, 0);
    EXPECT_EQ(state(), 0u);
    EXPECT_EQ(SimDriver::Exchange(3, sub[1], CO_OPERATION_WRITE, 5).updating, uint32_t(CO_UPDATING_ERROR));
}

TEST(DriverNetwork, RunsOnTheWallClock)
{
    SimDriver::Prepare();
    SimDriver::Sim("time real");
    const auto previous = std::filesystem::current_path();
    QTemporaryDir dir;
    std::filesystem::current_path(dir.path().toStdString());
    CO_DRV_PARAMS p = Params();
    ASSERT_TRUE(dll_CO_drv_init(&p, DriverLogger()));
    // Event-driven waits with a bound: the heartbeats come within about a second of bus time.
    bool running = false;
    CO_DRV_STATISTIC s{};
    for (int k = 0; k < 400 && !running; ++k) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        dll_CO_get_drv_statistic(&s);
        running = SimDriver::Present(3) && SimDriver::Present(9) && s.timer_1ms >= 300 && s.rx > 6;
    }
    EXPECT_TRUE(running) << s.timer_1ms << " ms, " << s.rx << " frames";
    DriverClose();
    co_drv_status st{};
    dll_CO_get_drv_status(&st);
    EXPECT_EQ(st.CAN.open, 0);
    std::filesystem::current_path(previous);
    SimDriver::Sim("time virtual");
}

TEST(DriverNetwork, ManyThreadsCallAtOnce)
{
    // The GUI thread and timer threads call the library with no lock of their own, while its
    // engine runs on the wall clock.
    Loaded drv;
    SimDriver::Sim("time real");
    const int32_t n = dll_CO_get_OD_size(3);
    std::atomic<int> accepted{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 3000; ++k) {
                CO_REQUEST r{};
                r.node = 3;
                r.abs_index = (k * 7 + t) % n;
                r.operation = CO_OPERATION_READ;
                accepted += dll_CO_SDO_request(&r);
                CO_OD_ELEM e{};
                dll_CO_get_OD_elem(3, (k + t) % n, &e);
                CO_DRV_STATISTIC s{};
                dll_CO_get_drv_statistic(&s);
                CO_NODES_PRESENCE p{};
                dll_CO_get_nodes_presence(&p);
            }
        });
    for (auto& th : threads) th.join();
    EXPECT_GT(accepted.load(), 0);
    SimDriver::Sim("time virtual");
}
