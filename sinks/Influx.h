#pragma once
// The stored intervals as InfluxDB line protocol: one line per interval, stamped with the start
// of its hour in UTC nanoseconds, so that a time-series database files each value under the
// hour the meter recorded it, not under the time it arrived.
#include <cstdint>
#include <optional>
#include <string>

#include "history/Intervals.h"
#include "platform/Types.h"

namespace dkf {

// A local moment as nanoseconds since 1970 UTC, by the PC's time zone; none if the zone
// cannot place it.
std::optional<std::int64_t> UtcNanoseconds(TDateTime local);

// Measurement "dkfstat"; tags serial, flow (direct, reverse) and the meter's site (empty: none),
// the same on every line of a meter, so that a series never splits by who read a record last;
// fields volume (m3 on the counter at the interval's end), interval_volume (m3),
// operating_minutes (the counter), interval_minutes, quality. Fields not known are left out;
// quality always stands. Ends with a newline.
std::string InfluxLine(const std::string& serial, const std::string& site, const Interval& in);

// Escaping of the line protocol: tag keys and values, and string field values.
std::string InfluxTag(const std::string& text);
std::string InfluxString(const std::string& text);

}  // namespace dkf
