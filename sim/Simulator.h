#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/CivilTime.h"
#include "sim/Meter.h"
#include "sim/Modem.h"
#include "sim/Request.h"
#include "sim/RequestParser.h"

namespace dkfsim {

// Everything on the far side of the computer's serial port: optionally a modem, then an RS-485
// line with one or more meters, and the line's misbehaviours. It owns no file descriptor: a
// Server feeds it received bytes and writes out what falls due. Thread-safe; every setter may be
// called while it serves.
class Simulator {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;
    using Milliseconds = std::chrono::milliseconds;
    // incoming: bytes from the computer; otherwise bytes written to it.
    using TraceHandler = std::function<void(bool incoming, std::string_view bytes)>;

    Simulator();
    ~Simulator();
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;

    // --- Meters. References stay valid for the simulator's life.
    Meter& addMeter(const MeterConfig& config);  // throws if the address is taken
    Meter& meter(int address);                   // throws std::out_of_range
    std::vector<int> addresses() const;
    void setNow(std::optional<CivilTime> now);  // every meter's clock

    // --- Line behaviours.
    void setEcho(bool on);  // two-wire adapter: every byte sent comes back ahead of the reply
    void setReplyDelay(Milliseconds delay);
    void setPaced(bool on, int baud = 9600);     // bytes leave one by one at the line's speed (8N1)
    void setGarbage(std::string bytes);          // sent ahead of every reply
    void setSplit(int parts, Milliseconds gap);  // each reply written in parts, gap apart

    // --- Modem in front of the line (off by default).
    void setModemEnabled(bool on);
    void setDialResult(const std::string& number, DialResult result);
    void setDefaultDialResult(DialResult result);
    void setDialDelay(Milliseconds delay);  // from the CR of ATD to the result (default 1500)
    void setGuardTime(Milliseconds guard);  // escape guard time (default 1000)
    void dropCarrier();                     // "NO CARRIER", back to command mode
    // The carrier drops as the modem link carries its count-th request to the meters (that one
    // goes unanswered); 0: never. Counts from the call.
    void setCarrierDropAfter(std::size_t count);
    ModemState modemState() const;
    std::vector<std::string> dialledNumbers() const;

    // --- Traffic.
    std::string received() const;           // every byte from the computer
    std::string sent() const;               // every byte written to the computer
    std::vector<Request> requests() const;  // every complete frame, any address
    void clearTraffic();
    bool waitForRequests(std::size_t count, Milliseconds timeout) const;
    bool waitForReceived(std::string_view needle, Milliseconds timeout) const;
    bool waitForSent(std::string_view needle, Milliseconds timeout) const;
    void setTrace(TraceHandler handler);  // called on the serving thread

    // --- Driving, for the server.
    void receive(std::string_view bytes, TimePoint now);
    std::string takeDue(TimePoint now);  // bytes to write now, in order
    std::optional<TimePoint> nextDue() const;
    // Called when something became due earlier than nextDue() said (e.g. dropCarrier()).
    void setWakeHandler(std::function<void()> wake);

private:
    struct Pending {
        TimePoint due;
        char byte;
        bool fromLine;  // from the meters' side of a modem link: lost with the carrier
    };

    void enqueue(std::string_view bytes, TimePoint at, bool fromLine);
    void lineBytes(std::string_view bytes, TimePoint now);
    void applyModemOutput(const Modem::Output& out, TimePoint now);
    bool waitFor(Milliseconds timeout, const std::function<bool()>& done) const;

    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    std::vector<std::unique_ptr<Meter>> meters_;
    RequestParser parser_;
    Modem modem_;
    bool modemEnabled_ = false;
    std::size_t dropAfter_ = 0;  // requests over the modem link left before the carrier drops

    bool echo_ = false;
    Milliseconds delay_{0};
    bool paced_ = false;
    Clock::duration byteTime_{};
    std::string garbage_;
    int splitParts_ = 1;
    Milliseconds splitGap_{0};

    std::deque<Pending> queue_;
    TimePoint lastDue_{};
    TimePoint lineFree_{};

    std::string received_;
    std::string sent_;
    std::vector<Request> requests_;
    TraceHandler trace_;
    std::function<void()> wake_;
};

}  // namespace dkfsim
