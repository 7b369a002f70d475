// The history store on the command line: what a command read is saved, the store is listed and
// exported, and a report is made from it.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <ostream>

#include "app/CliCommand.h"
#include "app/CliSession.h"
#include "app/DefaultPeriods.h"
#include "history/HistorySource.h"
#include "history/HistoryStore.h"
#include "meter/Requests.h"
#include "output/Printing.h"
#include "output/ReportDocument.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {

// Decimals of a number's text.
int Decimals(const std::string& text) {
    // Counts the digits after the first dot and stops at the first character that is not one:
    // "12.340" gives 3, "1.5e3" gives 1, and a text without a dot gives 0.
    const auto dot = text.find('.');
    if (dot == std::string::npos) return 0;
    int n = 0;
    for (size_t i = dot + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) ++n;
    return n;
}

// One exported line, already as text. An empty string means the value is not known; it becomes
// null in JSON and an empty field in CSV.
struct ExportRow {
    std::string date, hour, flow, volume, interval, hours, minutes;
};

// Turns the stored records into export rows in the order given. The interval is the volume minus
// that of the previous usable record of the same flow, so the result depends on the caller passing
// the records in time order. The first usable row of a flow has no interval.
std::vector<ExportRow> ExportRows(const std::vector<StoredRecord>& records) {
    std::vector<ExportRow> rows;
    std::optional<std::pair<double, int>> previous[2];  // last volume of each flow, decimals
    for (const StoredRecord& r : records) {
        ExportRow row;
        row.date = Format("%04u-%02u-%02u", r.key.year, r.key.month, r.key.day);
        row.hour = std::to_string(r.key.hour);
        row.flow = r.key.direct ? "direct" : "reverse";
        row.volume = Trim(r.volume);
        Single v = 0;
        // Direct and reverse keep separate slots, so records of the two flows can be mixed in the
        // input without being subtracted from each other.
        auto& prev = previous[r.key.direct ? 0 : 1];
        // The conversion to Single serves as a validity check. When it fails, the row keeps its
        // volume text but gets no interval, and the slot stays as it was, so the next readable
        // row's interval spans the gap.
        if (!row.volume.empty() && ReplyToSingle(row.volume, v)) {
            // From the texts, not the float: the digits the meter sent.
            const double value = std::strtod(row.volume.c_str(), nullptr);
            const int decimals = Decimals(row.volume);
            if (prev) {
                // The finer of the two precisions is used, so no digit is lost: 10.5 followed by
                // 12.25 gives two decimals and "1.75".
                const int d = std::max(decimals, prev->second);
                const double diff = value - prev->first;
                // A difference smaller than half of the last printed place is replaced by a plain
                // zero. With two decimals the limit is 0.005, and a binary remainder such as
                // -0.0000001 would otherwise print as "-0.00".
                row.interval = Format("%.*f", d, std::fabs(diff) < 0.5 * std::pow(10.0, -d) ? 0.0 : diff);
            }
            // Stored after the interval is worked out; doing it earlier would subtract the value
            // from itself.
            prev = std::make_pair(value, decimals);
        }
        std::string hours, minutes;
        const std::string time = Trim(r.time);
        const auto colon = time.find(':');
        if (colon != std::string::npos) {
            Integer h = 0, m = 0;
            // Both halves must be integers or both cells stay empty. The cells are rebuilt from
            // the integers, so a minutes part of 5 is written "5", without padding.
            if (TryStrToInt(time.substr(0, colon), h) && TryStrToInt(time.substr(colon + 1), m)) {
                row.hours = std::to_string(h);
                row.minutes = std::to_string(m);
            }
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Writes the rows as JSON, as either CSV variant, or, for any other format, as aligned text. With
// no rows the CSV and text forms still print their headings.
void PrintExport(const std::vector<ExportRow>& rows, const std::string& format, std::ostream& out) {
    const std::vector<std::string> heads = {"date",        "hour",  "flow",   "volume_m3",
                                            "interval_m3", "hours", "minutes"};
    // The order here must match the headings above. The JSON and spreadsheet branches also pick
    // columns by index, so moving a column means changing those indexes too.
    auto cells = [](const ExportRow& r) {
        return std::vector<std::string>{r.date,     r.hour,  r.flow,   r.volume,
                                        r.interval, r.hours, r.minutes};
    };
    if (format == "json") {
        out << "[";
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto c = cells(rows[i]);
            out << (i ? ",\n " : "\n ") << "{";
            for (size_t k = 0; k < heads.size(); ++k) {
                // Columns 0 and 2, date and flow, are JSON strings; the rest are written bare as
                // numbers. The strings need no escaping because they hold a formatted date or one
                // of two fixed words.
                const bool text = k == 0 || k == 2;
                out << (k ? ", " : "") << '"' << heads[k] << "\": ";
                if (c[k].empty()) {
                    out << "null";
                } else if (text) {
                    out << '"' << c[k] << '"';
                } else {
                    out << c[k];
                }
            }
            out << "}";
        }
        // Without rows no line break was written, so the array closes as "[]" on one line.
        out << (rows.empty() ? "]\n" : "\n]\n");
        return;
    }
    if (format == "csv" || format == "csv-excel") {
        const bool excel = format == "csv-excel";
        // A spreadsheet set to a decimal comma reads ';' between fields and ',' in numbers, and
        // the byte order mark tells it the text is UTF-8.
        const char sep = excel ? ';' : ',';
        if (excel) out << "\xEF\xBB\xBF";
        auto line = [&](std::vector<std::string> c) {
            for (size_t k = 0; k < c.size(); ++k) {
                // Columns from 3 on are the numeric ones, so "12.5" becomes "12,5". The row was
                // taken by value, and the change stays in this copy.
                if (excel && k >= 3) std::replace(c[k].begin(), c[k].end(), '.', ',');
                out << (k ? std::string(1, sep) : "") << c[k];
            }
            out << "\r\n";
        };
        line(heads);
        for (const auto& r : rows) line(cells(r));
        return;
    }
    std::vector<std::vector<std::string>> table = {heads};
    for (const auto& r : rows) table.push_back(cells(r));
    out << TableAsText(table);
}

// The meters held, in the format asked: aligned text, CSV (RFC 4180) or JSON objects.
int ListMeters(const HistoryStore& store, const std::string& format, std::ostream& out) {
    const std::vector<std::string> heads = {"serial",       "DN",          "records",
                                            "first record", "last record", "last read"};
    std::vector<std::vector<std::string>> table;
    for (const StoredMeter& m : store.Meters()) {
        Word y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        DecodeDateTime(m.lastRead, y, mo, d, h, mi, s, ms);
        // The JSON branch below reads these cells by position, and both sets of headings follow
        // the same order.
        table.push_back({m.serial, Trim(m.diameter), std::to_string(m.records), m.first, m.last,
                         Format("%04u-%02u-%02u %02u:%02u", y, mo, d, h, mi)});
    }
    if (format == "json") {
        // Named fields; the numbers as numbers.
        out << "[";
        for (size_t i = 0; i < table.size(); ++i) {
            const auto& r = table[i];
            // A diameter that does not parse as an integer is written as null, not as a quoted
            // string.
            Integer dn = 0;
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
        // The headings go in here and not when the table is built, because the JSON branch treats
        // every row as a meter. CSV gets the same field names as JSON, while the text form gets
        // the readable ones.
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
    // An empty list still counts as success, unlike an export of one meter that finds no records.
    return kExitOk;
}

// The store, which must exist to be read.
HistoryStore OpenForReading(const Options& o) {
    const std::string path = HistoryPath(o);
    std::error_code ec;
    // With the error code overload, a path that cannot be examined gives false instead of
    // throwing, so it ends in the same message as an absent store.
    if (!std::filesystem::exists(path, ec)) {
        throw NoAnswer("no history store at " + path + ": nothing has been read into it yet" +
                       (o.db.empty() ? "" : " (check --db)"));
    }
    return HistoryStore(path);
}

}  // namespace

// Without a serial it lists the meters; with one it exports that meter's records for a single flow
// direction.
int HistoryCommand(const CliContext& c) {
    const Options& o = c.o;
    const HistoryStore store = OpenForReading(o);
    if (o.serial.empty()) return ListMeters(store, o.format, c.out);
    // A bound that was not given is replaced by a far-off date, so either end of the span can be
    // used alone.
    const TDateTime from = o.from.value_or(EncodeDate(1900, 1, 1));
    const TDateTime to = o.to.value_or(EncodeDate(2999, 12, 31));
    const auto records = store.Records(o.serial, from, to, !o.reverse);
    // Printed before the check for emptiness, so the output is a complete empty document even when
    // the exit code reports no answer. The note goes to the error stream and does not mix with the
    // data.
    PrintExport(ExportRows(records), o.format, c.out);
    if (records.empty()) {
        c.err << "dkfstat-cli: the history store holds no " << (o.reverse ? "reverse" : "direct")
              << " records of meter " << o.serial << (o.from || o.to ? " in that span" : "")
              << "\n";
        return kExitNoAnswer;
    }
    return kExitOk;
}

// Rebuilds a readout from stored records. No records at all is an exception; a partly covered
// period is returned as a result, with the gap passed back through missing.
ReadoutResult ReadoutFromHistory(const HistoryStore& store, const std::string& serial, bool daily,
                                 TDateTime start, int hour, bool direct, Integer& missing) {
    std::optional<StoredReadout> stored =
        ReadStoredPeriod(store, serial, daily, start, hour, direct);
    if (!stored) {
        throw NoAnswer("the history store holds no records of meter " + serial +
                       " for that period");
    }
    missing = stored->missing;
    return std::move(stored->result);
}

int ReportFromHistory(const CliContext& c) {
    const Options& o = c.o;
    const HistoryStore store = OpenForReading(o);
    const bool daily = o.kind == "day";
    // The context may supply its own clock; the system time is used when it has none.
    const TDateTime now = c.env.now ? c.env.now() : Now();
    // Without --date the same period as a live readout: the previous whole month, or yesterday.
    const TDateTime start = o.date ? *o.date : daily ? Yesterday(now) : PreviousMonthStart(now);
    Integer missing = 0;
    const ReadoutResult result =
        ReadoutFromHistory(store, o.serial, daily, start, o.hour, !o.reverse, missing);
    // Kept in local shared pointers so that the objects outlive the references handed to
    // WriteReport.
    const std::shared_ptr<TPrinter> printer =
        c.printing.printer ? c.printing.printer : MakeNoPrinter();
    const std::shared_ptr<TClipboard> clipboard =
        c.printing.clipboard ? c.printing.clipboard : std::make_shared<TMemoryClipboard>();
    // The report is written even if readings are missing; the gap is reported afterwards.
    int rc = WriteReport(ReportInputsFrom(result, o.serial, !o.reverse), *printer, *clipboard, c);
    if (missing > 0) {
        c.progress.Clear();
        c.err << "dkfstat-cli: " << result.failed
              << " reading(s) of the period are not in the history store\n";
        // Only a success is turned into no answer, so an error code from the report itself is
        // kept.
        if (rc == kExitOk) rc = kExitNoAnswer;
    }
    return rc;
}

// Opens the store and runs the callback on it. A HistoryError from either step becomes a message
// and, if rc was still a success, a no-answer code; other exceptions pass through to the caller.
void SaveToHistory(const CliContext& c, int& rc, const std::function<void(HistoryStore&)>& save) {
    // Leaves before the store is opened, so the file is not touched.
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
    // Filled by position, so the order must follow the members of ReadContext.
    return ReadContext{"cli", o.port, o.link, o.address, started};
}

}  // namespace dkf
