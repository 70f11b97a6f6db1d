/*
 * Hands single read and write requests to the driver and learns their outcome from the driver's
 * own copy of the element. An accepted offer says nothing about the device yet, so a caller goes
 * on to poll until the state is no longer Pending. SilenceWatch takes its time from the same
 * driver and keeps only a start stamp.
 */
#include "canopen/SdoSteps.h"

#include "canopen/DriveRestarts.h"
#include "canopen/DriverBinding.h"

namespace {

// The driver's millisecond counter; nothing when the driver gives no statistic.
bool DriverClockMs(uint32_t& now)
{
    CO_DRV_STATISTIC s{};
    if (!dll_CO_get_drv_statistic || !dll_CO_get_drv_statistic(&s)) return false;
    now = static_cast<uint32_t>(s.timer_1ms);
    return true;
}

bool Offer(uint8_t node, int32_t absIndex, uint8_t operation, uint32_t value, uint8_t flags = 0)
{
    CO_REQUEST r{};
    r.node = node;
    r.abs_index = absIndex;
    r.value = value;
    r.operation = operation;
    r.flags = flags;
    // A driver function that is not bound counts as a refusal, like a full queue.
    return dll_CO_SDO_request && dll_CO_SDO_request(&r) != 0;
}

}  // namespace

bool OfferSdoRead(uint8_t node, int32_t absIndex) { return Offer(node, absIndex, CO_OPERATION_READ, 0); }

bool OfferSdoWrite(uint8_t node, int32_t absIndex, uint32_t value, uint8_t flags)
{
    if (!Offer(node, absIndex, CO_OPERATION_WRITE, value, flags)) return false;
    // Noted only after acceptance, since a refused write changes nothing in the drive.
    DriveRestarts::ValueWritten(node, absIndex);
    return true;
}

SdoPoll PollSdoAnswer(uint8_t node, int32_t absIndex, int32_t& value)
{
    CO_OD_ELEM copy{};
    if (!dll_CO_get_OD_elem || !dll_CO_get_OD_elem(node, absIndex, &copy)) return SdoPoll::DriverFailed;
    switch (copy.updating) {
    case CO_UPDATING_DONE: value = copy.value; return SdoPoll::Done;
    case CO_UPDATING_QUEUED:
    case CO_UPDATING_RUNNING: return SdoPoll::Pending;
    case CO_UPDATING_TIMEOUT: return SdoPoll::TimedOut;
    default: return SdoPoll::ErrorAnswer;
    }
}

bool NodeGone(uint8_t node)
{
    CO_NODES_PRESENCE p{};
    if (!dll_CO_get_nodes_presence || !dll_CO_get_nodes_presence(&p)) return false;
    // Node 37 is bit 5 of word 1; the range test comes first so that no larger number indexes the
    // words.
    return node >= 128 || !((p.word[node / 32] >> (node % 32)) & 1u);
}

// If the clock cannot be read here, the watch stays off until a later Start or Heard succeeds.
void SilenceWatch::Start() { started_ = DriverClockMs(since_); }

bool SilenceWatch::Expired()
{
    uint32_t now = 0;
    if (!started_ || !DriverClockMs(now)) return false;
    // A counter that went back belongs to a driver opened again (or wrapped): counted from now.
    if (now < since_) since_ = now;
    return now - since_ >= kLimitMs;
}
