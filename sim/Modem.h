#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dkfsim {

enum class DialResult { Connect, Busy, NoCarrier, NoAnswer, NoDialtone, Silence };
enum class ModemState { Command, Dialing, Data, OnlineCommand };

// Result code text of a dial, without the surrounding CR LF ("" for Silence).
std::string_view dialResultText(DialResult result);
std::optional<DialResult> parseDialResult(std::string_view name);  // "busy", "no-carrier", ...

// A Hayes modem between the computer and the meters' line, reduced to what the program's
// dialogue needs: command mode with echo, ATD with per-number results, the "+++" escape with
// guard times, ATH, ATO, ATE0/1 and loss of carrier. Not thread-safe; time is passed in.
class Modem {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    struct Output {
        std::string toComputer;  // echo and result codes
        std::string toLine;      // data-mode bytes for the meters
        bool carrierLost = false;
    };

    void setDialResult(const std::string& number, DialResult result);
    void setDefaultDialResult(DialResult result) { defaultResult_ = result; }
    void setDialDelay(Duration delay) { dialDelay_ = delay; }
    void setGuardTime(Duration guard) { guard_ = guard; }

    void feed(std::string_view bytes, TimePoint now, Output& out);
    // Runs what has fallen due: a dial result, the end of an escape's trailing guard time.
    void poll(TimePoint now, Output& out);
    std::optional<TimePoint> nextDeadline() const;
    void dropCarrier(Output& out);

    ModemState state() const { return state_; }
    // Numbers as dialed (text after ATDT, blanks trimmed), oldest first.
    const std::vector<std::string>& dialled() const { return dialled_; }

private:
    void commandLine(const std::string& line, TimePoint now, Output& out);
    void dataByte(char c, TimePoint now);

    std::map<std::string, DialResult> results_;
    DialResult defaultResult_ = DialResult::Connect;
    Duration dialDelay_ = std::chrono::milliseconds(1500);
    Duration guard_ = std::chrono::seconds(1);

    ModemState state_ = ModemState::Command;
    bool echo_ = true;
    std::string line_;
    std::vector<std::string> dialled_;
    DialResult pending_ = DialResult::Connect;
    TimePoint dialDue_{};
    TimePoint lastRx_{};
    TimePoint lastPlus_{};
    int plusCount_ = 0;
    std::optional<TimePoint> escapeDue_;
};

}  // namespace dkfsim
