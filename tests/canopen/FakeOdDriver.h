// A stand-in for the driver's dictionary and request entry points, installed in the entry table for
// the lifetime of the object: the element list it serves, a size it may lie about, elements it
// refuses to give, and a request queue that accepts what `accept` lets through.
#pragma once

#include "canopen/DriverBinding.h"

#include <functional>
#include <set>
#include <vector>

inline CO_OD_ELEM DriverElem(uint32_t index, uint32_t sub, uint16_t type, int32_t value = 0, uint16_t text = 0,
                             int group = 2)
{
    CO_OD_ELEM e{};
    e.index = index;
    e.subindex = sub;
    e.type = type;
    e.value = value;
    e.text_num = text;
    e.group_minus_2 = static_cast<int8_t>(group - 2);
    return e;
}

class FakeOdDriver {
public:
    FakeOdDriver()
        : size_(dll_CO_get_OD_size), elem_(dll_CO_get_OD_elem), request_(dll_CO_SDO_request)
    {
        elements.clear();
        size = -2;
        refused.clear();
        requests.clear();
        accept = nullptr;
        dll_CO_get_OD_size = &Size;
        dll_CO_get_OD_elem = &Elem;
        dll_CO_SDO_request = &Request;
    }
    ~FakeOdDriver()
    {
        dll_CO_get_OD_size = size_;
        dll_CO_get_OD_elem = elem_;
        dll_CO_SDO_request = request_;
    }
    FakeOdDriver(const FakeOdDriver&) = delete;
    FakeOdDriver& operator=(const FakeOdDriver&) = delete;

    static inline std::vector<CO_OD_ELEM> elements;
    static inline int32_t size = -2;  // -2: the number of elements
    static inline std::set<int32_t> refused;  // absolute indices whose copy the driver refuses
    static inline std::vector<CO_REQUEST> requests;  // accepted requests, in order
    static inline std::function<bool(const CO_REQUEST&)> accept;  // null: accept everything

private:
    static int32_t Size(uint8_t) { return size == -2 ? static_cast<int32_t>(elements.size()) : size; }
    static uint8_t Elem(uint8_t, int32_t abs, CO_OD_ELEM* e)
    {
        *e = CO_OD_ELEM{};
        if (abs < 0 || abs >= static_cast<int32_t>(elements.size()) || refused.count(abs)) return 0;
        *e = elements[static_cast<size_t>(abs)];
        return 1;
    }
    static uint8_t Request(const CO_REQUEST* r)
    {
        if (accept && !accept(*r)) return 0;
        requests.push_back(*r);
        return 1;
    }

    decltype(dll_CO_get_OD_size) size_;
    decltype(dll_CO_get_OD_elem) elem_;
    decltype(dll_CO_SDO_request) request_;
};
