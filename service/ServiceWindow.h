// What the device services ask of the main window. They know nothing of its widgets: the main
// window implements this, the program's start-up installs it, tests install a recording fake.
// GUI thread; a method a window does not override does nothing.
#pragma once

#include <string>

class ServiceWindow {
public:
    virtual ~ServiceWindow() = default;

    // The TCP relay's status panel, shown from the relay's first tick on: "S" lit while the server
    // listens, "T" while a client was written since the last tick, "R" while a client sent
    // something; the hint of the panel.
    virtual void ShowTcpStatus(bool /*listening*/, bool /*transmit*/, bool /*receive*/, const std::string& /*hint*/) {}
};

// The window the services talk to: the one installed, else one that shows nothing.
ServiceWindow& ServiceWin();
// Installs a window (nullptr: none); returns the one installed before.
ServiceWindow* SetServiceWindow(ServiceWindow* window);
