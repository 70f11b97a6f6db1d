// What the tests of the driver look at in the frames of a transfer and in a loaded dictionary:
// the SDO frames between the master and a node as the TCP transfer queue copied them, and the
// elements of the node's dictionary without their values (live values move between two loads).
#pragma once

#include "canopen/DriverBinding.h"

#include <cstring>
#include <vector>

struct SdoFrames {
    std::vector<CO_CAN_MSG> requests, answers;

    // Takes every frame queued so far.
    explicit SdoFrames(uint8_t node)
    {
        for (CO_CAN_MSG m{}; dll_CO_TCPTransferGetMsg(&m);) {
            if (m.id == 0x600u + node) requests.push_back(m);
            if (m.id == 0x580u + node) answers.push_back(m);
        }
    }
    // Block sizes the master asked for in its block upload acknowledgements, in order.
    std::vector<int> AckedBlockSizes() const
    {
        std::vector<int> sizes;
        for (const CO_CAN_MSG& m : requests)
            if (m.data[0] == 0xA2) sizes.push_back(m.data[2]);
        return sizes;
    }
    // Segments acknowledged by the first block upload acknowledgement; -1 without one.
    int FirstAckedSegments() const
    {
        for (const CO_CAN_MSG& m : requests)
            if (m.data[0] == 0xA2) return m.data[1];
        return -1;
    }
    // Segmented uploads of the dictionary table started.
    int SegmentedTableUploads() const
    {
        int n = 0;
        for (const CO_CAN_MSG& m : requests) n += m.data[0] == 0x40 && m.data[1] == 0x01 && m.data[2] == 0x26;
        return n;
    }
    // Block transfers of an object started by the master: uploads, or downloads.
    int BlockStarts(uint16_t index, bool upload) const
    {
        int n = 0;
        for (const CO_CAN_MSG& m : requests)
            n += (upload ? (m.data[0] & 0xE3) == 0xA0 : (m.data[0] & 0xE1) == 0xC0) && m.data[1] == (index & 0xFF) &&
                 m.data[2] == index >> 8;
        return n;
    }
    int Aborts(uint32_t code) const
    {
        int n = 0;
        for (const CO_CAN_MSG& m : requests) {
            uint32_t c;
            std::memcpy(&c, m.data + 4, 4);
            n += m.data[0] == 0x80 && c == code;
        }
        return n;
    }
};

inline std::vector<CO_OD_ELEM> ElementShapes(uint8_t node)
{
    std::vector<CO_OD_ELEM> out;
    const int32_t n = dll_CO_get_OD_size(node);
    for (int32_t i = 0; i < n; ++i) {
        CO_OD_ELEM e{};
        dll_CO_get_OD_elem(node, i, &e);
        e.value = 0;
        out.push_back(e);
    }
    return out;
}

inline bool SameShapes(const std::vector<CO_OD_ELEM>& a, const std::vector<CO_OD_ELEM>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(CO_OD_ELEM)) == 0;
}
