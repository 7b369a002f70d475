/*
 * Walks the numeric directories of a proc tree and compares the file behind each descriptor link
 * with the device. DeviceHolders gathers one entry per matching process and sorts them;
 * DescribeHolders turns such a list into message text. Paths that cannot be examined are passed
 * over, so an empty result does not prove that nobody holds the device.
 */
#include "platform/PortHolders.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace dkf {

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    // Device nodes are the same device under any name (/dev/serial/by-id/..., a pts link).
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    // Inode numbers repeat from one file system to another, so the device number has to match too.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

std::vector<DeviceHolder> DeviceHolders(const std::string& device, const std::string& procRoot) {
    namespace fs = std::filesystem;
    std::vector<DeviceHolder> holders;
    struct stat target {};
    if (::stat(device.c_str(), &target) != 0) return holders;
    std::error_code ec;
    for (fs::directory_iterator p(procRoot, ec), end; !ec && p != end; p.increment(ec)) {
        const std::string name = p->path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        // Other users' descriptors are not readable: those holders stay unnamed.
        std::error_code fdError;
        for (fs::directory_iterator fd(p->path() / "fd", fdError), fdEnd; !fdError && fd != fdEnd;
             fd.increment(fdError)) {
            struct stat st {};
            if (::stat(fd->path().c_str(), &st) != 0 || !SameFile(st, target)) continue;
            DeviceHolder h;
            h.pid = std::stoi(name);
            std::ifstream comm(p->path() / "comm");
            std::getline(comm, h.program);
            holders.push_back(std::move(h));
            // One match is enough: without the break, a process holding the device through two
            // descriptors would be listed twice.
            break;
        }
    }
    std::sort(holders.begin(), holders.end(),
              [](const DeviceHolder& a, const DeviceHolder& b) { return a.pid < b.pid; });
    return holders;
}

std::string DescribeHolders(const std::vector<DeviceHolder>& holders) {
    std::string text;
    for (const DeviceHolder& h : holders) {
        if (!text.empty()) text += ", ";
        // The name is empty when comm could not be read; pid 99 then shows as "? (pid 99)".
        text += (h.program.empty() ? "?" : h.program) + " (pid " + std::to_string(h.pid) + ")";
    }
    return text;
}

}  // namespace dkf
