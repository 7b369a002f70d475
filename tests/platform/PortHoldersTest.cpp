// Naming the programs that hold a device open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/PortHolders.h"

namespace dkf {
namespace {

namespace fs = std::filesystem;

TEST(PortHolders, ThisProcessHoldingAPseudoTerminalIsNamedUnderAnyOfItsNames) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    const fs::path link = fs::temp_directory_path() / ("dkf-holder-" + std::to_string(getpid()));
    fs::remove(link);
    fs::create_symlink(slave, link);
    // Nobody but the master holds the terminal's other end yet.
    EXPECT_TRUE(DeviceHolders(slave).empty());
    const int fd = ::open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    for (const std::string& name : {slave, link.string()}) {
        const auto holders = DeviceHolders(name);
        ASSERT_EQ(holders.size(), 1u) << name;
        EXPECT_EQ(holders[0].pid, getpid());
        EXPECT_EQ(holders[0].program, comm);
        EXPECT_EQ(DescribeHolders(holders), comm + " (pid " + std::to_string(getpid()) + ")");
    }
    ::close(fd);
    ::close(master);
    fs::remove(link);
    EXPECT_TRUE(DeviceHolders("/dev/ttyDKF-none").empty());
}

// Other processes as /proc shows them: only numbered entries count, an unreadable or missing
// descriptor list is skipped, and holders come in pid order.
TEST(PortHolders, ProcessesAreReadFromTheirDescriptorLinks) {
    const fs::path root = fs::temp_directory_path() / ("dkf-proc-" + std::to_string(getpid()));
    fs::remove_all(root);
    const fs::path device = root / "device";
    fs::create_directories(root);
    std::ofstream(device) << "x";
    const auto process = [&](const std::string& pid, const char* comm, bool holds) {
        fs::create_directories(root / pid / "fd");
        if (comm) std::ofstream(root / pid / "comm") << comm << "\n";
        fs::create_symlink(holds ? device : root / pid / "comm", root / pid / "fd" / "3");
    };
    process("4711", "minicom", true);
    process("99", "screen", true);
    process("123", "bash", false);
    process("self", "self", true);         // no pid: the same process again under another name
    fs::create_directories(root / "555");  // no descriptor list readable
    const auto holders = DeviceHolders(device.string(), root.string());
    EXPECT_EQ(DescribeHolders(holders), "screen (pid 99), minicom (pid 4711)");
    fs::remove_all(root);
}

}  // namespace
}  // namespace dkf
