/*
 * Runs a modem as a state machine driven by bytes and by the time passed in. feed() collects
 * command lines or forwards data, while poll() completes what needs time to pass: a dial started
 * by commandLine() or an escape armed by dataByte(). The caller should wait until nextDeadline()
 * and then call poll(), before feeding later bytes, since a byte fed first cancels a dial or an
 * escape that is already due. Replies are appended to the caller's Output, which is not cleared
 * here.
 */
#include "sim/Modem.h"

#include <algorithm>
#include <cctype>

namespace dkfsim {

namespace {

constexpr std::string_view kCrLf = "\r\n";

std::string trimmed(std::string_view s) {
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t");
    return std::string(s.substr(b, e - b + 1));
}

// The cast to unsigned char is needed because toupper() is undefined for negative values. The
// length is kept, so positions in the result also fit the input.
std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

void result(Modem::Output& out, std::string_view text) {
    out.toComputer.append(kCrLf).append(text).append(kCrLf);
}

}  // namespace

std::string_view dialResultText(DialResult result) {
    switch (result) {
        case DialResult::Connect:
            return "CONNECT 9600";
        case DialResult::Busy:
            return "BUSY";
        case DialResult::NoCarrier:
            return "NO CARRIER";
        case DialResult::NoAnswer:
            return "NO ANSWER";
        case DialResult::NoDialtone:
            return "NO DIALTONE";
        case DialResult::Silence:
            break;
    }
    return "";
}

// Matches the whole name, lower case only; anything else gives an empty optional.
std::optional<DialResult> parseDialResult(std::string_view name) {
    static const std::pair<std::string_view, DialResult> kNames[] = {
        {"connect", DialResult::Connect},        {"busy", DialResult::Busy},
        {"no-carrier", DialResult::NoCarrier},   {"no-answer", DialResult::NoAnswer},
        {"no-dialtone", DialResult::NoDialtone}, {"silence", DialResult::Silence},
    };
    for (const auto& [n, r] : kNames) {
        if (n == name) return r;
    }
    return std::nullopt;
}

void Modem::setDialResult(const std::string& number, DialResult result) {
    // Trimmed like the dialled number in commandLine(), otherwise the lookup there would miss it.
    results_[trimmed(number)] = result;
}

void Modem::feed(std::string_view bytes, TimePoint now, Output& out) {
    // Goes byte by byte because one byte can change the state for the rest of the chunk, as the CR
    // that ends a dial command does.
    for (char c : bytes) {
        switch (state_) {
            case ModemState::Dialing:
                // Any character gives the dial up, as on a Hayes modem.
                state_ = ModemState::Command;
                // The cancelling character is used up: it is neither echoed nor kept for the next
                // command. Even an LF sent after the CR of a dial command has this effect.
                line_.clear();
                result(out, "NO CARRIER");
                break;
            case ModemState::Data:
                // Plus signs are forwarded to the line as well, since an escape is recognised only
                // after they have passed.
                dataByte(c, now);
                out.toLine.push_back(c);
                break;
            case ModemState::Command:
            case ModemState::OnlineCommand:
                if (echo_) out.toComputer.push_back(c);
                if (c == '\r') {
                    const std::string line = std::move(line_);
                    // A moved-from string has no specified content, so it is cleared before the
                    // next command builds up.
                    line_.clear();
                    commandLine(line, now, out);
                } else if ((c == '\b' || c == 0x7F) && !line_.empty()) {
                    line_.pop_back();
                } else if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F &&
                           line_.size() < 256) {
                    // Control characters (e.g. NUL padding of a short number) are not part of it.
                    line_.push_back(c);
                }
                break;
        }
    }
}

// Escape: "+++" after at least a guard time of silence, the three within a guard time of each
// other, and nothing for a guard time afterwards.
void Modem::dataByte(char c, TimePoint now) {
    // Any byte during the trailing guard time, even a fourth plus, makes the sequence ordinary
    // data.
    if (escapeDue_) {
        escapeDue_.reset();
        plusCount_ = 0;
    }
    if (c != '+') {
        plusCount_ = 0;
    } else if (plusCount_ > 0 && now - lastPlus_ <= guard_) {
        // With a guard of 1 s and a quiet line before, pluses at 5.0, 5.1 and 5.2 s make the
        // escape due at 6.2 s.
        if (++plusCount_ == 3) escapeDue_ = now + guard_;
        lastPlus_ = now;
    } else {
        // A plus that continues no sequence counts as a first one only after a guard time without
        // data; right after other bytes it counts as nothing.
        plusCount_ = now - lastRx_ >= guard_ ? 1 : 0;
        lastPlus_ = now;
    }
    lastRx_ = now;
}

void Modem::commandLine(const std::string& line, TimePoint now, Output& out) {
    // Anything before "AT" is line noise (e.g. a "+++" typed in command mode).
    const std::string up = upper(line);
    const auto at = up.find("AT");
    if (at == std::string::npos) return;
    const std::string cmd = trimmed(up.substr(at + 2));
    const bool online = state_ == ModemState::OnlineCommand;

    if (cmd.starts_with("D")) {
        if (online) return result(out, "ERROR");
        std::string_view number = std::string_view(line).substr(at + 3);
        if (!number.empty() && (std::toupper(static_cast<unsigned char>(number[0])) == 'T' ||
                                std::toupper(static_cast<unsigned char>(number[0])) == 'P')) {
            number.remove_prefix(1);
        }
        // Stored before the lookup, so numbers without a configured result are listed too. "ATDT
        // 123" is recorded as "123".
        dialled_.push_back(trimmed(number));
        const auto it = results_.find(dialled_.back());
        // The outcome is fixed now and reported by poll() after the delay; changing the results
        // meanwhile does not affect this call.
        pending_ = it != results_.end() ? it->second : defaultResult_;
        dialDue_ = now + dialDelay_;
        state_ = ModemState::Dialing;
        return;
    }
    if (cmd == "H" || cmd == "H0") {
        // Answers OK with or without a call, and leaves carrierLost alone, which only
        // dropCarrier() sets.
        state_ = ModemState::Command;
        return result(out, "OK");
    }
    if (cmd == "O" || cmd == "O0") {
        if (!online) return result(out, "NO CARRIER");
        state_ = ModemState::Data;
        // Counts the return to data as activity, so a new escape needs a full guard time of
        // silence from here.
        lastRx_ = now;
        plusCount_ = 0;
        return result(out, dialResultText(DialResult::Connect));
    }
    // A bare "E" switches echo off, like "E0".
    if (cmd == "E0" || cmd == "E1" || cmd == "E") echo_ = cmd == "E1";
    // The whole command must match one entry, so a chain such as "E0V1" gets ERROR. Apart from the
    // echo commands, these are acknowledged without changing anything.
    static constexpr std::string_view kAccepted[] = {"",   "E0", "E1", "E",   "Z",   "Z0",
                                                     "&F", "V1", "Q0", "&C1", "&D2", "X4"};
    if (std::find(std::begin(kAccepted), std::end(kAccepted), cmd) != std::end(kAccepted)) {
        return result(out, "OK");
    }
    result(out, "ERROR");
}

void Modem::poll(TimePoint now, Output& out) {
    if (state_ == ModemState::Dialing && now >= dialDue_) {
        if (pending_ == DialResult::Connect) {
            state_ = ModemState::Data;
            lastRx_ = now;
            plusCount_ = 0;
            // Clears escape state left from an earlier call so it cannot interrupt this one.
            escapeDue_.reset();
        } else {
            state_ = ModemState::Command;
        }
        // A silent result returns to command mode without telling the computer.
        if (pending_ != DialResult::Silence) result(out, dialResultText(pending_));
    }
    if (escapeDue_ && now >= *escapeDue_) {
        escapeDue_.reset();
        plusCount_ = 0;
        state_ = ModemState::OnlineCommand;
        result(out, "OK");
    }
}

// Empty means that nothing is waiting for time to pass.
std::optional<Modem::TimePoint> Modem::nextDeadline() const {
    if (state_ == ModemState::Dialing) return dialDue_;
    return escapeDue_;
}

void Modem::dropCarrier(Output& out) {
    // There is no call to lose here. A dial in progress is ended like a connected call.
    if (state_ == ModemState::Command) return;
    state_ = ModemState::Command;
    escapeDue_.reset();
    plusCount_ = 0;
    out.carrierLost = true;
    result(out, "NO CARRIER");
}

}  // namespace dkfsim
