// The dictionary hash and controller checks against a scripted device: what each finds for a
// device that agrees, differs, answers slowly, fails to answer or refuses the reads, and how much
// it asks of the device.
#include "FakeOdDriver.h"
#include "canopen/DeviceList.h"
#include "canopen/HashCheck.h"
#include "canopen/NodeOd.h"
#include "support/ScriptedDialogs.h"

#include <gtest/gtest.h>
#include <functional>
#include <map>

namespace {

// Runs the hash check and the controller check step by step against a fake driver and looks at the
// stored result, the outcome and the reads sent. Build fills the driver's element list, has the
// node's dictionary built from it, starts both checks and then installs the device's answers. Run
// alternates one step of a check with one poll of the device until the check is idle. The checks,
// CO_OD and the driver's lists are shared by all the tests here, so the fixture stops the checks
// and frees the node afterwards, and table cases reset the device and the request list themselves.
constexpr uint8_t kNode = 6;
constexpr uint16_t kU32 = 0x0C00;
constexpr uint16_t kU16 = 0x0A00;

// The device behind the fake driver: its values by (index, subindex), how many reads it refuses
// first, how many polls an answer takes, and how the exchange ends.
struct ScriptedDevice {
    // An element without an entry keeps the value it has in the driver's list, so an empty map is
    // a device that agrees with the dictionary.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> values;
    int refuseFirst = 0;
    int pollsPerAnswer = 0;
    int32_t ending = CO_UPDATING_DONE;

    int refused = 0;
    std::map<int32_t, int> waiting;  // abs -> polls still to wait
};

struct DictCheckTest : ::testing::Test {
    void SetUp() override
    {
        StopDictionaryChecks();
        CurrentNode = kNode;
    }
    void TearDown() override
    {
        // The checks stop before the dictionary they work on is freed.
        StopDictionaryChecks();
        // The installed function captures the fixture, so it must not outlive it.
        FakeOdDriver::accept = nullptr;
        FreeNodeOd(CO_OD[kNode]);
        CurrentNode = -1;
    }

    // Builds the dictionary and starts both checks.
    void Build(std::vector<CO_OD_ELEM> elements)
    {
        // The same static list that the answers below change through FakeOdDriver::elements.
        driver.elements = std::move(elements);
        BuildNodeOd(kNode);
        ASSERT_EQ(CO_OD[kNode].ready, 1);
        StartDictionaryChecks(kNode);
        FakeOdDriver::accept = [this](const CO_REQUEST& r) {
            // A refused read leaves no trace in FakeOdDriver::requests, so the request counts in
            // the tables cover accepted reads.
            if (device.refused < device.refuseFirst) {
                ++device.refused;
                return false;
            }
            // abs_index is the element's position in the flat list, not its object index.
            CO_OD_ELEM& e = FakeOdDriver::elements.at(static_cast<size_t>(r.abs_index));
            if (auto v = device.values.find({e.index, e.subindex}); v != device.values.end())
                e.value = static_cast<int32_t>(v->second);
            // With no polls to wait, the exchange has already ended when the request returns;
            // otherwise Run ends it later.
            e.updating = device.pollsPerAnswer > 0 ? CO_UPDATING_RUNNING : device.ending;
            device.waiting[r.abs_index] = device.pollsPerAnswer;
            return true;
        };
    }

    // Steps the check until it is idle; the number of steps.
    int Run(const std::function<void()>& step, const std::function<int32_t()>& state)
    {
        // The limit makes a check that hangs fail the test instead of blocking it.
        for (int t = 1; t <= 500; ++t) {
            step();
            // The device moves after the step. With pollsPerAnswer 3, a read sent in step 1 counts
            // down to 2, 1 and 0 after steps 1, 2 and 3, so step 4 is the first to see the answer.
            for (auto& [abs, left] : device.waiting)
                if (left > 0 && --left == 0) FakeOdDriver::elements.at(static_cast<size_t>(abs)).updating = device.ending;
            if (state() == DICT_CHECK_IDLE) return t;
        }
        ADD_FAILURE() << "the check never ended";
        return -1;
    }
    // Returns the number of steps taken; 1 means the check ended without waiting for the device.
    int RunHash()
    {
        return Run([] { OdHashCheckStep(OdHashCheck); }, [] { return OdHashCheck.state; });
    }
    int RunMcu()
    {
        return Run([] { McuCheckStep(McuCheck); }, [] { return McuCheck.state; });
    }

    FakeOdDriver driver;
    ScopedDialogs dialogs;
    ScriptedDevice device;
};

// The hash object with its words delivered out of order (subindex 4 before 3), so that the
// words do not follow the first one in the flat list.
std::vector<CO_OD_ELEM> HashDictionary(uint32_t w1, uint32_t w2, uint32_t w3, uint32_t w4)
{
    // Flat positions run from 0, so words 1 and 2 lie at 2 and 3, word 4 at 4 and word 3 at 5.
    return {DriverElem(0x1000, 0, kU32, 5),
            DriverElem(0x2007, 0, 0x0004),
            DriverElem(0x2007, 1, kU32, int32_t(w1)),
            DriverElem(0x2007, 2, kU32, int32_t(w2)),
            DriverElem(0x2007, 4, kU32, int32_t(w4)),
            DriverElem(0x2007, 3, kU32, int32_t(w3))};
}

TEST_F(DictCheckTest, HashWordsAreComparedOneByOneWhereverTheyLie)
{
    struct Case {
        const char* name;
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> device;
        int refuseFirst, pollsPerAnswer;
        int32_t ending;
        int32_t result, outcome;
        // Twelve failed tries end the check. Twelve refusals leave 0 requests while twelve
        // time-outs leave 12, and after eleven refusals the check still gets its four words. A
        // differing third word does not cut the reading short: the fourth is still asked for.
        size_t requests;
    } cases[] = {
        {"the device agrees", {}, 0, 0, CO_UPDATING_DONE, OD_CHECK_MATCH, HASH_CHECK_COMPARED, 4},
        {"slow answers are waited for", {}, 0, 3, CO_UPDATING_DONE, OD_CHECK_MATCH, HASH_CHECK_COMPARED, 4},
        {"eleven refusals are tried again", {}, 11, 0, CO_UPDATING_DONE, OD_CHECK_MATCH, HASH_CHECK_COMPARED, 4},
        {"another third word", {{{0x2007, 3}, 0xC3}}, 0, 0, CO_UPDATING_DONE, OD_CHECK_MISMATCH, HASH_CHECK_COMPARED, 4},
        {"the last word differs", {{{0x2007, 4}, 0}}, 0, 1, CO_UPDATING_DONE, OD_CHECK_MISMATCH, HASH_CHECK_COMPARED, 4},
        {"twelve refusals", {}, 12, 0, CO_UPDATING_DONE, OD_CHECK_FAILED, HASH_CHECK_FAILED, 0},
        {"twelve time-outs", {}, 0, 0, CO_UPDATING_TIMEOUT, OD_CHECK_FAILED, HASH_CHECK_FAILED, 12},
        {"twelve aborts", {}, 0, 2, CO_UPDATING_ERROR, OD_CHECK_FAILED, HASH_CHECK_FAILED, 12},
        {"an exchange state nobody defined", {}, 0, 0, 9, OD_CHECK_FAILED, HASH_CHECK_FAILED, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh device also clears the refusal counter and the pending answers of the case
        // before.
        device = ScriptedDevice();
        device.values = c.device;
        device.refuseFirst = c.refuseFirst;
        device.pollsPerAnswer = c.pollsPerAnswer;
        device.ending = c.ending;
        FakeOdDriver::requests.clear();
        Build(HashDictionary(0xA1, 0xB2, 0xC4, 0xD8));
        RunHash();
        EXPECT_EQ(CO_OD[kNode].hashCheck, c.result);
        EXPECT_EQ(OdHashCheck.outcome, c.outcome);
        EXPECT_EQ(FakeOdDriver::requests.size(), c.requests);
        // The check may read from the device but must not write to it.
        for (const CO_REQUEST& r : FakeOdDriver::requests) EXPECT_EQ(r.operation, CO_OPERATION_READ);
    }
}

TEST_F(DictCheckTest, WithoutHashWordsOrWhenTheCopyIsRefusedTheHashCannotBeChecked)
{
    Build(HashDictionary(0, 0, 0, 0));
    EXPECT_EQ(RunHash(), 1);
    EXPECT_EQ(CO_OD[kNode].hashCheck, OD_CHECK_FAILED);
    EXPECT_TRUE(FakeOdDriver::requests.empty()) << "nothing asked of the device";

    Build(HashDictionary(1, 2, 3, 4));
    // Set after Build, so the dictionary itself is complete and the refusal hits the check's own
    // copy; 2 is the flat position of that element.
    FakeOdDriver::refused = {2};  // the driver gives no copy of 0x2007.01
    RunHash();
    // The list is static and would otherwise carry over into later tests.
    FakeOdDriver::refused.clear();
    EXPECT_EQ(CO_OD[kNode].hashCheck, OD_CHECK_FAILED);
    EXPECT_EQ(OdHashCheck.outcome, HASH_CHECK_FAILED);
}

TEST_F(DictCheckTest, ACheckWaitsForAReadyDictionaryAndRunsOnlyWhenNotDoneYet)
{
    Build(HashDictionary(1, 2, 3, 4));
    // The check has been started but not stepped, so its first step finds the dictionary gone.
    CO_OD[kNode].ready = 0;
    OdHashCheckStep(OdHashCheck);
    EXPECT_EQ(OdHashCheck.state, DICT_CHECK_IDLE) << "a start without a dictionary is dropped";
    EXPECT_TRUE(FakeOdDriver::requests.empty());

    CO_OD[kNode].ready = 1;
    CO_OD[kNode].hashCheck = OD_CHECK_MISMATCH;
    // The state is set by hand because a regular start would also discard the stored result this
    // test wants kept.
    OdHashCheck.state = DICT_CHECK_START;
    RunHash();
    EXPECT_EQ(CO_OD[kNode].hashCheck, OD_CHECK_MISMATCH) << "a result stays until the checks are started anew";
    EXPECT_TRUE(FakeOdDriver::requests.empty());
}

// Controller objects 0x2100 (words 0x0100, 0x0101) and 0x2105 (0x0500, 0x0501).
std::vector<CO_OD_ELEM> ControllerDictionary()
{
    return {DriverElem(0x2100, 0, 0x0002), DriverElem(0x2100, 1, kU16, 0x0100), DriverElem(0x2100, 2, kU16, 0x0101),
            DriverElem(0x2105, 0, 0x0002), DriverElem(0x2105, 1, kU16, 0x0500), DriverElem(0x2105, 2, kU16, 0x0501)};
}

TEST_F(DictCheckTest, ControllerWordsAreComparedOnTheirSixteenBits)
{
    struct Case {
        const char* name;
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> device;
        int32_t ending;
        // A mismatch names the object by its offset from 0x2100: 5 for 0x2105 and 0 for 0x2100,
        // although the differing word of 0x2100 lies at flat position 1. It is -1 when no
        // differing object was found. Unanswered reads also give OD_CHECK_MISMATCH here, unlike in
        // the hash check, so the outcome is what tells the two apart.
        int32_t result, mismatch, outcome;
        size_t requests;
    } cases[] = {
        {"the device agrees", {}, CO_UPDATING_DONE, OD_CHECK_MATCH, -1, MCU_CHECK_FINISHED, 4},
        {"bits above the stored sixteen", {{{0x2105, 1}, 0x30500}}, CO_UPDATING_DONE, OD_CHECK_MATCH, -1,
         MCU_CHECK_FINISHED, 4},
        {"another format word of 0x2105", {{{0x2105, 2}, 0x0502}}, CO_UPDATING_DONE, OD_CHECK_MISMATCH, 5,
         MCU_CHECK_FINISHED, 4},
        {"another scale of 0x2100", {{{0x2100, 1}, 7}}, CO_UPDATING_DONE, OD_CHECK_MISMATCH, 0, MCU_CHECK_FINISHED, 1},
        {"no answers", {}, CO_UPDATING_TIMEOUT, OD_CHECK_MISMATCH, -1, MCU_CHECK_FAILED, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device = ScriptedDevice();
        device.values = c.device;
        device.ending = c.ending;
        FakeOdDriver::requests.clear();
        // The reads start at 0x2100.1 and stop at the first difference, hence one request when
        // that word differs and four when it is the last, 0x2105.2. The device's 0x30500 matches
        // 0x0500 because the bits above the low sixteen are ignored.
        Build(ControllerDictionary());
        RunMcu();
        EXPECT_EQ(CO_OD[kNode].controllerCheck, c.result);
        EXPECT_EQ(CO_OD[kNode].controllerMismatch, c.mismatch);
        EXPECT_EQ(McuCheck.outcome, c.outcome);
        EXPECT_EQ(FakeOdDriver::requests.size(), c.requests);
    }
}

TEST_F(DictCheckTest, ADictionaryWithoutControllerObjectsMatchesAtOnce)
{
    Build(HashDictionary(1, 2, 3, 4));
    // None of the hash dictionary's objects concern this check, so it ends in its first step.
    EXPECT_EQ(RunMcu(), 1);
    EXPECT_EQ(CO_OD[kNode].controllerCheck, OD_CHECK_MATCH);
    EXPECT_TRUE(FakeOdDriver::requests.empty());

    // A format word the dictionary lacks cannot be confirmed by the device.
    Build({DriverElem(0x2102, 0, 0x0001), DriverElem(0x2102, 1, kU16, 3)});
    RunMcu();
    // 0x2102 has subindex 1 but no 2, and this ends as unanswered reads do: a mismatch with no
    // object named and a failed outcome.
    EXPECT_EQ(CO_OD[kNode].controllerCheck, OD_CHECK_MISMATCH);
    EXPECT_EQ(CO_OD[kNode].controllerMismatch, -1);
    EXPECT_EQ(McuCheck.outcome, MCU_CHECK_FAILED);
}

}  // namespace
