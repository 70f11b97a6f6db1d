// The TCP relay: the wire record, the queue, the ageing of client records, and the server on the
// loopback with frames from a scripted queue and from the simulated network.
#include "common/Logger.h"
#include "common/Paths.h"
#include "service/TcpRelay.h"
#include "support/SimDriver.h"
#include "TcpClient.h"

#include <QRegularExpression>
#include <QString>
#include <deque>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>

namespace {

// The driver's TCP-transfer queue, filled by the test.
struct ScriptedSource : TcpFrameSource {
    void SetCopying(bool on) override { copying.push_back(on); }
    bool Take(CO_CAN_MSG& m) override
    {
        if (frames.empty()) return false;
        m = frames.front();
        frames.pop_front();
        return true;
    }
    // Frames numbered first..first+count-1 (the number is the identifier) at one stamp.
    void Add(uint32_t first, size_t count, uint32_t stamp)
    {
        for (size_t i = 0; i < count; ++i) {
            CO_CAN_MSG m{};
            m.id = first + static_cast<uint32_t>(i);
            m.length = 8;
            for (int b = 0; b < 8; ++b) m.data[b] = static_cast<uint8_t>(m.id >> (b % 4 * 8));
            m.time_stamp = stamp;
            frames.push_back(m);
        }
    }
    std::deque<CO_CAN_MSG> frames;
    std::vector<bool> copying;
};

TCP_MSG Msg(uint32_t id, uint32_t time)
{
    TCP_MSG m;
    m.Id = id;
    m.Time = time;
    return m;
}

template <class F>
bool WaitFor(F condition, int ms = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

bool HasLine(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& l : lines)
        if (l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0) return true;
    return false;
}

size_t OpenFiles()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}
size_t Threads()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

// A port nobody listens on now.
uint16_t FreePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// A relay on the loopback, on a port of its own, with its setting on.
struct LoopbackRelay {
    explicit LoopbackRelay(TcpFrameSource& source) : relay(source)
    {
        relay.address = "127.0.0.1";
        relay.port = 0;
        lines = relay.Tick(true).lines;
        EXPECT_TRUE(relay.Active());
        port = relay.ListeningPort();
    }
    // A tick; its log lines are kept.
    TcpRelayView Tick()
    {
        TcpRelayView v = relay.Tick(true);
        lines.insert(lines.end(), v.lines.begin(), v.lines.end());
        return v;
    }
    bool WaitConnections(size_t n) { return WaitFor([&] { return relay.Connections() == n; }); }
    // Until `peer` has a record (a connected one, when asked). The server takes connections in
    // their order, at its own pace: once the last one opened has its record, every one before it
    // has been taken.
    bool WaitRecordOf(const std::string& peer, bool connected = false)
    {
        return WaitFor([&] {
            for (const auto& c : relay.Clients().Records())
                if (c->PeerIP == peer && (c->Connected || !connected)) return true;
            return false;
        });
    }
    size_t RecordsConnected()
    {
        size_t connected = 0;
        for (const auto& c : relay.Clients().Records()) connected += c->Connected;
        return connected;
    }
    bool WaitRecordsConnected(size_t n, int ms = 5000)
    {
        return WaitFor([&] { return RecordsConnected() == n; }, ms);
    }

    TcpRelay relay;
    uint16_t port = 0;
    std::vector<std::string> lines;
};

// Each record's identifier is one more than the one before.
::testing::AssertionResult Consecutive(const std::vector<RelayRecord>& records, uint32_t first)
{
    for (size_t i = 0; i < records.size(); ++i)
        if (records[i].id != first + i)
            return ::testing::AssertionFailure() << "record " << i << " is " << records[i].id << ", not " << first + i;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(TcpRecord, PacksEighteenLittleEndianBytes)
{
    struct Case {
        TCP_MSG msg;
        std::vector<uint8_t> bytes;
    };
    TCP_MSG a = Msg(0x605, 0x00012345);
    a.Len = 8;
    const uint8_t da[8] = {0x40, 0x18, 0x10, 0x02, 0, 0, 0, 0};
    std::memcpy(a.Data, da, 8);
    TCP_MSG b = Msg(0x1ABCDEF0, 0xFFFFFFFE);
    b.Len = 3;
    const uint8_t db[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    std::memcpy(b.Data, db, 8);
    const TCP_MSG c = Msg(0, 0);
    const Case cases[] = {
        {a, {0x05, 0x06, 0, 0, 0x40, 0x18, 0x10, 0x02, 0, 0, 0, 0, 8, 0x45, 0x23, 0x01, 0x00, 0}},
        {b, {0xF0, 0xDE, 0xBC, 0x1A, 1, 2, 3, 4, 5, 6, 7, 8, 3, 0xFE, 0xFF, 0xFF, 0xFF, 0}},
        {c, std::vector<uint8_t>(18, 0)},
    };
    for (const Case& k : cases) {
        uint8_t out[kTcpRecordSize + 1];
        std::memset(out, 0xAA, sizeof out);
        PackTcpRecord(k.msg, out);
        EXPECT_EQ(std::vector<uint8_t>(out, out + kTcpRecordSize), k.bytes);
        EXPECT_EQ(out[kTcpRecordSize], 0xAA) << "nothing written past the record";
    }

    // From the driver's record: the format byte and the reserved bytes are not carried.
    CO_CAN_MSG d{};
    d.id = 0x585;
    d.length = 5;
    d.format = 1;
    d.reserved[0] = 9;
    d.time_stamp = 77;
    for (int i = 0; i < 8; ++i) d.data[i] = static_cast<uint8_t>(0x10 + i);
    const TCP_MSG t = TcpMsgFromDriver(d);
    EXPECT_EQ(t.Id, 0x585u);
    EXPECT_EQ(t.Len, 5);
    EXPECT_EQ(t.Time, 77u);
    EXPECT_EQ(t.Data[7], 0x17);
}

// A writer copies items out, the tick drops some from the front meanwhile: the writer then
// removes exactly the ones it finished, never one it has not written.
TEST(TcpQueue, TheWriterRemovesOnlyWhatItWroteWhileTheTickTrims)
{
    TThreadSafeQueue<int> q;
    for (int i = 0; i < 10; ++i) q.Push(i);
    std::vector<int> batch;
    const uint64_t first = q.Peek(batch, 5);
    EXPECT_EQ(batch, (std::vector<int>{0, 1, 2, 3, 4}));
    q.DropFront();
    q.DropFront();                // the tick: 0 and 1 go
    q.DropThrough(first + 3);     // the writer finished 0, 1, 2
    int front = -1;
    ASSERT_TRUE(q.Front(front));
    EXPECT_EQ(front, 3);
    q.DropThrough(first + 2);     // a number already passed removes nothing
    EXPECT_EQ(q.Size(), 7u);

    EXPECT_FALSE(q.Span([](int a, int b) { return b - a; }).has_value() && q.Size() < 2);
    TThreadSafeQueue<int> one;
    one.Push(1);
    EXPECT_FALSE(one.Span([](int a, int b) { return b - a; }).has_value()) << "a span needs two items";
    int out = 42;
    TThreadSafeQueue<int> empty;
    EXPECT_FALSE(empty.Pop(out));
    EXPECT_EQ(out, 42);
    empty.DropFront();
    EXPECT_EQ(empty.Size(), 0u);
}

TEST(TcpAgeing, SpansAtTheLimitsWithStampsThatWrap)
{
    struct Case {
        const char* name;
        bool connected;
        uint32_t front;
        uint32_t back;
        size_t queued;       // items in the queue after the ageing
        bool kept;           // the record is still listed
    };
    const Case cases[] = {
        {"connected at the limit", true, 1000, 1000 + 300000, 2, true},
        {"connected one past", true, 1000, 1000 + 300001, 1, true},
        {"connected across 2^32, one past", true, 0xFFFFFF00u, 0xFFFFFF00u + 300001u, 1, true},
        {"connected across 2^32, at the limit", true, 0xFFFFFF00u, 0xFFFFFF00u + 300000u, 2, true},
        {"disconnected at the limit", false, 7, 7 + 5000, 2, true},
        {"disconnected one past", false, 7, 7 + 5001, 0, false},
        {"disconnected across 2^32, one past", false, 0xFFFFF000u, 0xFFFFF000u + 5001u, 0, false},
        {"disconnected across 2^32, at the limit", false, 0xFFFFF000u, 0xFFFFF000u + 5000u, 2, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        TcpClientList list;
        list.Connect("10.0.0.1", 1);
        if (!k.connected) list.Disconnect(1);
        list.FanOut(Msg(1, k.front));
        list.FanOut(Msg(2, k.back));
        list.Age(0);
        const auto records = list.Records();
        ASSERT_EQ(records.size(), k.kept ? 1u : 0u);
        if (k.kept) {
            EXPECT_EQ(records[0]->Queue.Size(), k.queued);
            TCP_MSG back;
            ASSERT_TRUE(records[0]->Queue.Back(back));
            EXPECT_EQ(back.Id, 2u) << "the newest stays";
        }
    }
}

TEST(TcpAgeing, AConnectedLaggerIsTrimmedToTheSpanInOneTick)
{
    TcpClientList list;
    list.Connect("10.0.0.1", 1);
    for (uint32_t i = 0; i <= 1000; ++i) list.FanOut(Msg(i, i * 1000));  // 1000 s of stamps
    list.Age(0);
    const auto c = list.Records().at(0);
    TCP_MSG front;
    ASSERT_TRUE(c->Queue.Front(front));
    EXPECT_EQ(front.Time, 700u * 1000) << "everything older than 300 s before the newest went";
    std::vector<std::string> texts;
    for (std::string t; list.Messages().Pop(t);) texts.push_back(t);
    EXPECT_EQ(texts, (std::vector<std::string>{"Клиент подключился: 10.0.0.1",
                                               "Клиент - лаггер: 10.0.0.1 - фифо клиента больше допустимого размера по времени.",
                                               "Фифо клиента огранично - потеря данных"}));

    // More losses within the second are not reported again; after a second they are.
    list.FanOut(Msg(2000, 1001 * 1000));
    list.Age(999);
    EXPECT_EQ(list.Messages().Size(), 0u);
    list.FanOut(Msg(2001, 1002 * 1000));
    list.Age(1000);
    EXPECT_EQ(list.Messages().Size(), 2u);
}

TEST(TcpAgeing, AClientThatNeverReadsStaysUnderTheCountCap)
{
    TcpClientList list;
    list.Connect("10.0.0.1", 1);
    list.Connect("10.0.0.2", 2);
    list.Disconnect(2);
    // A saturated bus within one stamp: no span limit applies, only the count.
    for (uint32_t i = 0; i < kClientQueueCap + 100; ++i) list.FanOut(Msg(i, 5));
    list.Age(0);
    for (const auto& c : list.Records()) {
        EXPECT_EQ(c->Queue.Size(), kClientQueueCap);
        TCP_MSG front;
        ASSERT_TRUE(c->Queue.Front(front));
        EXPECT_EQ(front.Id, 100u);
    }
    std::vector<std::string> texts;
    for (std::string t; list.Messages().Pop(t);) texts.push_back(t);
    EXPECT_TRUE(std::count(texts.begin(), texts.end(), "Фифо клиента огранично - потеря данных") == 2);
}

TEST(TcpClients, ASecondConnectionFromAConnectedAddressGetsItsOwnRecord)
{
    TcpClientList list;
    const ClientRecord first = list.Connect("127.0.0.1", 1);
    const ClientRecord second = list.Connect("127.0.0.1", 2);
    EXPECT_NE(first, second);
    EXPECT_EQ(list.Find(1, "127.0.0.1"), first);
    EXPECT_EQ(list.Find(2, "127.0.0.1"), second);
    list.FanOut(Msg(1, 0));
    EXPECT_EQ(first->Queue.Size(), 1u);
    EXPECT_EQ(second->Queue.Size(), 1u);

    // The first goes; a third connection resumes its record, queue and all.
    list.Disconnect(1);
    EXPECT_EQ(list.Find(1, "127.0.0.1"), nullptr);
    EXPECT_EQ(list.Connect("127.0.0.1", 3), first);
    EXPECT_EQ(first->Queue.Size(), 1u);
    EXPECT_EQ(list.Count(), 2u);
    std::vector<std::string> texts;
    for (std::string t; list.Messages().Pop(t);) texts.push_back(t);
    EXPECT_EQ(texts, (std::vector<std::string>{"Клиент подключился: 127.0.0.1", "Клиент подключился: 127.0.0.1",
                                               "Клиент отключился: 127.0.0.1",
                                               "Клиент возобновил поключение: 127.0.0.1"}));
}

// ---- the server on the loopback ----

TEST(TcpRelayLoopback, AClientReceivesTheFramesOfAParameterReadWithTheDriversStamps)
{
    SimDriver drv;
    drv.Advance(1500);
    ASSERT_TRUE(SimDriver::LoadFromNode(5));
    const int32_t abs = SimDriver::Find(5, 0x1018, 2);
    ASSERT_GE(abs, 0);

    LoopbackRelay r(DriverTcpSource());
    TcpTestClient client(r.port);
    ASSERT_TRUE(client.Connected());
    ASSERT_TRUE(r.WaitConnections(1));
    r.Tick();  // a record exists: the driver starts copying
    const uint32_t before = static_cast<uint32_t>(std::stoul(SimDriver::Sim("time")));
    const CO_OD_ELEM e = SimDriver::Exchange(5, abs, CO_OPERATION_READ);
    const uint32_t after = static_cast<uint32_t>(std::stoul(SimDriver::Sim("time")));
    ASSERT_EQ(e.updating, 0u);
    r.Tick();

    // The read's request (upload initiate) and the drive's expedited answer.
    std::vector<RelayRecord> sdo;
    for (int round = 0; round < 50 && sdo.size() < 2; ++round)
        for (const RelayRecord& rec : client.Read(1, 200))
            if ((rec.id == 0x605 && rec.data[0] == 0x40) || (rec.id == 0x585 && (rec.data[0] & 0xE3) == 0x43))
                sdo.push_back(rec);
    ASSERT_EQ(sdo.size(), 2u);
    EXPECT_EQ(sdo[0].id, 0x605u) << "the request first";
    EXPECT_EQ(sdo[0].data[0], 0x40);
    EXPECT_EQ(sdo[0].data[1], 0x18);
    EXPECT_EQ(sdo[0].data[2], 0x10);
    EXPECT_EQ(sdo[0].data[3], 0x02);
    EXPECT_EQ(sdo[1].id, 0x585u);
    uint32_t value = 0;
    std::memcpy(&value, sdo[1].data + 4, 4);
    EXPECT_EQ(value, e.value);
    for (const RelayRecord& rec : sdo) {
        EXPECT_EQ(rec.len, 8);
        EXPECT_EQ(rec.tail, 0);
        EXPECT_GE(rec.time, before);
        EXPECT_LE(rec.time, after);
    }
    EXPECT_LE(sdo[0].time, sdo[1].time);
}

TEST(TcpRelayLoopback, AReconnectionFromTheAddressGetsTheBacklogFirstThenLiveFrames)
{
    ScriptedSource source;
    LoopbackRelay r(source);
    {
        TcpTestClient client(r.port);
        ASSERT_TRUE(r.WaitConnections(1));
        source.Add(0, 10, 100);
        r.Tick();
        EXPECT_TRUE(Consecutive(client.Read(10), 0));
    }
    // The client's going is found by the next write to it, which it does not take.
    ASSERT_TRUE(WaitFor([&] { return r.relay.QuietConnections() == 1; })) << "it sends nothing more";
    source.Add(10, 20, 4000);  // away for 3.9 s of stamps
    r.Tick();
    ASSERT_TRUE(r.WaitRecordsConnected(0));
    TcpTestClient again(r.port);
    ASSERT_TRUE(r.WaitRecordsConnected(1));
    source.Add(30, 5, 4100);
    r.Tick();
    const auto got = again.Read(25);
    EXPECT_EQ(got.size(), 25u);
    EXPECT_TRUE(Consecutive(got, 10));
    r.Tick();
    EXPECT_TRUE(HasLine(r.lines, "Клиент подключился: 127.0.0.1"));
    EXPECT_TRUE(HasLine(r.lines, "Клиент отключился: 127.0.0.1"));
    EXPECT_TRUE(HasLine(r.lines, "Клиент возобновил поключение: 127.0.0.1"));
    EXPECT_EQ(r.relay.Clients().Count(), 1u);
}

TEST(TcpRelayLoopback, TwoClientsOnOneHostBothReceiveEverything)
{
    ScriptedSource source;
    LoopbackRelay r(source);
    TcpTestClient a(r.port), b(r.port);
    ASSERT_TRUE(r.WaitConnections(2));
    for (uint32_t tick = 0; tick < 5; ++tick) {
        source.Add(tick * 100, 100, tick * 100);
        r.Tick();
    }
    EXPECT_TRUE(Consecutive(a.Read(500), 0));
    EXPECT_TRUE(Consecutive(b.Read(500), 0));
    EXPECT_EQ(r.relay.Clients().Count(), 2u);
}

TEST(TcpRelayLoopback, AClientClosingMidStreamLeavesTheProgramRunningAndItsRecordResumable)
{
    ScriptedSource source;
    LoopbackRelay r(source);
    constexpr uint32_t kFrames = 200000;  // 3.6 MB: more than the sockets' buffers hold
    {
        TcpTestClient client(r.port, 4096);
        ASSERT_TRUE(r.WaitConnections(1));
        source.Add(0, kFrames, 50);
        r.Tick();
        const auto first = client.Read(100);
        EXPECT_TRUE(Consecutive(first, 0));
    }  // closed with records in flight: the server's next write fails
    ASSERT_TRUE(r.WaitRecordsConnected(0));
    const auto record = r.relay.Clients().Records().at(0);
    const size_t left = record->Queue.Size();
    EXPECT_GT(left, 0u) << "what was not written stays queued";

    TcpTestClient again(r.port);
    ASSERT_TRUE(r.WaitRecordsConnected(1));
    const auto rest = again.Read(left);
    ASSERT_EQ(rest.size(), left);
    EXPECT_EQ(again.Partial(), 0u) << "a resumed stream starts with a whole record";
    EXPECT_TRUE(Consecutive(rest, kFrames - static_cast<uint32_t>(left)));
    EXPECT_EQ(rest.back().id, kFrames - 1);
}

TEST(TcpRelayLoopback, AClientThatStopsReadingHoldsUpNeitherTheOtherNorTheTick)
{
    ScriptedSource source;
    LoopbackRelay r(source);
    TcpTestClient stuck(r.port, 4096);
    TcpTestClient reader(r.port);
    ASSERT_TRUE(r.WaitConnections(2));
    std::vector<RelayRecord> got;
    for (uint32_t tick = 0; tick < 40; ++tick) {
        source.Add(tick * 5000, 5000, tick * 100);
        r.Tick();  // returns although one client takes nothing
        const auto more = reader.Read(1, 0);
        got.insert(got.end(), more.begin(), more.end());
    }
    const auto rest = reader.Read(200000 - got.size());
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_EQ(got.size(), 200000u);
    EXPECT_TRUE(Consecutive(got, 0));
    ClientRecord stuckRecord;
    for (const auto& c : r.relay.Clients().Records())
        if (c->Queue.Size() > 0) stuckRecord = c;
    ASSERT_TRUE(stuckRecord) << "the stuck client's frames wait in its queue";
    EXPECT_TRUE(stuckRecord->Connected);
}

TEST(TcpRelayLoopback, ThirtyTwoClientsComingAndGoingLeaveNothingBehind)
{
    const size_t files = OpenFiles();
    const size_t threads = Threads();
    {
        ScriptedSource source;
        LoopbackRelay r(source);
        std::vector<std::unique_ptr<TcpTestClient>> clients;
        std::vector<uint32_t> expected;  // next identifier per client, unknown (UINT32_MAX) at first
        uint32_t next = 0;
        int addresses = 0;  // each client from a loopback address of its own (one host holds 8 at most)
        for (uint32_t tick = 0; tick < 64; ++tick) {
            if (clients.size() < 32) {
                const std::string from = "127.0.1." + std::to_string(++addresses);
                clients.push_back(std::make_unique<TcpTestClient>(r.port, 0, from.c_str()));
                expected.push_back(UINT32_MAX);
                // The one that went is still counted until a write shows it gone: wait for the
                // newcomer's own record.
                ASSERT_TRUE(r.WaitRecordOf(from, true));
            }
            source.Add(next, 50, tick * 100);
            next += 50;
            r.Tick();
            for (size_t i = 0; i < clients.size(); ++i) {
                if (!clients[i]) continue;
                for (const RelayRecord& rec : clients[i]->Read(1, 0)) {
                    if (expected[i] != UINT32_MAX) {
                        ASSERT_EQ(rec.id, expected[i]) << "client " << i;
                    }
                    expected[i] = rec.id + 1;
                }
            }
            // Every seventh tick a client goes; a new one comes in its place.
            if (tick % 7 == 6) {
                const size_t gone = tick / 7 % clients.size();
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(gone));
                expected.erase(expected.begin() + static_cast<std::ptrdiff_t>(gone));
            }
        }
        clients.clear();
        // Their going is found by the next write to them.
        source.Add(next, 10, 64 * 100);
        next += 10;
        r.Tick();
        ASSERT_TRUE(r.WaitRecordsConnected(0));
        // 6 s of stamps later every departed record has aged out.
        for (uint32_t tick = 64; tick < 130; ++tick) {
            source.Add(next, 10, tick * 100);
            next += 10;
            r.Tick();
        }
        EXPECT_EQ(r.relay.Clients().Count(), 0u);
        EXPECT_TRUE(HasLine(r.lines, "Фифо клиента дропнуто, клиент удален из списка подключившихся"));
    }
    EXPECT_EQ(OpenFiles(), files) << "no socket left";
    EXPECT_EQ(Threads(), threads) << "no thread left";
}

// ---- what no network peer can do to the program ----

namespace {

// A relay on the loopback whose clock the test moves (the ageing and the stuck clients go by it).
struct ClockedRelay : LoopbackRelay {
    explicit ClockedRelay(TcpFrameSource& source) : LoopbackRelay(source)
    {
        relay.clock = [this] { return now; };
    }
    // A tick 100 ms after the last one; its work is checked against the limits.
    TcpRelayView Step()
    {
        now += 100;
        const TcpRelayView v = Tick();
        const TcpRelayLimits& limits = relay.Clients().limits;
        EXPECT_LE(v.pushes, limits.tickPushes) << "one tick copies a bounded number of records";
        EXPECT_LE(v.queued, limits.totalQueued) << "all queues together stay under one bound";
        EXPECT_LE(v.records, limits.maxRecords);
        return v;
    }
    size_t Lines(const std::string& text) const
    {
        size_t n = 0;
        for (const auto& l : lines) n += l.size() >= text.size() && l.compare(l.size() - text.size(), text.size(), text) == 0;
        return n;
    }
    int64_t now = 0;
};

struct RelayScenario {
    const char* name;
    void (*run)(ScriptedSource& source, ClockedRelay& r);
};

// One host opens seventy connections: it keeps eight (each newcomer takes over its oldest
// connection and with it that one's record), and another host still gets in.
void SeventyConnectionsFromOneAddress(ScriptedSource& source, ClockedRelay& r)
{
    const size_t perPeer = 8;  // the program's limit of connections an address holds
    std::vector<std::unique_ptr<TcpTestClient>> clients;
    for (size_t k = 0; k < 70; ++k) {
        clients.push_back(std::make_unique<TcpTestClient>(r.port));
        ASSERT_TRUE(clients.back()->Connected());
        if (k < perPeer) {
            ASSERT_TRUE(r.WaitConnections(k + 1));
        } else {
            ASSERT_TRUE(clients[k - perPeer]->EndedByServer()) << "connection " << k - perPeer << " made room";
        }
    }
    EXPECT_TRUE(r.WaitConnections(perPeer));
    TcpTestClient other(r.port, 0, "127.0.0.2");
    ASSERT_TRUE(r.WaitConnections(perPeer + 1)) << "another host is not locked out";
    source.Add(0, 10, 100);
    r.Step();
    for (size_t k = 70 - perPeer; k < 70; ++k) EXPECT_TRUE(Consecutive(clients[k]->Read(10), 0)) << k;
    EXPECT_TRUE(Consecutive(other.Read(10), 0));
    EXPECT_EQ(r.relay.Clients().Count(), perPeer + 1) << "the newcomers resumed the records of those they replaced";
    r.Step();
    EXPECT_EQ(r.Lines("Клиент возобновил поключение: 127.0.0.1"), 70 - perPeer);
    EXPECT_EQ(r.Lines("Клиент подключился: 127.0.0.2"), 1u);
}

// Eight addresses take all 64 places with eight connections each, and keep reading: a client of a
// ninth address is still served. It takes the place of the oldest connection of an address that
// holds the most, a receive-only client being the last of its address to go; the next newcomer
// takes a place from another address, as the first now holds fewer.
void EightAddressesHoldingEveryPlace(ScriptedSource& source, ClockedRelay& r)
{
    const size_t perPeer = 8, addresses = 8;  // the program's limits: 8 an address, 64 in all
    std::vector<std::unique_ptr<TcpTestClient>> clients;
    for (size_t a = 0; a < addresses; ++a) {
        const std::string from = "127.0.0." + std::to_string(a + 2);
        for (size_t k = 0; k < perPeer; ++k) {
            clients.push_back(std::make_unique<TcpTestClient>(r.port, 0, from.c_str()));
            ASSERT_TRUE(clients.back()->Connected()) << from;
            ASSERT_TRUE(r.WaitConnections(clients.size()));
        }
    }
    // The oldest connection of all only receives.
    clients[0]->ShutdownSending();
    ASSERT_TRUE(WaitFor([&] { return r.relay.QuietConnections() == 1; }));

    TcpTestClient newcomer(r.port, 0, "127.0.0.10");
    ASSERT_TRUE(newcomer.Connected());
    ASSERT_TRUE(clients[1]->EndedByServer()) << "the oldest connection of 127.0.0.2 that still sends made room";
    ASSERT_TRUE(r.WaitRecordOf("127.0.0.10", true)) << "the newcomer is served";
    TcpTestClient second(r.port, 0, "127.0.0.11");
    ASSERT_TRUE(second.Connected());
    ASSERT_TRUE(clients[perPeer]->EndedByServer()) << "127.0.0.3 holds the most now: its oldest made room";
    ASSERT_TRUE(WaitFor([&] { return r.relay.Connections() == perPeer * addresses; }));

    source.Add(0, 10, 100);
    r.Step();
    EXPECT_TRUE(Consecutive(newcomer.Read(10), 0));
    EXPECT_TRUE(Consecutive(second.Read(10), 0));
    EXPECT_TRUE(Consecutive(clients[0]->Read(10), 0)) << "the receive-only client is served on";
    EXPECT_TRUE(Consecutive(clients[2]->Read(10), 0));
    EXPECT_TRUE(Consecutive(clients[perPeer + 1]->Read(10), 0));
    r.Step();
    EXPECT_EQ(r.Lines("Клиент подключился: 127.0.0.10"), 1u);
    EXPECT_EQ(r.Lines("Клиент подключился: 127.0.0.11"), 1u);
}

// Clients of 600 addresses connect and go, twenty at once, while the bus is busy: the records
// stay bounded (the one disconnected longest goes first), every tick copies a bounded number of
// records and leaves the rest of the driver's frames for later, and on a quiet bus the records
// of clients that went age out by the clock.
void ConnectAndCloseFromManyAddresses(ScriptedSource& source, ClockedRelay& r)
{
    const size_t addresses = 601;  // 600 in groups of twenty, and a last one
    uint32_t next = 0;
    size_t leftForLater = 0;
    for (int k = 0; k < 600; ++k) {
        char from[32];
        std::snprintf(from, sizeof from, "127.1.%d.%d", k / 200, k % 200 + 1);
        TcpTestClient client(r.port, 0, from);
        ASSERT_TRUE(client.Connected()) << from;
        if (k % 20 == 19) {
            // The server may fall far behind the clients (it does in a sanitized build): the tick
            // comes once it has taken the group, so the ticks see the records grow to their bound.
            ASSERT_TRUE(r.WaitRecordOf(from)) << from;
            source.Add(next, 3000, 7);  // one stamp: only the clock ages the records
            next += 3000;
            r.Step();
            leftForLater = std::max(leftForLater, source.frames.size());
        }
    }
    EXPECT_GT(leftForLater, 0u) << "a tick took only its budget of the driver's frames";
    {
        TcpTestClient last(r.port, 0, "127.1.9.9");
        ASSERT_TRUE(r.WaitRecordOf("127.1.9.9"));
    }
    // The last ones' going is found by writing to them. Their records tell: the count of open
    // connections may still lag a record just made.
    for (int k = 0; k < 100 && r.RecordsConnected() > 0; ++k) {
        source.Add(next++, 1, 7);
        r.Step();
        r.WaitRecordsConnected(0, 50);
    }
    ASSERT_EQ(r.RecordsConnected(), 0u);
    ASSERT_TRUE(r.WaitConnections(0));
    source.frames.clear();
    for (int k = 0; k < 52; ++k) r.Step();  // 5.2 s without a frame
    EXPECT_EQ(r.relay.Clients().Count(), 0u) << "records of clients that went are aged by the clock as well";
    // No record aged before the last address came (3 s on the clock): each address beyond the
    // bound took the place of one record, and the ticks since have delivered every line.
    EXPECT_EQ(r.Lines("место нужно новому клиенту"), addresses - r.relay.Clients().limits.maxRecords)
        << "records made room for new ones";
}

// Clients of ever new addresses keep coming to a server whose every place is taken: each takes the
// place of another, and the debug log says so at most once a second, counting the others into its
// next line (a line each would fill the disk under clients that reconnect without end).
void NewcomersKeepComingToAFullServer(ScriptedSource&, ClockedRelay& r)
{
    // The log lives as long as the process: the server's thread may still be writing to it.
    static const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("movara-relay-evictions-" + std::to_string(::getpid()) + ".log");
    static Logger log(path.c_str());
    Logger* const previous = GlobalLogger;
    GlobalLogger = &log;
    const auto started = std::chrono::steady_clock::now();
    const size_t places = 64, newcomers = 300;
    std::vector<std::unique_ptr<TcpTestClient>> clients;
    std::string last;
    for (size_t k = 0; k < places + newcomers; ++k) {
        last = "127.2." + std::to_string(k / 200) + "." + std::to_string(k % 200 + 1);
        clients.push_back(std::make_unique<TcpTestClient>(r.port, 0, last.c_str()));
        ASSERT_TRUE(clients.back()->Connected()) << last;
    }
    ASSERT_TRUE(r.WaitRecordOf(last)) << "all connections taken";
    // Every newcomer closed one connection: each is in the log, alone or counted.
    const QRegularExpression counted("(\\d+) more (connections )?closed for newcomers");
    size_t lines = 0, evictions = 0;
    WaitFor([&] {
        log.Flush();
        std::string text;
        ReadFileBytes(path, text);
        lines = evictions = 0;
        for (const QString& line : QString::fromStdString(text).split('\n')) {
            if (!line.contains("makes room for") && !line.contains("closed for newcomers")) continue;
            ++lines;
            evictions += line.contains("makes room for") ? 1 : 0;
            const QRegularExpressionMatch m = counted.match(line);
            if (m.hasMatch()) evictions += m.captured(1).toULongLong();
        }
        return evictions >= newcomers;
    });
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    GlobalLogger = previous;
    log.Close();
    std::error_code ec;
    std::filesystem::remove(path, ec);
    EXPECT_EQ(evictions, newcomers);
    EXPECT_LE(lines, static_cast<size_t>(seconds) + 2) << "one line a second at most, in " << seconds << " s";
    EXPECT_TRUE(r.WaitConnections(places)) << r.relay.Connections();
}

// A client that shuts down its sending side (a receive-only client) is served on.
void AHalfClosedReaderReceives(ScriptedSource& source, ClockedRelay& r)
{
    TcpTestClient reader(r.port);
    ASSERT_TRUE(r.WaitConnections(1));
    reader.ShutdownSending();
    for (uint32_t round = 0; round < 10; ++round) {
        source.Add(round * 100, 100, round * 100);
        r.Step();
        const auto got = reader.Read(100);
        ASSERT_EQ(got.size(), 100u) << "round " << round;
        EXPECT_TRUE(Consecutive(got, round * 100));
    }
    EXPECT_EQ(r.relay.Connections(), 1u);
    EXPECT_EQ(r.Lines("Клиент отключился: 127.0.0.1"), 0u);
}

// A client that takes nothing holds its queue at its share of the bound of all queues; after
// stuckMs of that its connection is closed with a line in the log, while a reading client goes on
// receiving everything.
void AStuckReaderIsClosedAtItsCap(ScriptedSource& source, ClockedRelay& r)
{
    TcpRelayLimits& limits = r.relay.Clients().limits;
    limits.totalQueued = 4000;  // two records: 2000 each
    TcpTestClient stuck(r.port, 4096);
    ASSERT_TRUE(r.WaitConnections(1));
    TcpTestClient reader(r.port, 0, "127.0.0.2");
    ASSERT_TRUE(r.WaitConnections(2));
    ClientRecord stuckRecord;
    for (const auto& c : r.relay.Clients().Records())
        if (c->PeerIP == "127.0.0.1") stuckRecord = c;
    ASSERT_TRUE(stuckRecord);
    const std::string closed = "Клиент: 127.0.0.1 - не забирает данные, фифо клиента заполнено дольше допустимого. Соединение закрыто.";
    uint32_t next = 0;
    int64_t fullSince = -1;
    while (r.Lines(closed) == 0 && r.now < 60000) {
        source.Add(next, 1500, next / 10);  // 150 stamp units a tick: no lagger
        next += 1500;
        r.Step();
        EXPECT_LE(stuckRecord->Queue.Size(), 2000u);
        if (fullSince < 0 && stuckRecord->Queue.Size() == 2000) fullSince = r.now;
        const auto got = reader.Read(1500);
        ASSERT_EQ(got.size(), 1500u) << "the reader loses nothing";
        EXPECT_TRUE(Consecutive(got, next - 1500));
    }
    ASSERT_GE(fullSince, 0);
    EXPECT_EQ(r.Lines(closed), 1u);
    EXPECT_GE(r.now - fullSince, limits.stuckMs) << "not before its queue stayed full that long";
    EXPECT_TRUE(stuck.EndedByServer());
    ASSERT_TRUE(r.WaitRecordsConnected(1));
    EXPECT_FALSE(stuckRecord->Connected) << "its record waits for a reconnection";
}

class TcpRelayPeers : public ::testing::TestWithParam<RelayScenario> {};

}  // namespace

TEST_P(TcpRelayPeers, NoClientStallsTheProgramOrLocksOutTheOthers)
{
    ScriptedSource source;
    ClockedRelay r(source);
    GetParam().run(source, r);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TcpRelayPeers,
                         ::testing::Values(RelayScenario{"SeventyConnectionsFromOneAddress", SeventyConnectionsFromOneAddress},
                                           RelayScenario{"EightAddressesHoldingEveryPlace", EightAddressesHoldingEveryPlace},
                                           RelayScenario{"ConnectAndCloseFromManyAddresses", ConnectAndCloseFromManyAddresses},
                                           RelayScenario{"AHalfClosedReaderReceives", AHalfClosedReaderReceives},
                                           RelayScenario{"AStuckReaderIsClosedAtItsCap", AStuckReaderIsClosedAtItsCap},
                                           RelayScenario{"NewcomersKeepComingToAFullServer", NewcomersKeepComingToAFullServer}),
                         [](const ::testing::TestParamInfo<RelayScenario>& info) { return std::string(info.param.name); });

// ---- the setting ----

TEST(TcpRelaySetting, FollowsTheSettingAndSaysSo)
{
    ScriptedSource source;
    TcpRelay relay(source);
    relay.address = "127.0.0.1";
    relay.port = FreePort();

    TcpRelayView v = relay.Tick(false);
    EXPECT_FALSE(v.active);
    EXPECT_FALSE(relay.Active());
    EXPECT_EQ(v.hint, "TCP сервер остановлен");
    EXPECT_EQ(source.copying, std::vector<bool>{false});
    EXPECT_FALSE(TcpTestClient(relay.port).Connected()) << "no listener";

    v = relay.Tick(true);
    EXPECT_TRUE(v.active);
    EXPECT_EQ(v.hint, "S - признак работы ТСP сервера\nT - наличие трафика на передачу\nR - наличие трафика на прием\n\n"
                      "TCP сервер запущен\nКлиентов подключено: 0");
    v = relay.Tick(true);
    ASSERT_EQ(v.lines.size(), 1u);
    EXPECT_TRUE(QString::fromStdString(v.lines[0]).contains(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d: TCP сервер запущен$")))
        << v.lines[0];
    EXPECT_EQ(source.copying.back(), false) << "no record: the driver does not copy";

    TcpTestClient client(relay.port);
    ASSERT_TRUE(WaitFor([&] { return relay.Connections() == 1; }));
    source.Add(0, 3, 0);
    v = relay.Tick(true);
    EXPECT_EQ(source.copying.back(), true);
    EXPECT_EQ(client.Read(3).size(), 3u);
    // The count of bytes written follows the write a moment later: this tick or a later one.
    ASSERT_TRUE(v.transmit || WaitFor([&] {
        v = relay.Tick(true);
        return v.transmit;
    })) << "the client was written since the last tick";
    EXPECT_FALSE(v.receive);
    EXPECT_NE(v.hint.find("Клиентов подключено: 1"), std::string::npos);
    v = relay.Tick(true);
    EXPECT_FALSE(v.transmit) << "no traffic since";

    v = relay.Tick(false);
    EXPECT_FALSE(v.active);
    EXPECT_EQ(v.hint, "TCP сервер остановлен");
    EXPECT_TRUE(client.Read(1, 2000).empty()) << "the connection is closed";
    v = relay.Tick(false);
    EXPECT_EQ(source.copying.back(), false);
    EXPECT_TRUE(HasLine(v.lines, "TCP сервер остановлен"));
    EXPECT_FALSE(TcpTestClient(relay.port).Connected());

    // On again at once: the port is free for the server again.
    relay.Tick(true);
    EXPECT_TRUE(relay.Active());
}

TEST(TcpRelaySetting, APortTakenIsReportedOnceAndTriedAgainEveryFiveSeconds)
{
    ScriptedSource source;
    TcpRelay relay(source);
    int64_t now = 0;
    relay.clock = [&] { return now; };
    relay.address = "127.0.0.1";
    relay.port = FreePort();
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(relay.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    std::vector<std::string> lines;
    for (int tick = 0; tick < 10; ++tick) {
        const TcpRelayView v = relay.Tick(true);
        EXPECT_FALSE(v.active);
        EXPECT_EQ(v.hint, "TCP сервер остановлен");
        lines.insert(lines.end(), v.lines.begin(), v.lines.end());
        now += 100;
    }
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Не удалось открыть порт TCP сервера " + std::to_string(relay.port) + ": "), std::string::npos)
        << lines[0];

    ::close(holder);
    relay.Tick(true);
    EXPECT_FALSE(relay.Active()) << "tried again only 5 s after the last attempt";
    now = 5000;
    const TcpRelayView v = relay.Tick(true);
    EXPECT_TRUE(v.active);
    EXPECT_EQ(relay.ListeningPort(), relay.port);
}
