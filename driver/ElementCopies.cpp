/*
 * Keeps a copy of each node's dictionary and turns the program's reads and writes of its elements
 * into SDO jobs. Install fills the copy, and Get, Size and Records read it without bus traffic.
 * Request only queues a job and returns; the job's callbacks later move the element's updating
 * word on and, after a successful upload, store the value.
 */
#include "ElementCopies.h"

namespace codrv {

namespace {

// Whether the element reads back the value written to it: a parameter does. A command or handshake
// word does not (a controller lists those in access class 0), nor do the bootloader's objects and
// the command interpreter, however a device lists them.
bool ReadsBackAsWritten(const DictRecord& r)
{
    // The access class lies from bit 14 of the type upwards: 0x4007 >> 14 gives 1, while 0x0007 >>
    // 14 gives 0.
    return (r.type >> 14) != 0 && r.index != kInterpreterIndex && r.index != kBootloaderSwitchIndex &&
           r.index != kBootloaderIndex;
}

}  // namespace

void ElementCopies::Install(uint8_t node, const std::vector<DictRecord>& records)
{
    Node& n = nodes_[node];
    n.od.clear();
    n.od.reserve(records.size());
    // Each element starts as done, whatever requests were under way on the dictionary replaced
    // here.
    for (const DictRecord& r : records) n.od.push_back({r, CO_UPDATING_DONE});
    n.haveOd = true;
}

std::vector<DictRecord> ElementCopies::Records(uint8_t node) const
{
    std::vector<DictRecord> records;
    if (!Has(node)) return records;
    records.reserve(nodes_[node].od.size());
    for (const Copy& c : nodes_[node].od) records.push_back(c.rec);
    return records;
}

int32_t ElementCopies::Size(uint8_t node) const
{
    // -1 tells a node without a dictionary from one whose installed dictionary is empty, which
    // gives 0.
    return Has(node) ? static_cast<int32_t>(nodes_[node].od.size()) : -1;
}

bool ElementCopies::Get(uint8_t node, int32_t abs, CO_OD_ELEM& e) const
{
    // Cleared first, so that a failing call leaves zeros and not the caller's previous element.
    e = CO_OD_ELEM{};
    if (!Has(node)) return false;
    const Node& n = nodes_[node];
    if (abs < 0 || size_t(abs) >= n.od.size()) return false;
    const Copy& c = n.od[abs];
    e.index = c.rec.index;
    e.subindex = c.rec.sub;
    e.type = c.rec.type;
    e.text_num = c.rec.text;
    e.default_value = c.rec.def;
    e.min_value = c.rec.min;
    e.max_value = c.rec.max;
    e.scale_base = c.rec.scaleBase;
    e.scale_format = c.rec.scaleFormat;
    e.value = c.rec.value;
    e.updating = c.updating;
    e.group_minus_2 = c.rec.groupMinus2;
    return true;
}

bool ElementCopies::Request(const CO_REQUEST& r)
{
    if (!ValidNode(r.node) || (r.operation != CO_OPERATION_READ && r.operation != CO_OPERATION_WRITE)) return false;
    Node& n = nodes_[r.node];
    if (!n.haveOd || r.abs_index < 0 || size_t(r.abs_index) >= n.od.size()) return false;
    // A full FIFO refuses the request before the element is touched, so its updating word keeps
    // its last state.
    if (jobs_.ProgramJobs() >= ctx_.RequestFifoSize()) return false;

    Copy& e = n.od[r.abs_index];
    SdoJob j;
    j.kind = JobKind::Program;
    j.t.index = e.rec.index;
    j.t.sub = e.rec.sub;
    j.t.upload = r.operation == CO_OPERATION_READ;
    // The value goes out low byte first, cut to the element's wire size: 0x1234 in two bytes
    // becomes 34 12.
    if (!j.t.upload)
        for (int k = 0; k < WireSize(e.rec.type); ++k) j.t.data.push_back(static_cast<char>(r.value >> (8 * k)));
    // A write gets exactly one of these two flags, a read neither.
    j.confirmByReading = !j.t.upload && ReadsBackAsWritten(e.rec);
    j.t.ownAnswerOnly = !j.t.upload && !j.confirmByReading;
    j.maxTries = ctx_.MsgRepeatLimit();
    j.thisLifeOnly = (r.flags & CO_REQUEST_THIS_LIFE) != 0;
    // The callbacks run after this call may have returned, so they capture copies and not the
    // caller's request.
    const uint8_t node = r.node;
    const int32_t abs = r.abs_index;
    j.started = [this, node, abs] {
        Node& n = nodes_[node];
        // The dictionary may have been replaced by a shorter one while the job waited, so the
        // position is checked again.
        if (n.haveOd && size_t(abs) < n.od.size()) n.od[abs].updating = CO_UPDATING_RUNNING;
    };
    j.done = [this, node](const std::error_code& ec, SdoTransfer& t) {
        // The dictionary may have been replaced meanwhile: match the element again.
        for (Copy& e : nodes_[node].od) {
            if (e.rec.index != t.index || e.rec.sub != t.sub) continue;
            // Missing bytes count as zero and the sign is not extended: a one-byte answer FF is
            // stored as 255. A failed transfer leaves the old value.
            if (!ec && t.upload) e.rec.value = static_cast<int32_t>(Bytes32(t.data));
            e.updating = !ec                          ? CO_UPDATING_DONE
                         : ec == SdoAbort::Timeout    ? CO_UPDATING_TIMEOUT
                         : ec == NodeRestartedError() ? CO_UPDATING_RESTARTED
                                                      : CO_UPDATING_ERROR;
            break;
        }
    };
    // Set before the job is handed over, so that it cannot overwrite a state set by the callbacks.
    e.updating = CO_UPDATING_QUEUED;
    jobs_.Queue(node, std::move(j));
    return true;
}

}  // namespace codrv
