// A main window for the firmware windows, installed for the lifetime of the object.
#pragma once

#include "firmware/FirmwareWindow.h"

class FakeFirmwareWindow : public FirmwareWindow {
public:
    FakeFirmwareWindow() : previous_(SetFirmwareWindow(this)) {}
    ~FakeFirmwareWindow() override { SetFirmwareWindow(previous_); }
    FakeFirmwareWindow(const FakeFirmwareWindow&) = delete;
    FakeFirmwareWindow& operator=(const FakeFirmwareWindow&) = delete;

    std::string ProductName() const override { return productName; }
    void SetProgrammerBusy(int programmer, bool busy, int /*node*/) override { this->busy[programmer & 3] = busy; }
    bool ProgrammerRunning(int programmer) const override { return busy[programmer & 3]; }

    std::string productName = "Movara";
    bool busy[4] = {};

private:
    FirmwareWindow* previous_;
};
