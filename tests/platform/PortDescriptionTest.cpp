/*
 * Builds a small imitation of sysfs in the temporary directory and checks the text that
 * DescribeSerialPort makes from it. A port's "device" link leads from the class directory into the
 * device tree, where a USB adapter's attributes are found. The tree is built and removed around
 * each test, so a test may delete attributes without affecting another.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/PortList.h"

namespace dkf {
namespace {

namespace fs = std::filesystem;

// Ends the text with a newline, which the expected descriptions lack, so the reader has to strip
// it.
void Write(const fs::path& p, const std::string& text) {
    std::ofstream(p) << text << "\n";
}

// A sysfs-like tree: ttyUSB0 under a USB device, ttyS0 on the platform bus.
class PortDescription : public ::testing::Test {
protected:
    // The process id in the name keeps test processes running at the same time out of each other's
    // trees.
    PortDescription()
        : root_(fs::temp_directory_path() / ("dkf-sysfs-" + std::to_string(getpid()))) {
        const fs::path usb = root_ / "devices/pci0000:00/usb1/1-2";
        // The port lies two levels below the directory with idVendor and the other attributes, so
        // following the link is not enough: the search has to climb.
        const fs::path iface = usb / "1-2:1.0/ttyUSB0";
        fs::create_directories(iface);
        Write(usb / "idVendor", "0403");
        Write(usb / "idProduct", "6001");
        Write(usb / "manufacturer", "FTDI");
        Write(usb / "product", "FT232R USB UART");
        Write(usb / "serial", "A10K3X2Q");
        fs::create_directories(root_ / "devices/platform/serial8250");
        fs::create_directories(root_ / "class/ttyUSB0");
        fs::create_directories(root_ / "class/ttyS0");
        fs::create_directory_symlink(iface, root_ / "class/ttyUSB0/device");
        fs::create_directory_symlink(root_ / "devices/platform/serial8250",
                                     root_ / "class/ttyS0/device");
    }
    ~PortDescription() override { fs::remove_all(root_); }
    std::string Class() const { return (root_ / "class").string(); }

    fs::path root_;
};

TEST_F(PortDescription, UsbAdapterIsNamedByItsIdsAndOtherPortsAreNot) {
    EXPECT_EQ(DescribeSerialPort(Class(), "ttyUSB0"),
              "FTDI FT232R USB UART, 0403:6001, serial A10K3X2Q");
    // ttyS0 has a device without USB attributes and ttyACM7 has no class entry; both yield an
    // empty text, not an error.
    EXPECT_EQ(DescribeSerialPort(Class(), "ttyS0"), "");
    EXPECT_EQ(DescribeSerialPort(Class(), "ttyACM7"), "");
}

TEST_F(PortDescription, MissingStringsAreLeftOut) {
    fs::remove(root_ / "devices/pci0000:00/usb1/1-2/serial");
    fs::remove(root_ / "devices/pci0000:00/usb1/1-2/manufacturer");
    // Separators and the "serial" label vanish along with the missing values, leaving no stray
    // space or comma.
    EXPECT_EQ(DescribeSerialPort(Class(), "ttyUSB0"), "FT232R USB UART, 0403:6001");
}

}  // namespace
}  // namespace dkf
