// Fast mode against the settled read: monthly and daily readouts on a pseudo-terminal whose
// simulated meter sends its replies paced at 9600 baud, on a direct line and through the simulated
// GSM modem, in both modes. Prints the wire floor (every byte of requests and replies at 9600 baud
// 8N1, plus the meter's reply delay for each request), each mode's wall time, the ratios and the
// process CPU time. The meter is dkf-sim in a process of its own, as a real meter is a device of
// its own: the CPU figures are the program's alone.
#include <cstdio>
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
    TForm1& form = app.form();
    form.FormCreate(&form);
    form.Line().SetFastMode(fast);
    form.telefon.SetText(modem ? "+79001234567" : "нет модема");
    form.cbPort.SetText(meter.FirstLine());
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
    const int totals = form.Readout().Result().N + 2;
    out.lastCell = form.StringGrid1.Cells(2, totals);
    for (const auto& e : app.loop().ShownErrors()) std::printf("error: %s\n", e.c_str());
    form.btnDisconnectClick(&form);
    return out;
}

bool Compare(const char* title, bool daily, bool modem) {
    const Figures settled = Readout(daily, modem, false);
    const Figures fast = Readout(daily, modem, true);
    const double floor = fast.bytes * kByteMs / 1000.0 + fast.transactions * kReplyDelayMs / 1000.0;
    std::printf("%s\n", title);
    std::printf("  transactions %d, %zu bytes on the line, totals %s / %s\n", fast.transactions,
                fast.bytes, settled.lastCell.c_str(), fast.lastCell.c_str());
    std::printf("  wire floor:  %7.3f s\n", floor);
    std::printf("  settled:     %7.3f s  (%.2f x floor), CPU %.2f%% of wall\n", settled.wall,
                settled.wall / floor, settled.cpu / settled.wall * 100.0);
    std::printf("  fast:        %7.3f s  (%.2f x floor), CPU %.2f%% of wall\n", fast.wall,
                fast.wall / floor, fast.cpu / fast.wall * 100.0);
    std::printf("  settled / fast: %.2f\n", settled.wall / fast.wall);
    return settled.lastCell == fast.lastCell && settled.transactions == fast.transactions;
}

}  // namespace

int main() {
    bool same = true;
    same &= Compare("monthly readout, direct line, 9600 baud:", false, false);
    same &= Compare("daily readout, direct line, 9600 baud:", true, false);
    same &= Compare("monthly readout, through the modem, 9600 baud:", false, true);
    same &= Compare("daily readout, through the modem, 9600 baud:", true, true);
    return same ? 0 : 1;
}
