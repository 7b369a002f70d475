#pragma once
// A meter line behind the network: a serial device server or a GPRS/LTE modem in transparent
// mode, reached over TCP. `tcp://HOST:PORT` carries the line's bytes as they are (a device
// server's "TCP server" or raw mode); `rfc2217://HOST:PORT` is telnet with COM port control, the
// line set to 9600 8N1 by this program.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/LinePort.h"

namespace dkf {

struct NetAddress {
    enum class Kind { Raw, Rfc2217 };
    Kind kind = Kind::Raw;
    std::string host;  // a name, an IPv4 address, or an IPv6 address without its brackets
    std::uint16_t port = 0;
};

// Whether a port name is a network address (by its scheme) rather than a serial port.
bool IsNetworkPortName(const std::string& name);
// The address a port name gives, or nothing with `error` saying what is wrong with it.
std::optional<NetAddress> ParseNetAddress(const std::string& name, std::string* error = nullptr);

struct NetOptions {
    // From the start of the connection until the port is usable (name look-up, TCP, and for
    // RFC 2217 the server's acceptance of the line's settings).
    std::int64_t connectTimeoutMs = 10000;
};

// A port for a network address; it connects when opened.
std::unique_ptr<LinePort> MakeNetworkPort(const NetAddress& address, EventLoop& loop,
                                          const NetOptions& options);

}  // namespace dkf
