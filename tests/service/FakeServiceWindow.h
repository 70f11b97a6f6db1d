// A main window for the device services that records what it was asked, installed for the
// lifetime of the object.
#pragma once

#include "service/ServiceWindow.h"

#include <string>

class FakeServiceWindow : public ServiceWindow {
public:
    FakeServiceWindow() : previous_(SetServiceWindow(this)) {}
    ~FakeServiceWindow() override { SetServiceWindow(previous_); }
    FakeServiceWindow(const FakeServiceWindow&) = delete;
    FakeServiceWindow& operator=(const FakeServiceWindow&) = delete;

    void ShowTcpStatus(bool on, bool sent, bool received, const std::string& text) override
    {
        ++tcpUpdates;
        listening = on;
        transmit = sent;
        receive = received;
        hint = text;
    }

    int tcpUpdates = 0;
    bool listening = false;
    bool transmit = false;
    bool receive = false;
    std::string hint;

private:
    ServiceWindow* previous_;
};
