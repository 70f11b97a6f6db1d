// The watch of a drive's life that every long operation takes: against the simulated drives, a
// restart is seen by the time an answer from the drive's new life has come, whatever moment of an
// exchange it falls on, and only then.
#include "canopen/DriveLife.h"
#include "canopen/SdoSteps.h"
#include "support/FaultSweep.h"
#include "support/SimDriver.h"

#include <gtest/gtest.h>

namespace {

constexpr uint8_t kNode = 3;

class DriveLifeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(drv.RunUntil([] { return SimDriver::Present(kNode); }, 3000));
        // The dictionary table the driver reads elements by.
        ASSERT_TRUE(SimDriver::LoadFromNode(kNode));
        serial = SimDriver::Find(kNode, 0x1018, 4);
        ASSERT_GE(serial, 0);
    }

    SimDriver drv;
    int32_t serial = -1;
};

TEST_F(DriveLifeTest, ARestartIsSeenOnceAnAnswerOfTheNewLifeHasComeAndStaysSeen)
{
    DriveLife life;
    EXPECT_FALSE(life.Restarted()) << "not watched yet";
    life.Start(kNode);
    EXPECT_TRUE(life.Watching());
    EXPECT_EQ(SimDriver::Exchange(kNode, serial, CO_OPERATION_READ).updating, CO_UPDATING_DONE);
    EXPECT_FALSE(life.Restarted()) << "an exchange of the same life";

    // The restart falls at every moment of an exchange: before the request, while it is on the wire,
    // just before its answer. Whatever the exchange then brings, once an answer has come the restart
    // is seen.
    for (int delay = 0; delay <= 6; ++delay) {
        SCOPED_TRACE("restart " + std::to_string(delay) + " ms into the exchange");
        life.Start(kNode);
        CO_REQUEST r{};
        r.node = kNode;
        r.abs_index = serial;
        r.operation = CO_OPERATION_READ;
        ASSERT_TRUE(dll_CO_SDO_request(&r));
        SimDriver::Advance(delay);
        SimDriver::Sim("node 3 reboot");
        CO_OD_ELEM e{};
        ASSERT_TRUE(SimDriver::RunUntil([&] {
            return dll_CO_get_OD_elem(kNode, serial, &e) && e.updating != CO_UPDATING_QUEUED &&
                   e.updating != CO_UPDATING_RUNNING;
        }, 10000));
        // An answer of the new life: asked after the restart.
        EXPECT_EQ(SimDriver::Exchange(kNode, serial, CO_OPERATION_READ).updating, CO_UPDATING_DONE);
        EXPECT_TRUE(life.Restarted());
        SimDriver::Advance(2000);
        EXPECT_TRUE(life.Restarted()) << "it stays seen";
    }
    life.Stop();
    EXPECT_FALSE(life.Restarted()) << "no longer watched";
}

// A restart shows by the drive's boot-up message or, when that is lost on the bus, by its heartbeat
// falling back to pre-operational; the watch sees either, once, and tells which. A drive that
// another master put into pre-operational shows the same as a lost boot-up.
TEST_F(DriveLifeTest, ARestartIsSeenByEitherSignAndTheWatchTellsWhich)
{
    struct Case {
        const char* name;
        std::function<void()> fault;
        DriveLife::Sign sign;
    };
    const Case cases[] = {
        {"power cycle", DriveFaults::Reboot(kNode).fire, DriveLife::Sign::BootUp},
        {"power cycle, boot-up lost", DriveFaults::RebootBootUpLost(kNode).fire, DriveLife::Sign::HeartbeatOnly},
        {"pre-operational by another master",
         [] {
             CO_CAN_MSG nmt{};
             nmt.length = 2;
             nmt.data[0] = 0x80;
             nmt.data[1] = kNode;
             EXPECT_TRUE(dll_CO_write_msg(&nmt));
         },
         DriveLife::Sign::HeartbeatOnly},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimDriver::Sim("node 3 reboot");
        SimDriver::Advance(1500);  // started again, and its heartbeat shows it
        DriveLife life;
        life.Start(kNode);
        SimDriver::Advance(1500);
        EXPECT_FALSE(life.Restarted());
        EXPECT_EQ(life.RestartSign(), DriveLife::Sign::None);
        c.fault();
        SimDriver::Advance(1500);
        EXPECT_TRUE(life.Restarted());
        EXPECT_EQ(life.RestartSign(), c.sign);
    }
}

// A short operation of six reads of one value that the drive holds in RAM only: whatever moment a
// restart falls on, an operation that asks the watch after its last answer knows when any of its
// answers came from the drive's new life (the value from the non-volatile memory).
TEST_F(DriveLifeTest, AnOperationThatAsksAfterItsLastAnswerKnowsWhenItsAnswersSpanARestart)
{
    const int32_t value = SimDriver::Find(kNode, 0x2801, 1);
    ASSERT_GE(value, 0);
    DriveLife life;
    std::vector<int32_t> answers;
    bool asked = false;
    int polls = 0;

    SweepRun run;
    run.start = [&] {
        SimDriver::Sim("node 3 boot startup 300");
        SimDriver::Sim("node 3 set 0x2801 1 1234");  // RAM; the memory keeps 1000
        answers.clear();
        asked = false;
        polls = 0;
        life.Start(kNode);
    };
    run.step = [&] {
        if (!asked) {
            asked = OfferSdoRead(kNode, value);
        } else {
            int32_t v = 0;
            const SdoPoll p = PollSdoAnswer(kNode, value, v);
            if (p != SdoPoll::Pending) {
                answers.push_back(p == SdoPoll::Done ? v : -1);
                asked = false;
            }
        }
        SimDriver::Advance(1);
        return answers.size() < 6 && ++polls < 100000;
    };
    run.progress = [&] { return answers.size() * 2 + (asked ? 1 : 0); };
    run.check = [&](const std::string&) {
        const bool restarted = life.Restarted();
        for (const int32_t a : answers)
            if (a != 1234) {
                EXPECT_TRUE(restarted) << "an answer of another life: " << a;
            }
        SimDriver::Advance(2000);  // the drive settles before the next run
    };
    SweepFaults(run, {DriveFaults::Reboot(kNode), DriveFaults::RebootHeld(kNode)});
}

// The same six reads, the restart's boot-up lost or the drive on a loose cable: its answers of the new
// life come before anything shows the restart, so no question asked right after the last answer can
// tell. The operation that waits for the life's confirmation after it is told: a heartbeat after its
// last answer confirms only when every answer came from the life it started in; otherwise the watch
// says the drive restarted (or, should the heartbeat stay away, that it does not answer).
TEST_F(DriveLifeTest, ALifeIsConfirmedOnlyByAHeartbeatAfterTheLastAnswerAndOnlyWhenNoRestartCameBetween)
{
    const int32_t value = SimDriver::Find(kNode, 0x2801, 1);
    ASSERT_GE(value, 0);
    DriveLife life;
    std::vector<int32_t> answers;
    bool asked = false;
    int polls = 0;
    DriveLife::Life outcome = DriveLife::Life::Pending;
    uint32_t lastAnswerMs = 0, outcomeMs = 0;
    const auto nowMs = [] {
        CO_DRV_STATISTIC s{};
        dll_CO_get_drv_statistic(&s);
        return static_cast<uint32_t>(s.timer_1ms);
    };

    SweepRun run;
    run.start = [&] {
        DriveFaults::StartUnstartedNodes();
        ASSERT_TRUE(DriveFaults::WaitStarted(kNode));
        SimDriver::Sim("node 3 set 0x2801 1 1234");  // RAM; the memory keeps 1000
        answers.clear();
        asked = false;
        polls = 0;
        outcome = DriveLife::Life::Pending;
        life.Start(kNode);
    };
    run.step = [&] {
        if (answers.size() == 6) {
            outcome = life.Confirmation();
            if (outcome != DriveLife::Life::Pending) outcomeMs = nowMs();
        } else if (!asked) {
            asked = OfferSdoRead(kNode, value);
        } else {
            int32_t v = 0;
            const SdoPoll p = PollSdoAnswer(kNode, value, v);
            if (p != SdoPoll::Pending) {
                answers.push_back(p == SdoPoll::Done ? v : -1);
                asked = false;
                if (answers.size() == 6) {
                    life.AwaitHeartbeat();
                    lastAnswerMs = nowMs();
                }
            }
        }
        SimDriver::Advance(1);
        return outcome == DriveLife::Life::Pending && ++polls < 100000;
    };
    run.progress = [&] { return answers.size() * 2 + (asked ? 1 : 0) + (outcome != DriveLife::Life::Pending ? 100 : 0); };
    run.check = [&](const std::string& where) {
        if (where == "undisturbed") {
            EXPECT_EQ(outcome, DriveLife::Life::Confirmed);
        }
        if (outcome == DriveLife::Life::Confirmed) {
            for (const int32_t a : answers) EXPECT_EQ(a, 1234) << "confirmed, with an answer of another life";
        }
        EXPECT_NE(outcome, DriveLife::Life::Pending);
        EXPECT_LE(outcomeMs - lastAnswerMs, DriveLife::ConfirmationLimitMs(1000) + 5) << "waited too long";
        SimDriver::Advance(2000);  // the drive settles before the next run
    };
    SweepFaults(run, {DriveFaults::RebootBootUpLost(kNode), DriveFaults::LooseCable(kNode), DriveFaults::Reboot(kNode)});
}

// A drive whose heartbeat stays away after the last answer is one that does not answer: the watch
// says so once a heartbeat period and its margin have passed, and confirms nothing.
TEST_F(DriveLifeTest, AHeartbeatThatStaysAwayEndsTheConfirmationAsSilence)
{
    ASSERT_TRUE(DriveFaults::WaitStarted(kNode));
    DriveLife life;
    life.Start(kNode);
    EXPECT_EQ(life.Confirmation(), DriveLife::Life::Pending) << "nothing to confirm before the last answer";
    EXPECT_EQ(SimDriver::Exchange(kNode, serial, CO_OPERATION_READ).updating, CO_UPDATING_DONE);
    life.AwaitHeartbeat();
    SimDriver::Sim("node 3 leave");
    int ms = 0;
    while (life.Confirmation() == DriveLife::Life::Pending && ms < 10000) {
        SimDriver::Advance(1);
        ++ms;
    }
    EXPECT_EQ(life.Confirmation(), DriveLife::Life::Silent);
    EXPECT_GT(ms, 1000) << "a heartbeat period at least";
    EXPECT_LE(ms, static_cast<int>(DriveLife::ConfirmationLimitMs(1000)) + 5);
    SimDriver::Sim("node 3 return");
}

// A counter that gives no heartbeats (a driver library without them) confirms at once: the other
// checks of the operation are all there is.
TEST(DriveLife, ACounterWithoutHeartbeatsConfirmsAtOnce)
{
    uint32_t count = 0;
    DriveLife life([&](uint8_t, uint32_t& c) {
        c = count;
        return true;
    });
    life.Start(5);
    life.AwaitHeartbeat();
    EXPECT_EQ(life.Confirmation(), DriveLife::Life::Confirmed);
    ++count;
    EXPECT_EQ(life.Confirmation(), DriveLife::Life::Restarted);
}

TEST(DriveLife, ACountThatCannotBeHadAtTheStartIsTakenWhenItCan)
{
    bool counted = false;
    uint32_t count = 7;
    DriveLife life([&](uint8_t, uint32_t& c) {
        c = count;
        return counted;
    });
    life.Start(5);
    EXPECT_FALSE(life.Restarted()) << "no count: no restart";
    counted = true;
    EXPECT_FALSE(life.Restarted()) << "the first count had is the baseline";
    ++count;
    EXPECT_TRUE(life.Restarted());
    life.Start(5);
    EXPECT_FALSE(life.Restarted());
}

}  // namespace
