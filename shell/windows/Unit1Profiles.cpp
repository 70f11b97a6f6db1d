// The main window's device profiles: the list of the profiles that fit the current device, the
// node's choice among them and the activation of the chosen one; what the core and the menus ask
// of the active profile.
#include "shell/windows/Unit1.h"

#include "ui_Unit1.h"

#include "canopen/DeviceList.h"
#include "canopen/NodeOd.h"
#include "common/Dialogs.h"
#include "common/Language.h"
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
    QComboBox* combo = ui_->ComboBoxDeviceProfiles;
    std::vector<std::string> names;
    for (int i = 0; i < combo->count(); ++i) names.push_back(combo->itemText(i).toStdString());
    // Another profile in place of one whose edit could not be saved: the edit is saved now, or the
    // user lets it go; kept, the list shows the edited profile again.
    const TProfileStore* store = ProfileStore();
    const std::string chosen = index >= 0 && index < combo->count() ? names[size_t(index)] : std::string();
    if (store && store->ActiveHoldsKeptEdit() && chosen != store->ActiveProfile.FileName &&
        !KeptProfileEditMayGo(store->ActiveProfile.FileName)) {
        const auto active = std::find(names.begin(), names.end(), store->ActiveProfile.FileName);
        combo->setCurrentIndex(active == names.end() ? -1 : static_cast<int>(active - names.begin()));
        return;
    }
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

bool TForm1::KeptProfileEditMayGo(const std::string& name, bool ask)
{
    TProfileStore* store = ProfileStore();
    std::string failure;
    if (!store || store->SaveKeptEdit(name, &failure)) return true;
    if (ask && MessageBox(QString::fromStdString(failure) + "\r\n\r\n" +
                              TranslateText("Изменения профиля не сохранены. Отказаться от них?"),
                          TranslateText("Внимание!"), MsgButtons::YesNo, MsgIcon::Warning, this) != MsgResult::Yes)
        return false;
    LogLine(2, "TForm1: the unsaved edit of the profile " + name + " is dropped" + (ask ? " as the user chose" : ""));
    store->DropKeptEdit(name);
    return true;
}

std::optional<uint32_t> TForm1::ActiveProfileVendorKey() const
{
    const TProfileFull* active = ActiveDeviceProfile();
    if (!active || ui_->ComboBoxDeviceProfiles->currentIndex() < 0) return std::nullopt;
    return active->VendorToken;
}

void TForm1::SaveActiveProfileVendorKey(uint32_t key)
{
    TProfileStore* store = ProfileStore();
    std::string failure;
    // Not saved, the key stays in the profile as an unsaved edit (it is not asked for again).
    if (store && !store->SaveActiveVendorKey(key, &failure) && !failure.empty())
        ShowError(QString::fromStdString(failure), TranslateText("Ошибка!"), this);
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
