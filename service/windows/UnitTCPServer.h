// The TCP relay's window: its log of what the relay did, and the relay's 100 ms tick, which runs
// from start-up whether the window is shown or not (the server follows the setting
// "Разрешить обмен данными по TCP"). The tick's indicators go to the main window's status panel
// through ServiceWindow. Destroying the window closes the listener and every connection.
#pragma once

#include "service/TcpRelay.h"

#include <QDialog>
#include <memory>

namespace Ui {
class TFormTCPServer;
}
class QTimer;

class TFormTCPServer : public QDialog {
    Q_OBJECT
public:
    // Lines the log keeps; older ones go.
    static constexpr int kMemoLines = 5000;
    static constexpr int kTickMs = 100;

    explicit TFormTCPServer(QWidget* parent = nullptr, TcpFrameSource& source = DriverTcpSource());
    ~TFormTCPServer() override;

    Ui::TFormTCPServer* ui() const { return ui_.get(); }
    TcpRelay& Relay() { return relay_; }

    // The tick (TimerTCPServer).
    void TimerTCPServerTimer();

    QTimer* TimerTCPServer = nullptr;

private:
    void FormCreate();

    std::unique_ptr<Ui::TFormTCPServer> ui_;
    TcpRelay relay_;
};

// The one window, created at start-up.
extern TFormTCPServer* FormTCPServer;
