// The bootloader activation frame, and the simulated drive it revives: a drive whose firmware does
// not start is silent after power-up, and its CAN bootloader, seeing the frame within 100 ms, brings
// up the programmer node "CAN_prog" that the first programmer then programs back into the drive.
#include "canopen/DriverParams.h"
#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "common/Paths.h"
#include "firmware/BootloaderActivation.h"
#include "firmware/ProgrammerLink.h"
#include "firmware/ProgrammerV1.h"
#include "support/SimDriver.h"
#include "tests/firmware/SimBoot.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {

constexpr uint8_t kDead = 7;
constexpr uint32_t kCanProgProduct = 0x1D0B0003;  // device type 3: "CAN_prog"
constexpr uint32_t kSd4Product = 0x2D1B0001;
constexpr int32_t kRate125 = 5;   // driver bit-rate index of 125 kBit/s
constexpr int32_t kRate1000 = 9;  // 1 MBit/s

TEST(ActivationRecord, IsTheTwentyBytesTheDriverTakes)
{
    const CO_CAN_MSG msg = ActivationRecord();
    const uint8_t expected[20] = {0x37, 0x0C, 0x5A, 0x1E, 0x4D, 0x21, 0xC6, 0x0A, 0x93, 0xE8,
                                  0x5F, 0xB2, 8,    1,    0,    0,    0,    0,    0,    0};
    ASSERT_EQ(sizeof msg, sizeof expected);
    EXPECT_EQ(std::memcmp(&msg, expected, sizeof expected), 0);
}

// A 125 kBit/s network with an SD-4 on node 3 and one on node 7 whose firmware does not start.
class DeadDrive : public ::testing::Test {
protected:
    void SetUp() override
    {
        const fs::path sd4 = fs::path(MOVARA_BIN_DIR) / "simnet" / "sd4.xml";
        ASSERT_TRUE(WriteFileAtomic(drv.Dir() / "dead.xml",
                                    "<network name=\"Dead drive\" baudrate=\"125\" frame29=\"1\">\n"
                                    "  <drive node=\"3\" model=\"" + sd4.string() + "\" serial=\"100234\"/>\n"
                                    "  <drive node=\"7\" model=\"" + sd4.string() + "\" serial=\"100777\" firmware=\"dead\"/>\n"
                                    "</network>\n"));
        Open(kRate125);
    }
    void TearDown() override
    {
        ProcessPostedGuiWork();
        FreeNodeOd(CO_OD[kDead]);
        ClearTextBases();
    }

    // The driver opened afresh at a bit rate on freshly powered drives.
    void Open(int32_t rate)
    {
        dll_CO_drv_close();
        SimDriver::Sim("network load " + (drv.Dir() / "dead.xml").string());
        CO_DRV_PARAMS params = DefaultDriverParams(CO_ADAPTER_SIMULATED);
        params.baudrate = rate;
        ASSERT_TRUE(dll_CO_drv_init(&params, DriverLogger()));
        SimDriver::Advance(1500);
    }
    // `ms` of bus time; the activator sends every 50 ms from `from` ms on (never when negative).
    void Run(int ms, int from = -1)
    {
        for (int t = 0; t < ms; ++t) {
            if (sending && from >= 0 && t >= from && (t - from) % kActivationPeriodMs == 0) SendActivationFrame();
            SimDriver::Advance(1);
        }
    }
    static std::string Mode() { return SimDriver::Sim("node 7 boot mode"); }
    // Powers node 7 up and runs `ms`; the activator sends from `from` ms after the power-up.
    void PowerUp(int ms, int from)
    {
        SimDriver::Sim("node 7 reboot");
        Run(ms, from);
    }

    SimDriver drv;
    bool sending = true;
};

TEST_F(DeadDrive, StaysSilentWithoutTheFrameUntilItsNextPowerUp)
{
    EXPECT_TRUE(SimDriver::Present(3));
    EXPECT_FALSE(SimDriver::Present(kDead));
    EXPECT_EQ(Mode(), "dead");
    PowerUp(10000, -1);
    EXPECT_FALSE(SimDriver::Present(kDead));
    // The frame after the bootloader has given up listening changes nothing.
    Run(1500, 0);
    EXPECT_FALSE(SimDriver::Present(kDead));
    EXPECT_EQ(Mode(), "dead");
}

TEST_F(DeadDrive, TheFrameMustComeWithinTheFirstHundredMilliseconds)
{
    const struct {
        int firstFrameMs;
        bool revived;
    } cases[] = {{0, true}, {90, true}, {150, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firstFrameMs);
        Open(kRate125);
        PowerUp(1500, c.firstFrameMs);
        EXPECT_EQ(SimDriver::Present(kDead), c.revived);
        EXPECT_EQ(Mode(), c.revived ? "bootloader" : "dead");
    }
}

TEST_F(DeadDrive, OnlyTheExactFrameWakesTheBootloader)
{
    const struct {
        const char* name;
        std::function<void(CO_CAN_MSG&)> change;
    } cases[] = {
        {"standard identifier", [](CO_CAN_MSG& m) {
             m.format = 0;
             m.id = 0x437;
         }},
        {"seven bytes", [](CO_CAN_MSG& m) { m.length = 7; }},
        {"another data byte", [](CO_CAN_MSG& m) { m.data[7] ^= 1; }},
        {"another identifier", [](CO_CAN_MSG& m) { m.id ^= 0x100; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CO_CAN_MSG msg = ActivationRecord();
        c.change(msg);
        SimDriver::Sim("node 7 reboot");
        for (int t = 0; t < 100; t += 10) {
            ASSERT_TRUE(dll_CO_write_msg(&msg));
            SimDriver::Advance(10);
        }
        Run(1000);
        EXPECT_EQ(Mode(), "dead");
        EXPECT_FALSE(SimDriver::Present(kDead));
    }
}

TEST_F(DeadDrive, ADriverAtAnotherRateGetsNoFrameThrough)
{
    Open(kRate1000);
    PowerUp(1500, 0);
    EXPECT_EQ(Mode(), "dead");
    // At the network's rate the same sending revives it.
    Open(kRate125);
    PowerUp(1500, 0);
    EXPECT_EQ(Mode(), "bootloader");
}

TEST_F(DeadDrive, ANetworkFileThatCannotHaveSuchADriveIsRefusedWhole)
{
    const fs::path simnet = fs::path(MOVARA_BIN_DIR) / "simnet";
    const struct {
        const char* model;
        const char* firmware;
        const char* reason;
    } cases[] = {
        {"sd4.xml", "broken", "firmware is \"dead\" or not given"},
        {"can_prog.xml", "dead", "needs a model with a bootloader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.firmware);
        ASSERT_TRUE(WriteFileAtomic(drv.Dir() / "bad.xml",
                                    "<network name=\"Bad\" baudrate=\"125\">\n  <drive node=\"4\" model=\"" +
                                        (simnet / c.model).string() + "\" firmware=\"" + c.firmware +
                                        "\"/>\n</network>\n"));
        std::string reply;
        EXPECT_NE(SimCommand("network load " + (drv.Dir() / "bad.xml").string(), &reply), 0);
        EXPECT_NE(reply.find(c.reason), std::string::npos) << reply;
        EXPECT_EQ(SimDriver::Sim("network").substr(0, 10), "Dead drive");
    }
}

TEST_F(DeadDrive, TheRevivedNodeIsTheProgrammerInItsBootloader)
{
    PowerUp(1500, 0);
    ASSERT_TRUE(SimDriver::Present(kDead));
    const CO_NODE_INFO info = SimDriver::Identify(kDead);
    EXPECT_EQ(info.product_code, kCanProgProduct);
    EXPECT_EQ(info.manufacturer_key, 0x5A3C9E01u);
    ASSERT_TRUE(SimDriver::LoadFromNode(kDead));
    const auto read = [](uint32_t index, uint32_t sub) {
        const int32_t abs = SimDriver::Find(kDead, index, sub);
        EXPECT_GE(abs, 0) << std::hex << index << "." << sub;
        const CO_OD_ELEM e = SimDriver::Exchange(kDead, abs, 1);
        EXPECT_EQ(e.updating, 0);
        return static_cast<uint32_t>(e.value);
    };
    EXPECT_EQ(read(0x2700, 0), 1u);     // in its bootloader
    EXPECT_EQ(read(0x2701, 0x0C), 2u);  // the SD-4's processor
    EXPECT_EQ(read(0x2701, 0x0E), 1u);  // and protocol
    // Its heartbeats keep it present.
    sending = false;
    Run(8000);
    EXPECT_TRUE(SimDriver::Present(kDead));
}

TEST_F(DeadDrive, ARestartWithoutANewImageLeavesItDead)
{
    PowerUp(1500, 0);
    ASSERT_TRUE(SimDriver::LoadFromNode(kDead));
    sending = false;
    const CO_OD_ELEM e = SimDriver::Exchange(kDead, SimDriver::Find(kDead, 0x2701, 1), 2, 5);
    EXPECT_EQ(e.updating, 0);
    Run(1000);
    EXPECT_EQ(Mode(), "dead");
    Run(6000);
    EXPECT_FALSE(SimDriver::Present(kDead));
}

TEST_F(DeadDrive, TheFirstProgrammerBringsItsApplicationBack)
{
    PowerUp(1500, 0);
    ASSERT_TRUE(SimDriver::Present(kDead));
    // The activation window is closed before the programmer connects.
    sending = false;
    ASSERT_TRUE(SimDriver::LoadFromNode(kDead));
    BuildNodeOd(kDead);

    ProgrammerV1 machine(LibraryProgrammerLink());
    struct Lines : ProgrammerV1Sink {
        void AddLine(const std::string& line) override { text += line + "\n"; }
        std::string text;
    } lines;
    machine.SetSink(&lines);
    ProgrammerV1Setup setup;
    ASSERT_FALSE(FindProgrammerV1Objects(CO_OD[kDead], setup.objects).has_value());
    setup.node = kDead;
    setup.keyTexts.fill("C3A5");
    setup.cpuIndex = 1;
    auto image = std::make_shared<SectionList>();
    std::vector<uint16_t> words(600);
    for (size_t i = 0; i < words.size(); ++i) words[i] = static_cast<uint16_t>(0x5A00 + i * 31u);
    image->Sections = {{0x3D8000, words}, {0x3E4000, {1, 2, 3}}};
    setup.image = image;
    machine.Go(setup, false);
    for (int i = 0; i < 200000 && !(i > 0 && machine.Idle()); ++i) {
        machine.Step();
        SimDriver::Advance(2);
    }
    machine.Step();
    ProcessPostedGuiWork();
    ASSERT_EQ(machine.ProgrammingDone(), 1) << lines.text;
    EXPECT_EQ(machine.ErrorFlag(), 0);

    // The drive runs the image as its application and is itself again.
    EXPECT_TRUE(SimDriver::RunUntil([] { return Mode() == "application"; }, 1500));
    EXPECT_EQ(BootDump(drv.Dir(), kDead, 1), DumpOf(*image));
    EXPECT_EQ(SimDriver::Identify(kDead).product_code, kSd4Product);
    // No longer dead: a power-up without the activator brings it up.
    PowerUp(1500, -1);
    EXPECT_TRUE(SimDriver::Present(kDead));
    EXPECT_TRUE(SimDriver::RunUntil([] { return Mode() == "application"; }, 1000));
}

}  // namespace
