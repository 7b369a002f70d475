#pragma once
// Where the Linux device layer reads the modem-control lines and the line-error counters of a
// tty. The real source asks the driver; tests put in a source of their own, since
// pseudo-terminals have neither.
#include <memory>

namespace dkf {

// Cumulative counts since the device was set up (as TIOCGICOUNT reports them).
struct LineCounters {
    int frame = 0;
    int parity = 0;
    int overrun = 0;     // the UART lost characters
    int bufOverrun = 0;  // the driver's queue lost characters
    int brk = 0;
    int rng = 0;  // ring indicator transitions
};

class LineStatusSource {
public:
    virtual ~LineStatusSource() = default;
    // Each returns 0, ENOTTY when the device has no such lines or counters, or another errno.
    // Line bits are the TIOCM_* values.
    virtual int GetModemLines(int fd, int& bits) = 0;
    virtual int SetModemLines(int fd, int bits, bool on) = 0;
    virtual int GetCounters(int fd, LineCounters& counters) = 0;
};

// The driver's own lines and counters (TIOCMGET, TIOCMBIS/TIOCMBIC, TIOCGICOUNT).
std::shared_ptr<LineStatusSource> MakeDriverLineStatus();

}  // namespace dkf
