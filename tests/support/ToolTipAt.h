// The tooltip a pause of the mouse at a point of a widget brings up, as the application delivers
// it (empty when none shows). A tooltip once shown fades out only after a while: ask for a whole
// text's missing tooltip before a cut one's.
#pragma once

#include <QApplication>
#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

inline QString ToolTipAt(QWidget* widget, const QPoint& at)
{
    QToolTip::hideText();
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}
