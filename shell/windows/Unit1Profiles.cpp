// The main window's device profiles: the list of the profiles that fit the current device, the
// node's choice among them and the activation of the chosen one; what the core and the menus ask
// of the active profile.
#include "shell/windows/Unit1.h"

#include "ui_Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "common/Logger.h"
#include "panels/ProfileStore.h"
#include "panels/windows/ControlPanelsHost.h"

#include <QComboBox>
#include <QTabWidget>
#include <algorithm>

void TForm1::InitProfilesArea()
{
    QComboBox* combo = ui_->ComboBoxDeviceProfiles;
    combo->setVisible(true);
    // Only the user's choice applies a profile: filling the list chooses nothing.
    connect(combo, qOverload<int>(&QComboBox::activated), this, [this](int index) { ComboBoxDeviceProfilesChange(index); });
}

void TForm1::FillDeviceProfileList()
{
    QComboBox* combo = ui_->ComboBoxDeviceProfiles;
    combo->clear();
    const TDeviceEntry* entry = CurrentDeviceEntry();
    const TProfileStore* store = ProfileStore();
    if (!entry || !store) return;
    const ProfileListing listing =
        ListNodeProfiles(*store, CurrentNode.load(), entry->productCode, entry->revision, entry->manufacturerKey);
    for (const std::string& name : listing.names) combo->addItem(QString::fromStdString(name));
    combo->setCurrentIndex(listing.selected);
}

void TForm1::ComboBoxDeviceProfilesChange(int index)
{
    if (!CurrentNodeRecord()) return;
    std::vector<std::string> names;
    for (int i = 0; i < ui_->ComboBoxDeviceProfiles->count(); ++i)
        names.push_back(ui_->ComboBoxDeviceProfiles->itemText(i).toStdString());
    RememberNodeProfile(CurrentNode.load(), names, index);
    ApplyDeviceProfile();
}

void TForm1::ProfilesChanged(bool keepPage)
{
    QTabWidget* pages = ui_->PageControlMainTabs;
    const int page = pages->currentIndex();
    FillDeviceProfileList();
    ApplyDeviceProfile();
    if (keepPage && page >= 0) pages->setCurrentIndex(std::min(page, pages->count() - 1));
}

void TForm1::ApplyDeviceProfile()
{
    TProfileStore* store = ProfileStore();
    if (!store) return;
    QComboBox* combo = ui_->ComboBoxDeviceProfiles;
    const std::string name = combo->currentIndex() >= 0 ? combo->currentText().toStdString() : std::string();
    if (PanelsHost)
        PanelsHost->Apply(*store, name);
    else
        store->ActivateProfile(name);
    ShowTriggerControls();
}

std::optional<uint32_t> TForm1::ActiveProfileVendorKey() const
{
    const TProfileFull* active = ActiveDeviceProfile();
    if (!active || ui_->ComboBoxDeviceProfiles->currentIndex() < 0) return std::nullopt;
    return active->VendorToken;
}

void TForm1::SaveActiveProfileVendorKey(uint32_t key)
{
    if (TProfileStore* store = ProfileStore()) store->SaveActiveVendorKey(key);
}

void TForm1::ClearActiveProfileName()
{
    TProfileStore* store = ProfileStore();
    if (!store) return;
    // An edit of the active profile is open: only the name goes (the edit then saves nothing).
    if (PanelsHost && PanelsHost->Editing()) {
        store->ActiveProfile.FileName.clear();
        return;
    }
    // The shown panels belong to the profile that goes.
    if (PanelsHost) PanelsHost->ReleasePanels();
    store->ClearActiveProfile();
}

std::optional<ProfileScopeObjects> TForm1::ActiveProfileScopeObjects() const
{
    const TProfileFull* active = ActiveDeviceProfile();
    if (!active) return std::nullopt;
    ProfileScopeObjects o;
    o.firstChannel = {active->Edit_OsIndex1, active->Edit_OsSubindex1};
    o.nextValue = {active->Edit_OsNextValueVarIndex, active->Edit_OsNextValueVarSubindex};
    o.control = {active->Edit_ControlIndex, active->Edit_ControlSubindex};
    o.samplingRate = {active->Edit_SamplingRateIndex, active->Edit_SamplingRateSubindex};
    o.triggerIndex = active->ScopeTriggerIndex;
    return o;
}
