// Supervision of the connection to the CAN driver: a state machine stepped once per main-timer
// tick. It opens the driver after a pause, waits for it to report, watches its health while
// connected, and on any failure removes the nodes, closes the driver and starts over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

enum TConnState : int32_t {
    CONN_OFF = 0,                // waiting for the start-up to finish
    CONN_WAIT_TIMEOUT = 1,       // pause before (re)opening the driver
    CONN_CONNECT = 2,            // open the driver (one step)
    CONN_CONNECT_WAIT_OPEN = 3,  // wait for the driver to report the result of opening
    CONN_CONNECTED = 4,          // connected; watch the driver's health
    CONN_DISCONNECT = 5,         // tear everything down and close the driver (one step)
};

// "CONN_OFF" ... "CONN_DISCONNECT"; "CONN_?" for any other value.
const char* ConnStateName(int32_t state);

// The connection record of the main window. Written and read on the GUI thread only.
struct TCANConnect {
    bool StartUpDone = false;
    int32_t NextState = CONN_OFF;  // the connection dialog writes CONN_DISCONNECT to reconnect
    int32_t State = CONN_OFF;
    int32_t PrevState = CONN_OFF;
    int32_t Ticks = 0;
    int32_t Entered = 0;
    int32_t DrvTickLast = 0;
    int32_t t_1ms_ticerStayCounter = 0;
};

// Time-outs of the machine and the bound on the driver's closing.
constexpr uint32_t kConnWaitBeforeOpenMs = 1000;
constexpr uint32_t kConnOpenTimeoutMs = 2000;
constexpr int32_t kDriverStallTicks = 10;  // the 11th unchanged tick fails
// How long each of the two waits for the closing driver may take (tests shorten it).
extern std::chrono::milliseconds DriverCloseBound;

// What a step needs from its surroundings (the main window, the network core).
struct ConnectActions {
    // Fills co_drv_params with the chosen adapter and its current values.
    std::function<void()> readDriverParams;
    // On entering CONN_CONNECTED: the "waiting for devices" label, the profile chosen anew.
    std::function<void()> connectedEntered;
    // Removes every node (tabs, request lists, dictionaries) and forgets which nodes were present.
    std::function<void()> removeAllNodes;
};

// One step. `intervalMs` is the main timer's current interval (time-outs count ticks of it).
void MUF_ConnectCalcStep(TCANConnect& c, uint32_t intervalMs, const ConnectActions& actions);

// The health check of a connected step: the reasons for failing, empty when the driver is well.
// Updates the stall counter and the last 1-ms counter in the record.
std::string ConnectedHealthReasons(TCANConnect& c, bool rebootOnCanError);
