// The library's copy of each node's dictionary (one record per element, in absolute order) and
// the program's SDO requests on those elements: the request FIFO of request_fifo_size, the
// element's updating word through queued, running and done, error or time-out.
#pragma once

#include "DictTable.h"
#include "SdoJobs.h"

#include <array>
#include <vector>

namespace codrv {

class ElementCopies {
public:
    ElementCopies(MasterContext& ctx, SdoJobs& jobs) : ctx_(ctx), jobs_(jobs) {}

    // Replaces the node's dictionary.
    void Install(uint8_t node, const std::vector<DictRecord>& records);
    bool Has(uint8_t node) const { return ValidNode(node) && nodes_[node].haveOd; }
    std::vector<DictRecord> Records(uint8_t node) const;

    int32_t Size(uint8_t node) const;
    bool Get(uint8_t node, int32_t abs, CO_OD_ELEM& e) const;
    bool Request(const CO_REQUEST& r);

private:
    struct Copy {
        DictRecord rec;
        int32_t updating = CO_UPDATING_DONE;
    };
    struct Node {
        bool haveOd = false;
        std::vector<Copy> od;
    };

    MasterContext& ctx_;
    SdoJobs& jobs_;
    std::array<Node, 128> nodes_;
};

}  // namespace codrv
