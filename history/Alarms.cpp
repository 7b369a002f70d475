/*
 * Turns one meter's stored hourly counter records into alarms and keeps those alarms current.
 * EvaluateAlarms loads the records with some weeks of context, HeldIntervals pairs neighbours into
 * intervals, and FindAlarms reduces these to units for each rule, which Episodes joins into runs.
 * UpdateAlarms then matches the runs with the stored alarms and saves what changed. Finding has no
 * side effects; what lasts between evaluations is in the store. The two halves also meet in
 * judgedThrough: an open alarm that is not found again is cleared only if its rule judged hours
 * beyond it.
 */
#include "history/Alarms.h"

#include <algorithm>
#include <cmath>

#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

// UpdateAlarms walks this list, so a finding under a name that is missing here would be dropped
// silently. The order is also that of the events it returns.
const std::vector<std::string>& AlarmRules() {
    static const std::vector<std::string> rules = {"stale",     "night_flow", "reverse", "stopped",
                                                   "power_cut", "spike",      "reset"};
    return rules;
}

// Half a second is added before decoding because an hour is a fraction of a day in a double: 5/24
// may come out just under 05:00 and would then print as 04.
std::string AlarmHourText(HourNumber hour) {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(HourStart(hour) + 0.5 / 86400, y, m, d, h, mi, s, ms);
    return Format("%04u-%02u-%02u %02u", y, m, d, h);
}

namespace {

// An interval begins where the earlier record's hour ended: records of hours 04 and 05 give 05:00
// to 06:00, and both FirstHour and LastHour are hour 05.
HourNumber FirstHour(const Interval& in) {
    return HourNumberAt(in.start + 0.5 / 86400);
}
HourNumber LastHour(const Interval& in) {
    return HourNumberAt(in.end + 0.5 / 86400) - 1;
}

// One thing a rule judges (an interval, a day, a night): whether the condition held there.
struct Unit {
    long long seq = 0;  // consecutive units have consecutive numbers
    HourNumber first = 0, last = 0;
    bool holds = false;
    double value = 0;
    std::optional<double> threshold;
};

enum class Sum { Max, Total, Count };

// The runs of units in which the condition held at least `minRun` units in a row.
void Episodes(const std::string& rule, const std::vector<Unit>& units, size_t minRun, Sum sum,
              AlarmFindings& out) {
    // Without units the rule gets no judgedThrough entry, and UpdateAlarms then leaves its open
    // alarms as they are.
    if (units.empty()) return;
    out.judgedThrough[rule] = units.back().last;
    size_t i = 0;
    while (i < units.size()) {
        if (!units[i].holds) {
            ++i;
            continue;
        }
        // A run also ends at a jump in seq: units 10, 11 and 13 that all hold make a run of two
        // and a run of one, since nothing is known of 12.
        size_t j = i + 1;
        while (j < units.size() && units[j].holds && units[j].seq == units[j - 1].seq + 1) ++j;
        if (j - i >= minRun) {
            AlarmEpisode e;
            e.rule = rule;
            e.first = units[i].first;
            e.last = units[j - 1].last;
            double v = sum == Sum::Max ? units[i].value : 0;
            for (size_t k = i; k < j; ++k) {
                if (sum == Sum::Max) v = std::max(v, units[k].value);
                if (sum == Sum::Total) v += units[k].value;
            }
            e.value = sum == Sum::Count ? static_cast<double>(j - i) : v;
            // Thresholds can differ within a run (spike has one for each day); the first unit's is
            // kept.
            e.threshold = units[i].threshold;
            e.ongoing = j == units.size();
            out.episodes.push_back(e);
        }
        i = j;
    }
}

// A day's volume where the intervals that begin in it cover exactly its 24 hours, all measured.
std::map<long long, double> DayVolumes(const std::vector<Interval>& intervals) {
    struct Day {
        double volume = 0;
        HourNumber hours = 0;
        bool unknown = false;
    };
    std::map<long long, Day> days;
    for (const Interval& in : intervals) {
        // An interval belongs whole to the day of its first hour. One from 22:00 to 01:00 brings
        // an otherwise full day to 25 hours, so that day is not known.
        const HourNumber first = FirstHour(in), hours = LastHour(in) - first + 1;
        Day& d = days[first / 24];
        if (hours > 24 || in.quality != Quality::Measured || !in.volume) {
            d.unknown = true;
            continue;
        }
        d.volume += *in.volume;
        d.hours += hours;
    }
    std::map<long long, double> known;
    for (const auto& [day, d] : days)
        if (!d.unknown && d.hours == 24) known[day] = d.volume;
    return known;
}

// Needs at least one value: an empty list would be indexed before its start. It is taken by value,
// so sorting leaves the caller's order alone; {1, 2, 4, 9} gives 3.
double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The known days of the 28 before `day`.
std::vector<double> DaysBefore(const std::map<long long, double>& days, long long day) {
    std::vector<double> before;
    for (auto it = days.lower_bound(day - 28); it != days.end() && it->first < day; ++it)
        before.push_back(it->second);
    return before;
}

}  // namespace

// Records must be of one flow and in rising time. No record or a single one gives an empty list; a
// hole in the records becomes one long interval: 03 followed by 07 spans 04:00 to 08:00.
std::vector<Interval> HeldIntervals(const std::vector<StoredRecord>& records) {
    std::vector<Interval> out;
    for (size_t i = 1; i < records.size(); ++i) {
        const StoredRecord& a = records[i - 1];
        const StoredRecord& b = records[i];
        const HourNumber ha = HourNumberOf(a.key.year, a.key.month, a.key.day, a.key.hour);
        const HourNumber hb = HourNumberOf(b.key.year, b.key.month, b.key.day, b.key.hour);
        Interval in;
        in.start = HourStart(ha + 1);
        in.end = HourStart(hb + 1);
        in.direct = b.key.direct;
        in.volumeText = Trim(b.volume);
        in.timeText = Trim(b.time);
        int da = 0, db = 0;
        const std::optional<double> va = VolumeValue(a.volume, &da),
                                    vb = VolumeValue(b.volume, &db);
        const std::optional<Integer> ta = TimeMinutes(a.time), tb = TimeMinutes(b.time);
        if (va && vb) {
            in.decimals = std::max(da, db);
            // Half of the last decimal place, the limit between a real change and rounding noise:
            // 0.005 with 2 decimals.
            const double unit = 0.5 * std::pow(10.0, -in.decimals);
            const double diff = *vb - *va;
            // A falling operating time means a reset even if the volume rose. From 12.34 to 12.33
            // is -0.01, below -0.005, hence a reset too. Such an interval gets no volume, which
            // makes its day unknown in DayVolumes.
            if (diff < -unit || (ta && tb && *tb < *ta)) {
                in.quality = Quality::Reset;
            } else {
                in.quality = Quality::Measured;
                // Noise becomes an exact 0, which the stopped rule's comparison with 0 relies on.
                in.volume = std::fabs(diff) < unit ? 0.0 : diff;
                if (ta && tb) in.minutes = *tb - *ta;
            }
        }
        out.push_back(std::move(in));
    }
    return out;
}

AlarmFindings FindAlarms(const AlarmInputs& in, const AlarmSettings& s) {
    AlarmFindings out;
    // stale: judged at the moment given, from the end of the newest record.
    if (s.staleDays && in.judgeStale) {
        const HourNumber now = HourNumberAt(in.now);
        // Set even where nothing is stale, so that UpdateAlarms can clear a stale alarm after
        // records have arrived.
        out.judgedThrough["stale"] = now;
        std::optional<HourNumber> last;
        if (!in.direct.empty()) last = LastHour(in.direct.back());
        if (!in.reverse.empty()) last = std::max(last.value_or(0), LastHour(in.reverse.back()));
        if (last) {
            const double days = in.now - HourStart(*last + 1);
            if (days > *s.staleDays) {
                // A newest record of 05 ends at 06:00; at 18:00 two days later that is 2.5 days.
                // The first hour stays the same until a new record comes, so repeated evaluations
                // meet the same stored alarm.
                out.episodes.push_back({"stale", *last + 1, now, std::floor(days * 10) / 10,
                                        static_cast<double>(*s.staleDays), true});
            }
        }
    }
    const std::map<long long, double> days = DayVolumes(in.direct);
    // night_flow: every night's smallest hour of 01:00-05:00, when all four are measured.
    if (s.nightFlowM3) {
        std::map<long long, std::vector<double>> nights;
        for (const Interval& i : in.direct) {
            const HourNumber h = FirstHour(i);
            // Takes single hours starting at 01 to 04. A longer interval cannot tell how its
            // volume fell on the hours, so the night it covers ends up short of four and is not
            // judged.
            if (LastHour(i) != h || h % 24 < 1 || h % 24 > 4) continue;
            if (i.quality == Quality::Measured && i.volume) nights[h / 24].push_back(*i.volume);
        }
        std::vector<Unit> units;
        for (const auto& [day, hours] : nights) {
            if (hours.size() != 4) continue;
            const double least = *std::min_element(hours.begin(), hours.end());
            units.push_back(
                {day, day * 24 + 1, day * 24 + 4, least > *s.nightFlowM3, least, *s.nightFlowM3});
        }
        // The floor of 1 keeps a negative setting from turning into a huge size_t that no run
        // could reach.
        Episodes("night_flow", units, static_cast<size_t>(std::max(1, s.nightFlowDays)), Sum::Max,
                 out);
    }
    if (s.reverseM3) {
        std::vector<Unit> units;
        for (const auto& [day, v] : DayVolumes(in.reverse))
            units.push_back({day, day * 24, day * 24 + 23, v > *s.reverseM3, v, *s.reverseM3});
        Episodes("reverse", units, 1, Sum::Max, out);
    }
    if (s.stoppedDays) {
        // Only at a meter that delivered water on some day of the four weeks before the stop.
        std::vector<Unit> units;
        bool delivers = false, wasZero = false;
        long long previous = 0;
        for (const auto& [day, v] : days) {
            const bool zero = v == 0;
            // Delivery is looked up on the first day of a stop and kept for the days that follow;
            // looked up daily, the stop's own zeros would fill the 28 days and end the alarm. A
            // gap in the known days starts a new stop.
            if (zero && !(wasZero && day == previous + 1)) {
                const std::vector<double> before = DaysBefore(days, day);
                delivers =
                    std::any_of(before.begin(), before.end(), [](double b) { return b > 0; });
            }
            units.push_back({day, day * 24, day * 24 + 23, zero && delivers, 0,
                             static_cast<double>(*s.stoppedDays)});
            previous = day;
            wasZero = zero;
        }
        Episodes("stopped", units, static_cast<size_t>(std::max(1, *s.stoppedDays)), Sum::Count,
                 out);
    }
    if (s.powerCutMinutes) {
        std::vector<Unit> units;
        long long seq = 0;
        for (const Interval& i : in.direct) {
            // Counted for skipped intervals too, so that one without an operating time breaks the
            // run.
            ++seq;
            if (!i.minutes) continue;
            // Wall minutes less operating minutes: 3 hours in which the operating time moved by
            // 150 minutes lost 180 - 150 = 30. The limit applies to each interval; the episode
            // reports the total.
            const double lost =
                static_cast<double>((LastHour(i) - FirstHour(i) + 1) * 60 - *i.minutes);
            units.push_back({seq, FirstHour(i), LastHour(i), lost > *s.powerCutMinutes, lost,
                             static_cast<double>(*s.powerCutMinutes)});
        }
        Episodes("power_cut", units, 1, Sum::Total, out);
    }
    if (s.spikeFactor) {
        // Judged only on a week of known days at least, and never against a median of nothing.
        std::vector<Unit> units;
        for (const auto& [day, v] : days) {
            const std::vector<double> before = DaysBefore(days, day);
            if (before.size() < 7) continue;
            const double median = Median(before);
            // With a median of 2 and a factor of 3 a day must exceed 6. After weeks without use
            // the limit would be 0 and the slightest flow a spike, so such days are judged as not
            // holding.
            units.push_back({day, day * 24, day * 24 + 23,
                             median > 0 && v > *s.spikeFactor * median, v,
                             *s.spikeFactor * median});
        }
        Episodes("spike", units, 1, Sum::Max, out);
    }
    if (s.reset) {
        // Both flows, in the order of time; a reset is its own episode.
        std::vector<Unit> units;
        long long seq = 0;
        for (const std::vector<Interval>* flow : {&in.direct, &in.reverse}) {
            const Interval* before = nullptr;
            for (const Interval& i : *flow) {
                ++seq;
                if (i.quality != Quality::Missing) {
                    // A reset reports the counter after it as the value and the one before as the
                    // threshold, say 0.2 and 1234.5. Without an earlier interval in the flow the
                    // threshold stays empty.
                    const std::optional<double> after = VolumeValue(i.volumeText);
                    std::optional<double> was;
                    if (before) was = VolumeValue(before->volumeText);
                    units.push_back({seq, FirstHour(i), LastHour(i), i.quality == Quality::Reset,
                                     after.value_or(0), was});
                }
                before = &i;
            }
            ++seq;
        }
        std::stable_sort(units.begin(), units.end(),
                         [](const Unit& a, const Unit& b) { return a.last < b.last; });
        // Collected apart because both flows can end in the same hour: Episodes calls a run
        // ongoing by its position at the end of the list, while here the hour decides.
        AlarmFindings resets;
        Episodes("reset", units, 1, Sum::Max, resets);
        for (AlarmEpisode& e : resets.episodes) {
            e.ongoing = e.last == units.back().last;
            out.episodes.push_back(e);
        }
        if (!units.empty()) out.judgedThrough["reset"] = units.back().last;
    }
    // What ended before the hours judged now was judged by the runs that stored them.
    std::erase_if(out.episodes, [&](const AlarmEpisode& e) { return e.last < in.judgeFrom; });
    return out;
}

std::vector<AlarmEvent> UpdateAlarms(HistoryStore& store, const std::string& serial,
                                     const AlarmFindings& found, TDateTime now) {
    std::vector<AlarmEvent> events;
    for (const std::string& rule : AlarmRules()) {
        std::vector<StoredAlarm> held = store.Alarms(serial, rule);
        std::vector<bool> seen(held.size(), false);
        for (const AlarmEpisode& e : found.episodes) {
            if (e.rule != rule) continue;
            // The stored alarm of the same episode: one whose hours meet this one's.
            size_t k = 0;
            // Touching is enough: a stored 10 to 20 meets 21 to 25 but not 22 to 25. Without this
            // an episode that grew between evaluations could be raised again.
            while (k < held.size() &&
                   !(held[k].firstHour <= e.last + 1 && e.first <= held[k].lastHour + 1))
                ++k;
            if (k == held.size()) {
                StoredAlarm a;
                a.serial = serial;
                a.rule = rule;
                a.firstHour = e.first;
                a.lastHour = e.last;
                a.value = e.value;
                a.threshold = e.threshold;
                a.raised = now;
                if (!e.ongoing) a.cleared = now;
                // Saved before it is copied into the events, since saving gives a new alarm its
                // id.
                store.SaveAlarm(a);
                events.push_back({true, a});
                if (a.cleared) events.push_back({false, a});
                held.push_back(a);
                // Grows along with held, and marks the new alarm so that the pass below does not
                // clear it at once.
                seen.push_back(true);
                continue;
            }
            seen[k] = true;
            StoredAlarm& a = held[k];
            if (a.cleared) continue;  // told and over: an episode is raised once
            a.firstHour = std::min(a.firstHour, e.first);
            a.lastHour = std::max(a.lastHour, e.last);
            a.value = e.value;
            if (!e.ongoing) a.cleared = now;
            store.SaveAlarm(a);
            if (a.cleared) events.push_back({false, a});
        }
        // An open alarm the rule judged past without finding it again: its condition ended.
        const auto judged = found.judgedThrough.find(rule);
        for (size_t k = 0; k < held.size(); ++k) {
            StoredAlarm& a = held[k];
            // A rule that judged no further than the alarm's last hour tells nothing new about it,
            // so the alarm stays open.
            if (seen[k] || a.cleared || judged == found.judgedThrough.end() ||
                judged->second <= a.lastHour)
                continue;
            a.cleared = now;
            store.SaveAlarm(a);
            events.push_back({false, a});
        }
    }
    return events;
}

std::vector<AlarmEvent> EvaluateAlarms(HistoryStore& store, const std::string& serial,
                                       const AlarmSettings& settings, HourNumber judgeFrom,
                                       TDateTime now, bool judgeStale) {
    AlarmInputs in;
    in.judgeFrom = judgeFrom;
    in.now = now;
    in.judgeStale = judgeStale;
    // Four weeks of context before the hours judged, for the median and the runs of days.
    const TDateTime from =
        IncDay(DateOf(HourStart(judgeFrom)),
               -(30 + settings.nightFlowDays + settings.stoppedDays.value_or(0)));
    const TDateTime to = IncDay(DateOf(now), 2);
    in.direct = HeldIntervals(store.Records(serial, from, to, true));
    in.reverse = HeldIntervals(store.Records(serial, from, to, false));
    // The newest record counts for staleness even when it lies before the context.
    if (in.direct.empty() && in.reverse.empty() && judgeStale) {
        // Also reached when each flow has a single record, which makes no interval. Start equals
        // end, so LastHour gives the newest held hour while no hour is covered, and the day and
        // night rules find nothing in it.
        if (const std::optional<HourSpan> held = store.HeldSpan(serial)) {
            Interval last;
            last.start = last.end = HourStart(held->last + 1);
            in.direct.push_back(last);
        }
    }
    return UpdateAlarms(store, serial, FindAlarms(in, settings), now);
}

namespace {

std::string Quoted(const std::string& s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += ch;
        } else if (u < 0x20) {
            out += Format("\\u%04x", u);
        } else {
            out += ch;
        }
    }
    return out + "\"";
}

// JSON has no NaN or infinity, so they become null like a missing value. The zeros are cut back to
// the point at most: 3.000000 becomes 3 and 100.000000 stays 100.
std::string Number(const std::optional<double>& v) {
    if (!v || !std::isfinite(*v)) return "null";
    std::string t = Format("%.6f", *v);
    while (t.back() == '0') t.pop_back();
    if (t.back() == '.') t.pop_back();
    return t == "-0" ? "0" : t;
}

}  // namespace

// Both hours are given by their start: an alarm over 01 to 04 has last_hour 04:00 though it lasts
// until 05:00. An empty event or site leaves its key out.
std::string AlarmJson(const StoredAlarm& a, const std::string& event, const std::string& site) {
    std::string j = "{";
    if (!event.empty()) j += "\"event\": " + Quoted(event) + ", ";
    if (!site.empty()) j += "\"site\": " + Quoted(site) + ", ";
    j += "\"serial\": " + Quoted(a.serial) + ", \"rule\": " + Quoted(a.rule) +
         ", \"first_hour\": " + Quoted(IsoLocalTime(HourStart(a.firstHour))) +
         ", \"last_hour\": " + Quoted(IsoLocalTime(HourStart(a.lastHour))) +
         ", \"value\": " + Number(a.value) + ", \"threshold\": " + Number(a.threshold) +
         ", \"raised\": " + Quoted(IsoLocalTime(a.raised)) +
         ", \"cleared\": " + (a.cleared ? Quoted(IsoLocalTime(*a.cleared)) : std::string("null")) +
         ", \"open\": " + (a.cleared ? "false" : "true") + "}";
    return j;
}

}  // namespace dkf
