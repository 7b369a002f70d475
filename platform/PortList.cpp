/*
 * Lists the serial ports of a sysfs tty directory and describes the USB adapter behind one of
 * them. ListSerialPorts filters the entries by their device link and hardware type;
 * DescribeSerialPort resolves the same link and climbs its parent directories until one carries
 * USB ids. Both work on the directory passed in and do not consult the stored root, which is
 * shared state behind a mutex.
 */
#include "platform/PortList.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>

namespace dkf {

namespace {

std::mutex g_rootMutex;
std::string g_root = "/sys/class/tty";

bool Exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// A legacy 8250 port with no chip behind it reports type 0.
bool NoHardware(const std::string& entry) {
    std::ifstream in(entry + "/type");
    int type = -1;
    // A missing or unreadable type file gives false, so a port without that attribute stays in the
    // list.
    return in && (in >> type) && type == 0;
}

// A missing file yields an empty string, which lets optional attributes drop out of the
// description.
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return line;
}

}  // namespace

std::string DescribeSerialPort(const std::string& ttyClassDir, const std::string& name) {
    // The tty's device, then up the device tree to the USB device that carries the ids.
    std::unique_ptr<char, decltype(&std::free)> real(
        ::realpath((ttyClassDir + "/" + name + "/device").c_str(), nullptr), &std::free);
    if (!real) return {};
    std::string dir = real.get();
    // Looks at six directories at most, the device's own first. For .../1-2/1-2:1.0/ttyUSB0 the
    // ids turn up at the third, 1-2.
    for (int depth = 0; depth < 6 && dir.size() > 1; ++depth) {
        if (Exists(dir + "/idVendor")) {
            std::string text;
            auto add = [&text](const std::string& part) {
                if (part.empty()) return;
                if (!text.empty()) text += ", ";
                text += part;
            };
            const std::string maker = ReadLine(dir + "/manufacturer");
            const std::string product = ReadLine(dir + "/product");
            // The space goes in when both names are present; when both are missing, add() skips
            // the part and leaves no stray comma.
            add(maker + (maker.empty() || product.empty() ? "" : " ") + product);
            add(ReadLine(dir + "/idVendor") + ":" + ReadLine(dir + "/idProduct"));
            const std::string serial = ReadLine(dir + "/serial");
            if (!serial.empty()) add("serial " + serial);
            return text;
        }
        dir = dir.substr(0, dir.find_last_of('/'));
    }
    return {};
}

bool ListSerialPorts(const std::string& ttyClassDir, std::vector<std::string>& names) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(ttyClassDir.c_str()), ::closedir);
    if (!dir) return false;
    // Cleared after the directory has opened, so a failed call leaves the caller's list as it was.
    names.clear();
    while (dirent* e = ::readdir(dir.get())) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string entry = ttyClassDir + "/" + name;
        // Consoles, virtual terminals and pseudo-terminals have no device link.
        if (!Exists(entry + "/device")) continue;
        if (NoHardware(entry)) continue;
        names.push_back(name);
    }
    return true;
}

std::string SerialPortRoot() {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    return g_root;
}

void SetSerialPortRoot(const std::string& dir) {
    std::lock_guard<std::mutex> lock(g_rootMutex);
    g_root = dir;
}

}  // namespace dkf
