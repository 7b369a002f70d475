// CPU cost of an open, idle serial port: the event thread must block, not poll in a loop.
// Prints the process's CPU time as a share of one core over a few seconds for each situation,
// with the main thread pumping events as the program does while it waits.
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>

#include "CpuTime.h"
#include "platform/CommApiLinux.h"
#include "platform/EventLoop.h"
#include "serial/BCPort.h"

namespace {

using namespace dkf;

// Lines present and steady (a real serial port with a quiet modem), for the 20 ms line watch.
class SteadyLines final : public LineStatusSource {
public:
    int GetModemLines(int, int& bits) override {
        bits = TIOCM_CTS | TIOCM_DSR;
        return 0;
    }
    int SetModemLines(int, int, bool) override { return 0; }
    int GetCounters(int, LineCounters& c) override {
        c = LineCounters{};
        return 0;
    }
};

double Measure(HeadlessEventLoop& loop, double seconds) {
    dkfbench::Stopwatch sw;
    while (sw.Wall() < seconds) loop.WaitMessage();
    return 100.0 * sw.Cpu() / sw.Wall();
}

void Run(const char* what, HeadlessEventLoop& loop, CommApi& api,
         const std::function<void(int& master)>& before, double seconds) {
    int master = -1, slave = -1;
    char name[128];
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        std::perror("openpty");
        return;
    }
    TBComPort port(nullptr, api, loop);
    port.SetPort(name);
    port.Open();
    before(master);
    const double pct = Measure(loop, seconds);
    port.Close();
    if (master >= 0) close(master);
    close(slave);
    std::printf("%-52s %6.3f %% of a core\n", what, pct);
}

}  // namespace

int main() {
    HeadlessEventLoop loop(nullptr, false);
    const double kSeconds = 3.0;
    LinuxCommApi plain;
    LinuxCommApi withLines(std::make_shared<SteadyLines>());

    std::printf("%-52s %6.3f %% of a core\n", "event pump alone (20 ms tick), no port",
                Measure(loop, kSeconds));
    Run(
        "open pseudo-terminal, idle", loop, plain, [](int&) {}, kSeconds);
    Run(
        "open pseudo-terminal, 5 unread bytes waiting", loop, plain,
        [](int& m) { [[maybe_unused]] auto n = write(m, "12345", 5); }, kSeconds);
    Run(
        "open pseudo-terminal, far end closed (unplugged)", loop, plain,
        [](int& m) {
            close(m);
            m = -1;
        },
        kSeconds);
    Run(
        "open port with modem lines (20 ms line watch)", loop, withLines, [](int&) {}, kSeconds);
    return 0;
}
