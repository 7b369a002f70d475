#pragma once
// A small event filter that calls a function: watches one object's events without subclassing
// its widget. It is a child of the watched object and goes with it.
#include <QEvent>
#include <QObject>
#include <functional>

namespace dkf::ui {

class EventHook : public QObject {
public:
    // fn returns true to swallow the event.
    using Fn = std::function<bool(QEvent*)>;
    static void Install(QObject* target, Fn fn) { new EventHook(target, std::move(fn)); }

protected:
    bool eventFilter(QObject*, QEvent* event) override { return fn_(event); }

private:
    EventHook(QObject* target, Fn fn) : QObject(target), fn_(std::move(fn)) {
        target->installEventFilter(this);
    }
    Fn fn_;
};

}  // namespace dkf::ui
