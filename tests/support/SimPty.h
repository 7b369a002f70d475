#pragma once

// A simulated meter line for tests: DKF-A meters (and optionally a GSM modem in front of them)
// served on a pseudo-terminal from a thread of the test process.
//
//   dkftest::SimPty line;                       // meter at address 1, clock 2024-03-15 10:20
//   port.Open(line.path());                     // the slave side, e.g. /dev/pts/3
//   line.sim().setEcho(true);                   // switch line behaviours at any time
//   line.meter().setSilent('7', true);          // ... and per-meter faults
//   EXPECT_TRUE(line.sim().waitForRequests(3, 2s));
//   EXPECT_EQ(readVolume(), line.meter().record(3, 15, 7).direct);  // expected values
//
// Everything on sim() and meter() is thread-safe. Time-outs of the simulated modem are the real
// ones by default (dial result after 1.5 s, escape guard 1 s): shorten them with
// sim().setDialDelay() and sim().setGuardTime(), but keep the dial delay well above 100 ms
// when the program dials: it drops what came in 100 ms after the ATDT (the echo), and a result
// that comes that early is dropped with it on a loaded machine. The line stays served while the
// program opens and closes the port any number of times; the destructor stops serving and
// removes the pty.

#include <memory>
#include <string>
#include <vector>

#include "sim/Meter.h"
#include "sim/Simulator.h"

namespace dkftest {

class SimPty {
public:
    struct Options {
        std::vector<dkfsim::MeterConfig> meters{defaultMeter()};
        bool modem = false;  // a Hayes modem in front of the line, in command mode
    };

    // Address 1, serial 12345, DN50, with archive, seed 1, clock fixed at 2024-03-15 10:20.
    static dkfsim::MeterConfig defaultMeter(int address = 1);

    SimPty();
    explicit SimPty(Options options);
    ~SimPty();
    SimPty(const SimPty&) = delete;
    SimPty& operator=(const SimPty&) = delete;

    // Path of the pty's slave: the serial port to open.
    const std::string& path() const;
    dkfsim::Simulator& sim();
    dkfsim::Meter& meter(int address = 1);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace dkftest
