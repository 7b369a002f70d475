#pragma once
// The serial ports present on this machine, read from sysfs: every tty with a device behind it,
// except legacy ports that the kernel lists without any hardware.
#include <string>
#include <vector>

namespace dkf {

// Fills `names` (unsorted) with the port names found under `ttyClassDir`; false when that
// directory cannot be read.
bool ListSerialPorts(const std::string& ttyClassDir, std::vector<std::string>& names);

// Where the port list is read from: /sys/class/tty unless a test points it elsewhere.
std::string SerialPortRoot();
void SetSerialPortRoot(const std::string& dir);

}  // namespace dkf
