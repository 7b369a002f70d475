// dkfstat-cli: the command-line front end.
#include <QGuiApplication>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/Cli.h"
#include "platform/qt/QtPrinting.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    // Printing and PDF need Qt's font and paint machinery, not a display.
    std::unique_ptr<QGuiApplication> qt;
    if (!args.empty() && args[0] == "report") {
        if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
            setenv("QT_QPA_PLATFORM", "offscreen", 0);
        }
        int qtArgc = 1;
        qt = std::make_unique<QGuiApplication>(qtArgc, argv);
        dkf::InstallQtPrinting();
    }
    return dkf::RunCli(args, std::cout, std::cerr);
}
