#pragma once
// The history store as the window's "Журнал" shows it: the meters held, and for one meter and a
// span of days the records of both flows as a table and a chart. No toolkit here: the window
// only draws what this gives.
#include <iosfwd>
#include <string>
#include <vector>

#include "archive/Readout.h"
#include "chart/ChartSeries.h"
#include "history/HistoryStore.h"
#include "history/Intervals.h"

namespace dkf {

// One meter held, its cells as the journal's list shows them.
struct JournalMeter {
    std::string serial, diameter, first, last, lastRead;
};
std::vector<JournalMeter> JournalMeters(const HistoryStore& store);

// The days [from, to) of a meter, by hour, day or month.
struct JournalQuery {
    std::string serial, diameter;
    TDateTime from = 0, to = 0;
    IntervalStep step = IntervalStep::Day;
    int dayStart = 0;
};

struct JournalPage {
    ChartSeries chart;
    // Both flows, ordered by start, direct flow first.
    std::vector<Interval> intervals;
};
JournalPage ReadJournal(const HistoryStore& store, const JournalQuery& q);

// The period a meter opens with: the month of its newest record, from the 1st to the day after
// that record (whole days).
void JournalDefaultPeriod(const HistoryStore& store, const std::string& serial, TDateTime& from,
                          TDateTime& to);

// The table's headings and rows: start, end, flow, counter, volume of the interval, operating
// time, what is known of it.
std::vector<std::string> JournalHeadings();
std::vector<std::vector<std::string>> JournalRows(const std::vector<Interval>& intervals);

// The chart of a readout just made, of its readings alone: a month's table by day (days from
// `dayStart`, the hour after the one read), a day's by hour. Throws HistoryError.
ChartSeries ReadoutChart(const ReadoutResult& r, const std::string& serial,
                         const std::string& diameter, int dayStart);

// The intervals as `dkfstat-cli history --format FORMAT` writes them (text, csv, csv-excel,
// json): the journal's export is the command line's.
void WriteHistoryExport(const std::vector<Interval>& intervals, const std::string& format,
                        std::ostream& out);

}  // namespace dkf
