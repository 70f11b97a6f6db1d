/*
 * Gives SDO abort codes their readable text behind std::error_code. SdoCategory hands out the
 * single category object, which make_error_code attaches to a code and AbortCode compares against.
 * The code travels as an int inside the error_code, and message casts it back to 32 bits to find
 * its text.
 */
#include "SdoAbort.h"

#include <cstdio>
#include <string>

namespace codrv {

namespace {

class SdoErrorCategory : public std::error_category {
public:
    const char* name() const noexcept override { return "SDO"; }
    std::string message(int value) const override
    {
        // Stays in place for a value outside the enum: SdoClient passes on whatever code a node's
        // abort frame carries, so the switch can match nothing.
        const char* text = "unknown abort code";
        switch (static_cast<SdoAbort>(static_cast<uint32_t>(value))) {
        case SdoAbort::ToggleBit: text = "toggle bit not alternated"; break;
        case SdoAbort::Timeout: text = "SDO protocol timed out"; break;
        case SdoAbort::CommandSpecifier: text = "command specifier not valid or unknown"; break;
        case SdoAbort::BlockSize: text = "invalid block size"; break;
        case SdoAbort::SequenceNumber: text = "invalid sequence number"; break;
        case SdoAbort::Crc: text = "CRC error"; break;
        case SdoAbort::OutOfMemory: text = "out of memory"; break;
        case SdoAbort::UnsupportedAccess: text = "unsupported access to an object"; break;
        case SdoAbort::WriteOnly: text = "attempt to read a write-only object"; break;
        case SdoAbort::ReadOnly: text = "attempt to write a read-only object"; break;
        case SdoAbort::NoObject: text = "object does not exist"; break;
        case SdoAbort::Incompatible: text = "general parameter incompatibility"; break;
        case SdoAbort::Hardware: text = "access failed due to a hardware error"; break;
        case SdoAbort::LengthMismatch: text = "data type does not match, length does not match"; break;
        case SdoAbort::LengthTooHigh: text = "data type does not match, length too high"; break;
        case SdoAbort::LengthTooLow: text = "data type does not match, length too low"; break;
        case SdoAbort::NoSubindex: text = "sub-index does not exist"; break;
        case SdoAbort::InvalidValue: text = "invalid value for parameter"; break;
        case SdoAbort::ValueTooHigh: text = "value of parameter written too high"; break;
        case SdoAbort::ValueTooLow: text = "value of parameter written too low"; break;
        case SdoAbort::General: text = "general error"; break;
        case SdoAbort::CannotStore: text = "data cannot be transferred or stored"; break;
        case SdoAbort::LocalControl: text = "data cannot be stored because of local control"; break;
        case SdoAbort::DeviceState: text = "data cannot be stored because of the present device state"; break;
        case SdoAbort::NoDictionary: text = "no object dictionary present"; break;
        case SdoAbort::NoData: text = "no data available"; break;
        }
        // Room for eight hex digits, a space and the longest text above, 67 bytes with the
        // terminator; snprintf would cut a longer one short.
        char buf[160];
        // SdoAbort::NoObject, 0x06020000, reads "06020000 object does not exist".
        std::snprintf(buf, sizeof buf, "%08X %s", static_cast<unsigned>(value), text);
        return buf;
    }
};

}  // namespace

const std::error_category& SdoCategory()
{
    // Error categories compare by address, so there must be one object: with a second one,
    // AbortCode would report its codes as General. Being local, it is built on first use, even by
    // another static's initialiser.
    static const SdoErrorCategory category;
    return category;
}

}  // namespace codrv
