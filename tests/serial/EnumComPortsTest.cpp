// The port list from a sysfs tree made for the test.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/PortList.h"
#include "serial/BCPort.h"

namespace dkf::test {
namespace {

namespace fs = std::filesystem;

class EnumPorts : public ::testing::Test {
protected:
    // The process id keeps test processes running side by side apart; clearing the path first
    // removes what an aborted run with the same id left.
    void SetUp() override {
        root = fs::temp_directory_path() / ("dkf-tty-" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "devices");
        SetSerialPortRoot(root.string());
    }
    void TearDown() override {
        // The root outlives the fixture, so it is put back for tests that list the host's ports.
        SetSerialPortRoot("/sys/class/tty");
        fs::remove_all(root);
    }
    // A tty entry; with a device link when it has hardware behind it, and a type file if given.
    void Tty(const std::string& name, bool device, int type = -1) {
        fs::create_directories(root / name);
        if (device) fs::create_directory_symlink(root / "devices", root / name / "device");
        if (type >= 0) std::ofstream(root / name / "type") << type << "\n";
    }
    fs::path root;
};

TEST_F(EnumPorts, PortsWithHardwareSortedIgnoringCase) {
    Tty("COM2", true);
    Tty("COM10", true);
    Tty("com1", true);
    Tty("ttyS0", true, 0);  // legacy port without a chip
    Tty("ttyS1", true, 4);
    Tty("console", false);
    Tty("tty0", false);
    std::vector<std::string> ports = {"stale"};
    EnumComPorts(ports);
    // Names compare character by character, not by number: "com1" is a prefix of "COM10", and '1'
    // sorts before '2', so COM10 precedes COM2. Type 0 drops ttyS0, while a missing type file
    // drops nothing.
    EXPECT_EQ(ports, (std::vector<std::string>{"com1", "COM10", "COM2", "ttyS1"}));
}

TEST_F(EnumPorts, EmptyAndMissingTrees) {
    std::vector<std::string> ports = {"stale"};
    // The tree still holds the "devices" directory, which has no device link and so must not be
    // listed.
    EnumComPorts(ports);
    EXPECT_TRUE(ports.empty());

    ports = {"kept"};
    SetSerialPortRoot((root / "absent").string());
    try {
        EnumComPorts(ports);
        ADD_FAILURE() << "nothing raised";
    } catch (const EComPort& e) {
        EXPECT_STREQ(e.what(), "Ошибка обращения к системному реестру");
    }
    // A failed listing leaves the caller's list as it was.
    EXPECT_EQ(ports, std::vector<std::string>{"kept"});
}

TEST(EnumPortsHost, ListsNoPseudoTerminalsOrConsoles) {
    std::vector<std::string> ports;
    EnumComPorts(ports);
    // The host's ports differ by machine, so only names that must be absent are checked.
    for (const auto& p : ports) {
        EXPECT_NE(p.rfind("pts", 0), 0u) << p;
        EXPECT_NE(p, "console");
        EXPECT_NE(p, "ptmx");
    }
}

}  // namespace
}  // namespace dkf::test
