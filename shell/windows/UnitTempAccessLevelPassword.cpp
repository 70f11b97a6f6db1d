/*
 * Grants a temporary access level by challenge and response. Each showing draws a new challenge,
 * stops the main window's countdown and starts Timer1, which closes the window when its own count
 * runs out. btnOkClick decodes the response into a challenge and a number of minutes, and a match
 * writes the grant's times to CurrentAccess and saves them. Every ending passes through done(),
 * which reads accepted_ to decide whether the countdown stopped by FormShow must resume, so
 * accepted_ has to be set before accept().
 */
#include "shell/windows/UnitTempAccessLevelPassword.h"

#include "common/Dialogs.h"
#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "common/Logger.h"
#include "common/Numbers.h"
#include "shell/AccessCode.h"
#include "shell/windows/Unit1.h"
#include "shell/windows/UnitAskForPassword.h"
#include "canopen/AccessLevels.h"
#include "ui_UnitTempAccessLevelPassword.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QTimer>
#include <chrono>

TFormTempAccessLevelPassword* FormTempAccessLevelPassword = nullptr;

namespace {

constexpr int kResponseLength = 11;  // five digits, "-", five digits
constexpr int kPasteMax = 15;

}  // namespace

TFormTempAccessLevelPassword::TFormTempAccessLevelPassword(QWidget* parent)
    : QDialog(parent), ui_(std::make_unique<Ui::TFormTempAccessLevelPassword>()),
      random_(static_cast<std::mt19937::result_type>(std::chrono::system_clock::now().time_since_epoch().count()))
{
    ui_->setupUi(this);
    setModal(true);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(1000);
    connect(Timer1, &QTimer::timeout, this, &TFormTempAccessLevelPassword::Timer1Timer);
    connect(ui_->btnOk, &QPushButton::clicked, this, &TFormTempAccessLevelPassword::btnOkClick);
    connect(ui_->editPassword, &QLineEdit::returnPressed, this, &TFormTempAccessLevelPassword::btnOkClick);
    connect(ui_->sbCopyToClipboard, &QToolButton::clicked, this, &TFormTempAccessLevelPassword::sbCopyToClipboardClick);
    connect(ui_->sbPasteFromClipboard, &QToolButton::clicked, this,
            &TFormTempAccessLevelPassword::sbPasteFromClipboardClick);
    // Mouse events go to the edit and not to the dialog, so eventFilter sees them only through
    // this registration.
    ui_->editPassword->installEventFilter(this);
    TranslateForm(this);
}

TFormTempAccessLevelPassword::~TFormTempAccessLevelPassword()
{
    if (FormTempAccessLevelPassword == this) FormTempAccessLevelPassword = nullptr;
}

bool TFormTempAccessLevelPassword::Execute()
{
    // FormShow resets accepted_ while exec() is showing the window, so a grant from an earlier run
    // is not returned again.
    exec();
    return accepted_;
}

void TFormTempAccessLevelPassword::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFormTempAccessLevelPassword::FormShow()
{
    closeCountdown_ = kCloseAfterSeconds;
    Timer1->start();
    accepted_ = false;
    // Only an accepted response starts the countdown again.
    if (Form1) Form1->TempAccessLevelTimer->stop();
    // Both bounds of the distribution are inclusive, hence the limit less one. The text is padded
    // with zeros to six digits: 42 is shown as 000042.
    challenge_ = std::uniform_int_distribution<int32_t>(0, kAccessChallengeLimit - 1)(random_);
    ui_->editPuzzle->setText(QString::fromStdString(FormatC("%.6d", challenge_)));
    ui_->editPassword->clear();
    ui_->editPassword->setFocus();
    ui_->statusLabel->clear();
}

void TFormTempAccessLevelPassword::Timer1Timer()
{
    // The label first changes after one second, to 3599; the tick that reaches 0 rejects the
    // window instead of showing it.
    --closeCountdown_;
    if (closeCountdown_ > 0) {
        ui_->statusLabel->setText(
            QString::fromStdString(FormatTranslated("Окно закроется через %d сек", closeCountdown_)));
        return;
    }
    Timer1->stop();
    reject();
}

void TFormTempAccessLevelPassword::btnOkClick()
{
    const QString text = ui_->editPassword->text();
    // A response of any other length is ignored without a message, and what was typed stays in the
    // edit.
    if (text.size() != kResponseLength) return;
    int32_t challenge = -1, minutes = 0;
    const std::string digits = AccessResponseDigits(text.toStdString());
    // The challenge decoded from the response must equal the one on show, so a response made for a
    // different challenge is refused. The initial -1 can match no drawn challenge, as those start
    // at 0.
    if (!digits.empty() && TransformAccessDigits(digits, challenge, minutes) && challenge == challenge_) {
        // Stopped before the message is shown, so that no tick can reject the window once the
        // response has been accepted.
        Timer1->stop();
        accepted_ = true;
        LogLineF(4, "TFormTempAccessLevelPassword: granted for %d minutes", minutes);
        MessageBox(QString::fromStdString(FormatTranslated("Время действия режима временного доступа: %.2f час",
                       minutes / 60.0)),
                   QString(), MsgButtons::Ok, MsgIcon::Information, this);
        // The clock is read after the message, and its unit is the day: 90 minutes are 1.5 hours,
        // so 0.0625 is added to GrantTime and SecondsLeft becomes 5400. All three fields are set
        // before the record is saved and the countdown starts.
        CurrentAccess.GrantTime = AccessClock();
        CurrentAccess.ExpiryTime = CurrentAccess.GrantTime + (minutes / 60.0) / 24.0;
        CurrentAccess.SecondsLeft = minutes * 60;
        SaveAccessBlock();
        if (Form1) Form1->TempAccessLevelTimer->start();
        accept();
        return;
    }
    LogLine(3, "TFormTempAccessLevelPassword: wrong response");
    RefuseTypedPassword(ui_->editPassword, this);
}

void TFormTempAccessLevelPassword::done(int result)
{
    // accept(), reject() and closing the window all arrive here, so the timer never outlives the
    // showing.
    Timer1->stop();
    // A temporary level that was running when the window opened goes on counting down: without
    // this it would never end until the next start.
    if (!accepted_ && IsTemporaryLevel(CurrentAccess.Level) && Form1) Form1->TempAccessLevelTimer->start();
    QDialog::done(result);
}

bool TFormTempAccessLevelPassword::eventFilter(QObject* watched, QEvent* event)
{
    // A click beyond the digits typed so far (at the field's right end, say) would leave the cursor
    // behind the mask's blanks, where typing is ignored: it goes to the first blank instead.
    if (watched == ui_->editPassword && event->type() == QEvent::MouseButtonRelease) {
        // The press has already placed the cursor when the release arrives. With "_" as the blank
        // and "123" typed, the first blank is at 3, so a click at 8 moves the cursor back to 3. A
        // selection is left alone.
        QLineEdit* edit = ui_->editPassword;
        const QString mask = edit->inputMask();
        const QChar blank = mask.contains(';') ? mask.at(mask.lastIndexOf(';') + 1) : QChar(' ');
        const int firstFree = edit->displayText().indexOf(blank);
        if (!edit->hasSelectedText() && firstFree >= 0 && edit->cursorPosition() > firstFree)
            edit->setCursorPosition(firstFree);
    }
    return QDialog::eventFilter(watched, event);
}

void TFormTempAccessLevelPassword::sbCopyToClipboardClick()
{
    QGuiApplication::clipboard()->setText(ui_->editPuzzle->text());
}

void TFormTempAccessLevelPassword::sbPasteFromClipboardClick()
{
    // The cut is longer than either accepted form, so an overlong text still fails both length
    // checks instead of passing by its first characters.
    const QString text = QGuiApplication::clipboard()->text().left(kPasteMax);
    auto digitsAt = [&text](int from, int to) {
        for (int i = from; i < to; ++i)
            if (text[i] < QChar('0') || text[i] > QChar('9')) return false;
        return true;
    };
    // The length is tested first, which keeps the indexes of digitsAt in range; its end is
    // exclusive. 1234567890 becomes 12345-67890, and a text in neither form leaves the edit
    // unchanged.
    if (text.size() == 10 && digitsAt(0, 10))
        ui_->editPassword->setText(text.left(5) + "-" + text.mid(5));
    else if (text.size() == kResponseLength && text[5] == '-' && digitsAt(0, 5) && digitsAt(6, 11))
        ui_->editPassword->setText(text);
}
