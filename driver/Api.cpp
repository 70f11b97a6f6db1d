// The entry points of the library. One lock serialises every call with the engine thread, which
// steps the adapter and the master once per millisecond of the driver's clock: the wall clock, or
// virtual time that only moves when a test advances it.
#include "CAN_OPEN_DLL.h"

#include "Master.h"
#include "QtCanPort.h"
#include "sim/SimNetwork.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

using namespace codrv;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kOpeningUs = 20000;       // the adapter needs a moment to come up
constexpr uint64_t kComeUpUs = 1500000;      // a real adapter that takes longer has failed
constexpr int kMaxCatchUpSteps = 50;         // a late engine skips time rather than lag for ever
constexpr uint64_t kMaxAdvanceMs = 24ull * 3600 * 1000;

struct Driver {
    std::mutex lifecycle;  // init and close, one at a time
    std::mutex lock;       // everything below
    std::condition_variable wake;

    bool virtualTime = false;
    uint64_t sessionUs = 0;
    Clock::time_point realBase;
    uint64_t realBaseUs = 0;

    bool session = false;
    bool opening = false, closing = false, canOpen = false, layerOpen = false;
    int32_t openError = 0;
    CO_DRV_PARAMS params{};
    CO_LOGGER logger{};
    std::unique_ptr<FramePort> port;
    size_t rxCapacity = kRxQueueFrames;
    uint64_t portSinceUs = 0;   // when the port started opening
    int32_t portError = 0;      // the port's error as last logged
    std::unique_ptr<Master> master;
    std::thread engine;
    bool stop = false;
    // Set by a real adapter's thread, without the lock, when frames can be read: the engine reads
    // them at once. A wake-up that comes between the engine's look at it and its wait is not lost
    // for long: the engine never waits more than a millisecond without looking again.
    std::atomic<bool> readable{false};
    uint32_t refuseRequests = 0;  // SDO requests still to refuse ("requests refuse <k>")
};

// Never destroyed: the engine thread may still run while the process exits.
Driver& D()
{
    static Driver* d = new Driver;
    return *d;
}

void Log(Driver& d, int level, const std::string& text)
{
    if (d.logger.log_line) d.logger.log_line(d.logger.context, level, ("CAN_OPEN_DLL: " + text).c_str());
}

std::string LibraryFolder()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&_CO_drv_init), &info) && info.dli_fname)
        return std::filesystem::path(info.dli_fname).parent_path().string();
    return ".";
}

void EnsureNetworkPath()
{
    static std::once_flag once;
    std::call_once(once, [] { sim::SimNetwork::Instance().SetDefaultPath(LibraryFolder() + "/simnet/network.xml"); });
}

void OpeningFailed(Driver& d, const std::string& why)
{
    if (d.port) d.port->Close();
    d.port.reset();
    d.opening = false;
    d.openError = CO_CAN_ERROR_OPEN_FAILED;
    Log(d, 2, "cannot open the adapter: " + why);
}

// Creates the port of the adapter the parameters name and starts opening it.
void StartPort(Driver& d)
{
    PortConfig config;
    config.bitRate = BaudRateOfIndex(d.params.baudrate);
    // can_fifo_size may ask for more than the port keeps anyway, never for less.
    config.rxQueue = std::max(kRxQueueFrames, d.params.can_fifo_size > 0 ? size_t(d.params.can_fifo_size) : 0);
    d.rxCapacity = config.rxQueue;
    config.txTimeoutMs = d.params.buf_time_out > 0 ? uint32_t(d.params.buf_time_out) : 100;
    config.channel = d.params.ChComNum;
    std::string error;
    if (d.params.device == CO_ADAPTER_SIMULATED) {
        d.port = std::make_unique<sim::SimPort>(sim::SimNetwork::Instance());
    } else if (const QtAdapterKind* kind = QtAdapterOfId(d.params.device)) {
        d.port = std::make_unique<QtCanPort>(kind->plugin, std::string(), d.params.ChComNum);
        Log(d, 4, std::string("adapter ") + kind->title + ", interface " + std::to_string(d.params.ChComNum));
    } else {
        return OpeningFailed(d, "no adapter with id " + std::to_string(d.params.device));
    }
    if (!d.port->Open(config, error)) return OpeningFailed(d, error);
    d.portSinceUs = d.sessionUs;
    d.portError = 0;
}

// The port is up: the master starts. A port that failed or never came up ends the opening.
void FinishOpening(Driver& d)
{
    if (d.port->Opening()) {
        if (d.sessionUs - d.portSinceUs >= kComeUpUs)
            OpeningFailed(d, "the adapter did not come up within " + std::to_string(kComeUpUs / 1000) + " ms");
        return;
    }
    if (d.port->Error() == CO_CAN_ERROR_OPEN_FAILED) return OpeningFailed(d, d.port->Problem());
    d.opening = false;
    d.canOpen = true;
    d.master = std::make_unique<Master>(*d.port, d.params, d.rxCapacity,
                                        [&d](int level, const std::string& text) { Log(d, level, text); });
    d.master->Start(d.sessionUs);
    // The frames of the simulated bus are answered as they come (under the lock: the port calls it
    // from its Advance, inside a step), as a master reading its adapter's queue at once would; a
    // real adapter's come at the next step. Frames the test holds back in batches wait for theirs.
    d.port->OnArrival([&d](uint64_t nowUs) {
        if (d.master && !sim::SimNetwork::Instance().adapterBatchMs) d.master->Receive(nowUs);
    });
    // A real adapter's frames come on its own thread, which never takes the lock: it wakes the
    // engine, which reads them between its steps.
    d.port->OnReadable([&d] {
        if (!d.readable.exchange(true)) d.wake.notify_all();  // once until the engine has read them
    });
    d.layerOpen = true;
    Log(d, 4, "adapter " + std::to_string(d.params.device) + " open at " + std::to_string(d.port->BitRate() / 1000) +
                  " kBit/s");
}

void Step(Driver& d)
{
    d.sessionUs += 1000;
    if (d.opening && d.sessionUs >= kOpeningUs) {
        if (!d.port) StartPort(d);
        if (d.port) FinishOpening(d);
    }
    if (!d.master) return;
    // An adapter that fails while open (bus-off, unplugged, server gone) shows in the status. A lost
    // one is no longer open: the program's supervision then closes the driver and opens it again,
    // for as long as it takes.
    const int32_t error = d.port->Error();
    if (error != d.portError) {
        d.portError = error;
        if (error) Log(d, 2, "adapter error " + std::to_string(error) + ": " + d.port->Problem());
        else Log(d, 4, "adapter error cleared");
        if (error == CO_CAN_ERROR_LOST) d.canOpen = false;
    }
    const sim::SimNetwork& net = sim::SimNetwork::Instance();
    d.master->FreezeTimer(net.freezeTimer);
    d.port->Advance(d.sessionUs);
    if (net.adapterBatchMs && (d.sessionUs / 1000) % net.adapterBatchMs != 0) return;
    d.master->Tick(d.sessionUs);
}

uint64_t RealNowUs(const Driver& d)
{
    return d.realBaseUs +
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - d.realBase).count());
}

void Rebase(Driver& d)
{
    d.realBase = Clock::now();
    d.realBaseUs = d.sessionUs;
}

// Frames a real adapter has brought since the last step, read between the steps: an answer goes
// on at once (the next frame of its transfer, the node's next transfer), as on the simulated bus.
// Frames the test holds back in batches wait for their step.
void ReadArrivals(Driver& d)
{
    if (!d.readable.exchange(false) || !d.master || sim::SimNetwork::Instance().adapterBatchMs) return;
    d.master->Receive(d.sessionUs);
}

void EngineLoop(Driver* d)
{
    std::unique_lock<std::mutex> lk(d->lock);
    constexpr auto kStep = std::chrono::milliseconds(1);
    auto next = Clock::now() + kStep;
    while (!d->stop) {
        if (d->virtualTime) {
            // Virtual time steps only when asked; a real adapter's frames are still read as they
            // come. The adapter thread wakes the engine without the lock, so a wake-up can come
            // between the look at the flag and the wait: the wait is bounded as in real time.
            d->wake.wait_for(lk, kStep, [d] { return d->stop || !d->virtualTime || d->readable.load(); });
            ReadArrivals(*d);
            next = Clock::now() + kStep;
            continue;
        }
        d->wake.wait_until(lk, next, [d] { return d->stop || d->virtualTime || d->readable.load(); });
        if (d->stop || d->virtualTime) continue;
        if (Clock::now() < next) {  // woken by frames before the step
            ReadArrivals(*d);
            continue;
        }
        next += kStep;
        d->readable.store(false);  // the step reads them
        const uint64_t target = RealNowUs(*d);
        for (int k = 0; k < kMaxCatchUpSteps && d->sessionUs + 1000 <= target; ++k) Step(*d);
        if (d->sessionUs + 1000 <= target) {  // too far behind (a stalled machine): skip ahead
            Rebase(*d);
            next = Clock::now() + kStep;
        }
    }
}

// Runs f on the open driver's master under the lock; zeroes the record and fails otherwise.
template <typename F>
uint8_t WithMaster(F&& f)
{
    Driver& d = D();
    std::lock_guard<std::mutex> lk(d.lock);
    if (!d.master) return 0;
    return f(*d.master) ? 1 : 0;
}

// As WithMaster, for an entry point that gives the master work: the transfer it queued starts at
// once, not at the next step of the engine.
template <typename F>
uint8_t WithMasterStart(F&& f)
{
    Driver& d = D();
    std::lock_guard<std::mutex> lk(d.lock);
    if (!d.master) return 0;
    const bool taken = f(*d.master);
    if (taken) d.master->StartTransfers();
    return taken ? 1 : 0;
}

template <typename T>
void Zero(T* p)
{
    if (p) std::memset(static_cast<void*>(p), 0, sizeof(T));
}

}  // namespace

extern "C" {

uint8_t _CO_drv_get_available_devices(CO_DEVICE_LIST* list)
{
    if (!list) return 0;
    Zero(list);
    auto add = [list](uint8_t id, const std::string& name) {
        if (list->count >= sizeof list->entry / sizeof list->entry[0]) return;
        CO_DEVICE_ENTRY& e = list->entry[list->count++];
        e.id = id;
        std::strncpy(e.name, name.c_str(), sizeof e.name - 1);
    };
    add(CO_ADAPTER_SIMULATED, "Simulated CANopen network");
    for (const QtAdapter& a : ListQtAdapters()) add(a.id, a.name);
    return 1;
}

uint8_t _CO_drv_init(const CO_DRV_PARAMS* params, const CO_LOGGER* logger)
{
    if (!params) return 0;
    EnsureNetworkPath();
    Driver& d = D();
    std::lock_guard<std::mutex> life(d.lifecycle);
    std::lock_guard<std::mutex> lk(d.lock);
    if (d.session) return 0;
    d.session = true;
    d.params = *params;
    d.logger = logger ? *logger : CO_LOGGER{};
    d.opening = true;
    d.closing = d.canOpen = d.layerOpen = false;
    d.openError = 0;
    d.sessionUs = 0;
    Rebase(d);
    d.stop = false;
    d.readable.store(false);
    d.engine = std::thread(EngineLoop, &d);
    Log(d, 4, "opening adapter " + std::to_string(params->device));
    return 1;
}

uint8_t _CO_get_drv_status(co_drv_status* status)
{
    if (!status) return 0;
    Zero(status);
    Driver& d = D();
    std::lock_guard<std::mutex> lk(d.lock);
    status->opening = d.opening ? 1 : 0;
    status->closing = d.closing ? 1 : 0;
    status->CAN.error = d.port ? d.port->Error() : d.openError;
    // A lost adapter is not open from the moment the port knows, whether or not a step of the
    // engine has seen it yet.
    status->CAN.open = d.canOpen && status->CAN.error != CO_CAN_ERROR_LOST ? 1 : 0;
    status->CAN_OPEN.open = d.layerOpen ? 1 : 0;
    return 1;
}

uint8_t _CO_drv_close(void)
{
    Driver& d = D();
    std::lock_guard<std::mutex> life(d.lifecycle);
    {
        std::lock_guard<std::mutex> lk(d.lock);
        if (!d.session) return 1;
        d.closing = true;
        d.stop = true;
    }
    d.wake.notify_all();
    if (d.engine.joinable()) d.engine.join();
    std::lock_guard<std::mutex> lk(d.lock);
    d.master.reset();  // its transfers end with aborts to their nodes
    if (d.port) {
        d.port->Advance(d.sessionUs + 1000);  // the aborts go out before the port closes
        d.port->Close();
    }
    d.port.reset();
    d.session = d.opening = d.canOpen = d.layerOpen = false;
    d.openError = 0;
    Log(d, 4, "closed");
    d.logger = CO_LOGGER{};
    d.closing = false;
    return 1;
}

uint8_t _CO_get_drv_statistic(CO_DRV_STATISTIC* s)
{
    if (!s) return 0;
    Zero(s);
    return WithMaster([&](Master& m) {
        m.Statistic(*s);
        return true;
    });
}

uint8_t _CO_get_nodes_presence(CO_NODES_PRESENCE* p)
{
    if (!p) return 0;
    Zero(p);
    return WithMaster([&](Master& m) {
        m.Presence(*p);
        return true;
    });
}

uint8_t _CO_get_node_boot_count(uint8_t node, uint32_t* count)
{
    if (!count) return 0;
    *count = 0;
    if (!ValidNode(node)) return 0;
    return WithMaster([&](Master& m) {
        *count = m.Restarts(node);
        return true;
    });
}

uint8_t _CO_get_node_restart_counts(uint8_t node, uint32_t* boot_ups, uint32_t* heartbeat_falls)
{
    if (!boot_ups || !heartbeat_falls) return 0;
    *boot_ups = *heartbeat_falls = 0;
    if (!ValidNode(node)) return 0;
    return WithMaster([&](Master& m) {
        *boot_ups = m.BootUps(node);
        *heartbeat_falls = m.HeartbeatFalls(node);
        return true;
    });
}

uint8_t _CO_get_node_life(uint8_t node, CO_NODE_LIFE* life)
{
    if (!life) return 0;
    Zero(life);
    if (!ValidNode(node)) return 0;
    return WithMaster([&](Master& m) {
        m.Life(node, *life);
        return true;
    });
}

uint8_t _CO_init_load_node_info(uint8_t node)
{
    return WithMasterStart([&](Master& m) { return m.Identity().Init(node); });
}

uint8_t _CO_get_node_info(uint8_t node, CO_NODE_INFO* info)
{
    if (!info) return 0;
    Zero(info);
    return WithMaster([&](Master& m) { return m.Identity().Get(node, *info); });
}

uint8_t _CO_init_LOFH(uint8_t node)
{
    return WithMaster([&](Master& m) { return m.Loads().InitLofh(node); });
}

uint8_t _CO_get_LOFH_status(uint8_t node, hd_status* s)
{
    if (!s) return 0;
    Zero(s);
    return WithMaster([&](Master& m) { return m.Loads().LofhStatus(node, *s); });
}

uint8_t _CO_init_LOFN(uint8_t node, uint8_t use_block)
{
    return WithMasterStart([&](Master& m) { return m.Loads().InitLofn(node, use_block != 0); });
}

uint8_t _CO_get_LOFN_status(uint8_t node, CO_LOFN_STATE* state, CO_LOFN_MESSAGE* message)
{
    if (!state || !message) return 0;
    Zero(state);
    Zero(message);
    return WithMaster([&](Master& m) { return m.Loads().LofnStatus(node, *state, *message); });
}

int32_t _CO_get_OD_DownloadProgress(uint8_t node)
{
    Driver& d = D();
    std::lock_guard<std::mutex> lk(d.lock);
    return d.master ? d.master->Loads().LofnProgress(node) : 0;
}

uint8_t _CO_init_SOTH(uint8_t node)
{
    return WithMaster([&](Master& m) { return m.Loads().InitSoth(node); });
}

uint8_t _CO_get_SOTH_status(uint8_t node, hd_status* s)
{
    if (!s) return 0;
    Zero(s);
    return WithMaster([&](Master& m) { return m.Loads().SothStatus(node, *s); });
}

int32_t _CO_get_OD_size(uint8_t node)
{
    Driver& d = D();
    std::lock_guard<std::mutex> lk(d.lock);
    return d.master ? d.master->Elements().Size(node) : -1;
}

uint8_t _CO_get_OD_elem(uint8_t node, int32_t abs_index, CO_OD_ELEM* elem)
{
    if (!elem) return 0;
    Zero(elem);
    return WithMaster([&](Master& m) { return m.Elements().Get(node, abs_index, *elem); });
}

uint8_t _CO_SDO_request(const CO_REQUEST* request)
{
    if (!request) return 0;
    return WithMasterStart([&](Master& m) {
        Driver& d = D();
        if (d.refuseRequests > 0) {
            --d.refuseRequests;
            return false;
        }
        return m.Elements().Request(*request);
    });
}

uint8_t _CO_init_expositor_command(uint8_t command, uint8_t node, uint8_t force)
{
    return WithMasterStart([&](Master& m) { return m.Nv().Init(command, node, force != 0); });
}

uint8_t _CO_expositor_command_status(CO_EXPOSITOR_STATUS* status)
{
    if (!status) return 0;
    const uint8_t node = status->node;
    Zero(status);
    status->node = node;
    return WithMaster([&](Master& m) { return m.Nv().Status(*status); });
}

uint8_t _CO_BufTransferTransmit(const uint16_t* words, uint16_t count, uint8_t node)
{
    return WithMasterStart([&](Master& m) { return m.Buffers().Transmit(words, count, node); });
}

uint8_t _CO_BufTransferInitReceive(uint8_t node)
{
    return WithMasterStart([&](Master& m) { return m.Buffers().InitReceive(node); });
}

uint8_t _CO_BufTransferGetStatus(CO_BUF_TRANSFER_STATUS* status)
{
    if (!status) return 0;
    Zero(status);
    status->transmit = status->receive = CO_BUF_NOT_TAKEN;
    return WithMaster([&](Master& m) {
        m.Buffers().Status(*status);
        return true;
    });
}

uint8_t _CO_BufTransferGetRxData(uint16_t* words, uint16_t* length)
{
    if (!words || !length) return 0;
    *length = 0;
    return WithMaster([&](Master& m) { return m.Buffers().RxData(words, length); });
}

uint8_t _CO_write_msg(const CO_CAN_MSG* msg)
{
    if (!msg) return 0;
    return WithMaster([&](Master& m) { return m.Raw().Write(*msg); });
}

uint8_t _CO_TCPTransferEnable(void)
{
    return WithMaster([&](Master& m) {
        m.Raw().SetTcpTransfer(true);
        return true;
    });
}

uint8_t _CO_TCPTransferDisable(void)
{
    return WithMaster([&](Master& m) {
        m.Raw().SetTcpTransfer(false);
        return true;
    });
}

uint8_t _CO_TCPTransferGetMsg(CO_CAN_MSG* msg)
{
    if (!msg) return 0;
    Zero(msg);
    return WithMaster([&](Master& m) { return m.Raw().TakeTcpMsg(*msg); });
}

int32_t _CO_sim_command(const char* command, char* reply, uint32_t reply_size)
{
    EnsureNetworkPath();
    std::vector<std::string> words;
    std::istringstream in(command ? command : "");
    for (std::string w; in >> w;) words.push_back(w);
    std::string answer;
    bool ok = true;
    Driver& d = D();
    {
        std::lock_guard<std::mutex> lk(d.lock);
        if (!words.empty() && words[0] == "time") {
            if (words.size() == 1) {
                answer = std::to_string(d.sessionUs / 1000);
            } else if (words.size() == 2 && words[1] == "virtual") {
                d.virtualTime = true;
            } else if (words.size() == 2 && words[1] == "real") {
                d.virtualTime = false;
                Rebase(d);
            } else if (words.size() == 3 && words[1] == "advance") {
                char* end = nullptr;
                const unsigned long long ms = std::strtoull(words[2].c_str(), &end, 10);
                if (!d.virtualTime) ok = false, answer = "time advance needs virtual time";
                else if (*end || ms > kMaxAdvanceMs) ok = false, answer = "time advance <milliseconds>";
                else
                    for (unsigned long long k = 0; k < ms && d.session; ++k) Step(d);
            } else {
                ok = false;
                answer = "time [virtual | real | advance <ms>]";
            }
        } else if (!words.empty() && words[0] == "requests") {
            char* end = nullptr;
            const unsigned long long k = words.size() == 3 ? std::strtoull(words[2].c_str(), &end, 10) : 0;
            if (words.size() == 3 && words[1] == "refuse" && !*end && k <= 1000000) {
                d.refuseRequests = static_cast<uint32_t>(k);
            } else {
                ok = false;
                answer = "requests refuse <count>";
            }
        } else {
            ok = sim::SimNetwork::Instance().Command(words, answer);
        }
    }
    d.wake.notify_all();
    if (reply && reply_size) {
        const size_t n = std::min<size_t>(answer.size(), reply_size - 1);
        std::memcpy(reply, answer.data(), n);
        reply[n] = '\0';
    }
    return ok ? 0 : -1;
}

}  // extern "C"
