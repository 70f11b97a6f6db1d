// A main window for the network core that keeps its tabs in a list and records what it was asked,
// installed for the lifetime of the object. The device list and the core start empty and are
// emptied again afterwards.
#pragma once

#include "canopen/CoreWindow.h"
#include "canopen/DeviceList.h"
#include "canopen/NetworkCore.h"

#include <QStringList>
#include <optional>
#include <vector>

class FakeCoreWindow : public CoreWindow {
public:
    FakeCoreWindow() : previous_(SetCoreWindow(this)) { ResetCoreState(); }
    ~FakeCoreWindow() override
    {
        SetCoreWindow(previous_);
        ResetCoreState();
    }
    FakeCoreWindow(const FakeCoreWindow&) = delete;
    FakeCoreWindow& operator=(const FakeCoreWindow&) = delete;

    // Like a tab control: the first tab inserted is selected, a removal selects the tab that takes
    // the removed one's place (or the last).
    void InsertDeviceTab(int position, const QString& title) override
    {
        tabs.insert(position, title);
        if (selected < 0) selected = 0;
        else if (position <= selected) ++selected;
    }
    void RemoveDeviceTab(int position) override
    {
        if (position < 0 || position >= tabs.size()) return;
        tabs.removeAt(position);
        if (tabs.isEmpty()) selected = -1;
        else if (position < selected || selected >= tabs.size()) --selected;
    }
    int DeviceTabCount() const override { return static_cast<int>(tabs.size()); }
    int SelectedDeviceTab() const override { return selected; }
    void CurrentDeviceRemoved() override { ++currentRemoved; }
    void SetDeviceLabel(const QString& text) override { label = text; }
    void SetAlarmTimerRunning(bool running) override { alarmRunning = running; }
    void ClearNodeViews() override { ++viewsCleared; }
    void SetLoadProgress(int percent, bool visible) override
    {
        progress = percent;
        progressVisible = visible;
    }
    void SetMainTimerEnabled(bool enabled) override { timerSwitches.push_back(enabled); }
    void ShowNodeTree(int node, int treeMode) override { trees.push_back({node, treeMode}); }
    void ShowScopeChannelItems(int count) override { scopeItems = count; }
    std::optional<uint32_t> ActiveProfileVendorKey() const override { return profileKey; }
    void SaveActiveProfileVendorKey(uint32_t key) override { savedKeys.push_back(key); }
    std::optional<ProfileScopeObjects> ActiveProfileScopeObjects() const override { return scopeObjects; }
    bool IsProgrammerBusy() const override { return programmerBusy; }
    // A profile naming the recorder of the simulated drives (0x5150/0x5151), its trigger 0x5160.
    static ProfileScopeObjects SimRecorderObjects()
    {
        ProfileScopeObjects o;
        o.firstChannel = {0x5150, 3};
        o.nextValue = {0x5151, 0};
        o.control = {0x5150, 2};
        o.samplingRate = {0x5150, 0x0B};
        o.triggerIndex = 0x5160;
        return o;
    }

    QStringList tabs;
    int selected = -1;
    int currentRemoved = 0;
    QString label;
    bool alarmRunning = true;
    int viewsCleared = 0;
    int progress = 0;
    bool progressVisible = false;
    std::vector<bool> timerSwitches;
    std::vector<std::pair<int, int>> trees;
    int scopeItems = -1;
    std::optional<uint32_t> profileKey;
    std::vector<uint32_t> savedKeys;
    std::optional<ProfileScopeObjects> scopeObjects;
    bool programmerBusy = false;

private:
    CoreWindow* previous_;
};

// The nodes of the device list in tab order.
inline std::vector<int> ListedNodes()
{
    std::vector<int> nodes;
    for (const TDeviceEntry& e : DeviceList)
        if (e.node) nodes.push_back(e.node);
    return nodes;
}
