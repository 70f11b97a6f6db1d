#include "canopen/RequestLayer.h"

#include "canopen/CoreWindow.h"
#include "canopen/DeviceList.h"
#include "canopen/DriveLife.h"
#include "canopen/DriveRestarts.h"
#include "canopen/DriverBinding.h"
#include "canopen/ErrorReporter.h"
#include "canopen/NodeOd.h"
#include "canopen/ValueTexts.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Numbers.h"

#include <algorithm>
#include <cstring>
#include <set>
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

void GiveUpWrite(const CO_REQUEST& w)
{
    TOdElement* e = ElementOf(w.node, w.abs_index);
    if (e) e->flags &= static_cast<uint8_t>(~OD_FLAG_WRITE_PENDING);
    const std::string what = e ? ElementDisplayName(e, true) : FormatC("%d [%d]", w.node, w.abs_index);
    LogLineF(3, "MUF_RequestBufSend: write of %u to node %d element %d refused %d times; given up", w.value, w.node,
             w.abs_index, kWriteRefusalLimit);
    ReportError(what + ": " + TranslateText("запись не отправлена, драйвер не принимает запросы").toStdString(),
                true);
}

// Writes on their way to the device. Until the driver's copy says how a write ended, no cyclic read
// of its element is sent (the read's state would hide the write's); a write the device refused, or
// never answered, is said in the error journal, as a write the driver never took is.
std::set<std::pair<uint8_t, int32_t>> g_writesInFlight;

bool WriteInFlight(uint8_t node, int32_t absIndex) { return g_writesInFlight.count({node, absIndex}) != 0; }

// How a write ended unwritten.
enum class WriteFailure { Refused, Unanswered, Restarted };

void ReportWriteFailed(uint8_t node, int32_t absIndex, WriteFailure failure)
{
    TOdElement* e = ElementOf(node, absIndex);
    // The write is over: the element shows the device's value again, without the "*" mark.
    if (e) e->flags &= static_cast<uint8_t>(~OD_FLAG_WRITE_PENDING);
    const std::string what = e ? ElementDisplayName(e, true) : FormatC("%d [%d]", node, absIndex);
    const char* log = "refused by the device";
    const char* said = TRANSLATABLE("устройство отклонило запись");
    if (failure == WriteFailure::Unanswered) {
        log = "not answered";
        said = TRANSLATABLE("устройство не ответило на запись");
    } else if (failure == WriteFailure::Restarted) {
        log = "not sent: its value was built on what the device held before its restart";
        said = TRANSLATABLE("устройство перезапустилось, запись не отправлена");
    }
    LogLineF(3, "MUF_RequestBufSend: write to node %d element %d %s", node, absIndex, log);
    ReportError(what + ": " + TranslateText(said).toStdString(), true);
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
        const auto [node, absIndex] = *it;
        CO_OD_ELEM copy{};
        // A node whose dictionary went tells nothing more of its writes.
        if (CO_GET_OD_ELEMENT(node, copy, absIndex, false)) {
            if (copy.updating == CO_UPDATING_QUEUED || copy.updating == CO_UPDATING_RUNNING) {
                ++it;
                continue;
            }
            if (copy.updating == CO_UPDATING_ERROR) ReportWriteFailed(node, absIndex, WriteFailure::Refused);
            if (copy.updating == CO_UPDATING_TIMEOUT) ReportWriteFailed(node, absIndex, WriteFailure::Unanswered);
            if (copy.updating == CO_UPDATING_RESTARTED) ReportWriteFailed(node, absIndex, WriteFailure::Restarted);
        }
        it = g_writesInFlight.erase(it);
    }
}

// The queued writes, oldest first. False when the driver refused one: the pass ends.
bool SendWrites()
{
    while (const CO_REQUEST* w = Req_buf.Front()) {
        if (LifeEnded(*w, Req_buf.FrontLife())) {
            ReportWriteFailed(w->node, w->abs_index, WriteFailure::Restarted);
            Req_buf.DropFront();
            continue;
        }
        if (dll_CO_SDO_request && dll_CO_SDO_request(w)) {
            DriveRestarts::ValueWritten(w->node, w->abs_index);
            g_writesInFlight.insert({w->node, w->abs_index});
            if (TOdElement* e = ElementOf(w->node, w->abs_index)) e->requestStatus = OD_REQUEST_RUNNING;
            Req_buf.DropFront();
            continue;
        }
        ++MUF_LostInDll;
        // The write stays for the next pass; one the driver never takes is given up.
        if (++Req_buf.frontRefusals >= kWriteRefusalLimit) {
            GiveUpWrite(*w);
            Req_buf.DropFront();
        }
        return false;
    }
    return true;
}

}  // namespace

int TReqBuf::Put(const CO_REQUEST& request, uint32_t life)
{
    if (count_ >= kRequestRingSize) return 2;
    records_[writePos_] = request;
    lives_[writePos_] = life;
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
    readPos_ = (readPos_ + 1) % kRequestRingSize;
    --count_;
    frontRefusals = 0;
}

void TReqBuf::Clear()
{
    count_ = readPos_ = writePos_ = 0;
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
    if (!SendWrites() || g_active.count == 0 || !dll_CO_SDO_request) return;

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
    MUF_LostInDll = 0;
}
