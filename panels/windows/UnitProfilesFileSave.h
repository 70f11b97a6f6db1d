// The small prompt for a profile file name: one edit, "ОК" and "Отмена". Callers put a text into
// Edit1, show it modally and take every result but Cancel as confirmation.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TFormProfilesFileName;
}

class TFormProfilesFileName : public QDialog {
    Q_OBJECT
public:
    explicit TFormProfilesFileName(QWidget* parent = nullptr);
    ~TFormProfilesFileName() override;

    Ui::TFormProfilesFileName* ui() const { return ui_.get(); }

    // Shows the prompt with the text, centred on the main window; the text typed, or none when
    // cancelled.
    bool Ask(QString& text);

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TFormProfilesFileName> ui_;
};
