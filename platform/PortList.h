#pragma once
// The serial ports present on this machine, read from sysfs: every tty with a device behind it,
// except legacy ports that the kernel lists without any hardware.
#include <string>
#include <vector>

namespace dkf {

// Fills `names` (unsorted) with the port names found under `ttyClassDir`; false when that
// directory cannot be read.
bool ListSerialPorts(const std::string& ttyClassDir, std::vector<std::string>& names);

// What a technician needs to tell adapters apart: for a USB adapter its manufacturer, product,
// vendor:product id and serial number ("FTDI FT232R USB UART, 0403:6001, serial A10K3X2Q");
// empty when the port is not on USB or sysfs says nothing about it. No device is opened.
std::string DescribeSerialPort(const std::string& ttyClassDir, const std::string& name);

// Where the port list is read from: /sys/class/tty unless a test points it elsewhere.
std::string SerialPortRoot();
void SetSerialPortRoot(const std::string& dir);

}  // namespace dkf
