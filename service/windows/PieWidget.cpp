/*
 * Draws a white disc with a blue sector in the largest centred square that fits; a new angle
 * triggers the repaint.
 */
#include "service/windows/PieWidget.h"

#include <QPainter>
#include <algorithm>

void TPieWidget::SetAngle(int degrees)
{
    if (degrees == angle_) return;
    angle_ = degrees;
    update();
}

void TPieWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // 100 x 60 gives side 58 at (21, 1).
    const int side = std::max(0, std::min(width(), height()) - 2);
    const QRect box((width() - side) / 2, (height() - side) / 2, side, side);
    p.setPen(Qt::black);
    p.setBrush(Qt::white);
    p.drawEllipse(box);
    p.setBrush(QColor(0, 0, 255));
    // Qt counts in sixteenths of a degree.
    p.drawPie(box, 0, angle_ * 16);
}
