/*
 * A Stopwatch starts when it is constructed; Wall and Cpu each subtract that start from the
 * present reading, so calling them neither stops nor resets it.
 */
#pragma once
// Wall and process CPU time of a measured stretch.
#include <sys/resource.h>

#include <chrono>

namespace dkfbench {

inline double ProcessCpuSeconds() {
    rusage ru{};
    // RUSAGE_SELF covers the threads of this process but not its child processes.
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

class Stopwatch {
public:
    Stopwatch() : wall0_(std::chrono::steady_clock::now()), cpu0_(ProcessCpuSeconds()) {}
    double Wall() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0_).count();
    }
    double Cpu() const { return ProcessCpuSeconds() - cpu0_; }

private:
    std::chrono::steady_clock::time_point wall0_;
    double cpu0_;
};

}  // namespace dkfbench
