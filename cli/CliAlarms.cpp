// The alarms held in the history store, and the month's billing of every meter made from it.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <sstream>

#include "cli/CliCommand.h"
#include "fleet/Fleet.h"
#include "history/Alarms.h"
#include "history/HistoryStore.h"
#include "history/Intervals.h"
#include "output/Printing.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {

// Answers two commands from the history store: the list of alarms and the billing of one month.
// For the billing, SpanOf turns the month into two record hours, MonthRecords fetches the records
// between them, Figures reduces each flow to a start and an end reading, MakeRow joins both flows
// with gaps and open alarms, and MakeBilling adds the rows up. Text, CSV and JSON are all written
// from Cells, whose order must match kBillingHeads and the column numbers the writers test. An
// hour number names a record's hour while its reading belongs to the end of that hour, hence the
// many steps of one.
std::string MomentText(TDateTime t) {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    // TDateTime counts in days, so this adds half a second. A moment stored as a fraction just
    // below the full minute, such as 09:59:59.9, is then shown as 10:00 and not as 09:59.
    DecodeDateTime(t + 0.5 / 86400, y, m, d, h, mi, s, ms);
    return Format("%04u-%02u-%02u %02u:%02u", y, m, d, h, mi);
}

std::string NumberText(const std::optional<double>& v, int decimals) {
    if (!v) return "";
    std::string t = Format("%.*f", decimals, *v);
    // A small negative value can round to zero and keep its sign: -0.0004 with three decimals
    // prints as "-0.000", and the minus is removed here.
    if (std::strtod(t.c_str(), nullptr) == 0 && t[0] == '-') t.erase(0, 1);
    return t;
}

// Quotes a cell only when it holds the separator in use, a quote or a line break, and doubles
// inner quotes: a"b becomes "a""b". With ';' as separator a decimal comma therefore needs no
// quotes.
std::string CsvCell(const std::string& cell, char sep) {
    if (cell.find_first_of(std::string(1, sep) + "\"\r\n") == std::string::npos) return cell;
    std::string q = "\"";
    for (const char ch : cell) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    return q + "\"";
}

}  // namespace

int AlarmsCommand(const CliContext& c) {
    const std::unique_ptr<HistoryStore> opened = OpenForReading(c);
    const HistoryStore& store = *opened;
    std::vector<StoredAlarm> alarms = store.Alarms();
    // --open takes precedence over the date. With a date, an alarm stays when it was raised or
    // cleared on or after it: one raised on 3 January and cleared on 2 February is listed for 1
    // February, but one raised on 3 January and still open is not.
    std::erase_if(alarms, [&](const StoredAlarm& a) {
        if (c.o.openOnly) return a.cleared.has_value();
        if (c.o.since) return a.raised < *c.o.since && (!a.cleared || *a.cleared < *c.o.since);
        return false;
    });
    if (c.o.format == "json") {
        c.out << "[";
        for (size_t i = 0; i < alarms.size(); ++i)
            c.out << (i ? ",\n " : "\n ") << AlarmJson(alarms[i], "", "");
        // An empty list comes out as "[]" on one line, otherwise the bracket closes on a line of
        // its own.
        c.out << (alarms.empty() ? "]\n" : "\n]\n");
        return kExitOk;
    }
    std::vector<std::vector<std::string>> table = {
        {"serial", "rule", "first hour", "last hour", "value", "threshold", "raised", "cleared"}};
    for (const StoredAlarm& a : alarms) {
        // Shortens a number to the decimals it needs: 1.500 becomes 1.5 and 2.000 becomes 2. The
        // decimal point stops the loop, so the zeros of 100 survive.
        const auto number = [](const std::optional<double>& v) {
            if (!v) return std::string();
            std::string t = Format("%.3f", *v);
            while (t.back() == '0') t.pop_back();
            if (t.back() == '.') t.pop_back();
            return t;
        };
        // CSV is meant for programs: ISO times, and an empty cell for an alarm not yet cleared,
        // where the text table says "open".
        const bool csv = c.o.format == "csv";
        table.push_back({a.serial, a.rule,
                         csv ? IsoLocalTime(HourStart(a.firstHour)) : AlarmHourText(a.firstHour),
                         csv ? IsoLocalTime(HourStart(a.lastHour)) : AlarmHourText(a.lastHour),
                         number(a.value), number(a.threshold),
                         csv ? IsoLocalTime(a.raised) : MomentText(a.raised),
                         a.cleared ? (csv ? IsoLocalTime(*a.cleared) : MomentText(*a.cleared))
                                   : (csv ? "" : "open")});
    }
    c.out << (c.o.format == "csv" ? TableAsCsv(table) : TableAsText(table));
    return kExitOk;
}

namespace {

// A reading at a month's end: the record that holds it and what it says.
struct Reading {
    // Empty in a default Reading, which stands for no reading at all; the time is then shown as an
    // empty text.
    std::optional<HourNumber> record;  // its hour; the reading is at the end of it
    std::string text;                  // as the meter sent it
    std::optional<double> volume;
    std::optional<Integer> minutes;
    TDateTime readAt = 0;
    bool exact = false;  // the record asked for, not the nearest one
};

// One flow direction over the month. With held false nothing else is filled in; held without a
// volume means a single record or a counter that went down.
struct FlowFigures {
    Reading start, end;
    std::optional<double> volume;
    int decimals = 0;
    bool reset = false;
    bool held = false;  // any record of the flow in the month
};

// Serves both for a meter and for the total line, so that both pass through Cells. Empty optionals
// mean "not known" and are shown as empty cells, not as 0.
struct BillingRow {
    std::string site, address, serial, diameter;
    FlowFigures direct, reverse;
    std::optional<double> net, operatingHours;
    HourNumber hoursWithoutData = 0;
    std::string quality;  // measured, partial, reset, missing
    std::vector<std::string> notes;
    std::vector<std::string> openAlarms;
};

// Orders the qualities from best to worst, so the worst of several is the highest rank. A text not
// listed counts as missing.
int QualityRank(const std::string& q) {
    if (q == "measured") return 0;
    if (q == "partial") return 1;
    if (q == "reset") return 2;
    return 3;
}

// One running number for the hour, so records can be compared across days, months and years.
HourNumber RecordHour(const StoredRecord& r) {
    return HourNumberOf(r.key.year, r.key.month, r.key.day, r.key.hour);
}

// The month's hours as records: the reading at its start is the record of the hour before.
struct MonthSpan {
    HourNumber startRecord = 0, endRecord = 0;
};

// Both ends are inclusive. For March 2024 with dayStart 0 the start record is hour 23 of 29
// February, whose reading is taken at 00:00 on 1 March, and the end record is hour 23 of 31 March.
MonthSpan SpanOf(TDateTime month, int dayStart) {
    Word y = 0, m = 0, d = 0;
    DecodeDate(month, y, m, d);
    // Any day of the month will do as input, since it is moved to the 1st before adding a month;
    // December leads to January of the next year.
    const TDateTime next = IncMonth(EncodeDate(y, m, 1), 1);
    Word ny = 0, nm = 0, nd = 0;
    DecodeDate(next, ny, nm, nd);
    const auto h = static_cast<Word>(dayStart);
    return {HourNumberOf(y, m, 1, h) - 1, HourNumberOf(ny, nm, 1, h) - 1};
}

std::vector<StoredRecord> MonthRecords(const HistoryStore& store, const std::string& serial,
                                       const MonthSpan& span, bool direct) {
    // The store is asked by whole days, with one day added so that the end record's day is
    // covered. The exact hours are cut out afterwards: with dayStart 6 the start record is hour 5
    // of the 1st, and hours 0 to 4 of that day are dropped.
    std::vector<StoredRecord> records =
        store.Records(serial, DateOf(HourStart(span.startRecord)),
                      IncDay(DateOf(HourStart(span.endRecord)), 1), direct);
    std::erase_if(records, [&](const StoredRecord& r) {
        const HourNumber h = RecordHour(r);
        // Records whose volume cannot be read as a number are dropped as well. Figures depends on
        // this when it dereferences the volumes of the first and last record.
        return h < span.startRecord || h > span.endRecord || !VolumeValue(r.volume);
    });
    return records;
}

Reading ReadingOf(const StoredRecord& r, bool exact) {
    Reading g;
    g.record = RecordHour(r);
    g.text = Trim(r.volume);
    g.volume = VolumeValue(r.volume);
    g.minutes = TimeMinutes(r.time);
    g.readAt = r.readAt;
    g.exact = exact;
    return g;
}

// A moment in the form the rows show it: the end of a record's hour.
std::string ReadingTime(const Reading& r) {
    // The reading belongs to the end of the record's hour: a record of hour 23 on 29 February is
    // shown as 1 March 00:00.
    return r.record ? MomentText(HourStart(*r.record + 1)) : "";
}

// Takes the first and last record as the month's readings, so the records must come in order of
// time. If the record asked for is not held, the nearest one inside the month takes its place and
// exact is false.
FlowFigures Figures(const std::vector<StoredRecord>& records, const MonthSpan& span) {
    FlowFigures f;
    if (records.empty()) return f;
    f.held = true;
    const StoredRecord& first = records.front();
    const StoredRecord& last = records.back();
    f.start = ReadingOf(first, RecordHour(first) == span.startRecord);
    f.end = ReadingOf(last, RecordHour(last) == span.endRecord);
    for (const Interval& in : HeldIntervals(records)) {
        // One drop of the counter anywhere in the month makes the difference between its ends
        // meaningless, so the volume is withheld below.
        if (in.quality == Quality::Reset) f.reset = true;
    }
    int da = 0, db = 0;
    VolumeValue(first.volume, &da);
    VolumeValue(last.volume, &db);
    // The volume is shown as finely as the more precise of the two readings: two and three
    // decimals give three.
    f.decimals = std::max(da, db);
    // A single record would be start and end at once and give a false 0, so two are required.
    // Readings of 1200.0 and 1250.5 give 50.5.
    if (records.size() > 1 && !f.reset) f.volume = *f.end.volume - *f.start.volume;
    return f;
}

// The forward flow decides whether the row has figures at all; the reverse flow can then only
// lower the quality. Notes are collected along the way, with the start reading's put at the front
// and the end reading's after the gaps.
BillingRow MakeRow(const HistoryStore& store, const std::string& serial, const MonthSpan& span,
                   const std::vector<StoredAlarm>& alarms) {
    BillingRow row;
    row.serial = serial;
    for (const StoredMeter& m : store.Meters())
        if (m.serial == serial) row.diameter = Trim(m.diameter);
    row.direct = Figures(MonthRecords(store, serial, span, true), span);
    row.reverse = Figures(MonthRecords(store, serial, span, false), span);
    for (const StoredAlarm& a : alarms)
        if (a.serial == serial && !a.cleared) row.openAlarms.push_back(a.rule);
    // The search begins one hour after the start record, because that record's hour lies before
    // the month. If it is absent, this shows as a start reading that is not exact, not as an hour
    // without data.
    for (const HourSpan& gap : store.Gaps(serial, span.startRecord + 1, span.endRecord)) {
        row.hoursWithoutData += gap.Hours();
        // Both ends of a gap are inclusive: hours 3 to 5 are written as 3:00 to 5:59 and counted
        // as 3 h.
        row.notes.push_back(Format("no data %s:00 - %s:59 (%lld h)",
                                   AlarmHourText(gap.first).c_str(),
                                   AlarmHourText(gap.last).c_str(), gap.Hours()));
    }
    const FlowFigures& d = row.direct;
    if (!d.held || !d.volume) {
        row.quality = d.reset ? "reset" : "missing";
        row.notes.insert(row.notes.begin(), d.reset ? "the counter went down in the month: meter "
                                                      "replaced or reset"
                                                    : "fewer than two readings in the month");
        // With no forward record held, the single note says enough, and the list of gaps is cut
        // away. The insert just above guarantees that there is one note to keep.
        if (!d.held) row.notes.resize(1);
        return row;
    }
    row.quality = "partial";
    // Measured requires both readings at the month's exact ends and no hour missing between them;
    // anything less stays partial.
    if (d.start.exact && d.end.exact && row.hoursWithoutData == 0) row.quality = "measured";
    if (!d.start.exact)
        row.notes.insert(row.notes.begin(), "start reading taken at " + ReadingTime(d.start));
    if (!d.end.exact) row.notes.push_back("end reading taken at " + ReadingTime(d.end));
    if (d.start.minutes && d.end.minutes)
        row.operatingHours = static_cast<double>(*d.end.minutes - *d.start.minutes) / 60;
    if (row.reverse.held && row.reverse.volume) {
        // Net is forward minus reverse: 50.5 forward and 2.5 reverse give 48.0.
        row.net = *d.volume - *row.reverse.volume;
        if (!row.reverse.start.exact || !row.reverse.end.exact) {
            row.quality = QualityRank(row.quality) < 1 ? "partial" : row.quality;
            row.notes.push_back("reverse flow from " + ReadingTime(row.reverse.start) + " to " +
                                ReadingTime(row.reverse.end));
        }
    } else if (row.reverse.reset) {
        // The forward volume stays in the row, but without a usable reverse volume net is left
        // empty and the whole row counts as reset.
        row.quality = "reset";
        row.notes.push_back("the reverse counter went down in the month");
    } else {
        row.net = d.volume;
        row.notes.push_back("no reverse records held: net is the forward volume");
    }
    return row;
}

// Column names for CSV and keys for JSON. The writers address columns by position, so inserting
// one here means changing Cells and the indexes in WriteCsv and WriteJson too.
const std::vector<std::string> kBillingHeads = {"site",
                                                "address",
                                                "serial",
                                                "dn",
                                                "start_m3",
                                                "start_time",
                                                "end_m3",
                                                "end_time",
                                                "forward_m3",
                                                "reverse_m3",
                                                "net_m3",
                                                "operating_hours",
                                                "hours_without_data",
                                                "quality",
                                                "open_alarms",
                                                "note"};

struct Billing {
    std::string month;  // YYYY-MM
    TDateTime made = 0;
    std::vector<BillingRow> rows;
    BillingRow total;
    // The least number of decimals for volumes; MakeBilling raises it to that of the most precise
    // row, so that a column shows the same number throughout.
    int decimals = 3;
};

std::string Join(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (const std::string& p : parts) out += (out.empty() ? "" : sep) + p;
    return out;
}

// A row's cells; typed ones give ISO times and plain numbers.
std::vector<std::string> Cells(const BillingRow& r, int decimals, bool typed) {
    const auto moment = [&](const Reading& g) {
        if (!g.record) return std::string();
        return typed ? IsoLocalTime(HourStart(*g.record + 1)) : ReadingTime(g);
    };
    // The text table shows a reading just as the meter sent it; typed output needs the normalised
    // number, which JSON writes without quotes.
    const auto text = [&](const Reading& g) { return typed ? NormalNumber(g.text) : g.text; };
    const int dd = std::max(r.direct.decimals, decimals);
    return {r.site,
            r.address,
            r.serial,
            r.diameter,
            text(r.direct.start),
            moment(r.direct.start),
            text(r.direct.end),
            moment(r.direct.end),
            NumberText(r.direct.volume, dd),
            NumberText(r.reverse.volume, std::max(r.reverse.decimals, decimals)),
            NumberText(r.net, dd),
            NumberText(r.operatingHours, 2),
            std::to_string(r.hoursWithoutData),
            r.quality,
            Join(r.openAlarms, " "),
            Join(r.notes, "; ")};
}

// The heading must remain a single first line: WritePdf takes it off and prints its own on each
// page.
void WriteText(const Billing& b, std::ostream& out) {
    out << "billing " << b.month << ", made " << MomentText(b.made) << "\n\n";
    std::vector<std::vector<std::string>> table = {
        {"site", "address", "serial", "DN", "start m3", "start", "end m3", "end", "forward m3",
         "reverse m3", "net m3", "oper. h", "no data h", "quality", "open alarms"}};
    for (const BillingRow& r : b.rows) {
        auto cells = Cells(r, b.decimals, false);
        // The notes are the last cell and too long for a column, so they are removed here and
        // listed under the table.
        cells.pop_back();
        table.push_back(cells);
    }
    auto total = Cells(b.total, b.decimals, false);
    total.pop_back();
    table.push_back(total);
    out << TableAsText(table);
    bool heading = false;
    for (const BillingRow& r : b.rows) {
        if (r.notes.empty()) continue;
        if (!heading) out << "\nnotes:\n";
        heading = true;
        // A row for an address without a known meter has no serial, so its notes are listed under
        // the site's name.
        out << "  " << (r.serial.empty() ? r.site : r.serial) << ": " << Join(r.notes, "; ")
            << "\n";
    }
}

// The Excel form differs in three ways: a byte order mark so that Excel reads the text as UTF-8,
// semicolons between cells, and decimal commas.
void WriteCsv(const Billing& b, std::ostream& out, bool excel) {
    const char sep = excel ? ';' : ',';
    if (excel) out << "\xEF\xBB\xBF";
    // Takes the cells by value because it rewrites them. The header line passes through as well
    // and is unchanged by the replacement, as its names contain no point.
    auto line = [&](std::vector<std::string> cells) {
        for (size_t k = 0; k < cells.size(); ++k) {
            // Columns 8 to 11 are the three volumes and the operating hours; 4 and 6, handled
            // next, are the two readings. Other cells keep their points, which may belong to names
            // or notes.
            if (excel && k >= 8 && k <= 11)
                std::replace(cells[k].begin(), cells[k].end(), '.', ',');
            if (excel && (k == 4 || k == 6))
                std::replace(cells[k].begin(), cells[k].end(), '.', ',');
            out << (k ? std::string(1, sep) : "") << CsvCell(cells[k], sep);
        }
        out << "\r\n";
    };
    line(kBillingHeads);
    for (const BillingRow& r : b.rows) line(Cells(r, b.decimals, true));
    line(Cells(b.total, b.decimals, true));
}

void WriteJson(const Billing& b, std::ostream& out) {
    const auto value = [](const std::string& cell, bool number) {
        // A value that is not known becomes null, so a reader can tell it from 0.
        if (cell.empty()) return std::string("null");
        return number ? cell : JsonQuoted(cell);
    };
    const auto object = [&](const BillingRow& r) {
        const std::vector<std::string> cells = Cells(r, b.decimals, true);
        std::string o = "{";
        for (size_t k = 0; k < cells.size(); ++k) {
            // Address, readings, volumes and hours are written as numbers. Serial and diameter
            // stay quoted, which preserves leading zeros.
            const bool number = k == 1 || k == 4 || k == 6 || (k >= 8 && k <= 12);
            o += (k ? ", " : "") + JsonQuoted(kBillingHeads[k]) + ": ";
            // Alarms and notes are written as arrays from the row itself, not from the joined
            // cell, and an empty list gives [] where other cells give null.
            if (k == 14) {
                o += "[";
                for (size_t a = 0; a < r.openAlarms.size(); ++a)
                    o += (a ? ", " : "") + JsonQuoted(r.openAlarms[a]);
                o += "]";
            } else if (k == 15) {
                o += "[";
                for (size_t a = 0; a < r.notes.size(); ++a)
                    o += (a ? ", " : "") + JsonQuoted(r.notes[a]);
                o += "]";
            } else {
                o += value(cells[k], number);
            }
        }
        return o + "}";
    };
    out << "{\"month\": " << JsonQuoted(b.month)
        << ", \"made\": " << JsonQuoted(IsoLocalTime(b.made)) << ",\n \"meters\": [";
    for (size_t i = 0; i < b.rows.size(); ++i) out << (i ? ",\n  " : "\n  ") << object(b.rows[i]);
    out << (b.rows.empty() ? "],\n" : "\n ],\n") << " \"total\": " << object(b.total) << "}\n";
}

Billing MakeBilling(const HistoryStore& store, const Options& o, TDateTime now) {
    Billing b;
    Word y = 0, m = 0, d = 0;
    DecodeDate(*o.month, y, m, d);
    b.month = Format("%04u-%02u", y, m);
    b.made = now;
    const MonthSpan span = SpanOf(*o.month, o.dayStart);
    const std::vector<StoredAlarm> alarms = store.Alarms();
    // With a sites file there is one row for each address listed in it, even when no meter is
    // known there, so an absent meter is visible. Without one, the rows are the meters in the
    // store, and site and address stay empty.
    if (!o.sites.empty()) {
        FleetFile file;
        try {
            file = ReadFleetFile(o.sites);
        } catch (const FleetFileError& e) {
            // Rethrown as BadTarget so that a faulty sites file ends with the usage exit code and
            // not as a missing answer.
            throw BadTarget(e.what());
        }
        for (const FleetSite& site : file.sites) {
            for (const int address : site.addresses) {
                const std::optional<std::string> serial = store.SerialAt(site.port, address);
                BillingRow row;
                if (serial) {
                    row = MakeRow(store, *serial, span, alarms);
                } else {
                    row.quality = "missing";
                    row.notes.push_back("no meter identified at " + site.port + " address " +
                                        std::to_string(address));
                }
                row.site = site.name;
                row.address = std::to_string(address);
                b.rows.push_back(std::move(row));
            }
        }
    } else {
        for (const StoredMeter& meter : store.Meters()) {
            b.rows.push_back(MakeRow(store, meter.serial, span, alarms));
        }
    }
    BillingRow& t = b.total;
    t.site = "total";
    // Starts at the best quality, so the loop below can only make it worse.
    t.quality = "measured";
    // Skips values that are not known. The sum remains empty until a first value arrives, so a
    // column without any figure totals to an empty cell and not to 0.
    const auto add = [](std::optional<double>& sum, const std::optional<double>& v) {
        if (v) sum = sum.value_or(0) + *v;
    };
    for (const BillingRow& r : b.rows) {
        add(t.direct.volume, r.direct.volume);
        add(t.reverse.volume, r.reverse.volume);
        add(t.net, r.net);
        add(t.operatingHours, r.operatingHours);
        t.hoursWithoutData += r.hoursWithoutData;
        if (QualityRank(r.quality) > QualityRank(t.quality)) t.quality = r.quality;
        b.decimals = std::max({b.decimals, r.direct.decimals, r.reverse.decimals});
    }
    return b;
}

// Shows how one meter's figures come about. It uses the same span and the same MakeRow as the
// billing, so its numbers agree with the table's.
void Explain(const HistoryStore& store, const Options& o, std::ostream& out) {
    const MonthSpan span = SpanOf(*o.month, o.dayStart);
    const BillingRow row = MakeRow(store, o.explain, span, store.Alarms());
    // One flow with records is enough to go on; the other is then reported as having none.
    if (!row.direct.held && !row.reverse.held) {
        throw NoAnswer("the history store holds no record of meter " + o.explain +
                       " in that month");
    }
    out << "meter " << o.explain << ", month from " << MomentText(HourStart(span.startRecord + 1))
        << " to " << MomentText(HourStart(span.endRecord + 1)) << "\n"
        << "a record holds the counters at the end of its hour\n\n";
    for (const bool direct : {true, false}) {
        const FlowFigures& f = direct ? row.direct : row.reverse;
        const std::string flow = direct ? "forward" : "reverse";
        if (!f.held) {
            out << flow << ": no record held in the month\n";
            continue;
        }
        const auto reading = [&](const char* what, const Reading& r) {
            out << "  " << what << " " << r.text << " m3 at " << ReadingTime(r) << " (record "
                << AlarmHourText(*r.record) << ", read " << MomentText(r.readAt) << ")"
                << (r.exact ? "" : ": the nearest held inside the month") << "\n";
        };
        out << flow << ":\n";
        reading("start", f.start);
        reading("end  ", f.end);
        if (f.volume) {
            // Writes the readings as the meter sent them, so the subtraction can be checked by
            // hand against the records listed at the end.
            out << "  volume = " << f.end.text << " - " << f.start.text << " = "
                << NumberText(f.volume, f.decimals) << " m3\n";
        } else {
            out << "  volume: none (" << (f.reset ? "the counter went down" : "one reading only")
                << ")\n";
        }
    }
    if (row.operatingHours) {
        // Both minute counts can be dereferenced, since MakeRow fills in operatingHours only when
        // it has the two of them.
        out << "operating hours = (" << *row.direct.end.minutes << " - "
            << *row.direct.start.minutes << ") min / 60 = " << NumberText(row.operatingHours, 2)
            << "\n";
    }
    out << "hours without data: " << row.hoursWithoutData << "\n";
    out << "quality: " << row.quality << "\n";
    for (const std::string& n : row.notes) out << "  " << n << "\n";
    out << "open alarms: " << (row.openAlarms.empty() ? "none" : Join(row.openAlarms, " ")) << "\n";
    out << "\nrecords held (hour, flow, volume m3, operating time, read):\n";
    for (const bool direct : {true, false}) {
        // The same selection the figures were made from, so the list can begin with the record
        // just before the month, which holds the start reading.
        for (const StoredRecord& r : MonthRecords(store, o.explain, span, direct)) {
            out << "  " << AlarmHourText(RecordHour(r)) << "  " << (direct ? "direct " : "reverse")
                << "  " << Trim(r.volume) << "  " << Trim(r.time) << "  " << MomentText(r.readAt)
                << "\n";
        }
    }
}

// The billing as the printed report looks: lines of a fixed-pitch font on A4 landscape pages,
// a header with the month and the date made, the page number at each page's foot.
void WritePdf(const Billing& b, const CliContext& c) {
    if (!c.printing.printer) throw WriteError("this program was started without printing");
    std::ostringstream text;
    // The PDF is made from the finished text form, split into lines again, so both show the same
    // table and notes.
    WriteText(b, text);
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(text.str());
    std::getline(in, line);  // the heading, repeated on every page
    while (std::getline(in, line)) lines.push_back(line);
    PrintLines(*c.printing.printer, c.o.output, "billing " + b.month,
               "billing " + b.month + ", made " + MomentText(b.made), lines);
    std::error_code ec;
    // As with the report, the result is judged by the file: an error in ec or a size of 0 means
    // that nothing was written.
    if (std::filesystem::file_size(c.o.output, ec) == 0 || ec) {
        throw WriteError("cannot write the PDF file " + c.o.output);
    }
}

}  // namespace

int BillingCommand(const CliContext& c) {
    const std::unique_ptr<HistoryStore> opened = OpenForReading(c);
    const HistoryStore& store = *opened;
    const TDateTime now = c.env.now ? c.env.now() : Now();
    // The output is built in memory first. If a step throws, for example over a faulty sites file,
    // an existing output file has not yet been truncated.
    std::ostringstream made;
    if (!c.o.explain.empty()) {
        // --explain goes before --format: its answer is plain text whatever format was asked for.
        Explain(store, c.o, made);
    } else {
        const Billing b = MakeBilling(store, c.o, now);
        if (c.o.format == "pdf") {
            WritePdf(b, c);
            return kExitOk;
        }
        if (c.o.format == "json") {
            WriteJson(b, made);
        } else if (c.o.format == "csv" || c.o.format == "csv-excel") {
            WriteCsv(b, made, c.o.format == "csv-excel");
        } else {
            WriteText(b, made);
        }
    }
    if (c.o.output.empty()) {
        c.out << made.str();
        return kExitOk;
    }
    // Binary mode writes the bytes as they were made, so the CRLF line ends of the CSV are not
    // translated again.
    std::ofstream file(c.o.output, std::ios::binary | std::ios::trunc);
    file << made.str();
    // Closing comes before the test because it writes out what is still buffered; a full disk may
    // show only then.
    file.close();
    if (!file) throw WriteError("cannot write " + c.o.output);
    return kExitOk;
}

}  // namespace dkf
