// Work that a timer thread wants done on the GUI thread (widgets, message boxes, callbacks) goes
// through here: queued, and carried out in the order it was posted.
#pragma once

#include <functional>

void RunOnGuiThread(std::function<void()> work);
bool IsGuiThread();
// Runs everything already posted (tests and shutdown use it).
void ProcessPostedGuiWork();
