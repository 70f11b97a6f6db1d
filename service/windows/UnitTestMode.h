// The test modes window "Режим тестирования": each page is one test of the controller on the
// current tab (inverter keys, ADC channels, the discrete input/output module, the position sensor);
// choosing a page switches the drive into that test. The test machine (service/TestStep.h) steps on
// the window's 10 ms timer; the three objects come from the active device profile.
//
// The window never leaves a drive in a test: a close, the access level falling to "Пользователь"
// and the end of the program take the drive through the initialisation (mode 0, test number 0) first;
// only a machine that failed (state 39) closes at once, with a warning. "Турбо" is off while the
// window is open.
#pragma once

#include "common/OperationLink.h"
#include "service/TestStep.h"

#include <QDialog>
#include <QIcon>
#include <functional>
#include <memory>

namespace Ui {
class TFormTestMode;
}
class QTimer;
class QToolButton;

class TFormTestMode : public QDialog, public TestModeView {
    Q_OBJECT
public:
    static constexpr int kTimerMs = 10;
    // The images of the input and output buttons.
    enum ButtonImage { kImageOff = 0, kImageOn = 1, kImagePending = 2 };

    explicit TFormTestMode(QWidget* parent = nullptr);
    ~TFormTestMode() override;

    Ui::TFormTestMode* ui() const { return ui_.get(); }
    TestStep& Machine() { return machine_; }

    // ---- handlers ----
    void Timer1Timer();
    void BitBtnResetClick();
    void BitBtnInStartClick();
    void BitBtnInStopClick();
    void ToolButtonInClick();
    void ToolButtonOutClick(QToolButton* button);
    void BitBtnAllOnClick();
    void BitBtnAllOffClick();
    void BitBtnPerOneClick();
    void BitBtnToLeftClick();
    void BitBtnToRightClick();

    // The program ends with the window open: the drive is taken out of its test here, stepping the
    // machine until it is (or it fails, or the time runs out), before the driver closes.
    void EndBeforeExit();
    // Between two steps of EndBeforeExit (the machine's tick); tests advance their bus clock here.
    std::function<void()> ExitPause;
    // The longest EndBeforeExit waits for the drive, in ms.
    static constexpr int kExitBudgetMs = 10000;

    // The image a button shows.
    static int Image(const QToolButton* button);
    // The outputs the user has set (bit i = output i).
    uint16_t OutputMask() const;

    QTimer* Timer1 = nullptr;

    // ---- what the machine shows ----
    int SelectedPage() const override;
    int AdcChannelCount() const override;
    void ShowState(const std::string& text) override;
    void ShowAdcValue(int channel, int32_t value) override;
    void ShowInputs(uint16_t mask) override;
    void ShowOutputs(uint16_t mask) override;
    void ShowPositionValue(uint32_t value) override;
    void CloseNow() override;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Escape closes like the title bar's button.
    void reject() override;

private:
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();
    // Binds the machine to the current node's three test objects; false (and a message) without.
    bool CheckTestsVConnect();
    // Asks the machine to take the drive out of its test and close; page 0 selected.
    void AskToClose();
    void SetImage(QToolButton* button, int image);
    // The output flags changed: the buttons whose flag differs from what the drive holds wait.
    void OutputsChanged(uint16_t mask);
    // A pattern over all outputs; refused with a beep while an output waits.
    void ChangeAllOutputs(uint16_t mask);
    bool AnyOutputPending() const;

    std::unique_ptr<Ui::TFormTestMode> ui_;
    TestStep machine_;
    OperationLink link_;
    QIcon images_[3];
    QToolButton* inputs_[16] = {};
    QToolButton* outputs_[16] = {};
    uint16_t outputFlags_ = 0;
    // What the position field showed last (for its colour); none before the first value.
    int64_t lastPosition_ = -1;
    // The machine has taken the drive out of its test: the close may go on.
    bool closeAllowed_ = false;
};

// The one window, created at start-up.
extern TFormTestMode* FormTestMode;
