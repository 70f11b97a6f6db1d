/*
 * Both functions forward to the one InstalledWindow holder for the ServiceWindow type.
 */
#include "service/ServiceWindow.h"

#include "common/InstalledWindow.h"

ServiceWindow& ServiceWin() { return InstalledWindow<ServiceWindow>::Get(); }

ServiceWindow* SetServiceWindow(ServiceWindow* window) { return InstalledWindow<ServiceWindow>::Set(window); }
