// The debug log: English diagnostic lines, one file per run. Any thread posts (a short copy into a
// queue under a lock); only the GUI thread writes the file, in Flush, about once a second. Runs of
// identical messages are folded into the first line plus one line with the repeat count.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>

struct TLogMessage {
    uint64_t ticks = 0;  // 0: a raw line, written without time stamp and level prefix
    uint8_t level = 0;   // 1-5, 255 for raw lines
    std::string text;    // at most 1023 characters, line end included
};

class Logger {
public:
    static constexpr size_t kMaxText = 1023;

    explicit Logger(const char* path);
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // 0 disables logging, 1 critical ... 5 debug. Settings write it directly.
    std::atomic<int8_t> level{5};

    void Log(int lvl, const char* text);
    void LogLine(int lvl, const char* text);
    void LogF(int lvl, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogLineF(int lvl, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogRaw(const char* text);
    void Log(int lvl, const std::string& text) { Log(lvl, text.c_str()); }
    void LogLine(int lvl, const std::string& text) { LogLine(lvl, text.c_str()); }

    // The single entry to the queue; nullptr only closes a pending run of repeats.
    void Post(const TLogMessage* record);
    // Writes every queued record, oldest first.
    void Flush();
    // Closes a pending run, writes everything and closes the file. Later calls post nothing, so a
    // logger that timer threads may still reach can be closed without being freed.
    void Close();

    std::string Path() const;
    static const char* Prefix(int lvl);
    // The counter of the time stamps: nanoseconds of a steady clock, never 0.
    static uint64_t Ticks();

private:
    bool Accepts(int lvl) const;
    void PostText(int lvl, uint64_t ticks, std::string text);
    void OpenFile();
    std::string FormatRecord(const TLogMessage& m) const;

    mutable std::mutex lock_;
    std::string path_;
    std::deque<TLogMessage> queue_;
    FILE* stream_ = nullptr;
    bool closed_ = false;
    std::mutex flushLock_;

    uint64_t counterBase_ = 0;
    int64_t wallBaseNs_ = 0;  // system clock at construction, ns since 1970

    TLogMessage last_;
    int32_t repeatCount_ = 0;
    uint64_t firstTicks_ = 0;
};

// The process-wide logger, created at start-up before any window.
extern Logger* GlobalLogger;

// Shorthands that do nothing while there is no logger.
void LogLine(int level, const std::string& text);
void LogLineF(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
