#pragma once
// A real serial device server for tests: ser2net in the foreground on 127.0.0.1, in front of a
// serial device (the simulator's pseudo-terminal), with a raw TCP port and an RFC 2217 (telnet)
// port on free port numbers; and a relay that delays each direction, for a network's latency.
//
//   dkftest::SimPty line;
//   dkftest::Ser2Net server(line.path());
//   line_.OpenPort(server.RawAddress());          // "tcp://127.0.0.1:40123"
//   dkftest::DelayRelay far(server.RawPort(), 250ms);  // 0.5 s round trip
//
// The RFC 2217 port opens the device at 19200 7E2, so that a test can see that the client's
// settings (9600 8N1) reached it. Both stop with their objects.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace dkftest {

// A TCP port on 127.0.0.1 that nothing listened on a moment ago.
int FreeTcpPort();

class Ser2Net {
public:
    explicit Ser2Net(const std::string& device);
    ~Ser2Net();
    Ser2Net(const Ser2Net&) = delete;
    Ser2Net& operator=(const Ser2Net&) = delete;

    int RawPort() const { return raw_; }
    int TelnetPort() const { return telnet_; }
    // Plain telnet, without COM port control.
    int PlainTelnetPort() const { return plain_; }
    std::string RawAddress() const { return "tcp://127.0.0.1:" + std::to_string(raw_); }
    std::string TelnetAddress() const { return "rfc2217://127.0.0.1:" + std::to_string(telnet_); }

private:
    std::string dir_;
    int raw_ = 0, telnet_ = 0, plain_ = 0;
    pid_t pid_ = -1;
};

// Accepts one client at a time on 127.0.0.1 and connects it to 127.0.0.1:target; every byte is
// handed on `oneWay` after it came, in either direction.
class DelayRelay {
public:
    DelayRelay(int target, std::chrono::milliseconds oneWay);
    ~DelayRelay();
    DelayRelay(const DelayRelay&) = delete;
    DelayRelay& operator=(const DelayRelay&) = delete;

    int Port() const { return port_; }
    std::string RawAddress() const { return "tcp://127.0.0.1:" + std::to_string(port_); }
    std::string TelnetAddress() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

private:
    void Serve();

    int target_;
    std::chrono::milliseconds oneWay_;
    int listen_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::thread thread_;
};

}  // namespace dkftest
