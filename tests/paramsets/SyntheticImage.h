// Small dictionary images made in the test: consecutive elements of one index form one object
// (the first of several is its header).
#pragma once

#include "canopen/NodeOd.h"

#include <string>
#include <vector>

// Builds a ready node record in memory from a flat list of element descriptions, without reading a
// file. El has a default for every field, so a test spells out only what matters to it. Image
// groups the list into objects and fills the flat table that leads from an element's position in
// the list to its object.
struct El {
    int index = 0;
    int sub = 0;
    uint16_t type = 0x4A00;  // a writable 16-bit value
    std::string name = "n";
    std::string group = "G";
    std::string value = "1";
    uint8_t flags = 0;
    uint8_t status = OD_VALUE_VALID;
};

inline TNodeRecord Image(const std::vector<El>& elements)
{
    auto model = std::make_shared<TOdModel>();
    for (size_t k = 0; k < elements.size(); ++k) {
        const El& d = elements[k];
        // Only neighbours are compared: indexes 1, 1, 2, 1 give three objects, the last a second
        // one with index 1.
        if (k == 0 || elements[k - 1].index != d.index) model->index.push_back({});
        TOdIndexSlot& slot = model->index.back();
        TOdElement e;
        e.index = d.index;
        e.subindex = d.sub;
        e.type = d.type;
        e.flags = d.flags;
        e.requestStatus = d.status;
        e.absIndex = static_cast<int32_t>(k);
        e.displayName = d.name;
        e.groupText = d.group;
        e.valueText = d.value;
        e.unitsText = "u";
        // Must come before the count grows, so that the pair names this element's own place in its
        // object.
        model->abs.push_back({static_cast<int32_t>(model->index.size()) - 1, slot.num_items});
        slot.elements.push_back(std::move(e));
        ++slot.num_items;
    }
    TNodeRecord r;
    r.num_items = static_cast<int32_t>(elements.size());
    r.num_index = static_cast<int32_t>(model->index.size());
    r.od = std::move(model);
    r.ready = 1;
    return r;
}
