// The GUI side of a long device operation that steps on a timer thread: the work it hands to the
// GUI thread (progress and end callbacks, the main window's "Турбо" box), cut off when the
// operation is deleted, so that nothing queued earlier reaches a deleted operation or its owner.
//
// Every operation that runs the drive switches "Турбо" (the main loop's 25 ms polling) off for its
// run and back afterwards. The main window installs the two hooks; without them (tools, tests that
// do not care) nothing is switched.
#pragma once

#include <functional>
#include <memory>

// GUI thread only.
extern std::function<bool()> TurboCheckedHook;
extern std::function<void(bool)> SetTurboCheckedHook;

class OperationLink {
public:
    OperationLink();
    // GUI thread. Work posted and not yet run is dropped; a "Турбо" box switched off and not yet
    // put back is put back now.
    ~OperationLink();
    OperationLink(const OperationLink&) = delete;
    OperationLink& operator=(const OperationLink&) = delete;

    // Any thread: the work runs on the GUI thread, in the order posted, unless the link is gone.
    void Post(std::function<void()> work);
    // Any thread: remember the "Турбо" box and switch it off / put it back as remembered. Both run
    // on the GUI thread in the order of the calls.
    void SaveTurbo();
    void RestoreTurbo();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};
