// CPU of the window program while the operator does nothing: at rest in the event loop, not
// connected and (with --demo) connected to the demo's meter, and inside a handler's wait (a wait
// counted in ticks, pumping events as every wait does).
// Usage: bench_window_idle [seconds] [--demo]   (offscreen unless a display is set)
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "CpuTime.h"
#include "app/Unit1.h"
#include "platform/EventLoop.h"
#include "ui/GuiSession.h"
#include "ui/MainWindow.h"

int main(int argc, char** argv) {
    int seconds = 20;
    dkf::ui::GuiOptions options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--demo") == 0) {
            options.demo = true;
        } else {
            seconds = std::atoi(argv[i]);
        }
    }
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    int qtArgc = 1;
    QApplication app(qtArgc, argv);
    dkf::ui::GuiSession session(options);
    session.Window().show();

    // Settle: the first paints and font loading are start-up, not idling.
    QTimer::singleShot(2000, &app, &QCoreApplication::quit);
    QApplication::exec();

    auto atRest = [&](const char* what) {
        dkfbench::Stopwatch rest;
        QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
        QApplication::exec();
        std::printf("%-22s %.3f s CPU in %.1f s = %.3f %% of a core\n", what, rest.Cpu(),
                    rest.Wall(), 100.0 * rest.Cpu() / rest.Wall());
    };
    atRest("at rest:");
    if (options.demo) {
        dkf::TForm1& form = session.Form();
        form.btnConnectClick(&form);
        if (!form.ComPort().Connected()) std::printf("the demo's line did not connect\n");
        atRest("at rest, connected:");
    }

    dkfbench::Stopwatch wait;
    const int ticks = seconds * 1000 / dkf::EventLoop::kTickMs;
    session.Form().Line().Pause(ticks);
    std::printf("%-22s %.3f s CPU in %.1f s = %.3f %% of a core (%d ticks counted)\n",
                "in a wait:", wait.Cpu(), wait.Wall(), 100.0 * wait.Cpu() / wait.Wall(), ticks);
    return 0;
}
