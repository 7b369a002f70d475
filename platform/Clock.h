#pragma once
// Monotonic clocks for the event pump. A scaled clock runs faster than real time so that long
// waits of the protocol (a 30 s modem answer) can be tested in milliseconds.
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

namespace dkf {

class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t NowMs() = 0;
    // Blocks until the clock reaches deadlineMs or cv is notified (spurious returns allowed).
    virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                           std::int64_t deadlineMs) = 0;
    virtual void SleepMs(std::int64_t ms) = 0;
};

// Real monotonic time.
std::shared_ptr<Clock> MakeRealClock();
// Time that passes `speed` times faster than real time (speed 1 is real time).
std::shared_ptr<Clock> MakeScaledClock(double speed);

}  // namespace dkf
