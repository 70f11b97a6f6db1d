// The challenge window of the temporary access levels: it shows a six-digit challenge, takes the
// ten-digit response of the service department (shell/AccessCode.h) and records the grant's time
// window in the access record. It closes by itself after an hour.
#pragma once

#include <QDialog>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

namespace Ui {
class TFormTempAccessLevelPassword;
}
class QTimer;

class TFormTempAccessLevelPassword : public QDialog {
    Q_OBJECT
public:
    static constexpr int kCloseAfterSeconds = 3600;

    explicit TFormTempAccessLevelPassword(QWidget* parent = nullptr);
    ~TFormTempAccessLevelPassword() override;

    Ui::TFormTempAccessLevelPassword* ui() const { return ui_.get(); }

    // Runs the window modally; true when a valid response was given: the grant's times are then in
    // CurrentAccess and saved, and the main window's countdown runs. The caller sets the level.
    bool Execute();

    void FormShow();
    void Timer1Timer();
    // OK, and Enter in the response.
    void btnOkClick();
    void sbCopyToClipboardClick();
    void sbPasteFromClipboardClick();

    int32_t Challenge() const { return challenge_; }
    int32_t CloseCountdown() const { return closeCountdown_; }
    bool GrantAccepted() const { return accepted_; }

    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::unique_ptr<Ui::TFormTempAccessLevelPassword> ui_;
    std::mt19937 random_;
    int32_t challenge_ = 0;
    int32_t closeCountdown_ = kCloseAfterSeconds;
    bool accepted_ = false;
};

extern TFormTempAccessLevelPassword* FormTempAccessLevelPassword;
