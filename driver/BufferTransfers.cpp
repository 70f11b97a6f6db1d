/*
 * Queues word blocks as SDO jobs to and from a node's transfer buffer and keeps the outcome for
 * polling. Transmit and InitReceive only start a job. The job's completion callback later stores
 * the result in tx_ or rx_, which Status and RxData read. Each start raises a generation number
 * that the callback captures, so a superseded job that ends late cannot overwrite the state of the
 * newer one.
 */
#include "BufferTransfers.h"

#include "DictTable.h"

namespace codrv {

bool BufferTransfers::Transmit(const uint16_t* words, uint16_t count, uint8_t node)
{
    if (!ValidNode(node) || !words || count == 0 || count > kMaxTransferWords) return false;
    SdoJob j;
    j.kind = JobKind::BufferTransmit;
    j.t.index = kTransferBufferIndex;
    j.t.upload = false;
    j.t.block = true;
    // Words travel low byte first whatever the host's byte order: 0x1234 is sent as 0x34, 0x12.
    // InitReceive reassembles them the same way.
    for (uint16_t k = 0; k < count; ++k) {
        j.t.data.push_back(static_cast<char>(words[k]));
        j.t.data.push_back(static_cast<char>(words[k] >> 8));
    }
    j.maxTries = ctx_.MsgRepeatLimit();
    const uint64_t generation = ++tx_.generation;
    tx_.status = CO_BUF_RUNNING;
    j.done = [this, generation](const std::error_code& ec, SdoTransfer&) {
        if (generation == tx_.generation) tx_.status = !ec ? CO_BUF_COMPLETE : CO_BUF_FAILED;
    };
    jobs_.Queue(node, std::move(j));
    return true;
}

bool BufferTransfers::InitReceive(uint8_t node)
{
    if (!ValidNode(node)) return false;
    // A receive armed anew replaces the one before: its transfer is not waited for any more.
    if (rx_.status == CO_BUF_RUNNING) jobs_.Cancel(rx_.node, JobKind::BufferReceive);
    SdoJob j = SdoJobs::Read(kTransferBufferIndex, 0, ctx_.params.msg_repeat_limit, nullptr);
    j.kind = JobKind::BufferReceive;
    j.t.block = true;
    j.t.maxBytes = kMaxTransferWords * 2;
    const uint64_t generation = ++rx_.generation;
    rx_.node = node;
    rx_.status = CO_BUF_RUNNING;
    rx_.words.clear();
    j.done = [this, generation](const std::error_code& ec, SdoTransfer& t) {
        if (generation != rx_.generation) return;
        // These aborts mean that the node has nothing to hand over, so they are reported apart
        // from a failed transfer.
        if (ec == SdoAbort::NoData || ec == SdoAbort::NoObject || ec == SdoAbort::NoSubindex) {
            rx_.status = CO_BUF_NOT_TAKEN;
        } else if (ec || t.data.size() % 2 || t.data.size() > kMaxTransferWords * 2) {
            rx_.status = CO_BUF_FAILED;
        } else {
            // The uint8_t casts stop a negative char from sign-extending into the high byte. An
            // empty upload without an error completes with zero words.
            for (size_t k = 0; k + 1 < t.data.size(); k += 2)
                rx_.words.push_back(static_cast<uint16_t>(uint8_t(t.data[k]) | (uint8_t(t.data[k + 1]) << 8)));
            rx_.status = CO_BUF_COMPLETE;
        }
    };
    jobs_.Queue(node, std::move(j));
    return true;
}

void BufferTransfers::Status(CO_BUF_TRANSFER_STATUS& s) const
{
    s.node = rx_.node;
    s.transmit = tx_.status;
    s.receive = rx_.status;
}

// The caller's array must hold as many words as were received, at most kMaxTransferWords. Reading
// does not consume the data, so repeated calls return the same words until the next InitReceive.
bool BufferTransfers::RxData(uint16_t* words, uint16_t* length) const
{
    if (rx_.status != CO_BUF_COMPLETE || !words || !length) return false;
    std::copy(rx_.words.begin(), rx_.words.end(), words);
    *length = static_cast<uint16_t>(rx_.words.size());
    return true;
}

}  // namespace codrv
