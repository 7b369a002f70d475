#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/CivilTime.h"
#include "sim/ConsumptionProfile.h"
#include "sim/Request.h"
#include "sim/ValueText.h"

namespace dkfsim {

// Something that happens to a meter in the hours [from, to) of its clock.
struct MeterEvent {
    enum class Kind {
        Leak,      // m3PerHour more forward flow, day and night
        Backflow,  // m3PerHour of reverse flow
        Stop,      // no water goes through
        PowerCut,  // nothing is counted, not even the operating time
        Reset,     // replaced by a new meter at `from`: every counter starts again
    };
    Kind kind = Kind::Leak;
    CivilTime from, to;
    double m3PerHour = 0;
};

struct MeterConfig {
    int address = 1;  // RS-485 address, 1..31
    std::uint32_t serial = 12345;
    int diameter = 50;  // nominal bore, mm
    bool archive = true;
    std::uint64_t seed = 1;
    std::optional<CivilTime> now;  // the meter's clock; empty: the host's local time, running
    // Records of hours this calendar year has not reached yet hold last year's readings instead
    // of zero, as a ring archive would after a full year of service.
    bool lastYear = false;
    // The operating time counts every minute the meter is powered, not only those with flow.
    bool poweredTime = false;
    std::vector<MeterEvent> events;
};

// One archive record: the counters at the end of its hour, as the meter sends them.
struct ArchiveRecord {
    int number = 0;       // (month - 1) * 744 + (day - 1) * 24 + hour
    bool filled = false;  // false: the hour has not ended, the date does not exist, or forced empty
    std::string directVolume;   // reply text of "Q", e.g. "1234.567"
    std::string reverseVolume;  // reply text of "q"
    double direct = 0;          // the texts as numbers, m3
    double reverse = 0;
    std::string directTime;          // reply text of "T", e.g. "01234:05"
    std::string reverseTime;         // reply text of "t"
    std::int64_t directMinutes = 0;  // the time texts as minutes
    std::int64_t reverseMinutes = 0;
};

// A DKF-A meter: its registers, its hourly archive and the faults a test can switch on.
// Thread-safe: the serving thread answers requests while a test changes settings.
class Meter {
public:
    explicit Meter(MeterConfig config);
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    int address() const { return address_; }
    MeterConfig config() const;

    void setNow(std::optional<CivilTime> now);
    CivilTime now() const;

    static int recordNumber(int month, int day, int hour);
    ArchiveRecord record(int month, int day, int hour) const;
    ArchiveRecord recordAt(int number) const;
    // A forced-empty record reads zero although its hour has ended.
    void setEmpty(int month, int day, int hour, bool empty = true);
    // Record selected by the last pointer request (0 at start).
    int selectedRecord() const;

    // The text the meter sends now for a parameter code, without faults ("Q".."t" read the
    // selected record); empty when the meter does not answer the code.
    std::optional<std::string> text(char code) const;

    // Faults. Codes are parameter codes, or kPointerCode for pointer requests.
    void setSilent(bool silent);             // the whole meter
    void setSilent(char code, bool silent);  // one code
    // Always reply with this text (padded to eight characters); an empty text removes it.
    void setFixedReply(char code, std::string text);
    void setMissing(char code) { setFixedReply(code, std::string(kMissingValue)); }
    void setTimeReply(char code, std::string text = "01234:05") {
        setFixedReply(code, std::move(text));
    }
    // Replies alternate first, second, first, ... ; after `count` replies (0: never) the code
    // is answered normally again.
    void setAlternating(char code, std::string first, std::string second, int count = 0);
    void clearFaults();

    // The value text to send for a request addressed to this meter; empty: no reply.
    std::optional<std::string> answer(const Request& request);

private:
    struct Alternating {
        std::string texts[2];
        int remaining = 0;  // 0: forever
        int next = 0;
    };
    struct Counters {
        std::int64_t direct = 0, reverse = 0;                // litres
        std::int64_t directMinutes = 0, reverseMinutes = 0;  // minutes
    };

    CivilTime nowLocked() const;
    void ensureTables(int year) const;
    Counters countersAt(std::int64_t hourIndex) const;
    ArchiveRecord recordLocked(int number, const CivilTime& now) const;
    std::optional<std::string> textLocked(char code, const CivilTime& now) const;

    const int address_;
    const MeterConfig initial_;
    const ConsumptionProfile profile_;
    mutable std::mutex mu_;
    std::optional<CivilTime> now_;
    std::set<int> empty_;
    int selected_ = 0;
    bool silent_ = false;
    std::set<char> silentCodes_;
    std::map<char, std::string> fixed_;
    std::map<char, Alternating> alternating_;

    // Counters at the start of every hour of last year and this year, built on demand.
    mutable int tableYear_ = 0;
    mutable std::int64_t tableBase_ = 0;
    mutable std::vector<Counters> table_;
};

}  // namespace dkfsim
