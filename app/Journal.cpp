/*
 * Turns stored records into what the journal shows: the meter list, the opening period, the table
 * rows and the chart. ReadJournal asks the store for each flow separately, builds the chart from
 * both, then merges the flows that hold data into one ordered list, which JournalRows turns into
 * cells. ReadoutChart takes the same path for a fresh readout by saving it in a temporary store
 * first.
 */
#include "app/Journal.h"

#include <algorithm>

#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {

// Half a second is added before the split because a fractional day can fall just short of its
// minute: 09:59:59.9999 would otherwise show as 09:59 instead of 10:00.
std::string MomentText(TDateTime t) {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(t + 0.5 / 86400, y, m, d, h, mi, s, ms);
    return Format("%02u.%02u.%04u %02u:%02u", d, m, y, h, mi);
}

}  // namespace

std::vector<JournalMeter> JournalMeters(const HistoryStore& store) {
    std::vector<JournalMeter> meters;
    for (const StoredMeter& m : store.Meters()) {
        JournalMeter row{m.serial, Trim(m.diameter), m.first, m.last, {}};
        // A time of zero leaves the cell empty instead of printing a date.
        if (m.lastRead > 0) row.lastRead = MomentText(m.lastRead);
        meters.push_back(std::move(row));
    }
    return meters;
}

JournalPage ReadJournal(const HistoryStore& store, const JournalQuery& q) {
    IntervalQuery iq;
    iq.serial = q.serial;
    iq.step = q.step;
    iq.from = q.from;
    iq.to = q.to;
    iq.dayStart = q.dayStart;
    iq.direct = true;
    JournalPage page;
    const std::vector<Interval> forward = StoredIntervals(store, iq);
    // The same query is reused with only the flow switched, so both lists cover the same span and
    // step.
    iq.direct = false;
    const std::vector<Interval> reverse = StoredIntervals(store, iq);
    page.chart = MakeChartSeries(forward, reverse, q.step, q.serial, q.diameter);
    // A flow of which nothing is held in the span would only fill the table with empty rows.
    if (page.chart.hasForward) page.intervals = forward;
    if (page.chart.hasReverse)
        page.intervals.insert(page.intervals.end(), reverse.begin(), reverse.end());
    // Starts are compared as whole hours, with half a second added, so rounding in the day
    // fractions cannot separate two flows of the same hour. On a tie the direct flow comes first.
    std::stable_sort(page.intervals.begin(), page.intervals.end(),
                     [](const Interval& a, const Interval& b) {
                         const HourNumber ha = HourNumberAt(a.start + 0.5 / 86400);
                         const HourNumber hb = HourNumberAt(b.start + 0.5 / 86400);
                         return ha != hb ? ha < hb : a.direct && !b.direct;
                     });
    return page;
}

void JournalDefaultPeriod(const HistoryStore& store, const std::string& serial, TDateTime& from,
                          TDateTime& to) {
    const std::optional<RecordKey> last = store.LastRecord(serial);
    if (!last) {
        // The end is exclusive, so today is included: on 15 March the period is 16 February to 16
        // March.
        to = DateOf(Now()) + 1;
        from = IncMonth(to, -1);
        return;
    }
    // A newest record on 9 March gives 1 March to 10 March, the end again exclusive.
    to = EncodeDate(last->year, last->month, last->day) + 1;
    from = EncodeDate(last->year, last->month, 1);
}

ChartSeries ReadoutChart(const ReadoutResult& r, const std::string& serial,
                         const std::string& diameter, int dayStart) {
    // The same arithmetic as the store's, on a store in memory that holds this readout only.
    HistoryStore table(":memory:");
    // A blank serial becomes "0". Saving and querying must use this same key, or the chart would
    // find no records.
    const std::string meter = Trim(serial).empty() ? "0" : Trim(serial);
    table.SaveReadout(ReadContext{"window", {}, {}, 0, r.started, r.started}, meter, r.daily,
                      r.failed, r.readings);
    IntervalQuery q;
    q.serial = meter;
    // A daily readout holds the hours of one day and is charted by hour; otherwise the records are
    // the days of a month.
    q.step = r.daily ? IntervalStep::Hour : IntervalStep::Day;
    q.dayStart = dayStart;
    return StoredChartSeries(table, q, diameter);
}

// The order must match the cells pushed in JournalRows, which are paired with these by position
// alone.
std::vector<std::string> JournalHeadings() {
    return {"Начало",           "Конец", "Поток", "Показание, м3", "За интервал, м3",
            "Наработка, ч:мин", "Данные"};
}

std::vector<std::vector<std::string>> JournalRows(const std::vector<Interval>& intervals) {
    std::vector<std::vector<std::string>> rows;
    for (const Interval& in : intervals) {
        std::string quality;
        switch (in.quality) {
            case Quality::Measured:
                quality = "измерено";
                break;
            case Quality::Missing:
                quality = "нет данных";
                break;
            case Quality::Reset:
                quality = "сброс счетчика";
                break;
        }
        std::string time;
        // 125 minutes show as 2:05. An unknown time stays an empty cell, which keeps it apart from
        // 0:00.
        if (in.minutes)
            time = Format("%lld:%02lld", static_cast<long long>(*in.minutes / 60),
                          static_cast<long long>(*in.minutes % 60));
        // An absent volume likewise gives an empty cell, not a zero, and a known one is printed
        // with the interval's own number of decimals.
        rows.push_back({MomentText(in.start), MomentText(in.end), in.direct ? "прямой" : "обратный",
                        NormalNumber(in.volumeText),
                        in.volume ? Format("%.*f", in.decimals, *in.volume) : std::string(), time,
                        quality});
    }
    return rows;
}

}  // namespace dkf
