// Buffer transfers: blocks of up to 256 16-bit words through the node's transfer buffer object
// 0x2602.00, sent by block download (_CO_BufTransferTransmit) and fetched by block upload
// (_CO_BufTransferInitReceive), each segmented when the node refuses block transfer. One transmit
// and one receive are followed at a time; a new one replaces the one before in the status.
#pragma once

#include "SdoJobs.h"

#include <vector>

namespace codrv {

class BufferTransfers {
public:
    BufferTransfers(MasterContext& ctx, SdoJobs& jobs) : ctx_(ctx), jobs_(jobs) {}

    bool Transmit(const uint16_t* words, uint16_t count, uint8_t node);
    bool InitReceive(uint8_t node);
    void Status(CO_BUF_TRANSFER_STATUS& s) const;
    bool RxData(uint16_t* words, uint16_t* length) const;

private:
    MasterContext& ctx_;
    SdoJobs& jobs_;
    struct {
        uint8_t node = 0;
        uint32_t status = CO_BUF_NOT_TAKEN;
        std::vector<uint16_t> words;
        uint64_t generation = 0;
    } rx_;
    struct {
        uint32_t status = CO_BUF_NOT_TAKEN;
        uint64_t generation = 0;
    } tx_;
};

}  // namespace codrv
