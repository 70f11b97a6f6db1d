#include "scope/ScopeTrigger.h"

#include "canopen/DeviceList.h"
#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/SdoSteps.h"
#include "canopen/TypeWord.h"
#include "canopen/ValueEntry.h"
#include "canopen/ValueTexts.h"
#include "common/DateTime.h"
#include "common/Helpers.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "scope/Oscilloscope.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

TScopeTrigger ScopeTrigger;

namespace {

const TNodeRecord* ReadyNode(int node)
{
    if (node < 0 || node >= kNodeCount || !CO_OD[size_t(node)].ready) return nullptr;
    return &CO_OD[size_t(node)];
}

int32_t FindElement(int node, uint16_t index, uint8_t sub)
{
    const TNodeRecord* od = ReadyNode(node);
    return od ? FindOdElement(index, sub, *od) : -1;
}

// The driver holds the element's request in the node's queue, not yet on the wire.
bool RequestQueued(int node, int32_t absIndex)
{
    CO_OD_ELEM copy{};
    return dll_CO_get_OD_elem && dll_CO_get_OD_elem(uint8_t(node), absIndex, &copy) &&
           copy.updating == CO_UPDATING_QUEUED;
}

}  // namespace

int TriggerValueFields(int mode)
{
    if (mode >= 4 && mode <= 11) return 1;
    if (mode == 12 || mode == 13) return 2;
    return 0;
}

bool TriggerValueInRange(const TOdElement& e, const std::string& text)
{
    double number = 0;
    if (!TryStrToFloat(NormalizeDecimalSeparator(text), number)) return true;  // no number: not this check's
    const uint16_t w = e.type;
    auto within = [&](double low, double high) { return number >= low && number <= high; };
    switch (TypeKind(w)) {
    case KIND_FLOAT: {
        ScaleDescriptor sd;
        DecodeScaleDescriptor(sd, static_cast<int16_t>(e.scaleFormat), e.scaleBase);
        if (w & 0x0800) number /= sd.scale;
        return within(-std::numeric_limits<float>::max(), std::numeric_limits<float>::max());
    }
    case KIND_BITS: {
        const int width = BitFieldWidth(w);
        return width == 0 || within(0, std::ldexp(1.0, width) - 1);
    }
    case KIND_IQ: {
        ScaleDescriptor sd;
        DecodeScaleDescriptor(sd, static_cast<int16_t>(e.scaleFormat), e.scaleBase);
        number = std::trunc(number / sd.scale * std::ldexp(1.0, w & 0x1F));
        return IqIs16Bit(w) ? within(INT16_MIN, INT16_MAX) : within(INT32_MIN, INT32_MAX);
    }
    default:
        number = std::trunc(number);
        switch (IntegerType(w)) {
        case INT_U8: return within(0, UINT8_MAX);
        case INT_I8: return within(INT8_MIN, INT8_MAX);
        case INT_U16: return within(0, UINT16_MAX);
        case INT_I16: return within(INT16_MIN, INT16_MAX);
        case INT_U32: return within(0, UINT32_MAX);
        case INT_I32: return within(INT32_MIN, INT32_MAX);
        default: return within(INT32_MIN, UINT32_MAX);  // either reading of its 32 bits
        }
    }
}

bool TriggerValueToRaw(const TOdElement& e, const std::string& text, int32_t& raw)
{
    return ParseElementText(&e, text, raw, true) && (text.empty() || TriggerValueInRange(e, text));
}

// ---- the exchange -------------------------------------------------------------------------------

void TriggerExchange::Reset()
{
    polling_ = false;
    refusals_ = 0;
    polls_ = 0;
    failures_ = 0;
}

TriggerExchange::Result TriggerExchange::Step(int node, uint16_t index, uint8_t sub, uint32_t& value, bool write,
                                              bool patient, uint8_t flags)
{
    if (node < 1) {
        Reset();
        return Refused;
    }
    // No element, no request: the driver is never asked for element -1.
    const int32_t abs = FindElement(node, index, sub);
    if (abs < 0) {
        polling_ = false;
        return NoElement;
    }
    if (!polling_) {
        const bool accepted = write ? OfferSdoWrite(uint8_t(node), abs, value, flags) : OfferSdoRead(uint8_t(node), abs);
        if (!accepted) return ++refusals_ >= kRefusals ? Refused : Running;
        polling_ = true;
        polls_ = 0;
        return Running;
    }
    // Behind the node's other transfers the request has not reached the wire: its time has not
    // begun. On the wire it gets the poll limit like any other.
    if (patient && RequestQueued(node, abs)) return Running;
    if (++polls_ > 4 * kPollFactor) {
        polling_ = false;
        refusals_ = 0;
        return Failed;
    }
    int32_t answer = 0;
    switch (PollSdoAnswer(uint8_t(node), abs, answer)) {
    case SdoPoll::DriverFailed:
        polling_ = false;
        refusals_ = 0;
        return NoElement;
    case SdoPoll::Done:
        if (!write) value = static_cast<uint32_t>(answer);
        failures_ = 0;
        polling_ = false;
        refusals_ = 0;
        return Done;
    case SdoPoll::ErrorAnswer:
    case SdoPoll::TimedOut:
        polling_ = false;
        refusals_ = 0;
        return ++failures_ > kRetries ? Failed : Running;
    case SdoPoll::Pending: break;
    }
    return Running;
}

// ---- settings -----------------------------------------------------------------------------------

TScopeTrigger::TScopeTrigger(const TScopeTrigger& other)
{
    Reset();
    CopySettings(other);
}

TScopeTrigger& TScopeTrigger::operator=(const TScopeTrigger& other)
{
    if (this != &other) CopySettings(other);
    return *this;
}

void TScopeTrigger::CopySettings(const TScopeTrigger& other)
{
    sourceType = other.sourceType;
    channel = other.channel;
    index = other.index;
    subIndex = other.subIndex;
    mode = other.mode;
    minimum = other.minimum;
    maximum = other.maximum;
    prehistory = other.prehistory;
    state = Idle;
    restartError_ = false;
    // The trigger now belongs to another node's tab: a disarm still owed to the drive before is
    // not sent (the tab's change left that drive).
    disarmPending_ = false;
    stopCause_.clear();
}

void TScopeTrigger::Reset()
{
    sourceType = 0;
    channel = 0;
    index = 0;
    subIndex = 0;
    mode = 0;
    minimum.clear();
    maximum.clear();
    prehistory = 25;
    srcIndex = 0;
    srcSubIndex = 0;
    state = Idle;
    firedAt = 0.0;
    restartError_ = false;
    disarmPending_ = false;
    stopCause_.clear();
}

void TScopeTrigger::HoldCurrentNode()
{
    node_ = CurrentNode.load();
    device_ = DeviceHold::Of(node_);
    restartError_ = false;
    disarmPending_ = false;  // the programming or the disarming that starts writes .01 itself
    stopCause_.clear();
}

std::string TScopeTrigger::ResolveSource(uint16_t triggerObject, const Toscilloscope* scope)
{
    triggerIndex = triggerObject;
    srcIndex = 0;
    if (sourceType == 0) {
        if (scope && channel >= 0 && !scope->Listed().empty() && channel <= scope->Listed().back()) {
            const SosSlot& s = scope->Slot(channel);
            const TNodeRecord* od = ReadyNode(s.id.node);
            const TOdElement* e = od && s.inUse && s.id.node > 0 ? od->ElementAt(s.id.absIndex) : nullptr;
            if (e) {
                srcIndex = static_cast<uint16_t>(e->index);
                srcSubIndex = static_cast<uint16_t>(e->subindex);
            }
        }
    } else if (sourceType == 1) {
        srcIndex = index;
        srcSubIndex = subIndex;
    }

    // The drive's own state, while the core reads freely.
    const int node = CurrentNode.load();
    int64_t deviceState = -1;
    const TNodeRecord* od = ReadyNode(node);
    if (MUF_CO_State.load() == 0 && od) {
        const int32_t abs = FindOdElement(triggerObject, 1, *od);
        if (const AbsIndexEntry* at = abs >= 0 ? od->AbsEntry(abs) : nullptr) {
            CO_UPDATE_ELEMENT(uint8_t(node), at->slot, at->position, MainTextMode.load());
            if (const TOdElement* e = od->ElementAt(abs)) deviceState = static_cast<uint32_t>(e->value);
        }
    }

    const int32_t srcAbs = srcIndex != 0 ? FindElement(node, srcIndex, uint8_t(srcSubIndex)) : -1;
    const TOdElement* source = srcAbs >= 0 ? od->ElementAt(srcAbs) : nullptr;
    int32_t rawMin = 0, rawMax = 0;
    if (source && TriggerValueToRaw(*source, minimum, rawMin) && TriggerValueToRaw(*source, maximum, rawMax)) {
        // A field the mode does not show is written as 0.
        rawMinimum = TriggerValueFields(mode) >= 1 ? static_cast<uint32_t>(rawMin) : 0;
        rawMaximum = TriggerValueFields(mode) == 2 ? static_cast<uint32_t>(rawMax) : 0;
        // The drive's state is taken over only while nothing is being programmed, nor a disarm owed
        // to it after its restart (it may read armed with nothing programmed).
        if (state <= Error && !disarmPending_) {
            if (deviceState == 0) state = Idle;
            else if (deviceState == 1) state = Armed;
            else if (deviceState == 2) state = FiredNoData;
        }
        return FormatC("[%.4X.%.2X] %s", unsigned(srcIndex), unsigned(srcSubIndex),
                       ElementDisplayName(source, false).c_str());
    }
    if (deviceState > 0 && od) {
        const int32_t abs = FindOdElement(triggerObject, 1, *od);
        if (const AbsIndexEntry* at = abs >= 0 ? od->AbsEntry(abs) : nullptr)
            WriteElementText(uint8_t(node), at->slot, at->position, "0");
    }
    srcIndex = 0;
    return {};
}

bool TScopeTrigger::Activate(uint16_t triggerObject, const Toscilloscope* scope)
{
    triggerIndex = triggerObject;
    ResolveSource(triggerObject, scope);
    if (triggerIndex == 0 || srcIndex == 0) return false;
    HoldCurrentNode();
    // The drive's life from here on: a restart before the first step is seen too.
    if (node_ > 0) life_.Start(static_cast<uint8_t>(node_));
    state = Program;
    lastState_ = -1;  // entered afresh, even straight after a programming that failed
    return true;
}

bool TScopeTrigger::Deactivate(uint16_t triggerObject)
{
    triggerIndex = triggerObject;
    if (triggerIndex == 0) return false;
    if (state == Error) firedAt = 0.0;
    HoldCurrentNode();
    state = Disarm;
    lastState_ = -1;
    return true;
}

// ---- the steps ----------------------------------------------------------------------------------

const TScopeTrigger::Handler& TScopeTrigger::Of(int8_t s)
{
    static const Handler table[] = {
        {"idle", true, &TScopeTrigger::TickIdle},
        {"armed", false, &TScopeTrigger::TickArmed},
        {"fired", false, &TScopeTrigger::TickStopped},
        {"fired, no data", false, &TScopeTrigger::TickStopped},
        {"error", false, &TScopeTrigger::TickStopped},
        {"clear", true, &TScopeTrigger::TickProgram},
        {"source index", false, &TScopeTrigger::TickProgram},
        {"source subindex", false, &TScopeTrigger::TickProgram},
        {"mode", false, &TScopeTrigger::TickProgram},
        {"minimum", false, &TScopeTrigger::TickProgram},
        {"maximum", false, &TScopeTrigger::TickProgram},
        {"prehistory", false, &TScopeTrigger::TickProgram},
        {"arm", false, &TScopeTrigger::TickArm},
        {"disarm", true, &TScopeTrigger::TickDisarm},
    };
    return table[s >= 0 && s <= Disarm ? s : int8_t(Error)];
}

void TScopeTrigger::TimerCalc(int node)
{
    if (state < 0 || state > Disarm) state = Error;
    if (HeldNodeGone(node) || node < 1) return;
    const bool entered = state != lastState_;
    lastState_ = state;
    const Handler& h = Of(state);
    if (entered && h.resetOnEntry) exchange_.Reset();
    if (entered && state == Idle) life_.Stop();
    if (entered && state == Arm) armCountdown_ = 250 / kTimerMs;
    const int8_t before = state;
    lastResult_ = TriggerExchange::Done;
    // Programmed, armed, fired (the recording and the firing go with a restart), or stopped by an
    // exchange that failed while the drive was restarting (its boot-up comes once its start-up
    // ends, later than the trigger gives up on an answer).
    const bool watched = (state >= Program && state <= Arm) || (state >= Armed && state <= FiredNoData) ||
                         (state == Error && !restartError_);
    if (watched && life_.Restarted()) RestartSeen(node);
    else (this->*h.tick)(node);
    // Every change of state with the exchange result behind it: a trigger that ends in its error
    // state says which exchange failed and how.
    if (state != before)
        LogLineF(4, "TScopeTrigger: node %d, %s -> %s (exchange result %d)", node, h.name, Of(state).name,
                 int(lastResult_));
}

void TScopeTrigger::Fail(TriggerExchange::Result r)
{
    if (r != TriggerExchange::Done && r != TriggerExchange::Running) state = Error;
}

void TScopeTrigger::RestartSeen(int node)
{
    LogLineF(2, "TScopeTrigger: node %d restarted, the trigger is gone", node);
    Stop(TranslateText(kRestartedText).toStdString());
    restartError_ = true;
    disarmPending_ = true;
}

bool TScopeTrigger::HeldNodeGone(int node)
{
    const bool atWork = (state >= Program && state <= Disarm) || (state >= Armed && state <= FiredNoData);
    if (!atWork) return false;
    const DeviceHold::Change change = device_.Held() ? device_.Since() : DeviceHold::Change::None;
    const bool gone = NodeGone(static_cast<uint8_t>(node_));
    if (node == node_ && change == DeviceHold::Change::None && !gone) return false;
    std::string cause;
    switch (change) {
    case DeviceHold::Change::Other:
        cause = FormatTranslated("Устройство (узел %d) перезапустилось другим устройством.", node_);
        break;
    case DeviceHold::Change::Gone:
    case DeviceHold::Change::Left: cause = FormatTranslated("Устройство (узел %d) пропало из сети.", node_); break;
    case DeviceHold::Change::None:
        // Its tab unchanged: a restart is said as one.
        if (state != Disarm && life_.Restarted()) {
            RestartSeen(node_);
            return true;
        }
        cause = gone ? FormatTranslated("Устройство (узел %d) пропало из сети.", node_)
                     : TranslateText("Выбрана вкладка другого узла.").toStdString();
        break;
    }
    LogLineF(2, "TScopeTrigger: node %d gone (node %d current), the trigger is stopped", node_, node);
    Stop(cause);
    return true;
}

void TScopeTrigger::Stop(const std::string& cause)
{
    state = Error;
    restartError_ = false;
    disarmPending_ = false;
    stopCause_ = cause;
    firedAt = 0.0;
    life_.Stop();
    exchange_.Reset();
    ReportError(cause, true);
}

TriggerExchange::Result TScopeTrigger::Exchange(int node, uint8_t sub, uint32_t& value, bool write, bool patient,
                                                uint8_t flags)
{
    lastResult_ = exchange_.Step(node, triggerIndex, sub, value, write, patient, flags);
    return lastResult_;
}

void TScopeTrigger::WriteStep(int node, uint8_t sub, uint32_t value, int8_t next, uint8_t flags)
{
    const TriggerExchange::Result r = Exchange(node, sub, value, true, false, flags);
    if (r == TriggerExchange::Done) state = next;
    else Fail(r);
}

void TScopeTrigger::TickIdle(int node)
{
    // The answers are not used: the reads keep the element's copy fresh.
    uint32_t value = 0;
    Exchange(node, 1, value, false, false);
}

void TScopeTrigger::TickArmed(int node)
{
    firedAt = 0.0;
    uint32_t value = 0;
    // While the drive's recording is fetched its transfers go first and the read may wait in the
    // driver for longer than the poll limit: the wait is no failure, the driver's time-out is.
    const TriggerExchange::Result r = Exchange(node, 1, value, false, true);
    if (r != TriggerExchange::Done) return Fail(r);
    // A restarted drive reads 0 too: an answer after a restart is no firing.
    if (life_.Restarted()) return RestartSeen(node);
    switch (value) {
    case 0:
        firedAt = Now();
        state = Fired;
        break;
    case 1: break;
    case 2: state = FiredNoData; break;
    default: state = Error; break;
    }
}

void TScopeTrigger::TickStopped(int node)
{
    if (state == Error && disarmPending_) return DisarmAfterRestart(node);
    exchange_.Reset();
}

void TScopeTrigger::DisarmAfterRestart(int node)
{
    // Only into the drive the trigger was programmed on, while its tab is current, and once it is
    // known as that device again: another device gets nothing.
    if (node != node_) return;
    if (device_.Held()) {
        if (device_.Since() != DeviceHold::Change::None) {
            LogLineF(3, "TScopeTrigger: node %d is another device now, it is not disarmed", node_);
            disarmPending_ = false;
            exchange_.Reset();
            return;
        }
        if (!device_.StillThere()) return;
    }
    uint32_t disarm = 0;
    switch (Exchange(node_, 1, disarm, true, false)) {
    case TriggerExchange::Running: return;
    case TriggerExchange::Done:
        LogLineF(4, "TScopeTrigger: node %d disarmed after its restart", node_);
        disarmPending_ = false;
        break;
    case TriggerExchange::NoElement:
        disarmPending_ = false;  // nothing to disarm
        break;
    case TriggerExchange::Refused:
    case TriggerExchange::Failed: break;  // not answering yet: asked again from the next tick
    }
    exchange_.Reset();
}

// The settings and the arming hold for the drive's life they are programmed in: a restart that
// comes while one waits in the driver, or is on the wire, ends it unsent.
void TScopeTrigger::TickProgram(int node)
{
    constexpr uint8_t kThisLife = CO_REQUEST_THIS_LIFE;
    switch (state) {
    case 5: return WriteStep(node, 1, 0, 6, kThisLife);
    case 6: return WriteStep(node, 2, srcIndex, 7, kThisLife);
    case 7: return WriteStep(node, 3, srcSubIndex, 8, kThisLife);
    case 8: return WriteStep(node, 4, uint32_t(uint8_t(mode)), 9, kThisLife);
    case 9: return WriteStep(node, 5, rawMinimum, 10, kThisLife);
    case 10: return WriteStep(node, 6, rawMaximum, 11, kThisLife);
    case 11:
        return WriteStep(node, 7, static_cast<uint32_t>(std::clamp(prehistory, 0, 100) * kPrehistoryUnit), Arm,
                         kThisLife);
    }
}

void TScopeTrigger::TickArm(int node)
{
    if (armCountdown_-- > 0) return;
    const int8_t before = state;
    WriteStep(node, 1, 1, Armed, CO_REQUEST_THIS_LIFE);
    if (before == Arm && state == Armed) exchange_.Reset();
}

void TScopeTrigger::TickDisarm(int node) { WriteStep(node, 1, 0, Idle); }
