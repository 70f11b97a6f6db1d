#include "canopen/AnswerWatch.h"

#include "canopen/DriverBinding.h"

#include <algorithm>

namespace {

uint32_t DriverMs() { return static_cast<uint32_t>(co_drv_statistic.timer_1ms); }

}  // namespace

ElementAnswerWatch::ElementAnswerWatch() : answeredMs_(DriverMs()) {}

int64_t ElementAnswerWatch::TryingMs()
{
    return std::max<int64_t>(1000, static_cast<int64_t>(std::max(co_drv_params.msg_repeat_limit, 1)) *
                                       co_drv_params.SDO_time_out);
}

bool ElementAnswerWatch::ReadFailed(const TOdElement& e)
{
    // A value read before the drive's last restart is no value of this moment.
    if (e.valueLife != OD_VALUE_OF_THIS_LIFE) return true;
    const uint32_t now = DriverMs();
    if (e.requestStatus == OD_VALUE_VALID) {
        answeredMs_ = now;
        failed_ = false;
    } else if (e.requestStatus == OD_REQUEST_ERROR) {
        failed_ = true;
    } else if (now < answeredMs_) {
        answeredMs_ = now;  // the driver was opened again: its clock starts anew
    } else if (now - answeredMs_ > TryingMs()) {
        failed_ = true;
    }
    return failed_;
}
