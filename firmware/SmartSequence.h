// What both programmers' smart runs share: the device's parameter values kept across a firmware
// change. Before programming every value of the node is read into a private copy of its dictionary
// and written as a parameter-set file ("tmp.unpx" in a folder of the run's own); after programming
// the dictionary is reloaded, the saved values go back into what still matches, the device saves
// them in its non-volatile memory, it is restarted and the dictionary is reloaded once more.
//
// The downloader, the uploader, the dictionary copies, the core's request word, the non-volatile
// save and the error journal belong to the GUI thread. A machine step (on its timer thread) asks
// for one operation at a time: the request is posted to the GUI thread tagged with the run's
// generation, and its outcome comes back in Result(). Stop and the window's close bump the
// generation, so that a late callback changes nothing. The callbacks only record what happened;
// the machine's next step has the downloader and the uploader deleted, on the GUI thread.
//
// What differs between the programmers (state numbers, timing of the restart, log lines) stays
// with each machine.
#pragma once

#include "canopen/NodeOd.h"
#include "canopen/OdTree.h"
#include "common/OperationLink.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class TodDownloader;
class TParamsUploader;

// "Загрузка значений параметров из устройства: %d%" (download) or "... в устройство: %d%" (upload)
// with the percent, translated.
std::string SmartProgressText(bool download, int percent);

// The elements the smart run writes back: not the header of an object with more than one element,
// not read-only (flag 0x20), of an index above 0x2500, not 0x250F.00 (the device clock), with a
// value that was read, and no object the program gives commands through (QuickSaveMarks).
CheckedVector SmartMarks(const TNodeRecord& od);

// The recovery advice from step k (0 save the parameters and program normally, 1 reload the
// dictionary, 2 load the parameters from `file`, 3 save them in the non-volatile memory, 4 restart
// the device, 5 reload the dictionary), one translated line each, appended to `lines`. With a file
// step 0 only programs again: the parameters are in the file already.
void PrintSmartRecoverySteps(std::vector<std::string>& lines, int firstStep, const std::string& file);

// A smart run that ends after its values were saved to `file` and before they are back in the
// device's non-volatile memory (a failure or a stop, from the programming on): the parameters whose
// values are known not to be back (`notBack`, captions), the file's path, and the recovery advice
// from step k, appended to `lines`, and the same in one row of the error journal, which outlives
// the window's log. Without a file only the advice.
void PrintSmartLeftovers(std::vector<std::string>& lines, int firstStep, const std::string& file,
                         const std::vector<std::string>& notBack = {});

// A smart run that cannot start its download: names the file an earlier smart run left with values
// that never went back into the device (nothing when `kept` is empty or gone), in `lines` and in
// the error journal.
void PrintKeptSmartFile(std::vector<std::string>& lines, const std::string& kept);

class SmartSequence {
public:
    enum Outcome : int {
        Pending = 0,  // asked, not answered yet
        Started,      // the operation runs: the machine waits for its end
        Refused,      // the operation could not start
        Done,
        Failed,
    };

    struct Hooks {
        // The run's window log, on the GUI thread.
        std::function<void(const std::string&)> addLine;
        std::function<void(const std::string&)> replaceLastLine;
    };
    // The hooks of a machine that keeps its lines in `lines` and shows them in `*sink` (a sink with
    // AddLine and ReplaceLastLine; nullptr: none). Both live as long as the sequence.
    template <class Sink>
    static Hooks MachineHooks(std::vector<std::string>& lines, Sink* const& sink)
    {
        Hooks hooks;
        hooks.addLine = [&lines, &sink](const std::string& line) {
            lines.push_back(line);
            if (sink) sink->AddLine(line);
        };
        hooks.replaceLastLine = [&lines, &sink](const std::string& line) {
            if (lines.empty()) lines.push_back(line);
            else lines.back() = line;
            if (sink) sink->ReplaceLastLine(line);
        };
        return hooks;
    }
    // `logName`: the prefix of the download's log lines ("cbODDownloaderEnd"); empty: none.
    SmartSequence(Hooks hooks, std::string logName);
    // GUI thread: nothing runs after it.
    ~SmartSequence();
    SmartSequence(const SmartSequence&) = delete;
    SmartSequence& operator=(const SmartSequence&) = delete;

    // GUI thread. A new run (Go, Start, the manual reboot): the temporary file of an earlier run is
    // no longer this run's; one whose values never went back stays on the disk and is kept as
    // KeptFile() (a new run writes a file of its own, in a folder of its own).
    void NewRun();
    // GUI thread (Stop, the window's close): what the run asked for and has not been answered
    // changes nothing any more.
    void Cancel();

    // The temporary file of this run; empty when none was written. Any thread.
    std::string TempParamsFile() const;
    // The file of the latest earlier smart run that did not end successfully (its values may exist
    // nowhere else); empty when none. Any thread.
    std::string KeptFile() const;

    // ---- requests of the machine (any thread); each sets Result() to Pending first ----
    // Reads every value of the node into a copy of its dictionary and writes the file: Done (the
    // file is TempParamsFile()) or Failed (the download's error lines and the write failure were
    // added to the log).
    void StartDownload(int node);
    // Asks the core to read the node's dictionary again: Started or Refused (the core is busy).
    // Then, once MUF_CO_State is back at 0, CheckReload: Done, or Failed with the error journal's
    // rows added since the start in ErrorLines().
    void StartReload(int node);
    void CheckReload(int node);
    // Loads the file into the node: Started, then Done or Failed at the upload's end; Refused when
    // the file, the comparison or the start failed.
    void StartUpload(int node);
    // The non-volatile save: Started or Refused; once MUF_CO_State is back at 0, CheckNvSave: Done
    // or Failed.
    void StartNvSave(int node);
    void CheckNvSave();
    // One step of a machine's state that waits on the core: the dictionary reload (with
    // `settleSteps` more steps once the core is idle again) or the non-volatile save. On entry the
    // operation is asked for; Started comes once, on the step it is seen to run; then Done or Failed
    // once the core's request word is back at 0 and the check has answered; Refused when it could not
    // start. Pending meanwhile. The machine's thread only.
    enum class CoreOperation { Reload, NvSave };
    Outcome CoreStep(bool entered, CoreOperation operation, int node, int settleSteps = 0);

    // After the non-volatile save: reads the device's values once more and compares the ones the
    // upload wrote: Started, then Done when each reads as written, or Failed (NotBack()). A value
    // lost meanwhile (a restart the run did not see) is not in the device's memory either.
    void StartVerify(int node);
    // After an upload or a verification that answered Failed: the captions of the saved values that
    // are not back in the device (a value the new firmware refused or did not read back as written,
    // one its new dictionary holds in another format or lists read-only, one lost by a restart).
    // Read only once Result() is no longer Pending.
    const std::vector<std::string>& NotBack() const { return notBack_; }

    // Deletes the downloader and the uploader (on the GUI thread, whatever the generation).
    void Release();
    // After a successful run (every value read back after the save): the temporary folder goes, and
    // with it TempParamsFile().
    void RemoveTempFolder();
    // A run that ends without its values back in the device keeps its file where a reboot of the
    // computer does not clear it: in the parameter-set folder, under the name of a saved set
    // (device, node, date and time). The copy is written whole before the temporary file goes; when
    // it cannot be written the file stays where it was and `notes` says why. TempParamsFile() is
    // the file's path afterwards. The machine's thread; nothing when there is no file.
    void KeepFile(std::vector<std::string>& notes);

    Outcome Result() const { return static_cast<Outcome>(result_.load(std::memory_order_acquire)); }
    // After Failed: the lines the failure left for the machine to print (the journal's rows of a
    // failed reload). Read only once Result() is no longer Pending.
    const std::vector<std::string>& ErrorLines() const { return errorLines_; }
    // After a reload found the dictionary: the absolute indices of 0x2700.00 and 0x2701.01 in it
    // (-1 when missing). Read once Result() is Done.
    int32_t InterpIndex() const { return interp_; }
    int32_t CommandIndex() const { return command_; }

    // Tests: the download and the upload are stepped by StepTransfers instead of their timers.
    void StepManually(bool manual) { manual_ = manual; }
    // GUI thread: one step of the running download or upload.
    void StepTransfers();
    bool TransferRunning() const;

private:
    void Ask(std::function<void()> work);
    void Answer(Outcome outcome) { result_.store(outcome, std::memory_order_release); }
    bool Current(uint64_t generation) const { return generation == generation_.load(); }
    void DownloadEnded(uint64_t generation);
    void UploadEnded(uint64_t generation, int success, int problem);
    void VerifyEnded(uint64_t generation);
    void Log(int level, const std::string& text) const;

    Hooks hooks_;
    const std::string logName_;
    std::atomic<uint64_t> generation_{1};
    std::atomic<int> result_{Pending};
    bool manual_ = false;
    int corePhase_ = 0;  // CoreStep: 0 asked, 1 running, 2 checked (the machine's)
    int coreTicks_ = 0;

    mutable std::mutex fileMutex_;
    std::string tempFile_;
    std::string keptFile_;
    std::filesystem::path folder_;  // the private folder of the file written; empty once moved
    // Where and under which name a file that must outlive the run goes (taken at the download).
    std::filesystem::path lastingFolder_;
    std::string lastingName_;

    // GUI thread.
    std::vector<std::string> errorLines_;
    int32_t interp_ = -1, command_ = -1;
    int64_t journalStart_ = 0;
    TNodeRecord copy_;
    std::unique_ptr<TodDownloader> downloader_;
    std::unique_ptr<TParamsUploader> uploader_;
    // The values the last upload wrote and read back, for the verification after the restart.
    struct WrittenValue {
        int32_t index = 0, subindex = 0;
        uint32_t value = 0;
        std::string caption;
    };
    std::vector<WrittenValue> written_;
    // Captions of the saved parameters the upload's comparison left out because the new dictionary
    // has them in another format or read-only.
    std::vector<std::string> notWritten_;
    std::vector<std::string> notBack_;

    OperationLink link_;
};
