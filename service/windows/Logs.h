// The window of the drive's fault and event banks: reads a bank (50 records with their texts),
// saves the table as a text file, and clears a bank, through the four objects the active device
// profile names. Shown modally from the menu; group runs show it without waiting, set `Quiet` and
// read `LastResult`, `SavedFile()` and `LastMessage` instead of watching message boxes.
#pragma once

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
    // The four objects in the current node's dictionary; false when one is missing.
    bool Objects(TLogsDownloader::Objects& objects) const;
    bool BeginRun(TLogsDownloader::Objects& objects, const QString& missing);
    void Start(int operation, int bank, const TLogsDownloader::Objects& objects);

    std::unique_ptr<Ui::TFormLogs> ui_;
    std::unique_ptr<TLogsDownloader> downloader_;
    std::filesystem::path savedFile_;
    int node_ = -1;  // the node of the operation at work
};

// The one window, created at start-up.
extern TFormLogs* FormLogs;
