#include "canopen/RequestLayer.h"

#include "canopen/CoreWindow.h"
#include "canopen/DeviceList.h"
#include "canopen/DriveLife.h"
#include "canopen/DriveRestarts.h"
#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NetworkCore.h"
#include "canopen/NodeOd.h"
#include "canopen/ValueTexts.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <random>

std::array<MUF_REQUEST_LIST, 128> ProgRequestList;
std::array<MUF_REQUEST_LIST, 128> MonitorRequestList;
std::array<MUF_REQUEST_LIST, 128> PageRequestList;
int32_t MUF_LostInDll = 0;
TReqBuf Req_buf;

namespace {

constexpr int kPicksPerRead = 20;

ReadRequestList g_collecting;
ReadRequestList g_active;
std::minstd_rand g_picks;

MUF_REQUEST_LIST* ListOf(std::array<MUF_REQUEST_LIST, 128>& table, uint8_t node)
{
    return node < table.size() ? &table[node] : nullptr;
}

TOdElement* ElementOf(uint8_t node, int32_t absIndex)
{
    return node < kNodeCount ? CO_OD[node].ElementAt(absIndex) : nullptr;
}

void MonitorChanging()
{
    if (CoreWin().StopMonitorRecording())
        ReportError(TranslateText("Запись протокола остановлена из-за изменения состава переменных в мониторе.")
                        .toStdString(),
                    true);
}

void DeleteMonitorPosition(uint8_t node, MUF_REQUEST_LIST& list, int32_t position)
{
    if (position < 0 || position >= list.count) return;
    CoreWin().RemoveScopeChannel(node, list.abs[position]);
    std::copy(list.abs.begin() + position + 1, list.abs.begin() + list.count, list.abs.begin() + position);
    --list.count;
}

bool SameReads(const ReadRequestList& a, const ReadRequestList& b)
{
    return a.count == b.count && std::memcmp(a.req.data(), b.req.data(), sizeof(CO_REQUEST) * a.count) == 0;
}

// The element's name as the journal gives it: kept with the write (the node's dictionary may be gone
// by the time it is said).
std::string WriteName(uint8_t node, int32_t absIndex, const WriteTarget& target)
{
    if (!target.name.empty()) return target.name;
    const TOdElement* e = ElementOf(node, absIndex);
    return e ? ElementDisplayName(e, true) : FormatC("%d [%d]", node, absIndex);
}

void ClearWriteMark(uint8_t node, int32_t absIndex)
{
    if (TOdElement* e = ElementOf(node, absIndex)) e->flags &= static_cast<uint8_t>(~OD_FLAG_WRITE_PENDING);
}

void GiveUpWrite(const CO_REQUEST& w, const WriteTarget& target)
{
    ClearWriteMark(w.node, w.abs_index);
    LogLineF(3, "MUF_RequestBufSend: write of %u to node %d element %d refused %d times; given up", w.value, w.node,
             w.abs_index, kWriteRefusalLimit);
    ReportError(WriteName(w.node, w.abs_index, target) + ": " +
                    TranslateText("запись не отправлена, драйвер не принимает запросы").toStdString(),
                true);
}

// A write handed to the driver: until the driver's copy says how it ended, no cyclic read of its
// element is sent (the read's state would hide the write's); a write the device refused, or never
// answered, is said in the error journal, as a write the driver never took is. The request and its
// element's address are kept: a press the drive's restart ended is sent again, and a copy of another
// element (the node's dictionary loaded anew) tells nothing of this write.
struct WriteInFlightRecord {
    CO_REQUEST request{};
    WriteTarget target;
    uint32_t index = 0, subindex = 0;
    bool addressKnown = false;
    std::optional<uint32_t> life;  // a press's: the driver's count of the drive's restarts when it was sent
};
std::map<std::pair<uint8_t, int32_t>, WriteInFlightRecord> g_writesInFlight;

bool WriteInFlight(uint8_t node, int32_t absIndex) { return g_writesInFlight.count({node, absIndex}) != 0; }

// Presses the drive's restart ended before they were confirmed: they wait for the device pressed,
// oldest first, ahead of the ring.
struct PressBack {
    CO_REQUEST request{};
    WriteTarget target;
};
std::deque<PressBack> g_pressesBack;
int g_pressBackRefusals = 0;

// How a write ended unwritten.
enum class WriteFailure { Refused, Unanswered, Restarted, RestartedUnsent, Unknown };

void ReportWriteFailed(uint8_t node, int32_t absIndex, const WriteTarget& target, WriteFailure failure)
{
    // The write is over: the element shows the device's value again, without the "*" mark.
    ClearWriteMark(node, absIndex);
    const char* log = "refused by the device";
    const char* said = TRANSLATABLE("устройство отклонило запись");
    switch (failure) {
    case WriteFailure::Refused: break;
    case WriteFailure::Unanswered:
        log = "not answered";
        said = TRANSLATABLE("устройство не ответило на запись");
        break;
    case WriteFailure::Restarted:
        // It went to the driver, and may have left on the wire: not said unsent.
        log = "ended by the device's restart before it was confirmed";
        said = TRANSLATABLE("устройство перезапустилось до подтверждения записи");
        break;
    case WriteFailure::RestartedUnsent:
        log = "not sent: its value was built on what the device held before its restart";
        said = TRANSLATABLE("устройство перезапустилось, запись не отправлена");
        break;
    case WriteFailure::Unknown:
        log = "not confirmed: the driver no longer holds the element";
        said = TRANSLATABLE("запись не подтверждена: словарь устройства недоступен");
        break;
    }
    LogLineF(3, "MUF_RequestBufSend: write to node %d element %d %s", node, absIndex, log);
    ReportError(WriteName(node, absIndex, target) + ": " + TranslateText(said).toStdString(), true);
}

// A write whose device has gone: a press is said as a check box's click is, with the component's
// caption; any other write with the element's name, and whether it was sent.
void ReportDeviceGone(uint8_t node, int32_t absIndex, const WriteTarget& target, bool sent)
{
    ClearWriteMark(node, absIndex);
    const std::string cause = target.device.ChangeText();
    LogLineF(3, "MUF_RequestBufSend: write to node %d element %d %s: the device it was meant for has gone", node,
             absIndex, sent ? "not confirmed" : "not sent");
    if (target.press) {
        ReportError("'" + target.caption + "': " + cause, true);
        return;
    }
    ReportError(WriteName(node, absIndex, target) + ": " + cause + " " +
                    TranslateText(sent ? TRANSLATABLE("Запись не подтверждена.") : TRANSLATABLE("Запись не отправлена."))
                        .toStdString(),
                true);
}

bool DeviceGone(const WriteTarget& target)
{
    return target.device.Held() && target.device.Since() != DeviceHold::Change::None;
}

// Whether the drive restarted since the life a write was built in.
bool LifeEnded(const CO_REQUEST& w, uint32_t life)
{
    DriveLife::Restarts now;
    return (w.flags & CO_REQUEST_THIS_LIFE) && DriveLife::DriverRestarts(w.node, now) && now.Total() != life;
}

// Looks at how the writes under way have ended.
void CheckWritesInFlight()
{
    for (auto it = g_writesInFlight.begin(); it != g_writesInFlight.end();) {
        const auto [node, absIndex] = it->first;
        const WriteInFlightRecord& w = it->second;
        CO_OD_ELEM copy{};
        // The driver's copy of this write's element; after the node's dictionary was loaded anew the
        // element at its place may be another.
        const bool copied = CO_GET_OD_ELEMENT(node, copy, absIndex, false) &&
                            (!w.addressKnown || (copy.index == w.index && copy.subindex == w.subindex));
        const DeviceHold::Change change =
            w.target.device.Held() ? w.target.device.Since() : DeviceHold::Change::None;
        // A device restarted as another holds its own dictionary in the driver: nothing of it tells.
        const bool told = copied && change != DeviceHold::Change::Other;
        if (told && (copy.updating == CO_UPDATING_QUEUED || copy.updating == CO_UPDATING_RUNNING) &&
            change == DeviceHold::Change::None) {
            ++it;
            continue;
        }
        // The copy tells how the element's last request ended: after a restart of the drive that may
        // be a read queued before the press, which the restart did not end. A press whose drive
        // restarted before its end was seen is not taken for done: it may have reached the life before
        // alone (or another device), and waits for the device pressed again.
        DriveLife::Restarts now;
        const bool restartedSince = w.target.press && w.life && DriveLife::DriverRestarts(node, now) && now.Total() != *w.life;
        if (told && copy.updating == CO_UPDATING_DONE && !restartedSince) {
            it = g_writesInFlight.erase(it);
            continue;
        }
        if (change != DeviceHold::Change::None) {
            ReportDeviceGone(node, absIndex, w.target, true);
        } else if (w.target.press && (restartedSince || copy.updating == CO_UPDATING_RESTARTED)) {
            // Not confirmed before the drive's restart: it waits for the device pressed, and goes to
            // its new life once the node is identified again as that device.
            LogLineF(4, "MUF_RequestBufSend: write to node %d element %d ended by the device's restart; it waits for "
                        "the device to be identified again",
                     node, absIndex);
            g_pressesBack.push_back({w.request, w.target});
        } else if (!copied) {
            ReportWriteFailed(node, absIndex, w.target, WriteFailure::Unknown);
        } else if (copy.updating == CO_UPDATING_TIMEOUT) {
            ReportWriteFailed(node, absIndex, w.target, WriteFailure::Unanswered);
        } else if (copy.updating == CO_UPDATING_RESTARTED) {
            ReportWriteFailed(node, absIndex, w.target, WriteFailure::Restarted);
        } else {
            ReportWriteFailed(node, absIndex, w.target, WriteFailure::Refused);
        }
        it = g_writesInFlight.erase(it);
    }
}

// What becomes of a press now: sent, kept waiting for the node's identification, or dropped with
// its device.
enum class PressFate { Send, Wait, Drop };

PressFate FateOf(const CO_REQUEST& w, const WriteTarget& target)
{
    if (DeviceGone(target)) return PressFate::Drop;
    if (NodeIdentityPending(w.node)) return PressFate::Wait;
    return PressFate::Send;
}

// Hands one write to the driver; false when the driver refused it. A press goes for the drive's
// present life.
bool SendWrite(CO_REQUEST w, const WriteTarget& target)
{
    std::optional<uint32_t> life;
    if (target.press) {
        // For the drive's present life: the driver ends it unsent once it sees the drive restart.
        w.flags = 0;
        DriveLife::Restarts now;
        if (DriveLife::DriverRestarts(w.node, now)) {
            w.flags |= CO_REQUEST_THIS_LIFE;
            life = now.Total();
        }
    }
    if (!dll_CO_SDO_request || !dll_CO_SDO_request(&w)) {
        ++MUF_LostInDll;
        return false;
    }
    DriveRestarts::ValueWritten(w.node, w.abs_index);
    WriteInFlightRecord record;
    record.request = w;
    record.target = target;
    record.life = life;
    if (const TOdElement* e = ElementOf(w.node, w.abs_index)) {
        record.index = e->index;
        record.subindex = e->subindex;
        record.addressKnown = true;
    }
    g_writesInFlight[{w.node, w.abs_index}] = std::move(record);
    if (TOdElement* e = ElementOf(w.node, w.abs_index)) e->requestStatus = OD_REQUEST_RUNNING;
    return true;
}

enum class Sent { Yes, Waits, Refused };

// The presses the drive's restart sent back, oldest first.
Sent SendPressesBack()
{
    while (!g_pressesBack.empty()) {
        PressBack& p = g_pressesBack.front();
        switch (FateOf(p.request, p.target)) {
        case PressFate::Drop:
            ReportDeviceGone(p.request.node, p.request.abs_index, p.target, true);
            g_pressesBack.pop_front();
            g_pressBackRefusals = 0;
            continue;
        case PressFate::Wait: return Sent::Waits;
        case PressFate::Send: break;
        }
        if (!SendWrite(p.request, p.target)) {
            if (++g_pressBackRefusals >= kWriteRefusalLimit) {
                GiveUpWrite(p.request, p.target);
                g_pressesBack.pop_front();
                g_pressBackRefusals = 0;
            }
            return Sent::Refused;
        }
        g_pressesBack.pop_front();
        g_pressBackRefusals = 0;
    }
    return Sent::Yes;
}

// The queued writes, oldest first: the presses sent back, then the ring. A press waiting for its
// device holds back the writes queued after it (they go in the order given); the pass's reads go
// on. Refused when the driver refused one: the pass ends.
Sent SendWrites()
{
    if (const Sent back = SendPressesBack(); back != Sent::Yes) return back;
    while (const CO_REQUEST* w = Req_buf.Front()) {
        const WriteTarget& target = Req_buf.FrontTarget();
        if (target.press) {
            const PressFate fate = FateOf(*w, target);
            if (fate == PressFate::Wait) return Sent::Waits;
            if (fate == PressFate::Drop) {
                ReportDeviceGone(w->node, w->abs_index, target, false);
                Req_buf.DropFront();
                continue;
            }
        } else if (DeviceGone(target)) {
            ReportDeviceGone(w->node, w->abs_index, target, false);
            Req_buf.DropFront();
            continue;
        } else if (LifeEnded(*w, Req_buf.FrontLife())) {
            ReportWriteFailed(w->node, w->abs_index, target, WriteFailure::RestartedUnsent);
            Req_buf.DropFront();
            continue;
        }
        if (SendWrite(*w, target)) {
            Req_buf.DropFront();
            continue;
        }
        // The write stays for the next pass; one the driver never takes is given up.
        if (++Req_buf.frontRefusals >= kWriteRefusalLimit) {
            GiveUpWrite(*w, target);
            Req_buf.DropFront();
        }
        return Sent::Refused;
    }
    return Sent::Yes;
}

}  // namespace

int TReqBuf::Put(const CO_REQUEST& request, uint32_t life, WriteTarget target)
{
    if (count_ >= kRequestRingSize) return 2;
    records_[writePos_] = request;
    lives_[writePos_] = life;
    targets_[writePos_] = std::move(target);
    writePos_ = (writePos_ + 1) % kRequestRingSize;
    ++count_;
    return 0;
}

int TReqBuf::Get(CO_REQUEST& request)
{
    const CO_REQUEST* front = Front();
    if (!front) return 1;
    request = *front;
    DropFront();
    return 0;
}

const CO_REQUEST* TReqBuf::Front() const { return count_ > 0 ? &records_[readPos_] : nullptr; }

void TReqBuf::DropFront()
{
    if (count_ == 0) return;
    targets_[readPos_] = WriteTarget();
    readPos_ = (readPos_ + 1) % kRequestRingSize;
    --count_;
    frontRefusals = 0;
}

void TReqBuf::Clear()
{
    count_ = readPos_ = writePos_ = 0;
    targets_.fill(WriteTarget());
    frontRefusals = 0;
}

const ReadRequestList& CollectingReadList() { return g_collecting; }
const ReadRequestList& ActiveReadList() { return g_active; }

bool CO_GET_OD_ELEMENT(uint8_t node, CO_OD_ELEM& copy, int32_t absIndex, bool report)
{
    if (dll_CO_get_OD_elem && dll_CO_get_OD_elem(node, absIndex, &copy)) return true;
    if (report) ReportError("dll_CO_get_OD_elem", true);
    return false;
}

void CO_READ_ELEMENT(uint8_t node, int32_t absIndex)
{
    if (absIndex < 0) {
        ReportError("CO_READ_ELEMENT err: absolute_index<0", true);
        return;
    }
    if (g_collecting.count >= kReadListSize) return;
    CO_REQUEST r{};
    r.node = node;
    r.abs_index = absIndex;
    r.operation = CO_OPERATION_READ;
    g_collecting.req[g_collecting.count++] = r;
}

void MUF_CollectReadRequests(bool paramPageShown, const std::vector<int32_t>& panelElements)
{
    const int32_t node = CurrentNode.load();
    if (node < 0 || node >= kNodeCount) return;
    const uint8_t n = static_cast<uint8_t>(node);
    auto collect = [n](const MUF_REQUEST_LIST& list) {
        for (int32_t i = 0; i < list.count; ++i) CO_READ_ELEMENT(n, list.abs[i]);
    };
    collect(MonitorRequestList[n]);
    collect(ProgRequestList[n]);
    if (paramPageShown) collect(PageRequestList[n]);
    for (int32_t abs : panelElements) CO_READ_ELEMENT(n, abs);
}

void MUF_RequestBufSend()
{
    if (!SameReads(g_collecting, g_active)) {
        g_active.count = g_collecting.count;
        std::copy(g_collecting.req.begin(), g_collecting.req.begin() + g_collecting.count, g_active.req.begin());
    }
    g_collecting.count = 0;

    CheckWritesInFlight();
    if (SendWrites() == Sent::Refused || g_active.count == 0 || !dll_CO_SDO_request) return;

    const int32_t node = CurrentNode.load();
    for (int32_t sent = 0; sent < g_active.count; ++sent) {
        const CO_REQUEST* taken = nullptr;
        TOdElement* element = nullptr;
        // Prefer an element without a request in progress; after 20 picks the last one goes anyway.
        for (int pick = 0; pick < kPicksPerRead; ++pick) {
            const CO_REQUEST& r = g_active.req[g_picks() % static_cast<uint32_t>(g_active.count)];
            if (r.node != node) return;
            if (WriteInFlight(r.node, r.abs_index)) {
                taken = nullptr;
                continue;
            }
            taken = &r;
            element = ElementOf(r.node, r.abs_index);
            if (!element) {
                const AbsIndexEntry* entry = r.node < kNodeCount ? CO_OD[r.node].AbsEntry(r.abs_index) : nullptr;
                ReportError(FormatC("MUF_RequestBufSend err. %d.%dpar_num=%d", entry ? entry->slot : -1,
                                    entry ? entry->position : -1, r.abs_index),
                            true);
                break;
            }
            if (element->requestStatus != OD_REQUEST_RUNNING) break;
        }
        if (!taken) continue;  // only elements whose write is still under way came up
        if (!dll_CO_SDO_request(taken)) {
            ++MUF_LostInDll;
            return;
        }
        if (element) {
            element->requestStatus = OD_REQUEST_RUNNING;
            if (element->valueLife == OD_VALUE_BEFORE_RESTART) element->valueLife = OD_VALUE_REREAD_ASKED;
        }
    }
}

void MUF_SendQueuedWrites()
{
    CheckWritesInFlight();
    SendWrites();
}

int PressesWaiting() { return static_cast<int>(g_pressesBack.size()); }

void SeedRequestPicks(uint32_t seed) { g_picks.seed(seed); }

void MUF_ADD_ELEMENT_PROG_REQUEST_LIST(uint8_t node, int32_t absIndex)
{
    if (absIndex < 0) {
        ReportError("MUF_ADD_ELEMENT_PROG_REQUEST_LIST err: absolute_index<0", true);
        return;
    }
    MUF_REQUEST_LIST* list = ListOf(ProgRequestList, node);
    if (!list || list->count >= kRequestListSize) return;
    if (std::find(list->abs.begin(), list->abs.begin() + list->count, absIndex) != list->abs.begin() + list->count)
        return;
    list->abs[list->count++] = absIndex;
}

void MUF_CLEAR_PROG_REQUEST_LIST(uint8_t node)
{
    if (MUF_REQUEST_LIST* list = ListOf(ProgRequestList, node)) list->count = 0;
}

void MUF_ADD_ELEMENT_MONITOR_REQUEST_LIST(uint8_t node, int32_t absIndex)
{
    MonitorChanging();
    MUF_REQUEST_LIST* list = ListOf(MonitorRequestList, node);
    if (!list || absIndex < 0 || list->count >= kRequestListSize) return;
    if (std::find(list->abs.begin(), list->abs.begin() + list->count, absIndex) != list->abs.begin() + list->count)
        return;
    list->abs[list->count++] = absIndex;
}

void MUF_SORT_MONITOR_REQUEST_LIST(uint8_t node)
{
    MonitorChanging();
    if (MUF_REQUEST_LIST* list = ListOf(MonitorRequestList, node))
        std::sort(list->abs.begin(), list->abs.begin() + list->count);
}

int32_t MUF_REQ_INDEX_TO_ABS_INDEX(uint8_t node, int32_t position)
{
    const MUF_REQUEST_LIST* list = ListOf(MonitorRequestList, node);
    if (!list || position < 0 || position >= list->count) {
        ReportError(TranslateText("Ошибка вызова функции MUF_REQ_INDEX_TO_ABS_INDEX").toStdString(), true);
        return -1;
    }
    return list->abs[position];
}

void MUF_CLEAR_MONITOR_REQUEST_LIST(uint8_t node)
{
    MonitorChanging();
    MUF_REQUEST_LIST* list = ListOf(MonitorRequestList, node);
    if (!list) return;
    for (int32_t i = 0; i < list->count; ++i) CoreWin().RemoveScopeChannel(node, list->abs[i]);
    list->count = 0;
}

void MUF_DELETE_MONITOR_REQUEST_LIST_POS(uint8_t node, int32_t position)
{
    MonitorChanging();
    if (MUF_REQUEST_LIST* list = ListOf(MonitorRequestList, node)) DeleteMonitorPosition(node, *list, position);
}

void MUF_DELETE_ELEMENT_MONITOR_REQUEST_LIST(uint8_t node, int32_t absIndex)
{
    MonitorChanging();
    MUF_REQUEST_LIST* list = ListOf(MonitorRequestList, node);
    if (!list) return;
    for (int32_t i = list->count - 1; i >= 0; --i) {
        if (list->abs[i] == absIndex) {
            DeleteMonitorPosition(node, *list, i);
            return;
        }
    }
}

void ClearNodeRequestLists(uint8_t node)
{
    if (node >= kNodeCount) return;
    MUF_CLEAR_MONITOR_REQUEST_LIST(node);
    ProgRequestList[node].count = 0;
    MonitorRequestList[node].count = 0;
    PageRequestList[node].count = 0;
}

void ReleaseCurrentNode()
{
    const int32_t node = CurrentNode.load();
    if (node < 0 || node >= kNodeCount) return;
    FreeNodeOd(CO_OD[node]);
    ClearNodeRequestLists(static_cast<uint8_t>(node));
}

void ResetRequestLayer()
{
    for (auto* table : {&ProgRequestList, &MonitorRequestList, &PageRequestList})
        for (MUF_REQUEST_LIST& list : *table) list.count = 0;
    g_collecting.count = 0;
    g_active.count = 0;
    Req_buf.Clear();
    g_writesInFlight.clear();
    g_pressesBack.clear();
    g_pressBackRefusals = 0;
    MUF_LostInDll = 0;
}
