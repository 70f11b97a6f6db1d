// The comparison window of two parameter sets: each side is a parameter-set file or the values of
// the node current when the window was opened, read on the spot (while the window is open it reads
// no other device: once that node left or restarted as another device, a side set to it says so);
// the merge runs in paramsets/ParamsCompare.h.
#pragma once

#include "canopen/DeviceHold.h"
#include "paramsets/OdDownloader.h"
#include "paramsets/ParamsCompare.h"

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
    DeviceHold hold_;  // the device the window reads: the current one when it was opened
};

// The one window, created at start-up.
extern TFormParamsCompare* FormParamsCompare;
