// An event filter made of a function: installed on the target and owned by it, so it goes with the
// widget. The function returns true for an event it has taken.
#pragma once

#include <QEvent>
#include <QObject>
#include <functional>
#include <utility>

class EventHook : public QObject {
public:
    EventHook(QObject* target, std::function<bool(QEvent*)> handler) : QObject(target), handler_(std::move(handler))
    {
        target->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return handler_(event); }

private:
    std::function<bool(QEvent*)> handler_;
};
