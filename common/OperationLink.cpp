/*
 * Carries work from other threads to the GUI thread and drops it once the link is destroyed. Each
 * posted closure shares ownership of a small state object that outlives the link, and checks its
 * alive flag before acting.
 */
#include "common/OperationLink.h"

#include "common/GuiThread.h"

std::function<bool()> TurboCheckedHook;
std::function<void(bool)> SetTurboCheckedHook;

// Touched only on the GUI thread: by the posted work and by the link's destructor.
struct OperationLink::Shared {
    bool alive = true;
    bool turboSaved = false;  // switched off, to be put back
    bool turboWas = false;
};

namespace {

void PutTurboBack(bool& saved, bool was)
{
    if (!saved) return;
    // Cleared before the hook runs, so the box is put back once per save.
    saved = false;
    if (SetTurboCheckedHook) SetTurboCheckedHook(was);
}

}  // namespace

OperationLink::OperationLink() : shared_(std::make_shared<Shared>()) {}

OperationLink::~OperationLink()
{
    shared_->alive = false;
    // Called directly, since posted work would now find alive false and do nothing.
    PutTurboBack(shared_->turboSaved, shared_->turboWas);
}

void OperationLink::Post(std::function<void()> work)
{
    RunOnGuiThread([shared = shared_, work = std::move(work)] {
        if (shared->alive) work();
    });
}

void OperationLink::SaveTurbo()
{
    RunOnGuiThread([shared = shared_] {
        // A second save would remember the box as already switched off.
        if (!shared->alive || shared->turboSaved) return;
        shared->turboWas = TurboCheckedHook && TurboCheckedHook();
        shared->turboSaved = true;
        if (SetTurboCheckedHook) SetTurboCheckedHook(false);
    });
}

void OperationLink::RestoreTurbo()
{
    RunOnGuiThread([shared = shared_] {
        if (shared->alive) PutTurboBack(shared->turboSaved, shared->turboWas);
    });
}
