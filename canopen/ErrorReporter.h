// The single path by which a problem reaches the user: a log line and a row of the error journal.
// The journal keeps its rows for the journal window, which shows them and follows new ones; above
// its limit the oldest rows go, so the latest problems are never lost.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

struct ErrorJournalRow {
    int64_t number = 0;  // 1 for the first row of the run, never reused
    std::string date;    // "yyyy-mm-dd"
    std::string time;    // "hh:nn:ss"
    std::string node;    // the selected node in decimal, empty when none
    std::string text;
};

// GUI thread only (ReportError brings rows there).
class ErrorJournal {
public:
    static constexpr size_t kDefaultLimit = 1000;

    // Called after each added row: the row, how many of the oldest rows went to make room, and
    // whether the journal indicator should blink.
    using Listener = std::function<void(const ErrorJournalRow& row, size_t dropped, bool blink)>;
    // Called after the journal was emptied.
    using ClearedListener = std::function<void()>;

    explicit ErrorJournal(size_t limit = kDefaultLimit) : limit_(limit ? limit : 1) {}

    void Add(ErrorJournalRow row, bool blink);
    const std::deque<ErrorJournalRow>& Rows() const { return rows_; }
    size_t Limit() const { return limit_; }
    // The number the next row will carry: the rows added from now on are those numbered from it.
    int64_t NextNumber() const { return nextNumber_; }
    // True while unseen errors should make the indicator blink (the last row asked for it).
    bool Blinking() const { return blinking_; }
    void StopBlinking() { blinking_ = false; }
    // Empties the journal (nothing is left to blink for); numbering goes on.
    void Clear();
    // One listener: the journal window (nullptr when it goes).
    void SetListener(Listener listener, ClearedListener cleared = nullptr)
    {
        listener_ = std::move(listener);
        cleared_ = std::move(cleared);
    }

private:
    size_t limit_;
    std::deque<ErrorJournalRow> rows_;
    int64_t nextNumber_ = 1;
    bool blinking_ = false;
    Listener listener_;
    ClearedListener cleared_;
};

// The program's journal.
ErrorJournal& ErrorsJournal();

// Logs "Node <n>: <text>" at level 2 and adds a journal row stamped with the current date, time
// and selected node. Safe from any thread: the row reaches the journal on the GUI thread, in the
// order of the calls of each thread. `blink` makes the journal indicator blink.
void ReportError(const std::string& text, bool blink);
