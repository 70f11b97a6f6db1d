#include "firmware/ProgrammerLink.h"

#include "canopen/DriverBinding.h"

#include <chrono>

namespace {

class LibraryLink : public ProgrammerLink {
public:
    bool Offer(uint8_t node, int32_t absIndex, uint8_t operation, uint32_t value) override
    {
        return operation == CO_OPERATION_READ ? OfferSdoRead(node, absIndex) : OfferSdoWrite(node, absIndex, value);
    }
    SdoPoll Poll(uint8_t node, int32_t absIndex, int32_t& value) override
    {
        return PollSdoAnswer(node, absIndex, value);
    }
    void Transmit(const uint16_t* words, uint16_t count, uint8_t node) override
    {
        if (dll_CO_BufTransferTransmit) dll_CO_BufTransferTransmit(words, count, node);
    }
    uint32_t BootUps(uint8_t node) override
    {
        uint32_t count = 0;
        if (dll_CO_get_node_boot_count) dll_CO_get_node_boot_count(node, &count);
        return count;
    }
    int64_t NowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
};

}  // namespace

std::shared_ptr<ProgrammerLink> LibraryProgrammerLink() { return std::make_shared<LibraryLink>(); }
