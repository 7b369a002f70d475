/*
 * Moves bytes between the line and the simulator on one thread. Each turn of the loop collects the
 * bytes that are due, writes as many as the line takes, sleeps in ppoll, then passes on what came
 * in. Other threads cut the sleep short through an eventfd. A failing line ends the loop after one
 * call to the error handler, while the thread itself is joined only in the destructor.
 */
#include "sim/Server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace dkfsim {

Server::Server(Simulator& sim, UniqueFd line, ErrorHandler onError, FdWatch watch)
    : sim_(sim), line_(std::move(line)), onError_(std::move(onError)), watch_(std::move(watch)) {
    wakeFd_.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wakeFd_.Valid()) throw std::system_error(errno, std::generic_category(), "eventfd");
    sim_.setWakeHandler([this] { wake(); });
    // The thread starts last because run() uses the eventfd and the other members straight away.
    thread_ = std::thread([this] { run(); });
}

Server::~Server() {
    // The flag is set before the wake-up, so the loop finds it when ppoll returns; the other way
    // round it could go back to sleep and join() would hang.
    stop_ = true;
    wake();
    thread_.join();
    sim_.setWakeHandler({});
}

void Server::wake() {
    const std::uint64_t one = 1;
    // The result can be ignored: EAGAIN means the counter is full, so the descriptor is readable
    // and a wake-up is already pending.
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_.Get(), &one, sizeof one);
}

void Server::run() {
    using Clock = Simulator::Clock;
    std::string pending;
    auto fail = [this](const std::string& what, int error) {
        if (onError_) onError_(what + (error ? std::string(": ") + std::strerror(error) : ""));
    };
    while (!stop_) {
        pending += sim_.takeDue(Clock::now());
        if (!pending.empty()) {
            const ssize_t n = ::write(line_.Get(), pending.data(), pending.size());
            if (n > 0) {
                // A short write leaves the rest at the front of pending, and POLLOUT is then
                // requested until it is gone.
                pending.erase(0, static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                return fail("write to the line", errno);
            }
        }

        timespec timeout{};
        timespec* timeoutPtr = nullptr;
        if (const auto due = sim_.nextDue()) {
            // An overdue moment becomes a zero time-out. 1.5 s splits into tv_sec 1 and tv_nsec
            // 500000000; with nothing due the null pointer makes ppoll wait without limit.
            const auto left = std::max(Clock::duration::zero(), *due - Clock::now());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timeout.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
            timeout.tv_nsec = static_cast<long>(ns % 1'000'000'000);
            timeoutPtr = &timeout;
        }
        pollfd fds[3] = {
            {line_.Get(), static_cast<short>(POLLIN | (pending.empty() ? 0 : POLLOUT)), 0},
            {wakeFd_.Get(), POLLIN, 0},
            {watch_.fd, POLLIN, 0},  // ignored by ppoll when negative
        };
        if (::ppoll(fds, 3, timeoutPtr, nullptr) < 0) {
            if (errno == EINTR) continue;
            return fail("poll", errno);
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t count;
            // Reading resets the counter, so several wake-ups merge into one; left unread, it
            // would make every ppoll return at once.
            [[maybe_unused]] const ssize_t n = ::read(wakeFd_.Get(), &count, sizeof count);
        }
        if ((fds[2].revents & POLLIN) && watch_.ready) watch_.ready();
        if (fds[0].revents & POLLIN) {
            char buf[4096];
            const ssize_t n = ::read(line_.Get(), buf, sizeof buf);
            if (n > 0) {
                sim_.receive(std::string_view(buf, static_cast<std::size_t>(n)), Clock::now());
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                if (n == 0) return fail("the line hung up (device gone?)", 0);
                return fail("read from the line", errno);
            }
        } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return fail("the line hung up (device gone?)", 0);
        }
    }
}

}  // namespace dkfsim
