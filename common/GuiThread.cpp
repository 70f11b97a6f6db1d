/*
 * Hands work to the application object's thread, or runs it at once when no application exists.
 */
#include "common/GuiThread.h"

#include <QCoreApplication>
#include <QThread>

void RunOnGuiThread(std::function<void()> work)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        work();
        return;
    }
    // Queued even from the GUI thread itself, so the work never runs inside this call.
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

bool IsGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void ProcessPostedGuiWork()
{
    if (QCoreApplication::instance() && IsGuiThread()) QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
}
