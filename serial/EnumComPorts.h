#pragma once
// The serial ports present on the machine.
#include <string>
#include <vector>

namespace dkf {

// Replaces Ports with the names of the ports present, sorted by text ignoring case (so ttyS10
// comes before ttyS2). Message 15 when the list cannot be read; Ports is then unchanged.
void EnumComPorts(std::vector<std::string>& Ports);

}  // namespace dkf
