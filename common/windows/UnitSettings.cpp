/*
 * Runs the settings window: copies a settings record into the controls, reads it back, and carries
 * out Apply, OK, Cancel and the restoring of defaults. The constructor opens the settings file,
 * and each showing by the program refills the controls from ProgramSettings. Edits stay in the
 * controls until Apply reads them into ProgramSettings, saves that record and then deletes old
 * scopes. Restoring defaults also just fills the controls, with defaultsPending_ remembering the
 * effects that no control shows.
 */
#include "common/windows/UnitSettings.h"

#include "ui_UnitSettings.h"

#include "common/Cp1251.h"
#include "common/Dialogs.h"
#include "common/Helpers.h"
#include "common/Language.h"
#include "common/Logger.h"
#include "common/Paths.h"
#include "common/windows/FormTexts.h"

#include <QShowEvent>
#include <algorithm>

TFormSettings* FormSettings = nullptr;

TFormSettings::TFormSettings(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TFormSettings>())
{
    ui_->setupUi(this);
    connect(ui_->ButtonApply, &QPushButton::clicked, this, &TFormSettings::ButtonApplyClick);
    connect(ui_->ButtonOK, &QPushButton::clicked, this, &TFormSettings::ButtonOKClick);
    connect(ui_->ButtonCancel, &QPushButton::clicked, this, &TFormSettings::ButtonCancelClick);
    connect(ui_->Button_Restore_defs, &QPushButton::clicked, this, &TFormSettings::Button_Restore_defsClick);
    connect(ui_->btnSetDefaultProfilesFolder, &QPushButton::clicked, this, &TFormSettings::btnSetDefaultProfilesFolderClick);
    connect(ui_->DirectoryEditProfilesDirBrowse, &QToolButton::clicked, this,
            &TFormSettings::DirectoryEditProfilesDirBrowseClick);

    file_.Open(this);
    TranslateForm(this);
}

TFormSettings::~TFormSettings()
{
    // Another instance may already have taken the pointer; it is cleared only when it still refers
    // to this window.
    if (FormSettings == this) FormSettings = nullptr;
}

std::string TFormSettings::SettingsPath() const { return file_.Path(); }
bool TFormSettings::HasDocument() const { return file_.HasDocument(); }
bool TFormSettings::LoadSettings(TSettings& record, int mode) { return file_.Load(record, mode); }
bool TFormSettings::SaveSettings(const TSettings& record, bool quiet, std::string* error)
{
    return file_.Save(record, this, quiet, error);
}

// Works from the record passed in, so defaults can be shown while ProgramSettings stays as it is.
void TFormSettings::SettingsToControls(const TSettings& r)
{
    Ui::TFormSettings& u = *ui_;
    u.CBCloseQuest->setChecked(r.CloseQuest);
    u.CheckBoxUserProtectedParamWarning->setChecked(r.UserProtectedParamWarning);
    u.CBShowHints->setChecked(r.ShowHints);
    u.cbRestoreTabOnNodeChange->setChecked(r.RestoreTabOnNodeChange);
    u.cbRestoreOscOnNodeChange->setChecked(r.RestoreOscOnNodeChange);
    u.cbRestoreMonOnNodeChange->setChecked(r.RestoreMonOnNodeChange);
    u.CheckBoxRebootErrorEna->setChecked(r.RebootErrorEna);
    u.CheckBoxRWColorsInvertion->setChecked(r.RWColorsInvertion);
    u.CheckBoxHideInTray->setChecked(r.HideInTray);
    u.CheckBoxUseDlogBT->setChecked(r.UseDlogBT);
    u.CheckBoxTCPTransferEna->setChecked(r.TCPTransferEnable);
    u.CheckBoxODAutoCheck->setChecked(r.ODAutoCheck);
    u.cbCheckParamRange->setChecked(r.CheckParamRange);
    u.cbUseMonospacedFont->setChecked(r.UseMonospacedFont);
    u.cbShowScopeDataTimestamp->setChecked(r.ShowScopeDataTimestamp);
    u.DirectoryEditProfilesDir->setText(QString::fromStdString(r.ProfilesDir));
    u.editTextsUpdateUrl->setText(QString::fromStdString(r.TextsUpdateURL));
    // An index with no matching entry leaves the combo box with nothing selected (-1), which
    // ControlsToSettings reads back as 0.
    u.cbTextsUpdatePeriod->setCurrentIndex(r.TextsUpdatePeriod);
    u.seDelScopesDays->setValue(r.DelScopesDays);
    u.ComboBoxLanguage->setCurrentIndex(r.ProgLanguage);
    u.cbDebugLogLevel->setCurrentIndex(r.DebugLogLevel);
    u.editGroupParamFormat->setText(QString::fromStdString(r.GroupParamFormat));
}

// Overwrites just the fields that have a control here; the others, such as InvertOscWindow, keep
// the value the record came with.
void TFormSettings::ControlsToSettings(TSettings& r)
{
    const Ui::TFormSettings& u = *ui_;
    r.CloseQuest = u.CBCloseQuest->isChecked();
    r.UserProtectedParamWarning = u.CheckBoxUserProtectedParamWarning->isChecked();
    r.ShowHints = u.CBShowHints->isChecked();
    r.RestoreTabOnNodeChange = u.cbRestoreTabOnNodeChange->isChecked();
    r.RestoreOscOnNodeChange = u.cbRestoreOscOnNodeChange->isChecked();
    r.RestoreMonOnNodeChange = u.cbRestoreMonOnNodeChange->isChecked();
    r.RebootErrorEna = u.CheckBoxRebootErrorEna->isChecked();
    r.RWColorsInvertion = u.CheckBoxRWColorsInvertion->isChecked();
    r.HideInTray = u.CheckBoxHideInTray->isChecked();
    r.UseDlogBT = u.CheckBoxUseDlogBT->isChecked();
    r.TCPTransferEnable = u.CheckBoxTCPTransferEna->isChecked();
    r.ODAutoCheck = u.CheckBoxODAutoCheck->isChecked();
    r.CheckParamRange = u.cbCheckParamRange->isChecked();
    r.UseMonospacedFont = u.cbUseMonospacedFont->isChecked();
    r.ShowScopeDataTimestamp = u.cbShowScopeDataTimestamp->isChecked();
    r.ProfilesDir = Utf8Left(u.DirectoryEditProfilesDir->text().toStdString(), kSettingsPathMax);
    r.TextsUpdateURL = u.editTextsUpdateUrl->text().toStdString();
    // With nothing selected currentIndex() is -1, and max(0, -1) stores 0; a selected third entry
    // stores 2.
    r.TextsUpdatePeriod = static_cast<int8_t>(std::max(0, u.cbTextsUpdatePeriod->currentIndex()));
    r.DelScopesDays = u.seDelScopesDays->value();
    r.ProgLanguage = static_cast<int8_t>(std::max(0, u.ComboBoxLanguage->currentIndex()));
    r.DebugLogLevel = static_cast<int8_t>(std::max(0, u.cbDebugLogLevel->currentIndex()));
    r.GroupParamFormat = u.editGroupParamFormat->text().toStdString();
    // Compared by address: filling the live record also updates the hints and the log level at
    // once, while filling a separate copy has no such effect.
    if (&r == &ProgramSettings) {
        if (SettingsHooks.setHints) SettingsHooks.setHints(r.ShowHints);
        if (GlobalLogger) GlobalLogger->level = r.DebugLogLevel;
    }
}

void TFormSettings::showEvent(QShowEvent* event)
{
    // A spontaneous show comes from the window system, for example when a minimised window is
    // restored. Refilling then would discard unsaved edits and a pending restore of defaults.
    if (!event->spontaneous()) FormShow();
    QDialog::showEvent(event);
}

void TFormSettings::FormShow()
{
    // Closing by Escape or the title bar does not pass through ButtonCancelClick, so a flag left
    // from the last showing is dropped here.
    defaultsPending_ = false;
    SettingsToControls(ProgramSettings);
}

void TFormSettings::Apply()
{
    // Done before the save below, so that InvertOscWindow is written with the rest. The flag is
    // cleared so that a second Apply does not empty ProgrammerDirs again.
    if (defaultsPending_) {
        ProgrammerDirs.clear();
        ProgramSettings.InvertOscWindow = false;
        if (SettingsHooks.setInvertOsc) SettingsHooks.setInvertOsc(false);
        defaultsPending_ = false;
    }
    ControlsToSettings(ProgramSettings);
    SaveSettings(ProgramSettings);
    DeleteOldScopes();
}

void TFormSettings::ButtonApplyClick() { Apply(); }

void TFormSettings::ButtonOKClick()
{
    Apply();
    accept();
}

void TFormSettings::ButtonCancelClick()
{
    defaultsPending_ = false;
    reject();
}

void TFormSettings::Button_Restore_defsClick()
{
    // Mode 1 loads the defaults into a local record; ProgramSettings keeps its values until Apply,
    // and Cancel can still drop them.
    TSettings defaults;
    LoadSettings(defaults, 1);
    SettingsToControls(defaults);
    defaultsPending_ = true;
}

void TFormSettings::btnSetDefaultProfilesFolderClick()
{
    ui_->DirectoryEditProfilesDir->setText(kDefaultProfilesDir);
}

void TFormSettings::DirectoryEditProfilesDirBrowseClick()
{
    const QString start = QString::fromStdString(PathText(AppPath(ui_->DirectoryEditProfilesDir->text().toStdString())));
    const QString chosen = FolderDialog(TranslateText("Папка с профилями"), start, this);
    // A cancelled dialog gives an empty string and leaves the edit unchanged. The cut here counts
    // QString's 16-bit units; ControlsToSettings limits the UTF-8 text again.
    if (!chosen.isEmpty()) ui_->DirectoryEditProfilesDir->setText(chosen.left(int(kSettingsPathMax)));
}
