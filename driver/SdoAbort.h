// The CiA 301 SDO abort codes as an error type: transfers end with a std::error_code of this
// category (or success), never with a bare number travelling upward.
#pragma once

#include <cstdint>
#include <system_error>

namespace codrv {

enum class SdoAbort : uint32_t {
    ToggleBit = 0x05030000,
    Timeout = 0x05040000,
    CommandSpecifier = 0x05040001,
    BlockSize = 0x05040002,
    SequenceNumber = 0x05040003,
    Crc = 0x05040004,
    OutOfMemory = 0x05040005,
    UnsupportedAccess = 0x06010000,
    WriteOnly = 0x06010001,
    ReadOnly = 0x06010002,
    NoObject = 0x06020000,
    Incompatible = 0x06040043,
    Hardware = 0x06060000,
    LengthMismatch = 0x06070010,
    LengthTooHigh = 0x06070012,
    LengthTooLow = 0x06070013,
    NoSubindex = 0x06090011,
    InvalidValue = 0x06090030,
    ValueTooHigh = 0x06090031,
    ValueTooLow = 0x06090032,
    General = 0x08000000,
    CannotStore = 0x08000020,
    LocalControl = 0x08000021,
    DeviceState = 0x08000022,
    NoDictionary = 0x08000023,
    NoData = 0x08000024,
};

const std::error_category& SdoCategory();
inline std::error_code make_error_code(SdoAbort a) { return {static_cast<int>(a), SdoCategory()}; }
inline uint32_t AbortCode(const std::error_code& ec)
{
    return ec.category() == SdoCategory() ? static_cast<uint32_t>(ec.value()) : uint32_t(SdoAbort::General);
}

}  // namespace codrv

template <>
struct std::is_error_code_enum<codrv::SdoAbort> : std::true_type {};
