/*
 * Keeps one block between a download and the next upload, or passes downloads on to a sink.
 */
#include "TransferBuffer.h"

#include "SimDrive.h"

namespace codrv::sim {

TransferBuffer::TransferBuffer(SimDrive& drive) { drive.Claim(*this, kIndex, 0); }

std::error_code TransferBuffer::Read(uint16_t, uint8_t, std::string& bytes)
{
    if (block_.empty()) return SdoAbort::NoData;
    bytes = block_;
    return {};
}

std::error_code TransferBuffer::BeginDownload(uint16_t, uint8_t, size_t size)
{
    // Refuses by the announced size; Write checks again what really came.
    return size > kMaxBytes ? SdoAbort::LengthTooHigh : std::error_code();
}

std::error_code TransferBuffer::Write(uint16_t, uint8_t, std::string_view bytes)
{
    if (bytes.size() > kMaxBytes) return SdoAbort::LengthTooHigh;
    if (sink_) return sink_->TakeBlock(bytes);
    block_.assign(bytes);
    return {};
}

void TransferBuffer::UploadEnded(uint16_t, uint8_t, bool complete)
{
    if (complete) block_.clear();
}

void TransferBuffer::PowerUp(uint64_t)
{
    block_.clear();
    // The sink goes too, so a service must call SetSink again after power-up.
    sink_ = nullptr;
}

}  // namespace codrv::sim
