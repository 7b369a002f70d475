// dkfstat-cli: the command-line front end.
#include <unistd.h>

#include <QGuiApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/Cli.h"
#include "platform/DateUtils.h"
#include "platform/qt/QtPrinting.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--version") {
        std::cout << "dkfstat-cli " DKF_VERSION "\n";
        return std::cout.flush() ? 0 : 1;
    }
    // Printing and PDF need Qt's font and paint machinery, not a display.
    std::unique_ptr<QGuiApplication> qt;
    dkf::CliPrinting printing;
    std::string runtimeDir;
    if (!args.empty() && (args[0] == "report" || args[0] == "fleet")) {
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
        qt = std::make_unique<QGuiApplication>(qtArgc, argv);
        printing = {dkf::MakeQtPrinter(), dkf::MakeQtClipboard()};
    }
    dkf::CliEnvironment env{::isatty(STDERR_FILENO) == 1, {}};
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
