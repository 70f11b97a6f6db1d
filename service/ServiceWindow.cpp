#include "service/ServiceWindow.h"

namespace {
ServiceWindow* g_window = nullptr;
}

ServiceWindow& ServiceWin()
{
    static ServiceWindow none;
    return g_window ? *g_window : none;
}

ServiceWindow* SetServiceWindow(ServiceWindow* window)
{
    ServiceWindow* previous = g_window;
    g_window = window;
    return previous;
}
