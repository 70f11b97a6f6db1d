// Real CAN adapters through Qt SerialBus: the driver in this process reaches the simulated drives
// that movara-simnet serves in another process over a virtualcan bus, with the default driver
// parameters, through bursts and lost frames; adapters that cannot open or that go away show in
// the driver status instead of hanging. Every bus here runs on a loopback port of its own, so
// these tests may run beside others.
#include "SdoFrames.h"
#include "driver/QtCanPort.h"
#include "driver/sim/PortBridge.h"
#include "support/SimDriver.h"
#include "support/SimnetProcess.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// The driver reaches the virtualcan server on this port.
void UseVirtualCanServer(quint16 port) { qputenv(codrv::kVirtualCanServerVariable, QByteArray::number(port)); }

// The default parameters, as the README's two-process set-up uses them.
CO_DRV_PARAMS VirtualCanParams() { return DefaultDriverParams(CO_ADAPTER_VIRTUALCAN); }

bool NodesPresent(std::initializer_list<int> nodes)
{
    for (int n : nodes)
        if (!SimDriver::Present(n)) return false;
    return true;
}

// Drive 3 of the other process seen, identified and with its dictionary loaded from it, by the
// driver just opened on that process's bus.
::testing::AssertionResult Sd4Loaded(SimDriver& drv)
{
    if (!drv.RunUntil([] { return NodesPresent({3}); }, 5000)) return ::testing::AssertionFailure() << "node 3 is absent";
    if (drv.Identify(3).status != CO_NODE_INFO_IDENTIFIED) return ::testing::AssertionFailure() << "node 3 unidentified";
    if (!drv.LoadFromNode(3, true)) return ::testing::AssertionFailure() << "node 3's dictionary did not load";
    return ::testing::AssertionSuccess();
}

co_drv_status Status()
{
    co_drv_status s{};
    dll_CO_get_drv_status(&s);
    return s;
}

// Lines the library logs, kept for the test to look at.
struct LogCapture {
    std::mutex m;
    std::vector<std::string> lines;
    CO_LOGGER logger{&LogCapture::Line, this};

    static void Line(void* context, int32_t, const char* text)
    {
        auto* self = static_cast<LogCapture*>(context);
        std::lock_guard<std::mutex> lk(self->m);
        self->lines.emplace_back(text);
    }
    bool Contains(const std::string& part)
    {
        std::lock_guard<std::mutex> lk(m);
        for (const std::string& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::string All()
    {
        std::lock_guard<std::mutex> lk(m);
        std::string all;
        for (const std::string& l : lines) all += l + "\n";
        return all;
    }
};

}  // namespace

TEST(Adapters, DrivesOfAnotherProcessOverVirtualCan)
{
    const quint16 port = FreePort();
    Simnet simnet(port);
    ASSERT_TRUE(simnet.Ready()) << simnet.Output();
    UseVirtualCanServer(port);
    SimDriver drv(VirtualCanParams(), true, SimClock::Real);

    // Discovery: the heartbeats of every drive cross the process boundary.
    ASSERT_TRUE(drv.RunUntil([] { return NodesPresent({3, 5, 9}); }, 5000));

    // Identification.
    const CO_NODE_INFO sd4 = drv.Identify(3);
    EXPECT_EQ(sd4.status, uint32_t(CO_NODE_INFO_IDENTIFIED));
    EXPECT_EQ(sd4.product_code, 0x2D1B0001u);
    EXPECT_EQ(sd4.revision, 0x30B10304u);
    EXPECT_EQ(sd4.manufacturer_key, 0x5A3C9E01u);
    const CO_NODE_INFO fc7 = drv.Identify(9);
    EXPECT_EQ(fc7.product_code, 0x1D0B0002u);

    // Dictionary loads (their tables carry a checksum): block upload from one drive, segmented
    // from the other.
    ASSERT_TRUE(drv.LoadFromNode(3, true));
    EXPECT_GT(dll_CO_get_OD_size(3), 300);
    ASSERT_TRUE(drv.LoadFromNode(9, false));
    EXPECT_GT(dll_CO_get_OD_size(9), 250);

    // SDO reads and writes, with the drive's refusals coming back as aborts.
    const int32_t heartbeat = drv.Find(3, 0x1017, 0);
    ASSERT_GE(heartbeat, 0);
    CO_OD_ELEM e = drv.Exchange(3, heartbeat, CO_OPERATION_READ);
    EXPECT_EQ(e.updating, CO_UPDATING_DONE);
    EXPECT_EQ(e.value, 1000);
    e = drv.Exchange(3, heartbeat, CO_OPERATION_WRITE, 700);
    EXPECT_EQ(e.updating, CO_UPDATING_DONE);
    e = drv.Exchange(3, heartbeat, CO_OPERATION_READ);
    EXPECT_EQ(e.updating, CO_UPDATING_DONE);
    EXPECT_EQ(e.value, 700);
    const int32_t deviceType = drv.Find(3, 0x1000, 0);
    ASSERT_GE(deviceType, 0);
    e = drv.Exchange(3, deviceType, CO_OPERATION_WRITE, 1);
    EXPECT_EQ(e.updating, CO_UPDATING_ERROR);  // read-only: the drive aborts

    // The other drive of the same kind kept its own value.
    ASSERT_TRUE(drv.LoadFromNode(5, true));
    e = drv.Exchange(5, drv.Find(5, 0x1017, 0), CO_OPERATION_READ);
    EXPECT_EQ(e.value, 1000);

    CO_DRV_STATISTIC st{};
    ASSERT_TRUE(dll_CO_get_drv_statistic(&st));
    EXPECT_GT(st.tx, 0);  // echoes of the frames the adapter sent
    EXPECT_GT(st.rx_sdo, 0);

    EXPECT_TRUE(simnet.Terminate()) << simnet.Output();
    EXPECT_NE(simnet.Output().find("movara-simnet: stopped"), std::string::npos);
}

// A real adapter's frames are read as they come, not at the engine's next step: with the driver's
// clock stopped (virtual time, no step at all) exchanges with the drives of the other process still
// end, each turn of their protocol taken on the frame that brings it, and the clock never moved.
TEST(Adapters, FramesOfARealAdapterAreReadAsTheyComeNotAtTheNextStep)
{
    const quint16 port = FreePort();
    Simnet simnet(port);
    ASSERT_TRUE(simnet.Ready()) << simnet.Output();
    UseVirtualCanServer(port);
    SimDriver drv(VirtualCanParams(), true, SimClock::Real);
    ASSERT_TRUE(Sd4Loaded(drv));
    const int32_t heartbeat = drv.Find(3, 0x1017, 0);
    ASSERT_GE(heartbeat, 0);

    ASSERT_EQ(SimCommand("time virtual", nullptr), 0);
    std::string before, after;
    ASSERT_EQ(SimCommand("time", &before), 0);
    // Waits on the wall clock, stepping nothing, until the condition holds (false after 10 s).
    auto frozenUntil = [](const std::function<bool()>& done) {
        const QDeadlineTimer deadline(10000);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    };
    auto exchange = [&](uint8_t operation, uint32_t value) {
        CO_REQUEST r{};
        r.node = 3;
        r.abs_index = heartbeat;
        r.operation = operation;
        r.value = value;
        EXPECT_TRUE(dll_CO_SDO_request(&r));
        CO_OD_ELEM e{};
        EXPECT_TRUE(frozenUntil([&] {
            return dll_CO_get_OD_elem(3, heartbeat, &e) && e.updating != CO_UPDATING_QUEUED &&
                   e.updating != CO_UPDATING_RUNNING;
        }));
        return e;
    };

    // Expedited exchanges: a request, its echo and the answer.
    const struct {
        uint8_t operation;
        uint32_t value;
        int32_t read;  // the value a read brings
    } cases[] = {{CO_OPERATION_READ, 0, 1000}, {CO_OPERATION_WRITE, 800, 0}, {CO_OPERATION_READ, 0, 800}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "operation " << int(c.operation) << " value " << c.value);
        const CO_OD_ELEM e = exchange(c.operation, c.value);
        EXPECT_EQ(e.updating, CO_UPDATING_DONE);
        if (c.operation == CO_OPERATION_READ) {
            EXPECT_EQ(e.value, c.read);
        }
    }

    // A block download of the transfer buffer and its block upload: every turn of the protocol
    // (initiation, segments, acknowledgement, end) waits for the frame before it.
    std::vector<uint16_t> words(256);
    for (size_t k = 0; k < words.size(); ++k) words[k] = static_cast<uint16_t>(0x1234 + 7 * k);
    ASSERT_TRUE(dll_CO_BufTransferTransmit(words.data(), static_cast<uint16_t>(words.size()), 3));
    CO_BUF_TRANSFER_STATUS st{};
    ASSERT_TRUE(frozenUntil([&] { return dll_CO_BufTransferGetStatus(&st) && st.transmit != CO_BUF_RUNNING; }));
    EXPECT_EQ(st.transmit, uint32_t(CO_BUF_COMPLETE));
    ASSERT_TRUE(dll_CO_BufTransferInitReceive(3));
    ASSERT_TRUE(frozenUntil([&] { return dll_CO_BufTransferGetStatus(&st) && st.receive != CO_BUF_RUNNING; }));
    ASSERT_EQ(st.receive, uint32_t(CO_BUF_COMPLETE));
    std::vector<uint16_t> back(256);
    uint16_t length = 0;
    ASSERT_TRUE(dll_CO_BufTransferGetRxData(back.data(), &length));
    EXPECT_EQ(length, 256);
    EXPECT_EQ(back, words);

    ASSERT_EQ(SimCommand("time", &after), 0);
    EXPECT_EQ(after, before);  // not one step
    ASSERT_EQ(SimCommand("time real", nullptr), 0);
}

TEST(Adapters, BlockLoadsFromAnotherProcessSurviveBurstsAndLostSegments)
{
    const quint16 port = FreePort();
    Simnet simnet(port);
    ASSERT_TRUE(simnet.Ready()) << simnet.Output();
    UseVirtualCanServer(port);
    // The faults below take the transfers to their time-outs on purpose; on a machine that runs
    // many tests at once (or under the sanitizers) the other process may hold up an answer for long,
    // so the wait is generous.
    CO_DRV_PARAMS p = VirtualCanParams();
    p.SDO_time_out = 1500;
    SimDriver drv(p, true, SimClock::Real);
    ASSERT_TRUE(Sd4Loaded(drv));
    const std::vector<CO_OD_ELEM> clean = ElementShapes(3);

    // On the wall clock only what does not depend on the timing is checked besides the data.
    const struct {
        const char* name;
        const char* driverFault;  // in this process
        const char* nodeFault;    // in movara-simnet
        std::function<void(const SdoFrames&)> check;
    } cases[] = {
        // The other process paces a block of 127 segments in well under a batch even under the
        // sanitizers, so a block lands in at most two batches and one of them holds half of it.
        {"blocks in bursts", "adapter batch 250", nullptr,
         [](const SdoFrames&) {
             CO_DRV_STATISTIC s{};
             dll_CO_get_drv_statistic(&s);
             EXPECT_GE(s.z, 64);
         }},
        {"a lost segment in the middle of a block", nullptr, "node 3 lose 40",
         [](const SdoFrames& f) {
             EXPECT_EQ(f.FirstAckedSegments(), 39);
             const std::vector<int> sizes = f.AckedBlockSizes();
             ASSERT_FALSE(sizes.empty());
             EXPECT_EQ(sizes.front(), 63);
         }},
        {"a lost last segment", nullptr, "node 3 lose last", [](const SdoFrames&) {}},
        {"a block upload that keeps timing out goes on segmented", nullptr, "node 3 lose every 1",
         [](const SdoFrames& f) {
             EXPECT_GE(f.BlockStarts(0x2601, true), 2);
             EXPECT_GE(f.SegmentedTableUploads(), 1);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dll_CO_TCPTransferEnable());
        if (c.driverFault) drv.Sim(c.driverFault);
        if (c.nodeFault) {
            ASSERT_TRUE(simnet.Command(c.nodeFault)) << simnet.Output();
        }
        EXPECT_TRUE(drv.LoadFromNode(3, true));
        EXPECT_TRUE(SameShapes(ElementShapes(3), clean));
        c.check(SdoFrames(3));
        ASSERT_TRUE(dll_CO_TCPTransferDisable());
        drv.Sim("adapter batch 0");
        ASSERT_TRUE(simnet.Command("node 3 lose off"));
    }
    EXPECT_FALSE(simnet.Command("node 3 bogus"));
}

TEST(Adapters, SimnetSendsItsHeartbeatsInTheWidthAsked)
{
    for (const char* width : {"11", "29"}) {
        SCOPED_TRACE(width);
        const bool extended = std::string(width) == "29";
        const quint16 port = FreePort();
        Simnet simnet(port, {"--id-width", width});
        ASSERT_TRUE(simnet.Ready()) << simnet.Output();
        EXPECT_NE(simnet.Output().find(std::string("heartbeats in ") + width + "-bit frames"), std::string::npos);
        UseVirtualCanServer(port);
        CO_DRV_PARAMS p = VirtualCanParams();
        p.Frame29ID = extended ? 1 : 0;  // with 11 bits a plain CANopen exchange
        SimDriver drv(p, true, SimClock::Real);
        ASSERT_TRUE(dll_CO_TCPTransferEnable());
        ASSERT_TRUE(drv.RunUntil([] { return NodesPresent({3, 5, 9}); }, 5000));
        EXPECT_EQ(drv.Identify(9).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
        int heartbeats = 0, sdo = 0;
        for (CO_CAN_MSG m{}; dll_CO_TCPTransferGetMsg(&m);) {
            const bool heartbeat = m.id == 0x709, request = m.id == 0x609 || m.id == 0x589;
            if (heartbeat || request) {
                EXPECT_EQ(m.format, extended ? 1 : 0) << std::hex << m.id;
            }
            heartbeats += heartbeat;
            sdo += request;
        }
        EXPECT_GE(heartbeats, 1);
        EXPECT_EQ(sdo, 6);
    }
}

namespace {

// The frames a bridge hands to its port, with the step that handed them.
class RecordingPort : public codrv::FramePort {
public:
    bool Open(const codrv::PortConfig&, std::string&) override { return true; }
    void Close() override {}
    void Advance(uint64_t nowUs) override { nowUs_ = nowUs; }
    bool Write(const codrv::CanFrame& f) override
    {
        written.push_back({nowUs_, f});
        return true;
    }
    void Read(std::vector<codrv::CanFrame>& out) override
    {
        out.insert(out.end(), incoming.begin(), incoming.end());
        incoming.clear();
    }
    int32_t Error() const override { return 0; }
    uint32_t BitRate() const override { return 1000000; }
    uint32_t TakeDropped() override { return 0; }
    size_t RxHighWater() const override { return 0; }

    std::vector<codrv::CanFrame> incoming;
    std::vector<std::pair<uint64_t, codrv::CanFrame>> written;

private:
    uint64_t nowUs_ = 0;
};

codrv::CanFrame BlockUploadRequest(uint8_t byte0)
{
    codrv::CanFrame f;
    f.id = 0x603;
    f.len = 8;
    f.data[0] = byte0;
    f.data[1] = 0x01;
    f.data[2] = 0x26;  // the dictionary table, 0x2601.00
    f.data[4] = 127;
    return f;
}

}  // namespace

TEST(Adapters, SimnetPacesItsFramesAtTheBitRate)
{
    // A late step of movara-simnet finds a whole block of the drive waiting: it goes out no faster
    // than the bus carries it, not in one burst.
    codrv::sim::SimNetwork net;
    std::string error;
    ASSERT_TRUE(net.Load(SimDriver::NetworkFile().string(), error)) << error;
    RecordingPort port;
    codrv::sim::PortBridge bridge(net, port);
    uint64_t us = 0;
    const auto step = [&](uint64_t ms) { bridge.Step(us += ms * 1000); };
    for (int k = 0; k < 1100; ++k) step(1);  // boot-ups and heartbeats
    port.incoming.push_back(BlockUploadRequest(0xA4));  // block upload initiate
    for (int k = 0; k < 5; ++k) step(1);
    port.incoming.push_back(BlockUploadRequest(0xA3));  // start: 127 segments follow
    port.written.clear();
    step(60);  // the step comes late
    for (int k = 0; k < 60; ++k) step(1);
    std::map<uint64_t, uint64_t> bitsPerStep;
    size_t segments = 0;
    for (const auto& [at, f] : port.written) {
        bitsPerStep[at] += codrv::FrameBitLength(f);
        segments += f.id == 0x583;
    }
    EXPECT_GE(segments, 127u);
    for (const auto& [at, bits] : bitsPerStep) EXPECT_LE(bits, 1000u + 160u) << at;  // 1 ms at 1 MBit/s
}

TEST(Adapters, ServerGoingAwayShowsInTheStatusAndTheDriverOpensAgain)
{
    const quint16 port = FreePort();
    Simnet simnet(port);
    ASSERT_TRUE(simnet.Ready()) << simnet.Output();
    UseVirtualCanServer(port);
    {
        SimDriver drv(VirtualCanParams(), true, SimClock::Real);
        ASSERT_TRUE(drv.RunUntil([] { return NodesPresent({3}); }, 5000));

        simnet.Kill();
        ASSERT_TRUE(drv.RunUntil([] { return Status().CAN.error != 0; }, 5000));
        const co_drv_status s = Status();
        EXPECT_EQ(s.CAN.error, CO_CAN_ERROR_LOST);
        // A lost adapter is no longer open: the connection supervision closes the driver and
        // opens it again for as long as it takes.
        EXPECT_EQ(s.CAN.open, 0);
        int status = 0;
        CheckDriverStatus(status);
        EXPECT_EQ(status, -1);
        // The driver keeps running and answers; requests simply get nowhere.
        CO_DRV_STATISTIC st{};
        EXPECT_TRUE(dll_CO_get_drv_statistic(&st));
    }  // closes, as the connection supervision does
    EXPECT_EQ(Status().CAN.open, 0);

    simnet.Start();
    ASSERT_TRUE(simnet.Ready()) << simnet.Output();
    SimDriver drv(VirtualCanParams(), true, SimClock::Real);
    ASSERT_TRUE(drv.RunUntil([] { return NodesPresent({3, 5, 9}); }, 5000));
    EXPECT_EQ(drv.Identify(5).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
}

TEST(Adapters, SimnetOpensItsInterfaceAgainWhenItIsLost)
{
    const quint16 port = FreePort();
    Simnet holder(port);  // holds the bus server
    ASSERT_TRUE(holder.Ready()) << holder.Output();
    Simnet joiner(port);  // joins its bus
    ASSERT_TRUE(joiner.Ready()) << joiner.Output();
    holder.Kill();
    // The joiner finds its bus gone and opens it again: now it holds the server itself.
    ASSERT_TRUE(joiner.WaitForOutput("movara-simnet: the interface is back")) << joiner.Output();
    EXPECT_NE(joiner.Output().find("the interface failed"), std::string::npos);

    UseVirtualCanServer(port);
    SimDriver drv(VirtualCanParams(), true, SimClock::Real);
    ASSERT_TRUE(drv.RunUntil([] { return NodesPresent({3, 5, 9}); }, 5000));
    EXPECT_EQ(drv.Identify(3).status, uint32_t(CO_NODE_INFO_IDENTIFIED));
}

TEST(Adapters, AdapterThatCannotOpenEndsTheOpeningWithAnError)
{
    struct Case {
        uint8_t device;
        int32_t channel;
        const char* logged;
    } cases[] = {
        {CO_ADAPTER_VECTORCAN, 0, "no Qt SerialBus plugin 'vectorcan'"},   // not built for this system
        {CO_ADAPTER_VIRTUALCAN, 7, "virtualcan has no interface number 7"},
        {CO_ADAPTER_SOCKETCAN, 99, "socketcan has no interface number 99"},
        {200, 0, "no adapter with id 200"},
    };
    SimDriver::Prepare(SimClock::Real);
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.device));
        LogCapture log;
        CO_DRV_PARAMS p = DefaultDriverParams(c.device);
        p.ChComNum = c.channel;
        ASSERT_TRUE(dll_CO_drv_init(&p, &log.logger));
        EXPECT_TRUE(SimDriver::RunUntil([] { return Status().opening == 0; }, 3000));
        const co_drv_status s = Status();
        EXPECT_EQ(s.CAN.error, CO_CAN_ERROR_OPEN_FAILED);
        EXPECT_EQ(s.CAN.open, 0);
        EXPECT_EQ(s.CAN_OPEN.open, 0);
        int status = 0;
        CheckDriverStatus(status);
        EXPECT_EQ(status, -1);
        ASSERT_TRUE(dll_CO_drv_close());
        EXPECT_TRUE(log.Contains(c.logged)) << log.All();
    }
}

TEST(Adapters, ListNamesTheSimulatedNetworkFirstAndEachKindOnce)
{
    SimDriver::Prepare();
    CO_DEVICE_LIST list{};
    ASSERT_TRUE(dll_CO_drv_get_available_devices(&list));
    ASSERT_GE(list.count, 2);
    EXPECT_EQ(list.entry[0].id, CO_ADAPTER_SIMULATED);
    std::set<int> ids;
    bool virtualCan = false;
    for (int k = 0; k < list.count; ++k) {
        const CO_DEVICE_ENTRY& e = list.entry[k];
        EXPECT_TRUE(ids.insert(e.id).second) << int(e.id);
        EXPECT_GT(std::strlen(e.name), 0u);
        EXPECT_LT(std::strlen(e.name), sizeof e.name);
        if (e.id == CO_ADAPTER_VIRTUALCAN) {
            virtualCan = true;
            EXPECT_STREQ(e.name, "Qt virtual CAN bus (can0, can1)");
        } else if (e.id != CO_ADAPTER_SIMULATED) {
            EXPECT_NE(codrv::QtAdapterOfId(e.id), nullptr) << int(e.id);
        }
    }
    EXPECT_TRUE(virtualCan);  // its plugin needs nothing of the system
}

TEST(Adapters, VirtualCanServerFromTheEnvironment)
{
    using codrv::QtInterfaceAddress;
    qunsetenv(codrv::kVirtualCanServerVariable);
    EXPECT_EQ(QtInterfaceAddress("virtualcan", "can1"), "can1");
    qputenv(codrv::kVirtualCanServerVariable, "40111");
    EXPECT_EQ(QtInterfaceAddress("virtualcan", "can1"), "tcp://127.0.0.1:40111/can1");
    EXPECT_EQ(QtInterfaceAddress("virtualcan", "tcp://127.0.0.1:5/can0"), "tcp://127.0.0.1:5/can0");
    EXPECT_EQ(QtInterfaceAddress("socketcan", "can0"), "can0");
    qputenv(codrv::kVirtualCanServerVariable, "localhost:40112");
    EXPECT_EQ(QtInterfaceAddress("virtualcan", "can0"), "tcp://localhost:40112/can0");
    qunsetenv(codrv::kVirtualCanServerVariable);
}

TEST(Adapters, SimnetCommandLine)
{
    struct Case {
        QStringList args;
        int exitCode;
        const char* says;  // on stdout or stderr
    } cases[] = {
        {{"--help"}, 0, "--interface <plugin:interface>"},
        {{"--bogus"}, 2, "Unknown option 'bogus'"},
        {{"--baudrate", "300"}, 2, "the bit rate is one of"},
        {{"--interface", "virtualcan"}, 2, "the interface is <plugin>:<interface>"},
        {{"--network", "/nonexistent/network.xml"}, 1, "/nonexistent/network.xml"},
        {{"--interface", "nosuchplugin:can0"}, 1, "no Qt SerialBus plugin 'nosuchplugin'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        QProcess p;
        p.start(QString::fromStdString(SimnetProgram().string()), c.args);
        ASSERT_TRUE(p.waitForFinished(10000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.exitCode);
        const QString out = p.readAllStandardOutput() + p.readAllStandardError();
        EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
    }
}
