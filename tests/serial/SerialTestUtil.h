#pragma once
// Helpers for the serial tests: a port error's text, a headless pump installed for the test,
// waiting with a limit, and pseudo-terminal pairs.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include "platform/EventLoop.h"
#include "platform/UniqueFd.h"
#include "serial/ComTypes.h"

namespace dkf::test {

// The text of the port error f raises, or "(nothing raised)".
inline std::string MessageOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const EComPort& e) {
        return e.what();
    }
    return "(nothing raised)";
}

// A headless event pump (real time) for the ports of a test.
class ScopedHeadlessLoop {
public:
    ScopedHeadlessLoop() : loop(nullptr, false) {}
    HeadlessEventLoop loop;
};

// Pumps events until pred() holds; false after limitMs.
inline bool PumpUntil(EventLoop& loop, const std::function<bool()>& pred, int limitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        loop.WaitMessage();
    }
    return true;
}

// Waits (without pumping) until pred() holds; false after limitMs.
inline bool WaitFor(const std::function<bool()>& pred, int limitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        usleep(2000);
    }
    return true;
}

// A pseudo-terminal pair: the master plays the device at the far end, the slave path is the
// port the component opens.
struct PtyPair {
    PtyPair() {
        int m = -1, s = -1;
        char name[128] = {};
        if (openpty(&m, &s, name, nullptr, nullptr) == 0) {
            master = UniqueFd(m);
            slave = UniqueFd(s);
            path = name;
            termios t{};
            tcgetattr(m, &t);
            cfmakeraw(&t);
            tcsetattr(m, TCSANOW, &t);
            fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
        }
    }
    void Send(const std::string& bytes) const {
        [[maybe_unused]] auto n = ::write(master.Get(), bytes.data(), bytes.size());
    }
    // Reads what has arrived at the master within limitMs, until `want` bytes came.
    std::string Receive(std::size_t want, int limitMs = 2000) const {
        std::string got;
        WaitFor(
            [&] {
                char buf[4096];
                const ssize_t n = ::read(master.Get(), buf, sizeof buf);
                if (n > 0) got.append(buf, static_cast<std::size_t>(n));
                return got.size() >= want;
            },
            limitMs);
        return got;
    }
    UniqueFd master;
    UniqueFd slave;
    std::string path;
};

}  // namespace dkf::test
