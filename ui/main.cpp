// dkfstat: the window program.
#include <unistd.h>
#include <sys/stat.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QStyleFactory>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "platform/StopSignals.h"
#include "ui/GuiOptions.h"
#include "ui/GuiSession.h"
#include "ui/MainWindow.h"
#include "ui/Settings.h"

namespace {

bool StyleChosen(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("QT_STYLE_OVERRIDE")) return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-style", 6) == 0 || std::strncmp(argv[i], "--style", 7) == 0)
            return true;
    }
    return false;
}

bool PlatformChosen(int argc, char** argv) {
    if (qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) return true;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "-platform", 9) == 0 ||
            std::strncmp(argv[i], "--platform", 10) == 0)
            return true;
    }
    return false;
}

// Whether a display is there to open the window on. The toolkit aborts without one; a local X
// display is there when its socket is.
bool DisplayPresent() {
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY")) return true;
    const QByteArray display = qgetenv("DISPLAY");
    if (display.isEmpty()) return false;
    if (!display.startsWith(':')) return true;  // a remote display: the toolkit will tell
    QByteArray number = display.mid(1);
    if (const auto dot = number.indexOf('.'); dot >= 0) number.truncate(dot);
    struct stat st {};
    return ::stat(("/tmp/.X11-unix/X" + number).constData(), &st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace dkf::ui;
    // The version, help and usage errors need no display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts("dkfstat " DKF_VERSION);
            return 0;
        }
    }
    GuiOptions options = ParseGuiOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!options.error.empty()) {
        std::fprintf(stderr, "dkfstat: %s\n\n%s", options.error.c_str(), GuiUsage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(GuiUsage().c_str(), stdout);
        return 0;
    }
    if (!PlatformChosen(argc, argv) && !DisplayPresent()) {
        std::fputs("dkfstat: no display: start from a desktop session, or use dkfstat-cli\n",
                   stderr);
        return 1;
    }
    options.settingsFile = DefaultSettingsPath();
    const bool styleChosen = StyleChosen(argc, argv);
    // SIGINT, SIGTERM, SIGHUP close the window as its close box does (a dialed link is hung up);
    // a second one ends at once. Blocked before Qt starts its threads.
    const int signalFd = dkf::OpenStopSignalFd();
    int stopSignal = 0;
    QApplication app(argc, argv);
    // The layout's small fixed sizes are drawn best by the compact Fusion style.
    if (!styleChosen) QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));

    try {
        GuiSession session(options);
        std::unique_ptr<QSocketNotifier> notifier;
        if (signalFd >= 0) {
            notifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
            QObject::connect(notifier.get(), &QSocketNotifier::activated, [&] {
                const int signal = dkf::ReadStopSignal(signalFd);
                if (signal == 0) return;
                if (stopSignal != 0) ::_exit(128 + signal);
                stopSignal = signal;
                session.Window().close();
            });
        }
        session.Window().show();
        const int rc = QApplication::exec();
        return stopSignal ? 128 + stopSignal : rc;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "dkfstat: %s\n", e.what());
        return 1;
    }
}
