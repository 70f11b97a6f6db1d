// The password prompt: the level window and the start-up ask for the password of a level and
// compare its digest with the one stored for that level.
#pragma once

#include "canopen/AccessLevels.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TFormAskForPassword;
}
class QLineEdit;

class TFormAskForPassword : public QDialog {
    Q_OBJECT
public:
    explicit TFormAskForPassword(QWidget* parent = nullptr);
    ~TFormAskForPassword() override;

    Ui::TFormAskForPassword* ui() const { return ui_.get(); }

    // Runs the window modally; true when a password whose digest is `expected` was typed. A wrong
    // password asks again; closing the window otherwise gives false.
    bool Ask(const AccessDigest& expected);

    void FormShow();
    // OK, and Enter in the edit.
    void btnOkClick();
    bool PasswordAccepted() const { return accepted_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TFormAskForPassword> ui_;
    AccessDigest expected_{};
    bool accepted_ = false;
};

extern TFormAskForPassword* FormAskForPassword;

// A typed password or response that was not accepted: the message, and the edit emptied and
// focused for another try.
void RefuseTypedPassword(QLineEdit* edit, QWidget* parent);
