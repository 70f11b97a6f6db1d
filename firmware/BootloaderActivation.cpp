/*
 * Builds the fixed activation frame in a zeroed driver record and passes it to the driver's write
 * function, doing nothing while that function pointer is null.
 */
#include "firmware/BootloaderActivation.h"

#include "canopen/DriverBinding.h"

#include <cstring>

static_assert(sizeof(CO_CAN_MSG) == 20, "the driver takes a 20-byte frame record");

CO_CAN_MSG ActivationRecord()
{
    CO_CAN_MSG msg;
    std::memset(&msg, 0, sizeof msg);
    msg.id = kActivationFrameId;
    std::memcpy(msg.data, kActivationFrameData.data(), sizeof msg.data);
    msg.length = 8;
    msg.format = 1;
    return msg;
}

void SendActivationFrame()
{
    if (!dll_CO_write_msg) return;
    const CO_CAN_MSG msg = ActivationRecord();
    dll_CO_write_msg(&msg);
}
