// Single elements to and from the device: a typed text turned into the element's raw value and
// queued as a write, and the driver's copy of an element taken into the model on every display
// refresh (request status, "*" marks, value and texts).
//
// GUI thread only (grid editing, panels, the main timer's refresh).
#pragma once

#include "canopen/OdElement.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Converts the text by the element's kind, warns in the error journal about a read-only element
// and a value outside the limits (the write goes all the same: the device decides), queues the
// write and sets the element's "*" mark. A value the element's type cannot carry (300 for a U8,
// -1 for a U32, an IQ value beyond its word) is refused with a journal entry: it would arrive cut
// to the element's width, as another value. 0 when the write was queued or the ring was full (that
// is reported), 1 when nothing was sent: the text is not a number (not reported), the value does
// not fit the type (reported), or there is no such element. `pressedBy`, a control panel's button
// or slider (its caption), holds the write to the device pressed (WriteTarget, canopen/RequestLayer.h).
int WriteElementText(uint8_t node, int32_t slot, int32_t position, std::string_view text,
                     const std::optional<std::string>& pressedBy = std::nullopt);

// Whether a raw word reaches the device whole: no bit set beyond the element's width (a bit
// field's own bits), a signed element's word may be its sign extension.
bool RawFitsElement(uint16_t type, uint32_t raw);

// The same conversion without messages and without sending: false when the text does not convert
// (an empty text gives 0 when `emptyAllowed`).
bool ParseElementText(const TOdElement* e, std::string_view text, int32_t& raw, bool emptyAllowed);

// Queues a write of the raw value. False when the ring was full (reported, the write is lost) or
// the node's model holds no such element (reported): a caller that sets the "*" mark itself sets
// it only on true. A value the caller built on what the drive held (a check box's bit set in the
// word read) gives the drive's life it was read in (the driver's count of its restarts,
// DriveLife::DriverRestarts): it is not sent once the drive has restarted since. Every write holds to
// the device the node's tab shows now (a press, `pressedBy` given, more closely): see WriteTarget.
bool CO_WRITE_ELEMENT(uint8_t node, int32_t absIndex, int32_t raw, std::optional<uint32_t> builtInLife = std::nullopt,
                      const std::optional<std::string>& pressedBy = std::nullopt);

// Takes the driver's copy of a shown element: the driver's exchange state becomes the request
// status (updating 0 done, 1-2 running, anything else failed), a completed exchange sets the
// answer mark, clears the "*" mark and stores and formats the value. A value that counts as read
// before the drive's last restart (OD_VALUE_BEFORE_RESTART) is not taken from a completed exchange
// until a read has been asked for since; then it is the present life's again. False when the
// node's model is not ready or has no such element; true otherwise (a refused copy is reported and
// changes nothing).
bool CO_UPDATE_ELEMENT(uint8_t node, int32_t slot, int32_t position, int language);

// Stores a 32-bit object word that arrived by another road (a bit field takes its bits from it)
// and formats it; request status and marks stay.
void CO_SET_ELEMENT_RAW(uint8_t node, int32_t slot, int32_t position, uint32_t word, int language);

// The first 8 characters of the text, padded on the left with "0": each "1" at position i (0 the
// leftmost) adds 2^(7-i), any other character counts as 0.
int BinaryTextToValue(std::string_view text);
