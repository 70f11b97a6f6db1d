/*
 * Runs one SDO transfer at a time as a state machine driven by the client's frames. OnFrame
 * applies the loss rules, drops a stale transfer and hands the frame to the current state's
 * handler. Idle opens a transfer and keeps its object, buffer and position in members the later
 * handlers share. A download gathers in data_ and reaches ObjectAccess in one Write at its end; an
 * upload is read whole at its start and sent from that copy. Answers pass the loss rules too, and
 * the state moves on even when one is lost.
 */
#include "SdoServer.h"

#include "../SdoProtocol.h"

#include <algorithm>

namespace codrv::sim {

using namespace codrv::sdo;

namespace {
constexpr uint64_t kClientGoneUs = 1000000;
// Bounds what a client may send; the size of an upload is not checked against it.
constexpr size_t kMaxTransfer = 64 * 1024;

bool IsInitiate(const CanFrame& f)
{
    const uint8_t s = Specifier(f);
    return s == kCcsInitiateDownload || s == kCcsInitiateUpload ||
           ((s == kCcsBlockUpload || s == kCcsBlockDownload) && (f.data[0] & 0x03) == kBlockInitiate);
}
}  // namespace

SdoServer::SdoServer(uint8_t node, ObjectAccess& objects, Send send)
    : node_(node), objects_(objects), send_(std::move(send))
{
}

CanFrame SdoServer::Reply(uint8_t byte0) const
{
    CanFrame f = Frame(kResponseBase + node_, extended_, byte0);
    SetMux(f, index_, sub_);
    return f;
}

void SdoServer::Abort(SdoAbort code)
{
    // The abort names index_ and sub_, which Idle set from the frame that opened the transfer.
    Emit(AbortFrame(kResponseBase + node_, extended_, index_, sub_, code));
    ToIdle(false);
}

void SdoServer::ToIdle(bool complete)
{
    state_ = State::Idle;
    // Downloads and uploads whose Read failed never set uploading_, so UploadEnded is not called
    // for them.
    if (!uploading_) return;
    // Cleared before the call, so a Reset from inside UploadEnded would not report the same upload
    // twice.
    uploading_ = false;
    objects_.UploadEnded(index_, sub_, complete);
}

SdoServer::FrameKind SdoServer::ClientKind(const CanFrame& f) const
{
    // In this state byte 0 is a sequence number with the last-segment flag in bit 7, so decoding a
    // specifier from it would misfile the frame. Number 0 is the client's abort.
    if (state_ == State::BlockDownload) return (f.data[0] & 0x7F) ? FrameKind::Segment : FrameKind::Other;
    const uint8_t cs = f.data[0] & 0x03;
    switch (Specifier(f)) {
    case kCcsDownloadSegment:
    case kCcsUploadSegment: return FrameKind::Segment;
    case kCcsInitiateDownload:
    case kCcsInitiateUpload: return FrameKind::Initiate;
    case kCcsBlockUpload:
        return cs == kBlockInitiate ? FrameKind::Initiate
               : cs == kBlockStart  ? FrameKind::Start
               : cs == kBlockAck    ? FrameKind::Ack
                                    : FrameKind::End;
    // Only bit 0 is the sub-command here; in an initiate, bit 1 says that a size is given.
    case kCcsBlockDownload: return (f.data[0] & 0x01) == kBlockEnd ? FrameKind::End : FrameKind::Initiate;
    default: return FrameKind::Other;
    }
}

void SdoServer::OnFrame(const CanFrame& f, uint64_t nowUs)
{
    if (f.len != 8 || f.rtr) return;
    if (losses.LoseFrame(ClientKind(f))) return;  // it never reached the drive
    // A client that went quiet in the middle of a transfer has given it up. Judged by the time of
    // its next frame on the bus, not by the step of the simulation, which may come late.
    if (state_ != State::Idle && nowUs - lastUs_ > kClientGoneUs) ToIdle(false);
    // A lost frame returned above, so it does not restart the time-out. A gap of exactly 1000000
    // us still keeps the transfer.
    lastUs_ = nowUs;
    extended_ = f.extended;
    // Segments of a block download carry no command specifier; everywhere else an abort from the
    // client ends the transfer and a new initiate replaces it.
    if (state_ != State::BlockDownload) {
        if (Specifier(f) == kCsAbort) {
            ToIdle(false);
            return;
        }
        if (state_ != State::Idle && IsInitiate(f)) ToIdle(false);
    }
    switch (state_) {
    case State::Idle: Idle(f); break;
    case State::DownloadSegment: DownloadSegment(f); break;
    case State::UploadSegment: UploadSegment(f); break;
    case State::BlockDownload: BlockDownload(f); break;
    case State::BlockDownloadEnd: BlockDownloadEnd(f); break;
    case State::BlockUploadStart: BlockUploadStart(f); break;
    case State::BlockUploadAck: BlockUploadAck(f); break;
    case State::BlockUploadEnd: BlockUploadEnd(f); break;
    }
}

void SdoServer::Idle(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    // Taken before the specifier is judged, so a refusal also carries the object bytes of the
    // offending frame.
    index_ = Index(f);
    sub_ = Subindex(f);
    switch (Specifier(f)) {
    case kCcsInitiateDownload: {
        const bool expedited = b0 & 0x02, sized = b0 & 0x01;
        if (expedited) {
            // Bits 2 and 3 count the unused bytes: 0x2B gives 4 - 2 = 2 bytes, 0x2F gives 1.
            // Without the size bit all four bytes count.
            const size_t size = sized ? 4 - ((b0 >> 2) & 3) : 4;
            const std::error_code ec =
                objects_.Write(index_, sub_, std::string_view(reinterpret_cast<const char*>(f.data + 4), size));
            if (ec) return Abort(static_cast<SdoAbort>(AbortCode(ec)));
            Emit(Reply(kScsInitiateDownload << 5));
            return;
        }
        // 0 stands for a size not announced, and the length checks at the end are then skipped.
        declared_ = sized ? Data32(f) : 0;
        if (declared_ > kMaxTransfer) return Abort(SdoAbort::OutOfMemory);
        // Asked before any data moves, so the object can refuse early. Expedited writes do not
        // come through here.
        if (const std::error_code ec = objects_.BeginDownload(index_, sub_, declared_))
            return Abort(static_cast<SdoAbort>(AbortCode(ec)));
        data_.clear();
        toggle_ = 0;
        state_ = State::DownloadSegment;
        Emit(Reply(kScsInitiateDownload << 5));
        return;
    }
    case kCcsInitiateUpload: {
        data_.clear();
        const std::error_code ec = objects_.Read(index_, sub_, data_);
        if (ec) return Abort(static_cast<SdoAbort>(AbortCode(ec)));
        // Empty data takes the segmented way, because the two-bit count of unused bytes cannot say
        // four. Two bytes give 0x4B, four give 0x43.
        if (!data_.empty() && data_.size() <= 4) {
            CanFrame r = Reply(static_cast<uint8_t>((kScsInitiateUpload << 5) | ((4 - data_.size()) << 2) | 0x03));
            std::copy(data_.begin(), data_.end(), r.data + 4);
            Emit(r);
            // The single answer ends the upload without uploading_ ever being set, so the source
            // is told here directly.
            objects_.UploadEnded(index_, sub_, true);
            return;
        }
        uploading_ = true;
        CanFrame r = Reply((kScsInitiateUpload << 5) | 0x01);
        SetData32(r, static_cast<uint32_t>(data_.size()));
        pos_ = 0;
        toggle_ = 0;
        state_ = State::UploadSegment;
        Emit(r);
        return;
    }
    case kCcsBlockUpload: {
        if ((b0 & 0x03) != kBlockInitiate || !objects_.BlockTransferAllowed()) return Abort(SdoAbort::CommandSpecifier);
        crc_ = b0 & 0x04;
        blockSize_ = f.data[4];
        // Checked before Read, which may have effects on the object, so a request with a bad block
        // size does not cause them.
        if (blockSize_ == 0 || blockSize_ > kMaxBlockSize) return Abort(SdoAbort::BlockSize);
        data_.clear();
        const std::error_code ec = objects_.Read(index_, sub_, data_);
        if (ec) return Abort(static_cast<SdoAbort>(AbortCode(ec)));
        CanFrame r = Reply((kScsBlockUpload << 5) | 0x04 | 0x02);  // CRC supported, size indicated
        SetData32(r, static_cast<uint32_t>(data_.size()));
        uploading_ = true;
        pos_ = 0;
        state_ = State::BlockUploadStart;
        Emit(r);
        return;
    }
    case kCcsBlockDownload: {
        if ((b0 & 0x01) != kBlockInitiate || !objects_.BlockTransferAllowed()) return Abort(SdoAbort::CommandSpecifier);
        crc_ = b0 & 0x04;
        declared_ = (b0 & 0x02) ? Data32(f) : 0;
        if (declared_ > kMaxTransfer) return Abort(SdoAbort::OutOfMemory);
        if (const std::error_code ec = objects_.BeginDownload(index_, sub_, declared_))
            return Abort(static_cast<SdoAbort>(AbortCode(ec)));
        data_.clear();
        seq_ = 0;
        // The drive always offers its largest block, and BlockDownload acknowledges when that
        // sequence number arrives.
        blockSize_ = kMaxBlockSize;
        CanFrame r = Reply((kScsBlockDownload << 5) | 0x04);
        r.data[4] = blockSize_;
        state_ = State::BlockDownload;
        Emit(r);
        return;
    }
    case kCsAbort: return;
    default: return Abort(SdoAbort::CommandSpecifier);
    }
}

void SdoServer::DownloadSegment(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kCcsDownloadSegment) return Abort(SdoAbort::CommandSpecifier);
    if (((b0 >> 4) & 1) != toggle_) return Abort(SdoAbort::ToggleBit);
    // Bits 1 to 3 count the unused bytes: 0x05 is a last segment with 7 - 2 = 5 bytes.
    const size_t n = 7 - ((b0 >> 1) & 7);
    data_.append(reinterpret_cast<const char*>(f.data + 1), n);
    // Needed although the announced size was checked, since a client may announce none or send
    // more than it said.
    if (data_.size() > kMaxTransfer) return Abort(SdoAbort::OutOfMemory);
    if (b0 & 0x01) {
        if (declared_ && data_.size() != declared_) return Abort(SdoAbort::LengthMismatch);
        // Written before the answer, so a refused value gets an abort in place of the last
        // confirmation.
        const std::error_code ec = objects_.Write(index_, sub_, data_);
        if (ec) return Abort(static_cast<SdoAbort>(AbortCode(ec)));
        state_ = State::Idle;
    }
    // The answer repeats the request's toggle bit, so it must be built before toggle_ flips.
    CanFrame r = Frame(kResponseBase + node_, extended_, static_cast<uint8_t>((kScsDownloadSegment << 5) | (toggle_ << 4)));
    toggle_ ^= 1;
    Emit(r);
}

void SdoServer::UploadSegment(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kCcsUploadSegment) return Abort(SdoAbort::CommandSpecifier);
    if (((b0 >> 4) & 1) != toggle_) return Abort(SdoAbort::ToggleBit);
    bool last;
    const CanFrame r = Segment(kResponseBase + node_, extended_, kScsUploadSegment, toggle_, data_, pos_, last);
    toggle_ ^= 1;
    Emit(r);
    // A segmented upload has no closing frame from the client, so it counts as complete once the
    // last segment goes to Emit, even if a loss rule takes it.
    if (last) ToIdle(true);
}

void SdoServer::BlockDownload(const CanFrame& f)
{
    const uint8_t seq = f.data[0] & 0x7F;
    const bool last = f.data[0] & 0x80;
    if (seq == 0) {  // an abort from the client
        state_ = State::Idle;
        return;
    }
    // If segment 3 is lost, seq_ stays 2 and segments 4, 5 and so on are ignored. The
    // acknowledgement then says 2 and the client repeats from the third.
    const bool inOrder = seq == seq_ + 1;
    if (inOrder) {
        data_.append(reinterpret_cast<const char*>(f.data + 1), 7);
        seq_ = seq;
        // The last segment is padded and its unused count comes only with the end frame. 65536
        // bytes fill 9363 segments, or 65541 bytes, hence the margin of seven.
        if (data_.size() > kMaxTransfer + 7) return Abort(SdoAbort::OutOfMemory);
    }
    if (seq == blockSize_ || last) {
        // The acknowledged count says where the client goes on; segments after a lost one repeat.
        CanFrame r = Frame(kResponseBase + node_, extended_, (kScsBlockDownload << 5) | kBlockAck);
        r.data[1] = seq_;
        r.data[2] = blockSize_;
        seq_ = 0;
        // A last segment that came out of order leaves the state alone, so the missing ones can
        // still be repeated.
        if (inOrder && last) state_ = State::BlockDownloadEnd;
        Emit(r);
    }
}

void SdoServer::BlockDownloadEnd(const CanFrame& f)
{
    const uint8_t b0 = f.data[0];
    if (Specifier(f) != kCcsBlockDownload || (b0 & 0x03) != kBlockEnd) return Abort(SdoAbort::CommandSpecifier);
    const size_t unused = (b0 >> 2) & 7;
    if (unused > data_.size()) return Abort(SdoAbort::LengthMismatch);
    // The padding goes first, because the CRC and the announced size cover only the real data: 10
    // bytes arrive as 14, with 4 unused.
    data_.resize(data_.size() - unused);
    if (crc_) {
        const uint16_t crc = static_cast<uint16_t>(f.data[1] | (f.data[2] << 8));
        if (crc != Crc16(reinterpret_cast<const uint8_t*>(data_.data()), data_.size())) return Abort(SdoAbort::Crc);
    }
    if (declared_ && data_.size() != declared_) return Abort(SdoAbort::LengthMismatch);
    const std::error_code ec = objects_.Write(index_, sub_, data_);
    if (ec) return Abort(static_cast<SdoAbort>(AbortCode(ec)));
    state_ = State::Idle;
    Emit(Frame(kResponseBase + node_, extended_, (kScsBlockDownload << 5) | kBlockEnd));
}

bool SdoServer::Losses::Lose(bool lastSegment)
{
    ++sent;
    bool lose = false;
    // A one-shot rule: at is cleared once it has struck, while every goes on. With every 5 and
    // everyFrom 20, segments 25 and 30 are lost.
    if (sent == at) lose = true, at = 0;
    if (every && (sent - everyFrom) % every == 0) lose = true;
    if (last && lastSegment) lose = true, last = false;
    return lose;
}

bool SdoServer::Losses::LoseFrame(FrameKind kind, bool lostAnyway)
{
    const size_t k = static_cast<size_t>(kind);
    ++frames;
    // The counts start at 1 before the comparison, so a kindAt of 0 matches nothing. With
    // framesEvery 10, frames 10, 20 and 30 are lost, whatever their kinds.
    const bool lose = (++seen[k] == kindAt[k]) | (framesEvery && frames % framesEvery == 0) | lostAnyway;
    if (seen[k] == kindAt[k]) kindAt[k] = 0;
    if (lose) ++lost[k];
    return lose;
}

void SdoServer::Losses::Off()
{
    at = 0;
    every = 0;
    last = false;
    kindAt.fill(0);
    framesEvery = 0;
}

const char* SdoServer::KindName(FrameKind kind)
{
    static const char* const names[kFrameKinds] = {"initiate", "start", "segment", "ack", "end", "other"};
    return names[static_cast<size_t>(kind)];
}

bool SdoServer::KindOfName(const std::string& name, FrameKind& kind)
{
    // Stops before the last kind, so "other" cannot be chosen by name.
    for (size_t k = 0; k + 1 < kFrameKinds; ++k)
        if (name == KindName(static_cast<FrameKind>(k))) {
            kind = static_cast<FrameKind>(k);
            return true;
        }
    return false;
}

void SdoServer::Emit(const CanFrame& f, FrameKind kind)
{
    if (!losses.LoseFrame(kind)) send_(f);
}

void SdoServer::Emit(const CanFrame& f)
{
    FrameKind kind = FrameKind::Other;
    const uint8_t cs = f.data[0] & 0x03;
    switch (Specifier(f)) {
    case kScsUploadSegment:
    case kScsDownloadSegment: kind = FrameKind::Segment; break;
    case kScsInitiateUpload:
    case kScsInitiateDownload: kind = FrameKind::Initiate; break;
    case kScsBlockUpload:  // its sub-command is bit 0 alone
        kind = (f.data[0] & 0x01) == kBlockEnd ? FrameKind::End : FrameKind::Initiate;
        break;
    case kScsBlockDownload:
        kind = cs == kBlockInitiate ? FrameKind::Initiate
               : cs == kBlockEnd    ? FrameKind::End
               : cs == kBlockAck    ? FrameKind::Ack
                                    : FrameKind::Other;
        break;
    default: break;
    }
    Emit(f, kind);
}

void SdoServer::SendSubBlock()
{
    // Remembered because the acknowledgement counts segments from the start of this block.
    blockStart_ = pos_;
    lastSegment_ = false;
    for (uint8_t seq = 1; seq <= blockSize_ && !lastSegment_; ++seq) {
        const CanFrame f = BlockSegment(kResponseBase + node_, extended_, seq, data_, pos_, lastSegment_);
        // Lose runs as an argument for each segment, so its own count stays right even when a rule
        // of LoseFrame takes the frame.
        if (!losses.LoseFrame(FrameKind::Segment, losses.Lose(lastSegment_))) send_(f);
    }
}

void SdoServer::BlockUploadStart(const CanFrame& f)
{
    if (Specifier(f) != kCcsBlockUpload || (f.data[0] & 0x03) != kBlockStart) return Abort(SdoAbort::CommandSpecifier);
    SendSubBlock();
    state_ = State::BlockUploadAck;
}

void SdoServer::BlockUploadAck(const CanFrame& f)
{
    if (Specifier(f) != kCcsBlockUpload || (f.data[0] & 0x03) != kBlockAck) return Abort(SdoAbort::CommandSpecifier);
    const uint8_t ackseq = f.data[1];
    const uint8_t size = f.data[2];
    if (size == 0 || size > kMaxBlockSize) return Abort(SdoAbort::BlockSize);
    const bool allSent = lastSegment_;
    // After an acknowledgement of 2 for a block begun at 0, sending resumes at byte 14, numbered
    // from 1 again. The minimum handles a short last segment: with 10 bytes, 14 becomes 10.
    pos_ = std::min(data_.size(), blockStart_ + size_t(ackseq) * 7);
    // Both are needed: the last segment may have been sent but not acknowledged, and then the rest
    // is sent again.
    if (allSent && pos_ >= data_.size()) {
        state_ = State::BlockUploadEnd;
        Emit(BlockEnd(kResponseBase + node_, extended_, kScsBlockUpload, data_, crc_));
        return;
    }
    // The client may change the block size with each acknowledgement; it applies from the next
    // block.
    blockSize_ = size;
    SendSubBlock();
}

void SdoServer::BlockUploadEnd(const CanFrame& f)
{
    if (Specifier(f) != kCcsBlockUpload || (f.data[0] & 0x03) != kBlockEnd) return Abort(SdoAbort::CommandSpecifier);
    // Unlike a segmented upload, this one is complete only when the client has answered the end
    // frame.
    ToIdle(true);
}

}  // namespace codrv::sim
