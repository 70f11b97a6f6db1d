/*
 * Ticks the TCP relay from a timer that runs from the window's construction on, shown or not. Each
 * tick adds the relay's lines to the log and passes its indicators on to the main window.
 */
#include "service/windows/UnitTCPServer.h"

#include "common/UnitSettings.h"
#include "common/windows/FormTexts.h"
#include "service/ServiceWindow.h"
#include "ui_UnitTCPServer.h"

#include <QTimer>

TFormTCPServer* FormTCPServer = nullptr;

TFormTCPServer::TFormTCPServer(QWidget* parent, TcpFrameSource& source)
    : QDialog(parent), ui_(std::make_unique<Ui::TFormTCPServer>()), relay_(source)
{
    ui_->setupUi(this);
    ui_->MemoTCPDebug->setMaximumBlockCount(kMemoLines);
    TimerTCPServer = new QTimer(this);
    TimerTCPServer->setObjectName("TimerTCPServer");
    TimerTCPServer->setInterval(kTickMs);
    connect(TimerTCPServer, &QTimer::timeout, this, &TFormTCPServer::TimerTCPServerTimer);
    FormCreate();
    // Started last, so that the first tick finds the form set up and translated.
    TimerTCPServer->start();
}

TFormTCPServer::~TFormTCPServer()
{
    TimerTCPServer->stop();
    if (FormTCPServer == this) FormTCPServer = nullptr;
}

void TFormTCPServer::FormCreate() { TranslateForm(this); }

void TFormTCPServer::TimerTCPServerTimer()
{
    // The setting is read afresh at each tick, so a change needs no restart.
    const TcpRelayView view = relay_.Tick(ProgramSettings.TCPTransferEnable);
    for (const std::string& line : view.lines) ui_->MemoTCPDebug->appendPlainText(QString::fromStdString(line));
    ServiceWin().ShowTcpStatus(view.active, view.transmit, view.receive, view.hint);
}
