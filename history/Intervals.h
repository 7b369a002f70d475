#pragma once
// What the stored records say about the water delivered: intervals between two records, each with
// the volume and operating time between its ends and how far that can be trusted. A record holds
// the meter's counters at the end of its hour.
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "history/HistoryStore.h"
#include "platform/Types.h"

namespace dkf {

enum class Quality {
    Measured,  // both ends are confirmed readings held in the store
    Missing,   // an end is not held (or unreadable): the volume is unknown, never 0
    Reset,     // the volume or the operating time went down: the meter was replaced or reset
};
const char* QualityName(Quality q);

enum class IntervalStep {
    Records,  // the hour that ends at each record held
    Hour,     // every hour, held or not
    Day,      // from the day's start hour to the next day's
    Month,    // from the 1st at the start hour to the next month's 1st
};

struct Interval {
    TDateTime start = 0, end = 0;  // local time
    bool direct = true;
    // The record that closes the interval (the counters at `end`), as the meter sent its
    // values, trimmed; empty when not held.
    std::string volumeText, timeText;
    std::string site;  // the fleet site that read that record, if any
    std::optional<double> volume;     // m3 delivered in the interval
    int decimals = 0;                 // the decimals its ends were sent with
    std::optional<Integer> minutes;   // operating minutes in the interval
    Quality quality = Quality::Missing;
};

struct IntervalQuery {
    std::string serial;
    bool direct = true;
    IntervalStep step = IntervalStep::Records;
    // Days [from, to); without them, the span of the records held (intervals that reach past
    // it are left out).
    std::optional<TDateTime> from, to;
    int dayStart = 0;  // the hour days and months begin at, 0-23
};

std::vector<Interval> StoredIntervals(const HistoryStore& store, const IntervalQuery& q);

// A volume text as a number, with the decimals it was sent with.
std::optional<double> VolumeValue(const std::string& text, int* decimals = nullptr);
// An operating-time text "hours:minutes" as minutes.
std::optional<Integer> TimeMinutes(const std::string& text);
// A number text as JSON and typed tables write it: no '+', no leading zeros, a digit on both
// sides of a point ("036405.3" -> "36405.3", "5." -> "5", ".5" -> "0.5"); empty when the text is
// no number.
std::string NormalNumber(const std::string& text);
// A local moment as the C library's time (seconds since the epoch, UTC), if it has one.
std::optional<std::time_t> LocalTimeT(TDateTime t);
// A local moment in ISO 8601 with its offset from UTC: "2024-02-01T01:00:00+03:00".
std::string IsoLocalTime(TDateTime t);

}  // namespace dkf
