// 100 request/reply transactions against the simulated meter on a pseudo-terminal, through the
// real serial component: wall time per transaction against the 100 ms settling floor, and the
// process CPU time (the simulator's serving thread included).
#include <cstdio>

#include "CpuTime.h"
#include "app/Unit1.h"
#include "meter/Requests.h"
#include "meter/Transaction.h"
#include "platform/EventLoop.h"
#include "app/HeadlessForm.h"
#include "support/SimPty.h"

int main() {
    using namespace dkf;
    dkftest::SimPty line;
    dkf::HeadlessForm app;
    TForm1& form = app.form();
    form.BComPort1->SetPort(line.path());
    form.BComPort1->Open();
    ai = 1;
    Vmodema = 20;

    constexpr int kTransactions = 100;
    int answered = 0;
    dkfbench::Stopwatch watch;
    for (int i = 0; i < kTransactions; ++i) {
        RequestParameter(kCodeVolumeDirect, "0.0");
        if (otvet < kAnsweredBelow) ++answered;
    }
    const double wall = watch.Wall();
    const double cpu = watch.Cpu();
    form.BComPort1->Close();

    const double perMs = wall * 1000.0 / kTransactions;
    std::printf("transactions:            %d (%d answered)\n", kTransactions, answered);
    std::printf("wall per transaction:    %.1f ms (floor: 100 ms settling)\n", perMs);
    std::printf("over the floor:          %.1f ms (%.1f%%)\n", perMs - 100.0,
                (perMs - 100.0) / 100.0 * 100.0);
    std::printf("process CPU:             %.3f s of %.3f s wall (%.2f%%)\n", cpu, wall,
                cpu / wall * 100.0);
    return answered == kTransactions ? 0 : 1;
}
