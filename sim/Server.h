#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "sim/Simulator.h"
#include "platform/UniqueFd.h"

namespace dkfsim {

using dkf::UniqueFd;

// A further descriptor for a server to watch, with what to do when it is readable (run on the
// serving thread).
struct FdWatch {
    int fd = -1;
    std::function<void()> ready;
};

// Serves a simulator on a line (a pty master or a serial device) from its own thread: it sleeps
// in ppoll on the line and a wake-up eventfd, with a time-out up to the next byte or modem event
// that falls due.
class Server {
public:
    // Called on the serving thread when the line fails (e.g. the adapter was unplugged); the
    // server has stopped serving by then.
    using ErrorHandler = std::function<void(const std::string& message)>;

    // Starts serving.
    Server(Simulator& sim, UniqueFd line, ErrorHandler onError = {}, FdWatch watch = {});
    ~Server();  // stops and joins
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

private:
    void run();
    void wake();

    Simulator& sim_;
    UniqueFd line_;
    UniqueFd wakeFd_;
    ErrorHandler onError_;
    FdWatch watch_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace dkfsim
