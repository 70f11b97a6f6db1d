/*
 * Closes a fixed-size popup by two routes. Mouse press and leave belong to the text label, so the
 * dialog sees them through an event filter; key presses reach the dialog's own handler.
 */
#include "panels/windows/UnitControlPanelHelpForm.h"

#include "ui_UnitControlPanelHelpForm.h"

#include "common/windows/FormTexts.h"

#include <QEvent>
#include <QKeyEvent>

TControlPanelHelpForm::TControlPanelHelpForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint), ui_(std::make_unique<Ui::TControlPanelHelpForm>())
{
    ui_->setupUi(this);
    setFixedSize(kWidth, kHeight);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, p.color(QPalette::Base));
    setPalette(p);
    ui_->lbHelp->setAttribute(Qt::WA_Hover);
    ui_->lbHelp->installEventFilter(this);
    TranslateForm(this);
}

TControlPanelHelpForm::~TControlPanelHelpForm() = default;

bool TControlPanelHelpForm::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_->lbHelp && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::Leave)) {
        close();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TControlPanelHelpForm::keyPressEvent(QKeyEvent* event)
{
    // QDialog's handler is not called, so Escape and Enter close the window like other keys;
    // accepting keeps the key from the parent.
    event->accept();
    close();
}
