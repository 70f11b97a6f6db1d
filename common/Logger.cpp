/*
 * Takes log texts from several threads, folds repeats and writes the rest to a file. The logging
 * calls filter by level, cut the text and hand it to Post, which fills queue_; Flush empties that
 * queue, opening the file when the first record is due. lock_ guards the queue, the path, the
 * stream and the repeat state, while flushLock_ admits one writer at a time, so records keep their
 * queue order. Neither mutex is recursive: lock_ must be released before Post, Flush or OpenFile
 * is called.
 */
#include "common/Logger.h"

#include "common/Cp1251.h"
#include "common/Paths.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>

Logger* GlobalLogger = nullptr;

namespace {

std::string Cut(std::string text, size_t maxChars)
{
    if (text.size() <= maxChars) return text;  // fewer bytes than the limit: fewer characters too
    return Utf8Left(text, maxChars);
}

// Formats in two passes: the first vsnprintf only measures, the second writes. The first pass uses
// up ap, hence the copy for the second. A format error and an empty result both give an empty
// string, which the callers drop.
std::string VFormat(const char* format, va_list ap)
{
    va_list ap2;
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, format, ap);
    std::string out;
    if (n > 0) {
        out.resize(static_cast<size_t>(n));
        vsnprintf(out.data(), static_cast<size_t>(n) + 1, format, ap2);
    }
    va_end(ap2);
    return out;
}

}  // namespace

Logger::Logger(const char* path)
{
    if (path) path_ = path;
    // Both clocks are read together, so a steady tick can later be turned into wall time. Setting
    // the system clock during the run then cannot make the stamps jump. The file is not opened
    // here.
    counterBase_ = Ticks();
    wallBaseNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
}

Logger::~Logger() { Close(); }

uint64_t Logger::Ticks()
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count();
    // 0 marks a raw line in TLogMessage::ticks, so a real stamp must never be 0.
    return ns > 0 ? static_cast<uint64_t>(ns) : 1;
}

const char* Logger::Prefix(int lvl)
{
    switch (lvl) {
    case 0: return "DISABLED: ";
    case 1: return "CRITICAL: ";
    case 2: return "ERROR: ";
    case 3: return "WARNING: ";
    case 4: return "INFO: ";
    case 5: return "DEBUG: ";
    default: return "";
    }
}

bool Logger::Accepts(int lvl) const
{
    // With level 3, records of levels 1 to 3 pass and 4 and 5 are dropped; level 0 drops 1 to 5.
    const int8_t current = level.load();
    return static_cast<int8_t>(lvl) != 0 && static_cast<int8_t>(lvl) <= current;
}

void Logger::PostText(int lvl, uint64_t ticks, std::string text)
{
    TLogMessage m;
    m.ticks = ticks;
    m.level = static_cast<uint8_t>(lvl);
    m.text = std::move(text);
    Post(&m);
    // Errors reach the file at once: the run may end before the next flush.
    if (lvl >= 1 && lvl <= 2) Flush();
}

void Logger::Log(int lvl, const char* text)
{
    if (!text || !Accepts(lvl)) return;
    PostText(lvl, Ticks(), Cut(text, kMaxText));
}

void Logger::LogLine(int lvl, const char* text)
{
    if (!text || !Accepts(lvl)) return;
    // Two characters are kept free for the line end: 1021 + 2 = 1023.
    PostText(lvl, Ticks(), Cut(text, kMaxText - 2) + "\r\n");
}

void Logger::LogF(int lvl, const char* format, ...)
{
    if (!format || !Accepts(lvl)) return;
    va_list ap;
    va_start(ap, format);
    std::string text = VFormat(format, ap);
    va_end(ap);
    if (text.empty()) return;
    PostText(lvl, Ticks(), Cut(std::move(text), kMaxText));
}

void Logger::LogLineF(int lvl, const char* format, ...)
{
    if (!format || !Accepts(lvl)) return;
    va_list ap;
    va_start(ap, format);
    std::string text = VFormat(format, ap);
    va_end(ap);
    if (text.empty()) return;
    PostText(lvl, Ticks(), Cut(std::move(text), kMaxText - 2) + "\r\n");
}

void Logger::LogRaw(const char* text)
{
    if (!text || level.load() == 0) return;
    TLogMessage m;
    m.ticks = 0;
    // Level 255 also keeps a raw line from being folded with a levelled record of the same text.
    m.level = 255;
    m.text = Cut(text, kMaxText);
    Post(&m);
}

// Queues the first record of a run at once and only counts identical ones after it. The run's
// closing line is queued when a different record, or nullptr, arrives; Flush alone does not bring
// it out.
void Logger::Post(const TLogMessage* record)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (closed_) return;
    if (record && repeatCount_ > 0 && record->text == last_.text && record->level == last_.level) {
        // Keeping the latest time stamps the closing line with the last repeat and gives the end
        // of the period.
        last_.ticks = record->ticks;
        ++repeatCount_;
        return;
    }
    // A single repeat is written as a plain second line, with its own time.
    if (repeatCount_ == 2) {
        queue_.push_back(last_);
    } else if (repeatCount_ > 2) {
        const int64_t periodMs = static_cast<int64_t>((last_.ticks - firstTicks_) / 1000000ull);
        // n records have n - 1 gaps: five records at 0, 100, 200, 300 and 400 ms give 400 / 4 =
        // 100 ms.
        const int64_t average = periodMs / (repeatCount_ - 1);
        const std::string note = "  <--[repeated " + std::to_string(repeatCount_) + " times, with average period " +
                                 std::to_string(average) + " ms]";
        TLogMessage m = last_;
        const bool hadLineEnd = !m.text.empty() && m.text.back() == '\n';
        if (hadLineEnd) m.text.resize(m.text.size() >= 2 ? m.text.size() - 2 : 0);
        m.text = Cut(m.text + note, kMaxText);
        if (hadLineEnd) m.text = Cut(m.text + "\r\n", kMaxText);
        queue_.push_back(std::move(m));
    }
    if (!record) return;
    queue_.push_back(*record);
    last_ = *record;
    firstTicks_ = record->ticks;
    repeatCount_ = 1;
}

std::string Logger::FormatRecord(const TLogMessage& m) const
{
    if (m.ticks == 0) return m.text;
    // Wall time is the start time plus the steady time elapsed since. For ns = 1500250000000 this
    // gives 1500 seconds and 250 ms.
    const int64_t ns = wallBaseNs_ + static_cast<int64_t>(m.ticks - counterBase_);
    const time_t secs = static_cast<time_t>(ns / 1000000000);
    const unsigned ms = static_cast<unsigned>((ns / 1000000) % 1000);
    struct tm tmv {};
    localtime_r(&secs, &tmv);  // real local time, daylight saving included
    char stamp[64];
    snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u.%03u ", static_cast<unsigned>(tmv.tm_year + 1900),
             static_cast<unsigned>(tmv.tm_mon + 1), static_cast<unsigned>(tmv.tm_mday),
             static_cast<unsigned>(tmv.tm_hour), static_cast<unsigned>(tmv.tm_min),
             static_cast<unsigned>(tmv.tm_sec), ms);
    return std::string(stamp) + Prefix(m.level) + m.text;
}

// Called from Flush under flushLock_, so two threads never open the file together. lock_ is
// released during the disk work, so posting threads do not wait for it.
void Logger::OpenFile()
{
    std::string path;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stream_ || path_.empty()) return;
        path = path_;
    }
    const fs::path full = AppPath(path);
    std::error_code ec;
    const fs::path dir = full.parent_path();
    bool ok = true;
    if (!dir.empty() && !fs::is_directory(dir, ec)) {
        // One level only: a missing parent is not created.
        ok = fs::create_directory(dir, ec) && !ec;
    }
    // "wb" empties an existing file, so each opening starts a new log.
    FILE* f = ok ? fopen(full.c_str(), "wb") : nullptr;
    std::lock_guard<std::mutex> guard(lock_);
    if (f) {
        stream_ = f;
        // From here on Path() returns the resolved path; after a failure it returns an empty one.
        path_ = full.string();
    } else {
        path_.clear();  // no later flush tries again
    }
}

void Logger::Flush()
{
    std::lock_guard<std::mutex> flushGuard(flushLock_);
    for (;;) {
        TLogMessage m;
        {
            // lock_ is held only to take one record out; formatting and writing happen without it,
            // so other threads can go on posting.
            std::lock_guard<std::mutex> guard(lock_);
            if (queue_.empty()) return;
            m = std::move(queue_.front());
            queue_.pop_front();
        }
        OpenFile();
        FILE* f;
        {
            std::lock_guard<std::mutex> guard(lock_);
            f = stream_;
        }
        // Without a file the record is discarded, and the loop goes on so that the queue cannot
        // grow without end.
        if (!f) continue;
        const std::string line = FormatRecord(m);
        fwrite(line.data(), 1, line.size(), f);
        fflush(f);
    }
}

void Logger::Close()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (closed_) return;
    }
    // Must come before Flush, which writes the closing line queued here, and before closed_ is
    // set, after which Post ignores everything.
    Post(nullptr);
    Flush();
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
    if (stream_) fclose(stream_);
    stream_ = nullptr;
}

std::string Logger::Path() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return path_;
}

void LogLine(int level, const std::string& text)
{
    if (GlobalLogger) GlobalLogger->LogLine(level, text.c_str());
}

void LogLineF(int level, const char* format, ...)
{
    Logger* logger = GlobalLogger;
    if (!logger || !format) return;
    va_list ap;
    va_start(ap, format);
    // Variable arguments cannot be passed on to LogLineF of the logger, so the text is formatted
    // here, before the level is checked. It then goes through LogLine, where percent signs in it
    // have no meaning.
    const std::string text = VFormat(format, ap);
    va_end(ap);
    if (!text.empty()) logger->LogLine(level, text.c_str());
}
