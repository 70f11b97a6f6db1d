// The device trigger: the condition the user chose (a source variable, a mode, a value or range and
// the share of the recording before the trigger point), resolved to an element of the current node,
// programmed into the drive's trigger object and armed; then watched until the drive reports that
// it fired. Stepped every 20 ms on the GUI thread; one SDO exchange at a time, nothing blocks. A
// programming, an armed trigger and a disarming act on the node that was current when they started,
// and only on it: once that drive has gone (off the network, restarted as another device, or another
// node's tab is current without a change of tab that resets the trigger) the trigger stops.
//
// The settings and the arming are written for the drive's life they were programmed in: the driver
// does not send them into a new life (CO_REQUEST_THIS_LIFE). A restart after the programming began
// ends the trigger in its error state, also one that had fired (its recording is gone with the
// restart, and so is the firing). A drive can answer in its new life before anything shows the
// restart (its boot-up lost), and so take the arming with nothing programmed: a trigger ended by a
// restart therefore disarms the drive once it answers again as the same device.
#pragma once

#include "canopen/DeviceHold.h"
#include "canopen/DriveLife.h"
#include "common/Language.h"

#include <atomic>
#include <cstdint>
#include <string>

class Toscilloscope;

// One SDO exchange with the trigger object, carried over calls: offer the request, then poll the
// driver's copy. Results: 0 done, 1 running, 2 refused too often (or no node), 3 no element or no
// copy of it, 4 no answer in time or too many failed answers.
class TriggerExchange {
public:
    enum Result : int { Done = 0, Running = 1, Refused = 2, NoElement = 3, Failed = 4 };
    static constexpr int kPollFactor = 3;
    static constexpr int kRetries = 32;
    static constexpr int kRefusals = 12;

    void Reset();
    // A read (value out) or a write (value in) of index.sub of the node. The poll limit of a
    // `patient` exchange counts only from the moment its request is on the wire: while the driver
    // keeps it queued behind the node's other transfers it waits. `flags` go with a write's request.
    Result Step(int node, uint16_t index, uint8_t sub, uint32_t& value, bool write, bool patient = false,
                uint8_t flags = 0);

private:
    bool polling_ = false;
    int refusals_ = 0;
    int polls_ = 0;
    int failures_ = 0;
};

// Modes (the code written to the drive): 0 off, 1-3 changes, 4-11 against one value, 12-13 a range.
inline constexpr int kTriggerModes = 14;
int TriggerValueFields(int mode);  // 0, 1 or 2

struct TOdElement;
// False when the text is a number the source element's raw range cannot hold (a text that is no
// number is not judged here): the drive would keep only the bits of its width and compare with
// another value.
bool TriggerValueInRange(const TOdElement& source, const std::string& text);
// The typed value as the source element's raw value (an empty text is 0); false when it does not
// convert or does not fit.
bool TriggerValueToRaw(const TOdElement& source, const std::string& text, int32_t& raw);

class TScopeTrigger {
public:
    enum : int8_t {
        Idle = 0,
        Armed = 1,
        Fired = 2,
        FiredNoData = 3,
        Error = 4,
        Program = 5,  // 5..11 write the settings
        Arm = 12,
        Disarm = 13,
    };
    // The step runs every this many milliseconds; the arming waits 250 ms after the settings.
    static constexpr int kTimerMs = 20;
    static constexpr int64_t kPrehistoryUnit = 167772;  // one percent of 2^24
    // The hint of the error state, and the journal's line, when the drive restarted under the trigger.
    static constexpr const char* kRestartedText = TRANSLATABLE("Триггер снят: устройство перезапущено");

    TScopeTrigger() { Reset(); }
    // A copy takes the settings only, in state 0.
    TScopeTrigger(const TScopeTrigger& other);
    TScopeTrigger& operator=(const TScopeTrigger& other);

    void Reset();

    // The description "[IIII.SS] name" of the source in the current node's dictionary, empty when
    // it cannot be resolved (an armed or fired drive is then disarmed). `scope` gives the channels
    // for a channel source. Also takes the drive's state over while idle or stopped.
    std::string ResolveSource(uint16_t triggerObject, const Toscilloscope* scope);
    // Starts programming and arming the current node; false when there is no trigger object or no
    // source.
    bool Activate(uint16_t triggerObject, const Toscilloscope* scope);
    // Starts disarming the current node; false when there is no trigger object. A trigger in its
    // error state has no firing: its time is cleared (a fired one keeps it for the capture that
    // follows).
    bool Deactivate(uint16_t triggerObject);
    // The trigger is in its error state because the drive restarted after it was programmed: a
    // restarted drive reads "fired" too, but its trigger is gone.
    bool Restarted() const { return restartError_; }
    // The trigger ended by a restart has yet to disarm its drive (it does so in its error state).
    bool Disarming() const { return disarmPending_; }
    // Why the trigger is in its error state when that was no failed exchange (the drive restarted
    // or is gone): the hint's text, empty otherwise.
    const std::string& StopCause() const { return stopCause_; }
    // One step; `node` is the current node. A trigger at work on another node stops.
    void TimerCalc(int node);

    int8_t state = Idle;
    int sourceType = 0;  // 0 an oscilloscope channel, 1 a dictionary object
    int channel = 0;
    uint16_t index = 0;
    uint16_t subIndex = 0;
    int8_t mode = 0;
    std::string minimum;  // as typed
    std::string maximum;
    int prehistory = 25;  // percent
    // When the drive reported the firing (0 none). The download reads and clears it.
    std::atomic<double> firedAt{0.0};
    uint16_t triggerIndex = 0;
    uint16_t srcIndex = 0;
    uint16_t srcSubIndex = 0;
    uint32_t rawMinimum = 0;
    uint32_t rawMaximum = 0;

private:
    void CopySettings(const TScopeTrigger& other);
    // One step of the exchange with subindex `sub` of the trigger object; the result is kept for
    // the log of the state changes.
    TriggerExchange::Result Exchange(int node, uint8_t sub, uint32_t& value, bool write, bool patient,
                                     uint8_t flags = 0);
    // Writes one value to the trigger object and goes on to `next` when it is done; `flags` go with
    // the request.
    void WriteStep(int node, uint8_t sub, uint32_t value, int8_t next, uint8_t flags = 0);
    // The error state of a trigger a restart ended: the drive disarmed once it answers again.
    void DisarmAfterRestart(int node);
    void Fail(TriggerExchange::Result r);
    // The drive's life watched from the programming on has ended: the error state, said once.
    void RestartSeen(int node);
    // Takes the current node as the one the work now started acts on.
    void HoldCurrentNode();
    // The work's drive is gone, restarted, or another node is current: the error state, the cause
    // said once. False while the work goes on with its drive (or there is no work).
    bool HeldNodeGone(int node);
    void Stop(const std::string& cause);
    void TickIdle(int node);
    void TickArmed(int node);
    void TickStopped(int node);
    void TickProgram(int node);
    void TickArm(int node);
    void TickDisarm(int node);

    struct Handler {
        const char* name;
        bool resetOnEntry;
        void (TScopeTrigger::*tick)(int node);
    };
    static const Handler& Of(int8_t state);

    TriggerExchange exchange_;
    TriggerExchange::Result lastResult_ = TriggerExchange::Done;  // of the step's exchange
    int8_t lastState_ = -1;
    int armCountdown_ = 0;
    // The drive's life from the start of the programming: a restart since then ends the trigger.
    DriveLife life_;
    bool restartError_ = false;
    bool disarmPending_ = false;
    std::string stopCause_;
    // The node the programming, arming or disarming started on, and its device.
    int node_ = 0;
    DeviceHold device_;
};

// The global trigger of the oscilloscope page.
extern TScopeTrigger ScopeTrigger;
