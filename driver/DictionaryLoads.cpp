#include "DictionaryLoads.h"

#include "common/OrphanedTemporaries.h"
#include "common/RegularFile.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <cstdint>
#include <csignal>
#include <unistd.h>

namespace codrv {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxCacheFile = 4u * 1024u * 1024u;

bool ReadFileCapped(const fs::path& file, std::string& out, std::string& error)
{
    // Never waits: a named pipe in the cache's place would wait in open() for a writer.
    struct stat st {};
    const int fd = OpenRegularFile(file, st, &error);
    if (fd < 0) return false;
    const auto size = static_cast<uint64_t>(st.st_size);
    const bool read = size <= kMaxCacheFile && ReadUpTo(fd, static_cast<size_t>(size), out) && out.size() == size;
    ::close(fd);
    if (size > kMaxCacheFile) error = file.string() + " is too large";
    else if (!read) error = "cannot read " + file.string();
    return read;
}

// Temporary files of the target ("<name>.tmp<pid>") that a process no longer running left behind
// (it crashed or was killed while it wrote).
void RemoveStaleTemporaries(const fs::path& file)
{
    const std::string prefix = file.filename().string() + ".tmp";
    RemoveOrphanedTemporaries(file.parent_path(), [&](const std::string& name) -> long long {
        return name.compare(0, prefix.size(), prefix) == 0 ? DecimalId(name.substr(prefix.size())) : -1;
    });
}

// Written beside the target and renamed over it, so a crash never leaves half a cache file; a
// failed write removes its temporary file.
bool WriteFileAtomic(const fs::path& file, const std::string& bytes, std::string& error)
{
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    RemoveStaleTemporaries(file);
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

void Final(hd_status& s, uint8_t state, const std::string& message)
{
    s = hd_status{};
    s.state = state;
    s.progress = state == HD_DONE ? 100 : 0;
    CopyText(s.message, sizeof s.message, message);
}

}  // namespace

bool DictionaryLoads::InitLofn(uint8_t node, bool block)
{
    if (!ValidNode(node)) return false;
    Node& n = nodes_[node];
    // A new load gives up the one still running (a stalled node, a program that gave up waiting):
    // its transfer ends with an abort and the node's channel is free for the new one.
    if (n.lofnRunning && jobs_.Cancel(node, JobKind::DictionaryLoad))
        ctx_.Log(3, "node %d: the dictionary load still running is given up for a new one", node);
    n.lofnStarted = n.lofnRunning = true;
    n.lofnMessage.clear();
    n.percent = 0;
    n.lofnLife = identity_.Life(node);
    SdoJob j = SdoJobs::Read(kDictTableIndex, 0, ctx_.params.msg_repeat_limit, nullptr);
    j.kind = JobKind::DictionaryLoad;
    j.t.block = block;
    j.t.maxBytes = kMaxTableBytes;
    // The table gives its length in its header, whatever size the node announces (or none): the
    // upload ends there, and at once when the first bytes are no table header.
    static_assert(kNotATable == SdoTransfer::kNotOfTheFormat);
    j.t.declaredLength = TableLength;
    j.done = [this, node](const std::error_code& ec, SdoTransfer& t) {
        Node& n = nodes_[node];
        n.lofnRunning = false;
        std::vector<DictRecord> records;
        std::string error;
        char text[300];
        if (ec == SdoAbort::NoObject || ec == SdoAbort::NoSubindex) {
            std::snprintf(text, sizeof text, "node %d serves no dictionary table", node);
            n.lofnMessage = text;
        } else if (TableLength(t.data) == kNotATable) {
            // The first bytes are no table header, whoever ended the upload: the decoder tells what
            // they are not.
            DecodeTable(t.data, records, error);
            std::snprintf(text, sizeof text, "node %d sent a bad dictionary table: %s", node, error.c_str());
            n.lofnMessage = text;
        } else if (ec) {
            std::snprintf(text, sizeof text, "dictionary upload from node %d failed: %s", node, ec.message().c_str());
            n.lofnMessage = text;
        } else if (!DecodeTable(t.data, records, error)) {
            std::snprintf(text, sizeof text, "node %d sent a bad dictionary table: %s", node, error.c_str());
            n.lofnMessage = text;
        } else {
            elements_.Install(node, records);
            n.tableLife = identity_.Life(node) == n.lofnLife ? std::optional(n.lofnLife) : std::nullopt;
            n.percent = 100;
            ctx_.Log(4, "node %d: %zu elements loaded from the node (%zu bytes)", node, records.size(), t.data.size());
            return;
        }
        // The elements of an earlier load are not the node's dictionary any more than none.
        elements_.Install(node, {});
        ctx_.Log(3, "%s", n.lofnMessage.c_str());
    };
    jobs_.Queue(node, std::move(j));
    return true;
}

void DictionaryLoads::Tick()
{
    for (uint8_t node = 1; node < 128; ++node) {
        const SdoClient* c = jobs_.Running(node, JobKind::DictionaryLoad);
        if (c && c->BytesTotal())
            nodes_[node].percent = static_cast<int32_t>(std::min<size_t>(100, c->BytesDone() * 100 / c->BytesTotal()));
    }
}

bool DictionaryLoads::LofnStatus(uint8_t node, CO_LOFN_STATE& state, CO_LOFN_MESSAGE& message) const
{
    state = CO_LOFN_STATE{};
    message = CO_LOFN_MESSAGE{};
    if (!ValidNode(node)) return false;
    const Node& n = nodes_[node];
    if (!n.lofnStarted) {
        // Nothing to wait for: say so rather than leave the caller polling.
        state.finished = 1;
        CopyText(message.text, sizeof message.text, "no dictionary load from node " + std::to_string(node) + " was started");
        return true;
    }
    state.running = n.lofnRunning ? 1 : 0;
    state.finished = n.lofnRunning ? 0 : 1;
    CopyText(message.text, sizeof message.text, n.lofnMessage);
    return true;
}

int32_t DictionaryLoads::LofnProgress(uint8_t node) const
{
    return ValidNode(node) ? nodes_[node].percent / 2 : 0;
}

bool DictionaryLoads::InitLofh(uint8_t node)
{
    if (!ValidNode(node)) return false;
    Node& n = nodes_[node];
    n.lofhStarted = true;
    const Identity* identity = identity_.Of(node);
    if (!identity) {
        Final(n.lofh, HD_ERROR, "node " + std::to_string(node) + " is not identified");
        return true;
    }
    const fs::path file = fs::path(kCacheFolder) / CacheFileName(*identity);
    std::error_code exists;
    if (!fs::exists(file, exists)) {
        Final(n.lofh, HD_ERROR, std::string(HD_NO_CACHED_DICTIONARY " ") + file.string());
        return true;
    }
    std::string bytes, error;
    std::vector<DictRecord> records;
    if (!ReadFileCapped(file, bytes, error) || !DecodeCache(bytes, *identity, records, error)) {
        Final(n.lofh, HD_ERROR, "damaged dictionary cache " + file.string() + ": " + error);
        ctx_.Log(3, "node %d: %s", node, n.lofh.message);
        return true;
    }
    elements_.Install(node, records);
    n.tableLife = identity_.Life(node);
    Final(n.lofh, HD_DONE, "");
    ctx_.Log(4, "node %d: %zu elements loaded from %s", node, records.size(), file.c_str());
    return true;
}

bool DictionaryLoads::InitSoth(uint8_t node)
{
    if (!ValidNode(node)) return false;
    Node& n = nodes_[node];
    n.sothStarted = true;
    const Identity* identity = identity_.Of(node);
    const std::string name = "node " + std::to_string(node);
    const char* refused = !elements_.Has(node) ? " has no dictionary to save"
                          : !identity ? " is not identified since it last restarted or appeared: its dictionary is "
                                        "not saved to the cache"
                          : n.tableLife != identity_.Life(node)
                              ? " may have restarted or left since its dictionary was read: the dictionary is not "
                                "saved to the cache"
                              : nullptr;
    if (refused) {
        Final(n.soth, HD_ERROR, name + refused);
        ctx_.Log(3, "%s", n.soth.message);
        return true;
    }
    const fs::path file = fs::path(kCacheFolder) / CacheFileName(*identity);
    std::string error;
    if (!WriteFileAtomic(file, EncodeCache(*identity, elements_.Records(node)), error)) {
        Final(n.soth, HD_ERROR, error);
        ctx_.Log(3, "node %d: %s", node, error.c_str());
        return true;
    }
    Final(n.soth, HD_DONE, "");
    ctx_.Log(4, "node %d: dictionary saved to %s", node, file.c_str());
    return true;
}

bool DictionaryLoads::LofhStatus(uint8_t node, hd_status& s) const
{
    s = hd_status{};
    if (!ValidNode(node) || !nodes_[node].lofhStarted) return false;
    s = nodes_[node].lofh;
    return true;
}

bool DictionaryLoads::SothStatus(uint8_t node, hd_status& s) const
{
    s = hd_status{};
    if (!ValidNode(node) || !nodes_[node].sothStarted) return false;
    s = nodes_[node].soth;
    return true;
}

}  // namespace codrv
