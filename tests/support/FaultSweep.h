// The sweep of a long device operation: a short run of it on the simulated drives, undisturbed once
// to count its steps, then again with one fault fired right before each step, and one invariant
// checked at the end of every run.
//
//   SweepRun run;
//   run.start = [&] { ...fresh drives, the operation started... };
//   run.step = [&] { machine.Step(); SimDriver::Advance(2); return !machine.Idle(); };
//   run.check = [&](const std::string& where) { ...the invariant... };
//   SweepFaults(run, {DriveFaults::Reboot(3), DriveFaults::RebootHeld(3), DriveFaults::Stop(stop)});
//
// A step whose progress (a number the operation gives: its state, the requests it made) is the one
// of the step before lies in a quiet stretch; inside a stretch longer than eight steps before and
// three after, a fault meets nothing the steps around it do not, and is not fired there.
#pragma once

#include "support/SimDriver.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// A fault the sweep fires before a step: its name (in the failure's trace), what it does, and what
// undoes it (a silence ending) that many steps later; nothing undone when `clear` is empty.
// `only`, when given, names the steps (of the undisturbed run) the fault is fired before, among
// those the sweep fires its faults before, whatever its stride: a fault that matters at one place
// of the run only.
struct DriveFault {
    std::string name;
    std::function<void()> fire;
    std::function<void()> clear;
    int clearAfterSteps = 0;
    std::function<bool(int step)> only = {};
};

namespace DriveFaults {

inline std::string NodeCommand(int node, const std::string& what) { return "node " + std::to_string(node) + " " + what; }

// A power cycle: values from the non-volatile memory, silent for the start-up time (300 ms), then
// the boot-up message.
inline DriveFault Reboot(int node)
{
    return {"reboot", [node] { SimDriver::Sim(NodeCommand(node, "reboot")); }, {}, 0};
}

// A power cycle whose boot-up comes late: the drive stays silent for startupMs of bus time, longer
// than the driver tries one request, and sends its boot-up only then. The start-up time stays the
// drive's until its network is loaded anew (SimDriver::Prepare).
inline DriveFault RebootHeld(int node, int startupMs = 1500)
{
    return {"reboot, boot-up after " + std::to_string(startupMs) + " ms",
            [node, startupMs] {
                SimDriver::Sim(NodeCommand(node, "boot startup " + std::to_string(startupMs)));
                SimDriver::Sim(NodeCommand(node, "reboot"));
            },
            {}, 0};
}

// The nodes a restart whose boot-up was lost has hit in this run: the driver starts such a node again
// once its heartbeat has shown the fall, but only a node its heartbeat has shown operational since
// shows the next such restart; StartUnstartedNodes powers them up afresh for the next run.
inline std::set<int>& UnstartedNodes()
{
    static std::set<int> nodes;
    return nodes;
}

// A power cycle whose boot-up message is lost on the bus: the drive's heartbeat, back in
// pre-operational, is all that shows the restart (the driver then starts it again); a sweep powers
// it up afresh with StartUnstartedNodes before its next run.
inline DriveFault RebootBootUpLost(int node)
{
    return {"reboot, boot-up lost", [node] {
                UnstartedNodes().insert(node);
                SimDriver::Sim(NodeCommand(node, "lose bootup"));
                SimDriver::Sim(NodeCommand(node, "reboot"));
            },
            {}, 0};
}

// The drives a restart whose boot-up was lost hit restart once more, their boot-up seen: the master
// starts them, and a heartbeat 0x1017 ms (1 s) after their start-up shows them operational
// (WaitStarted). False when there was none.
inline bool StartUnstartedNodes()
{
    const bool any = !UnstartedNodes().empty();
    for (int node : UnstartedNodes()) SimDriver::Sim(NodeCommand(node, "reboot"));
    UnstartedNodes().clear();
    return any;
}

// A loose cable: the drive browns out and goes off the bus in the same instant, and is back `awayMs`
// of bus time later. Its boot-up went while it was away, and so did the heartbeat right after it:
// the first heartbeat the master hears comes a heartbeat period (1 s) after the start-up, and until
// then the drive answers in its new life with nothing that shows the restart. Only a drive the
// driver has seen operational since it started it shows the restart by that heartbeat (WaitStarted);
// the driver starts it again then.
inline DriveFault LooseCable(int node, int awayMs = 400)
{
    return {"loose cable (reboot, off the bus for " + std::to_string(awayMs) + " ms)", [node, awayMs] {
                UnstartedNodes().insert(node);
                SimDriver::Sim(NodeCommand(node, "reboot"));
                SimDriver::Sim(NodeCommand(node, "leave " + std::to_string(awayMs)));
            },
            {}, 0};
}

// Whether the driver has seen the node's heartbeat show operational since it last started the node:
// only then does a restart whose boot-up is lost show (by the heartbeat's fall).
inline bool Started(int node)
{
    CO_NODE_LIFE life{};
    return dll_CO_get_node_life && dll_CO_get_node_life(static_cast<uint8_t>(node), &life) &&
           (life.flags & CO_NODE_LIFE_OPERATIONAL);
}

// Runs the bus until the driver has seen the node operational (a heartbeat period after its start, at
// most); false when it has not within maxMs. A sweep's start calls it, so that each run begins with a
// drive started after a boot-up the driver saw.
inline bool WaitStarted(int node, int maxMs = 3000) { return SimDriver::RunUntil([node] { return Started(node); }, maxMs); }

// The bootloader starts over and its boot-up never reaches the bus.
inline DriveFault BootReset(int node)
{
    return {"boot reset", [node] { SimDriver::Sim(NodeCommand(node, "boot reset")); }, {}, 0};
}

// The SDO server answers nothing for `steps` steps (heartbeats go on).
inline DriveFault Silence(int node, int steps)
{
    return {"silent for " + std::to_string(steps) + " steps", [node] { SimDriver::Sim(NodeCommand(node, "silent on")); },
            [node] { SimDriver::Sim(NodeCommand(node, "silent off")); }, steps};
}

// The next SDO frame of a kind ("initiate", "segment", ...) between master and drive is lost.
inline DriveFault LostFrame(int node, const std::string& kind)
{
    return {"lost " + kind, [node, kind] { SimDriver::Sim(NodeCommand(node, "lose " + kind)); }, {}, 0};
}

// The user's Stop (or whatever ends the run from the program's side).
inline DriveFault Stop(std::function<void()> stop) { return {"Stop", std::move(stop), {}, 0}; }

// The drive restarts as another device (new firmware, a replaced drive) within the heartbeat
// time-out: the network is loaded anew from the description (the shipped one unless given) with the
// node's model swapped (an SD-4 becomes an FC-7 and the other way round). Every drive of the
// description is powered up afresh; the others keep their models.
inline DriveFault RebootAsOther(int node, const std::filesystem::path& scratch,
                                const std::filesystem::path& description = SimDriver::NetworkFile())
{
    return {"restart as another model", [node, scratch, description] {
                std::ifstream in(description);
                std::stringstream text;
                text << in.rdbuf();
                std::string network = text.str();
                const std::string shipped = SimDriver::NetworkFile().parent_path().string() + "/";
                const std::regex drive("<drive node=\"" + std::to_string(node) + "\" model=\"([a-z0-9]+)\\.xml\"");
                std::smatch m;
                ASSERT_TRUE(std::regex_search(network, m, drive)) << "node " << node << " in " << description;
                const std::string other = m[1] == "fc7" ? "sd4" : "fc7";
                network.replace(static_cast<size_t>(m.position(1)), static_cast<size_t>(m.length(1)), other);
                if (other == "fc7") {
                    // An FC-7 has no SD card: the drive's card goes with its model.
                    const size_t begin = static_cast<size_t>(m.position(0));
                    const size_t end = network.find('>', begin);
                    const std::string element =
                        std::regex_replace(network.substr(begin, end - begin), std::regex(" sdcard=\"[^\"]*\""), "");
                    network.replace(begin, end - begin, element);
                }
                // The models are looked for beside the description: it names the shipped ones whole.
                network = std::regex_replace(network, std::regex("model=\"([a-z0-9_]+\\.xml)\""),
                                             "model=\"" + shipped + "$1\"");
                network = std::regex_replace(network, std::regex("sdcard=\"([a-z0-9_]+)\""), "sdcard=\"" + shipped + "$1\"");
                const std::filesystem::path file = scratch / "restarted-as-another.xml";
                std::ofstream(file) << network;
                SimDriver::Sim("network load " + file.string());
            },
            {}, 0};
}

// The drive goes off the bus (a pulled cable) and comes back `steps` steps later with its state
// kept: a run must step past the heartbeat time-out within them for the node to be taken for gone
// (its tab then goes, and the neighbouring tab becomes current).
inline DriveFault LeaveAndReturn(int node, int steps)
{
    return {"off the bus for " + std::to_string(steps) + " steps",
            [node] { SimDriver::Sim(NodeCommand(node, "leave")); },
            [node] { SimDriver::Sim(NodeCommand(node, "return")); }, steps};
}

// The drive restarts as another device, as RebootAsOther does, and its identification fails: the
// new device refuses its product code (0x1018.02) for the next `refusals` reads.
inline DriveFault RebootAsOtherUnidentified(int node, const std::filesystem::path& scratch,
                                            const std::filesystem::path& description = SimDriver::NetworkFile(),
                                            int refusals = 10)
{
    DriveFault other = RebootAsOther(node, scratch, description);
    other.name = "restart as another model, not identified";
    other.fire = [fire = other.fire, node, refusals] {
        fire();
        SimDriver::Sim(NodeCommand(node, "abort 0x1018 2 0x08000000 " + std::to_string(refusals)));
    };
    return other;
}

// The faults, each noting in `firedAt` the run's step count `step` when it fires (a check that must
// tell a fault that fell after the run's last answer from one before it).
inline std::vector<DriveFault> NotingStep(std::vector<DriveFault> faults, int& firedAt, const int& step)
{
    for (DriveFault& f : faults)
        f.fire = [fire = f.fire, &firedAt, &step] {
            firedAt = step;
            fire();
        };
    return faults;
}

}  // namespace DriveFaults

// A short run of an operation.
struct SweepRun {
    // Fresh drives and the operation started; called before every run.
    std::function<void()> start;
    // One step of the run, with its bus time; false once the run has ended.
    std::function<bool()> step;
    // Optional: a number that changes whenever a step does something new (a state entered, a
    // request made). Without it a fault is fired before every step.
    std::function<uint64_t()> progress;
    // The invariant, checked after every run; `where` names the fault and the step.
    std::function<void(const std::string& where)> check;
    // A run that takes more steps than this is a run that never ends: a failure.
    int maxSteps = 200000;
    // Runs with a failure after which the sweep stops (the first ones tell the story).
    int maxFailingRuns = 3;
};

// Steps a started run to its end; the fault (if any) fired right before step `at`. The steps taken,
// or -1 when the run did not end within its bound.
inline int StepSweepRun(SweepRun& run, const DriveFault* fault, int at)
{
    int clearAt = -1;
    for (int i = 0; i < run.maxSteps; ++i) {
        if (fault && i == at) {
            fault->fire();
            if (fault->clear) clearAt = i + fault->clearAfterSteps;
        }
        if (i == clearAt) fault->clear();
        if (!run.step()) {
            if (clearAt > i) fault->clear();
            return i + 1;
        }
    }
    if (clearAt >= run.maxSteps) fault->clear();
    return -1;
}

// Starts and steps the run undisturbed; the steps a sweep fires its faults before (see above).
inline std::vector<int> SweepPositions(SweepRun& run)
{
    run.start();
    std::vector<bool> quiet;
    for (int i = 0; i < run.maxSteps; ++i) {
        const uint64_t before = run.progress ? run.progress() : 0;
        const bool going = run.step();
        quiet.push_back(run.progress && run.progress() == before);
        if (!going) break;
    }
    EXPECT_LT(static_cast<int>(quiet.size()), run.maxSteps) << "the undisturbed run never ended";
    std::vector<int> steps;
    const int n = static_cast<int>(quiet.size());
    for (int k = 0; k < n; ++k) {
        bool inside = k >= 8 && k + 3 < n;
        for (int j = k - 8; inside && j <= k + 3; ++j) inside = quiet[static_cast<size_t>(j)];
        if (!inside) steps.push_back(k);
    }
    return steps;
}

// Failures (and other results) the running test has recorded so far.
inline int SweepRecordedResults()
{
    return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

// The sweep: every fault before every step the undisturbed run gives (every `stride`-th of them, or
// those the fault's `only` names), one run each, the invariant checked after each. The undisturbed
// run is checked too.
inline void SweepFaults(SweepRun& run, const std::vector<DriveFault>& faults, int stride = 1)
{
    int results = SweepRecordedResults();
    const std::vector<int> steps = SweepPositions(run);
    ASSERT_FALSE(steps.empty());
    run.check("undisturbed");
    int failingRuns = SweepRecordedResults() > results ? 1 : 0;
    for (const DriveFault& fault : faults) {
        for (size_t s = 0; s < steps.size(); s += fault.only ? 1 : static_cast<size_t>(std::max(1, stride))) {
            const int at = steps[s];
            if (fault.only && !fault.only(at)) continue;
            const std::string where = fault.name + " before step " + std::to_string(at);
            SCOPED_TRACE(where);
            results = SweepRecordedResults();
            run.start();
            EXPECT_GE(StepSweepRun(run, &fault, at), 0) << "the run never ended";
            run.check(where);
            if (SweepRecordedResults() > results && ++failingRuns >= run.maxFailingRuns) {
                ADD_FAILURE() << "the sweep stopped after " << failingRuns << " failing runs";
                return;
            }
        }
    }
}

// The progress of a run for faults that matter only in a stretch of it (`within` tells whether the
// step about to run lies there; a restart that shows only by the drive's next heartbeat, a second
// after the drive answers again, matters only near the run's end): outside the stretch the run is
// one quiet stretch, so that a sweep with it fires its faults at the start of the run and within the
// stretch only.
inline std::function<uint64_t()> ProgressWithin(std::function<bool()> within, std::function<uint64_t()> progress)
{
    return [within = std::move(within), progress = std::move(progress)] {
        return within() ? uint64_t(1) << 63 | progress() : 0;
    };
}
