// The request layer: the write ring, the per-node request lists, collecting the cyclic reads and the
// send pass (writes first, refused writes retried and finally given up, random reads bounded per
// pass), and a cyclic read of a whole page against the simulated network.
#include "FakeOdDriver.h"
#include "SimNode.h"
#include "canopen/CoreWindow.h"
#include "canopen/DeviceList.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "canopen/ValueEntry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>

namespace {

constexpr uint8_t kNode = 4;

CO_REQUEST Req(uint8_t node, int32_t abs, uint32_t value = 0, uint8_t op = CO_OPERATION_WRITE)
{
    CO_REQUEST r{};
    r.node = node;
    r.abs_index = abs;
    r.value = value;
    r.operation = op;
    return r;
}

std::vector<std::string> Journal()
{
    std::vector<std::string> out;
    for (const auto& row : ErrorsJournal().Rows()) out.push_back(row.text);
    return out;
}

// Node kNode with `count` writable U16 elements 0x3000+i, absolute index i.
// The main window's part in the monitor list's changes: a running recording (stopped by the first
// change) and the oscilloscope's channels; installed for its lifetime.
struct MonitorWindow : CoreWindow {
    MonitorWindow() : previous(SetCoreWindow(this)) {}
    ~MonitorWindow() override { SetCoreWindow(previous); }
    bool StopMonitorRecording() override
    {
        ++stops;
        const bool was = recording;
        recording = false;
        return was;
    }
    void RemoveScopeChannel(int node, int32_t absIndex) override
    {
        EXPECT_EQ(node, kNode);
        removed.push_back(absIndex);
    }

    CoreWindow* previous;
    int stops = 0;
    bool recording = true;
    std::vector<int32_t> removed;
};

struct RequestFixture : ::testing::Test {
    void SetUp() override
    {
        ResetRequestLayer();
        ErrorsJournal().Clear();
        SeedRequestPicks(1);
        for (int32_t i = 0; i < 40; ++i) driver.elements.push_back(DriverElem(0x3000 + i, 0, 0x4A00, i));
        BuildNodeOd(kNode);
        CurrentNode = kNode;
    }
    void TearDown() override
    {
        ResetRequestLayer();
        for (TNodeRecord& r : CO_OD) FreeNodeOd(r);
        CurrentNode = -1;
        ErrorsJournal().Clear();
    }
    static std::vector<int32_t> Sent(uint8_t op)
    {
        std::vector<int32_t> out;
        for (const CO_REQUEST& r : FakeOdDriver::requests)
            if (r.operation == op) out.push_back(r.abs_index);
        return out;
    }
    static void SetList(MUF_REQUEST_LIST& list, std::vector<int32_t> abs)
    {
        list.count = static_cast<int32_t>(abs.size());
        std::copy(abs.begin(), abs.end(), list.abs.begin());
    }

    FakeOdDriver driver;
};

TEST(RequestRing, HoldsTenInOrderAcrossTheWrap)
{
    TReqBuf ring;
    CO_REQUEST out{};
    EXPECT_EQ(ring.Get(out), 1);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(ring.Put(Req(1, i)), 0);
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(ring.Get(out), 0);
        EXPECT_EQ(out.abs_index, i);
    }
    for (int i = 6; i < 14; ++i) ASSERT_EQ(ring.Put(Req(1, i)), 0) << i;  // positions wrap past 9
    EXPECT_EQ(ring.Count(), 10);
    EXPECT_EQ(ring.Put(Req(1, 99)), 2);  // the eleventh is refused
    for (int i = 4; i < 14; ++i) {
        ASSERT_EQ(ring.Get(out), 0);
        EXPECT_EQ(out.abs_index, i);
    }
    EXPECT_EQ(ring.Get(out), 1);
    EXPECT_EQ(ring.Front(), nullptr);
}

TEST_F(RequestFixture, CollectsMonitorThenPanelThenPage)
{
    SetList(MonitorRequestList[kNode], {7, 8, 9});
    SetList(ProgRequestList[kNode], {1, 2});
    SetList(PageRequestList[kNode], {20, 21});
    SetList(MonitorRequestList[kNode + 1], {30});  // another node's list is not collected

    auto collected = [] {
        std::vector<int32_t> out;
        const ReadRequestList& list = CollectingReadList();
        for (int32_t i = 0; i < list.count; ++i) {
            EXPECT_EQ(list.req[i].node, kNode);
            EXPECT_EQ(list.req[i].operation, CO_OPERATION_READ);
            out.push_back(list.req[i].abs_index);
        }
        return out;
    };
    MUF_CollectReadRequests(false, {});
    EXPECT_EQ(collected(), (std::vector<int32_t>{7, 8, 9, 1, 2}));
    MUF_RequestBufSend();
    EXPECT_EQ(CollectingReadList().count, 0);
    EXPECT_EQ(ActiveReadList().count, 5);

    MUF_CollectReadRequests(true, {33, 34});
    EXPECT_EQ(collected(), (std::vector<int32_t>{7, 8, 9, 1, 2, 20, 21, 33, 34}));
    // Every byte of a collected record is defined: the padding is zero.
    const CO_REQUEST& r = CollectingReadList().req[0];
    EXPECT_EQ(std::memcmp(&r, "\x04\0\0\0\x07\0\0\0\0\0\0\0\x01\0\0\0", sizeof r), 0);

    ResetRequestLayer();
    CurrentNode = -1;
    MUF_CollectReadRequests(true, {33});
    EXPECT_EQ(CollectingReadList().count, 0);
}

TEST_F(RequestFixture, ReadListLimitsAndNegativeIndices)
{
    for (int i = 0; i < 310; ++i) CO_READ_ELEMENT(kNode, i);
    EXPECT_EQ(CollectingReadList().count, 300);  // the rest is dropped silently
    EXPECT_TRUE(Journal().empty());
    CO_READ_ELEMENT(kNode, -1);
    MUF_ADD_ELEMENT_PROG_REQUEST_LIST(kNode, -5);
    EXPECT_EQ(Journal(), (std::vector<std::string>{"CO_READ_ELEMENT err: absolute_index<0",
                                                   "MUF_ADD_ELEMENT_PROG_REQUEST_LIST err: absolute_index<0"}));
    // Every apply of a profile lists its elements again: each is listed once, and the list stays
    // within its 500 entries.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 505; ++i) MUF_ADD_ELEMENT_PROG_REQUEST_LIST(kNode, i % 7);
    EXPECT_EQ(ProgRequestList[kNode].count, 7);
    for (int i = 0; i < 505; ++i) MUF_ADD_ELEMENT_PROG_REQUEST_LIST(kNode, i);
    EXPECT_EQ(ProgRequestList[kNode].count, 500);
    EXPECT_EQ(ProgRequestList[kNode].abs[7], 7);
    MUF_CLEAR_PROG_REQUEST_LIST(kNode);
    EXPECT_EQ(ProgRequestList[kNode].count, 0);
    MUF_CLEAR_PROG_REQUEST_LIST(0);  // no node: nothing happens
}

TEST_F(RequestFixture, WritesGoFirstInOrderAndMarkTheirElements)
{
    for (int32_t abs : {5, 6, 7}) ASSERT_TRUE(CO_WRITE_ELEMENT(kNode, abs, abs * 10));
    SetList(MonitorRequestList[kNode], {1, 2});
    for (int32_t abs : {5, 6, 7, 1, 2}) CO_OD[kNode].ElementAt(abs)->requestStatus = OD_VALUE_VALID;
    MUF_CollectReadRequests(false, {});
    MUF_RequestBufSend();
    ASSERT_GE(FakeOdDriver::requests.size(), 5u);
    EXPECT_EQ(Sent(CO_OPERATION_WRITE), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(FakeOdDriver::requests[0].value, 50u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(FakeOdDriver::requests[i].operation, CO_OPERATION_WRITE);
    for (int32_t abs : {5, 6, 7, 1, 2}) EXPECT_EQ(CO_OD[kNode].ElementAt(abs)->requestStatus, OD_REQUEST_RUNNING);
    EXPECT_EQ(Req_buf.Count(), 0);
}

TEST_F(RequestFixture, RefusedWriteIsRetriedThenGivenUp)
{
    TOdElement& first = *CO_OD[kNode].ElementAt(5);
    ASSERT_EQ(WriteElementText(kNode, 5, 0, "123"), 0);
    ASSERT_EQ(WriteElementText(kNode, 6, 0, "456"), 0);
    EXPECT_TRUE(first.flags & OD_FLAG_WRITE_PENDING);
    SetList(MonitorRequestList[kNode], {1});

    FakeOdDriver::accept = [](const CO_REQUEST&) { return false; };
    MUF_CollectReadRequests(false, {});
    MUF_RequestBufSend();
    EXPECT_EQ(MUF_LostInDll, 1);  // counted once: the pass ended at the refusal
    EXPECT_EQ(Req_buf.Count(), 2);

    // The driver takes requests again: the same write goes, before the second one.
    FakeOdDriver::accept = nullptr;
    MUF_RequestBufSend();
    ASSERT_EQ(Sent(CO_OPERATION_WRITE), (std::vector<int32_t>{5, 6}));
    EXPECT_EQ(FakeOdDriver::requests[0].value, 123u);
    EXPECT_TRUE(Journal().empty());

    // A write the driver never takes is given up after the limit: reported, its mark cleared, and
    // the writes behind it go on.
    ASSERT_EQ(WriteElementText(kNode, 7, 0, "1"), 0);
    ASSERT_EQ(WriteElementText(kNode, 8, 0, "2"), 0);
    FakeOdDriver::requests.clear();
    FakeOdDriver::accept = [](const CO_REQUEST& r) { return r.abs_index != 7; };
    for (int pass = 1; pass < kWriteRefusalLimit; ++pass) MUF_RequestBufSend();
    EXPECT_TRUE(FakeOdDriver::requests.empty());
    EXPECT_TRUE(CO_OD[kNode].ElementAt(7)->flags & OD_FLAG_WRITE_PENDING);
    EXPECT_TRUE(Journal().empty());
    MUF_RequestBufSend();
    ASSERT_EQ(Journal().size(), 1u);
    EXPECT_NE(Journal()[0].find("[3007.00]"), std::string::npos) << Journal()[0];
    EXPECT_NE(Journal()[0].find("запись не отправлена"), std::string::npos) << Journal()[0];
    EXPECT_FALSE(CO_OD[kNode].ElementAt(7)->flags & OD_FLAG_WRITE_PENDING);
    EXPECT_EQ(Req_buf.Count(), 1);
    MUF_RequestBufSend();
    EXPECT_EQ(Sent(CO_OPERATION_WRITE), (std::vector<int32_t>{8}));
}

TEST_F(RequestFixture, RefusedReadEndsThePass)
{
    SetList(PageRequestList[kNode], {1, 2, 3, 4, 5});
    int accepted = 0;
    FakeOdDriver::accept = [&accepted](const CO_REQUEST&) { return ++accepted <= 2; };
    MUF_CollectReadRequests(true, {});
    MUF_RequestBufSend();
    EXPECT_EQ(FakeOdDriver::requests.size(), 2u);
    EXPECT_EQ(MUF_LostInDll, 1);
}

TEST_F(RequestFixture, PassIsBoundedWhenTheDriverTakesEverything)
{
    std::vector<int32_t> page;
    for (int32_t i = 0; i < 40; ++i) page.push_back(i);
    SetList(PageRequestList[kNode], page);
    for (int tick = 0; tick < 3; ++tick) {
        // A refresh between ticks finds every exchange complete.
        for (int32_t i = 0; i < 40; ++i) CO_OD[kNode].ElementAt(i)->requestStatus = OD_VALUE_VALID;
        FakeOdDriver::requests.clear();
        MUF_CollectReadRequests(true, {});
        MUF_RequestBufSend();
        ASSERT_LE(FakeOdDriver::requests.size(), 40u);
        const std::vector<int32_t> reads = Sent(CO_OPERATION_READ);
        // Elements without a request in progress are preferred: nearly every element gets one.
        EXPECT_GE(std::set<int32_t>(reads.begin(), reads.end()).size(), 36u);
    }
}

TEST_F(RequestFixture, ReadsOfAnotherNodeEndThePass)
{
    SetList(PageRequestList[kNode], {1, 2});
    MUF_CollectReadRequests(true, {});
    CurrentNode = kNode + 1;  // the tab changed between collecting and sending
    MUF_RequestBufSend();
    EXPECT_TRUE(FakeOdDriver::requests.empty());
}

TEST_F(RequestFixture, IndexOutsideTheModelIsReportedAndStillRead)
{
    SetList(PageRequestList[kNode], {999});
    MUF_CollectReadRequests(true, {});
    MUF_RequestBufSend();
    EXPECT_EQ(Sent(CO_OPERATION_READ), (std::vector<int32_t>{999}));
    ASSERT_FALSE(Journal().empty());
    EXPECT_EQ(Journal()[0], "MUF_RequestBufSend err. -1.-1par_num=999");
}

TEST_F(RequestFixture, MonitorListOperations)
{
    MonitorWindow window;
    int& stops = window.stops;
    std::vector<int32_t>& removed = window.removed;
    const MUF_REQUEST_LIST& list = MonitorRequestList[kNode];
    auto contents = [&] { return std::vector<int32_t>(list.abs.begin(), list.abs.begin() + list.count); };

    for (int32_t abs : {9, 3, 7, 3, -1, 5}) MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(kNode, abs);
    EXPECT_EQ(contents(), (std::vector<int32_t>{9, 3, 7, 5}));
    EXPECT_EQ(stops, 6);  // every operation stops a recording, even one that changes nothing
    EXPECT_EQ(Journal(),
              std::vector<std::string>{"Запись протокола остановлена из-за изменения состава переменных в мониторе."});

    MUF_SORT_MONITOR_REQUEST_LIST(kNode);
    EXPECT_EQ(contents(), (std::vector<int32_t>{3, 5, 7, 9}));
    EXPECT_EQ(MUF_REQ_INDEX_TO_ABS_INDEX(kNode, 2), 7);
    EXPECT_EQ(stops, 7);  // the look-up stops nothing
    EXPECT_EQ(MUF_REQ_INDEX_TO_ABS_INDEX(kNode, 4), -1);
    EXPECT_EQ(Journal().back(), "Ошибка вызова функции MUF_REQ_INDEX_TO_ABS_INDEX");

    MUF_DELETE_MONITOR_REQUEST_LIST_POS(kNode, 1);
    EXPECT_EQ(contents(), (std::vector<int32_t>{3, 7, 9}));
    EXPECT_EQ(removed, std::vector<int32_t>{5});
    MUF_DELETE_MONITOR_REQUEST_LIST_POS(kNode, 3);  // past the end: nothing
    MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(kNode, 42);
    EXPECT_EQ(contents(), (std::vector<int32_t>{3, 7, 9}));
    MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(kNode, 7);
    EXPECT_EQ(contents(), (std::vector<int32_t>{3, 9}));

    SetList(ProgRequestList[kNode], {1});
    SetList(PageRequestList[kNode], {2});
    removed.clear();
    ClearNodeRequestLists(kNode);
    EXPECT_EQ(removed, (std::vector<int32_t>{3, 9}));
    EXPECT_EQ(MonitorRequestList[kNode].count + ProgRequestList[kNode].count + PageRequestList[kNode].count, 0);
    EXPECT_EQ(Journal().size(), 2u);  // the one stopped recording and the bad look-up
}

TEST_F(RequestFixture, ReleasingTheCurrentNodeFreesItsModelAndLists)
{
    SetList(PageRequestList[kNode], {2});
    const TNodeRecord operation = ShareNodeOd(CO_OD[kNode]);
    ReleaseCurrentNode();
    EXPECT_EQ(CO_OD[kNode].ready, 0);
    EXPECT_EQ(PageRequestList[kNode].count, 0);
    EXPECT_EQ(operation.ElementAt(2)->index, 0x3002);
}

using RequestNetwork = SimNodeTest;

TEST_F(RequestNetwork, ClosingTheDriverReleasesTheCurrentNode)
{
    PageRequestList[3].count = 1;
    MonitorRequestList[3].count = 1;
    const TNodeRecord operation = ShareNodeOd(CO_OD[3]);
    DriverClose(std::chrono::milliseconds(500));
    EXPECT_EQ(CO_OD[3].ready, 0);
    EXPECT_EQ(CO_OD[3].od, nullptr);
    EXPECT_EQ(PageRequestList[3].count + MonitorRequestList[3].count, 0);
    // The operation still reads the model it took.
    const TOdElement* heartbeat = operation.ElementAt(FindOdElement(0x1017, 0, operation));
    ASSERT_NE(heartbeat, nullptr);
    EXPECT_EQ(heartbeat->index, 0x1017);
    EXPECT_EQ(heartbeat->value, 1000);
}

// The grid refresh of one tick: every shown element takes the driver's copy.
void RefreshPage(uint8_t node)
{
    const MUF_REQUEST_LIST& page = PageRequestList[node];
    for (int32_t i = 0; i < page.count; ++i) {
        const AbsIndexEntry* entry = CO_OD[node].AbsEntry(page.abs[i]);
        ASSERT_NE(entry, nullptr);
        CO_UPDATE_ELEMENT(node, entry->slot, entry->position, 0);
    }
}

// Records what the real driver accepts.
std::vector<CO_REQUEST> g_accepted;
decltype(dll_CO_SDO_request) g_realRequest;
uint8_t RecordingRequest(const CO_REQUEST* r)
{
    const uint8_t ok = g_realRequest(r);
    if (ok) g_accepted.push_back(*r);
    return ok;
}

TEST_F(RequestNetwork, CyclicReadsRefreshAWholePage)
{
    ASSERT_GE(CO_OD[3].num_items, 300);

    // The page: the first 300 elements, one of them changed on the drive behind the driver's back.
    MUF_REQUEST_LIST& page = PageRequestList[3];
    page.count = 300;
    for (int32_t i = 0; i < 300; ++i) page.abs[i] = i;
    const int32_t heartbeat = FindOdElement(0x1017, 0, CO_OD[3]);
    ASSERT_GE(heartbeat, 0);
    ASSERT_LT(heartbeat, 300);
    drv.Sim("node 3 set 0x1017 0 1234");

    g_accepted.clear();
    g_realRequest = dll_CO_SDO_request;
    dll_CO_SDO_request = &RecordingRequest;
    std::set<int32_t> read;
    int ticks = 0;
    for (; ticks < 40 && read.size() < 300; ++ticks) {
        RefreshPage(3);
        MUF_CollectReadRequests(true, {});
        MUF_RequestBufSend();
        for (const CO_REQUEST& r : g_accepted) read.insert(r.abs_index);
        g_accepted.clear();
        drv.Advance(250);
    }
    drv.Advance(500);
    RefreshPage(3);
    dll_CO_SDO_request = g_realRequest;

    EXPECT_EQ(read.size(), 300u) << "after " << ticks << " ticks";
    EXPECT_LE(ticks, 12);  // four at the default driver parameters
    EXPECT_EQ(CO_OD[3].ElementAt(heartbeat)->value, 1234);
    EXPECT_EQ(CO_OD[3].ElementAt(heartbeat)->valueText, "1234");
    for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(CO_OD[3].ElementAt(i)->requestStatus, OD_VALUE_VALID) << i;
    EXPECT_TRUE(ErrorsJournal().Rows().empty());
}

}  // namespace
