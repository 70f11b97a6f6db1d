// The two-sided comparison of parameter sets: each side is a parameter-set file or the current
// node's values read on the spot. A worker thread merges the two sets by index and subindex and
// fills two lists line by line, one line per differing or one-sided element, so that equal rows
// stand opposite each other.
#pragma once

#include "canopen/NodeOd.h"
#include "common/OperationLink.h"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// What a pair of elements with the same index and subindex is compared by, and whether the
// standard objects (index 0x2500 or below) are left out.
struct CompareOptions {
    bool names = true;
    bool groups = true;
    bool formats = true;
    bool values = true;
    bool ignoreStandard = false;
};

struct CompareLine {
    std::string left;   // "" opposite an element only the other side has
    std::string right;
};

// "IIII.SS: group --> name = value units" of an element.
std::string CompareLineText(const TOdElement& e);

// The merge of two sets in absolute order (each ascending by index and subindex): a line pair for
// every element only one side has and for every pair that differs by the options; headers of
// objects never give a line. `progress` gets the elements consumed and the total before each step
// and once at the end; a set `stop` ends the merge early.
void CompareParamImages(const TNodeRecord& left, const TNodeRecord& right, const CompareOptions& options,
                        const std::atomic<bool>& stop, const std::function<void(CompareLine)>& line,
                        const std::function<void(int32_t position, int32_t total)>& progress);

// Runs the merge on a thread of its own. The lines and the progress reach the GUI thread in
// batches, queued: the thread never waits for the GUI, so stopping it from the GUI thread cannot
// deadlock, and nothing queued reaches the window after the object is deleted.
class TCompareThread {
public:
    using LinesCallback = std::function<void(std::vector<CompareLine>)>;
    using ProgressCallback = std::function<void(int percent)>;
    using EndCallback = std::function<void()>;

    // GUI thread. Both images must stay unchanged until the thread has been stopped and joined.
    TCompareThread(const TNodeRecord& left, const TNodeRecord& right, CompareOptions options, LinesCallback onLines,
                   ProgressCallback onProgress, EndCallback onEnd);
    // GUI thread: terminates and joins.
    ~TCompareThread();
    TCompareThread(const TCompareThread&) = delete;
    TCompareThread& operator=(const TCompareThread&) = delete;

    void Terminate() { terminated_ = true; }
    void WaitFor();
    // The merge has run to its end (not terminated).
    bool Completed() const { return completed_.load(); }

private:
    void Execute();

    const TNodeRecord& left_;
    const TNodeRecord& right_;
    const CompareOptions options_;
    const LinesCallback onLines_;
    const ProgressCallback onProgress_;
    const EndCallback onEnd_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> completed_{false};
    OperationLink link_;
    std::thread thread_;
};
