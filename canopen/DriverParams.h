// The seventeen driver values of CO_DRV_PARAMS: their key names in "settings\coDrvParams.xml", their
// defaults and where each sits in the record. The adapter dialog, the connection step and the tests
// walk this one table.
#pragma once

#include "CAN_OPEN_DLL.h"

#include <array>
#include <cstdint>

struct DriverParamKey {
    const char* name;
    int32_t CO_DRV_PARAMS::*field;
    int32_t defaultValue;
};

// In record order: baudrate, can_fifo_size ... CANLogAutoDelete.
extern const std::array<DriverParamKey, 17> kDriverParamKeys;

// A record with the given adapter and every value at its default.
CO_DRV_PARAMS DefaultDriverParams(uint8_t adapter);
