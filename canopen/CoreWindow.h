// What the network core (node supervision, dictionary loading, device tabs) asks of the main
// window. The core knows nothing of widgets: the main window implements this, tests install a
// recording fake. Every call comes on the GUI thread; a method a window does not override does
// nothing.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

// The objects of a device profile that the oscilloscope works with, each (index, subindex); an
// index of 0 names no object.
struct ProfileScopeObjects {
    std::pair<int, int> firstChannel;  // the recorder's address object of channel 0 (the others follow)
    std::pair<int, int> nextValue;     // the point request and answer object
    std::pair<int, int> control;       // the recorder's control word
    std::pair<int, int> samplingRate;
    int triggerIndex = 0;              // the trigger object (its subindexes 1-7)
};

class CoreWindow {
public:
    virtual ~CoreWindow() = default;

    // The node tabs (tab i shows DeviceList[i]); inserting or removing a tab must not be taken for
    // the user's choice of a tab.
    virtual void InsertDeviceTab(int /*position*/, const QString& /*title*/) {}
    virtual void RemoveDeviceTab(int /*position*/) {}
    virtual int DeviceTabCount() const { return 0; }
    // -1 when no tab is selected.
    virtual int SelectedDeviceTab() const { return -1; }
    // The device removed was the one shown: the window shows the device of the selected tab now.
    virtual void CurrentDeviceRemoved() {}

    virtual void SetDeviceLabel(const QString&) {}
    // The blinking of the device label while no device is shown.
    virtual void SetAlarmTimerRunning(bool) {}
    // The tree, the control panels and their pages of the node that is no longer shown.
    virtual void ClearNodeViews() {}
    // The name of the active device profile, so that a profile is chosen again for the devices found.
    virtual void ClearActiveProfileName() {}

    // The progress of a dictionary load; hidden when `visible` is false.
    virtual void SetLoadProgress(int /*percent*/, bool /*visible*/) {}
    // The progress last set, 0 to 100 (windows that follow a load show it too).
    virtual int LoadProgress() const { return 0; }
    // The main timer, stopped while a message that must not be repeated is open.
    virtual void SetMainTimerEnabled(bool) {}
    // The core's start-up, before the driver library is bound: the scheduled check for a newer text
    // base.
    virtual void CheckTextsUpdateAtStartUp() {}

    // Name choice of the tree ("Русс." 0, "Корот." 1, "English" 2): the mode for SelectElementNames.
    virtual int ElementNameMode() const { return 0; }
    // Shows the current node's dictionary in the main tree in the given mode, with the counters, the
    // device profiles and the tree item selected last on this device.
    virtual void ShowNodeTree(int /*node*/, int /*treeMode*/) {}
    // Whether the parameter page is shown, and the elements of the control-panel page shown: both
    // are read cyclically besides the node's lists.
    virtual bool ParamPageShown() const { return false; }
    virtual std::vector<int32_t> PanelElements() const { return {}; }
    // Shows this many "add to oscilloscope channel" menu items.
    virtual void ShowScopeChannelItems(int) {}
    // The monitor list is about to change: a running CSV recording of the monitor stops (its columns
    // would no longer fit); true when one was running.
    virtual bool StopMonitorRecording() { return false; }
    // An element leaves the node's monitor list: the oscilloscope drops its channel of it (of that
    // node's element: another node's element of the same absolute index is another channel).
    virtual void RemoveScopeChannel(int /*node*/, int32_t /*absIndex*/) {}

    // The active device profile: its manufacturer key, none while no profile is chosen; saving a new
    // key into it.
    virtual std::optional<uint32_t> ActiveProfileVendorKey() const { return std::nullopt; }
    virtual void SaveActiveProfileVendorKey(uint32_t) {}
    // The oscilloscope objects the active profile names, none while no profile is chosen.
    virtual std::optional<ProfileScopeObjects> ActiveProfileScopeObjects() const { return std::nullopt; }
    // A firmware programmer runs: it restarts its device itself and identifies it again afterwards.
    virtual bool IsProgrammerBusy() const { return false; }
};

// The window the core talks to: the one installed, else one that shows nothing.
CoreWindow& CoreWin();
// Installs a window (nullptr: none); returns the one installed before.
CoreWindow* SetCoreWindow(CoreWindow* window);
