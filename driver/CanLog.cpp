/*
 * Formats each bus frame as a text line in memory and appends the collected lines to a file named
 * after the current day. The constructor decides once whether logging is on: an empty dir_ turns
 * the other methods into no-ops. Tick limits writing to once a second, and the destructor writes
 * what is left.
 */
#include "CanLog.h"

#include <cstdio>
#include <ctime>
#include <filesystem>

namespace codrv {

namespace fs = std::filesystem;

namespace {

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

CanLog::CanLog(const MasterContext& ctx)
{
    if (!ctx.params.CANLogEnable) return;
    std::error_code ec;
    dir_ = (fs::current_path(ec) / "can_logs").string();
    fs::create_directories(dir_, ec);
    if (!ctx.params.CANLogAutoDelete) return;
    const std::string keep = Today() + ".log";
    for (const auto& entry : fs::directory_iterator(dir_, ec))
        if (entry.path().extension() == ".log" && entry.path().filename() != keep) fs::remove(entry.path(), ec);
}

void CanLog::OnBusFrame(const CanFrame& f)
{
    if (dir_.empty()) return;
    char line[96];
    // Microseconds become milliseconds with three decimals, so 1234567 prints as 1234.567. The
    // longest possible line stays below the 96 bytes of the buffer.
    int k = std::snprintf(line, sizeof line, "%10.3f %s %08X %c %d ", f.timeUs / 1000.0, f.echo ? "TX" : "RX", f.id,
                          f.extended ? 'X' : 'S', f.len);
    for (int i = 0; i < f.len && i < 8; ++i) k += std::snprintf(line + k, sizeof line - size_t(k), " %02X", f.data[i]);
    pending_.append(line).push_back('\n');
}

void CanLog::Tick(uint64_t nowMs)
{
    if (dir_.empty() || nowMs < flushMs_) return;
    Flush();
    flushMs_ = nowMs + 1000;
}

void CanLog::Flush()
{
    if (dir_.empty() || pending_.empty()) return;
    // The day is taken when writing, not from the frames, so lines still pending at midnight land
    // in the new day's file.
    const std::string file = dir_ + "/" + Today() + ".log";
    if (FILE* out = std::fopen(file.c_str(), "ab")) {
        std::fwrite(pending_.data(), 1, pending_.size(), out);
        std::fclose(out);
    }
    // Emptied even when the file could not be opened: those lines are lost, but the buffer cannot
    // grow without limit.
    pending_.clear();
}

}  // namespace codrv
