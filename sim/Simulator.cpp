/*
 * Passes the computer's bytes through an optional modem to the meters and schedules what comes
 * back. receive() feeds the modem or the line directly, lineBytes() cuts out requests and collects
 * the meters' answers, and enqueue() puts each outgoing byte with its due time into one queue.
 * takeDue() empties that queue as time passes, and nextDue() tells the driver how long it may
 * sleep. One mutex guards all state; the private helpers expect it to be held, and handlers are
 * called after it is released.
 */
#include "sim/Simulator.h"

#include <algorithm>
#include <stdexcept>

namespace dkfsim {

Simulator::Simulator() {
    // Pacing stays off, but this also fills in byteTime_ for the default baud rate.
    setPaced(false);
}

Simulator::~Simulator() = default;

Meter& Simulator::addMeter(const MeterConfig& config) {
    std::lock_guard lock(mu_);
    // Addresses must be unique because lineBytes() stops at the first meter that matches. Each
    // meter has its own heap object, so references handed out survive growth of the vector.
    for (const auto& m : meters_) {
        if (m->address() == config.address) {
            throw std::invalid_argument("two meters with address " +
                                        std::to_string(config.address));
        }
    }
    meters_.push_back(std::make_unique<Meter>(config));
    return *meters_.back();
}

Meter& Simulator::meter(int address) {
    std::lock_guard lock(mu_);
    for (const auto& m : meters_) {
        if (m->address() == address) return *m;
    }
    throw std::out_of_range("no meter at address " + std::to_string(address));
}

std::vector<int> Simulator::addresses() const {
    std::lock_guard lock(mu_);
    std::vector<int> out;
    for (const auto& m : meters_) out.push_back(m->address());
    return out;
}

void Simulator::setNow(std::optional<CivilTime> now) {
    std::lock_guard lock(mu_);
    for (const auto& m : meters_) m->setNow(now);
}

void Simulator::setEcho(bool on) {
    std::lock_guard lock(mu_);
    echo_ = on;
}

void Simulator::setReplyDelay(Milliseconds delay) {
    std::lock_guard lock(mu_);
    delay_ = delay;
}

// At 9600 baud a byte takes 10/9600 s, about 1.04 ms. A rate below 1 counts as 1, which keeps the
// division defined. Bytes already queued keep their due times.
void Simulator::setPaced(bool on, int baud) {
    std::lock_guard lock(mu_);
    paced_ = on;
    // Ten bits per byte: start, eight data, stop.
    byteTime_ = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(10.0 / std::max(baud, 1)));
}

void Simulator::setGarbage(std::string bytes) {
    std::lock_guard lock(mu_);
    garbage_ = std::move(bytes);
}

void Simulator::setSplit(int parts, Milliseconds gap) {
    std::lock_guard lock(mu_);
    // At least one part, since lineBytes() divides by this number.
    splitParts_ = std::max(parts, 1);
    splitGap_ = gap;
}

void Simulator::setModemEnabled(bool on) {
    std::lock_guard lock(mu_);
    modemEnabled_ = on;
}

void Simulator::setDialResult(const std::string& number, DialResult result) {
    std::lock_guard lock(mu_);
    modem_.setDialResult(number, result);
}

void Simulator::setDefaultDialResult(DialResult result) {
    std::lock_guard lock(mu_);
    modem_.setDefaultDialResult(result);
}

void Simulator::setDialDelay(Milliseconds delay) {
    std::lock_guard lock(mu_);
    modem_.setDialDelay(delay);
}

void Simulator::setGuardTime(Milliseconds guard) {
    std::lock_guard lock(mu_);
    modem_.setGuardTime(guard);
}

void Simulator::dropCarrier() {
    std::function<void()> wake;
    {
        std::lock_guard lock(mu_);
        Modem::Output out;
        modem_.dropCarrier(out);
        // The zero time makes the output due immediately, except that enqueue() raises it to
        // lastDue_, so it cannot overtake bytes still in the queue.
        applyModemOutput(out, TimePoint{});  // at once, whatever clock drives the simulator
        wake = wake_;
    }
    // Called on a copy after the lock is released, so that the handler may use the simulator
    // without deadlock.
    if (wake) wake();
}

void Simulator::setCarrierDropAfter(std::size_t count) {
    std::lock_guard lock(mu_);
    dropAfter_ = count;
}

ModemState Simulator::modemState() const {
    std::lock_guard lock(mu_);
    return modem_.state();
}

std::vector<std::string> Simulator::dialledNumbers() const {
    std::lock_guard lock(mu_);
    return modem_.dialled();
}

std::string Simulator::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

std::string Simulator::sent() const {
    std::lock_guard lock(mu_);
    return sent_;
}

std::vector<Request> Simulator::requests() const {
    std::lock_guard lock(mu_);
    return requests_;
}

void Simulator::clearTraffic() {
    std::lock_guard lock(mu_);
    received_.clear();
    sent_.clear();
    requests_.clear();
}

// The condition runs with mu_ held, so it must read the members directly; calling a public method
// such as received() from it would lock the mutex twice. receive() and takeDue() signal changed_
// to have it checked again.
bool Simulator::waitFor(Milliseconds timeout, const std::function<bool()>& done) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, done);
}

bool Simulator::waitForRequests(std::size_t count, Milliseconds timeout) const {
    return waitFor(timeout, [&] { return requests_.size() >= count; });
}

bool Simulator::waitForReceived(std::string_view needle, Milliseconds timeout) const {
    return waitFor(timeout, [&] { return received_.find(needle) != std::string::npos; });
}

bool Simulator::waitForSent(std::string_view needle, Milliseconds timeout) const {
    return waitFor(timeout, [&] { return sent_.find(needle) != std::string::npos; });
}

void Simulator::setTrace(TraceHandler handler) {
    std::lock_guard lock(mu_);
    trace_ = std::move(handler);
}

void Simulator::setWakeHandler(std::function<void()> wake) {
    std::lock_guard lock(mu_);
    wake_ = std::move(wake);
}

// Keeps the queue sorted by due time, which lets takeDue() and nextDue() look only at its front:
// no byte is due before the one queued ahead of it. With pacing, a byte also waits until the line
// is free, so three bytes queued at 0 ms on an idle 9600 baud line fall due at about 0, 1.04 and
// 2.08 ms.
void Simulator::enqueue(std::string_view bytes, TimePoint at, bool fromLine) {
    for (char b : bytes) {
        TimePoint due = std::max(at, lastDue_);
        if (paced_) {
            due = std::max(due, lineFree_);
            lineFree_ = due + byteTime_;
        }
        lastDue_ = due;
        queue_.push_back(Pending{due, b, fromLine});
    }
}

void Simulator::applyModemOutput(const Modem::Output& out, TimePoint now) {
    if (out.carrierLost) {
        // Bytes from the meters' side vanish with the carrier, while the modem's own output stays.
        // lastDue_ goes back to the last byte kept, or a removed reply due far ahead would hold up
        // what the modem says next. Resetting the parser keeps half a request from being completed
        // by bytes of a later call.
        std::erase_if(queue_, [](const Pending& p) { return p.fromLine; });
        lastDue_ = queue_.empty() ? TimePoint{} : queue_.back().due;
        parser_.reset();
    }
    enqueue(out.toComputer, now, false);
    if (!out.toLine.empty()) lineBytes(out.toLine, now);
}

// Bytes that reach the RS-485 line: the adapter's echo, then the meters' replies.
void Simulator::lineBytes(std::string_view bytes, TimePoint now) {
    const bool viaModem = modemEnabled_;
    // The echo of the whole chunk is queued before any reply, and the order of the queue keeps it
    // in front even with no reply delay.
    if (echo_) enqueue(bytes, now, viaModem);
    for (char c : bytes) {
        std::optional<Request> request = parser_.feed(static_cast<std::uint8_t>(c));
        if (!request) continue;
        request->at = now;
        for (const auto& m : meters_) {
            if (m->address() != request->address) continue;
            std::optional<std::string> value = m->answer(*request);
            // A meter that gives no answer stays silent, but the request is still recorded below
            // as unanswered.
            if (!value) break;
            request->answered = true;
            std::string frame = garbage_;
            frame.push_back(static_cast<char>(request->address));
            frame += *value;
            // Rounds up, so that no more than splitParts_ pieces result: a 10-byte frame in 3
            // parts goes out as 4, 4 and 2 bytes. The frame holds at least the address, so part is
            // never 0 and the loop advances.
            const std::size_t part = (frame.size() + splitParts_ - 1) / splitParts_;
            TimePoint at = now + delay_;
            for (std::size_t i = 0; i < frame.size(); i += part, at += splitGap_) {
                enqueue(std::string_view(frame).substr(i, part), at, viaModem);
            }
            break;
        }
        requests_.push_back(std::move(*request));
        // With a count of 2, the first request leaves 1 and the second reaches 0 and drops the
        // carrier, which also removes the reply just queued for it. A count of 0 is tested first
        // and never decremented.
        if (viaModem && dropAfter_ > 0 && --dropAfter_ == 0) {
            // The rest of what was sent never reaches the line.
            Modem::Output out;
            modem_.dropCarrier(out);
            applyModemOutput(out, now);
            return;
        }
    }
}

void Simulator::receive(std::string_view bytes, TimePoint now) {
    TraceHandler trace;
    {
        std::lock_guard lock(mu_);
        received_.append(bytes);
        if (modemEnabled_) {
            Modem::Output out;
            // The modem is brought up to the present before it sees the new bytes, so deadlines
            // that have passed come first.
            modem_.poll(now, out);
            modem_.feed(bytes, now, out);
            applyModemOutput(out, now);
        } else {
            lineBytes(bytes, now);
        }
        trace = trace_;
    }
    changed_.notify_all();
    if (trace) trace(true, bytes);
}

std::string Simulator::takeDue(TimePoint now) {
    std::string out;
    TraceHandler trace;
    {
        std::lock_guard lock(mu_);
        if (modemEnabled_) {
            Modem::Output modemOut;
            modem_.poll(now, modemOut);
            applyModemOutput(modemOut, now);
        }
        while (!queue_.empty() && queue_.front().due <= now) {
            out.push_back(queue_.front().byte);
            queue_.pop_front();
        }
        // Bytes count as sent once handed to the caller, before they are written to the
        // descriptor.
        sent_ += out;
        trace = trace_;
    }
    if (!out.empty()) {
        changed_.notify_all();
        if (trace) trace(false, out);
    }
    return out;
}

std::optional<Simulator::TimePoint> Simulator::nextDue() const {
    std::lock_guard lock(mu_);
    std::optional<TimePoint> due;
    if (!queue_.empty()) due = queue_.front().due;
    if (modemEnabled_) {
        // The earlier of the next queued byte and the modem's deadline wins; an empty result means
        // nothing is scheduled.
        if (auto d = modem_.nextDeadline(); d && (!due || *d < *due)) due = d;
    }
    return due;
}

}  // namespace dkfsim
