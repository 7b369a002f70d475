#include "net/NetworkPort.h"

#include <fcntl.h>
#include <libtelnet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/UniqueFd.h"
#include "serial/ComTypes.h"

namespace dkf {

namespace {

constexpr char kRawScheme[] = "tcp://";
constexpr char kTelnetScheme[] = "rfc2217://";

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// How long the pump may go unserved while a connection is waited for.
constexpr int kPumpSliceMs = 20;

// A peer that vanished without a word (a GPRS modem out of coverage, a device server unplugged)
// is noticed by TCP keepalive: after this long idle, probes this often, this many unanswered.
constexpr int kKeepIdleS = 15;
constexpr int kKeepIntervalS = 5;
constexpr int kKeepCount = 3;
// Written bytes that stay unacknowledged this long end the connection.
constexpr unsigned kUserTimeoutMs = 30000;

[[noreturn]] void Fail(const std::string& text) {
    throw EComPort(text);
}

std::string ErrnoText(int code) {
    return std::strerror(code);
}

// The name look-up runs on a thread of its own so that the pump goes on meanwhile; one that
// outlasts the connect time-out finishes unheeded.
struct Lookup {
    std::mutex mutex;
    bool done = false;
    int status = 0;
    addrinfo* result = nullptr;
    ~Lookup() {
        if (result) freeaddrinfo(result);
    }
};

// Serves the pump until `ready` holds or the deadline passes; whether it held.
template <typename Pred>
bool PumpUntil(EventLoop& loop, std::int64_t deadline, Pred ready) {
    while (!ready()) {
        if (loop.NowMs() >= deadline) return false;
        loop.ProcessMessages();
        if (ready()) return true;
        loop.Sleep(static_cast<int>(std::clamp<std::int64_t>(deadline - loop.NowMs(), 1, 5)));
    }
    return true;
}

// A connection to a serial line over TCP; what the protocol adds on top is the kinds' own.
class SocketPort : public LinePort {
public:
    SocketPort(NetAddress address, EventLoop& loop, NetOptions options)
        : address_(std::move(address)), loop_(loop), options_(options) {}

    std::string Name() const override { return name_; }
    bool LinkUp() const override { return fd_.Valid(); }
    bool OverNetwork() const override { return true; }

    void Open(const std::string& name) override {
        if (fd_.Valid()) return;
        name_ = name;
        const std::int64_t deadline = loop_.NowMs() + options_.connectTimeoutMs;
        Connect(deadline);
        dropped_.clear();
        in_.clear();
        streamStart_.clear();
        try {
            Started(deadline);
        } catch (...) {
            fd_.Reset();
            throw;
        }
    }

    void Close() override {
        Closing();
        fd_.Reset();
        in_.clear();
    }

    void Write(const Byte* data, Integer count) override {
        CheckUp();
        if (count <= 0) return;
        WriteData(data, static_cast<std::size_t>(count));
        if (trace_) trace_(true, data, static_cast<std::size_t>(count));
    }

    Integer Waiting() override {
        CheckUp();
        Pull();
        if (in_.empty() && !dropped_.empty()) Fail(dropped_);
        return static_cast<Integer>(in_.size());
    }

    Integer Read(Byte* into, Integer count) override {
        if (!fd_.Valid() || count <= 0) return 0;
        const std::size_t n = std::min(in_.size(), static_cast<std::size_t>(count));
        std::copy_n(in_.begin(), n, into);
        in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(n));
        if (trace_ && n > 0) trace_(false, into, n);
        return static_cast<Integer>(n);
    }

    void Drop() override {
        if (!fd_.Valid()) return;
        if (dropped_.empty()) Pull();
        in_.clear();
    }

    void SetTraceHook(LineTraceHook hook) override { trace_ = std::move(hook); }

protected:
    // After the connection is made: what the protocol needs before the line is usable.
    virtual void Started(std::int64_t deadline) { (void)deadline; }
    virtual void Closing() {}
    // Bytes that came off the socket, as they came.
    virtual void Received(const Byte* data, std::size_t count) = 0;
    // The line's bytes to send, as the protocol wraps them.
    virtual void WriteData(const Byte* data, std::size_t count) = 0;

    // The line's bytes that came.
    void Deliver(const Byte* data, std::size_t count) { in_.insert(in_.end(), data, data + count); }

    // Sends every byte, waiting for room in the socket's buffer up to the user time-out.
    void SendAll(const Byte* data, std::size_t count) {
        const std::int64_t deadline = loop_.NowMs() + kUserTimeoutMs;
        while (count > 0) {
            const ssize_t n = ::send(fd_.Get(), data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                data += n;
                count -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && loop_.NowMs() < deadline) {
                pollfd p{fd_.Get(), POLLOUT, 0};
                ::poll(&p, 1, kPumpSliceMs);
                continue;
            }
            Lost(n < 0 ? errno : EPIPE);
            Fail(dropped_);
        }
    }

    // Reads what the socket holds, without waiting.
    void Pull() {
        if (!fd_.Valid() || !dropped_.empty()) return;
        std::array<Byte, 4096> buf{};
        for (;;) {
            const ssize_t n = ::recv(fd_.Get(), buf.data(), buf.size(), MSG_DONTWAIT);
            if (n > 0) {
                const auto got = static_cast<std::size_t>(n);
                if (streamStart_.size() < kStreamStart) {
                    streamStart_.append(reinterpret_cast<const char*>(buf.data()),
                                        std::min(got, kStreamStart - streamStart_.size()));
                }
                Received(buf.data(), got);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            Lost(n == 0 ? 0 : errno);
            return;
        }
    }

    // The connection ended: 0 when the server closed it.
    void Lost(int code) {
        if (!dropped_.empty()) return;
        if (streamStart_.find("in use") != std::string::npos) {
            // A device server serves one client at a time and tells a second one so.
            dropped_ = name_ + " is busy: another program is connected to it";
        } else if (code == 0) {
            dropped_ = "the connection to " + name_ + " was closed by the other side";
        } else {
            dropped_ = "the connection to " + name_ + " was lost: " + ErrnoText(code);
        }
    }

    void CheckUp() {
        if (!fd_.Valid()) {
            Fail("the connection to " + (name_.empty() ? Target() : name_) + " is not open");
        }
    }

    std::string Target() const {
        const bool v6 = address_.host.find(':') != std::string::npos;
        return (v6 ? "[" + address_.host + "]" : address_.host) + ":" +
               std::to_string(address_.port);
    }

    bool Dropped() const { return !dropped_.empty(); }
    const std::string& DropText() const { return dropped_; }
    // The first bytes of the stream, for telling what kind of server speaks.
    static constexpr std::size_t kStreamStart = 64;
    const std::string& StreamStart() const { return streamStart_; }

    NetAddress address_;
    EventLoop& loop_;
    NetOptions options_;
    UniqueFd fd_;
    std::string name_;
    LineTraceHook trace_;

private:
    void Connect(std::int64_t deadline) {
        auto lookup = std::make_shared<Lookup>();
        {
            std::thread([lookup, host = address_.host, port = address_.port] {
                addrinfo hints{};
                hints.ai_family = AF_UNSPEC;
                hints.ai_socktype = SOCK_STREAM;
                hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
                addrinfo* res = nullptr;
                const int status =
                    getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &res);
                std::lock_guard<std::mutex> lock(lookup->mutex);
                lookup->status = status;
                lookup->result = res;
                lookup->done = true;
            }).detach();
        }
        const bool looked = PumpUntil(loop_, deadline, [&] {
            std::lock_guard<std::mutex> lock(lookup->mutex);
            return lookup->done;
        });
        if (!looked) {
            Fail("no answer from the name service for '" + address_.host + "' within " + Seconds() +
                 " (--connect-timeout)");
        }
        std::lock_guard<std::mutex> lock(lookup->mutex);
        if (lookup->status != 0) {
            Fail("unknown host '" + address_.host + "': " + gai_strerror(lookup->status));
        }
        int lastError = 0;
        bool timedOut = false;
        for (addrinfo* ai = lookup->result; ai && !fd_.Valid(); ai = ai->ai_next) {
            UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK,
                                 ai->ai_protocol));
            if (!fd.Valid()) {
                lastError = errno;
                continue;
            }
            int rc = ::connect(fd.Get(), ai->ai_addr, ai->ai_addrlen);
            if (rc != 0 && errno != EINPROGRESS) {
                lastError = errno;
                continue;
            }
            if (rc != 0) {
                pollfd p{fd.Get(), POLLOUT, 0};
                const bool ready = PumpUntil(loop_, deadline, [&] {
                    p.revents = 0;
                    return ::poll(&p, 1, 0) > 0;
                });
                if (!ready) {
                    timedOut = true;
                    break;
                }
                int err = 0;
                socklen_t len = sizeof err;
                ::getsockopt(fd.Get(), SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0) {
                    lastError = err;
                    continue;
                }
            }
            Tune(fd.Get());
            fd_ = std::move(fd);
        }
        if (fd_.Valid()) return;
        if (timedOut) {
            Fail("no answer from " + Target() + " within " + Seconds() +
                 " (--connect-timeout): check the address, and that the device is powered and "
                 "online");
        }
        if (lastError == ECONNREFUSED) {
            Fail("the connection to " + Target() +
                 " was refused: no server listens on that port (check the port number and the "
                 "device server's settings)");
        }
        Fail("cannot connect to " + Target() + ": " + ErrnoText(lastError ? lastError : EIO));
    }

    static void Tune(int fd) {
        const int on = 1;
        // Requests are a few bytes each and wait for their reply: nothing to gain by holding them.
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
        const int idle = kKeepIdleS, interval = kKeepIntervalS, count = kKeepCount;
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
        const unsigned userTimeout = kUserTimeoutMs;
        ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeout, sizeof userTimeout);
    }

    std::string Seconds() const {
        const std::int64_t ms = options_.connectTimeoutMs;
        return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    }

    std::deque<Byte> in_;      // the line's bytes received and not yet read
    std::string dropped_;      // why the connection ended, once it has
    std::string streamStart_;  // the first bytes the server sent
};

// The line's bytes as they are: nothing is set on the line.
class RawPort final : public SocketPort {
public:
    using SocketPort::SocketPort;
    void SetControlLines(bool, bool) override {}

protected:
    void Received(const Byte* data, std::size_t count) override {
        // A telnet server or a banner where the line's bytes were expected: the address names
        // some other kind of server, and its words would be taken for the meter's.
        const std::string& start = StreamStart();
        if (!checked_ && start.size() >= 2) {
            checked_ = true;
            const auto b0 = static_cast<Byte>(start[0]), b1 = static_cast<Byte>(start[1]);
            if (b0 == 0xFF && b1 >= 0xFB && b1 <= 0xFE) {
                Fail(name_ + " speaks telnet: it is an RFC 2217 port, use rfc2217://" + Target());
            }
            if (start.compare(0, 4, "SSH-") == 0) {
                Fail(name_ + " is not a serial server (it is an SSH server)");
            }
        }
        Deliver(data, count);
    }
    void WriteData(const Byte* data, std::size_t count) override { SendAll(data, count); }

private:
    bool checked_ = false;
};

// RFC 2217: telnet, with the line's settings and the modem-control lines set through the COM
// port option. libtelnet does the telnet side: option negotiation and the doubling of 0xFF in
// data both ways.
class TelnetPort final : public SocketPort {
public:
    TelnetPort(NetAddress address, EventLoop& loop, NetOptions options)
        : SocketPort(std::move(address), loop, options) {}
    ~TelnetPort() override { Closing(); }

    void SetControlLines(bool dtr, bool rts) override {
        CheckUp();
        Command(kSetControl, Bytes{static_cast<Byte>(dtr ? kDtrOn : kDtrOff)});
        Command(kSetControl, Bytes{static_cast<Byte>(rts ? kRtsOn : kRtsOff)});
    }

    void Drop() override {
        SocketPort::Drop();
        // The server's own queues too, as a local port's driver would.
        if (fd_.Valid() && telnet_) Command(kPurgeData, Bytes{kPurgeBoth});
    }

protected:
    // RFC 2217 commands from client to server; the server answers each with the code + 100.
    static constexpr Byte kComPortOption = 44;
    static constexpr Byte kSetBaudRate = 1;
    static constexpr Byte kSetDataSize = 2;
    static constexpr Byte kSetParity = 3;
    static constexpr Byte kSetStopSize = 4;
    static constexpr Byte kSetControl = 5;
    static constexpr Byte kNotifyModemState = 7;
    static constexpr Byte kSetLineStateMask = 10;
    static constexpr Byte kSetModemStateMask = 11;
    static constexpr Byte kPurgeData = 12;
    static constexpr Byte kServerOffset = 100;
    static constexpr Byte kNoFlowControl = 1;
    static constexpr Byte kDtrOn = 8, kDtrOff = 9, kRtsOn = 11, kRtsOff = 12;
    static constexpr Byte kParityNone = 1;
    static constexpr Byte kOneStopBit = 1;
    static constexpr Byte kPurgeBoth = 3;
    static constexpr Byte kCarrierDetect = 0x80;
    static constexpr std::uint32_t kBaud = 9600;
    using Bytes = std::vector<Byte>;

    void Started(std::int64_t deadline) override {
        static const telnet_telopt_t kOptions[] = {
            {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
            {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
            {kComPortOption, TELNET_WILL, TELNET_DONT},
            {-1, 0, 0},
        };
        Closing();  // what an earlier connection left
        telnet_ = telnet_init(kOptions, &TelnetPort::OnEvent, 0, this);
        if (!telnet_) Fail("out of memory");
        accepted_.reset();
        acks_ = 0;
        refused_.clear();
        error_.clear();
        pending_.clear();
        std::fill(std::begin(heard_), std::end(heard_), Byte{0});
        carrier_.reset();
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
        telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_SGA);
        telnet_negotiate(telnet_, TELNET_WILL, kComPortOption);
        Flush();
        Await(
            deadline, [this] { return accepted_.has_value(); },
            "no telnet answer from " + Target() +
                " within the connect time-out: is it an "
                "RFC 2217 port of a serial server? (for a raw TCP port use tcp://" +
                Target() + ")");
        if (!*accepted_) {
            Fail(name_ +
                 ": the server refuses COM port control (RFC 2217): set the port to "
                 "RFC 2217 on the device server, or use tcp://" +
                 Target() + " for a raw port");
        }
        // The meter's line: 9600 baud, 8 data bits, no parity, one stop bit, no flow control;
        // of the modem lines' changes only the carrier's are of interest.
        Command(kSetBaudRate, Bytes{0, 0, kBaud >> 8, kBaud & 0xFF});
        Command(kSetDataSize, Bytes{8});
        Command(kSetParity, Bytes{kParityNone});
        Command(kSetStopSize, Bytes{kOneStopBit});
        Command(kSetControl, Bytes{kNoFlowControl});
        Command(kSetLineStateMask, Bytes{0});
        Command(kSetModemStateMask, Bytes{kCarrierDetect});
        Await(
            deadline, [this] { return acks_ == kAllSettings; },
            Target() +
                " did not confirm the line's settings (9600 8N1) within the connect "
                "time-out");
        if (!refused_.empty()) Fail(name_ + ": the server " + refused_);
    }

    void Closing() override {
        if (telnet_) telnet_free(std::exchange(telnet_, nullptr));
    }

    void Received(const Byte* data, std::size_t count) override {
        if (!telnet_) return;
        // libtelnet takes a refusal of the option it was asked for in silence: it is looked for
        // here, in the bytes before the server's word, a command possibly split between reads.
        if (!accepted_) {
            for (std::size_t i = 0; i < count; ++i) {
                heard_[0] = heard_[1];
                heard_[1] = heard_[2];
                heard_[2] = data[i];
                if (heard_[0] == 0xFF && heard_[1] == 0xFE && heard_[2] == kComPortOption) {
                    accepted_ = false;
                }
            }
        }
        telnet_recv(telnet_, reinterpret_cast<const char*>(data), count);
        if (!error_.empty()) Fail(std::exchange(error_, {}));
    }

    void WriteData(const Byte* data, std::size_t count) override {
        telnet_send(telnet_, reinterpret_cast<const char*>(data), count);
        Flush();
    }

private:
    static constexpr int kAllSettings = 0xF;  // baud, data size, parity, stop size confirmed

    template <typename Pred>
    void Await(std::int64_t deadline, Pred done, const std::string& timeoutText) {
        const bool ok = PumpUntil(loop_, deadline, [&] {
            Pull();
            if (!error_.empty()) Fail(std::exchange(error_, {}));
            if (Dropped()) Fail(DropText());
            return done() || (accepted_.has_value() && !*accepted_);
        });
        if (ok) return;
        // A server that closed at once says why in its first words (a second client is told
        // the port is busy); one that sent no telnet at all is some other kind of server.
        Waiting();
        const std::string& start = StreamStart();
        if (!start.empty() && static_cast<Byte>(start[0]) != 0xFF) {
            Fail(name_ + " is not an RFC 2217 serial server (it sent \"" + Printable(start) +
                 "\")");
        }
        Fail(timeoutText);
    }

    static std::string Printable(const std::string& s) {
        std::string out;
        for (char c : s.substr(0, 32)) {
            const auto u = static_cast<unsigned char>(c);
            out += (u >= 0x20 && u < 0x7F) ? c : '.';
        }
        return out;
    }

    void Command(Byte code, const Bytes& value) {
        Bytes sb{code};
        sb.insert(sb.end(), value.begin(), value.end());
        telnet_subnegotiation(telnet_, kComPortOption, reinterpret_cast<const char*>(sb.data()),
                              sb.size());
        Flush();
    }

    void Flush() {
        Bytes out;
        out.swap(pending_);
        if (!out.empty()) SendAll(out.data(), out.size());
    }

    void Answer(const Byte* sb, std::size_t size) {
        if (size < 1) return;
        const Byte code = sb[0];
        const Byte* v = sb + 1;
        const std::size_t n = size - 1;
        switch (code) {
            case kSetBaudRate + kServerOffset:
                if (n >= 4) {
                    const std::uint32_t baud = (std::uint32_t{v[0]} << 24) |
                                               (std::uint32_t{v[1]} << 16) |
                                               (std::uint32_t{v[2]} << 8) | v[3];
                    if (baud != kBaud) refused_ = "set " + std::to_string(baud) + " baud, not 9600";
                }
                acks_ |= 1;
                break;
            case kSetDataSize + kServerOffset:
                if (n >= 1 && v[0] != 8) refused_ = "set " + std::to_string(v[0]) + " data bits";
                acks_ |= 2;
                break;
            case kSetParity + kServerOffset:
                if (n >= 1 && v[0] != kParityNone) refused_ = "set a parity other than none";
                acks_ |= 4;
                break;
            case kSetStopSize + kServerOffset:
                if (n >= 1 && v[0] != kOneStopBit) refused_ = "set other than one stop bit";
                acks_ |= 8;
                break;
            case kNotifyModemState + kServerOffset:
                if (n >= 1) {
                    const bool on = (v[0] & kCarrierDetect) != 0;
                    // Only a carrier seen to fall counts: a line without the signal never drops it.
                    if (carrier_ && *carrier_ != on && onCarrier) onCarrier(on);
                    carrier_ = on;
                }
                break;
            default:
                break;
        }
    }

    static void OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
        auto& p = *static_cast<TelnetPort*>(self);
        switch (ev->type) {
            case TELNET_EV_DATA:
                p.Deliver(reinterpret_cast<const Byte*>(ev->data.buffer), ev->data.size);
                break;
            case TELNET_EV_SEND:
                p.pending_.insert(p.pending_.end(), reinterpret_cast<const Byte*>(ev->data.buffer),
                                  reinterpret_cast<const Byte*>(ev->data.buffer) + ev->data.size);
                break;
            case TELNET_EV_DO:
                if (ev->neg.telopt == kComPortOption) p.accepted_ = true;
                break;
            case TELNET_EV_DONT:
                if (ev->neg.telopt == kComPortOption) p.accepted_ = false;
                break;
            case TELNET_EV_SUBNEGOTIATION:
                if (ev->sub.telopt == kComPortOption) {
                    p.Answer(reinterpret_cast<const Byte*>(ev->sub.buffer), ev->sub.size);
                }
                break;
            case TELNET_EV_ERROR:
                p.error_ = p.name_ + ": telnet protocol error: " + ev->error.msg;
                break;
            default:
                break;
        }
    }

    telnet_t* telnet_ = nullptr;
    Bytes pending_;                 // telnet's bytes to send
    std::optional<bool> accepted_;  // the server's word on the COM port option
    Byte heard_[3] = {0, 0, 0};     // the last bytes received before it
    int acks_ = 0;                  // the settings the server confirmed
    std::string refused_;           // a setting the server did not take
    std::string error_;             // a protocol error met while parsing
    std::optional<bool> carrier_;   // the carrier detect line, once the server reported it
};

}  // namespace

bool IsNetworkPortName(const std::string& name) {
    return StartsWith(name, kRawScheme) || StartsWith(name, kTelnetScheme);
}

std::optional<NetAddress> ParseNetAddress(const std::string& name, std::string* error) {
    const auto bad = [&](const std::string& why) -> std::optional<NetAddress> {
        if (error) *error = "'" + name + "' is no network address: " + why;
        return std::nullopt;
    };
    NetAddress a;
    std::string rest;
    if (StartsWith(name, kRawScheme)) {
        a.kind = NetAddress::Kind::Raw;
        rest = name.substr(std::strlen(kRawScheme));
    } else if (StartsWith(name, kTelnetScheme)) {
        a.kind = NetAddress::Kind::Rfc2217;
        rest = name.substr(std::strlen(kTelnetScheme));
    } else {
        return bad("it starts with neither tcp:// nor rfc2217://");
    }
    std::string port;
    if (!rest.empty() && rest[0] == '[') {
        const size_t close = rest.find(']');
        if (close == std::string::npos) return bad("the IPv6 address lacks its ']'");
        a.host = rest.substr(1, close - 1);
        if (a.host.empty() ||
            a.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
            return bad("'[" + a.host + "]' is no IPv6 address");
        }
        if (close + 1 >= rest.size() || rest[close + 1] != ':') return bad("the port is missing");
        port = rest.substr(close + 2);
    } else {
        const size_t colon = rest.rfind(':');
        if (colon == std::string::npos) return bad("the port is missing (HOST:PORT)");
        a.host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (a.host.find(':') != std::string::npos) {
            return bad("an IPv6 address goes in brackets: [" + a.host + "]:" + port);
        }
        const bool hostOk = !a.host.empty() && a.host.size() <= 253 &&
                            std::all_of(a.host.begin(), a.host.end(), [](char c) {
                                return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                       (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
                            });
        if (!hostOk) return bad("'" + a.host + "' is no host name or address");
    }
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return bad("the port wants a number from 1 to 65535");
    }
    const long n = std::stol(port);
    if (n < 1 || n > 65535) return bad("the port wants a number from 1 to 65535");
    a.port = static_cast<std::uint16_t>(n);
    return a;
}

std::unique_ptr<LinePort> MakeNetworkPort(const NetAddress& address, EventLoop& loop,
                                          const NetOptions& options) {
    if (address.kind == NetAddress::Kind::Rfc2217) {
        return std::make_unique<TelnetPort>(address, loop, options);
    }
    return std::make_unique<RawPort>(address, loop, options);
}

}  // namespace dkf
