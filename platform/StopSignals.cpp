#include "platform/StopSignals.h"

#include <pthread.h>
#include <signal.h>

#include <thread>

namespace dkf {

void WatchStopSignals(std::function<void(int signal, int count)> onSignal) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    std::thread([set, fn = std::move(onSignal)] {
        for (int count = 1;; ++count) {
            int signal = 0;
            if (sigwait(&set, &signal) != 0) return;
            fn(signal, count);
        }
    }).detach();
}

}  // namespace dkf
