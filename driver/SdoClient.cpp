#include "SdoClient.h"

#include "SdoProtocol.h"

#include <algorithm>

namespace codrv {

using namespace codrv::sdo;

namespace {
constexpr size_t kMaxUpload = 1024 * 1024;
}  // namespace

const SdoClient::Handlers& SdoClient::Of(State s)
{
    static const Handlers table[] = {
        {"idle", nullptr},
        {"download initiate", &SdoClient::DownloadInitiate},
        {"download segment", &SdoClient::DownloadSegment},
        {"upload initiate", &SdoClient::UploadInitiate},
        {"upload segment", &SdoClient::UploadSegment},
        {"block upload initiate", &SdoClient::BlockUploadInitiate},
        {"block upload data", &SdoClient::BlockUploadData},
        {"block upload end", &SdoClient::BlockUploadEnd},
        {"block download initiate", &SdoClient::BlockDownloadInitiate},
        {"block download ack", &SdoClient::BlockDownloadAck},
        {"block download end", &SdoClient::BlockDownloadEnd},
    };
    return table[static_cast<int>(s)];
}

CanFrame SdoClient::Request(uint8_t byte0) const
{
    CanFrame f = Frame(kRequestBase + node_, extended_, byte0);
    SetMux(f, t_.index, t_.sub);
    return f;
}

void SdoClient::Enter(State s)
{
    state_ = s;
    deadlineMs_ = nowMs_ + timeoutMs_;
}

void SdoClient::Put(const CanFrame& f)
{
    deadlineMs_ = nowMs_ + timeoutMs_;
    send_(f);
}

void SdoClient::Finish(std::error_code ec)
{
    state_ = State::Idle;
    hasResult_ = true;
    result_ = ec;
}

void SdoClient::Abort(SdoAbort code)
{
    failedIn_ = Of(state_).name;
    send_(AbortFrame(kRequestBase + node_, extended_, t_.index, t_.sub, code));
    Finish(code);
}

void SdoClient::Cancel(SdoAbort code)
{
    if (Busy()) Abort(code);
}

std::error_code SdoClient::TakeResult(SdoTransfer& transfer)
{
    transfer = std::move(t_);
    hasResult_ = false;
    return result_;
}

void SdoClient::Start(const SdoTransfer& transfer, uint64_t nowMs, uint32_t timeoutMs, bool extended)
{
    t_ = transfer;
    nowMs_ = nowMs;
    timeoutMs_ = timeoutMs ? timeoutMs : 1;
    extended_ = extended;
    hasResult_ = false;
    result_.clear();
    failedIn_ = "";
    done_ = pos_ = 0;
    toggle_ = 0;
    lastSent_ = false;
    total_ = t_.upload ? 0 : t_.data.size();
    if (t_.upload) {
        t_.data.clear();
        if (t_.block) {
            CanFrame f = Request((kCcsBlockUpload << 5) | 0x04);  // CRC supported
            f.data[4] = kMaxBlockSize;
            f.data[5] = 0;  // no switch to the segmented protocol
            Enter(State::BlockUploadInitiate);
            Put(f);
        } else {
            Enter(State::UploadInitiate);
            Put(Request(kCcsInitiateUpload << 5));
        }
        return;
    }
    const size_t size = t_.data.size();
    if (t_.block) {
        CanFrame f = Request((kCcsBlockDownload << 5) | 0x04 | 0x02);
        SetData32(f, static_cast<uint32_t>(size));
        Enter(State::BlockDownloadInitiate);
        Put(f);
    } else if (size > 0 && size <= 4) {
        CanFrame f = Request(static_cast<uint8_t>((kCcsInitiateDownload << 5) | ((4 - size) << 2) | 0x03));
        std::copy(t_.data.begin(), t_.data.end(), f.data + 4);
        pos_ = size;
        Enter(State::DownloadInitiate);
        Put(f);
    } else {
        CanFrame f = Request((kCcsInitiateDownload << 5) | 0x01);
        SetData32(f, static_cast<uint32_t>(size));
        Enter(State::DownloadInitiate);
        Put(f);
    }
}

void SdoClient::OnTick(uint64_t nowMs)
{
    nowMs_ = nowMs;
    if (Busy() && nowMs >= deadlineMs_) Abort(SdoAbort::Timeout);
}

void SdoClient::OnFrame(const CanFrame& f, uint64_t nowMs)
{
    nowMs_ = nowMs;
    if (!Busy() || f.rtr) return;
    if (f.len != 8) return Abort(SdoAbort::CommandSpecifier);
    // During the segments of a block upload only a sequence number 0 marks an abort.
    const bool abort = state_ == State::BlockUploadData ? f.data[0] == 0x80 : Specifier(f) == kCsAbort;
    if (abort) {
        if (Index(f) == t_.index && Subindex(f) == t_.sub) Finish(static_cast<SdoAbort>(Data32(f)));
        return;
    }
    // Before the node has answered this transfer's initiation, an answer naming another object is
    // a late one to an earlier transfer whose attempt timed out (its answer was held up on a busy
    // bus): it is not ours to act on, and ours is still to come.
    const bool initiating = state_ == State::DownloadInitiate || state_ == State::UploadInitiate ||
                            state_ == State::BlockUploadInitiate || state_ == State::BlockDownloadInitiate;
    if (initiating && (Index(f) != t_.index || Subindex(f) != t_.sub)) return;
    (this->*Of(state_).receive)(f);
}

void SdoClient::SendSegment()
{
    bool last;
    Put(Segment(kRequestBase + node_, extended_, kCcsDownloadSegment, toggle_, t_.data, pos_, last));
}

void SdoClient::DownloadInitiate(const CanFrame& f)
{
    if (Specifier(f) != kScsInitiateDownload || Index(f) != t_.index || Subindex(f) != t_.sub)
        return Abort(SdoAbort::CommandSpecifier);
    if (pos_ == t_.data.size() && t_.data.size() > 0) {  // expedited
        done_ = pos_;
        return Finish({});
    }
    Enter(State::DownloadSegment);
    SendSegment();
}

void SdoClient::DownloadSegment(const CanFrame& f)
{
    if (Specifier(f) != kScsDownloadSegment) return Abort(SdoAbort::CommandSpecifier);
    if (((f.data[0] >> 4) & 1) != toggle_) return Abort(SdoAbort::ToggleBit);
    toggle_ ^= 1;
    done_ = pos_;
    if (pos_ >= t_.data.size()) return Finish({});
    SendSegment();
}

void SdoClient::UploadInitiate(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kScsInitiateUpload || Index(f) != t_.index || Subindex(f) != t_.sub)
        return Abort(SdoAbort::CommandSpecifier);
    if (b0 & 0x02) {  // expedited
        const size_t size = (b0 & 0x01) ? 4 - ((b0 >> 2) & 3) : 4;
        t_.data.assign(reinterpret_cast<const char*>(f.data + 4), size);
        done_ = total_ = size;
        return Finish({});
    }
    total_ = (b0 & 0x01) ? Data32(f) : 0;
    if (total_ > kMaxUpload) return Abort(SdoAbort::OutOfMemory);
    toggle_ = 0;
    Enter(State::UploadSegment);
    Put(Request((kCcsUploadSegment << 5) | (toggle_ << 4)));
}

void SdoClient::UploadSegment(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kScsUploadSegment) return Abort(SdoAbort::CommandSpecifier);
    if (((b0 >> 4) & 1) != toggle_) return Abort(SdoAbort::ToggleBit);
    t_.data.append(reinterpret_cast<const char*>(f.data + 1), 7 - ((b0 >> 1) & 7));
    done_ = t_.data.size();
    if (t_.data.size() > kMaxUpload) return Abort(SdoAbort::OutOfMemory);
    if (b0 & 0x01) {
        if (total_ && t_.data.size() != total_) return Abort(SdoAbort::LengthMismatch);
        return Finish({});
    }
    toggle_ ^= 1;
    Put(Request(static_cast<uint8_t>((kCcsUploadSegment << 5) | (toggle_ << 4))));
}

void SdoClient::BlockUploadInitiate(const CanFrame& f)
{
    // A server may answer a block request with a plain upload (protocol switch).
    if (Specifier(f) == kScsInitiateUpload) return UploadInitiate(f);
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kScsBlockUpload || (b0 & 0x01) || Index(f) != t_.index || Subindex(f) != t_.sub)
        return Abort(SdoAbort::CommandSpecifier);
    total_ = (b0 & 0x02) ? Data32(f) : 0;
    if (total_ > kMaxUpload) return Abort(SdoAbort::OutOfMemory);
    crc_ = b0 & 0x04;
    seq_ = 0;
    blockSize_ = kMaxBlockSize;
    Enter(State::BlockUploadData);
    Put(Request((kCcsBlockUpload << 5) | kBlockStart));
}

void SdoClient::BlockUploadData(const CanFrame& f)
{
    const uint8_t seq = f.data[0] & 0x7F;
    const bool last = f.data[0] & 0x80;
    const bool inOrder = seq == seq_ + 1;
    deadlineMs_ = nowMs_ + timeoutMs_;
    if (inOrder) {
        t_.data.append(reinterpret_cast<const char*>(f.data + 1), 7);
        seq_ = seq;
        done_ = std::min(t_.data.size(), total_ ? total_ : t_.data.size());
        if (t_.data.size() > kMaxUpload + 7) return Abort(SdoAbort::OutOfMemory);
    }
    if (seq == blockSize_ || last) {
        CanFrame ack = Frame(kRequestBase + node_, extended_, (kCcsBlockUpload << 5) | kBlockAck);
        ack.data[1] = seq_;
        ack.data[2] = blockSize_;
        seq_ = 0;
        if (inOrder && last) Enter(State::BlockUploadEnd);
        Put(ack);
    }
}

void SdoClient::BlockUploadEnd(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kScsBlockUpload || (b0 & 0x03) != kBlockEnd) return Abort(SdoAbort::CommandSpecifier);
    const size_t unused = (b0 >> 2) & 7;
    if (unused > t_.data.size()) return Abort(SdoAbort::LengthMismatch);
    t_.data.resize(t_.data.size() - unused);
    if (crc_ && Crc16(reinterpret_cast<const uint8_t*>(t_.data.data()), t_.data.size()) !=
                       static_cast<uint16_t>(f.data[1] | (f.data[2] << 8)))
        return Abort(SdoAbort::Crc);
    if (total_ && t_.data.size() != total_) return Abort(SdoAbort::LengthMismatch);
    done_ = t_.data.size();
    send_(Frame(kRequestBase + node_, extended_, (kCcsBlockUpload << 5) | kBlockEnd));
    Finish({});
}

void SdoClient::SendSubBlock()
{
    blockStart_ = pos_;
    lastSent_ = false;
    for (uint8_t seq = 1; seq <= blockSize_ && !lastSent_; ++seq)
        Put(BlockSegment(kRequestBase + node_, extended_, seq, t_.data, pos_, lastSent_));
}

void SdoClient::BlockDownloadInitiate(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kScsBlockDownload || (b0 & 0x03) != kBlockInitiate || Index(f) != t_.index ||
        Subindex(f) != t_.sub)
        return Abort(SdoAbort::CommandSpecifier);
    blockSize_ = f.data[4];
    if (blockSize_ == 0 || blockSize_ > kMaxBlockSize) return Abort(SdoAbort::BlockSize);
    Enter(State::BlockDownloadAck);
    SendSubBlock();
}

void SdoClient::BlockDownloadAck(const CanFrame& f)
{
    if (Specifier(f) != kScsBlockDownload || (f.data[0] & 0x03) != kBlockAck) return Abort(SdoAbort::CommandSpecifier);
    const uint8_t ackseq = f.data[1];
    const uint8_t size = f.data[2];
    if (size == 0 || size > kMaxBlockSize) return Abort(SdoAbort::BlockSize);
    pos_ = std::min(t_.data.size(), blockStart_ + size_t(ackseq) * 7);
    done_ = pos_;
    if (lastSent_ && pos_ >= t_.data.size()) {
        Enter(State::BlockDownloadEnd);
        Put(BlockEnd(kRequestBase + node_, extended_, kCcsBlockDownload, t_.data, true));
        return;
    }
    blockSize_ = size;
    SendSubBlock();
}

void SdoClient::BlockDownloadEnd(const CanFrame& f)
{
    if (Specifier(f) != kScsBlockDownload || (f.data[0] & 0x03) != kBlockEnd) return Abort(SdoAbort::CommandSpecifier);
    Finish({});
}

}  // namespace codrv
