// The transfer buffer object 0x2602.00 of a simulated drive: the channel of the buffer
// transfers. A block upload gives the block offered last (a recorder, a file reader), once: it is
// let go when the upload completes, kept when the upload breaks off. A block download goes to the
// service that holds the buffer as its sink (a bootloader); without one the drive keeps the block
// and gives it back on the next upload.
#pragma once

#include "DriveService.h"

#include <cstddef>

namespace codrv::sim {

class SimDrive;

class TransferBuffer : public DriveService {
public:
    static constexpr uint16_t kIndex = 0x2602;
    static constexpr size_t kMaxBytes = 512;  // 256 16-bit words

    explicit TransferBuffer(SimDrive& drive);

    // The block the next upload gives, replacing one not yet taken.
    void Offer(std::string bytes) { block_ = std::move(bytes); }
    bool HasBlock() const { return !block_.empty(); }
    // Downloads go to sink from now on (nullptr: kept for reading back).
    void SetSink(DriveService* sink) { sink_ = sink; }

    std::error_code Read(uint16_t index, uint8_t sub, std::string& bytes) override;
    std::error_code Write(uint16_t index, uint8_t sub, std::string_view bytes) override;
    std::error_code BeginDownload(uint16_t index, uint8_t sub, size_t size) override;
    void UploadEnded(uint16_t index, uint8_t sub, bool complete) override;
    void PowerUp(uint64_t tNs) override;

private:
    std::string block_;
    DriveService* sink_ = nullptr;
};

}  // namespace codrv::sim
