// dkfstat-cli: the command-line front end.
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QGuiApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cli/Cli.h"
#include "platform/DateUtils.h"
#include "platform/StopSignals.h"
#include "platform/qt/QtPrinting.h"

namespace {

// Lives to the end of the process: the signal thread may still look at it while main returns.
dkf::CliStop stopRequest;

// A closed pipe or socket on stdout: its reader has gone (`| head -1`).
bool StdoutGone() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        return false;
    }
    pollfd p{STDOUT_FILENO, POLLOUT, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "dkfstat-cli " DKF_VERSION "\n";
        return std::cout.flush() ? 0 : 1;
    }
    // Before any thread starts, so that every thread leaves the signals to the watcher. The first
    // signal stops the command through its own paths (the readout's Stop, the hang-up), a second
    // one ends the process at once.
    const bool errIsTerminal = ::isatty(STDERR_FILENO) == 1;
    dkf::WatchStopSignals([errIsTerminal](int signal, int count) {
        if (count > 1) ::_exit(128 + signal);
        stopRequest.Request(signal);
        const char* text = signal == SIGINT
                               ? "dkfstat-cli: stopping after the reading in progress (Ctrl-C "
                                 "again to quit at once)\n"
                               : "dkfstat-cli: stopping after the reading in progress\n";
        const std::string line = std::string(errIsTerminal ? "\r\x1b[K" : "") + text;
        [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    });
    // Printing and PDF need Qt's font and paint machinery, not a display.
    std::unique_ptr<QGuiApplication> qt;
    dkf::CliPrinting printing;
    std::string runtimeDir;
    // A chart is a graphics widget: it needs the widgets' application object, still no display.
    const bool plot = !args.empty() && args[0] == "history" &&
                      std::any_of(args.begin(), args.end(), [](const std::string& a) {
                          return a == "--plot" || a.rfind("--plot=", 0) == 0;
                      });
    if (!args.empty() &&
        (args[0] == "report" || args[0] == "fleet" || args[0] == "billing" || plot)) {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        }
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            // Qt wants a private runtime directory; a session without one gets a fresh one.
            char dir[] = "/tmp/dkfstat-runtime-XXXXXX";
            if (mkdtemp(dir)) {
                setenv("XDG_RUNTIME_DIR", dir, 1);
                runtimeDir = dir;
            }
        }
        int qtArgc = 1;
        if (plot) {
            qt = std::make_unique<QApplication>(qtArgc, argv);
        } else {
            qt = std::make_unique<QGuiApplication>(qtArgc, argv);
        }
        printing = {dkf::MakeQtPrinter(), dkf::MakeQtClipboard()};
    }
    dkf::CliEnvironment env{errIsTerminal, {}, &stopRequest, StdoutGone};
    // DKFSTAT_NOW="YYYY-MM-DD HH:MM": the moment this PC's clock is taken to show at the start,
    // running on from there; for a simulated meter whose clock was set (dkf-sim --now) in
    // demonstrations and tests. The meter's archive is dated by this clock.
    if (const char* fixed = std::getenv("DKFSTAT_NOW"); fixed && *fixed) {
        unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0;
        char tail = 0;
        if (std::sscanf(fixed, "%4u-%2u-%2u %2u:%2u%c", &y, &mo, &d, &h, &mi, &tail) != 5 ||
            y < 1900 || y > 2999 || mo < 1 || mo > 12 || d < 1 ||
            d > dkf::DaysInAMonth(static_cast<dkf::Word>(y), static_cast<dkf::Word>(mo)) ||
            h > 23 || mi > 59) {
            std::cerr << "dkfstat-cli: DKFSTAT_NOW wants YYYY-MM-DD HH:MM, not '" << fixed
                      << "'\n";
            return dkf::kExitUsage;
        }
        const dkf::TDateTime start = dkf::EncodeDateTime(
            static_cast<dkf::Word>(y), static_cast<dkf::Word>(mo), static_cast<dkf::Word>(d),
            static_cast<dkf::Word>(h), static_cast<dkf::Word>(mi));
        const auto origin = std::chrono::steady_clock::now();
        env.now = [start, origin] {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - origin).count();
            return start + seconds / 86400;
        };
    }
    const int rc = dkf::RunCli(args, std::cout, std::cerr, printing, env);
    printing = {};
    qt.reset();
    if (!runtimeDir.empty()) std::filesystem::remove_all(runtimeDir);
    return rc;
}
