// What the device services ask of the main window. They know nothing of its widgets: the main
// window implements this, the program's start-up installs it, tests install a recording fake.
// GUI thread; a method a window does not override does nothing.
#pragma once

#include <string>
#include <vector>

// What a group run reads of the parameter save window (the values of one node read, then saved).
struct GroupSaveState {
    bool shown = false;
    // The node the window reads and names its file after; 0 when it has none.
    int node = 0;
    bool valuesReady = false;
    // The read's or the save's problem; empty when there was none.
    std::string message;
    // The file the last save wrote; empty before and after a failed save.
    std::string savedFile;
};

// What a group run reads of the parameter load window (a set loaded, compared, written).
struct GroupLoadState {
    bool shown = false;
    // The node the window compares with and writes into; 0 when it has none.
    int node = 0;
    bool loaded = false;     // a set is read from its file
    bool compared = false;   // and compared with the device
    bool comparing = false;  // the device's dictionary is being reloaded before the comparison
    // What the window would have said in a box (an unattended run shows none).
    std::string refusal;
    int uploadsEnded = 0;    // counts every upload that has ended, well or not
    int success = 0;         // of the last upload: written without an error
    int problem = 0;         // of the last upload: with warnings
    int differing = 0;       // of the last upload: values whose read-back kept differing
    std::string filePath;
};

// What a group run reads of the fault-bank window.
enum class GroupBankResult { Running, Ok, Failed, Cancelled };
struct GroupBankState {
    bool shown = false;
    // The node whose fault bank the window reads or clears; 0 when it has none.
    int node = 0;
    GroupBankResult result = GroupBankResult::Running;
    // The file the last save wrote; empty before and after a failed save.
    std::string savedFile;
    // What the window would have said in a box.
    std::string message;
};

// What a group run hands the first programmer for a node.
struct GroupProgramming {
    int node = 0;           // the node to program: the one the run selected, never another
    std::string file;       // the firmware file, opened without a dialog
    bool setMask = false;   // the erase mask given instead of the device's
    std::string maskText;   // four hexadecimal digits
};

// What a group run reads of the first programmer's window.
struct GroupProgrammerState {
    bool shown = false;
    // The node the programmer's run works on; 0 when it has none.
    int node = 0;
    bool idle = true;   // its machine is idle (nothing started, or the run has ended)
    bool done = false;  // the last run programmed the device
    std::vector<std::string> memo;  // the lines of its log
};

// The device-buffer download of the oscilloscope page, as a value: free, getting the drive's
// recorder ready (checking it, waiting for its recording), fetching the recorded points, failed.
enum class GroupScopeBuffer { Idle, Preparing, Downloading, Error };

class ServiceWindow {
public:
    virtual ~ServiceWindow() = default;

    // The TCP relay's status panel, shown from the relay's first tick on: "S" lit while the server
    // listens, "T" while a client was written since the last tick, "R" while a client sent
    // something; the hint of the panel.
    virtual void ShowTcpStatus(bool /*listening*/, bool /*transmit*/, bool /*receive*/, const std::string& /*hint*/) {}

    // ---- the group operations: the main window as a user works it ----
    // The node tab chosen as by a click on it (the main window makes its device the current one
    // only while the core is idle).
    virtual void SelectDeviceTab(int /*tab*/) {}
    // "Подключиться": the current device's dictionary is loaded.
    virtual void ConnectCurrentDevice() {}
    // The current device's dictionary is read from the device again.
    virtual void ReloadCurrentDictionary() {}
    // "Обновить информацию об устройстве": the current device is forgotten and identified again.
    virtual void IdentifyCurrentDeviceAgain() {}
    // A run that works in the background keeps the program minimised.
    virtual void MinimizeProgram() {}

    // The non-volatile save of the node, forced over a busy interpreter and without message boxes
    // (failures go to the error journal); false when it could not be started.
    virtual bool StartNvSave(int /*node*/) { return false; }
    // Its end: 0 while it runs, 1 done, -1 failed.
    virtual int NvSaveResult() const { return -1; }

    // The parameter save window, shown for the node (whose values it reads) and the device name of
    // the file names; it works on that node as long as it is open.
    virtual void ShowParamSave(const std::string& /*deviceName*/, int /*node*/) {}
    // Reads every value of the window's node without boxes.
    virtual void ReadParamsUnattended() {}
    // Saves the values read into the folder without a dialog.
    virtual void SaveParamsUnattended(const std::string& /*folder*/) {}
    virtual GroupSaveState ParamSaveState() const { return {}; }
    virtual void CloseParamSave() {}

    // The parameter load window, shown for the node it compares with and writes into.
    virtual void ShowParamLoad(int /*node*/) {}
    // Reads the file and compares it with the window's node, without boxes.
    virtual void LoadAndCompareUnattended(const std::string& /*file*/) {}
    // Writes the compared set into the node it was compared with.
    virtual void UploadUnattended() {}
    virtual GroupLoadState ParamLoadState() const { return {}; }
    virtual void CloseParamLoad() {}

    // ---- the first programmer ----
    virtual bool ProgrammerAvailable() const { return false; }
    // "Программатор v1" as the menu opens it (the level is the main window's business).
    virtual void OpenProgrammer() {}
    // The file opened without a dialog or box, the interpreter forced, the erase mask as given, Go
    // pressed: the programmer's machine has left its idle state on return unless it refused (with a
    // line in its log).
    virtual void StartProgrammerUnattended(const GroupProgramming& /*programming*/) {}
    virtual GroupProgrammerState ProgrammerState() const { return {}; }
    virtual void CloseProgrammer() {}

    // ---- the oscilloscope page ----
    // The quick channel sets can be loaded.
    virtual bool ScopeChannelSetsAvailable() const { return false; }
    // The main window's oscilloscope page shown and quick channel set `set` (1-4) loaded into it;
    // false when it could not be (the reason in `error`).
    virtual bool LoadScopeChannelSet(int /*set*/, std::string& /*error*/) { return false; }
    // The forced start checked and the device-buffer tab chosen, which starts its download; false
    // when the page has no such tab or does not enter the mode (it shows its first tab again).
    virtual bool SelectScopeBufferMode() { return false; }
    virtual GroupScopeBuffer ScopeBufferState() const { return GroupScopeBuffer::Error; }
    // "Обновить" of the buffer tab: ends the download in progress.
    virtual void PressScopeUpdate() {}
    virtual void ReleaseScopeForcedStart() {}

    // The fault-bank window exists.
    virtual bool FaultBanksAvailable() const { return false; }
    // The fault-bank window, shown for the device name and node of the file names; its reading,
    // saving and clearing of the fault bank without questions and boxes.
    virtual void ShowFaultBanks(const std::string& /*deviceName*/, int /*node*/) {}
    virtual void ReadFaultBank() {}
    virtual void SaveFaultBank(const std::string& /*folder*/) {}
    virtual void ClearFaultBank() {}
    virtual GroupBankState FaultBankState() const { return {}; }
    virtual void CloseFaultBanks() {}
};

// The window the services talk to: the one installed, else one that shows nothing.
ServiceWindow& ServiceWin();
// Installs a window (nullptr: none); returns the one installed before.
ServiceWindow* SetServiceWindow(ServiceWindow* window);
