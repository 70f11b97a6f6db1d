/*
 * A small state machine picks the programmer from up to three sources in a fixed order: the
 * profile's number, then two device objects. Start() settles it or enters the first read; Step()
 * advances the current read through ReadStep() and, when that ends undecided, enters the next or
 * finishes. After the reset in Start(), the state changes in Enter() and Finish(), and result_
 * stays PROGRAMMER_NONE until a table decides.
 */
#include "firmware/ProgrammerChoice.h"

#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "canopen/SdoSteps.h"
#include "common/Logger.h"
#include "firmware/BootloaderObjects.h"

namespace {

const char* StateName(TProgrammerChoice::State state)
{
    switch (state) {
    case TProgrammerChoice::CHOICE_IDLE: return "CHOICE_IDLE";
    case TProgrammerChoice::CHOICE_READ_VERSION: return "CHOICE_READ_VERSION";
    case TProgrammerChoice::CHOICE_READ_CPU_ID: return "CHOICE_READ_CPU_ID";
    case TProgrammerChoice::CHOICE_DONE: return "CHOICE_DONE";
    }
    return "?";
}

}  // namespace

int ProgrammerOfCpuType(int32_t cpuType)
{
    switch (cpuType) {
    case 0:
    case 1:
    case 2:
    case 4: return PROGRAMMER_V1;
    case 3: return PROGRAMMER_V2;
    default: return PROGRAMMER_NONE;
    }
}

int ProgrammerOfVersionObject(uint32_t value)
{
    switch (value) {
    case 0:
    case 1: return PROGRAMMER_V1;
    case 2: return PROGRAMMER_V2;
    default: return PROGRAMMER_NONE;
    }
}

int ProgrammerOfCpuId(uint32_t value)
{
    switch (value) {
    case 0:
    case 2:
    case 250:
    case 61441: return PROGRAMMER_V1;
    case 249:
    case 255: return PROGRAMMER_V2;
    default: return PROGRAMMER_NONE;
    }
}

void TProgrammerChoice::Start(uint8_t node, std::optional<int32_t> profileCpuType)
{
    *this = TProgrammerChoice();
    node_ = node;
    // A profile number outside the table falls through to the device: 3 ends here with programmer
    // v2, while 7 goes on to the version read.
    if (profileCpuType) {
        const int chosen = ProgrammerOfCpuType(*profileCpuType);
        if (chosen != PROGRAMMER_NONE) {
            LogLineF(5, "TProgrammerChoice::Start: node %d: the profile's CPU type %d chooses programmer v%d", node,
                     *profileCpuType, chosen);
            Finish(chosen);
            return;
        }
    }
    Enter(CHOICE_READ_VERSION);
}

// Each read begins with a fresh budget of steps and no request taken. A missing version object
// leads straight to the CPU read, so this may call itself once; with both missing, the choice is
// done before Start() returns.
void TProgrammerChoice::Enter(State state)
{
    state_ = state;
    offered_ = false;
    attempts_ = 0;
    const int32_t sub = state == CHOICE_READ_VERSION ? boot::SUB_VERSION : boot::SUB_CPU_ID;
    abs_ = FindOdElement(boot::kBootIndex, sub, CO_OD[node_]);
    LogLineF(5, "TProgrammerChoice: %s (node %d, element %d)", StateName(state), node_, abs_);
    if (abs_ >= 0) return;
    // Without the object there is nothing to ask the device.
    if (state == CHOICE_READ_VERSION) Enter(CHOICE_READ_CPU_ID);
    else Finish(PROGRAMMER_NONE);
}

void TProgrammerChoice::Finish(int result)
{
    state_ = CHOICE_DONE;
    result_ = result;
    LogLineF(5, "TProgrammerChoice: %s: programmer %d%s", StateName(state_), result, abandoned_ ? " (abandoned)" : "");
}

bool TProgrammerChoice::Step()
{
    if (!Running()) return false;
    // abs_ was looked up in this node's dictionary, so it is used only while that node is current
    // and ready; otherwise the choice ends before the driver is called again.
    if (CurrentNode.load() != node_ || CO_OD[node_].ready != 1) {
        abandoned_ = true;
        Finish(PROGRAMMER_NONE);
        return false;
    }
    ++steps_;
    const bool version = state_ == CHOICE_READ_VERSION;
    if (!ReadStep(version ? boot::SUB_VERSION : boot::SUB_CPU_ID, version ? &ProgrammerOfVersionObject : &ProgrammerOfCpuId))
        return true;
    if (result_ != PROGRAMMER_NONE) Finish(result_);
    else if (version) Enter(CHOICE_READ_CPU_ID);
    else Finish(PROGRAMMER_NONE);
    return Running();
}

bool TProgrammerChoice::ReadStep(uint32_t subindex, int (*decide)(uint32_t))
{
    // The offer and the wait share one count. If the request is taken on step 3, steps 4 to 100
    // poll, which leaves 97 polls; at the 10 ms step a read lasts about a second at most.
    ++attempts_;
    const bool lastAttempt = attempts_ >= kChoiceAttempts;
    if (!offered_) {
        // The driver refuses while its request queue is full; the next step offers again.
        offered_ = OfferSdoRead(node_, abs_);
        if (!offered_ && lastAttempt)
            LogLineF(3, "TProgrammerChoice: node %d: the driver refused every read of 0x2701.%02X", node_, subindex);
        return lastAttempt;
    }
    int32_t value = 0;
    switch (PollSdoAnswer(node_, abs_, value)) {
    case SdoPoll::Pending:
        if (lastAttempt) LogLineF(3, "TProgrammerChoice: node %d: no answer to 0x2701.%02X in time", node_, subindex);
        return lastAttempt;
    case SdoPoll::Done:
        result_ = decide(static_cast<uint32_t>(value));
        LogLineF(5, "TProgrammerChoice: node %d: 0x2701.%02X = %u", node_, subindex, static_cast<uint32_t>(value));
        return true;
    default:
        // An abort, a time-out or no copy: this object tells nothing.
        LogLineF(4, "TProgrammerChoice: node %d: 0x2701.%02X could not be read", node_, subindex);
        return true;
    }
}
