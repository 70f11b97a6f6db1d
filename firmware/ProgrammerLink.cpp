/*
 * Forwards a programming run's requests to the driver's SDO helpers and to entry points of its
 * library, which may be unbound and are tested before each call. The one thing it remembers is
 * whether the last block was refused.
 */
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
        // An unbound entry point counts as a refusal; each new block overwrites the flag.
        refused_ = !dll_CO_BufTransferTransmit || !dll_CO_BufTransferTransmit(words, count, node);
    }
    BlockSend TransmitState() override
    {
        // A refused block never started, so the driver's status would not be about it.
        if (refused_) return BlockSend::Failed;
        CO_BUF_TRANSFER_STATUS status{};
        if (!dll_CO_BufTransferGetStatus || !dll_CO_BufTransferGetStatus(&status)) return BlockSend::Running;
        switch (status.transmit) {
        case CO_BUF_COMPLETE: return BlockSend::Done;
        case CO_BUF_FAILED: return BlockSend::Failed;
        default: return BlockSend::Running;
        }
    }
    uint32_t BootUps(uint8_t node) override
    {
        uint32_t count = 0;
        // When the driver cannot count, this stays 0, so no restart shows as a change.
        if (dll_CO_get_node_boot_count) dll_CO_get_node_boot_count(node, &count);
        return count;
    }
    bool Present(uint8_t node) override { return !NodeGone(node); }
    int64_t NowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }

private:
    bool refused_ = false;
};

}  // namespace

std::shared_ptr<ProgrammerLink> LibraryProgrammerLink() { return std::make_shared<LibraryLink>(); }
