#include "Master.h"

#include "SdoProtocol.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace codrv {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kExpositorPollMs = 50;
constexpr size_t kMaxCacheFile = 4u * 1024u * 1024u;
constexpr int kOverloadPercent = 90;

// Texts of the non-volatile-memory command status; the program shows them through its dictionary.
constexpr const char* kExposNotStarted = "Команда не была запущена";
constexpr const char* kExposNoAnswer = "Устройство не отвечает";
constexpr const char* kExposTimeout = "Превышено время выполнения команды";
constexpr const char* kExposUnsupported = "Устройство не поддерживает команды энергонезависимой памяти";
constexpr const char* kExposRejected = "Команда отклонена устройством";
constexpr const char* kExposNotDone = "Команда не выполнена";

const char* ExposErrorText(uint32_t code)
{
    switch (code) {
    case 1: return "Ошибка записи в энергонезависимую память";
    case 2: return "Ошибка чтения энергонезависимой памяти";
    case 3: return "Нарушена контрольная сумма энергонезависимой памяти";
    default: return "Ошибка выполнения команды";
    }
}

void CopyText(char* dst, size_t size, const std::string& text)
{
    std::memset(dst, 0, size);
    // Cut on a character boundary: never leave half a UTF-8 sequence.
    size_t n = std::min(text.size(), size - 1);
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(dst, text.data(), n);
}

uint32_t Bytes32(const std::string& data)
{
    uint32_t v = 0;
    for (size_t k = 0; k < data.size() && k < 4; ++k) v |= uint32_t(uint8_t(data[k])) << (8 * k);
    return v;
}

bool ReadFileCapped(const fs::path& file, std::string& out, std::string& error)
{
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) {
        error = "cannot read " + file.string() + ": " + ec.message();
        return false;
    }
    if (size > kMaxCacheFile) {
        error = file.string() + " is too large";
        return false;
    }
    std::ifstream in(file, std::ios::binary);
    out.assign(static_cast<size_t>(size), '\0');
    if (!in.read(out.data(), static_cast<std::streamsize>(size))) {
        error = "cannot read " + file.string();
        return false;
    }
    return true;
}

// Written beside the target and renamed over it, so a crash never leaves half a cache file.
bool WriteFileAtomic(const fs::path& file, const std::string& bytes, std::string& error)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    const fs::path temp = file.string() + ".tmp" + std::to_string(::getpid());
    FILE* out = std::fopen(temp.c_str(), "wb");
    bool ok = out && std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    ok = out && std::fflush(out) == 0 && ::fsync(fileno(out)) == 0 && ok;
    if (out) ok = std::fclose(out) == 0 && ok;
    if (ok) {
        fs::rename(temp, file, ec);
        ok = !ec;
    }
    if (!ok) {
        error = "cannot write " + file.string() + (ec ? ": " + ec.message() : std::string(": ") + std::strerror(errno));
        fs::remove(temp, ec);
    }
    return ok;
}

std::string Today()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char name[32];
    std::strftime(name, sizeof name, "%Y-%m-%d", &tm);
    return name;
}

}  // namespace

Master::Master(FramePort& port, const CO_DRV_PARAMS& params, LogFn log)
    : port_(port), params_(params), log_(std::move(log)), extended_(params.Frame29ID != 0)
{
    for (size_t n = 1; n < nodes_.size(); ++n) {
        const uint8_t node = static_cast<uint8_t>(n);
        nodes_[n].client = std::make_unique<SdoClient>(node, [this](const CanFrame& f) {
            if (!port_.Write(f)) ++lost_;
        });
    }
    if (params_.CANLogEnable) {
        std::error_code ec;
        canLogDir_ = (fs::current_path(ec) / "can_logs").string();
        fs::create_directories(canLogDir_, ec);
        if (params_.CANLogAutoDelete) {
            const std::string keep = Today() + ".log";
            for (const auto& entry : fs::directory_iterator(canLogDir_, ec))
                if (entry.path().extension() == ".log" && entry.path().filename() != keep) fs::remove(entry.path(), ec);
        }
    }
}

Master::~Master() { FlushCanLog(); }

void Master::Log(int level, const char* format, ...)
{
    if (!log_) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_(level, text);
}

void Master::SendNmt(uint8_t command, uint8_t node)
{
    CanFrame f;
    f.id = 0;
    f.extended = extended_;
    f.len = 2;
    f.data[0] = command;
    f.data[1] = node;
    if (!port_.Write(f)) ++lost_;
}

void Master::Start(uint64_t nowUs)
{
    nowMs_ = nowUs / 1000;
    second_ = nowMs_ / 1000;
    loadSlot_ = nowMs_ / 100;
    SendNmt(0x01, 0);  // start every node
}

// ---------------------------------------------------------------------------------------------
// Tick

void Master::Tick(uint64_t nowUs)
{
    nowMs_ = nowUs / 1000;
    if (!timerFrozen_) timer1ms_ = static_cast<uint32_t>(nowMs_);

    // Load slots of 100 ms; a slot is cleared when the clock enters it again.
    const uint64_t slot = nowMs_ / 100;
    for (uint64_t s = loadSlot_ + 1; s <= slot && s <= loadSlot_ + 10; ++s) loadBits_[s % 10] = 0;
    loadSlot_ = slot;

    rxBuffer_.clear();
    port_.Read(rxBuffer_);
    for (const CanFrame& f : rxBuffer_) {
        Account(f);
        if (!f.echo) Route(f);
    }
    lost_ += static_cast<int32_t>(port_.TakeDropped());

    for (uint8_t n = 1; n < 128; ++n) {
        nodes_[n].client->OnTick(nowMs_);
        CheckResult(n);
        if (nodes_[n].active && nodes_[n].active->lofn) {
            const SdoClient& c = *nodes_[n].client;
            if (c.BytesTotal()) nodes_[n].lofn.percent = static_cast<int32_t>(c.BytesDone() * 100 / c.BytesTotal());
        }
    }
    CheckHeartbeats();
    PollExpositors();
    StartJobs();

    const int32_t load = LoadPercent();
    maxLoad_ = std::max(maxLoad_, load);
    if (nowMs_ / 1000 != second_) {
        second_ = nowMs_ / 1000;
        sdoPerSecond_ = sdoThisSecond_;
        sdoThisSecond_ = 0;
    }
    if (!canLogDir_.empty() && nowMs_ >= canLogFlushMs_) {
        FlushCanLog();
        canLogFlushMs_ = nowMs_ + 1000;
    }
}

int32_t Master::LoadPercent() const
{
    const uint32_t rate = port_.BitRate();
    if (!rate) return 0;
    uint64_t bits = 0;
    for (uint64_t b : loadBits_) bits += b;
    return static_cast<int32_t>(std::min<uint64_t>(100, bits * 100 / rate));
}

void Master::Account(const CanFrame& f)
{
    loadBits_[loadSlot_ % 10] += FrameBitLength(f);
    if (f.echo) {
        ++tx_;
    } else {
        ++rx_;
        if (!f.extended || f.id <= 0x7FF)
            if (f.id > sdo::kResponseBase && f.id < sdo::kResponseBase + 128) ++rxSdo_;
    }
    if (tcpEnabled_) {
        CO_CAN_MSG m{};
        m.id = f.id;
        std::memcpy(m.data, f.data, 8);
        m.length = f.len;
        m.format = f.extended ? 1 : 0;
        m.time_stamp = static_cast<uint32_t>(f.timeUs / 1000);
        if (tcpQueue_.size() >= CO_TCP_QUEUE_SIZE) tcpQueue_.pop_front();
        tcpQueue_.push_back(m);
    }
    if (!canLogDir_.empty()) CanLog(f);
}

void Master::Route(const CanFrame& f)
{
    if (f.rtr || f.id > 0x7FF) return;
    const uint32_t function = f.id & 0x780;
    const uint8_t node = static_cast<uint8_t>(f.id & 0x7F);
    if (!ValidNode(node)) return;
    Node& n = nodes_[node];
    switch (function) {
    case 0x700:  // heartbeat or boot-up
        if (f.len < 1) return;
        n.lastHeartbeatMs = nowMs_;
        n.everHeard = true;
        if ((f.data[0] & 0x7F) == 0) {
            Log(5, "node %d booted", node);
            SendNmt(0x01, node);
        }
        if (!n.present) {
            n.present = true;
            Log(4, "node %d present", node);
        }
        return;
    case 0x580:
        n.client->OnFrame(f, nowMs_);
        CheckResult(node);
        return;
    case 0x080:  // emergency; error code 0 resets it
        if (f.len >= 2) {
            const uint16_t code = static_cast<uint16_t>(f.data[0] | (f.data[1] << 8));
            if (code != 0 && !n.alarm) Log(4, "node %d emergency %04X", node, code);
            n.alarm = code != 0;
        }
        return;
    default: return;
    }
}

void Master::CheckHeartbeats()
{
    const uint64_t limit = params_.consumer_heartbeat_time > 0 ? uint64_t(params_.consumer_heartbeat_time) : 5000;
    for (uint8_t node = 1; node < 128; ++node) {
        Node& n = nodes_[node];
        if (!n.present || nowMs_ - n.lastHeartbeatMs <= limit) continue;
        n.present = false;
        n.alarm = false;
        Log(4, "node %d absent: no heartbeat for %llu ms", node, static_cast<unsigned long long>(limit));
        FailJobs(node);
    }
}

// ---------------------------------------------------------------------------------------------
// SDO jobs

void Master::Queue(uint8_t node, Job job, bool front)
{
    if (front) nodes_[node].queue.push_front(std::move(job));
    else nodes_[node].queue.push_back(std::move(job));
}

Master::Job Master::Read(uint16_t index, uint8_t sub, int tries,
                         std::function<void(const std::error_code&, SdoTransfer&)> done)
{
    Job j;
    j.t.index = index;
    j.t.sub = sub;
    j.t.upload = true;
    j.maxTries = std::max(1, tries);
    j.done = std::move(done);
    return j;
}

void Master::StartJobs()
{
    const int maxActive = std::max(1, params_.request_buffer_size);
    // While the bus is overloaded the master keeps a window free of its own new transfers.
    if (params_.zero_traffic_period > 0 && params_.zero_traffic_time > 0 && LoadPercent() >= kOverloadPercent &&
        int64_t(nowMs_ % uint64_t(params_.zero_traffic_period)) < params_.zero_traffic_time)
        return;
    const uint32_t timeout = params_.SDO_time_out > 0 ? uint32_t(params_.SDO_time_out) : 100;
    for (int k = 0; k < 127 && activeJobs_ < maxActive; ++k) {
        const uint8_t node = static_cast<uint8_t>((startFrom_ - 1 + k) % 127 + 1);
        Node& n = nodes_[node];
        if (n.active || n.queue.empty()) continue;
        n.active = std::move(n.queue.front());
        n.queue.pop_front();
        ++activeJobs_;
        Job& j = *n.active;
        ++j.tries;
        ++sdoAttempts_;
        if (j.program && n.haveOd && j.abs >= 0 && size_t(j.abs) < n.od.size())
            n.od[j.abs].updating = CO_UPDATING_RUNNING;
        n.client->Start(j.t, nowMs_, timeout, extended_);
    }
    startFrom_ = startFrom_ % 127 + 1;
}

void Master::CheckResult(uint8_t node)
{
    Node& n = nodes_[node];
    if (!n.client->HasResult() || !n.active) return;
    Job job = std::move(*n.active);
    n.active.reset();
    --activeJobs_;
    const std::error_code ec = n.client->TakeResult(job.t);
    const bool timedOut = ec == SdoAbort::Timeout;
    const bool missing = ec == SdoAbort::NoObject || ec == SdoAbort::NoSubindex;
    if (timedOut) {
        ++lost_;
        ++sdoTimeouts_;
    }
    if (ec == SdoAbort::CommandSpecifier && job.t.block) {
        // A node without block transfer answers the block request so; it gets the same transfer
        // segment by segment.
        Log(4, "node %d refuses block transfer of %04X.%02X; segmented transfer instead", node, job.t.index, job.t.sub);
        job.t.block = false;
        job.tries = 0;
        if (job.t.upload) job.t.data.clear();
        Queue(node, std::move(job), true);
        return;
    }
    if (ec && job.tries < job.maxTries && n.present && (timedOut || (job.retryAborts && !missing))) {
        Queue(node, std::move(job), true);
        return;
    }
    if (!ec) ++sdoThisSecond_;
    if (timedOut)
        Log(4, "node %d: SDO %s %04X.%02X timed out in state '%s' after %d attempts", node,
            job.t.upload ? "read" : "write", job.t.index, job.t.sub, n.client->FailedIn(), job.tries);
    else if (ec)
        Log(5, "node %d: SDO %s %04X.%02X aborted: %s", node, job.t.upload ? "read" : "write", job.t.index, job.t.sub,
            ec.message().c_str());
    if (job.program) --programJobs_;
    if (job.done) job.done(ec, job.t);
}

void Master::FailJobs(uint8_t node)
{
    Node& n = nodes_[node];
    if (n.active) {
        n.client->Cancel(SdoAbort::Timeout);
        n.active->maxTries = 0;
        CheckResult(node);
    }
    std::deque<Job> queued;
    queued.swap(n.queue);
    for (Job& j : queued) {
        if (j.program) --programJobs_;
        if (j.done) j.done(SdoAbort::Timeout, j.t);
    }
}

bool Master::Request(const CO_REQUEST& r)
{
    if (!ValidNode(r.node) || (r.operation != CO_OPERATION_READ && r.operation != CO_OPERATION_WRITE)) return false;
    Node& n = nodes_[r.node];
    if (!n.haveOd || r.abs_index < 0 || size_t(r.abs_index) >= n.od.size()) return false;
    const int fifo = params_.request_fifo_size > 0 ? params_.request_fifo_size : 255;
    if (programJobs_ >= fifo) return false;

    ElemCopy& e = n.od[r.abs_index];
    Job j;
    j.t.index = e.rec.index;
    j.t.sub = e.rec.sub;
    j.t.upload = r.operation == CO_OPERATION_READ;
    if (!j.t.upload)
        for (int k = 0; k < WireSize(e.rec.type); ++k) j.t.data.push_back(static_cast<char>(r.value >> (8 * k)));
    j.program = true;
    j.abs = r.abs_index;
    j.maxTries = std::max(1, params_.msg_repeat_limit);
    const uint8_t node = r.node;
    j.done = [this, node](const std::error_code& ec, SdoTransfer& t) {
        Node& n = nodes_[node];
        // The dictionary may have been replaced meanwhile: match the element again.
        for (ElemCopy& e : n.od) {
            if (e.rec.index != t.index || e.rec.sub != t.sub) continue;
            if (!ec && t.upload) e.rec.value = static_cast<int32_t>(Bytes32(t.data));
            e.updating = !ec ? CO_UPDATING_DONE : ec == SdoAbort::Timeout ? CO_UPDATING_TIMEOUT : CO_UPDATING_ERROR;
            break;
        }
    };
    e.updating = CO_UPDATING_QUEUED;
    ++programJobs_;
    Queue(r.node, std::move(j));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Identification

bool Master::InitNodeInfo(uint8_t node)
{
    if (!ValidNode(node)) return false;
    Node& n = nodes_[node];
    if (n.infoState == 1) return true;
    n.infoState = 1;
    n.info = CO_NODE_INFO{};
    IdentifyStep(node, 0);
    return true;
}

void Master::IdentifyStep(uint8_t node, int step)
{
    static const struct { uint16_t index; uint8_t sub; } objects[] = {{0x1018, 2}, {0x1018, 3}, {kKeyIndex, 1}};
    Node& n = nodes_[node];
    if (step == 3) {
        n.info.status = CO_NODE_INFO_IDENTIFIED;
        n.identity = {n.info.manufacturer_key, n.info.product_code, n.info.revision};
        n.identified = true;
        n.infoState = 2;
        Log(4, "node %d identified: product code %08X, revision %08X, manufacturer key %08X", node,
            n.info.product_code, n.info.revision, n.info.manufacturer_key);
        return;
    }
    Job j = Read(objects[step].index, objects[step].sub, params_.node_info_repeat_limit,
                 [this, node, step](const std::error_code& ec, SdoTransfer& t) {
                     Node& n = nodes_[node];
                     const bool noKey = step == 2 && (ec == SdoAbort::NoObject || ec == SdoAbort::NoSubindex);
                     if (ec && !noKey) {
                         n.info.status = CO_NODE_INFO_FAILED;
                         n.infoState = 2;
                         Log(3, "node %d: identification failed: %s", node, ec.message().c_str());
                         return;
                     }
                     const uint32_t v = noKey ? 0 : Bytes32(t.data);
                     (step == 0 ? n.info.product_code : step == 1 ? n.info.revision : n.info.manufacturer_key) = v;
                     IdentifyStep(node, step + 1);
                 });
    j.retryAborts = true;
    Queue(node, std::move(j));
}

bool Master::GetNodeInfo(uint8_t node, CO_NODE_INFO& info) const
{
    if (!ValidNode(node) || nodes_[node].infoState != 2) return false;
    info = nodes_[node].info;
    return true;
}

void Master::Presence(CO_NODES_PRESENCE& p) const
{
    p = CO_NODES_PRESENCE{};
    for (int n = 1; n < 128; ++n)
        if (nodes_[n].present) p.word[n / 32] |= 1u << (n % 32);
}

// ---------------------------------------------------------------------------------------------
// Dictionaries

void Master::InstallOd(Node& n, const std::vector<DictRecord>& records)
{
    n.od.clear();
    n.od.reserve(records.size());
    for (const DictRecord& r : records) n.od.push_back({r, CO_UPDATING_DONE});
    n.haveOd = true;
}

bool Master::InitLofn(uint8_t node, bool block)
{
    if (!ValidNode(node)) return false;
    Node& n = nodes_[node];
    if (n.lofn.running) return false;
    n.lofn.started = n.lofn.running = true;
    n.lofn.message.clear();
    n.lofn.percent = 0;
    Job j = Read(kDictTableIndex, 0, params_.msg_repeat_limit, nullptr);
    j.t.block = block;
    j.lofn = true;
    j.done = [this, node](const std::error_code& ec, SdoTransfer& t) {
        Node& n = nodes_[node];
        n.lofn.running = false;
        std::vector<DictRecord> records;
        std::string error;
        char text[300];
        if (ec == SdoAbort::NoObject || ec == SdoAbort::NoSubindex) {
            std::snprintf(text, sizeof text, "node %d serves no dictionary table", node);
            n.lofn.message = text;
        } else if (ec) {
            std::snprintf(text, sizeof text, "dictionary upload from node %d failed: %s", node, ec.message().c_str());
            n.lofn.message = text;
        } else if (!DecodeTable(t.data, records, error)) {
            std::snprintf(text, sizeof text, "node %d sent a bad dictionary table: %s", node, error.c_str());
            n.lofn.message = text;
        } else {
            InstallOd(n, records);
            n.lofn.percent = 100;
            Log(4, "node %d: %zu elements loaded from the node (%zu bytes)", node, records.size(), t.data.size());
            return;
        }
        Log(3, "%s", n.lofn.message.c_str());
    };
    Queue(node, std::move(j));
    return true;
}

bool Master::LofnStatus(uint8_t node, CO_LOFN_STATE& state, CO_LOFN_MESSAGE& message) const
{
    state = CO_LOFN_STATE{};
    message = CO_LOFN_MESSAGE{};
    if (!ValidNode(node)) return false;
    const Node& n = nodes_[node];
    if (!n.lofn.started) {
        // Nothing to wait for: say so rather than leave the caller polling.
        state.finished = 1;
        CopyText(message.text, sizeof message.text, "no dictionary load from node " + std::to_string(node) + " was started");
        return true;
    }
    state.running = n.lofn.running ? 1 : 0;
    state.finished = n.lofn.running ? 0 : 1;
    CopyText(message.text, sizeof message.text, n.lofn.message);
    return true;
}

int32_t Master::LofnProgress(uint8_t node) const
{
    return ValidNode(node) ? nodes_[node].lofn.percent / 2 : 0;
}

int32_t Master::OdSize(uint8_t node) const
{
    if (!ValidNode(node) || !nodes_[node].haveOd) return -1;
    return static_cast<int32_t>(nodes_[node].od.size());
}

namespace {
void Final(hd_status& s, uint8_t state, const std::string& message)
{
    s = hd_status{};
    s.state = state;
    s.progress = state == HD_DONE ? 100 : 0;
    CopyText(s.message, sizeof s.message, message);
}
}  // namespace

bool Master::InitLofh(uint8_t node)
{
    if (!ValidNode(node)) return false;
    Node& n = nodes_[node];
    n.lofhStarted = true;
    if (!n.identified) {
        Final(n.lofh, HD_ERROR, "node " + std::to_string(node) + " is not identified");
        return true;
    }
    const fs::path file = fs::path(kCacheFolder) / CacheFileName(n.identity);
    std::error_code exists;
    if (!fs::exists(file, exists)) {
        Final(n.lofh, HD_ERROR, "no cached dictionary " + file.string());
        return true;
    }
    std::string bytes, error;
    std::vector<DictRecord> records;
    if (!ReadFileCapped(file, bytes, error) || !DecodeCache(bytes, n.identity, records, error)) {
        Final(n.lofh, HD_ERROR, "damaged dictionary cache " + file.string() + ": " + error);
        Log(3, "node %d: %s", node, n.lofh.message);
        return true;
    }
    InstallOd(n, records);
    Final(n.lofh, HD_DONE, "");
    Log(4, "node %d: %zu elements loaded from %s", node, records.size(), file.c_str());
    return true;
}

bool Master::InitSoth(uint8_t node)
{
    if (!ValidNode(node)) return false;
    Node& n = nodes_[node];
    n.sothStarted = true;
    if (!n.haveOd || !n.identified) {
        Final(n.soth, HD_ERROR, "node " + std::to_string(node) + " has no identified dictionary to save");
        return true;
    }
    std::vector<DictRecord> records;
    records.reserve(n.od.size());
    for (const ElemCopy& e : n.od) records.push_back(e.rec);
    const fs::path file = fs::path(kCacheFolder) / CacheFileName(n.identity);
    std::string error;
    if (!WriteFileAtomic(file, EncodeCache(n.identity, records), error)) {
        Final(n.soth, HD_ERROR, error);
        Log(3, "node %d: %s", node, error.c_str());
        return true;
    }
    Final(n.soth, HD_DONE, "");
    Log(4, "node %d: dictionary saved to %s", node, file.c_str());
    return true;
}

bool Master::LofhStatus(uint8_t node, hd_status& s) const
{
    s = hd_status{};
    if (!ValidNode(node) || !nodes_[node].lofhStarted) return false;
    s = nodes_[node].lofh;
    return true;
}

bool Master::SothStatus(uint8_t node, hd_status& s) const
{
    s = hd_status{};
    if (!ValidNode(node) || !nodes_[node].sothStarted) return false;
    s = nodes_[node].soth;
    return true;
}

bool Master::GetElem(uint8_t node, int32_t abs, CO_OD_ELEM& e) const
{
    e = CO_OD_ELEM{};
    if (!ValidNode(node)) return false;
    const Node& n = nodes_[node];
    if (!n.haveOd || abs < 0 || size_t(abs) >= n.od.size()) return false;
    const ElemCopy& c = n.od[abs];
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

// ---------------------------------------------------------------------------------------------
// Non-volatile-memory commands through the command interpreter (0x2610)

bool Master::InitExpositor(uint8_t command, uint8_t node, bool force)
{
    if (!ValidNode(node) || command < CO_EXPOS_COMMAND_SAVE || command > CO_EXPOS_COMMAND_DEFAULT) return false;
    Expositor& x = nodes_[node].expos;
    if (x.running) return false;
    x = Expositor{};
    x.started = x.running = true;
    x.command = command;
    x.status = CO_EXPOS_RUNNING;
    x.startMs = nowMs_;
    Job j;
    j.t.index = kInterpreterIndex;
    j.t.sub = 1;
    j.t.upload = false;
    const uint16_t word = static_cast<uint16_t>(command | (force ? 0x8000 : 0));
    j.t.data = {static_cast<char>(word), static_cast<char>(word >> 8)};
    j.maxTries = std::max(1, params_.msg_repeat_limit);
    j.done = [this, node](const std::error_code& ec, SdoTransfer&) {
        Node& n = nodes_[node];
        n.expos.pollPending = false;
        if (!ec) {
            n.expos.nextPollMs = nowMs_ + kExpositorPollMs;
            return;
        }
        if (ec == SdoAbort::DeviceState) ExpositorEnd(n, CO_EXPOS_BUSY, "");
        else if (ec == SdoAbort::NoObject || ec == SdoAbort::NoSubindex) ExpositorEnd(n, CO_EXPOS_ERROR, kExposUnsupported);
        else if (ec == SdoAbort::Timeout) ExpositorEnd(n, CO_EXPOS_ERROR, kExposNoAnswer);
        else ExpositorEnd(n, CO_EXPOS_ERROR, kExposRejected);
    };
    x.pollPending = true;  // the command write itself
    Queue(node, std::move(j));
    Log(4, "node %d: non-volatile-memory command %d%s", node, command, force ? " (forced)" : "");
    return true;
}

void Master::ExpositorEnd(Node& n, uint8_t status, const std::string& text)
{
    n.expos.running = false;
    n.expos.pollPending = false;
    n.expos.status = status;
    n.expos.text = text;
    if (status != CO_EXPOS_ERROR) n.expos.progress = status == CO_EXPOS_BUSY ? 0 : 100;
}

void Master::PollExpositors()
{
    const uint64_t limit = params_.EXPOS_time_out > 0 ? uint64_t(params_.EXPOS_time_out) : 10000;
    for (uint8_t node = 1; node < 128; ++node) {
        Node& n = nodes_[node];
        Expositor& x = n.expos;
        if (!x.running) continue;
        if (nowMs_ - x.startMs > limit) {
            ExpositorEnd(n, CO_EXPOS_ERROR, kExposTimeout);
            continue;
        }
        if (x.pollPending || nowMs_ < x.nextPollMs) continue;
        x.pollPending = true;
        Queue(node, Read(kInterpreterIndex, 2, 1, [this, node](const std::error_code& ec, SdoTransfer& t) {
            Node& n = nodes_[node];
            Expositor& x = n.expos;
            if (!x.running) return;
            x.pollPending = false;
            x.nextPollMs = nowMs_ + kExpositorPollMs;
            const int maxFailures = params_.com_r_count_max > 0 ? params_.com_r_count_max : 10;
            if (ec) {
                if (++x.readFailures > maxFailures) ExpositorEnd(n, CO_EXPOS_ERROR, kExposNoAnswer);
                return;
            }
            x.readFailures = 0;
            switch (Bytes32(t.data)) {
            case 1:  // running: fetch the progress
                x.pollPending = true;
                Queue(node, Read(kInterpreterIndex, 3, 1, [this, node](const std::error_code& ec, SdoTransfer& t) {
                    Expositor& x = nodes_[node].expos;
                    x.pollPending = false;
                    if (!ec && x.running) x.progress = static_cast<uint8_t>(std::min<uint32_t>(100, Bytes32(t.data)));
                }));
                break;
            case 2: ExpositorEnd(n, static_cast<uint8_t>(x.command + 1), ""); break;
            case 3:
                x.pollPending = true;
                Queue(node, Read(kInterpreterIndex, 4, 1, [this, node](const std::error_code& ec, SdoTransfer& t) {
                    ExpositorEnd(nodes_[node], CO_EXPOS_ERROR, ec ? ExposErrorText(0) : ExposErrorText(Bytes32(t.data)));
                }));
                break;
            default: ExpositorEnd(n, CO_EXPOS_ERROR, kExposNotDone); break;
            }
        }));
    }
}

bool Master::ExpositorStatus(CO_EXPOSITOR_STATUS& s) const
{
    const uint8_t node = s.node;
    s = CO_EXPOSITOR_STATUS{};
    s.node = node;
    if (!ValidNode(node)) return false;
    const Expositor& x = nodes_[node].expos;
    if (!x.started) {
        s.status = CO_EXPOS_ERROR;
        CopyText(s.error_text, sizeof s.error_text, kExposNotStarted);
        return true;
    }
    s.status = x.status;
    s.progress = x.progress;
    CopyText(s.error_text, sizeof s.error_text, x.text);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Buffer transfers through the transfer buffer object (0x2602)

bool Master::BufTransmit(const uint16_t* words, uint16_t count, uint8_t node)
{
    if (!ValidNode(node) || !words || count == 0 || count > kMaxTransferWords) return false;
    Job j;
    j.t.index = kTransferBufferIndex;
    j.t.upload = false;
    j.t.block = true;
    for (uint16_t k = 0; k < count; ++k) {
        j.t.data.push_back(static_cast<char>(words[k]));
        j.t.data.push_back(static_cast<char>(words[k] >> 8));
    }
    j.maxTries = std::max(1, params_.msg_repeat_limit);
    const uint64_t generation = ++bufTx_.generation;
    bufTx_.status = CO_BUF_RUNNING;
    j.done = [this, generation](const std::error_code& ec, SdoTransfer&) {
        if (generation == bufTx_.generation) bufTx_.status = !ec ? CO_BUF_COMPLETE : CO_BUF_FAILED;
    };
    Queue(node, std::move(j));
    return true;
}

bool Master::BufInitReceive(uint8_t node)
{
    if (!ValidNode(node)) return false;
    Job j = Read(kTransferBufferIndex, 0, params_.msg_repeat_limit, nullptr);
    j.t.block = true;
    const uint64_t generation = ++bufRx_.generation;
    bufRx_.node = node;
    bufRx_.status = CO_BUF_RUNNING;
    bufRx_.words.clear();
    j.done = [this, generation](const std::error_code& ec, SdoTransfer& t) {
        if (generation != bufRx_.generation) return;
        if (ec == SdoAbort::NoData || ec == SdoAbort::NoObject || ec == SdoAbort::NoSubindex) {
            bufRx_.status = CO_BUF_NOT_TAKEN;
        } else if (ec || t.data.size() % 2 || t.data.size() > kMaxTransferWords * 2) {
            bufRx_.status = CO_BUF_FAILED;
        } else {
            for (size_t k = 0; k + 1 < t.data.size(); k += 2)
                bufRx_.words.push_back(static_cast<uint16_t>(uint8_t(t.data[k]) | (uint8_t(t.data[k + 1]) << 8)));
            bufRx_.status = CO_BUF_COMPLETE;
        }
    };
    Queue(node, std::move(j));
    return true;
}

void Master::BufStatus(CO_BUF_TRANSFER_STATUS& s) const
{
    s.node = bufRx_.node;
    s.transmit = bufTx_.status;
    s.receive = bufRx_.status;
}

bool Master::BufRxData(uint16_t* words, uint16_t* length) const
{
    if (bufRx_.status != CO_BUF_COMPLETE || !words || !length) return false;
    std::copy(bufRx_.words.begin(), bufRx_.words.end(), words);
    *length = static_cast<uint16_t>(bufRx_.words.size());
    return true;
}

// ---------------------------------------------------------------------------------------------
// Raw frames, TCP transfer queue, CAN log

bool Master::WriteRaw(const CO_CAN_MSG& m)
{
    if (m.length > 8 || m.id > (m.format ? 0x1FFFFFFFu : 0x7FFu)) return false;
    CanFrame f;
    f.id = m.id;
    f.extended = m.format != 0;
    f.len = m.length;
    std::memcpy(f.data, m.data, 8);
    return port_.Write(f);
}

void Master::SetTcpTransfer(bool on)
{
    tcpEnabled_ = on;
    if (!on) tcpQueue_.clear();
}

bool Master::TakeTcpMsg(CO_CAN_MSG& m)
{
    if (tcpQueue_.empty()) return false;
    m = tcpQueue_.front();
    tcpQueue_.pop_front();
    return true;
}

void Master::CanLog(const CanFrame& f)
{
    char line[96];
    int k = std::snprintf(line, sizeof line, "%10.3f %s %08X %c %d ", f.timeUs / 1000.0, f.echo ? "TX" : "RX", f.id,
                          f.extended ? 'X' : 'S', f.len);
    for (int i = 0; i < f.len && i < 8; ++i) k += std::snprintf(line + k, sizeof line - size_t(k), " %02X", f.data[i]);
    canLogPending_.append(line).push_back('\n');
}

void Master::FlushCanLog()
{
    if (canLogDir_.empty() || canLogPending_.empty()) return;
    const std::string file = canLogDir_ + "/" + Today() + ".log";
    if (FILE* out = std::fopen(file.c_str(), "ab")) {
        std::fwrite(canLogPending_.data(), 1, canLogPending_.size(), out);
        std::fclose(out);
    }
    canLogPending_.clear();
}

// ---------------------------------------------------------------------------------------------
// Statistics

void Master::Statistic(CO_DRV_STATISTIC& s) const
{
    s = CO_DRV_STATISTIC{};
    s.timer_1ms = static_cast<int32_t>(timer1ms_);
    s.rx = rx_;
    s.rx_sdo = rxSdo_;
    s.tx = tx_;
    s.lost_in_network = lost_;
    s.load = LoadPercent();
    s.max_load = maxLoad_;
    s.sdo_per_second = sdoPerSecond_;
    int waiting = 0;
    for (const Node& n : nodes_)
        for (const Job& j : n.queue) waiting += j.program ? 1 : 0;
    s.x = waiting;
    s.y = activeJobs_;
    s.z = static_cast<int32_t>(port_.RxHighWater());
    for (int n = 1; n < 128; ++n)
        if (nodes_[n].alarm) s.alarm_mask[n / 32] |= 1u << (n % 32);
    s.lost_sdo = sdoAttempts_ ? 100.0f * float(sdoTimeouts_) / float(sdoAttempts_) : 0.0f;
}

}  // namespace codrv
