// A monthly readout through a serial device server over a slow network: dkf-sim (its replies
// paced at 9600 baud) behind ser2net, reached through a relay that delays each direction by half
// the round trip. Settled and fast reading, with the default options of a network port; prints
// the requests, the bytes, the time, and the ratio to the floor: every request's round trip plus
// every byte of requests and replies at 9600 baud 8N1 and the meter's own reply delay. The totals
// must be those of the same readout on the serial port.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CpuTime.h"
#include "Process.h"
#include "app/HeadlessForm.h"
#include "platform/DateUtils.h"
#include "support/Ser2Net.h"

namespace {

constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;  // 8N1: ten bits a byte
constexpr int kReplyDelayMs = 2;                    // the meter's own turnaround

struct Figures {
    int requests = 0;
    std::size_t bytes = 0;
    double wall = 0, cpu = 0;
    std::string totals;  // the totals row's cells
    std::vector<std::string> errors;
};

Figures Readout(const std::string& port, bool fast) {
    using namespace dkf;
    Figures out;
    HeadlessForm app;
    app.SetNow(EncodeDateTime(2024, 3, 15, 10, 20));
    TForm1& form = app.Started(fast, "нет модема", port);
    form.btnConnectClick(&form);
    form.DateTimePicker1.SetDate(EncodeDate(2024, 2, 1));
    form.DateTimePicker1CloseUp(&form);
    form.Line().SetTraceHook([&](bool sent, const Byte*, std::size_t count) {
        out.bytes += count;
        if (sent) ++out.requests;
    });
    dkfbench::Stopwatch watch;
    form.ButtonM.Click();
    out.wall = watch.Wall();
    out.cpu = watch.Cpu();
    form.Line().SetTraceHook({});
    const int totals = form.Readout().Result().lastReading + 2;
    for (int col = 0; col < form.StringGrid1.ColCount(); ++col) {
        out.totals += form.StringGrid1.Cells(col, totals) + "|";
    }
    out.errors = app.loop().ShownErrors();
    form.btnDisconnectClick(&form);
    return out;
}

}  // namespace

// bench_network [ROUND_TRIP_MS]: the round trip defaults to 500 ms.
int main(int argc, char** argv) {
    const int roundTripMs = argc > 1 ? std::max(0, std::atoi(argv[1])) : 500;
    const dkftest::Background sim({DKF_BINARY_DIR "/sim/dkf-sim", "--now", "2024-03-15 10:20",
                                   "--paced", "--delay", std::to_string(kReplyDelayMs)});
    const Figures serial = Readout(sim.FirstLine(), true);
    std::printf("monthly readout on the serial port (fast): %d requests, %.3f s\n", serial.requests,
                serial.wall);

    const dkftest::Ser2Net server(sim.FirstLine());
    const dkftest::DelayRelay far(server.RawPort(), std::chrono::milliseconds(roundTripMs / 2));
    std::printf("monthly readout through ser2net (raw TCP), %d ms round trip:\n", roundTripMs);
    bool same = true;
    for (bool fast : {false, true}) {
        const Figures f = Readout(far.RawAddress(), fast);
        const double floor = f.requests * roundTripMs / 1000.0 + f.bytes * kByteMs / 1000.0 +
                             f.requests * kReplyDelayMs / 1000.0;
        std::printf(
            "  %-8s %d requests, %zu bytes, %7.3f s, floor %7.3f s, %.2f x floor, "
            "CPU %.2f%% of wall\n",
            fast ? "fast:" : "settled:", f.requests, f.bytes, f.wall, floor, f.wall / floor,
            f.cpu / f.wall * 100.0);
        for (const std::string& e : f.errors) std::printf("  error: %s\n", e.c_str());
        same &= f.totals == serial.totals && f.requests == serial.requests;
    }
    std::printf("totals %s the serial port's: %s\n", same ? "equal" : "DIFFER from",
                serial.totals.c_str());
    return same ? 0 : 1;
}
