// The frame that wakes the CAN bootloader of a device whose firmware does not start. After
// power-up the bootloader listens for a short while for this one frame; seeing it, it hands over to
// its programmer module, which then comes up on the network as a node of its own ("CAN_prog").
#pragma once

#include "CAN_OPEN_DLL.h"

#include <array>
#include <cstdint>

constexpr uint32_t kActivationFrameId = 0x1E5A0C37;  // extended (29-bit) identifier
constexpr std::array<uint8_t, 8> kActivationFrameData{0x4D, 0x21, 0xC6, 0x0A, 0x93, 0xE8, 0x5F, 0xB2};
// How often the activator repeats the frame.
constexpr int kActivationPeriodMs = 50;

// The driver's 20-byte frame record of the activation frame: identifier, the eight data bytes,
// length 8, extended format, every other byte 0.
CO_CAN_MSG ActivationRecord();

// Hands one activation frame to the driver. Whether the driver took it is not asked: with the
// driver closed (or not bound) nothing goes out and nothing is reported.
void SendActivationFrame();
