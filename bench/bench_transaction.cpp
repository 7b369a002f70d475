// 100 request/reply transactions against the simulated meter on a pseudo-terminal, through the
// real serial component: wall time per transaction against the 100 ms settling floor, and the
// process CPU time (the simulator's serving thread included).
#include <cstdio>

#include "CpuTime.h"
#include "app/HeadlessForm.h"
#include "app/Unit1.h"
#include "meter/MeterLine.h"
#include "meter/Requests.h"
#include "support/SimPty.h"

int main() {
    using namespace dkf;
    dkftest::SimPty sim;
    HeadlessForm app;
    MeterLine& line = app.form().Line();
    if (!line.OpenPort(sim.path())) {
        std::fprintf(stderr, "cannot open %s\n", sim.path().c_str());
        return 1;
    }
    line.SetAddress(1);

    constexpr int kTransactions = 100;
    int answered = 0;
    dkfbench::Stopwatch watch;
    for (int i = 0; i < kTransactions; ++i) {
        if (line.RequestParameter(kCodeVolumeDirect, "0.0").Answered()) ++answered;
    }
    const double wall = watch.Wall();
    const double cpu = watch.Cpu();
    line.ClosePort();

    const double perMs = wall * 1000.0 / kTransactions;
    std::printf("transactions:            %d (%d answered)\n", kTransactions, answered);
    std::printf("wall per transaction:    %.1f ms (floor: 100 ms settling)\n", perMs);
    std::printf("over the floor:          %.1f ms (%.1f%%)\n", perMs - 100.0,
                (perMs - 100.0) / 100.0 * 100.0);
    std::printf("process CPU:             %.3f s of %.3f s wall (%.2f%%)\n", cpu, wall,
                cpu / wall * 100.0);
    return answered == kTransactions ? 0 : 1;
}
