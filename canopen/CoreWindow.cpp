/*
 * Both functions delegate to the InstalledWindow template, instantiated for CoreWindow.
 */
#include "canopen/CoreWindow.h"

#include "common/InstalledWindow.h"

CoreWindow& CoreWin() { return InstalledWindow<CoreWindow>::Get(); }

CoreWindow* SetCoreWindow(CoreWindow* window) { return InstalledWindow<CoreWindow>::Set(window); }
