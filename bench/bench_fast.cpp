// Fast mode against the settled read: monthly and daily readouts on a pseudo-terminal whose
// simulated meter sends its replies paced at 9600 baud, on a direct line and through the simulated
// GSM modem, in both modes. Prints the wire floor (every byte of requests and replies at 9600 baud
// 8N1, plus the meter's reply delay for each request), each mode's wall time, the ratios and the
// process CPU time. The meter is dkf-sim in a process of its own, as a real meter is a device of
// its own: the CPU figures are the program's alone.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CpuTime.h"
#include "app/HeadlessForm.h"
#include "Process.h"
#include "platform/DateUtils.h"

namespace {

using namespace std::chrono_literals;
constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;  // 8N1: ten bits a byte
constexpr int kReplyDelayMs = 2;                     // the meter's own turnaround

struct Figures {
    int transactions = 0;  // requests written to the meter
    std::size_t bytes = 0;
    double wall = 0, cpu = 0;
    std::string lastCell;  // the totals, to see both modes read the same
};

Figures Readout(bool daily, bool modem, bool fast) {
    using namespace dkf;
    std::vector<std::string> sim = {DKF_BINARY_DIR "/sim/dkf-sim", "--now", "2024-03-15 10:20",
                                    "--paced", "--delay", std::to_string(kReplyDelayMs)};
    if (modem) {
        for (const char* a : {"--modem", "--dial-delay", "100", "--guard", "100"}) sim.push_back(a);
    }
    dkftest::Background meter(sim);

    Figures out;
    HeadlessForm app;
    app.SetNow(EncodeDateTime(2024, 3, 15, 10, 20));
    TForm1& form = app.Started(fast, modem ? "+79001234567" : "нет модема", meter.FirstLine());
    form.btnConnectClick(&form);
    form.DateTimePicker1.SetDate(daily ? EncodeDate(2024, 3, 14) : EncodeDate(2024, 2, 1));
    form.DateTimePicker1CloseUp(&form);

    form.ComPort().SetTraceHook([&](bool sent, const Byte*, std::size_t count) {
        out.bytes += count;
        if (sent) ++out.transactions;
    });
    dkfbench::Stopwatch watch;
    (daily ? form.ButtonS : form.ButtonM).Click();
    out.wall = watch.Wall();
    out.cpu = watch.Cpu();
    form.ComPort().SetTraceHook({});
    const int totals = form.Readout().Result().lastReading + 2;
    out.lastCell = form.StringGrid1.Cells(2, totals);
    for (const auto& e : app.loop().ShownErrors()) std::printf("error: %s\n", e.c_str());
    form.btnDisconnectClick(&form);
    return out;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Runs the readout in both modes `repeats` times; CPU figures on a virtual machine vary from run
// to run with the host's load, so each run is printed and the medians are compared.
bool Compare(const char* title, bool daily, bool modem, int repeats, bool fastOnly) {
    std::printf("%s\n", title);
    std::vector<double> settledWall, fastWall, settledCpu, fastCpu;
    bool same = true;
    double floor = 0;
    for (int i = 0; i < repeats; ++i) {
        const Figures settled = fastOnly ? Figures{} : Readout(daily, modem, false);
        const Figures fast = Readout(daily, modem, true);
        floor = fast.bytes * kByteMs / 1000.0 + fast.transactions * kReplyDelayMs / 1000.0;
        if (i == 0) {
            const std::string totals =
                fastOnly ? fast.lastCell : settled.lastCell + " / " + fast.lastCell;
            std::printf("  transactions %d, %zu bytes on the line, totals %s\n",
                        fast.transactions, fast.bytes, totals.c_str());
            std::printf("  wire floor:  %7.3f s\n", floor);
        }
        if (!fastOnly) {
            std::printf("  settled:     %7.3f s  (%.2f x floor), CPU %.2f%% of wall\n",
                        settled.wall, settled.wall / floor, settled.cpu / settled.wall * 100.0);
            settledWall.push_back(settled.wall);
            settledCpu.push_back(settled.cpu / settled.wall * 100.0);
        }
        std::printf("  fast:        %7.3f s  (%.2f x floor), CPU %.2f%% of wall\n", fast.wall,
                    fast.wall / floor, fast.cpu / fast.wall * 100.0);
        fastWall.push_back(fast.wall);
        fastCpu.push_back(fast.cpu / fast.wall * 100.0);
        if (!fastOnly) {
            same &= settled.lastCell == fast.lastCell && settled.transactions == fast.transactions;
        }
    }
    if (fastOnly) {
        if (repeats > 1) {
            std::printf("  medians of %d: fast %.3f s (%.2f x floor), CPU %.2f%%\n", repeats,
                        Median(fastWall), Median(fastWall) / floor, Median(fastCpu));
        }
    } else {
        if (repeats > 1) {
            std::printf("  medians of %d: settled %.3f s, CPU %.2f%%; fast %.3f s (%.2f x floor), "
                        "CPU %.2f%%\n",
                        repeats, Median(settledWall), Median(settledCpu), Median(fastWall),
                        Median(fastWall) / floor, Median(fastCpu));
        }
        std::printf("  settled / fast: %.2f\n", Median(settledWall) / Median(fastWall));
    }
    return same;
}

}  // namespace

// bench_fast [REPEATS] [--fast-only]: each case runs REPEATS times (default 1) in each mode, or
// in fast mode alone.
int main(int argc, char** argv) {
    int repeats = 1;
    bool fastOnly = false;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--fast-only") {
            fastOnly = true;
        } else {
            repeats = std::max(1, std::atoi(argv[i]));
        }
    }
    bool same = true;
    same &= Compare("monthly readout, direct line, 9600 baud:", false, false, repeats, fastOnly);
    same &= Compare("daily readout, direct line, 9600 baud:", true, false, repeats, fastOnly);
    same &= Compare("monthly readout, through the modem, 9600 baud:", false, true, repeats, fastOnly);
    same &= Compare("daily readout, through the modem, 9600 baud:", true, true, repeats, fastOnly);
    return same ? 0 : 1;
}
