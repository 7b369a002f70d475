// The history store on the command line: what a command read is saved, the store is listed and
// exported, and a report is made from it.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>

#include "app/DefaultPeriods.h"
#include "app/Journal.h"
#include "chart/ChartDrawing.h"
#include "cli/CliCommand.h"
#include "cli/CliSession.h"
#include "history/HistorySource.h"
#include "history/Intervals.h"
#include "history/HistoryStore.h"
#include "meter/Requests.h"
#include "output/Printing.h"
#include "output/ReportDocument.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "sinks/Influx.h"
#include "sinks/PgSync.h"

namespace dkf {

namespace {

// The order is a contract: ExportRow::Cells() returns its values in this order, and the csv-excel
// branch of PrintExport finds the two volume columns by their indexes 3 and 4. A column added or
// moved here has to be changed in all three places.
const std::vector<std::string> kExportHeads = {
    "date",  "hour",    "flow",           "volume_m3",    "interval_m3",
    "hours", "minutes", "interval_start", "interval_end", "quality"};

// One exported interval with every value already turned into text. An empty string means there is
// no value: it becomes an empty cell in text and CSV, and null in JSON for the volumes, hours and
// minutes.
struct ExportRow {
    std::string date, hour, flow, volume, interval, hours, minutes, start, end, quality;
    std::string volumeText;  // as the meter sent it (JSON keeps it beside the number)
    // Leaves out volumeText, which would repeat the volume column; only the JSON branch writes it.
    std::vector<std::string> Cells() const {
        return {date, hour, flow, volume, interval, hours, minutes, start, end, quality};
    }
};

// Makes the rows all three formats of PrintExport are written from, one for each interval and in
// the same order.
std::vector<ExportRow> ExportRows(const std::vector<Interval>& intervals) {
    std::vector<ExportRow> rows;
    for (const Interval& in : intervals) {
        ExportRow row;
        Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        // Times are fractions of a day, so 0.5 / 86400 is half a second. A start stored a hair
        // under 14:00:00 would otherwise decode as 13:59:59 and put the row in hour 13; with the
        // half second added it decodes as hour 14.
        DecodeDateTime(in.start + 0.5 / 86400, y, m, d, h, mi, s, ms);
        row.date = Format("%04u-%02u-%02u", y, m, d);
        row.hour = std::to_string(h);
        row.flow = in.direct ? "direct" : "reverse";
        row.volume = in.volumeText;
        row.volumeText = in.volumeText;
        // Printed with the interval's own number of decimals: 12.34 with decimals 1 gives "12.3".
        // Without a volume the cell stays empty, so that an unknown amount is not taken for zero.
        if (in.volume) row.interval = Format("%.*f", in.decimals, *in.volume);
        // The time is split from total minutes: 95 gives hours 1 and minutes 35. If the text
        // yields no minutes, both cells stay empty.
        if (const auto minutes = TimeMinutes(in.timeText)) {
            row.hours = std::to_string(*minutes / 60);
            row.minutes = std::to_string(*minutes % 60);
        }
        row.start = IsoLocalTime(in.start);
        row.end = IsoLocalTime(in.end);
        row.quality = QualityName(in.quality);
        rows.push_back(std::move(row));
    }
    return rows;
}

// Any format other than json, csv and csv-excel falls through to the aligned table, an empty one
// included.
void PrintExport(const std::vector<ExportRow>& rows, const std::string& format, std::ostream& out) {
    if (format == "json") {
        // Numbers as JSON numbers whatever the meter's text looked like ("036405.3", "5."),
        // the text itself beside them.
        out << "[";
        for (size_t i = 0; i < rows.size(); ++i) {
            const ExportRow& r = rows[i];
            // An empty result from NormalNumber is written as null, because nothing at all after
            // the colon would break the JSON.
            const auto number = [](const std::string& text) {
                const std::string n = NormalNumber(text);
                return n.empty() ? std::string("null") : n;
            };
            const auto text = [](const std::string& t) {
                return t.empty() ? std::string("null") : JsonQuoted(t);
            };
            // The separator goes before each object except the first, so no comma is left after
            // the last one. The hour goes out unquoted and untested, which holds because
            // ExportRows fills it from a number for every row.
            out << (i ? ",\n " : "\n ") << "{\"date\": " << JsonQuoted(r.date)
                << ", \"hour\": " << r.hour << ", \"flow\": " << JsonQuoted(r.flow)
                << ", \"volume_m3\": " << number(r.volume)
                << ", \"volume_text\": " << text(r.volumeText)
                << ", \"interval_m3\": " << number(r.interval)
                << ", \"hours\": " << (r.hours.empty() ? "null" : r.hours)
                << ", \"minutes\": " << (r.minutes.empty() ? "null" : r.minutes)
                << ", \"interval_start\": " << JsonQuoted(r.start)
                << ", \"interval_end\": " << JsonQuoted(r.end)
                << ", \"quality\": " << JsonQuoted(r.quality) << "}";
        }
        // With no rows this closes the bracket at once, and the output is "[]", still a valid
        // document.
        out << (rows.empty() ? "]\n" : "\n]\n");
        return;
    }
    if (format == "csv" || format == "csv-excel") {
        const bool excel = format == "csv-excel";
        // A spreadsheet set to a decimal comma reads ';' between fields and ',' in numbers, and
        // the byte order mark tells it the text is UTF-8.
        const char sep = excel ? ';' : ',';
        if (excel) out << "\xEF\xBB\xBF";
        // Takes the cells by value, since the decimal points are replaced in place and the
        // caller's row must stay as it was. The heading row passes through here as well; its names
        // hold no point, so the replacement leaves them alone.
        auto line = [&](std::vector<std::string> c) {
            for (size_t k = 0; k < c.size(); ++k) {
                if (excel && (k == 3 || k == 4)) std::replace(c[k].begin(), c[k].end(), '.', ',');
                out << (k ? std::string(1, sep) : "") << c[k];
            }
            out << "\r\n";
        };
        line(kExportHeads);
        for (const auto& r : rows) line(r.Cells());
        return;
    }
    std::vector<std::vector<std::string>> table = {kExportHeads};
    for (const auto& r : rows) table.push_back(r.Cells());
    out << TableAsText(table);
}

// A small table in the format asked: aligned text, CSV, or JSON objects with the headings as
// names (all values strings).
void PrintRecords(const std::vector<std::vector<std::string>>& table, const std::string& format,
                  std::ostream& out) {
    if (format == "csv" || format == "csv-excel") {
        out << TableAsCsv(table);
    } else if (format == "json") {
        out << "[";
        // Row 0 holds the names, so the records start at 1. Each row needs at least as many cells
        // as row 0, because the inner loop runs over the width of the headings.
        for (size_t r = 1; r < table.size(); ++r) {
            out << (r > 1 ? ",\n " : "\n ") << "{";
            for (size_t k = 0; k < table[0].size(); ++k)
                out << (k ? ", " : "") << JsonQuoted(table[0][k]) << ": " << JsonQuoted(table[r][k]);
            out << "}";
        }
        out << (table.size() > 1 ? "\n]\n" : "]\n");
    } else {
        out << TableAsText(table);
    }
}

// The meters held, in the format asked: aligned text, CSV (RFC 4180) or JSON objects.
int ListMeters(const HistoryStore& store, const std::string& format, std::ostream& out) {
    // These headings serve the aligned text only. CSV and JSON use names without spaces, and so
    // the table is built without a heading row and each branch adds its own.
    const std::vector<std::string> heads = {"serial",       "DN",          "records",
                                            "first record", "last record", "last read"};
    std::vector<std::vector<std::string>> table;
    for (const StoredMeter& m : store.Meters()) {
        Word y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        DecodeDateTime(m.lastRead, y, mo, d, h, mi, s, ms);
        table.push_back({m.serial, Trim(m.diameter), std::to_string(m.records), m.first, m.last,
                         Format("%04u-%02u-%02u %02u:%02u", y, mo, d, h, mi)});
    }
    if (format == "json") {
        // Named fields; the numbers as numbers.
        out << "[";
        for (size_t i = 0; i < table.size(); ++i) {
            const auto& r = table[i];
            Integer dn = 0;
            // A diameter that does not parse as an integer is written as null. The record count
            // needs no such test, as it was made by to_string above.
            out << (i ? ",\n " : "\n ") << "{\"serial\": " << JsonText(r[0])
                << ", \"dn_mm\": " << (TryStrToInt(r[1], dn) ? std::to_string(dn) : "null")
                << ", \"records\": " << r[2] << ", \"first_record\": " << JsonText(r[3])
                << ", \"last_record\": " << JsonText(r[4]) << ", \"last_read\": " << JsonText(r[5])
                << "}";
        }
        out << (table.empty() ? "]\n" : "\n]\n");
    } else if (format == "csv" || format == "csv-excel") {
        const bool excel = format == "csv-excel";
        if (excel) out << "\xEF\xBB\xBF";
        table.insert(table.begin(),
                     {"serial", "dn_mm", "records", "first_record", "last_record", "last_read"});
        for (const auto& r : table) {
            for (size_t k = 0; k < r.size(); ++k) out << (k ? (excel ? ";" : ",") : "") << r[k];
            out << "\r\n";
        }
    } else {
        table.insert(table.begin(), heads);
        out << TableAsText(table);
    }
    return kExitOk;
}

// Names an hour by its start, as in "2024-03-05 14". The half second keeps a start that falls just
// short of the full hour from showing as the hour before.
std::string HourText(HourNumber h) {
    Word y = 0, m = 0, d = 0, hh = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(HourStart(h) + 0.5 / 86400, y, m, d, hh, mi, s, ms);
    return Format("%04u-%02u-%02u %02u", y, m, d, hh);
}

// Lists the hours missing from the store, for one meter or for each meter held. Finding gaps, or
// finding none, makes no difference to the exit code; without gaps only the headings are printed,
// or an empty array in JSON.
int ListGaps(const HistoryStore& store, const Options& o, std::ostream& out) {
    std::vector<std::string> serials;
    if (!o.serial.empty()) {
        serials.push_back(o.serial);
    } else {
        for (const StoredMeter& m : store.Meters()) serials.push_back(m.serial);
    }
    std::vector<std::vector<std::string>> table = {{"serial", "first hour", "last hour", "hours"}};
    for (const std::string& serial : serials) {
        const std::optional<HourSpan> held = store.HeldSpan(serial);
        // A meter with no held span has no first or last hour to fall back on, so it can only be
        // checked when both ends are given. This line is also what makes the two uses of held
        // below valid.
        if (!held && !(o.from && o.to)) continue;
        const HourNumber first = o.from ? HourNumberAt(*o.from) : held->first;
        // The end of the span is exclusive while the hour range is inclusive, hence the minus one:
        // an end at 00:00 on 2 March makes 23 on 1 March the last hour checked.
        const HourNumber last = o.to ? HourNumberAt(*o.to) - 1 : held->last;
        for (const HourSpan& gap : store.Gaps(serial, first, last)) {
            table.push_back({serial, HourText(gap.first), HourText(gap.last),
                             std::to_string(gap.Hours())});
        }
    }
    PrintRecords(table, o.format, out);
    return kExitOk;
}

// Damage can show in two ways: as an exception from opening or checking, or as lines the check
// returns. Both end in kExitNoAnswer; the lines found go to out and the verdict to err.
int CheckStore(const Options& o, std::ostream& out, std::ostream& err) {
    const std::string path = HistoryPath(o);
    std::vector<std::string> found;
    try {
        const HistoryStore store(path, 5000, HistoryStore::Access::Inspect);
        found = store.IntegrityCheck();
    } catch (const HistoryError& e) {
        // So damaged that the check itself stops (the error says so, and what to do), or not
        // to be opened at all.
        err << "dkfstat-cli: " << e.what() << "\n";
        return kExitNoAnswer;
    }
    // Exactly one line reading "ok" counts as sound. Anything else, an empty result included, is
    // reported as damage.
    if (found.size() == 1 && found[0] == "ok") {
        out << path << ": ok\n";
        return kExitOk;
    }
    for (const std::string& line : found) out << line << "\n";
    err << "dkfstat-cli: the history store " << path << " is damaged. "
        << DamagedStoreAdvice(path) << "\n";
    return kExitNoAnswer;
}

}  // namespace

// The store, which must exist to be read; opened read-only. A database server's rows (of the
// meter asked, or all) are taken into a store in memory, so that every line made from them is
// made as from a local store.
std::unique_ptr<HistoryStore> OpenForReading(const CliContext& c) {
    const Options& o = c.o;
    if (IsServerUri(o.db)) {
        auto store = std::make_unique<HistoryStore>(":memory:");
        try {
            // A SyncError is turned into NoAnswer, so a caller sees the same kind of failure for a
            // server that cannot be read as for a local store that does not exist.
            ServerSettings server;
            server.conninfo = o.db;
            CopyFromServer(ServerSettingsOf(c, server), o.serial, *store);
        } catch (const SyncError& e) {
            throw NoAnswer(e.what());
        }
        return store;
    }
    const std::string path = HistoryPath(o);
    std::error_code ec;
    // The error_code overload does not throw for a path that cannot be examined; it returns false,
    // and the path is then reported as having no store.
    if (!std::filesystem::exists(path, ec)) {
        throw NoAnswer("no history store at " + path + ": nothing has been read into it yet" +
                       (o.db.empty() ? "" : " (check --db)"));
    }
    return std::make_unique<HistoryStore>(path, 5000, HistoryStore::Access::Read);
}

namespace {

// An empty or unknown step means the records as stored. PlotHistory therefore tests for an empty
// step itself before calling this, as its default is the day.
IntervalStep StepOf(const std::string& step) {
    if (step == "hour") return IntervalStep::Hour;
    if (step == "day") return IntervalStep::Day;
    if (step == "month") return IntervalStep::Month;
    return IntervalStep::Records;
}

// A chart of both flows of the meter into the file of --plot; by day unless a step is given.
int PlotHistory(const HistoryStore& store, const Options& o, std::ostream& out) {
    // The direction is not set in the query, since the series carries both flows and reports each
    // through hasForward and hasReverse.
    IntervalQuery q;
    q.serial = o.serial;
    q.step = o.step.empty() ? IntervalStep::Day : StepOf(o.step);
    q.from = o.from;
    q.to = o.to;
    q.dayStart = o.dayStart;
    std::string diameter;
    for (const StoredMeter& m : store.Meters())
        if (m.serial == o.serial) diameter = Trim(m.diameter);
    const ChartSeries series = StoredChartSeries(store, q, diameter);
    // Tested before SaveChart, so that a query without records leaves no empty chart behind and
    // does not touch an existing file. One flow with data is enough to go on.
    if (!series.hasForward && !series.hasReverse) {
        throw NoAnswer("the history store holds no records of meter " + o.serial +
                       (o.from || o.to ? " in that span" : "") + ": no chart made");
    }
    try {
        SaveChart(series, o.plot);
    } catch (const ChartFileError& e) {
        throw WriteError(e.what());
    }
    const auto missing = std::count_if(series.bins.begin(), series.bins.end(),
                                       [](const ChartSlot& s) { return s.missing; });
    // Any step other than month and day is counted in hours, which includes the step for plain
    // records. A month by day with two slots missing ends in "31 days, 2 missing".
    const char* unit = q.step == IntervalStep::Month ? "months"
                       : q.step == IntervalStep::Day ? "days"
                                                     : "hours";
    out << o.plot << ": " << series.bins.size() << " " << unit << ", " << missing << " missing\n";
    return kExitOk;
}

// Every record of the meter asked (or of every meter), both flows, as line protocol.
int ExportInflux(const HistoryStore& store, const Options& o, const CliContext& c) {
    // With a serial the list has one entry and the store is not asked whether it knows the meter;
    // an unknown one shows up below as zero lines.
    std::vector<std::string> serials;
    if (!o.serial.empty()) {
        serials.push_back(o.serial);
    } else {
        for (const StoredMeter& m : store.Meters()) serials.push_back(m.serial);
    }
    size_t lines = 0;
    for (const std::string& serial : serials) {
        // One site for every line of the meter: the series stays one whoever read a record.
        const std::string site = store.MeterSite(serial);
        for (const bool direct : {true, false}) {
            IntervalQuery q;
            q.serial = serial;
            q.direct = direct;
            q.step = StepOf(o.step);
            q.from = o.from;
            q.to = o.to;
            q.dayStart = o.dayStart;
            for (const Interval& in : StoredIntervals(store, q)) {
                c.out << InfluxLine(serial, site, in);
                ++lines;
            }
        }
    }
    // Only a named meter without lines counts as a failure. An export of the whole store that
    // yields nothing ends in kExitOk with empty output.
    if (lines == 0 && !o.serial.empty()) {
        c.err << "dkfstat-cli: the history store holds no records of meter " << o.serial
              << (o.from || o.to ? " in that span" : "") << "\n";
        return kExitNoAnswer;
    }
    return kExitOk;
}

}  // namespace

// Gives code outside the unnamed namespace the same rows and formats as the history command, for
// intervals that need not come from a store.
void WriteHistoryExport(const std::vector<Interval>& intervals, const std::string& format,
                        std::ostream& out) {
    PrintExport(ExportRows(intervals), format, out);
}

// The order of the tests decides what runs. The check comes before OpenForReading, because a
// damaged store might not open for reading. Gaps and influx come before the serial test, because
// both accept an empty serial as every meter. Past that test a serial is certain, which the chart
// and the interval export rely on.
int HistoryCommand(const CliContext& c) {
    const Options& o = c.o;
    if (o.historyAction == "check") {
        std::error_code ec;
        if (!std::filesystem::exists(HistoryPath(o), ec))
            throw NoAnswer("no history store at " + HistoryPath(o));
        return CheckStore(o, c.out, c.err);
    }
    const std::unique_ptr<HistoryStore> opened = OpenForReading(c);
    const HistoryStore& store = *opened;
    if (o.historyAction == "gaps") return ListGaps(store, o, c.out);
    if (o.format == "influx") return ExportInflux(store, o, c);
    if (o.serial.empty()) return ListMeters(store, o.format, c.out);
    if (!o.plot.empty()) {
        CheckTargets(o, nullptr);
        return PlotHistory(store, o, c.out);
    }
    IntervalQuery q;
    q.serial = o.serial;
    q.direct = !o.reverse;
    q.step = StepOf(o.step);
    q.from = o.from;
    q.to = o.to;
    q.dayStart = o.dayStart;
    const std::vector<Interval> intervals = StoredIntervals(store, q);
    // Printed even when there are no intervals, so that out still gets its headings or "[]"; the
    // reason goes to err and the exit code tells a script.
    PrintExport(ExportRows(intervals), o.format, c.out);
    if (intervals.empty()) {
        c.err << "dkfstat-cli: the history store holds no " << (o.reverse ? "reverse" : "direct")
              << " records of meter " << o.serial << (o.from || o.to ? " in that span" : "")
              << "\n";
        return kExitNoAnswer;
    }
    return kExitOk;
}

// Sets missing only when a readout is returned; when nothing is stored for the period it throws
// and leaves the caller's value alone.
ReadoutResult ReadoutFromHistory(const HistoryStore& store, const std::string& serial, bool daily,
                                 TDateTime start, int hour, bool direct, Integer& missing) {
    std::optional<StoredReadout> stored =
        ReadStoredPeriod(store, serial, daily, start, hour, direct);
    if (!stored) {
        throw NoAnswer("the history store holds no records of meter " + serial +
                       " for that period");
    }
    missing = stored->missing;
    // The move is written out because a member of a local object is not moved on return by itself;
    // without it the whole readout would be copied.
    return std::move(stored->result);
}

int ReportFromHistory(const CliContext& c) {
    const Options& o = c.o;
    const std::unique_ptr<HistoryStore> opened = OpenForReading(c);
    const HistoryStore& store = *opened;
    const bool daily = o.kind == "day";
    // The clock of the environment is used when there is one, so the default period can be fixed
    // from outside.
    const TDateTime now = c.env.now ? c.env.now() : Now();
    // Without --date the same period as a live readout: the previous whole month, or yesterday.
    const TDateTime start = o.date ? *o.date : daily ? Yesterday(now) : PreviousMonthStart(now);
    Integer missing = 0;
    const ReadoutResult result =
        ReadoutFromHistory(store, o.serial, daily, start, o.hour, !o.reverse, missing);
    const std::shared_ptr<TPrinter> printer =
        c.printing.printer ? c.printing.printer : MakeNoPrinter();
    const std::shared_ptr<TClipboard> clipboard =
        c.printing.clipboard ? c.printing.clipboard : std::make_shared<TMemoryClipboard>();
    int rc = WriteReport(ReportInputsFrom(result, o.serial, !o.reverse), *printer, *clipboard, c);
    // The report is written first, gaps and all, and the shortfall is told afterwards. The exit
    // code changes only from kExitOk, so that a failure from WriteReport is not hidden by this
    // milder one.
    if (missing > 0) {
        c.progress.Clear();
        c.err << "dkfstat-cli: " << result.failed
              << " reading(s) of the period are not in the history store\n";
        if (rc == kExitOk) rc = kExitNoAnswer;
    }
    return rc;
}

// Opens the store for the length of one call, so save must not keep the reference. Opening and
// saving share one try block: a HistoryError from either becomes a message and, if rc was still
// kExitOk, kExitNoAnswer. An earlier failure in rc is kept, and other exceptions pass through to
// the caller.
void SaveToHistory(const CliContext& c, int& rc, const std::function<void(HistoryStore&)>& save) {
    if (c.o.noHistory) return;
    try {
        HistoryStore store(HistoryPath(c.o));
        save(store);
    } catch (const HistoryError& e) {
        c.progress.Clear();
        c.err << "dkfstat-cli: not saved to the history: " << e.what() << "\n";
        if (rc == kExitOk) rc = kExitNoAnswer;
    }
}

ReadContext CliReadContext(const Options& o, TDateTime started) {
    // The values are matched to the fields of ReadContext by position, so their order here has to
    // follow its declaration.
    return ReadContext{"cli", o.port, o.link.Text(), o.address, started};
}

}  // namespace dkf
