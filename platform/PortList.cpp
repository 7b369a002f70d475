#include "platform/PortList.h"

#include <dirent.h>
#include <sys/stat.h>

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
    return in && (in >> type) && type == 0;
}

}  // namespace

bool ListSerialPorts(const std::string& ttyClassDir, std::vector<std::string>& names) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(ttyClassDir.c_str()), ::closedir);
    if (!dir) return false;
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
