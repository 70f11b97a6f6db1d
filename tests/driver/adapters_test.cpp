// Real CAN adapters through Qt SerialBus: the driver in this process reaches the simulated drives
// that movara-simnet serves in another process over a virtualcan bus, and adapters that cannot
// open or that go away show in the driver status instead of hanging. Every bus here runs on a
// loopback port of its own, so these tests may run beside others.
#include "driver/QtCanPort.h"
#include "support/SimDriver.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTcpServer>

#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace {

std::filesystem::path SimnetProgram() { return std::filesystem::path(MOVARA_BIN_DIR) / "movara-simnet"; }

// A loopback port nobody listens on now (the kernel hands out ephemeral ports at random, so two
// test programs do not pick the same one).
quint16 FreePort()
{
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    return probe.serverPort();
}

// movara-simnet on its own virtualcan bus server.
class Simnet {
public:
    explicit Simnet(quint16 port) : port_(port) { Start(); }
    ~Simnet()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    void Start()
    {
        output_.clear();
        process_.start(QString::fromStdString(SimnetProgram().string()),
                       {"--interface", QString("virtualcan:tcp://127.0.0.1:%1/can0").arg(port_)});
        ready_ = WaitForOutput("movara-simnet: ready");
    }
    bool Ready() const { return ready_; }
    std::string Output() const { return output_ + "\n" + process_.readAllStandardError().toStdString(); }

    // Abruptly, as a crashed server or a pulled cable.
    void Kill()
    {
        process_.kill();
        EXPECT_TRUE(process_.waitForFinished(5000));
    }
    // SIGTERM: the clean stop; true when it ended normally with exit code 0.
    bool Terminate()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000)) return false;
        output_ += process_.readAllStandardOutput().toStdString();
        return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
    }
    bool WaitForOutput(const std::string& text)
    {
        QDeadlineTimer deadline(10000);
        while (output_.find(text) == std::string::npos) {
            if (process_.state() == QProcess::NotRunning || deadline.hasExpired()) return false;
            process_.waitForReadyRead(100);
            output_ += process_.readAllStandardOutput().toStdString();
        }
        return true;
    }

private:
    quint16 port_;
    mutable QProcess process_;
    std::string output_;
    bool ready_ = false;
};

// The driver reaches the virtualcan server on this port.
void UseVirtualCanServer(quint16 port) { qputenv(codrv::kVirtualCanServerVariable, QByteArray::number(port)); }

CO_DRV_PARAMS VirtualCanParams()
{
    CO_DRV_PARAMS p = DefaultDriverParams(CO_ADAPTER_VIRTUALCAN);
    // The bus runs in another process and over TCP: frames may come in bursts when a machine
    // running many tests is slow, so the receive FIFO takes a few milliseconds of them.
    p.can_fifo_size = 2000;
    p.SDO_time_out = 500;
    return p;
}

bool NodesPresent(std::initializer_list<int> nodes)
{
    for (int n : nodes)
        if (!SimDriver::Present(n)) return false;
    return true;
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
