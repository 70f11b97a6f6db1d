// "Генерация C-файла прошивальщика": turns a flash-programmer image (linker output, converted like
// the first programmer's) into a C source that embeds it as constant arrays, written next to the
// firmware file. The text comes from CSourceGenerator; this window loads, shows and saves.
#pragma once

#include "firmware/SectionList.h"

#include <QDialog>
#include <memory>
#include <string>

namespace Ui {
class TFormGenC;
}

class TFormGenC : public QDialog {
    Q_OBJECT
public:
    explicit TFormGenC(QWidget* parent = nullptr);
    ~TFormGenC() override;

    // Escape: refused like the close button while a generation runs.
    void reject() override;

    Ui::TFormGenC* ui() const { return ui_.get(); }

    void ButtonOpenClick();
    void btnGenClick();
    void CB_CPUTypeChange();

    // ---- state ----
    SectionList Sections;
    std::string OpenedPath;  // the firmware file loaded last
    bool Generating() const { return generating_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void AddLine(const std::string& line);
    // The open dialog's filter, the processor type's own first.
    QString Filter() const;

    std::unique_ptr<Ui::TFormGenC> ui_;
    int filterIndex_ = 1;
    bool generating_ = false;
};

// The one window, created at start-up.
extern TFormGenC* FormGenC;
