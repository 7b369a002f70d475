/*
 * Works out what a consumption chart shows, without drawing. Intervals of the two flows are merged
 * in a map keyed by starting hour, which yields bins in time order; neighbouring bins are then
 * grouped under axis labels, and the title is composed from the finished bins. Whether a flow is
 * shown has to be settled before the merge, because the merge and the marking of missing slots
 * depend on it. The entry that reads the store fetches both flows and hands them to the same
 * merge.
 */
#include "chart/ChartSeries.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>

#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {

struct Parts {
    Word y = 0, m = 0, d = 0, h = 0;
};

Parts PartsOf(TDateTime t) {
    Parts p;
    Word mi = 0, s = 0, ms = 0;
    // Half a second on: a moment stored as a double may sit just below its whole hour.
    DecodeDateTime(t + 0.5 / 86400, p.y, p.m, p.d, p.h, mi, s, ms);
    return p;
}

// Has no year, so it suits short spans, where a day and month cannot come round again.
std::string DayText(const Parts& p) {
    return Format("%02u.%02u", p.d, p.m);
}
std::string MonthText(const Parts& p) {
    return Format("%02u.%04u", p.m, p.y);
}
std::string DateText(const Parts& p) {
    return Format("%02u.%02u.%04u", p.d, p.m, p.y);
}

// Runs of bins whose start gives the same text, one label each.
std::vector<ChartLabel> GroupLabels(const std::vector<ChartSlot>& bins,
                                    std::string (*text)(const Parts&)) {
    // Compares with the latest label alone, so bins must be in time order. 48 hourly bins from 1
    // March give {0, 23, "01.03"} and {24, 47, "02.03"}.
    std::vector<ChartLabel> labels;
    for (int i = 0; i < static_cast<int>(bins.size()); ++i) {
        const std::string t = text(PartsOf(bins[i].start));
        if (!labels.empty() && labels.back().text == t) {
            labels.back().last = i;
        } else {
            labels.push_back({i, i, t});
        }
    }
    return labels;
}

// Goes by the stored text, not by quality or computed volume: a flow with records but no
// measurable interval is still shown, with its bins as missing.
bool Held(const std::vector<Interval>& intervals) {
    return std::any_of(intervals.begin(), intervals.end(),
                       [](const Interval& in) { return !in.volumeText.empty(); });
}

std::string Title(const ChartSeries& s) {
    std::string what;
    switch (s.step) {
        case IntervalStep::Month:
            what = "по месяцам";
            break;
        case IntervalStep::Day:
            what = "по суткам";
            break;
        default:
            what = "по часам";
            break;
    }
    std::string title = "Счетчик " + s.serial;
    if (!Trim(s.diameter).empty()) title += " DN " + Trim(s.diameter);
    title += ": потребление " + what + ", м3";
    // Without bins there is no period to name, and front() and back() below need at least one.
    if (s.bins.empty()) return title;
    const Parts first = PartsOf(s.bins.front().start);
    const Parts last = PartsOf(s.bins.back().start);
    const Parts end = PartsOf(s.bins.back().end);
    switch (s.step) {
        case IntervalStep::Month:
            title += ", " + MonthText(first) + " – " + MonthText(last);
            break;
        case IntervalStep::Day:
            title += ", " + DateText(first) + " – " + DateText(last);
            break;
        default:
            // Hours are closed by the end of the last bin, so a full day reads 00:00 to 00:00 of
            // the next date. Days and months name the start of the last bin instead, as its end
            // may already belong to the next day or month.
            title += ", " + DateText(first) + Format(" %02u:00", first.h) + " – " + DateText(end) +
                     Format(" %02u:00", end.h);
            break;
    }
    return title;
}

}  // namespace

ChartSeries MakeChartSeries(const std::vector<Interval>& forward,
                            const std::vector<Interval>& reverse, IntervalStep step,
                            const std::string& serial, const std::string& diameter) {
    ChartSeries s;
    // From here on Records no longer occurs, and the default branches of the switches stand for
    // hours.
    s.step = step == IntervalStep::Records ? IntervalStep::Hour : step;
    s.serial = serial;
    s.diameter = diameter;
    s.hasForward = Held(forward);
    s.hasReverse = Held(reverse);

    // Keyed by the hour the slot starts: the two lists' moments are computed alike, but a key
    // in whole hours cannot be split by rounding.
    std::map<HourNumber, ChartSlot> byStart;
    const auto take = [&](const std::vector<Interval>& intervals, bool direct) {
        for (const Interval& in : intervals) {
            ChartSlot& slot = byStart[HourNumberAt(in.start + 0.5 / 86400)];
            // The bounds are set before the flow is tested, so a span in which neither flow has a
            // record still gets its slots and time axis.
            slot.start = in.start;
            slot.end = in.end;
            const bool shown = direct ? s.hasForward : s.hasReverse;
            if (!shown) continue;
            // A volume counts when its interval is Measured; under another quality it is dropped
            // even if a number is present, and the slot becomes missing.
            const std::optional<double> volume =
                in.quality == Quality::Measured ? in.volume : std::nullopt;
            (direct ? slot.forward : slot.reverse) = volume;
            if (!volume) {
                slot.missing = true;
                if (in.quality == Quality::Reset) slot.reset = true;
            } else {
                // Starts from 0, so it stays 0 when no volume is positive.
                s.maxVolume = std::max(s.maxVolume, *volume);
            }
        }
    };
    take(forward, true);
    take(reverse, false);
    // A slot that one flow's list lacks has no volume of that flow either.
    for (auto& [hour, slot] : byStart) {
        // Catches what the merge cannot see: if both flows are shown and 10:00 occurs in the
        // forward list alone, nothing marked that slot for the reverse flow.
        if ((s.hasForward && !slot.forward) || (s.hasReverse && !slot.reverse)) slot.missing = true;
        s.bins.push_back(slot);
    }

    switch (s.step) {
        case IntervalStep::Month:
            s.labels = GroupLabels(s.bins, MonthText);
            break;
        case IntervalStep::Day:
            // Up to 62 daily bins are labelled by day, more by month: the 91 days from 1 January
            // 2024 get three labels instead of 91.
            s.labels = GroupLabels(s.bins, s.bins.size() > 62 ? MonthText : DayText);
            break;
        default: {
            // The same limit in hours: 1488 bins still get day labels, 1489 get months.
            const bool longSpan = s.bins.size() > 24 * 62;
            s.labels = GroupLabels(s.bins, longSpan ? MonthText : DayText);
            break;
        }
    }
    // Reads the step, serial, diameter and bins, so it comes after they are filled.
    s.title = Title(s);
    return s;
}

std::string ChartFileFormat(const std::string& path) {
    // Takes the last extension: "May.PDF" gives "pdf", while a file named just ".png" has no
    // extension and gives an empty result.
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == ".png" || ext == ".svg" || ext == ".pdf") return ext.substr(1);
    return {};
}

ChartSeries StoredChartSeries(const HistoryStore& store, const IntervalQuery& q,
                              const std::string& diameter) {
    // The two copies differ in direction alone; the same span and step let the slots of both flows
    // meet in the merge.
    IntervalQuery forward = q;
    forward.direct = true;
    IntervalQuery reverse = q;
    reverse.direct = false;
    return MakeChartSeries(StoredIntervals(store, forward), StoredIntervals(store, reverse), q.step,
                           q.serial, diameter);
}

}  // namespace dkf
