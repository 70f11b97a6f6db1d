// "Выберите версию прошивальщика": asks which programmer to use when neither the active profile
// nor the device's bootloader objects tell. Modal; it can only be left through its two buttons.
#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class TFormSelectFLP;
}

class TFormSelectFLP : public QDialog {
    Q_OBJECT
public:
    explicit TFormSelectFLP(QWidget* parent = nullptr);
    ~TFormSelectFLP() override;

    Ui::TFormSelectFLP* ui() const { return ui_.get(); }

    void btnV1Click() { done(1); }
    void Button1Click() { done(2); }

protected:
    // No close button and no Esc: the choice is one of the two buttons.
    void reject() override {}
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::TFormSelectFLP> ui_;
};

// The one window, created at start-up.
extern TFormSelectFLP* FormSelectFLP;
