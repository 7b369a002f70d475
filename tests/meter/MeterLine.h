#pragma once
// The main window on a headless pump, its port open on a simulated meter line.
#include <gtest/gtest.h>

#include <memory>

#include "app/Unit1.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "support/SimPty.h"

namespace dkftest {

class MeterLine : public ::testing::Test {
protected:
    explicit MeterLine(SimPty::Options options = {}, double clockSpeed = 1.0)
        : loop_(dkf::MakeScaledClock(clockSpeed), false), line_(std::move(options)) {
        dkf::ResetGlobals();
        dkf::SetApplication(&loop_);
        loop_.SetTickHandler([this] {
            form_->Timer_errorTimer(form_.get());
            if (onTick) onTick();
        });
        form_ = std::make_unique<dkf::TForm1>();
        dkf::Form1 = form_.get();
        port().SetPort(line_.path());
        port().Open();
        dkf::Vmodema = 20;
        dkf::ai = 1;
    }
    ~MeterLine() override {
        port().Close();
        dkf::Form1 = nullptr;
        form_.reset();
        dkf::SetApplication(nullptr);
    }

    dkf::TForm1& form() { return *form_; }
    dkf::TBComPort& port() { return *form_->BComPort1; }
    dkf::HeadlessEventLoop& loop() { return loop_; }
    dkfsim::Simulator& sim() { return line_.sim(); }
    dkfsim::Meter& meter(int address = 1) { return line_.meter(address); }

    std::function<void()> onTick;

private:
    dkf::HeadlessEventLoop loop_;
    SimPty line_;
    std::unique_ptr<dkf::TForm1> form_;
};

inline SimPty::Options MetersAt(std::initializer_list<int> addresses) {
    SimPty::Options o;
    o.meters.clear();
    for (int a : addresses) o.meters.push_back(SimPty::defaultMeter(a));
    return o;
}

}  // namespace dkftest
