// One full monthly readout (a 31-day month: 32 readings, 160 transactions) against the simulated
// meter on a pseudo-terminal, through the real serial component and the window's handlers: wall
// time against the protocol floor, and the process CPU time (the simulator's thread included).
//
// Floor of one transaction: the reply is first seen one byte time after the request starts
// (a two-wire adapter echoes it as it goes out), then the 100 ms settling sleep, within which the
// rest of the request and the whole reply cross the line. Without line timing (a bare
// pseudo-terminal) the floor is the settling alone.
#include <cstdio>

#include "CpuTime.h"
#include "app/Unit1.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "app/HeadlessForm.h"
#include "support/SimPty.h"

namespace {

constexpr double kByteMs = 10.0 * 1000.0 / 9600.0;  // 8N1: ten bits a byte
constexpr double kSettleMs = 100.0;

struct Figures {
    int transactions = 0;
    int intervals = 0;  // rows with an operating-time interval read
    double wall = 0, cpu = 0;
};

Figures MonthlyReadout(bool lineTiming) {
    using namespace dkf;
    dkftest::SimPty line;
    line.sim().setEcho(lineTiming);
    line.sim().setPaced(lineTiming, 9600);

    Figures out;
    {
        dkf::HeadlessForm app;
        // The meter's clock and the session's agree.
        app.SetNow(EncodeDateTime(2024, 3, 15, 10, 20));
        TForm1& form = app.form();
        form.telefon.SetItemIndex(0);
        form.cbPort.SetText(line.path());
        form.btnConnectClick(&form);
        form.DateTimePicker1.SetDate(EncodeDate(2024, 1, 1));
        form.DateTimePicker1CloseUp(&form);

        line.sim().clearTraffic();
        dkfbench::Stopwatch watch;
        form.ButtonM.Click();
        out.wall = watch.Wall();
        out.cpu = watch.Cpu();
        out.transactions = static_cast<int>(line.sim().requests().size());
        for (int row = 2; row <= 32; ++row) {
            if (form.StringGrid1.Cells(5, row) != "0.0") ++out.intervals;
        }
        for (const auto& e : app.loop().ShownErrors()) std::printf("error: %s\n", e.c_str());
        form.btnDisconnectClick(&form);
    }
    return out;
}

void Report(const char* title, const Figures& f, double floorPerTransactionMs) {
    const double floor = f.transactions * floorPerTransactionMs / 1000.0;
    std::printf("%s\n", title);
    std::printf("  transactions:      %d (%d of 31 intervals read)\n", f.transactions, f.intervals);
    std::printf("  wall:              %.3f s\n", f.wall);
    std::printf("  protocol floor:    %.3f s (%d x %.2f ms)\n", floor, f.transactions,
                floorPerTransactionMs);
    std::printf("  over the floor:    %.3f s (%.2f%%), %.2f ms a transaction\n", f.wall - floor,
                (f.wall - floor) / floor * 100.0, (f.wall - floor) * 1000.0 / f.transactions);
    std::printf("  process CPU:       %.3f s (%.2f%% of wall)\n", f.cpu, f.cpu / f.wall * 100.0);
}

}  // namespace

int main() {
    const Figures timed = MonthlyReadout(true);
    Report("two-wire adapter at 9600 baud (echo, bytes paced):", timed, kByteMs + kSettleMs);
    const Figures bare = MonthlyReadout(false);
    Report("bare pseudo-terminal (no line timing):", bare, kSettleMs);
    return timed.transactions == 160 && bare.transactions == 160 ? 0 : 1;
}
