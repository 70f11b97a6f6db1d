/*
 * Checks a typed password against a digest. Ask stores the expected digest and enters exec(),
 * whose show event empties the edit through FormShow. The button and Enter both reach btnOkClick,
 * which either ends the dialog as accepted or leaves it open after RefuseTypedPassword, a helper
 * the temporary access window uses too.
 */
#include "shell/windows/UnitAskForPassword.h"

#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Logger.h"
#include "ui_UnitAskForPassword.h"

TFormAskForPassword* FormAskForPassword = nullptr;

TFormAskForPassword::TFormAskForPassword(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFormAskForPassword>())
{
    ui_->setupUi(this);
    setModal(true);
    connect(ui_->btnOk, &QPushButton::clicked, this, &TFormAskForPassword::btnOkClick);
    connect(ui_->EditPassword, &QLineEdit::returnPressed, this, &TFormAskForPassword::btnOkClick);
    TranslateForm(this);
}

TFormAskForPassword::~TFormAskForPassword()
{
    if (FormAskForPassword == this) FormAskForPassword = nullptr;
}

bool TFormAskForPassword::Ask(const AccessDigest& expected)
{
    expected_ = expected;
    accepted_ = false;
    exec();
    return accepted_;
}

void TFormAskForPassword::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormAskForPassword::FormShow()
{
    accepted_ = false;
    ui_->EditPassword->clear();
    ui_->EditPassword->setFocus();
}

void TFormAskForPassword::btnOkClick()
{
    // Only digests are compared, the typed one being made from the text as UTF-8. The flag is set
    // before accept() because Ask returns accepted_, not the result of exec().
    if (PasswordDigest(ui_->EditPassword->text().toStdString()) == expected_) {
        accepted_ = true;
        accept();
        return;
    }
    LogLine(3, "TFormAskForPassword: wrong password");
    RefuseTypedPassword(ui_->EditPassword, this);
}

void RefuseTypedPassword(QLineEdit* edit, QWidget* parent)
{
    MessageBox(TranslateText("Попробуйте ввести пароль снова."), TranslateText("Неверный пароль"), MsgButtons::Ok,
               MsgIcon::Warning, parent);
    edit->clear();
    edit->setFocus();
}
