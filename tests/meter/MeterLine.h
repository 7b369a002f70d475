#pragma once
// The main window on a headless pump, its port open on a simulated meter line.
#include <gtest/gtest.h>

#include <memory>

#include "app/Unit1.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "app/HeadlessForm.h"
#include "support/SimPty.h"

namespace dkftest {

class MeterLine : public ::testing::Test {
protected:
    explicit MeterLine(SimPty::Options options = {}, double clockSpeed = 1.0)
        : line_(std::move(options)), app_(dkf::MakeScaledClock(clockSpeed)) {
        app_.onTick = [this] {
            if (onTick) onTick();
        };
        port().SetPort(line_.path());
        port().Open();
        dkf::Vmodema = 20;
        dkf::ai = 1;
    }
    ~MeterLine() override { port().Close(); }

    dkf::TForm1& form() { return app_.form(); }
    dkf::TBComPort& port() { return *form().BComPort1; }
    dkf::HeadlessEventLoop& loop() { return app_.loop(); }
    dkfsim::Simulator& sim() { return line_.sim(); }
    dkfsim::Meter& meter(int address = 1) { return line_.meter(address); }

    std::function<void()> onTick;

private:
    SimPty line_;
    dkf::HeadlessForm app_;  // after the line: the port closes before the line goes
};

inline SimPty::Options MetersAt(std::initializer_list<int> addresses) {
    SimPty::Options o;
    o.meters.clear();
    for (int a : addresses) o.meters.push_back(SimPty::defaultMeter(a));
    return o;
}

}  // namespace dkftest
