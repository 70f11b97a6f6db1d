// The SDO client of one node channel: expedited, segmented and block transfers in both directions
// (CiA 301). Each state has its receive and time-out handlers in one table; a time-out sends the
// abort to the node and every unexpected frame aborts with a precise code. The client knows nothing
// of threads: the master feeds it frames and the time.
#pragma once

#include "CanFrame.h"
#include "SdoAbort.h"

#include <cstdint>
#include <functional>
#include <string>
#include <system_error>

namespace codrv {

struct SdoTransfer {
    uint16_t index = 0;
    uint8_t sub = 0;
    bool upload = true;   // read from the node
    bool block = false;   // block transfer
    std::string data;     // download: bytes to write; upload: bytes read
};

class SdoClient {
public:
    using Send = std::function<void(const CanFrame&)>;
    SdoClient(uint8_t node, Send send) : node_(node), send_(std::move(send)) {}

    void Start(const SdoTransfer& transfer, uint64_t nowMs, uint32_t timeoutMs, bool extended);
    void OnFrame(const CanFrame& frame, uint64_t nowMs);
    void OnTick(uint64_t nowMs);
    // Ends a running transfer at once, telling the node.
    void Cancel(SdoAbort code);

    bool Busy() const { return state_ != State::Idle; }
    bool HasResult() const { return hasResult_; }
    // The finished transfer (its data holds what was read) and how it ended.
    std::error_code TakeResult(SdoTransfer& transfer);
    size_t BytesDone() const { return done_; }
    size_t BytesTotal() const { return total_; }
    // The state in which the client last gave up (time-out or unexpected frame), for the log.
    const char* FailedIn() const { return failedIn_; }

private:
    enum class State { Idle, DownloadInitiate, DownloadSegment, UploadInitiate, UploadSegment, BlockUploadInitiate,
                       BlockUploadData, BlockUploadEnd, BlockDownloadInitiate, BlockDownloadAck, BlockDownloadEnd };
    struct Handlers {
        const char* name;
        void (SdoClient::*receive)(const CanFrame&);
    };
    static const Handlers& Of(State s);

    void DownloadInitiate(const CanFrame& f);
    void DownloadSegment(const CanFrame& f);
    void UploadInitiate(const CanFrame& f);
    void UploadSegment(const CanFrame& f);
    void BlockUploadInitiate(const CanFrame& f);
    void BlockUploadData(const CanFrame& f);
    void BlockUploadEnd(const CanFrame& f);
    void BlockDownloadInitiate(const CanFrame& f);
    void BlockDownloadAck(const CanFrame& f);
    void BlockDownloadEnd(const CanFrame& f);

    void Enter(State s);
    void Put(const CanFrame& f);
    void SendSegment();
    void SendSubBlock();
    void Abort(SdoAbort code);  // tells the node and ends the transfer
    void Finish(std::error_code ec);
    CanFrame Request(uint8_t byte0) const;

    uint8_t node_;
    Send send_;
    State state_ = State::Idle;
    SdoTransfer t_;
    bool extended_ = false;
    uint32_t timeoutMs_ = 100;
    uint64_t nowMs_ = 0;
    uint64_t deadlineMs_ = 0;
    bool hasResult_ = false;
    std::error_code result_;

    size_t done_ = 0;      // bytes confirmed so far
    size_t total_ = 0;
    size_t pos_ = 0;       // next byte to send
    uint8_t toggle_ = 0;
    uint8_t blockSize_ = 0;
    uint8_t seq_ = 0;
    bool lastSent_ = false;
    bool crc_ = false;
    const char* failedIn_ = "";
    size_t blockStart_ = 0;
};

}  // namespace codrv
