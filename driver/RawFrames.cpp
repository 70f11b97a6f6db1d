/*
 * Converts between CO_CAN_MSG and the port's CanFrame: Write sends at once, while OnBusFrame fills
 * a queue that TakeTcpMsg empties oldest first.
 */
#include "RawFrames.h"

namespace codrv {

bool RawFrames::Write(const CO_CAN_MSG& m)
{
    // The identifier limit follows the format: 0x800 passes only as an extended frame.
    if (m.length > 8 || m.id > (m.format ? 0x1FFFFFFFu : 0x7FFu)) return false;
    CanFrame f;
    f.id = m.id;
    f.extended = m.format != 0;
    f.len = m.length;
    std::memcpy(f.data, m.data, 8);
    return ctx_.port.Write(f);
}

void RawFrames::SetTcpTransfer(bool on)
{
    tcpEnabled_ = on;
    // Copies not yet taken are discarded, so enabling again starts empty.
    if (!on) tcpQueue_.clear();
}

bool RawFrames::TakeTcpMsg(CO_CAN_MSG& m)
{
    if (tcpQueue_.empty()) return false;
    m = tcpQueue_.front();
    tcpQueue_.pop_front();
    return true;
}

void RawFrames::OnBusFrame(const CanFrame& f)
{
    if (!tcpEnabled_) return;
    CO_CAN_MSG m{};
    m.id = f.id;
    std::memcpy(m.data, f.data, 8);
    m.length = f.len;
    m.format = f.extended ? 1 : 0;
    m.time_stamp = static_cast<uint32_t>(f.timeUs / 1000);
    if (tcpQueue_.size() >= CO_TCP_QUEUE_SIZE) tcpQueue_.pop_front();
    tcpQueue_.push_back(m);
}

}  // namespace codrv
