// The error journal's indicator on the main window: the "!" at the right end of the lower panel
// blinks red while errors wait unseen; a click on it opens the journal, which stops the blinking.
#include "shell/windows/Unit1.h"

#include "canopen/ErrorReporter.h"
#include "common/Colors.h"
#include "shell/windows/EventHook.h"
#include "shell/windows/UnitErrorsLog.h"
#include "ui_Unit1.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTimer>

namespace {

constexpr int kBlinkMs = 500;
constexpr uint32_t kBlinkColour = 0x0000FF;  // red (0xBBGGRR)

QColor ButtonFace() { return QApplication::palette().color(QPalette::Button); }

void SetLabelColour(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::Window, colour);
    label->setPalette(p);
}

}  // namespace

void TForm1::InitErrorsArea()
{
    NewErrorsTimer = new QTimer(this);
    NewErrorsTimer->setObjectName("NewErrorsTimer");
    NewErrorsTimer->setInterval(kBlinkMs);
    connect(NewErrorsTimer, &QTimer::timeout, this, &TForm1::NewErrorsTimerTimer);

    QLabel* label = ui_->lbErrors;
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setMinimumWidth(label->fontMetrics().horizontalAdvance("!") + 12);
    label->setAutoFillBackground(true);
    label->setCursor(Qt::PointingHandCursor);
    SetLabelColour(label, ButtonFace());
    label->setVisible(true);
    new EventHook(label, [this, label](QEvent* e) {
        if (e->type() != QEvent::MouseButtonRelease) return false;
        const auto* mouse = static_cast<QMouseEvent*>(e);
        if (mouse->button() != Qt::LeftButton || !label->rect().contains(mouse->position().toPoint())) return false;
        lbErrorsClick();
        return true;
    });
}

void TForm1::lbErrorsClick()
{
    if (ErrorsLogForm) ErrorsLogForm->exec();
}

void TForm1::NewErrorsTimerTimer()
{
    const QColor red = ColorFromBGR(kBlinkColour);
    QLabel* label = ui_->lbErrors;
    SetLabelColour(label, label->palette().color(QPalette::Window) == red ? ButtonFace() : red);
}

void TForm1::SetErrorsBlinking(bool blink)
{
    if (blink) {
        // The crash handler stopped the window's timers for good.
        if (!crashed_ && !NewErrorsTimer->isActive()) NewErrorsTimer->start();
        return;
    }
    NewErrorsTimer->stop();
    // Quiet means the colour of button faces, whatever the last blink left.
    SetLabelColour(ui_->lbErrors, ButtonFace());
}

void TForm1::StopErrorsBlinking()
{
    ErrorsJournal().StopBlinking();
    SetErrorsBlinking(false);
}
