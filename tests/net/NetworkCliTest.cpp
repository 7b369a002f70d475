// The command line on a network port, as a process against the simulator behind ser2net: the
// month's table is the serial port's, a connection dropped mid-readout prints the rows read and
// exits as a vanished serial line does, and a malformed address is a usage error.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "cli/Process.h"
#include "support/Ser2Net.h"
#include "support/SimPty.h"

namespace dkftest {
namespace {

using namespace std::chrono_literals;

const std::string kSim = std::string(DKF_BINARY_DIR) + "/sim/dkf-sim";
const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";
const char* const kNow = "2024-03-15 10:20";

RunResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), kCli);
    args.insert(args.end(), {"--quiet", "--no-history"});
    return Run(std::move(args), "", "", 120000);
}

TEST(NetworkCli, TheMonthOverTheNetworkIsTheSerialPortsTable) {
    const Background sim({kSim, "--now", kNow});
    const RunResult serial =
        Cli({"month", "--port", sim.FirstLine(), "--date", "2024-02-01", "--fast"});
    ASSERT_EQ(serial.code, 0) << serial.err;
    const Ser2Net server(sim.FirstLine());
    for (const std::string& port : {server.RawAddress(), server.TelnetAddress()}) {
        SCOPED_TRACE(port);
        const RunResult net = Cli({"month", "--port", port, "--date", "2024-02-01", "--fast"});
        EXPECT_EQ(net.code, 0) << net.err;
        EXPECT_EQ(net.out, serial.out);
    }
}

TEST(NetworkCli, ADroppedConnectionPrintsTheRowsReadAndExitsWithThree) {
    SimPty line;
    auto server = std::make_unique<Ser2Net>(line.path());
    const std::string port = server->RawAddress();
    // Well after the identification (a few requests), well before the last of the period's
    // readings (five requests each): counted on the line, however slow the machine.
    std::thread pull([&] {
        line.sim().waitForRequests(20, 60s);
        server.reset();
    });
    const RunResult r = Cli({"month", "--port", port, "--date", "2024-02-01"});
    pull.join();
    EXPECT_EQ(r.code, 3) << r.err;
    EXPECT_EQ(r.out.rfind("Дата", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("За "), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("closed by the other side"), std::string::npos) << r.err;
}

TEST(NetworkCli, AddressesAndTimeOutsAreCheckedBeforeAnythingIsOpened) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"identify", "--port", "tcp://host"},
          {"identify", "--port", "rfc2217://[::1]:0"},
          {"identify", "--port", "tcp://h:1", "--reply-timeout", "5"},
          {"identify", "--port", "tcp://h:1", "--connect-timeout", "0"}}) {
        const RunResult r = Cli(args);
        EXPECT_EQ(r.code, 2) << args[2] << ": " << r.err;
    }
    const RunResult refused =
        Cli({"identify", "--port", "tcp://127.0.0.1:" + std::to_string(FreeTcpPort())});
    EXPECT_EQ(refused.code, 3) << refused.err;
    EXPECT_NE(refused.err.find("refused"), std::string::npos) << refused.err;
}

}  // namespace
}  // namespace dkftest
