// The SDO server of a simulated drive: expedited, segmented and block transfers in both directions
// (CiA 301), one transfer at a time. Every state has its receive handler; a client that went quiet
// in the middle of a transfer for longer than a time-out finds it dropped.
#pragma once

#include "../CanFrame.h"
#include "../SdoAbort.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace codrv::sim {

class ObjectAccess {
public:
    virtual ~ObjectAccess() = default;
    virtual std::error_code Read(uint16_t index, uint8_t sub, std::string& bytes) = 0;
    virtual std::error_code Write(uint16_t index, uint8_t sub, std::string_view bytes) = 0;
    virtual bool BlockTransferAllowed() const = 0;
    // A segmented or block download of size bytes (0: not announced) is about to start; an error
    // refuses it at once.
    virtual std::error_code BeginDownload(uint16_t, uint8_t, size_t) { return {}; }
    // An upload served by Read has ended: complete, or broken off.
    virtual void UploadEnded(uint16_t, uint8_t, bool /*complete*/) {}
};

class SdoServer {
public:
    using Send = std::function<void(const CanFrame&)>;
    SdoServer(uint8_t node, ObjectAccess& objects, Send send);

    // Segments of block uploads that never reach the bus, as on a bus that loses frames.
    struct Losses {
        uint64_t sent = 0;      // block upload segments sent so far
        uint64_t at = 0;        // the segment with this count is lost (0: none)
        uint32_t every = 0;     // one segment in so many is lost (0: none)
        uint64_t everyFrom = 0; // counted from this segment on
        bool last = false;      // the last segment of the next block upload is lost
        bool Lose(bool lastSegment);
    } losses;

    void OnFrame(const CanFrame& frame, uint64_t nowUs);
    // Drops the transfer in progress (NMT reset, power-up).
    void Reset() { ToIdle(false); }

private:
    enum class State { Idle, DownloadSegment, UploadSegment, BlockDownload, BlockDownloadEnd, BlockUploadStart,
                       BlockUploadAck, BlockUploadEnd };

    void Idle(const CanFrame& f);
    void DownloadSegment(const CanFrame& f);
    void UploadSegment(const CanFrame& f);
    void BlockDownload(const CanFrame& f);
    void BlockDownloadEnd(const CanFrame& f);
    void BlockUploadStart(const CanFrame& f);
    void BlockUploadAck(const CanFrame& f);
    void BlockUploadEnd(const CanFrame& f);

    void SendSubBlock();
    CanFrame Reply(uint8_t byte0) const;
    void Abort(SdoAbort code);
    void ToIdle(bool complete);  // the transfer has ended; an upload tells its source how

    uint8_t node_;
    ObjectAccess& objects_;
    Send send_;
    State state_ = State::Idle;
    bool extended_ = false;  // answers go out in the format of the request
    uint64_t lastUs_ = 0;

    uint16_t index_ = 0;
    uint8_t sub_ = 0;
    std::string data_;
    size_t pos_ = 0;
    size_t declared_ = 0;
    uint8_t toggle_ = 0;
    bool crc_ = false;
    uint8_t blockSize_ = 0;
    uint8_t seq_ = 0;
    bool lastSegment_ = false;
    size_t blockStart_ = 0;  // upload: data position of the first segment of the block in flight
    bool uploading_ = false;  // an upload served by Read is in progress
};

}  // namespace codrv::sim
