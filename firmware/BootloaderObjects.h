// The controller's resident bootloader as the program sees it: its three dictionary objects, the
// command codes written to it, the status word it answers with (read two ways, one per programmer)
// and the processor type codes. Shared by both programmers, the group reboot, the programmer choice
// and the simulated drives.
#pragma once

#include <cstdint>
#include <string>

namespace boot {

// 0x2700.00: read 0 = free; write 1 = leave the application and start the bootloader.
constexpr uint16_t kInterpIndex = 0x2700;
// 0x2701: the bootloader's record.
constexpr uint16_t kBootIndex = 0x2701;
// 0x2702.00: mask of the erasable sectors as the running application reports it.
constexpr uint16_t kEraseMaskIndex = 0x2702;
// 0x2602.00: the buffer the data blocks are transferred into.
constexpr uint16_t kBufferIndex = 0x2602;

enum Sub : uint8_t {
    SUB_COMMAND = 0x01,
    SUB_STATUS = 0x02,
    SUB_QUEST1 = 0x03,  // .03 - .06: challenges (first programmer), test words (second)
    SUB_ANS1 = 0x07,    // .07 - .0A: answers
    SUB_ADDR = 0x0B,    // device address of the next block
    SUB_CPU_ID = 0x0C,
    SUB_MASK = 0x0D,    // sectors to erase, one bit each
    SUB_VERSION = 0x0E, // programmer protocol: 0 or 1 the first programmer's, 2 the second's
    SUB_CRC = 0x0F,     // check value (first programmer) or hash (second) after command 4
};

enum Command : int {
    CMD_NOTHING = 0,
    CMD_CLEAR = 1,
    CMD_ERASE = 2,
    CMD_PROGRAM = 3,
    CMD_CRC = 4,
    CMD_REBOOT = 5,
    CMD_TEST_BLOCK = 10,
    CMD_CORE1 = 20,
    CMD_CORE2 = 21,
};

// Status word (0x2701.02): only bits 8 to 15 carry meaning.
enum StatusBits : uint32_t {
    STATUS_RUNNING = 0x0100,
    STATUS_FINISHED = 0x0200,
    STATUS_CRC_ERR = 0x1000,
    STATUS_FAILED = 0x2000,
    STATUS_TIME_OUT_ERR = 0x4000,
    STATUS_API_ERR = 0x8000,
    STATUS_ERROR_BITS = 0xF000,  // bits 12 to 15
};

// The default mask: every one of the sixteen sectors.
constexpr uint16_t kDefaultEraseMask = 0xFFFF;
constexpr int kMaxBlockWords = 256;

// The first programmer tests single bits: finished (bit 9) with or without one of bits 12, 14 and
// 15 (bit 13 is not its business), running (bit 8, also with bit 9), a whole 0 = the command was
// not taken; any other status tells nothing and the same answer is looked at again.
enum class StatusV1 { NotTaken, Running, Finished, FinishedWithError, Unclear };
StatusV1 ReadStatusV1(uint32_t status);

// The second programmer reads bits 8-9 as one field.
enum class StatusV2 { NotTaken = 0, Running = 1, Finished = 2 };
StatusV2 ReadStatusV2(uint32_t status);

// The command's name as the second programmer shows it (translated).
std::string ProgrammerCommandName(int code);

// The entry of the processor-type list (named by CpuTypeName of panels/Profile.h) that a code read
// from 0x2701.0C selects; -1 for a code no entry knows.
int CpuTypeIndex(uint32_t code);

}  // namespace boot
