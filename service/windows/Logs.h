// The window of the drive's fault and event banks: reads a bank (50 records with their texts),
// saves the table as a text file, and clears a bank, through the four objects the active device
// profile names. Shown modally from the menu; group runs show it without waiting, set `Quiet` and
// read `LastResult`, `SavedFile()` and `LastMessage` instead of watching message boxes.
//
// The window holds the device it was shown for (the group's node, else the current one) as long as
// it is open: it reads and clears that drive only. Once the drive left, restarted or became another
// device, every read or clear is refused with a line that says so, and one going on ends.
#pragma once

#include "canopen/DeviceHold.h"
#include "service/BankFile.h"
#include "service/LogsDownloader.h"

#include <QDialog>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFormLogs;
}

class TFormLogs : public QDialog {
    Q_OBJECT
public:
    enum class Result { None, Ok, Failed, Cancelled };

    explicit TFormLogs(QWidget* parent = nullptr);
    ~TFormLogs() override;

    Ui::TFormLogs* ui() const { return ui_.get(); }

    // ---- handlers ----
    void UpdateLogsClick(int bank);  // TLogsDownloader::kFaults or kEvents
    void ReseLogsClick(int bank);
    void SaveLogsClick();
    void ButtonChancelLoadClick();
    void DisableControl();
    void EnableControl();

    // ---- set by the callers ----
    bool ReadOnShow = false;       // read the fault bank as the window is shown
    bool AutoSave = false;         // save without a dialog (cleared when shown)
    std::filesystem::path AutoSaveFolder;
    std::string DeviceName;
    // The node the window is shown for (a group run's); 0: the current node when it is shown.
    int NodeNumber = 0;
    bool NoResetQuestion = false;  // clear without asking
    bool Quiet = false;            // no message boxes: their texts go to LastMessage
    // Tests step the downloader themselves: an operation does not start its timer.
    bool ManualSteps = false;

    // ---- what the last bank operation came to ----
    Result LastResult = Result::None;
    std::string LastMessage;
    // The file the last save wrote; empty after a failed save.
    const std::filesystem::path& SavedFile() const { return savedFile_; }
    // The downloader at work (none between operations).
    TLogsDownloader* LogsDownloader() const { return downloader_.get(); }
    // The node the window holds: the one it was shown for (0 before it was shown for one).
    int HeldNodeNumber() const { return held_.Holds() ? held_.Node() : 0; }
    // Holds the device it is shown for (see NodeNumber) from now on; FormShow does so.
    void HoldNode();
    // The table shown: the header and 50 rows after a read.
    std::vector<BankRow> Table() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void Message(const QString& text);
    void LogsEnd(TLogsDownloader& d);
    void SetHeader(const QString& textColumn);
    // The four objects in the held node's dictionary; false when one is missing.
    bool Objects(TLogsDownloader::Objects& objects) const;
    // The held device is still there and still the current one (whose profile names the objects);
    // otherwise the operation is refused with the line that says so.
    bool HeldNodeThere();
    bool BeginRun(TLogsDownloader::Objects& objects, const QString& missing);
    void Start(int operation, int bank, const TLogsDownloader::Objects& objects);

    std::unique_ptr<Ui::TFormLogs> ui_;
    std::unique_ptr<TLogsDownloader> downloader_;
    std::filesystem::path savedFile_;
    HeldNode held_;  // the device the window is shown for
};

// The one window, created at start-up.
extern TFormLogs* FormLogs;
