/*
 * Keeps each driver value's key name, field and default in one row, and builds a complete record
 * from the rows. The pointer to member lets a loop reach every field without naming it.
 */
#include "canopen/DriverParams.h"

// The size is part of the type: an extra row does not compile, but a missing one leaves a last
// entry with a null name and field.
const std::array<DriverParamKey, 17> kDriverParamKeys = {{
    {"baudrate", &CO_DRV_PARAMS::baudrate, 0},
    {"can_fifo_size", &CO_DRV_PARAMS::can_fifo_size, 30},
    {"node_info_repeat_limit", &CO_DRV_PARAMS::node_info_repeat_limit, 10},
    {"request_fifo_size", &CO_DRV_PARAMS::request_fifo_size, 255},
    {"request_buffer_size", &CO_DRV_PARAMS::request_buffer_size, 20},
    {"msg_repeat_limit", &CO_DRV_PARAMS::msg_repeat_limit, 50},
    {"com_r_count_max", &CO_DRV_PARAMS::com_r_count_max, 10},
    {"buf_time_out", &CO_DRV_PARAMS::buf_time_out, 100},
    {"SDO_time_out", &CO_DRV_PARAMS::SDO_time_out, 100},
    {"consumer_heartbeat_time", &CO_DRV_PARAMS::consumer_heartbeat_time, 5000},
    {"EXPOS_time_out", &CO_DRV_PARAMS::EXPOS_time_out, 10000},
    {"ChComNum", &CO_DRV_PARAMS::ChComNum, 0},
    {"zero_traffic_time", &CO_DRV_PARAMS::zero_traffic_time, 2},
    {"zero_traffic_period", &CO_DRV_PARAMS::zero_traffic_period, 100},
    {"Frame29ID", &CO_DRV_PARAMS::Frame29ID, 1},
    {"CANLogEnable", &CO_DRV_PARAMS::CANLogEnable, 0},
    {"CANLogAutoDelete", &CO_DRV_PARAMS::CANLogAutoDelete, 1},
}};

CO_DRV_PARAMS DefaultDriverParams(uint8_t adapter)
{
    CO_DRV_PARAMS p{};
    p.device = adapter;
    // The table goes in first, which sets baudrate to 0; the simulated adapter's 9 must follow or
    // it would be overwritten.
    for (const DriverParamKey& k : kDriverParamKeys) p.*k.field = k.defaultValue;
    // The simulated network runs at 1 MBit/s; real adapters keep their interface's own rate (0).
    if (adapter == CO_ADAPTER_SIMULATED) p.baudrate = 9;
    return p;
}
