#pragma once
// The narrow port the meter line talks through: a local serial port, or a serial line behind the
// network (a device server, a GPRS modem in transparent mode). Bytes go out, bytes come in, and
// one reply is read by the port's reading policy: settled (a fixed pause after its first byte)
// or as it comes (taken once whole).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/EventLoop.h"
#include "platform/Types.h"

namespace dkf {

// Every byte written to or read from the line, for the technicians' log.
using LineTraceHook = std::function<void(bool sent, const Byte* data, std::size_t count)>;
// Where received bytes go.
using LineSink = std::function<void(const Byte* data, Integer count)>;

enum class ReadPolicy {
    Settled,    // the reply is read a fixed pause after its first byte
    AsItComes,  // the reply is read as soon as it is whole
};

// What the reading of one reply needs to know.
struct ReplyRead {
    // Bytes of the reply still missing in what has been received; 0 once it is whole.
    std::function<Integer()> missing;
    // An incomplete reply is left to the caller once the line has been quiet this long...
    std::int64_t gapMs = 0;
    // ... or this long after the reading began. The settled pause is this long too.
    std::int64_t settleMs = 0;
};

class LinePort {
public:
    virtual ~LinePort() = default;
    LinePort() = default;
    LinePort(const LinePort&) = delete;
    LinePort& operator=(const LinePort&) = delete;

    // The name it was opened with.
    virtual std::string Name() const = 0;
    // Opens the line at 9600 8N1 where the port can set it. Throws EComPort when it cannot.
    virtual void Open(const std::string& name) = 0;
    virtual void Close() = 0;
    // Open: a line that broke stays open until it is closed, and its transfers fail.
    virtual bool LinkUp() const = 0;
    // Whether the line lies behind a network, with its round trips.
    virtual bool OverNetwork() const { return false; }

    // Throws EComPort when the line is gone.
    virtual void Write(const Byte* data, Integer count) = 0;
    // Bytes that can be read without waiting. Throws EComPort when the line is gone.
    virtual Integer Waiting() = 0;
    // Up to `count` of the waiting bytes; how many.
    virtual Integer Read(Byte* into, Integer count) = 0;
    // Throws away what waits to be read or to be sent, unseen.
    virtual void Drop() = 0;
    // The modem-control lines, where the port has them.
    virtual void SetControlLines(bool dtr, bool rts) = 0;
    virtual void SetTraceHook(LineTraceHook hook) = 0;
    // While on, the one reading looks at the line by itself: arrivals need wake nobody.
    virtual void ReaderPolls(bool on) { (void)on; }
    // Called when the carrier detect line changes, where the port learns of it.
    std::function<void(bool on)> onCarrier;

    void SetReadPolicy(ReadPolicy policy) { policy_ = policy; }
    ReadPolicy Policy() const { return policy_; }

    // Reads every waiting byte into `sink`; how many came.
    Integer ReadWaiting(const LineSink& sink);
    // Reads the reply whose first bytes have arrived, by the reading policy, into `sink`. Returns
    // whether it was whole at the first look (as it comes) and false otherwise; a reply still
    // incomplete at the return is the caller's to wait for.
    bool ReadReply(EventLoop& loop, const ReplyRead& r, const LineSink& sink);

private:
    ReadPolicy policy_ = ReadPolicy::Settled;
};

}  // namespace dkf
