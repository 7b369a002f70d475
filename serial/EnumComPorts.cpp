/*
 * Lists the serial ports and sorts their names before handing them to the caller.
 */
#include "serial/EnumComPorts.h"

#include <algorithm>
#include <cctype>

#include "platform/PortList.h"
#include "serial/CEMess.h"
#include "serial/ComTypes.h"

namespace dkf {

namespace {
bool LessIgnoringCase(const std::string& a, const std::string& b) {
    // Taking the characters as unsigned keeps bytes above 127 in the range tolower accepts.
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}
}  // namespace

void EnumComPorts(std::vector<std::string>& Ports) {
    std::vector<std::string> found;
    if (!ListSerialPorts(SerialPortRoot(), found)) throw EComPort(CEMess[15]);
    std::stable_sort(found.begin(), found.end(), LessIgnoringCase);
    // Reached only after a successful listing.
    Ports = std::move(found);
}

}  // namespace dkf
