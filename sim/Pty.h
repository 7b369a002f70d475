#pragma once

#include <string>

#include "platform/UniqueFd.h"

namespace dkfsim {

using dkf::UniqueFd;

// A pseudo-terminal pair in raw mode. The simulator serves the master; the program under test
// opens slavePath(). One slave descriptor stays open for the pair's life, so the raw settings
// survive the program closing the port, and the master never sees a hang-up in between.
class Pty {
public:
    Pty();  // throws std::system_error
    const std::string& slavePath() const { return slavePath_; }
    // The master, non-blocking; the caller takes it over (once).
    UniqueFd takeMaster() { return std::move(master_); }

    // Becomes readable when some process closes the slave (an inotify descriptor).
    int closeWatch() const { return closeWatch_.Get(); }
    // Call when closeWatch() is readable. The program may have made the line exclusive
    // (TIOCEXCL); as the pair stays open that would outlive its close and lock out its next open
    // unless it runs as root, so exclusivity ends with the close.
    void slaveClosed();

private:
    UniqueFd master_;
    UniqueFd slaveKeeper_;
    UniqueFd closeWatch_;
    std::string slavePath_;
};

// Opens a real serial device for serving: 9600 baud, 8N1, raw, no flow control, non-blocking.
UniqueFd openSerialDevice(const std::string& path);  // throws std::system_error

}  // namespace dkfsim
