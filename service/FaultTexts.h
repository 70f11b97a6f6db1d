// The texts of the codes in the fault and event banks: from the enumeration the device profile
// names, or, for faults, from the enumeration that the text of the device's fault word (0x2532.01)
// links; advice texts where none is known.
#pragma once

#include <cstdint>
#include <string>

struct TNodeRecord;
struct TTextSetDimContainer;

// The device's fault word: its text links the enumeration of the fault codes.
constexpr int32_t kFaultWordIndex = 0x2532;
constexpr int32_t kFaultWordSubindex = 1;

struct FaultTextSources {
    bool profileEnums = false;  // the profile's CheckBoxFaultsEnumEnabled
    int32_t faultsEnum = 0;     // CB_FaultsLinkedEnum
    int32_t eventsEnum = 0;     // CB_EventsLinkedEnum
    const TNodeRecord* node = nullptr;          // the device's dictionary (for the fault word)
    const TTextSetDimContainer* base = nullptr; // the device's text base
    int textMode = 0;                           // the main window's name and language mode
};

// bank 0 faults, 1 events; the text ends with the code in brackets. Translated.
std::string FaultCodeText(int bank, uint16_t code, const FaultTextSources& sources);
