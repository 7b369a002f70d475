#pragma once
// A scan of the bus: every address 1-31 asked for its meter's identification in turn, for the
// command line's `scan` and the window's search alike.
#include <functional>
#include <vector>

#include "meter/MeterLine.h"

namespace dkf {

struct BusMeter {
    int address = 0;
    Identification id;
};

constexpr int kFirstBusAddress = 1;
constexpr int kLastBusAddress = 31;

// Identifies the meter at each address on the open line. `before(address)` is asked before each
// address; false stops the scan there. `found` hears of each meter as it answers. The line's
// address is left at the last one asked. Returns the meters that answered.
std::vector<BusMeter> ScanBus(MeterLine& line, const std::function<bool(int address)>& before,
                              const std::function<void(const BusMeter&)>& found);

}  // namespace dkf
