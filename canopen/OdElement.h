// One element of a node's object dictionary as the program keeps it: the numbers copied from the
// driver, the decoded value and the texts that every grid, panel and file only copies.
#pragma once

#include "common/FixedText.h"

#include <cstdint>
#include <string>

using ElementText = FixedText<31>;   // units/type, value, default, minimum, maximum texts
using ElementName = FixedText<199>;  // display, full, short and English names
using GroupText = FixedText<63>;

// Element flag bits.
enum : uint8_t {
    OD_FLAG_ANSWERED = 0x01,     // an answer arrived for an outstanding request
    OD_FLAG_WRITE_PENDING = 0x02,  // written, not yet confirmed (the grids show "*")
    OD_FLAG_IQ = 0x04,
    OD_FLAG_SCALED_FLOAT = 0x08,
    OD_FLAG_UNIT_FLOAT = 0x10,   // float with its own units
    OD_FLAG_KIND_MASK = OD_FLAG_IQ | OD_FLAG_SCALED_FLOAT | OD_FLAG_UNIT_FLOAT,
    OD_FLAG_READ_ONLY = 0x20,    // access class 0
    OD_FLAG_CLASS2 = 0x40,       // access class 2
    OD_FLAG_MASTER_ONLY = 0x80,  // access class 3, writable by the Master levels only
};

// Display kinds of an element's value (what editor and layout a grid offers).
enum : int16_t {
    DISPLAY_DEFAULT = 0,
    DISPLAY_DEC_BITS = 1,
    DISPLAY_HEX_BITS = 2,
    DISPLAY_BIN_BITS = 3,
    DISPLAY_REAL = 4,  // IQ or float
    DISPLAY_ENUM = 5,
};

// Request status of an element.
enum : uint8_t { OD_VALUE_VALID = 0, OD_REQUEST_RUNNING = 1, OD_REQUEST_ERROR = 2 };

// How an element's value stands to the drive's restarts: read in the drive's present life; read
// before its last restart (the drive may hold another value now) and not asked for since; or asked
// for again since that restart, its answer still to come. Only a value of the present life is the
// drive's: one from before is shown until the new one comes, but nothing is built on it.
enum : uint8_t { OD_VALUE_OF_THIS_LIFE = 0, OD_VALUE_BEFORE_RESTART = 1, OD_VALUE_REREAD_ASKED = 2 };

struct TOdElement {
    int32_t index = 0;
    int32_t subindex = 0;
    int32_t value = 0;        // raw value as the device holds it (a bit field already shifted down)
    uint16_t type = 0;        // type word
    int32_t absIndex = 0;     // position in the node's flat element list (at most 32767 elements)
    int32_t min = 0;
    int32_t max = 0;
    int32_t def = 0;
    uint16_t textNumber = 0;  // key of the element's entry in its text base
    int16_t displayKind = DISPLAY_DEFAULT;
    uint16_t scaleFormat = 0;
    int16_t scaleBase = 0;
    int32_t group = 0;
    double realValue = 0.0;   // value in display units
    uint8_t requestStatus = OD_VALUE_VALID;
    uint8_t flags = 0;
    uint8_t valueLife = OD_VALUE_OF_THIS_LIFE;
    double unscaledValue = 0.0;  // IQ value before the scale, or the float as read
    int32_t q = 0;               // fractional bits of an IQ value

    ElementName displayName;
    ElementName fullName;
    ElementName shortName;
    ElementName engName;
    ElementText unitsText;  // units, or the type name of an integer
    ElementText infoText;   // value text with units as last saved in a parameter-set file
    ElementText valueText;
    ElementText defText;
    ElementText minText;
    ElementText maxText;
    GroupText groupText;
};
