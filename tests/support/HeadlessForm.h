#pragma once
// The main window's state on a headless event pump, installed as the application for as long as
// this object lives: zeroed program state, Form1 set, the 20 ms tick driving Timer_errorTimer.
#include <functional>
#include <memory>

#include "app/Unit1.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"

namespace dkftest {

class HeadlessForm {
public:
    // clock: real time by default; a scaled clock makes the long waits short.
    explicit HeadlessForm(std::shared_ptr<dkf::Clock> clock = nullptr)
        : loop_(std::move(clock), /*echoErrors=*/false) {
        dkf::ResetGlobals();
        dkf::SetApplication(&loop_);
        form_ = std::make_unique<dkf::TForm1>();
        dkf::Form1 = form_.get();
        loop_.SetTickHandler([this] {
            form_->Timer_errorTimer(form_.get());
            if (onTick) onTick();
        });
    }
    ~HeadlessForm() {
        dkf::Form1 = nullptr;
        form_.reset();
        dkf::SetApplication(nullptr);
    }
    HeadlessForm(const HeadlessForm&) = delete;
    HeadlessForm& operator=(const HeadlessForm&) = delete;

    dkf::TForm1& form() { return *form_; }
    const dkf::TForm1& form() const { return *form_; }
    dkf::HeadlessEventLoop& loop() { return loop_; }
    const dkf::HeadlessEventLoop& loop() const { return loop_; }

    // Runs after every tick (a test acting at a chosen moment of a wait).
    std::function<void()> onTick;

private:
    dkf::HeadlessEventLoop loop_;
    std::unique_ptr<dkf::TForm1> form_;
};

}  // namespace dkftest
