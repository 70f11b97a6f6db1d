// Acts on a modal window while the code under test waits in its exec(): each time a window of the
// wanted class is shown, the action runs on it once the modal loop has started. A window still
// open a bounded time after the action is closed (rejected) and the test fails, so a test never
// hangs in a modal loop.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

template <class Window>
class OnModal : public QObject {
public:
    explicit OnModal(std::function<void(Window*)> action, int boundMs = 5000) : action_(std::move(action)), boundMs_(boundMs)
    {
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~OnModal() override { QCoreApplication::instance()->removeEventFilter(this); }

    int Runs() const { return runs_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* window = qobject_cast<Window*>(watched); window && window->isWindow()) {
                QPointer<Window> shown(window);
                QTimer::singleShot(0, this, [this, shown] { Act(shown); });
            }
        return false;
    }

private:
    void Act(QPointer<Window> window)
    {
        if (!window || !window->isVisible()) return;
        ++runs_;
        const int run = runs_;
        action_(window);
        QTimer::singleShot(boundMs_, this, [this, window, run] {
            if (!window || !window->isVisible() || runs_ != run) return;
            ADD_FAILURE() << "a modal " << Window::staticMetaObject.className() << " stayed open";
            if (auto* dialog = qobject_cast<QDialog*>(window.data())) dialog->reject();
        });
    }

    std::function<void(Window*)> action_;
    int boundMs_;
    int runs_ = 0;
};
