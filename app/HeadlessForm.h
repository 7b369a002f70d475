#pragma once
// The main window's state on a headless event pump, installed as the application for as long as
// this object lives: zeroed program state, Form1 set, the 20 ms tick driving Timer_errorTimer.
// The command line runs on it; so do the tests and benchmarks.
#include <functional>
#include <memory>

#include "app/Unit1.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"

namespace dkf {

class HeadlessForm {
public:
    // clock: real time by default; a scaled clock makes the long waits short.
    explicit HeadlessForm(std::shared_ptr<Clock> clock = nullptr)
        : loop_(std::move(clock), /*echoErrors=*/false) {
        ResetGlobals();
        SetApplication(&loop_);
        form_ = std::make_unique<TForm1>();
        Form1 = form_.get();
        loop_.SetTickHandler([this] {
            form_->Timer_errorTimer(form_.get());
            if (onTick) onTick();
        });
    }
    ~HeadlessForm() {
        Form1 = nullptr;
        form_.reset();
        SetApplication(nullptr);
    }
    HeadlessForm(const HeadlessForm&) = delete;
    HeadlessForm& operator=(const HeadlessForm&) = delete;

    TForm1& form() { return *form_; }
    const TForm1& form() const { return *form_; }
    HeadlessEventLoop& loop() { return loop_; }
    const HeadlessEventLoop& loop() const { return loop_; }

    // Runs after every tick (a test acting at a chosen moment of a wait).
    std::function<void()> onTick;

private:
    HeadlessEventLoop loop_;
    std::unique_ptr<TForm1> form_;
};

}  // namespace dkf
