// The device profiles window: the profile files of the profiles folder in a grid, the selected one
// in the editors (identity, device objects, processor, control panels), and the commands that make,
// copy, rename and delete profiles. It edits the store's EditedProfile only; OK and Apply save it
// and make the main window list the fitting profiles and apply the chosen one again.
//
// Created once at start-up, shown without modality from the main menu, on top of the main window.
#pragma once

#include "canopen/TextBase.h"
#include "panels/Profile.h"

#include <QDialog>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace Ui {
class TFormProfiles;
}
class QComboBox;
class QLineEdit;
class QMenu;
class QTimer;
class TProfileStore;
class TFormProfilesFileName;

class TFormProfiles : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTimerMs = 100;
    static constexpr int kRowHeight = 16;
    static constexpr uint32_t kOddRowColor = 0xFAF0E6;   // BBGGRR
    static constexpr uint32_t kEvenRowColor = 0xFFFAFA;  // BBGGRR

    explicit TFormProfiles(QWidget* parent = nullptr);
    ~TFormProfiles() override;

    Ui::TFormProfiles* ui() const { return ui_.get(); }
    TFormProfilesFileName* FileNamePrompt() const { return fileName_; }
    QMenu* PopupProfiles = nullptr;
    QTimer* Timer1 = nullptr;

    // What the window asks of the main window: list the profiles that fit the current device and
    // apply the chosen one again (keepPage: the shown page stays, or the last one when it is gone).
    std::function<void(bool keepPage)> onProfilesChanged;
    // The panel designer on a profile's panel (-1 the main panel, else a further panel's position).
    std::function<void(TProfileFull& profile, int panel)> onConfigurePanel;

    // Position in the store's previews of the profile in the editors, -1 none; drawn in bold.
    int SelectedPreview = -1;

    void FillProfilesGrid();
    void ProfileToForm(TProfileFull& profile);
    void FormToProfile(TProfileFull& profile);
    void FillKeyTextBaseLists(uint32_t key);

    // The window's handlers, as the user reaches them.
    void Timer1Timer();
    void SelectGridRow(int row);  // row counts the header row: the first profile is row 1
    void ButtonOKClick();
    void ButtonApplyClick();
    void ButtonCancelClick();
    void NCopyClick();
    void NRenameClick();
    void NDeleteClick();
    void ButtonProfileCreateClick();
    void ButtonAutoProfileCreateClick();
    void cbPanelsListChange();
    void sbAddPanelClick();
    void sbRenamePanelClick();
    void sbPanelConfigClick();
    void sbDeletePanelClick();
    // The panel name being typed is taken (the list loses the focus, or Enter is released in it).
    void FinishPanelName();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TProfileStore& Store() const;
    void FormShow();
    void FormClose();
    void ConnectEditors();
    // Loads a preview's profile into EditedProfile and shows it: its kept edit when its last save
    // failed, else its file; false (editors as they were) when it does not read.
    bool LoadEdited(int preview);
    bool LoadEditedProfile(const std::string& name);
    // No profile selected: empty editors and the groups disabled.
    void ShowNoProfile();
    void FillPanelList();
    // The panel list becomes an editable box showing the text, for a name to be typed.
    void EditPanelName(const QString& text);
    void SetPanelButtons();
    // Saves EditedProfile from the editors: the key checked, a change of the file since it was
    // loaded, or an edit of the profile kept unsaved that this window does not show, confirmed;
    // true when saved.
    bool SaveEdited();
    void RememberLoadedFile();
    // The position of the last preview with that name, -1 none.
    int PreviewOf(const std::string& name) const;
    void AfterFileCommand(const std::string& name);
    // The shown profile's file and the one the user names for it (the prompt proposes `proposal`
    // followed by the file's name without ".xml"); none when cancelled or refused (said so).
    struct FileMove {
        std::string from, to;
        QString fromPath, toPath;
    };
    std::optional<FileMove> AskNewName(const QString& proposal);
    void ScrollToSelected();
    // The main window lists and applies again when the active profile's file was renamed or deleted.
    void ActiveFileGone(const std::string& oldName, const std::string& newName);
    void SelectEnum(QComboBox* list, int32_t enumId);
    int32_t EnumOf(QComboBox* list, int32_t storedId, bool touched) const;
    void SyncDeviceTypeCode();
    void SyncHwFromText();
    void SyncHwFromCode();
    void SyncSwFromBytes();
    void SyncSwFromCode();
    void SyncDateFromCode();
    void SyncDateCode();
    void VendorTokenChanged();

    std::unique_ptr<Ui::TFormProfiles> ui_;
    TFormProfilesFileName* fileName_ = nullptr;
    bool syncing_ = false;
    TextBasePtr listBase_;  // the base that filled the device-type and enumeration lists
    int32_t faultsEnum_ = 0, eventsEnum_ = 0;  // the ids the lists showed when filled
    bool faultsTouched_ = false, eventsTouched_ = false;
    std::string loadedDigest_;  // of EditedProfile's file as loaded or last saved
    uint64_t loadedKept_ = 0;   // the serial of the kept edit EditedProfile was loaded from, 0 none
};

// The one window, created at start-up.
extern TFormProfiles* FormProfiles;
