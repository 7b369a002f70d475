// The meter line behind the network: addresses, a real device server (ser2net) in front of the
// simulated line with a raw TCP port and an RFC 2217 port, the line's settings set through RFC
// 2217, a network's round trip, a modem behind the device server, and the faults of a network.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/HeadlessForm.h"
#include "link/Connect.h"
#include "meter/LineFixture.h"
#include "meter/MeterLine.h"
#include "meter/Requests.h"
#include "net/NetworkPort.h"
#include "platform/SysUtils.h"
#include "platform/UniqueFd.h"
#include "serial/ComTypes.h"
#include "support/Ser2Net.h"
#include "support/TempDir.h"

namespace dkf {
namespace {

using namespace std::chrono_literals;
using dkftest::DelayRelay;
using dkftest::LineLog;
using dkftest::ParameterFrame;
using dkftest::PointerFrame;
using dkftest::Ser2Net;
using dkftest::SimPty;

TEST(NetAddress, TakesHostsAndPortsAndSaysWhatIsWrong) {
    struct Case {
        const char* name;
        bool ok;
        NetAddress::Kind kind;
        const char* host;
        int port;
        const char* error;  // a part of the message
    };
    const Case cases[] = {
        {"tcp://10.1.2.3:4001", true, NetAddress::Kind::Raw, "10.1.2.3", 4001, ""},
        {"rfc2217://gprs-7.example.net:2217", true, NetAddress::Kind::Rfc2217, "gprs-7.example.net",
         2217, ""},
        {"tcp://[::1]:65535", true, NetAddress::Kind::Raw, "::1", 65535, ""},
        {"rfc2217://[fe80::1:2]:1", true, NetAddress::Kind::Rfc2217, "fe80::1:2", 1, ""},
        {"tcp://host", false, {}, "", 0, "port is missing"},
        {"tcp://host:", false, {}, "", 0, "1 to 65535"},
        {"tcp://host:0", false, {}, "", 0, "1 to 65535"},
        {"tcp://host:65536", false, {}, "", 0, "1 to 65535"},
        {"tcp://host:40x1", false, {}, "", 0, "1 to 65535"},
        {"tcp://:4001", false, {}, "", 0, "no host name"},
        {"tcp://::1:4001", false, {}, "", 0, "brackets"},
        {"tcp://[::1:4001", false, {}, "", 0, "']'"},
        {"tcp://[::1]4001", false, {}, "", 0, "port is missing"},
        {"tcp://[not v6]:1", false, {}, "", 0, "no IPv6 address"},
        {"tcp://a b:1", false, {}, "", 0, "no host name"},
        {"udp://host:1", false, {}, "", 0, "neither tcp:// nor rfc2217://"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const auto a = ParseNetAddress(c.name, &error);
        ASSERT_EQ(a.has_value(), c.ok) << error;
        if (c.ok) {
            EXPECT_EQ(a->kind, c.kind);
            EXPECT_EQ(a->host, c.host);
            EXPECT_EQ(a->port, c.port);
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    EXPECT_TRUE(IsNetworkPortName("tcp://x:1"));
    EXPECT_TRUE(IsNetworkPortName("rfc2217://x"));
    EXPECT_FALSE(IsNetworkPortName("/dev/ttyUSB0"));
    EXPECT_FALSE(IsNetworkPortName("ttyS0"));
}

// A session's meter line on a headless pump in real time, the simulated line behind ser2net.
class NetLine {
public:
    explicit NetLine(SimPty::Options options = {})
        : sim_(std::move(options)),
          server_(sim_.path()),
          loop_(nullptr, /*echoErrors=*/false),
          printer_(MakeNoPrinter()),
          host_{loop_, CommDevice(), *printer_, clipboard_},
          line_(host_, log_) {
        loop_.SetTickHandler([this] { line_.Timer_errorTimer(); });
        line_.SetAddress(1);
    }
    ~NetLine() {
        if (line_.Connected()) line_.ClosePort();
        loop_.SetTickHandler({});
    }

    MeterLine& line() { return line_; }
    Ser2Net& server() { return server_; }
    dkfsim::Simulator& sim() { return sim_.sim(); }
    dkfsim::Meter& meter() { return sim_.meter(1); }
    const std::string& device() const { return sim_.path(); }
    HeadlessEventLoop& loop() { return loop_; }

private:
    SimPty sim_;
    Ser2Net server_;
    HeadlessEventLoop loop_;
    std::shared_ptr<TPrinter> printer_;
    TMemoryClipboard clipboard_;
    Host host_;
    LineLog log_;
    MeterLine line_;
};

std::string PortError(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EComPort& e) {
        return e.what();
    }
    return "";
}

class OverSer2Net : public ::testing::TestWithParam<bool> {
protected:
    std::string Address() {
        return GetParam() ? net.server().TelnetAddress() : net.server().RawAddress();
    }
    NetLine net;
};

// Identification and the meter's values as over a serial port, settled and fast; the requests
// reach the meter unchanged and the reply time-out is the modem link's.
TEST_P(OverSer2Net, IdentifiesAndReadsAsASerialPortDoes) {
    MeterLine& line = net.line();
    ASSERT_TRUE(line.OpenPort(Address()));
    EXPECT_TRUE(line.Connected());
    EXPECT_EQ(line.PortName(), Address());
    EXPECT_EQ(line.ReplyTimeoutTicks(), 100);
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "settled");
        line.SetFastMode(fast);
        net.sim().clearTraffic();
        const Identification id = line.DKF_Nomer(1, "1", nullptr);
        EXPECT_TRUE(id.answered);
        EXPECT_EQ(id.serial, "12345");
        EXPECT_EQ(id.diameter, "   50");
        EXPECT_EQ(id.archive, true);
        EXPECT_EQ(net.sim().received(), ParameterFrame(1, kCodeSerial) +
                                            ParameterFrame(1, kCodeDiameter) +
                                            PointerFrame(1, "0000"));
    }
    line.ClosePort();
    EXPECT_FALSE(line.Connected());
    // The serial port is there again after a network one.
    ASSERT_TRUE(line.OpenPort(net.device()));
    EXPECT_EQ(line.ReplyTimeoutTicks(), 20);
    EXPECT_TRUE(line.DKF_Nomer(1, "1", nullptr).answered);
}

INSTANTIATE_TEST_SUITE_P(RawAndRfc2217, OverSer2Net, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Rfc2217" : "Raw"; });

termios LineSettings(const std::string& device) {
    UniqueFd fd(::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    termios t{};
    EXPECT_TRUE(fd.Valid());
    EXPECT_EQ(::tcgetattr(fd.Get(), &t), 0);
    return t;
}

// The device server opens the line at 19200 7E2; the client sets the meter's 9600 8N1 through
// RFC 2217, and 0xFF in the data crosses the telnet escaping intact both ways.
TEST(Rfc2217, SetsTheLineAndCarries0xFFBothWays) {
    NetLine net;
    MeterLine& line = net.line();
    ASSERT_TRUE(line.OpenPort(net.server().TelnetAddress()));
    const termios t = LineSettings(net.device());
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(cfgetispeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & PARENB, 0u);
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);

    std::string received;
    line.SetTraceHook([&](bool sent, const Byte* data, std::size_t count) {
        if (!sent) received.append(reinterpret_cast<const char*>(data), count);
    });
    net.sim().clearTraffic();
    const Byte out[] = {0xFF, 0x41, 0xFF, 0xFF};
    line.Line().Write(out, 4);
    EXPECT_TRUE(net.sim().waitForReceived(std::string("\xFF\x41\xFF\xFF", 4), 2s));
    EXPECT_EQ(net.sim().received(), std::string("\xFF\x41\xFF\xFF", 4));

    // Noise holding 0xFF ahead of every reply reaches the line as it was sent.
    net.sim().setGarbage("\xFF\xFF\x07");
    net.sim().clearTraffic();
    const Reply r = line.RequestParameter(kCodeSerial, "x");
    EXPECT_TRUE(r.Answered());
    EXPECT_NE(received.find("\xFF\xFF\x07\x01"), std::string::npos);
    EXPECT_EQ(received.find(std::string("\xFF\xFF\xFF", 3)), std::string::npos);
}

// Over a 0.6 s round trip a request is answered with the default time-out of a network port;
// the direct line's would give up before the reply is back.
TEST(NetLatency, ARoundTripOfSixTenthsIsAnsweredByDefault) {
    NetLine net;
    DelayRelay far(net.server().RawPort(), 300ms);
    MeterLine& line = net.line();
    ASSERT_TRUE(line.OpenPort(far.RawAddress()));
    for (bool fast : {false, true}) {
        line.SetFastMode(fast);
        const Reply r = line.RequestParameter(kCodeSerial, "нет");
        EXPECT_TRUE(r.Answered()) << fast;
        EXPECT_EQ(r.value, 12345.0f);
    }
    // Both attempts give up long before the first reply is back.
    line.SetReplyTimeoutMs(60);
    EXPECT_EQ(line.ReplyTimeoutTicks(), 3);
    EXPECT_FALSE(line.RequestParameter(kCodeSerial, "нет").Answered());
    line.SetReplyTimeoutMs(std::nullopt);
    EXPECT_EQ(line.ReplyTimeoutTicks(), 100);
}

// `--link +7...` on a network port: the modem behind the device server is dialed as on a serial
// port, and the meter behind it identified.
TEST(NetModem, DialsAModemBehindADeviceServer) {
    SimPty::Options options;
    options.modem = true;
    NetLine net(options);
    net.sim().setDialDelay(500ms);
    net.sim().setGuardTime(50ms);
    const ConnectOutcome r = Connect(net.line(), net.server().RawAddress(),
                                     *ParseLinkChoice("+79001234567"), 1, "1", nullptr);
    ASSERT_TRUE(r.opened);
    ASSERT_EQ(r.dial, DialOutcome::Connected);
    ASSERT_TRUE(r.id);
    EXPECT_TRUE(r.id->answered);
    EXPECT_EQ(net.sim().dialledNumbers(), std::vector<std::string>{"+79001234567"});
    EXPECT_TRUE(Disconnect(net.line(), *ParseLinkChoice("+79001234567")));
}

// The window: an address typed into the port box connects and identifies, goes into the history
// store with the read, and is offered again by the box's list, ahead of the serial ports.
TEST(NetWindow, ATypedAddressConnectsAndIsOfferedAgain) {
    SimPty sim;
    Ser2Net server(sim.path());
    dkf::test::TempWorkDir dir;
    HeadlessForm app;
    TForm1& form = app.form();
    form.FormCreate(&form);
    form.SetHistoryPath(dir.Path() + "/h.sqlite");
    form.telefon.SetText("нет модема");
    form.cbPort.SetText(server.TelnetAddress());
    form.btnConnectClick(&form);
    EXPECT_EQ(Trim(form.nomerdkf.Text()), "12345");
    form.btnDisconnectClick(&form);
    EXPECT_FALSE(form.Line().Connected());
    form.cbPort.UserDropDown();
    ASSERT_FALSE(form.cbPort.Items().empty());
    EXPECT_EQ(form.cbPort.Items().front(), server.TelnetAddress());
}

// A TCP server on 127.0.0.1 that accepts and then says `greeting` (or nothing).
class FakeServer {
public:
    explicit FakeServer(std::string greeting, int backlog = 4) : greeting_(std::move(greeting)) {
        fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        EXPECT_EQ(::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(fd_.Get(), backlog), 0);
        ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    void AcceptAndGreet() {
        thread_ = std::thread([this] {
            client_.Reset(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!greeting_.empty()) {
                (void)!::send(client_.Get(), greeting_.data(), greeting_.size(), MSG_NOSIGNAL);
            }
        });
    }
    ~FakeServer() {
        if (thread_.joinable()) thread_.join();
    }
    int Port() const { return port_; }

private:
    std::string greeting_;
    UniqueFd fd_, client_;
    int port_ = 0;
    std::thread thread_;
};

// Faults of a network port: each is an EComPort whose message says what is wrong, in the
// connect time-out at the latest.
TEST(NetFaults, EachSaysWhatIsWrong) {
    NetLine net;
    MeterLine& line = net.line();
    line.SetNetOptions(NetOptions{700});
    const auto openError = [&](const std::string& address) {
        return PortError([&] { line.OpenPort(address); });
    };
    const auto contains = [](const std::string& text, const char* part) {
        return text.find(part) != std::string::npos;
    };

    EXPECT_PRED2(contains, openError("tcp://no-such-host.invalid:4001"), "unknown host");
    const int closed = dkftest::FreeTcpPort();
    EXPECT_PRED2(contains, openError("tcp://127.0.0.1:" + std::to_string(closed)), "refused");
    EXPECT_PRED2(contains, openError("rfc2217://[::1]:" + std::to_string(closed)), "refused");
    EXPECT_PRED2(contains, openError("tcp://bad address:1"), "no host name");

    {
        // A full backlog: the handshake is never answered.
        FakeServer full("", 0);
        UniqueFd first(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(full.Port()));
        (void)::connect(first.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        std::this_thread::sleep_for(50ms);
        UniqueFd second(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        (void)::connect(second.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        std::this_thread::sleep_for(50ms);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_PRED2(contains, openError("tcp://127.0.0.1:" + std::to_string(full.Port())),
                     "no answer from 127.0.0.1");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
    {
        FakeServer ssh("SSH-2.0-OpenSSH_9.2\r\n");
        ssh.AcceptAndGreet();
        EXPECT_PRED2(contains, openError("rfc2217://127.0.0.1:" + std::to_string(ssh.Port())),
                     "not an RFC 2217 serial server");
    }
    {
        // On a raw port the wrong kind of server shows in its first words.
        FakeServer ssh("SSH-2.0-OpenSSH_9.2\r\n");
        ssh.AcceptAndGreet();
        ASSERT_TRUE(line.OpenPort("tcp://127.0.0.1:" + std::to_string(ssh.Port())));
        EXPECT_PRED2(contains, PortError([&] { line.DKF_Nomer(1, "1", nullptr); }),
                     "not a serial server");
        line.ClosePort();
        ASSERT_TRUE(line.OpenPort("tcp://127.0.0.1:" + std::to_string(net.server().TelnetPort())));
        EXPECT_PRED2(contains, PortError([&] { line.DKF_Nomer(1, "1", nullptr); }),
                     "use rfc2217://127.0.0.1:");
        line.ClosePort();
    }
    {
        FakeServer silent("");
        silent.AcceptAndGreet();
        EXPECT_PRED2(contains, openError("rfc2217://127.0.0.1:" + std::to_string(silent.Port())),
                     "no telnet answer");
    }
    // Plain telnet without COM port control.
    EXPECT_PRED2(contains,
                 openError("rfc2217://127.0.0.1:" + std::to_string(net.server().PlainTelnetPort())),
                 "refuses COM port control");
    EXPECT_FALSE(line.Connected());

    // One client at a time: the second is told the port is busy, not handed its words as data.
    NetLine other;
    ASSERT_TRUE(line.OpenPort(net.server().RawAddress()));
    other.line().SetNetOptions(NetOptions{2000});
    std::string busy = PortError([&] { other.line().OpenPort(net.server().RawAddress()); });
    if (busy.empty()) {
        busy = PortError([&] { other.line().DKF_Nomer(1, "1", nullptr); });
    }
    EXPECT_PRED2(contains, busy, "is busy");
    EXPECT_TRUE(line.DKF_Nomer(1, "1", nullptr).answered);
}

}  // namespace
}  // namespace dkf
