/*
 * Turns a problem into a log line and a numbered journal row. ReportError fills the row in the
 * calling thread and adds it on the GUI thread, so the journal itself needs no lock.
 */
#include "canopen/ErrorReporter.h"

#include "canopen/DeviceList.h"
#include "common/DateTime.h"
#include "common/GuiThread.h"
#include "common/Logger.h"

void ErrorJournal::Add(ErrorJournalRow row, bool blink)
{
    size_t dropped = 0;
    // Room is made before the row goes in: with a limit of 1000 and 1000 rows held, one goes and
    // dropped is 1.
    while (rows_.size() >= limit_) {
        rows_.pop_front();
        ++dropped;
    }
    row.number = nextNumber_++;
    rows_.push_back(std::move(row));
    blinking_ = blink;
    if (!listener_) return;
    // A copy: the listener may report in turn, and a full journal then drops this very row.
    const ErrorJournalRow added = rows_.back();
    listener_(added, dropped, blink);
}

void ErrorJournal::Clear()
{
    rows_.clear();
    blinking_ = false;
    if (cleared_) cleared_();
}

ErrorJournal& ErrorsJournal()
{
    static ErrorJournal journal;
    return journal;
}

void ReportError(const std::string& text, bool blink)
{
    const int node = CurrentNode.load();
    const std::string nodeText = node > 0 ? std::to_string(node) : std::string();
    LogLineF(2, "Node %s: %s", node > 0 ? nodeText.c_str() : "?", text.c_str());

    ErrorJournalRow row;
    // Read once, so that date and time belong to the same instant even around midnight.
    const TDateTime now = Now();
    row.date = FormatDateTime("yyyy-mm-dd", now);
    row.time = FormatDateTime("hh:nn:ss", now);
    row.node = nodeText;
    row.text = text;
    if (IsGuiThread()) {
        ErrorsJournal().Add(std::move(row), blink);
        return;
    }
    RunOnGuiThread([row = std::move(row), blink]() mutable { ErrorsJournal().Add(std::move(row), blink); });
}
