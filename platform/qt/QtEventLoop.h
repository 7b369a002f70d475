#pragma once
// Event pump on Qt: the window's events, a 20 ms QTimer as the tick, and hand-overs from other
// threads woken by a queued call. WaitMessage blocks in Qt until the next event; while a wait
// holds the tick, the tick timer guarantees a wake-up at least every 20 ms, and otherwise it does
// not run at all.
#include <QObject>
#include <QTimer>
#include <functional>
#include <string>

#include "platform/EventLoop.h"

namespace dkf {

class QtEventLoop final : public QObject, public EventLoop {
    Q_OBJECT
public:
    QtEventLoop();
    ~QtEventLoop() override;

    void ProcessMessages() override;
    void WaitMessage() override;
    void Sleep(int ms) override;
    void ShowException(const std::string& message) override;
    std::int64_t NowMs() override;

    // Error display without a message box (the command line, tests).
    void SetQuietErrors(bool quiet) { quietErrors_ = quiet; }
    // Shows errors through fn instead of a message box (tests watch what the operator sees).
    void SetErrorDisplay(std::function<void(const std::string&)> fn) {
        errorDisplay_ = std::move(fn);
    }

protected:
    void Wake() override;
    void TickHeld(bool held) override;

private:
    QTimer tick_;
    bool quietErrors_ = false;
    std::function<void(const std::string&)> errorDisplay_;
};

}  // namespace dkf
