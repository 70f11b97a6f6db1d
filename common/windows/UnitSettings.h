// The settings window TFormSettings: loads, shows, applies and saves the program settings
// (common/UnitSettings.h).
#pragma once

#include "common/UnitSettings.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TFormSettings;
}

class TFormSettings : public QDialog {
    Q_OBJECT
public:
    // Opens the settings file into ProgramSettings (TSettingsFile::Open).
    explicit TFormSettings(QWidget* parent = nullptr);
    ~TFormSettings() override;

    // The settings file's Load, Save, Path and HasDocument. A quiet save shows no box.
    bool LoadSettings(TSettings& record, int mode);
    bool SaveSettings(const TSettings& record, bool quiet = false, std::string* error = nullptr);
    std::string SettingsPath() const;
    bool HasDocument() const;

    void SettingsToControls(const TSettings& record);
    void ControlsToSettings(TSettings& record);

    Ui::TFormSettings* ui() const { return ui_.get(); }

public slots:
    void ButtonApplyClick();
    void ButtonOKClick();
    void ButtonCancelClick();
    void Button_Restore_defsClick();
    void btnSetDefaultProfilesFolderClick();
    void DirectoryEditProfilesDirBrowseClick();

protected:
    void showEvent(QShowEvent* event) override;  // FormShow

private:
    void FormShow();
    void Apply();

    std::unique_ptr<Ui::TFormSettings> ui_;
    TSettingsFile file_;
    // Restore defaults was pressed: its effects beyond the shown controls (the remembered firmware
    // folders, the oscilloscope colours) wait for Apply, so Cancel changes nothing.
    bool defaultsPending_ = false;
};

// The one settings window; start-up creates it (third window) and sets this pointer, shutdown saves
// through it: FormSettings->SaveSettings(ProgramSettings).
extern TFormSettings* FormSettings;
