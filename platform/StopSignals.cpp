/*
 * Takes the stop signals out of asynchronous delivery: both entry points block them first, then
 * one exposes them through a signalfd and the other through a detached thread sitting in sigwait.
 */
#include "platform/StopSignals.h"

#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <thread>

namespace dkf {

namespace {

sigset_t BlockStopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    return set;
}

}  // namespace

int OpenStopSignalFd() {
    const sigset_t set = BlockStopSignals();
    return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

int ReadStopSignal(int fd) {
    signalfd_siginfo info{};
    // The descriptor is non-blocking, so with no signal pending the read fails at once and gives
    // 0.
    if (::read(fd, &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
}

void WatchStopSignals(std::function<void(int signal, int count)> onSignal) {
    const sigset_t set = BlockStopSignals();
    // The new thread inherits the blocked mask, which sigwait relies on.
    std::thread([set, fn = std::move(onSignal)] {
        for (int count = 1;; ++count) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) return;
            fn(signal, count);
        }
    }).detach();
}

}  // namespace dkf
