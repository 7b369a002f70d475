/*
 * Turns stored meter readings into intervals by subtracting cumulative counters. StoredIntervals
 * first reads the records of the span asked, lays out the intervals as pairs of closing and
 * opening hour numbers, then reads again every day those pairs touch and lets Between compare the
 * two records of each pair. Between relies on VolumeValue and TimeMinutes to parse the raw reply
 * texts, and an interval stays Missing until both ends give a volume. The remaining functions
 * write numbers and local moments as normalized text, working on what they are passed and not on
 * the store.
 */
#include "history/Intervals.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>

#include "archive/Readings.h"
#include "meter/Requests.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

const char* QualityName(Quality q) {
    switch (q) {
        case Quality::Measured:
            return "measured";
        case Quality::Reset:
            return "reset";
        case Quality::Missing:
            break;
    }
    return "missing";
}

// On failure `decimals` is left untouched, so callers set it beforehand. The digits after the
// point are counted in the text itself, trailing zeros included: "12.50" gives 2, "5." gives 0.
std::optional<double> VolumeValue(const std::string& text, int* decimals) {
    const std::string t = Trim(text);
    Single check = 0;
    if (t.empty() || !ReplyToSingle(t, check)) return std::nullopt;
    // From the text, not the float: the digits the meter sent.
    char* end = nullptr;
    // A single-precision value keeps about seven significant digits, so a large counter would lose
    // its decimals and small differences between two readings with it.
    const double value = std::strtod(t.c_str(), &end);
    if (end == t.c_str() || !std::isfinite(value)) return std::nullopt;
    if (decimals) {
        *decimals = 0;
        const auto dot = t.find('.');
        if (dot != std::string::npos) {
            for (size_t i = dot + 1; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) ++*decimals;
        }
    }
    return value;
}

// "12:30" gives 750. The product is formed in long long, so the range check sees the true value
// instead of an overflowed one.
std::optional<Integer> TimeMinutes(const std::string& text) {
    Integer h = 0, m = 0;
    if (!ParseTimeReply(Trim(text), h, m)) return std::nullopt;
    // A text of more hours than minutes can count is no operating time.
    const long long minutes = static_cast<long long>(h) * 60 + m;
    if (minutes < std::numeric_limits<Integer>::min() ||
        minutes > std::numeric_limits<Integer>::max())
        return std::nullopt;
    return static_cast<Integer>(minutes);
}

std::string NormalNumber(const std::string& text) {
    int decimals = 0;
    const std::optional<double> v = VolumeValue(text, &decimals);
    if (!v) return "";
    // Printing with the decimals that were sent keeps the precision of the reply: "007.50" becomes
    // "7.50", not "7.5".
    std::string out = Format("%.*f", decimals, *v);
    // "-0.5" also starts with "-0.", so the value is tested before the sign is dropped.
    if (out == "-0" || out.rfind("-0.", 0) == 0) {
        // "-0.000" is zero
        if (std::strtod(out.c_str(), nullptr) == 0) out.erase(0, 1);
    }
    return out;
}

std::optional<std::time_t> LocalTimeT(TDateTime t) {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    // Half a second is added because a TDateTime is a fraction of a day: a moment stored a hair
    // below 05:00:00 would otherwise decode as 04:59:59.
    DecodeDateTime(t + 0.5 / 86400, y, m, d, h, mi, sec, ms);
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = sec;
    // -1 leaves it to the C library to decide whether daylight saving time applies at that moment.
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    if (when == static_cast<std::time_t>(-1)) return std::nullopt;
    return when;
}

std::string IsoLocalTime(TDateTime t) {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(t + 0.5 / 86400, y, m, d, h, mi, s, ms);
    long offset = 0;
    std::tm local{};
    if (const auto when = LocalTimeT(t); when && localtime_r(&*when, &local))
        offset = local.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    // The sign is split off first so that hours and minutes divide as positive numbers: -12600
    // seconds gives "-03:30". A moment without a C time gets "+00:00".
    const long a = offset < 0 ? -offset : offset;
    return Format("%04u-%02u-%02uT%02u:%02u:00%c%02ld:%02ld", y, m, d, h, mi, sign, a / 3600,
                  (a % 3600) / 60);
}

namespace {

using HeldRecords = std::map<HourNumber, const StoredRecord*>;

// The record that holds the counters at a moment that starts an hour.
HourNumber RecordAt(TDateTime moment) { return HourNumberAt(moment + 1.0 / 86400) - 1; }

// Records hold the counters at the end of their hour, so the interval runs from the end of
// startRecord to the end of endRecord: records of hours 4 and 5 give 05:00 to 06:00.
Interval Between(const HeldRecords& held, HourNumber startRecord, HourNumber endRecord,
                 bool direct) {
    Interval in;
    in.start = HourStart(startRecord + 1);
    in.end = HourStart(endRecord + 1);
    in.direct = direct;
    const auto a = held.find(startRecord);
    const auto b = held.find(endRecord);
    // Filled in before any early return, so a Missing or Reset interval still shows the closing
    // record's texts.
    if (b != held.end()) {
        in.volumeText = Trim(b->second->volume);
        in.timeText = Trim(b->second->time);
        in.site = b->second->site;
    }
    if (a == held.end() || b == held.end()) return in;
    int da = 0, db = 0;
    const std::optional<double> va = VolumeValue(a->second->volume, &da);
    const std::optional<double> vb = VolumeValue(b->second->volume, &db);
    const std::optional<Integer> ta = TimeMinutes(a->second->time);
    const std::optional<Integer> tb = TimeMinutes(b->second->time);
    if (!va || !vb) return in;
    in.decimals = std::max(da, db);
    const double diff = *vb - *va;
    const bool timeBack = ta && tb && *tb < *ta;
    // Below the last decimal sent is no water, and no counter that went back either.
    const double unit = 0.5 * std::pow(10.0, -in.decimals);
    // With one decimal the tolerance is 0.05, so 36405.3 followed by 36405.2 is a reset. Volume
    // and minutes then stay empty.
    if (diff < -unit || timeBack) {
        in.quality = Quality::Reset;
        return in;
    }
    in.volume = std::fabs(diff) < unit ? 0.0 : diff;
    // An unreadable time leaves only the minutes empty; the volume still counts as Measured.
    if (ta && tb) {
        const long long minutes = static_cast<long long>(*tb) - *ta;
        if (minutes <= std::numeric_limits<Integer>::max()) in.minutes = static_cast<Integer>(minutes);
    }
    in.quality = Quality::Measured;
    return in;
}

}  // namespace

std::vector<Interval> StoredIntervals(const HistoryStore& store, const IntervalQuery& q) {
    const TDateTime farPast = EncodeDate(1900, 1, 1), farFuture = EncodeDate(2999, 12, 31);
    // The records of the span asked, to find where the held data begins and ends.
    const std::vector<StoredRecord> inSpan =
        store.Records(q.serial, q.from.value_or(farPast), q.to.value_or(farFuture), q.direct);
    std::vector<Interval> out;
    // With both bounds given, an empty store still yields Missing intervals for the fixed steps.
    // With one bound absent, the code below needs front() or back() of the records.
    if (inSpan.empty() && !(q.from && q.to)) return out;
    auto hourOf = [](const StoredRecord& r) {
        return HourNumberOf(r.key.year, r.key.month, r.key.day, r.key.hour);
    };
    const TDateTime firstDay =
        q.from ? DateOf(*q.from)
               : EncodeDate(inSpan.front().key.year, inSpan.front().key.month,
                            inSpan.front().key.day);
    const TDateTime endDay =
        q.to ? DateOf(*q.to)
             : IncDay(EncodeDate(inSpan.back().key.year, inSpan.back().key.month,
                                 inSpan.back().key.day),
                      1);
    const double startHour = static_cast<double>(std::clamp(q.dayStart, 0, 23)) / 24;

    // The intervals' ends, as pairs of records.
    std::vector<std::pair<HourNumber, HourNumber>> ends;
    switch (q.step) {
        case IntervalStep::Records:
            // A record whose preceding hour is not held still gets its interval, as Missing.
            for (const StoredRecord& r : inSpan) ends.emplace_back(hourOf(r) - 1, hourOf(r));
            break;
        case IntervalStep::Hour: {
            const HourNumber first = q.from ? HourNumberAt(firstDay) : hourOf(inSpan.front());
            const HourNumber last = q.to ? HourNumberAt(endDay) - 1 : hourOf(inSpan.back());
            for (HourNumber h = first; h <= last; ++h) ends.emplace_back(h - 1, h);
            break;
        }
        case IntervalStep::Day:
            // Days are compared with half a day of slack, so rounding cannot add or drop one. With
            // a start hour of 6, each day pairs the 05 hour record with that of the next day.
            for (TDateTime d = firstDay; d < endDay - 0.5; d = IncDay(d, 1))
                ends.emplace_back(RecordAt(d + startHour), RecordAt(IncDay(d, 1) + startHour));
            break;
        case IntervalStep::Month: {
            Word y = 0, m = 0, d = 0;
            DecodeDate(firstDay, y, m, d);
            TDateTime month = EncodeDate(y, m, 1);
            // Only months that begin inside the span count: from January 15, the first is
            // February.
            if (month < firstDay - 0.5) month = IncMonth(month, 1);
            for (; month < endDay - 0.5; month = IncMonth(month, 1))
                ends.emplace_back(RecordAt(month + startHour),
                                  RecordAt(IncMonth(month, 1) + startHour));
            break;
        }
    }
    if (ends.empty()) return out;

    // Every record an interval ends at, held or not.
    HourNumber lo = ends.front().first, hi = ends.front().second;
    for (const auto& [a, b] : ends) {
        lo = std::min(lo, a);
        hi = std::max(hi, b);
    }
    // A second query is needed because ends can lie outside the span, such as the hour before its
    // first record. The upper bound is exclusive, hence the extra day.
    const std::vector<StoredRecord> around = store.Records(
        q.serial, DateOf(HourStart(lo)), IncDay(DateOf(HourStart(hi)), 1), q.direct);
    HeldRecords held;
    // The map points into `around`, which must stay unchanged while it is used.
    for (const StoredRecord& r : around) held[hourOf(r)] = &r;

    const HourNumber firstHeld = inSpan.empty() ? 0 : hourOf(inSpan.front());
    const HourNumber lastHeld = inSpan.empty() ? 0 : hourOf(inSpan.back());
    for (const auto& [a, b] : ends) {
        // Without a span asked, only what lies inside the held data: the hours after the newest
        // record have not been read yet, they are not missing.
        if (q.step != IntervalStep::Records) {
            // With hours 5 to 8 held and no bounds, the hourly pair (4, 5) is dropped and three
            // intervals remain.
            if (!q.from && a < firstHeld) continue;
            if (!q.to && b > lastHeld) continue;
        }
        out.push_back(Between(held, a, b, q.direct));
    }
    return out;
}

}  // namespace dkf
