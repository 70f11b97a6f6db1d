// What both programmers' runs share besides their state tables: the lines they write and what they
// post to their window (a sink of the programmer's own kind), and the steps of the smart run's states
// (the values saved to a file before programming, the dictionary reloaded, the values loaded back,
// saved in the non-volatile memory and read back). Each programmer keeps its states, their order and
// what follows each; a step here says how the state's work stands and, on a failure after
// programming, ends the run itself through the programmer's SmartEnded().
#pragma once

#include "canopen/DriveLife.h"
#include "common/OperationLink.h"
#include "firmware/ProgrammerLink.h"
#include "firmware/SmartSequence.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The debug log's line of each failure of a smart run; nullptr: the failure writes none.
struct SmartRunLogs {
    const char* impossible = nullptr;     // the download before programming failed
    const char* restarted = nullptr;      // a boot-up of the node since the upload began
    const char* reloadRefused = nullptr;  // the dictionary reload could not start
    const char* reloadFailed = nullptr;   // the dictionary reload ended with errors
    const char* uploadFailed = nullptr;   // the upload did not end well
    const char* notReadBack = nullptr;    // after the save, not every value reads back as written
    const char* nvSaveRefused = nullptr;  // the non-volatile save could not start
    const char* nvSaveFailed = nullptr;   // the non-volatile save failed
    const char* restartFailed = nullptr;  // the restart after the save failed
};

template <class Sink>
class ProgrammerRun {
public:
    virtual ~ProgrammerRun() = default;
    ProgrammerRun(const ProgrammerRun&) = delete;
    ProgrammerRun& operator=(const ProgrammerRun&) = delete;

    // GUI thread. The window the run shows itself in (nullptr: none).
    void SetSink(Sink* sink) { sink_ = sink; }
    // The lines the run wrote, in order (GUI thread).
    const std::vector<std::string>& Lines() const { return lines_; }
    // The smart run's helper (tests step its transfers by hand).
    SmartSequence& Smart() { return *smart_; }
    // The smart run's temporary file; empty when none.
    std::string TempParamsFile() const { return smart_->TempParamsFile(); }

protected:
    // `smartLogName`: the prefix of the smart download's log lines (empty: none); `smartOff`: the
    // sink's call that switches the window's smart box off.
    ProgrammerRun(std::shared_ptr<ProgrammerLink> link, const std::string& smartLogName, void (Sink::*smartOff)(),
                  const SmartRunLogs& logs);

    // Any thread: the work runs on the GUI thread with the sink, in the order posted.
    void Post(std::function<void(Sink&)> work);
    // Any thread: a line of the run's log, kept and shown.
    void Line(const std::string& text);

    // The driver no longer sees the run's node: its line and log line (`logPrefix`: the machine's
    // name in the log) are written and true returned; the machine then ends the run.
    bool NodeLeftSaid(uint8_t node, const char* logPrefix);
    // A smart run that stopped or failed: its file kept where it lasts, the parameters known not to
    // be back, the advice from `step`, the smart box switched off.
    void SmartLeftovers(int step, const std::vector<std::string>& notBack = {});
    // A smart run ends after programming: its lines (and its log line), then the recovery advice from
    // `step` and the parameters whose values are not back; then SmartEnded().
    void SmartFail(const std::vector<std::string>& lines, const char* log, int step,
                   const std::vector<std::string>& notBack = {});
    // What the programmer does once a smart run failed after programming (the run ends).
    virtual void SmartEnded() = 0;
    // A boot-up of the node since the smart run's upload began: the values written are gone from
    // the device (the run ends, advice from step 2).
    bool SmartDeviceRestarted(const char* during);
    // The node's boot-ups as the link counts them, for a DriveLife of the run.
    static DriveLife::BootCounter LinkBootCounter(std::shared_ptr<ProgrammerLink> link);
    // The restart after the save failed (advice from step 4).
    void SmartRestartFailed();

    // ---- the smart run's states, one step each ----
    // The values read into the file before programming: Pending while it goes on, Done, or Failed
    // with the lines written and the smart box switched off (the programmer ends the run).
    SmartSequence::Outcome SmartDownloadStep(bool entered, uint8_t node);
    // A dictionary reload: true once done (the restart's objects in Smart()'s InterpIndex and
    // CommandIndex); false meanwhile and after a failure, which ended the run with the advice from
    // `step`.
    bool SmartReloadStep(bool entered, uint8_t node, int settleSteps, int step);
    // The file loaded into the device (`text`: the line on entry): true once done; false meanwhile
    // and after a failure, which ended the run.
    bool SmartUploadStep(bool entered, uint8_t node, const char* text);
    // The non-volatile save, then every value the upload wrote read back (`text`: the line on
    // entry): true once each reads as written; false meanwhile and after a failure, which ended the
    // run.
    bool SmartNvSaveStep(bool entered, uint8_t node, const char* text);

    std::shared_ptr<ProgrammerLink> link_;
    Sink* sink_ = nullptr;
    std::vector<std::string> lines_;  // GUI thread

    // The timer thread's own.
    DriveLife smartLife_;     // the drive's life from the smart run's upload on
    bool verifying_ = false;  // the non-volatile save is done: the values are read back

    OperationLink link2gui_;
    std::unique_ptr<SmartSequence> smart_;

private:
    void (Sink::*const smartOff_)();
    const SmartRunLogs logs_;
};
