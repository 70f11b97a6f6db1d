// The copy and view machine of the SD card window: it copies files and whole catalogue trees from
// the card into a local folder and fetches a text file for the viewer, by asking the transfer
// machine (SdMachine) to open catalogues and files and to read files, one request at a time, and
// waiting for its outcome. One step per tick of the window's 250 ms timer, on the GUI thread; each
// state a handler in one table.
//
// The work is a tree mirrored from the card: a catalogue's children are made from the listing the
// transfer machine hands over with its outcome. Names from the card are checked before they become
// local paths, and every local path lies below the destination.
#pragma once

#include "service/SdMachine.h"

#include <cstdint>
#include <filesystem>
#include <list>
#include <string>
#include <vector>

// One work item.
struct TCtlgElem {
    std::string Name;  // UTF-8
    std::filesystem::path LocalFolder;
    bool IsCatalogue = false;
    uint32_t Size = 0;  // a file's size from the listing
    TCtlgElem* Parent = nullptr;
    std::list<TCtlgElem> Children;  // still to do; the first is the next (addresses stay put)

    std::filesystem::path LocalPath() const { return LocalFolder / Name; }
};

// What the machine tells the window (GUI thread).
class SdCopyView {
public:
    virtual ~SdCopyView() = default;
    virtual void CopyMemo(const std::string& /*line*/) {}
    // "Продолжить" goes off whenever a new request starts.
    virtual void DisableContinue() {}
    // A view finished: the local copy of the card file (cardPath) is ready for the viewer.
    virtual void ShowViewer(const std::filesystem::path& /*file*/, const std::string& /*cardPath*/) {}
};

// Progress of a read in percent (64-bit arithmetic); 0 for a size of 0.
int CopyProgress(uint32_t position, uint32_t size);
// Bytes per second over the last 2.5 s (ten ticks of 250 ms).
uint32_t CopySpeed(uint32_t position, uint32_t base);
// "Файл <folder>/<name>. Размер <size> байт. Время копирования <seconds> секунд. Средняя скорость
// <speed> Б/с" for a read of `ticks` 250 ms ticks; within no tick the speed is the size.
std::string CopySummary(const std::filesystem::path& file, uint32_t size, int ticks);

class SdCopyMachine {
public:
    enum State : int32_t {
        FREE = 0,
        CHECK_ELEM = 1,
        OPEN_CTLG_END = 2,
        COPY_FILE = 3,
        COPY_FILE_END = 4,
        RETURN_OUTSUDE = 5,
        VIEW_FILE_BEGIN = 6,
        LOAD_FILE_TO_VIEW = 7,
        VIEW_FILE_END = 8,
        kStateCount = 9,
    };
    static constexpr int kTries = 5;  // per item and kind of failure

    SdCopyMachine(SdMachine& fast, SdCopyView& view) : fast_(fast), view_(view) {}

    // The selected listing entries into the destination folder ("." and ".." are left out); a
    // paused copy is given up first. False (with a memo line) when nothing suitable was chosen.
    bool StartCopy(const std::filesystem::path& destination, const std::vector<SD_CTLG_ELEM>& selected);
    // A file of the listing into `folder` (a private temporary folder) for the viewer.
    bool StartView(const SD_CTLG_ELEM& file, const std::filesystem::path& folder);

    // One step (the window's timer).
    void CalcSMSlow();

    int32_t State() const { return state_; }
    // Working, or ending a Stop (the read it stopped has not come to rest yet).
    bool Busy() const { return state_ != FREE || stopping_; }
    // Pause: the machine rests, keeping its state to go on with; Continue goes on.
    void Pause();
    bool Paused() const { return !stopping_ && state_ == FREE && resume_ != FREE; }
    void Continue();
    // Stop: the work ends without going on. The file being read is given up (kept as
    // "<name>.part", or removed when nothing came) once the transfer machine has ended the read it
    // was asked for, so that nothing is written under the file's name after that.
    void Stop();
    // The session or the listing it depends on is gone (the transfer machine writes nothing more):
    // the work ends, and the file being read is given up as on a read failure.
    void Abandon();
    // The session ended: the work ends as on Abandon, with a memo line when there was work.
    void SessionEnded();

    // The read in progress: ticks since it began, the file's size.
    int ElapsedTicks = 0;
    uint32_t CopySize = 0;
    // Reads started so far (the window's speed counts from each one's start).
    int ReadsStarted = 0;
    // Counted by the window's timer while a read runs.
    void Tick() { ++ElapsedTicks; }

private:
    struct Handler {
        const char* name;
        void (SdCopyMachine::*step)();
    };
    static const Handler kHandlers[kStateCount];

    void Free();
    void CheckElem();
    void OpenCatalogueEnd();
    void CopyFile();
    void CopyFileEnd();
    void ReturnOutside();
    void ViewFileBegin();
    void LoadFileToView();
    void ViewFileEnd();

    void Memo(const std::string& line) { view_.CopyMemo(line); }
    void Log(int level, const std::string& text) const;
    // The requests to the transfer machine.
    void OpenRequest(const TCtlgElem& item);
    void ReadRequest(const TCtlgElem& item);
    void UpRequest();
    // The outcome of the last request: 0 while none came.
    int Outcome() const;
    // The open (read) asked for came back good (whole); false while it waits, or after its failure
    // was handled (tried again from `retryState`, or given up).
    bool Opened(int32_t retryState);
    bool ReadWhole(int32_t retryState);
    void OpenFailure(int32_t retryState);
    void ReadFailure(int32_t retryState);
    // The work is over: nothing is kept to go on with.
    void Reset();
    // The file of the current item, begun and not finished, goes as on a read failure.
    void GiveUpCurrentFile();
    // A Stop ends once the transfer machine has ended what it was asked for.
    void EndStop();
    // The current item is done or given up: on to the next.
    void Advance();
    // Every item of the catalogue is done: back to the catalogue above on the card (none for the
    // destination itself: the work is complete).
    void LeaveCatalogue(TCtlgElem& catalogue);
    // The local file holds at least the listing's size (more is fine: a log the device keeps
    // writing grows).
    bool ReadComplete(const TCtlgElem& item) const;
    // The copy went wrong for good: a file begun keeps its bytes under "<name>.part", unless its
    // local file was what failed or nothing came (it goes then); never under its own name.
    void GiveUpPartialFile(const TCtlgElem& item);
    // Makes the item's local file empty; false (with the system's reason) when it cannot.
    bool CreateLocalFile(const TCtlgElem& item, std::string& reason);
    void CannotCreate(const char* stateName, const TCtlgElem& item, const std::string& reason);
    // A child for a listing entry, when its name can be a local name below the destination.
    bool AddChild(TCtlgElem& parent, const SD_CTLG_ELEM& entry);
    bool BelowDestination(const std::filesystem::path& p) const;

    SdMachine& fast_;
    SdCopyView& view_;
    int32_t state_ = FREE;
    int32_t previous_ = -1;
    int32_t resume_ = FREE;
    bool entered_ = false;
    int openRetries_ = 0;
    int readRetries_ = 0;
    int notCopied_ = 0;  // items of the copy given up
    bool viewing_ = false;
    bool fileBegun_ = false;  // the current item's local file was made and is not finished
    bool stopping_ = false;   // Stop waits for the transfer machine's read to end
    int32_t stoppedIn_ = FREE;
    TCtlgElem root_;  // CopyRoot
    TCtlgElem* current_ = nullptr;
    std::filesystem::path destination_;
};
