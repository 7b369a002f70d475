#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dkfsim {

// A wall-clock moment of the meter, to the minute. The meter knows no time zones or daylight
// saving: its archive is numbered by month, day and hour only.
struct CivilTime {
    int year = 2000;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59

    friend bool operator==(const CivilTime&, const CivilTime&) = default;

    // Hours since 1970-01-01 00:00 of the same calendar (no zone), for ordering and arithmetic.
    std::int64_t hourIndex() const;
    // The moment at the start of the given hour index.
    static CivilTime fromHourIndex(std::int64_t hours);
    bool isValid() const;
    // 0 = Sunday .. 6 = Saturday.
    int weekday() const;
    // 1 for 1 January.
    int dayOfYear() const;

    // "YYYY-MM-DD HH:MM"; nullopt when malformed or not a real date.
    static std::optional<CivilTime> parse(std::string_view text);
    std::string toString() const;
    // The host's local time, seconds dropped.
    static CivilTime localNow();
};

std::int64_t daysFromCivil(int year, int month, int day);
int daysInMonth(int year, int month);

}  // namespace dkfsim
