// The device tabs: node order, captions, and removal that keeps tab, device list and current node
// consistent.
#include "FakeCoreWindow.h"
#include "FakeOdDriver.h"
#include "canopen/DeviceTabs.h"
#include "canopen/NodeIdentity.h"
#include "canopen/NodeOd.h"
#include "canopen/RequestLayer.h"
#include "canopen/TextBase.h"

#include <gtest/gtest.h>

namespace {

// Makes a list entry as if the node had already been identified. The defaults give a device
// without a manufacturer key, so a test names only the fields it is about.
TDeviceEntry Device(int node, uint32_t product = 0xBBBB0001, uint32_t revision = 0x00010102, uint32_t key = 0)
{
    TDeviceEntry e;
    e.node = static_cast<uint8_t>(node);
    e.productCode = product;
    e.revision = revision;
    e.manufacturerKey = key;
    e.identified = 1;
    return e;
}

// Text bases are global and supply the type names in captions, so they are dropped before and
// after each test. The fake window is new for each test, and its counters start afresh.
struct DeviceTabsTest : ::testing::Test {
    void SetUp() override { ClearTextBases(); }
    void TearDown() override { ClearTextBases(); }
    FakeCoreWindow win;
};

TEST_F(DeviceTabsTest, NodesGetTabsInNodeOrderAndTheFirstStaysCurrent)
{
    // Node 3 arrives after node 5 but sorts before it, so the shown device's tab moves from index
    // 0 to 1. CurrentTab and the window's selection have to move with it.
    for (const int node : {5, 3, 9}) AddNodeTab(Device(node));
    EXPECT_EQ(ListedNodes(), (std::vector<int>{3, 5, 9}));
    EXPECT_EQ(win.tabs, (QStringList{"Узел 3", "Узел 5", "Узел 9"}));
    // Node 5 came first and is still shown, now on the second tab.
    EXPECT_EQ(CurrentNode.load(), 5);
    EXPECT_EQ(CurrentTab.load(), 1);
    EXPECT_EQ(win.selected, 1);
    EXPECT_FALSE(win.alarmRunning);
    EXPECT_EQ(win.label.toStdString(), DeviceList[1].tabCaption.str());
    EXPECT_EQ(DeviceEntryCount(), 3);
}

TEST_F(DeviceTabsTest, CaptionsNameTypeVersionsDateCodesAndKey)
{
    struct Case {
        uint32_t product, revision, key;
        std::string hwPart, keyPart;
    };
    // The product code's high half is spelled digit by digit, with D as a dot and B as a blank:
    // 0x2D1B gives "2.1 " behind a "-", and 0xBBBB gives four blanks and no "-". The low half is
    // the type.
    const Case cases[] = {
        {0x2D1B1234, 0x30B10304, 0, "-2.1 ", ""},  // a type the text base does not name
        {0xBBBB0001, 0x2A310102, 0, "    ", ""},  // hardware all blanks: no "-"
        {0x2D1B0001, 0x30B10304, 0, "-2.1 ", ""},
        {0x00000007, 0x00000000, 0x5A3C9E01, "-0000", " [ключ производителя: 5A3C9E01]"},
    };
    // The devices of key 5A3C9E01 have names.
    TTextSetDimContainer base;
    // Names 0 to 7 are added so that type 7 of the last row finds "Привод 7". The other rows have
    // key 0 and do not use this base.
    for (int i = 0; i < 8; ++i) base.sets[ENUM_DEVICE_TYPES].push_back({"Привод " + std::to_string(i), "Drive", "", ""});
    ReplaceTextBase(0x5A3C9E01, std::move(base));
    for (const Case& k : cases) {
        TDeviceEntry e = Device(4, k.product, k.revision, k.key);
        MakeDeviceCaption(e);
        const std::string type = DeviceTypeName(static_cast<uint16_t>(k.product), k.key);
        EXPECT_EQ(e.typeName.str(), type);
        if (k.key) {
            EXPECT_EQ(type, "Привод 7");
        }
        char codes[32];
        // The revision's low half is the software version and its high half the date. Both codes
        // are also shown whole, as eight hex digits each.
        snprintf(codes, sizeof codes, " (%08X_%08X)", k.product, k.revision);
        // The caption field holds 99 characters; a longer caption is cut.
        const std::string full = type + k.hwPart + "  " + SwVersionText(static_cast<uint16_t>(k.revision)) + "  " +
                                 SwDateText(static_cast<uint16_t>(k.revision >> 16)) + codes + k.keyPart;
        EXPECT_EQ(e.tabCaption.str(), Utf8Left(full, 99));
    }
}

TEST_F(DeviceTabsTest, ANodeThatLeavesTakesItsTabAndTheShownDeviceStays)
{
    for (const int node : {3, 5, 9}) AddNodeTab(Device(node));
    ASSERT_EQ(CurrentNode.load(), 3);
    // Node 5 sits to the right of the shown tab, so index 0 stays valid and the window is told
    // nothing about its current device.
    MUF_DELETE_NODE_BY_NODE_NUM(5);
    EXPECT_EQ(ListedNodes(), (std::vector<int>{3, 9}));
    EXPECT_EQ(win.tabs, (QStringList{"Узел 3", "Узел 9"}));
    EXPECT_EQ(CurrentNode.load(), 3);
    EXPECT_EQ(CurrentTab.load(), 0);
    EXPECT_EQ(win.currentRemoved, 0);
    EXPECT_EQ(win.viewsCleared, 0);
    // A node without a tab changes nothing.
    EXPECT_EQ(MUF_DELETE_NODE_FROM_PANEL(42), 0);
    EXPECT_EQ(ListedNodes(), (std::vector<int>{3, 9}));
}

TEST_F(DeviceTabsTest, WhenTheShownDeviceLeavesTheWindowShowsTheTabNowSelected)
{
    for (const int node : {3, 5, 9}) AddNodeTab(Device(node));
    // A state other than normal is set first, so that the check at the end proves the removal
    // ended the load.
    MUF_CO_State = STATE_LOAD_OD;  // its dictionary was being loaded
    MUF_DELETE_NODE_BY_NODE_NUM(3);
    EXPECT_EQ(ListedNodes(), (std::vector<int>{5, 9}));
    EXPECT_EQ(win.viewsCleared, 1);
    EXPECT_EQ(win.currentRemoved, 1);
    // The index is the same as before but now means another node, so an unchanged CurrentTab does
    // not show that the device stayed.
    EXPECT_EQ(CurrentTab.load(), 0);  // the tab of node 5 took its place
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
}

TEST_F(DeviceTabsTest, RemovingTheLastTabWaitsForDevicesWithNoCurrentNode)
{
    AddNodeTab(Device(7));
    MUF_DELETE_NODE_BY_NODE_NUM(7);
    EXPECT_TRUE(win.tabs.isEmpty());
    EXPECT_EQ(CurrentNode.load(), -1);
    EXPECT_EQ(CurrentTab.load(), -1);
    EXPECT_TRUE(win.alarmRunning);
    EXPECT_EQ(win.label, QString("Ожидание устройств в сети..."));
    // With no tab left to switch to, the window gets the waiting label and the alarm instead of
    // the notice that the current device was removed.
    EXPECT_EQ(win.currentRemoved, 0);
    // A new device becomes the current one again.
    AddNodeTab(Device(8));
    EXPECT_EQ(CurrentNode.load(), 8);
}

TEST_F(DeviceTabsTest, ANodeIdentifiedAgainKeepsItsOneTab)
{
    AddNodeTab(Device(3));
    AddNodeTab(Device(6, 0xBBBB0002));
    // The tree mode is set on the list entry between the two identifications: the second replaces
    // the product code in place but must not reset this choice.
    DeviceList[1].treeMode = 2;
    AddNodeTab(Device(6, 0xBBBB0003));
    EXPECT_EQ(ListedNodes(), (std::vector<int>{3, 6}));
    EXPECT_EQ(win.tabs.size(), 2);
    EXPECT_EQ(DeviceList[1].productCode, 0xBBBB0003u);
    EXPECT_EQ(DeviceList[1].treeMode, 2);
}

TEST_F(DeviceTabsTest, RemovingEveryNodeEmptiesTabsListsAndDictionaries)
{
    FakeOdDriver od;
    // The list is filled after the fake is constructed, because its constructor empties these
    // shared members.
    FakeOdDriver::elements = {DriverElem(0x1000, 0, 0x4A00), DriverElem(0x1001, 0, 0x4A00)};
    for (const int node : {3, 5}) {
        AddNodeTab(Device(node));
        BuildNodeOd(static_cast<uint8_t>(node));
        // Gives each node a monitor request as well, so that the zero counts below show the lists
        // were really emptied.
        MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(static_cast<uint8_t>(node), 1);
    }
    RemoveAllNodes();
    EXPECT_TRUE(win.tabs.isEmpty());
    EXPECT_TRUE(ListedNodes().empty());
    for (const int node : {3, 5}) {
        EXPECT_EQ(CO_OD[node].ready, 0);
        EXPECT_EQ(MonitorRequestList[node].count, 0);
    }
    ResetRequestLayer();
}

TEST_F(DeviceTabsTest, TheTreeModeIsChosenOnceByWhetherTheDictionaryHasGroups)
{
    FakeOdDriver od;
    // Both elements are in group 2, which DriverElem stores as 0, so the built dictionary reports
    // no groups and the tree opens in mode 2.
    FakeOdDriver::elements = {DriverElem(0x1000, 0, 0x4A00, 0, 0, 2), DriverElem(0x1001, 0, 0x4A00, 0, 0, 2)};
    AddNodeTab(Device(3));
    BuildNodeOd(3);
    ASSERT_EQ(CO_OD[3].hasGroupEnum, 0);
    // A state other than normal, so that the check below shows that building the tree sets it
    // back.
    MUF_CO_State = STATE_SAVE_OD;
    ShowNodeOdTree();
    EXPECT_EQ(win.trees, (std::vector<std::pair<int, int>>{{3, 2}}));
    EXPECT_EQ(DeviceList[0].treeMode, 2);
    EXPECT_EQ(MUF_CO_State.load(), STATE_NORMAL);
    // A mode the user chose stays with the device.
    DeviceList[0].treeMode = 1;
    ShowNodeOdTree();
    EXPECT_EQ(win.trees.back(), (std::pair<int, int>{3, 1}));
    // CO_OD is global and outlives the test, so the dictionary built here is freed by hand.
    FreeNodeOd(CO_OD[3]);
}

}  // namespace
