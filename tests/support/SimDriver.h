// Opens the real driver library, bound the way the program binds it, on its simulated network of
// drives (the shipped description: drives 3 and 5 of one product, 9 of another) with virtual time:
// nothing moves until the test advances the clock. The working directory is a scratch folder for
// the dictionary cache and the CAN logs; every fixture starts from freshly powered drives.
//
//   SimDriver drv;                       // open, nodes not yet seen
//   drv.Advance(1500);                   // 1.5 s of bus time: heartbeats arrive
//   drv.Sim("node 5 leave");             // fault injection, see driver/README.md
//   ASSERT_TRUE(drv.RunUntil([&] { return ...; }, 2000));
//
// With SimClock::Real the driver runs on the wall clock (a real adapter, another process's bus):
// Advance and RunUntil then wait instead of stepping, with the same bounds.
#pragma once

#include "canopen/DriverBinding.h"
#include "canopen/DriverParams.h"

#include <QTemporaryDir>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>

enum class SimClock { Virtual, Real };

class SimDriver {
public:
    static std::filesystem::path LibraryFile() { return std::filesystem::path(MOVARA_BIN_DIR) / kDriverLibraryName; }
    static std::filesystem::path NetworkFile() { return std::filesystem::path(MOVARA_BIN_DIR) / "simnet" / "network.xml"; }

    // Binds the library (once per process) and prepares a fresh network on virtual time.
    static void Prepare(SimClock clock = SimClock::Virtual)
    {
        if (!dll_CO_drv_init) {
            ASSERT_TRUE(BindDriverLibraryFile(LibraryFile()));
        }
        RealTime() = clock == SimClock::Real;
        Sim(RealTime() ? "time real" : "time virtual");
        Sim("adapter fail off");
        Sim("bus error 0");
        Sim("timer freeze off");
        Sim("network load " + NetworkFile().string());
    }

    explicit SimDriver(CO_DRV_PARAMS params = DefaultDriverParams(CO_ADAPTER_SIMULATED), bool waitOpen = true,
                       SimClock clock = SimClock::Virtual)
        : previousDir_(std::filesystem::current_path())
    {
        EXPECT_TRUE(dir_.isValid());
        std::filesystem::current_path(Dir());
        Prepare(clock);
        EXPECT_TRUE(dll_CO_drv_init(&params, DriverLogger()));
        if (waitOpen) {
            // A real adapter connects in the background; the simulated one opens after 20 ms.
            EXPECT_TRUE(RunUntil([] {
                int status = -1;
                CheckDriverStatus(status);
                return status == 0;
            }, RealTime() ? 5000 : 100));
        }
    }
    ~SimDriver()
    {
        if (dll_CO_drv_close) dll_CO_drv_close();
        RealTime() = false;
        std::error_code ec;
        std::filesystem::current_path(previousDir_, ec);
    }
    SimDriver(const SimDriver&) = delete;
    SimDriver& operator=(const SimDriver&) = delete;

    std::filesystem::path Dir() const { return std::filesystem::path(dir_.path().toStdString()); }

    // Runs a command of the simulated network; a failing command fails the test.
    static std::string Sim(const std::string& command)
    {
        std::string reply;
        EXPECT_EQ(SimCommand(command, &reply), 0) << command << ": " << reply;
        return reply;
    }
    static void Advance(int ms)
    {
        if (RealTime()) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        else Sim("time advance " + std::to_string(ms));
    }
    // Advances 1 ms at a time until the condition holds; false after maxMs of bus time.
    static bool RunUntil(const std::function<bool()>& condition, int maxMs)
    {
        for (int t = 0; t <= maxMs; ++t) {
            if (condition()) return true;
            Advance(1);
        }
        return false;
    }

    static bool Present(int node)
    {
        CO_NODES_PRESENCE p{};
        return dll_CO_get_nodes_presence(&p) && (p.word[node / 32] >> (node % 32) & 1u);
    }
    // Identifies the node (it must be present); the identity as the driver reports it.
    static CO_NODE_INFO Identify(uint8_t node)
    {
        CO_NODE_INFO info{};
        EXPECT_TRUE(dll_CO_init_load_node_info(node));
        EXPECT_TRUE(RunUntil([&] { return dll_CO_get_node_info(node, &info) != 0; }, 5000));
        return info;
    }
    // Loads the node's dictionary from the node; true once it is in the driver.
    static bool LoadFromNode(uint8_t node, bool block = true, int maxMs = 20000)
    {
        if (!dll_CO_init_LOFN(node, block ? 1 : 0)) return false;
        CO_LOFN_STATE state{};
        CO_LOFN_MESSAGE message{};
        const bool ended = RunUntil([&] {
            dll_CO_get_LOFN_status(node, &state, &message);
            return state.finished == 1 && state.running == 0;
        }, maxMs);
        EXPECT_STREQ(message.text, "");
        return ended && message.text[0] == 0;
    }
    // Absolute index of index.sub in the driver's copy of the node's dictionary, -1 when absent.
    static int32_t Find(uint8_t node, uint32_t index, uint32_t sub)
    {
        const int32_t n = dll_CO_get_OD_size(node);
        for (int32_t i = 0; i < n; ++i) {
            CO_OD_ELEM e{};
            if (dll_CO_get_OD_elem(node, i, &e) && e.index == index && e.subindex == sub) return i;
        }
        return -1;
    }
    // One SDO exchange on an element, waited for; the element copy at its end.
    static CO_OD_ELEM Exchange(uint8_t node, int32_t abs, uint8_t operation, uint32_t value = 0, int maxMs = 10000)
    {
        CO_REQUEST r{};
        r.node = node;
        r.abs_index = abs;
        r.operation = operation;
        r.value = value;
        EXPECT_TRUE(dll_CO_SDO_request(&r));
        CO_OD_ELEM e{};
        RunUntil([&] { return dll_CO_get_OD_elem(node, abs, &e) && e.updating != CO_UPDATING_QUEUED &&
                              e.updating != CO_UPDATING_RUNNING; }, maxMs);
        return e;
    }

private:
    static bool& RealTime()
    {
        static bool real = false;
        return real;
    }

    QTemporaryDir dir_;
    std::filesystem::path previousDir_;
};
