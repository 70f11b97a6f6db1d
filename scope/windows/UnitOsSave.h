// "Сохранение осцилограмм": keeps the oscillogram shown as a BMP or PNG picture with the channel grid,
// or as a CSV table of the screen's points or of the whole day; a description of the channels and
// the recording, which the user may extend, is written beside every file (file name + ".txt").
#pragma once

#include <QDialog>
#include <memory>
#include <string>
#include <vector>

namespace Ui {
class TFormOsSave;
}
class TScopePage;

class TFormOsSave : public QDialog {
    Q_OBJECT
public:
    TFormOsSave(TScopePage& page, QWidget* parent = nullptr);
    ~TFormOsSave() override;

    Ui::TFormOsSave* ui() const { return ui_.get(); }

    // Prepares the window for the oscillogram shown (run by showing it).
    void FormShow();
    // The description of the channels and the recording.
    std::vector<std::string> FillDescription() const;
    // "Сохранить": asks for the file of the chosen kind, writes it and its description, closes.
    void ButtonSavePic();
    void ButtonCancelClick();
    void RadioButtonPicClick();
    void RadioButtonPNGClick();
    void RadioButtonExcelClick();
    void OnScreenClick();
    void AllDataClick();
    void rbTabSeparatorClick();
    void rbSymbolClick();

    QString InitialDir;  // the save dialog's folder: that of the last file saved

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;

private:
    // The seven properties kept in "FormStorage.ini" between runs.
    void RestoreProperties();
    void StoreProperties() const;

    std::unique_ptr<Ui::TFormOsSave> ui_;
    TScopePage& page_;
};

// The one save window, created with the program's windows.
extern TFormOsSave* FormOsSave;
