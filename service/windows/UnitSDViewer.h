// The viewer of a text file from the SD card: the file's text (windows-1251) beside the SD window,
// its card path as caption; Esc closes it.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TFormSDViewer;
}

class TFormSDViewer : public QDialog {
    Q_OBJECT
public:
    explicit TFormSDViewer(QWidget* parent = nullptr);
    ~TFormSDViewer() override;

    Ui::TFormSDViewer* ui() const { return ui_.get(); }
    // Shows the text, placed beside `beside` on its screen.
    void ShowText(const QString& text, const QString& caption, QWidget* beside);

private:
    std::unique_ptr<Ui::TFormSDViewer> ui_;
};

extern TFormSDViewer* FormSDViewer;
