/*
 * Puts the engine's pictures on the widget and turns the widget's events into engine calls. Mouse
 * positions go over in widget coordinates, and a new size or a new engine makes the engine resize
 * its bitmaps. The scroll position lives in the attached bar or, without one, in position_; either
 * way a change ends in the engine's ScrollBarChange. With no engine set, events are dropped and
 * the area is painted black.
 */
#include "scope/windows/ScopePaintBox.h"

#include "scope/Oscilloscope.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

ScopePaintBox::ScopePaintBox(QWidget* parent) : QWidget(parent)
{
    // Qt no longer clears the background before a paint, so paintEvent has to cover the area
    // itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(100, 100);
}

void ScopePaintBox::SetEngine(Toscilloscope* engine)
{
    engine_ = engine;
    if (engine_) engine_->ResizeBitmaps();
    update();
}

void ScopePaintBox::SetScrollBar(QScrollBar* bar)
{
    bar_ = bar;
    if (!bar_) return;
    bar_->setRange(kScopeScrollMin, kScopeScrollMax);
    // The range and value are set before the connection is made, so taking over the stored
    // position does not call the engine.
    bar_->setValue(position_);
    connect(bar_, &QScrollBar::valueChanged, this, [this](int) {
        if (engine_) engine_->ScrollBarChange();
    });
}

int ScopePaintBox::ScrollPosition() const { return bar_ ? bar_->value() : position_; }

void ScopePaintBox::SetScrollPosition(int position)
{
    if (bar_) {
        bar_->setValue(position);  // a change reaches the engine through valueChanged
        return;
    }
    // Without a bar this does what the bar would do itself: limit the value to the range and
    // report only a real change.
    position = std::clamp(position, kScopeScrollMin, kScopeScrollMax);
    if (position == position_) return;
    position_ = position;
    if (engine_) engine_->ScrollBarChange();
}

void ScopePaintBox::SetScrollEnabled(bool enabled)
{
    if (bar_) bar_->setEnabled(enabled);
}

void ScopePaintBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (!engine_ || engine_->TraceImage().isNull()) {
        p.fillRect(rect(), Qt::black);
        return;
    }
    // Paint comes before the images are read, as it brings them up to date.
    engine_->Paint();
    p.drawImage(0, 0, engine_->TraceImage());
    // The status picture is aligned to the bottom edge over the traces: in a widget 400 high, a
    // status 20 high starts at y = 380.
    p.drawImage(0, height() - engine_->StatusImage().height(), engine_->StatusImage());
}

namespace {

ScopeButton ButtonOf(Qt::MouseButton b)
{
    return b == Qt::LeftButton ? ScopeButton::Left : b == Qt::RightButton ? ScopeButton::Right : ScopeButton::Other;
}

}  // namespace

void ScopePaintBox::mousePressEvent(QMouseEvent* event)
{
    if (engine_) engine_->MouseDown(ButtonOf(event->button()), event->position().toPoint().x(), event->position().toPoint().y());
}

void ScopePaintBox::mouseReleaseEvent(QMouseEvent*)
{
    if (engine_) engine_->MouseUp();
}

void ScopePaintBox::mouseMoveEvent(QMouseEvent* event)
{
    if (!engine_) return;
    const QPoint at = event->position().toPoint();
    // A move event carries no single causing button, so the held buttons are read from buttons().
    engine_->MouseMove(at.x(), at.y(), event->buttons() & Qt::LeftButton, event->buttons() & Qt::RightButton);
}

void ScopePaintBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (engine_) engine_->ResizeBitmaps();
}
