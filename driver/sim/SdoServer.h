// The SDO server of a simulated drive: expedited, segmented and block transfers in both directions
// (CiA 301), one transfer at a time. Every state has its receive handler; a client that went quiet
// in the middle of a transfer for longer than a time-out finds it dropped.
#pragma once

#include "../CanFrame.h"
#include "../SdoAbort.h"

#include <array>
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

    // The frames of a transfer, for the losses below. Initiations, requests and answers alike; the
    // start of a block upload's data (the client's); block segments and the segments of segmented
    // transfers with their answers; block acknowledgements; block end frames and their answers.
    enum class FrameKind { Initiate, Start, Segment, Ack, End, Other };
    static constexpr size_t kFrameKinds = 6;
    static const char* KindName(FrameKind kind);
    static bool KindOfName(const std::string& name, FrameKind& kind);

    // Frames of this drive's transfers that never reach the other side, as on a bus that loses
    // frames: those the client sends to the drive and those the drive sends.
    struct Losses {
        // Segments of the drive's block uploads.
        uint64_t sent = 0;      // block upload segments sent so far
        uint64_t at = 0;        // the segment with this count is lost (0: none)
        uint32_t every = 0;     // one segment in so many is lost (0: none)
        uint64_t everyFrom = 0; // counted from this segment on
        bool last = false;      // the last segment of the next block upload is lost
        bool Lose(bool lastSegment);

        // Frames of each kind, whichever side sends them: the frame of a kind with the count in
        // kindAt is lost (0: none), and one frame in framesEvery of every kind (0: none).
        std::array<uint64_t, kFrameKinds> seen{};
        std::array<uint64_t, kFrameKinds> kindAt{};
        uint32_t framesEvery = 0;
        uint64_t frames = 0;
        std::array<uint64_t, kFrameKinds> lost{};  // frames lost so far, by kind
        // Counts the frame; true when it is lost (by these rules, or anyway by another).
        bool LoseFrame(FrameKind kind, bool lostAnyway = false);
        // No frame is lost from now on; the counts stay.
        void Off();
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

    FrameKind ClientKind(const CanFrame& f) const;
    void SendSubBlock();
    // Every frame of the drive goes out here, unless a loss takes it.
    void Emit(const CanFrame& f, FrameKind kind);
    void Emit(const CanFrame& f);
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
