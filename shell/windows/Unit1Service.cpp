// The main window's part of the device services: the TCP relay's status panel.
#include "shell/windows/Unit1.h"
#include "ui_Unit1.h"

#include <QPalette>

namespace {

// Shows the relay's state as label colours on one panel: lime for active, the window's shadow
// colour for idle. InitServiceArea sets the idle look, and each ShowTcpStatus call then repaints
// only what differs.
const QColor kLime(0, 255, 0);

// An unchanged colour returns early, so repeated status calls do not set the palette again.
void Colour(QLabel* label, const QColor& colour)
{
    QPalette p = label->palette();
    if (p.color(QPalette::WindowText) == colour) return;
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

}  // namespace

void TForm1::InitServiceArea()
{
    Ui::TForm1& u = *ui_;
    // A black panel with bold letters in the button-shadow colour until the relay's first tick.
    u.PanelTCPStatus->setAutoFillBackground(true);
    QPalette panel = u.PanelTCPStatus->palette();
    panel.setColor(QPalette::Window, Qt::black);
    u.PanelTCPStatus->setPalette(panel);
    for (QLabel* label : {u.LabelServerEna, u.LabelTCPTransmit, u.LabelTCPReceive}) {
        QFont font = label->font();
        font.setBold(true);
        label->setFont(font);
        Colour(label, ShadowColour());
    }
}

// Read from the window's palette on every call, so a changed palette takes effect with the next
// status.
QColor TForm1::ShadowColour() const { return palette().color(QPalette::Active, QPalette::Dark); }

void TForm1::ShowTcpStatus(bool listening, bool transmit, bool receive, const std::string& hint)
{
    Ui::TForm1& u = *ui_;
    u.PanelTCPStatus->setVisible(true);
    Colour(u.LabelServerEna, listening ? kLime : ShadowColour());
    Colour(u.LabelTCPTransmit, transmit ? kLime : ShadowColour());
    Colour(u.LabelTCPReceive, receive ? kLime : ShadowColour());
    const QString text = QString::fromStdString(hint);
    // The panel's tooltip stands for the labels' too, so all four must be set together.
    if (u.PanelTCPStatus->toolTip() != text) {
        u.PanelTCPStatus->setToolTip(text);
        for (QLabel* label : {u.LabelServerEna, u.LabelTCPTransmit, u.LabelTCPReceive}) label->setToolTip(text);
    }
}
