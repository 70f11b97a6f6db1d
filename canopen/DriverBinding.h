// Binding of the driver library: the entry table (one pointer per entry point, named after it with
// the prefix dll), the records the program keeps, closing the driver, and the driver status check.
// The table is filled once at start-up; tests may fill it with fakes instead.
#pragma once

#include "CAN_OPEN_DLL.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#define CO_DLL_ENTRY(name) extern decltype(&::name) dll##name;
CO_DRIVER_ENTRY_POINTS(CO_DLL_ENTRY)
CO_DRIVER_EXTENSIONS(CO_DLL_ENTRY)
#undef CO_DLL_ENTRY

// The driver statistic, refilled on every connected tick.
extern CO_DRV_STATISTIC co_drv_statistic;
// The record handed to _CO_drv_init; all zero until the first connection step fills it.
extern CO_DRV_PARAMS co_drv_params;

// File name of the library in the executable's folder.
constexpr const char* kDriverLibraryName = "libCAN_OPEN_DLL.so";

// Loads the library from the executable's folder and fills the entry table. On failure the user
// has been told (missing library, or missing entry point) and the result is false.
bool BindDriverLibrary();
bool BindDriverLibraryFile(const std::filesystem::path& file);
// Empties the entry table (tests).
void ClearDriverTable();

// Ends the driver at shutdown; waits, polling every 10 ms and at most maxWait per wait, until it
// reports neither closing nor open. False when a wait reached its bound (logged at level 2).
bool DriverClose(std::chrono::milliseconds maxWait = std::chrono::seconds(5));
// The same without the OnDriverClosing hook: the connection supervision closes the driver after it
// has removed every node itself.
bool DriverCloseWait(std::chrono::milliseconds maxWait);
// 0 while the adapter channel and the CANopen layer are open without error, else -1.
void CheckDriverStatus(int& status);
int GetOdSize(uint8_t node);

// The program's debug log as the library receives it in _CO_drv_init.
const CO_LOGGER* DriverLogger();

// Runs a command of the simulated network (driver/README.md) in the bound library; -1 when the
// library has no simulated network or the command failed.
int SimCommand(const std::string& command, std::string* reply = nullptr);

// Run by DriverClose before the driver is closed; by default ReleaseCurrentNode (RequestLayer.h):
// the current node's dictionary model is freed and its request lists emptied.
extern std::function<void()> OnDriverClosing;
// Where binding failures go into the error journal (text, blink); logs "Node ?: text" until the
// journal installs itself.
extern std::function<void(const std::string& text, bool blink)> BindingReportError;
