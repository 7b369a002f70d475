#pragma once
// Which programs hold a device open, as far as this user may see (/proc/<pid>/fd): for the
// message of a port that is busy.
#include <string>
#include <vector>

namespace dkf {

struct DeviceHolder {
    int pid = 0;
    std::string program;  // the process's command name
};

// The processes with the device open, in pid order; `procRoot` is /proc but in tests.
std::vector<DeviceHolder> DeviceHolders(const std::string& device,
                                        const std::string& procRoot = "/proc");
// "minicom (pid 1234), screen (pid 99)"; empty when none is seen.
std::string DescribeHolders(const std::vector<DeviceHolder>& holders);

}  // namespace dkf
