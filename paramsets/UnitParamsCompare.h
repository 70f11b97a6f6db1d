// The two-sided comparison of parameter sets: each side is a parameter-set file or the current
// node's values read on the spot. A worker thread merges the two sets by index and subindex and
// fills two lists line by line, one line per differing or one-sided element, so that equal rows
// stand opposite each other.
#pragma once

#include "canopen/NodeOd.h"
#include "common/OperationLink.h"
#include "paramsets/OdDownloader.h"

#include <QDialog>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Ui {
class TFormParamsCompare;
}
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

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

class TFormParamsCompare : public QDialog {
    Q_OBJECT
public:
    enum : int { SIDE_NONE = 0, SIDE_LEFT = -1, SIDE_RIGHT = 1 };

    explicit TFormParamsCompare(QWidget* parent = nullptr);
    ~TFormParamsCompare() override;

    Ui::TFormParamsCompare* ui() const { return ui_.get(); }

    // ---- commands (the controls' handlers) ----
    void rbNodeParamsLeftClick() { NodeChosen(SIDE_LEFT); }
    void rbNodeParamsRightClick() { NodeChosen(SIDE_RIGHT); }
    void rbFileLeftClick() { FileChosen(SIDE_LEFT); }
    void rbFileRightClick() { FileChosen(SIDE_RIGHT); }
    void btnFileLeftClick() { AskFile(SIDE_LEFT); }
    void btnFileRightClick() { AskFile(SIDE_RIGHT); }
    // Enter in a path box.
    void editFilePathLeftKeyPress() { ReadFileAndCompare(SIDE_LEFT); }
    void editFilePathRightKeyPress() { ReadFileAndCompare(SIDE_RIGHT); }
    void viewLeftClick();
    void viewRightClick();
    // The option boxes restart the comparison.
    void OptionClick() { RestartComparison(); }

    // ---- state ----
    TNodeRecord LeftImage;
    TNodeRecord RightImage;
    int LoadingSide = SIDE_NONE;

    TodDownloader* Downloader() const { return downloader_.get(); }
    // True while a comparison thread runs (its end not yet handled).
    bool Comparing() const { return static_cast<bool>(compareThread_); }
    void RestartComparison();
    // Tests step the download themselves (TodDownloader::TimerCalc) instead of its timer.
    void StepManually(bool manual) { manualSteps_ = manual; }

public slots:
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Side {
        TNodeRecord* image;
        QWidget* top;
        QRadioButton* rbNode;
        QRadioButton* rbFile;
        QPushButton* btnFile;
        QLineEdit* editPath;
        QListWidget* view;
    };
    Side SideOf(int side);
    int OtherSide(int side) const { return -side; }

    void FormCreate();
    void FormShow();
    void FormClose();
    void KeepInsideMainWindow();
    void NodeChosen(int side);
    void FileChosen(int side);
    void AskFile(int side);
    void ReadFileAndCompare(int side);
    void ReadSideFile(int side);
    void LoadCurrentNode(int side);
    void DownloadEnded(int side, TodDownloader& downloader);
    // Stops a download that fills the side (its image is about to change).
    void CancelLoading(int side);
    // Stops a running comparison and waits for its thread: afterwards either image may change.
    void StopComparison();
    void AddLines(std::vector<CompareLine> lines);
    void ComparisonProgress(int percent);
    void ComparisonEnded();
    void SetPanelsEnabled(bool enabled);
    void SetStatus(const QString& text);
    CompareOptions Options() const;

    std::unique_ptr<Ui::TFormParamsCompare> ui_;
    std::unique_ptr<TodDownloader> downloader_;
    std::unique_ptr<TCompareThread> compareThread_;
    bool manualSteps_ = false;
};

// The one window, created at start-up.
extern TFormParamsCompare* FormParamsCompare;
