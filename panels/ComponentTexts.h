// What a shown control panel tells of its components for a capture dump: per value field, slider
// and check box its kind, caption and value text, in the order the panel holds them (containers
// give their children in their place).
#pragma once

#include <cstdint>
#include <string>

struct PanelComponentText {
    int32_t tag = 0;        // the component kind (TAG_VARIABLE, TAG_SLIDER, TAG_CHECKBOX)
    std::string caption;
    std::string valueText;  // the box text, the slider's value, "ВКЛ"/"ВЫКЛ" (translated)
};
