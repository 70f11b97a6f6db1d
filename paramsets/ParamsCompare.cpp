/*
 * Merges two parameter images like two sorted lists and passes the differing or one-sided elements
 * on as line pairs. CompareParamImages does the merge through callbacks and knows nothing of
 * threads; TCompareThread runs it on a worker, collects its lines into batches and posts them with
 * the percentage through link_. The terminated_ flag is the merge's stop signal, and a terminated
 * run reports no end.
 */
#include "paramsets/ParamsCompare.h"

#include "common/Numbers.h"

#include <algorithm>
#include <limits>

namespace {

constexpr int32_t kLastStandardIndex = 0x2500;
// Larger than the key of any 16-bit index (at most 0xFFFFFF), so an exhausted side loses every
// comparison and the other side's remaining elements come out as one-sided lines.
constexpr int64_t kNoElement = std::numeric_limits<int32_t>::max();
// Lines handed to the GUI at once (besides every change of the percentage).
constexpr size_t kLinesPerBatch = 256;

bool IsHeaderType(uint16_t type) { return (type & 0xFF00) == 0; }

}  // namespace

// ---- the merge ----

std::string CompareLineText(const TOdElement& e)
{
    return FormatC("%04X.%02X: %s --> %s = %s %s", static_cast<unsigned>(e.index), static_cast<unsigned>(e.subindex),
                   e.groupText.str().c_str(), e.displayName.str().c_str(), e.valueText.str().c_str(),
                   e.unitsText.str().c_str());
}

void CompareParamImages(const TNodeRecord& left, const TNodeRecord& right, const CompareOptions& options,
                        const std::atomic<bool>& stop, const std::function<void(CompareLine)>& line,
                        const std::function<void(int32_t position, int32_t total)>& progress)
{
    const int32_t leftCount = std::max(left.num_items, 0);
    const int32_t rightCount = std::max(right.num_items, 0);
    const int32_t total = leftCount + rightCount;
    int32_t i = 0, j = 0;
    // The element at k of one side, unless it gives no line of its own (then k moves on).
    auto candidate = [&options](const TNodeRecord& od, int32_t& k, int32_t count, const TOdElement*& e,
                                int64_t& key) {
        // False means that one element was passed over; the main loop then starts anew, so
        // progress and stop are looked at between skipped elements too. True means that this side
        // is settled, with an element or with its end.
        e = nullptr;
        key = kNoElement;
        if (k >= count) return true;
        const TOdElement* at = od.ElementAt(k);
        if (!at || IsHeaderType(at->type) || (options.ignoreStandard && at->index <= kLastStandardIndex)) {
            ++k;
            return false;
        }
        e = at;
        // Index and subindex make one ascending number: 0x2501.03 gives 0x250103.
        key = int64_t(at->index) * 256 + at->subindex;
        return true;
    };
    for (;;) {
        const int32_t position = i + j;
        if (progress) progress(position, total);
        // Leaving here when both sides are used up also ensures that equal keys below belong to
        // two real elements, never to two ends.
        if (position >= total || stop.load(std::memory_order_relaxed)) return;
        const TOdElement* l = nullptr;
        const TOdElement* r = nullptr;
        int64_t keyLeft = kNoElement, keyRight = kNoElement;
        if (!candidate(left, i, leftCount, l, keyLeft) || !candidate(right, j, rightCount, r, keyRight)) continue;
        if (keyLeft < keyRight) {
            line({CompareLineText(*l), std::string()});
            ++i;
        } else if (keyRight < keyLeft) {
            line({std::string(), CompareLineText(*r)});
            ++j;
        } else {
            // Only the enabled properties count: a pair that differs in nothing else gives no
            // line, and with all four options off only one-sided elements are listed.
            const bool differs = (options.names && l->displayName.str() != r->displayName.str()) ||
                                 (options.groups && l->groupText.str() != r->groupText.str()) ||
                                 (options.formats && l->type != r->type) ||
                                 (options.values && l->valueText.str() != r->valueText.str());
            if (differs) line({CompareLineText(*l), CompareLineText(*r)});
            ++i;
            ++j;
        }
    }
}

// ---- the thread ----

TCompareThread::TCompareThread(const TNodeRecord& left, const TNodeRecord& right, CompareOptions options,
                               LinesCallback onLines, ProgressCallback onProgress, EndCallback onEnd)
    : left_(left),
      right_(right),
      options_(options),
      onLines_(std::move(onLines)),
      onProgress_(std::move(onProgress)),
      onEnd_(std::move(onEnd))
{
    // Started in the constructor's body, when the members that Execute uses are already built.
    thread_ = std::thread([this] { Execute(); });
}

TCompareThread::~TCompareThread()
{
    Terminate();
    WaitFor();
}

void TCompareThread::WaitFor()
{
    // A thread can be joined only once; the check lets the destructor follow an explicit WaitFor.
    if (thread_.joinable()) thread_.join();
}

void TCompareThread::Execute()
{
    std::vector<CompareLine> batch;
    int lastPercent = -1;
    auto flush = [&] {
        if (batch.empty()) return;
        link_.Post([this, lines = std::move(batch)]() mutable {
            if (onLines_) onLines_(std::move(lines));
        });
        // A moved-from vector has unspecified contents, so it is made empty before new lines go
        // in.
        batch = {};
    };
    CompareParamImages(
        left_, right_, options_, terminated_,
        [&](CompareLine l) {
            batch.push_back(std::move(l));
            if (batch.size() >= kLinesPerBatch) flush();
        },
        [&](int32_t position, int32_t total) {
            // Drops the final call and, for two empty images, the division by a total of 0; the
            // end is told by onEnd_, not by 100 percent.
            if (position >= total) return;
            // In 64 bits, because position * 100 would overflow 32 bits above 21474836.
            const int percent = static_cast<int>(int64_t(position) * 100 / total);
            if (percent == lastPercent) return;
            lastPercent = percent;
            // Lines go first, so those found so far are queued ahead of the percentage that covers
            // them.
            flush();
            link_.Post([this, percent] {
                if (onProgress_) onProgress_(percent);
            });
        });
    flush();
    if (terminated_.load()) return;
    // Set before the end is posted, so the receiver finds Completed() true.
    completed_ = true;
    link_.Post([this] {
        // The receiver may delete this object: the call runs on a copy.
        const EndCallback end = onEnd_;
        if (end) end();
    });
}
