// The level window: choosing a level (a password for "Наладчик" and "Мастер", a response code for
// the temporary levels), changing the password of the level in use and whether it is asked for at
// start.
#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/windows/WidgetHelpers.h"
#include "common/Logger.h"
#include "shell/windows/UnitAccessLevel.h"
#include "shell/windows/UnitAskForPassword.h"
#include "shell/windows/UnitTempAccessLevelPassword.h"
#include "ui_UnitAccessLevel.h"

#include <QButtonGroup>
#include <QLayout>
#include <algorithm>
#include <cstring>

// Lets the user move between access levels and edit the settings of a password level, with
// CurrentAccess as the shared state. Each opening resets the fields from it; a click on a level
// asks for the password or code and, once granted, stores the level with SaveAccessBlock. A
// temporary level then closes the window, while a password level keeps it open for
// ButtonSaveSettingsClick.
TFormAccessLevel* FormAccessLevel = nullptr;

TFormAccessLevel::TFormAccessLevel(QWidget* parent) : QDialog(parent), ui_(std::make_unique<Ui::TFormAccessLevel>())
{
    ui_->setupUi(this);
    setModal(true);
    items_ = new QButtonGroup(this);
    items_->setObjectName("RadioGroupAccessLevelItems");
    // The index becomes the button's id and is compared with the ACCESS_ constants, so this order
    // must match their values.
    QRadioButton* const buttons[kAccessLevelCount] = {ui_->RadioItemUser, ui_->RadioItemAdjuster, ui_->RadioItemMaster,
                                                       ui_->RadioItemTempAdjuster, ui_->RadioItemTempMaster};
    for (int i = 0; i < kAccessLevelCount; ++i) items_->addButton(buttons[i], i);
    // idClicked follows clicks only, so SetItemIndex can move the selection without asking for a
    // password.
    connect(items_, &QButtonGroup::idClicked, this, &TFormAccessLevel::RadioGroupAccessLevelClick);
    connect(ui_->ButtonSaveSettings, &QPushButton::clicked, this, &TFormAccessLevel::ButtonSaveSettingsClick);
    // Tied to user actions only: the clearing and ticking in FormShow leave the button disabled.
    auto enableSave = [this] { ui_->ButtonSaveSettings->setEnabled(true); };
    connect(ui_->CheckBoxAskForPassword, &QCheckBox::clicked, this, enableSave);
    connect(ui_->EditNewPassword, &QLineEdit::textEdited, this, enableSave);
    connect(ui_->EditRepeatPassword, &QLineEdit::textEdited, this, enableSave);
    TranslateForm(this);
}

TFormAccessLevel::~TFormAccessLevel()
{
    if (FormAccessLevel == this) FormAccessLevel = nullptr;
}

void TFormAccessLevel::Execute() { exec(); }

void TFormAccessLevel::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormAccessLevel::FormShow()
{
    ui_->ButtonSaveSettings->setEnabled(false);
    // An out-of-range level falls back to the user level, since the value serves as a button id
    // right after.
    if (CurrentAccess.Level >= kAccessLevelCount) CurrentAccess.Level = ACCESS_USER;
    SetItemIndex(CurrentAccess.Level);
    ui_->EditNewPassword->clear();
    ui_->EditRepeatPassword->clear();
    ui_->CheckBoxAskForPassword->setChecked(CurrentAccess.AskPassword != 0);
    ApplyLayout();
}

int TFormAccessLevel::ItemIndex() const { return items_->checkedId(); }

void TFormAccessLevel::SetItemIndex(int item)
{
    if (QAbstractButton* button = items_->button(item)) {
        button->setChecked(true);
        button->setFocus();
    }
}

void TFormAccessLevel::ApplyLayout()
{
    const int level = CurrentAccess.Level;
    const bool passwordLevel = level == ACCESS_ADJUSTER || level == ACCESS_MASTER;
    ui_->GroupBoxChangePassword->setVisible(passwordLevel);
    ui_->CheckBoxAskForPassword->setVisible(passwordLevel);
    ui_->ButtonSaveSettings->setVisible(passwordLevel);
    // Small or large, the window (whose layout fixes its size) is as wide as its title where the
    // screen has room.
    const QMargins margins = layout()->contentsMargins();
    // With a title 300 wide and margins of 9 on each side the group gets at least 282.
    const int title = std::min(WindowTitleWidth(this), WindowClientRoom(this).width());
    ui_->RadioGroupAccessLevel->setMinimumWidth(std::max(0, title - margins.left() - margins.right()));
    adjustSize();
}

void TFormAccessLevel::RadioGroupAccessLevelClick(int item)
{
    // A click on the level already in use changes nothing and leaves the window open.
    if (item < 0 || item >= kAccessLevelCount || item == CurrentAccess.Level) return;
    LogLineF(4, "TFormAccessLevel: level %d chosen at level %d", item, CurrentAccess.Level);
    if (item == ACCESS_USER) {
        CurrentAccess.Level = ACCESS_USER;
        SaveAccessBlock();
        accept();
        return;
    }
    bool granted = false;
    // A missing password or code window counts as a refusal.
    if (item == ACCESS_ADJUSTER || item == ACCESS_MASTER)
        granted = FormAskForPassword && FormAskForPassword->Ask(LevelDigest(CurrentAccess, item));
    else
        granted = FormTempAccessLevelPassword && FormTempAccessLevelPassword->Execute();
    // The click has already moved the radio mark, so it goes back to the level still in use before
    // the window closes.
    if (!granted) {
        SetItemIndex(CurrentAccess.Level);
        reject();
        return;
    }
    CurrentAccess.Level = static_cast<uint8_t>(item);
    SaveAccessBlock();
    if (IsTemporaryLevel(item)) {
        accept();
        return;
    }
    // The password level is in use: its password and ask flag may be changed now.
    ApplyLayout();
    // Enabled without any edit, so the user can finish here with the password unchanged.
    ui_->ButtonSaveSettings->setEnabled(true);
}

void TFormAccessLevel::ButtonSaveSettingsClick()
{
    const int level = CurrentAccess.Level;
    if (level != ACCESS_ADJUSTER && level != ACCESS_MASTER) {
        accept();
        return;
    }
    const QString typed = ui_->EditNewPassword->text();
    // Two empty fields keep the old password and save only the ask flag. One filled field is
    // enough to require a match, so "abc" against an empty repeat is refused.
    if (!typed.isEmpty() || !ui_->EditRepeatPassword->text().isEmpty()) {
        if (typed != ui_->EditRepeatPassword->text()) {
            ShowError(TranslateText("Пароли не совпадают"), TranslateText("Ошибка"), this);
            return;
        }
        const AccessDigest digest = PasswordDigest(typed.toStdString());
        // The start-up would take such a record for damaged and reset both passwords.
        if (!DigestStorable(digest)) {
            ShowError(TranslateText("Этот пароль нельзя сохранить. Выберите другой пароль."), TranslateText("Ошибка"), this);
            return;
        }
        // The copy takes the digest's full size, so both password fields must be at least that
        // long.
        std::memcpy(level == ACCESS_ADJUSTER ? CurrentAccess.Password1 : CurrentAccess.Password2, digest.data(),
                    digest.size());
        LogLineF(4, "TFormAccessLevel: password of level %d changed", level);
    }
    CurrentAccess.AskPassword = ui_->CheckBoxAskForPassword->isChecked() ? 1 : 0;
    SaveAccessBlock();
    accept();
}

// accept and reject both end here, so onClosed runs however the dialog is finished, after the base
// class has hidden it and set the result.
void TFormAccessLevel::done(int result)
{
    QDialog::done(result);
    if (onClosed) onClosed();
}
