#pragma once
// A meter line on a headless pump of its own, its port open on a simulated line, and what the
// line showed on the way (status texts, elapsed-time reports); the main window on the same kind
// of line for the tests of its handlers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/HeadlessForm.h"
#include "app/Unit1.h"
#include "meter/MeterLine.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/Host.h"
#include "platform/Printer.h"
#include "support/SimPty.h"

namespace dkftest {

// Time that moves only while the pump waits with nothing to serve: a wait for the next tick
// gives the port's thread a moment of real time to hand over bytes, then lands on the tick. How
// many ticks a wait takes then does not depend on the load of the machine.
class StepClock final : public dkf::Clock {
public:
    std::int64_t NowMs() override { return now_.load(); }
    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   std::int64_t deadlineMs) override {
        if (cv.wait_for(lock, std::chrono::milliseconds(2)) == std::cv_status::timeout) {
            std::int64_t now = now_.load();
            while (now < deadlineMs && !now_.compare_exchange_weak(now, deadlineMs)) {
            }
        }
    }
    void SleepMs(std::int64_t ms) override {
        if (ms > 0) now_ += ms;
    }

private:
    std::atomic<std::int64_t> now_{0};
};

// What the line told its observer; repeats of the same text or count in a row are kept once,
// as a status bar would show them.
class LineLog final : public dkf::LineObserver {
public:
    std::vector<std::string> statuses;
    std::vector<dkf::Integer> elapsed;

    void StatusText(const std::string& text) override {
        if (statuses.empty() || statuses.back() != text) statuses.push_back(text);
    }
    void ElapsedTicks(dkf::Integer ticks) override {
        if (elapsed.empty() || elapsed.back() != ticks) elapsed.push_back(ticks);
    }
    void Clear() {
        statuses.clear();
        elapsed.clear();
    }
};

// The request frames as the meter receives them.
inline std::string ParameterFrame(int address, char code) {
    return {static_cast<char>(address + 127), static_cast<char>(0xFA), code};
}
inline std::string PointerFrame(int address, const std::string& digits) {
    return std::string{static_cast<char>(address + 127), static_cast<char>(0xF5)} + digits;
}

inline SimPty::Options MetersAt(std::initializer_list<int> addresses) {
    SimPty::Options o;
    o.meters.clear();
    for (int a : addresses) o.meters.push_back(SimPty::defaultMeter(a));
    return o;
}

// A session's meter line without a window: the simulated line, a pump on the given clock (real
// time by default) whose tick drives the line, and the line with its port open at address 1.
class SimulatedLine {
public:
    explicit SimulatedLine(SimPty::Options options = {},
                           std::shared_ptr<dkf::Clock> clock = nullptr)
        : sim_(std::move(options)),
          loop_(std::move(clock), /*echoErrors=*/false),
          printer_(dkf::MakeNoPrinter()),
          host_{loop_, dkf::CommDevice(), *printer_, clipboard_},
          line_(host_, log_) {
        loop_.SetTickHandler([this] {
            line_.Timer_errorTimer();
            if (onTick) onTick();
        });
        line_.OpenPort(sim_.path());
        line_.SetAddress(1);
        log_.Clear();
    }
    ~SimulatedLine() { loop_.SetTickHandler({}); }
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    dkf::MeterLine& line() { return line_; }
    dkf::HeadlessEventLoop& loop() { return loop_; }
    LineLog& log() { return log_; }
    dkfsim::Simulator& sim() { return sim_.sim(); }
    dkfsim::Meter& meter(int address = 1) { return sim_.meter(address); }

    // Runs after every tick of the pump, inside the line's waits.
    std::function<void()> onTick;

private:
    SimPty sim_;
    dkf::HeadlessEventLoop loop_;
    std::shared_ptr<dkf::TPrinter> printer_;
    dkf::TMemoryClipboard clipboard_;
    dkf::Host host_;
    LineLog log_;
    dkf::MeterLine line_;  // last: its port closes before the rest goes
};

class LineTest : public ::testing::Test, public SimulatedLine {
protected:
    explicit LineTest(SimPty::Options options = {}, std::shared_ptr<dkf::Clock> clock = nullptr)
        : SimulatedLine(std::move(options), std::move(clock)) {}
};

// The main window on a headless pump (clock `speed` times real time), its port open on a
// simulated line, with the status texts it showed.
class FormTest : public ::testing::Test {
protected:
    explicit FormTest(SimPty::Options options = {}, double speed = 1.0)
        : sim_(std::move(options)), app_(dkf::MakeScaledClock(speed)) {
        app_.onTick = [this] {
            if (onTick) onTick();
        };
        form().e1_DATA.AddObserver([this] {
            const std::string& s = form().e1_DATA.Text();
            if (statuses.empty() || statuses.back() != s) statuses.push_back(s);
        });
        // Connected, at the address the spinner shows, as after the operator's Connect.
        form().Line().OpenPort(sim_.path());
        form().Line().SetAddress(form().UpDown1.Position());
        statuses.clear();
    }

    dkf::TForm1& form() { return app_.form(); }
    dkf::HeadlessEventLoop& loop() { return app_.loop(); }
    dkfsim::Simulator& sim() { return sim_.sim(); }
    dkfsim::Meter& meter(int address = 1) { return sim_.meter(address); }

    std::vector<std::string> statuses;
    std::function<void()> onTick;

private:
    SimPty sim_;
    dkf::HeadlessForm app_;  // after the line: the port closes before the line goes
};

}  // namespace dkftest
