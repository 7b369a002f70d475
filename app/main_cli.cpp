// dkfstat-cli: the command-line front end.
#include <unistd.h>

#include <QGuiApplication>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/Cli.h"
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
    const dkf::CliEnvironment env{::isatty(STDERR_FILENO) == 1, {}};
    const int rc = dkf::RunCli(args, std::cout, std::cerr, printing, env);
    printing = {};
    qt.reset();
    if (!runtimeDir.empty()) std::filesystem::remove_all(runtimeDir);
    return rc;
}
