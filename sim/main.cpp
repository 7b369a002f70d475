// dkf-sim: DKF-A meters (and a GSM modem) on a pseudo-terminal or a serial device.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "sim/CommandLine.h"
#include "sim/Pty.h"
#include "sim/Server.h"
#include "sim/Simulator.h"

namespace {

// Writes to stderr because stdout carries the line's path. The time shows minutes, seconds and
// milliseconds within the current hour.
void printTrace(bool incoming, std::string_view bytes) {
    using namespace std::chrono;
    const long long ms =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    std::string line;
    char buf[8];
    // Read as unsigned, since a negative char would print as FFFFFF80 instead of 80.
    for (unsigned char c : bytes) {
        std::snprintf(buf, sizeof buf, " %02X", c);
        line += buf;
    }
    std::fprintf(stderr, "%02lld:%02lld.%03lld %s%s\n", ms / 60000 % 60, ms / 1000 % 60, ms % 1000,
                 incoming ? "in: " : "out:", line.c_str());
}

void describe(const dkfsim::CommandLine& o) {
    for (const auto& m : o.meters) {
        std::fprintf(stderr, "dkf-sim: meter at address %d, serial %u, DN%d, %s, clock %s\n",
                     m.address, m.serial, m.diameter, m.archive ? "with archive" : "no archive",
                     m.now ? m.now->toString().c_str() : "local time");
    }
    if (o.modem) std::fprintf(stderr, "dkf-sim: modem in front of the line\n");
}

// Removes the link at exit, if it still points at our line.
struct LinkGuard {
    LinkGuard() = default;
    LinkGuard(const LinkGuard&) = delete;
    LinkGuard& operator=(const LinkGuard&) = delete;
    std::string link, target;
    ~LinkGuard() {
        if (link.empty()) return;
        char buf[4096];
        const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
        // The target is compared because another process may have put its own link under this name
        // meanwhile. readlink adds no terminating zero, hence the explicit length.
        if (n > 0 && std::string(buf, static_cast<std::size_t>(n)) == target)
            ::unlink(link.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("dkf-sim " DKF_VERSION);
        return 0;
    }
    const auto parsed = dkfsim::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto* error = std::get_if<std::string>(&parsed)) {
        std::fprintf(stderr, "dkf-sim: %s\n", error->c_str());
        // Status 2 stands for a bad command line, 1 for a failure while starting or running.
        return 2;
    }
    const auto& options = std::get<dkfsim::CommandLine>(parsed);
    if (options.help) {
        std::fputs(dkfsim::usageText().c_str(), stdout);
        return 0;
    }

    // Stop signals are taken by sigwait below, in no other thread.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&stopSignals, s);
    // Must come before the server starts its thread, which inherits this mask. A signal that
    // arrives during start-up stays pending until sigwait. SIGUSR1 is included because the error
    // handler below uses it to end the wait.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    dkfsim::Simulator sim;
    dkfsim::applyCommandLine(options, sim);
    if (options.trace) sim.setTrace(printTrace);

    std::optional<dkfsim::Pty> pty;
    dkf::UniqueFd line;
    std::string path;
    try {
        if (!options.device.empty()) {
            line = dkfsim::openSerialDevice(options.device);
            path = options.device;
        } else {
            pty.emplace();
            // The pseudo-terminal object lives on in main after giving up its master, since the
            // server's watch still calls it.
            path = pty->slavePath();
            line = pty->takeMaster();
        }
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "dkf-sim: %s\n", e.what());
        return 1;
    }

    // Declared ahead of the server, so the link goes only after serving has stopped. Its fields
    // are filled in once symlink has succeeded; a failed attempt therefore removes nothing at
    // exit.
    LinkGuard linkGuard;
    if (!options.link.empty()) {
        struct stat st {};
        // lstat looks at the link itself, so a dangling one is found too. Anything other than a
        // link is left in place, and symlink then fails with an error.
        if (::lstat(options.link.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            ::unlink(options.link.c_str());  // a stale link of an earlier run
        }
        if (::symlink(path.c_str(), options.link.c_str()) != 0) {
            std::perror(("dkf-sim: symlink " + options.link).c_str());
            return 1;
        }
        linkGuard.link = options.link;
        linkGuard.target = path;
    }

    // Both outlive the server, whose thread may still write to them until its destructor has
    // joined it.
    std::mutex failureMutex;
    std::string failure;
    {
        dkfsim::FdWatch watch;
        if (pty) watch = {pty->closeWatch(), [&pty] { pty->slaveClosed(); }};
        dkfsim::Server server(
            sim, std::move(line),
            [&](const std::string& message) {
                {
                    std::lock_guard lock(failureMutex);
                    failure = message;
                }
                ::kill(::getpid(), SIGUSR1);
            },
            watch);
        describe(options);
        // Printed once the server is running, so whoever reads the path can open it at once. The
        // flush matters when stdout is a pipe, where the text would otherwise sit in the buffer.
        std::printf("%s\n", path.c_str());
        std::fflush(stdout);
        int signal = 0;
        // A stop request and a line failure both end this wait; the failure text, not the signal
        // number, tells them apart afterwards.
        sigwait(&stopSignals, &signal);
    }
    std::lock_guard lock(failureMutex);
    if (!failure.empty()) {
        std::fprintf(stderr, "dkf-sim: %s\n", failure.c_str());
        return 1;
    }
    return 0;
}
