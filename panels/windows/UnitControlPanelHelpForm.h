// The panel designer's help: a small frameless window with the designer's mouse and key rules. It
// closes on any key, on a click on its text and when the mouse leaves its text.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TControlPanelHelpForm;
}

class TControlPanelHelpForm : public QDialog {
    Q_OBJECT
public:
    explicit TControlPanelHelpForm(QWidget* parent = nullptr);
    ~TControlPanelHelpForm() override;
    Ui::TControlPanelHelpForm* ui() const { return ui_.get(); }

    static constexpr int kWidth = 471;
    static constexpr int kHeight = 143;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::unique_ptr<Ui::TControlPanelHelpForm> ui_;
};
