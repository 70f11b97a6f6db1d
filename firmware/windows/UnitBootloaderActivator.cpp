#include "firmware/windows/UnitBootloaderActivator.h"

#include "common/Language.h"
#include "common/windows/FormTexts.h"
#include "firmware/BootloaderActivation.h"
#include "ui_UnitBootloaderActivator.h"

#include <QCloseEvent>

TBootloaderActivatorForm* BootloaderActivatorForm = nullptr;

TBootloaderActivatorForm::TBootloaderActivatorForm(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint), ui_(std::make_unique<Ui::TBootloaderActivatorForm>())
{
    ui_->setupUi(this);
    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kActivationPeriodMs);
    // The bootloader listens for 100 ms only: a coarse timer (up to 5 % late, on a busy GUI thread
    // more) would stretch the period the device relies on.
    Timer1->setTimerType(Qt::PreciseTimer);
    connect(Timer1, &QTimer::timeout, this, &TBootloaderActivatorForm::Timer1Timer);
    connect(ui_->btnStartStop, &QPushButton::clicked, this, &TBootloaderActivatorForm::btnStartStopClick);
    FormCreate();
}

TBootloaderActivatorForm::~TBootloaderActivatorForm()
{
    if (BootloaderActivatorForm == this) BootloaderActivatorForm = nullptr;
}

void TBootloaderActivatorForm::FormCreate() { TranslateForm(this); }

void TBootloaderActivatorForm::FormShow() { ui_->btnStartStop->setText(TranslateText("Старт")); }

void TBootloaderActivatorForm::FormClose() { Timer1->stop(); }

void TBootloaderActivatorForm::showEvent(QShowEvent* event)
{
    FormShow();
    QDialog::showEvent(event);
}

void TBootloaderActivatorForm::hideEvent(QHideEvent* event)
{
    // A window out of sight sends nothing: the next show offers "Старт" again.
    Timer1->stop();
    QDialog::hideEvent(event);
}

void TBootloaderActivatorForm::closeEvent(QCloseEvent* event)
{
    FormClose();
    QDialog::closeEvent(event);
}

void TBootloaderActivatorForm::btnStartStopClick()
{
    if (!Timer1->isActive()) {
        Timer1->start();
        ui_->btnStartStop->setText(TranslateText("Стоп"));
    } else {
        Timer1->stop();
        ui_->btnStartStop->setText(TranslateText("Старт"));
    }
}

void TBootloaderActivatorForm::Timer1Timer() { SendActivationFrame(); }
