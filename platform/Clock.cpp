/*
 * Supplies clocks whose time starts at 0 on creation and runs at a fixed multiple of the steady
 * clock. Deadlines given in clock time are converted back to real time points, on which the actual
 * waiting happens.
 */
#include "platform/Clock.h"

#include <chrono>
#include <thread>

namespace dkf {
namespace {

using SteadyClock = std::chrono::steady_clock;

class ScaledClock final : public Clock {
public:
    explicit ScaledClock(double speed) : speed_(speed), start_(SteadyClock::now()) {}

    std::int64_t NowMs() override {
        const auto real = std::chrono::duration<double, std::milli>(SteadyClock::now() - start_);
        return static_cast<std::int64_t>(real.count() * speed_);
    }

    void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   std::int64_t deadlineMs) override {
        // No predicate is passed, so callers must recheck their condition after waking.
        cv.wait_until(lock, RealPoint(deadlineMs));
    }

    void SleepMs(std::int64_t ms) override {
        if (ms <= 0) return;
        std::this_thread::sleep_until(RealPoint(NowMs() + ms));
    }

private:
    // Inverse of NowMs: at speed 100, a deadline of 30000 ms lies 300 real ms after start_.
    SteadyClock::time_point RealPoint(std::int64_t virtualMs) const {
        const double realMs = static_cast<double>(virtualMs) / speed_;
        return start_ + std::chrono::duration_cast<SteadyClock::duration>(
                            std::chrono::duration<double, std::milli>(realMs));
    }

    double speed_;
    SteadyClock::time_point start_;
};

}  // namespace

std::shared_ptr<Clock> MakeRealClock() { return std::make_shared<ScaledClock>(1.0); }
std::shared_ptr<Clock> MakeScaledClock(double speed) { return std::make_shared<ScaledClock>(speed); }

}  // namespace dkf
