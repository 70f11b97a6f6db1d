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

    std::string productName = "Movara";

private:
    FirmwareWindow* previous_;
};
