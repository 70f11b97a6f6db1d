// What the tests of the two programmers' machines share: a machine with its window (a sink that
// records what it is told) and its setup, made afresh on a link; on the simulated network, the node
// it programs and a run stepped to its end on the bus clock.
#pragma once

#include "canopen/NodeOd.h"
#include "canopen/TextBase.h"
#include "common/GuiThread.h"
#include "support/FaultSweep.h"
#include "support/SimDriver.h"
#include "tests/firmware/SimBoot.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

// `Sink` records the machine's lines in `lines`.
template <class Machine, class Sink, class SetupT, class Link>
struct ProgrammerRunFixture : ::testing::Test {
    std::shared_ptr<Link> link;
    std::unique_ptr<Machine> machine;
    Sink sink;
    SetupT setup;

    void TearDown() override { ProcessPostedGuiWork(); }
    // A new machine on `link` with a new window, once what the last one posted is delivered; the
    // setup stays.
    void NewMachine()
    {
        ProcessPostedGuiWork();
        machine = std::make_unique<Machine>(link);
        sink = Sink();
        machine->SetSink(&sink);
    }
    bool HasLine(const std::string& text) const
    {
        return std::find(sink.lines.begin(), sink.lines.end(), text) != sink.lines.end();
    }
    std::string LastLine() const { return sink.lines.empty() ? "" : sink.lines.back(); }
};

// The driver on the simulated network, opened before the machine's fixture is made and closed after
// its machine is gone.
struct SimNetworkFirst {
    SimDriver drv;
};

// A machine on `node` of the simulated network, its link counting bus time.
template <class Machine, class Sink, class SetupT>
struct SimProgrammerFixture : SimNetworkFirst, ProgrammerRunFixture<Machine, Sink, SetupT, SimTimeLink> {
    explicit SimProgrammerFixture(uint8_t node) : node(node) { this->link = std::make_shared<SimTimeLink>(); }

    uint8_t node;
    // While a sweep's run goes on: whether the driver stopped seeing the node, and whether the run
    // had programmed the drive by then.
    bool leftSeen = false;
    int doneWhenLeft = 0;
    // The steps of a sweep's run so far, the step by which the drive had taken the run's final reboot
    // command (-1 not yet), and the step before which the node went off the bus or was swapped for
    // another model (-1 none).
    int sweepStep = 0, rebootAtStep = -1, leftAtStep = -1, swappedAtStep = -1;
    // Whether the drive has taken the run's final reboot command (the machine's own test).
    std::function<bool()> rebootTaken = [this] { return this->machine->ProgrammingDone() == 1; };
    // The machine's states that send the final reboot command and wait for its answer.
    std::function<bool(int32_t state)> rebootState = [](int32_t) { return false; };
    // The state before each step of a sweep's run, and of its undisturbed run.
    std::vector<int32_t> stepStates, undisturbedStates;

    void TearDown() override
    {
        ProcessPostedGuiWork();
        FreeNodeOd(CO_OD[node]);
        ClearTextBases();
    }
    std::string Mode() { return drv.Sim("node " + std::to_string(node) + " boot mode"); }
    // Steps a started run every 2 ms of bus time while `more` holds, nothing delivered meanwhile.
    void StepsWhile(const std::function<bool()>& more)
    {
        while (more()) {
            this->machine->Step();
            drv.Advance(2);
        }
    }
    // The sweep of a programmer's run (FaultSweep.h): `start` makes fresh drives and starts the run,
    // `check` is the invariant. A step is 2 ms of bus time; the run's last step is its state 0's
    // entry, after which what it posted is delivered. Its progress: a new state, a new block or a
    // request for another object than the one before, so that a poll or a wait that asks the same
    // thing again is a quiet stretch.
    SweepRun ProgrammerSweep(std::function<void()> start, std::function<void(const std::string&)> check)
    {
        auto seen = std::make_shared<std::pair<size_t, uint64_t>>();  // requests looked at, changes among them
        SweepRun run;
        run.start = [this, seen, start = std::move(start)] {
            start();
            *seen = {this->link->requests.size(), 0};
            leftSeen = false;
            sweepStep = 0;
            rebootAtStep = leftAtStep = swappedAtStep = -1;
            stepStates.clear();
        };
        run.step = [this] {
            stepStates.push_back(this->machine->State());
            this->machine->Step();
            drv.Advance(2);
            if (rebootAtStep < 0 && rebootTaken()) rebootAtStep = sweepStep;
            ++sweepStep;
            if (!leftSeen && !this->machine->Idle() && !this->link->Present(node)) {
                leftSeen = true;
                doneWhenLeft = this->machine->ProgrammingDone();
            }
            if (!this->machine->Idle()) return true;
            this->machine->Step();
            ProcessPostedGuiWork();
            return false;
        };
        run.progress = [this, seen] {
            const auto& requests = this->link->requests;
            for (; seen->first < requests.size(); ++seen->first)
                if (seen->first == 0 || requests[seen->first] != requests[seen->first - 1]) ++seen->second;
            return uint64_t(uint32_t(this->machine->State())) << 48 ^ uint64_t(this->link->blocks) << 32 ^ seen->second;
        };
        run.check = [this, check = std::move(check)](const std::string& where) {
            if (where == "undisturbed") undisturbedStates = stepStates;
            check(where);
        };
        return run;
    }
    // The faults of a programmer's sweep: the bootloader starting over unseen, a power cycle, the
    // user's Stop.
    std::vector<DriveFault> ProgrammerFaults()
    {
        return {DriveFaults::BootReset(node), DriveFaults::Reboot(node),
                DriveFaults::Stop([this] { this->machine->Stop(); })};
    }
    // The faults of a sweep that takes the node from the run: a restart as another model right before
    // each step of the final reboot command (the sweep's stride aside: the drive the command goes to
    // must be the one programmed; first, so that its runs start from drives as the undisturbed run
    // left them), the drive off the bus past the driver's heartbeat time-out (5 s) and back, and a
    // restart as another model that is not identified.
    std::vector<DriveFault> NodeFaults()
    {
        std::vector<DriveFault> left = DriveFaults::NotingStep({DriveFaults::LeaveAndReturn(node, 3000)}, leftAtStep, sweepStep);
        std::vector<DriveFault> swapped = DriveFaults::NotingStep(
            {DriveFaults::RebootAsOtherUnidentified(node, drv.Dir()), DriveFaults::RebootAsOther(node, drv.Dir())},
            swappedAtStep, sweepStep);
        swapped[1].only = [this](int step) {
            return step < static_cast<int>(undisturbedStates.size()) && rebootState(undisturbedStates[static_cast<size_t>(step)]);
        };
        return {swapped[1], left[0], swapped[0]};
    }
    // The drive on the node is another one now: what the run did is not in its flash.
    bool Swapped() const { return swappedAtStep >= 0; }
    // The node was taken no earlier than the step that saw the drive take the final reboot command
    // (whose answer may have come before): the drive was programmed, and what runs after the reboot
    // is the new firmware's business (it may well be another model).
    bool TakenAfterTheReboot() const
    {
        return rebootAtStep >= 0 && std::max(leftAtStep, swappedAtStep) >= rebootAtStep;
    }
    // What a swept run may have done with its node taken from it: a run still going when the driver
    // stopped seeing the node ends saying so and reports no success it had not reached by then; no
    // other drive of the network had its flash touched or was put into its bootloader.
    void ExpectTheNodeKept(const std::vector<std::string>& lines)
    {
        if (leftSeen) {
            EXPECT_TRUE(HasLineIn(lines, "Ошибка: устройство (узел " + std::to_string(node) + ") пропало из сети"));
            if (doneWhenLeft == 0) {
                EXPECT_EQ(this->machine->ProgrammingDone(), 0);
                EXPECT_FALSE(HasLineIn(lines, "ПО контроллера успешно обновлено"));
            }
        }
        for (const int other : {3, 5, 9}) {
            if (other == node) continue;
            SCOPED_TRACE("node " + std::to_string(other));
            EXPECT_EQ(SimDriver::Sim("node " + std::to_string(other) + " boot mode"), "application");
            EXPECT_EQ(BootDump(drv.Dir(), other, 1), "");
        }
    }
    // Steps a started run every 2 ms of bus time until it is over (or `maxSteps`), then its state 0's
    // entry; what it posted is delivered.
    void StepsToEnd(int maxSteps)
    {
        for (int i = 0; i < maxSteps && !(i > 0 && this->machine->Idle()); ++i) {
            this->machine->Step();
            drv.Advance(2);
        }
        this->machine->Step();
        ProcessPostedGuiWork();
    }
};
