// "Активация CAN-загрузчика": revives a device whose firmware does not start. While it runs, the
// window hands the driver the activation frame every 50 ms (BootloaderActivation.h); the device's
// CAN bootloader, seeing it during its first moments after power-up, brings up its programmer as a
// node of its own. It sends only between a start click and a stop click, closing or hiding.
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>

namespace Ui {
class TBootloaderActivatorForm;
}

class TBootloaderActivatorForm : public QDialog {
    Q_OBJECT
public:
    explicit TBootloaderActivatorForm(QWidget* parent = nullptr);
    ~TBootloaderActivatorForm() override;

    Ui::TBootloaderActivatorForm* ui() const { return ui_.get(); }

    void btnStartStopClick();
    // One send; the form timer runs it every 50 ms on the GUI thread.
    void Timer1Timer();

    QTimer* Timer1 = nullptr;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void FormCreate();
    void FormShow();
    void FormClose();

    std::unique_ptr<Ui::TBootloaderActivatorForm> ui_;
};

// The one window, created at start-up.
extern TBootloaderActivatorForm* BootloaderActivatorForm;
