// The readout's table as the command line prints it: aligned text, the window's cells as CSV or
// JSON, or typed rows for spreadsheets and scripts.
#include <algorithm>
#include <optional>

#include "cli/CliCommand.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

// Counts UTF-8 characters by skipping continuation bytes, so a Cyrillic word of 5 letters and 10
// bytes has width 5. A double-width or combining character still counts as one.
size_t DisplayWidth(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::vector<std::vector<std::string>> TableRows(const ReadoutTable& t) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < t.rowCount; ++r) {
        std::vector<std::string> row;
        // Cell takes the column first, while the result is indexed by row and then column.
        for (int c = 0; c < ReadoutTable::kColumns; ++c) row.push_back(t.Cell(c, r));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string TableAsText(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    // The first pass finds the widest cell of each column. The second relies on this: no cell is
    // wider than its column, so the unsigned subtraction for the padding cannot wrap.
    for (const auto& row : rows) {
        // Rows may differ in length; the list of widths grows to the longest.
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            if (c) line += "  ";
            // Labels left-aligned, numbers right-aligned, as the table reads.
            const std::string pad(widths[c] - DisplayWidth(row[c]), ' ');
            line += c == 0 ? row[c] + pad : pad + row[c];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string TableAsCsv(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            const std::string& cell = row[c];
            // Blanks at either end are quoted as well, because some readers trim them from a bare
            // field.
            const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                               (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
            if (!quote) {
                out += cell;
                continue;
            }
            out += '"';
            for (char ch : cell) {
                // A quote inside a quoted field is doubled: a"b becomes "a""b".
                if (ch == '"') out += '"';
                out += ch;
            }
            out += '"';
        }
        out += "\r\n";
    }
    return out;
}

std::string JsonQuoted(const std::string& s) {
    std::string q = "\"";
    // The unsigned type matters: as negative chars, UTF-8 bytes from 0x80 up would pass the test
    // for control characters below and be escaped instead of copied.
    for (unsigned char ch : s) {
        switch (ch) {
            case '"':
                q += "\\\"";
                break;
            case '\\':
                q += "\\\\";
                break;
            case '\n':
                q += "\\n";
                break;
            case '\r':
                q += "\\r";
                break;
            case '\t':
                q += "\\t";
                break;
            default:
                if (ch < 0x20) {
                    q += Format("\\u%04x", ch);
                } else {
                    q += static_cast<char>(ch);
                }
        }
    }
    return q + "\"";
}

// Writes an array of rows, each an array of strings, so numbers are quoted too; ReadoutAsJson()
// gives typed values. The last row gets no comma, and no rows at all give an empty array.
std::string TableAsJson(const std::vector<std::vector<std::string>>& rows) {
    const auto quoted = JsonQuoted;
    std::string out = "[\n";
    for (size_t r = 0; r < rows.size(); ++r) {
        out += "  [";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (c) out += ", ";
            out += quoted(rows[r][c]);
        }
        out += r + 1 < rows.size() ? "],\n" : "]\n";
    }
    return out + "]\n";
}

std::string JsonText(const std::string& s) {
    std::string q = "\"";
    for (const unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            q += '\\';
            q += static_cast<char>(ch);
        } else if (ch < 0x20) {
            q += Format("\\u%04x", ch);
        } else {
            q += static_cast<char>(ch);
        }
    }
    return q + "\"";
}

namespace {

// A cell's number as JSON and CSV write it: the digits shown, without the blanks; empty when the
// cell holds no number.
std::string Number(const std::string& cell) {
    const std::string t = Trim(cell);
    size_t i = t.rfind('-', 0) == 0 ? 1 : 0;
    // Also serves as the sign flag: 1 after a minus, otherwise 0.
    const size_t digits = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    // At least one digit must come before the point, so "-" and ".5" are not numbers.
    if (i == digits) return {};
    std::string whole = t.substr(digits, i - digits);
    // JSON allows no leading zeros.
    while (whole.size() > 1 && whole[0] == '0') whole.erase(0, 1);
    // The sign goes back on after the zeros are gone: "-007.50" becomes "-7.50", with the decimals
    // kept as shown.
    std::string out = (digits ? "-" : "") + whole;
    if (i < t.size() && t[i] == '.') {
        const size_t frac = ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
        // JSON wants a digit after the point, so "12." is refused.
        if (i == frac) return {};
        out += "." + t.substr(frac, i - frac);
    }
    // Text left over after the number, as in "5 x", makes the whole cell no number.
    return i == t.size() ? out : std::string();
}

// Operating time shown as hours.minutes ("-1.05"): hours and minutes, both with its sign.
std::optional<std::pair<long long, long long>> HoursMinutes(const std::string& cell) {
    const std::string t = Trim(cell);
    // The sign is read from the text, not from the parsed hours, which would lose it at zero:
    // "-0.05" gives 0 hours and -5 minutes.
    const bool negative = t.rfind('-', 0) == 0;
    const auto dot = t.find('.');
    Integer h = 0, m = 0;
    // negative doubles as the offset past the minus sign. The tests below zero refuse a second
    // minus, as in "--1.05".
    if (dot == std::string::npos || !TryStrToInt(t.substr(negative, dot - negative), h) ||
        !TryStrToInt(t.substr(dot + 1), m) || h < 0 || m < 0) {
        return std::nullopt;
    }
    const long long sign = negative ? -1 : 1;
    return std::make_pair(sign * h, sign * m);
}

// Parsing and printing again gives a plain integer that JSON accepts; a cell that is not an
// integer gives an empty string.
std::string WholeNumber(const std::string& cell) {
    Integer n = 0;
    return TryStrToInt(Trim(cell), n) ? std::to_string(n) : std::string();
}

// Values are kept as text ready for output. An empty one means no value: an empty field in CSV,
// null in JSON.
struct TypedRow {
    std::string date, hour, volume, interval, hours, minutes, intervalHours, intervalMinutes;
};

struct TypedReadout {
    std::vector<TypedRow> rows;
    std::string intervals, volume, hours, minutes;  // the totals
};

// The rows the readout reached (the start row and one per reading) and its totals row; the
// record of reading i is i days (a month) or i hours (a day) after the period's start.
TypedReadout Typed(const ReadoutResult& r, const ReadoutMeta& meta) {
    TypedReadout t;
    // Three rows are not intervals: the heading, the start row and the totals. A table of 27 rows
    // thus allows at most 24, which keeps the totals row inside the table.
    const int readings = std::min<int>(r.lastReading, r.table.rowCount - 3);
    for (int i = 0; i <= readings; ++i) {
        const int row = i + 1;
        // DateOf drops a time of day in meta.start, so the hour is not added on top of one.
        const TDateTime first =
            DateOf(meta.start) + EncodeTime(static_cast<Word>(meta.hour), 0, 0, 0);
        // Calculated from the period, not parsed from the row's label. Date and hour carry over
        // together: a day begun at 10:00 has reading 14 at hour 0 of the next date.
        const TDateTime at = r.daily ? IncHour(first, i) : IncDay(first, i);
        Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        DecodeDateTime(at, y, m, d, h, mi, s, ms);
        TypedRow x;
        x.date = Format("%04u-%02u-%02u", y, m, d);
        x.hour = std::to_string(h);
        x.volume = Number(r.table.Cell(1, row));
        x.hours = WholeNumber(r.table.Cell(3, row));
        x.minutes = WholeNumber(r.table.Cell(4, row));
        // The start row has no interval before it.
        if (i > 0) {
            x.interval = Number(r.table.Cell(2, row));
            if (const auto hm = HoursMinutes(r.table.Cell(5, row))) {
                x.intervalHours = std::to_string(hm->first);
                x.intervalMinutes = std::to_string(hm->second);
            }
        }
        t.rows.push_back(std::move(x));
    }
    // The totals come right after the last reading reached: row 26 after 24 intervals, row 7 when
    // the readout ended after 5.
    const int totals = readings + 2;
    t.intervals = std::to_string(readings);
    t.volume = Number(r.table.Cell(2, totals));
    if (const auto hm = HoursMinutes(r.table.Cell(5, totals))) {
        t.hours = std::to_string(hm->first);
        t.minutes = std::to_string(hm->second);
    }
    return t;
}

std::string OrNull(const std::string& number) {
    return number.empty() ? "null" : number;
}

}  // namespace

// Fields are joined without quoting, as they hold just digits, minus signs and points. A missing
// value leaves its field empty, so the columns stay aligned.
std::string ReadoutAsCsv(const ReadoutResult& r, const ReadoutMeta& meta) {
    const TypedReadout t = Typed(r, meta);
    std::string out =
        "date,hour,volume_m3,interval_m3,hours,minutes,interval_hours,interval_minutes\r\n";
    for (const TypedRow& x : t.rows) {
        out += x.date + "," + x.hour + "," + x.volume + "," + x.interval + "," + x.hours + "," +
               x.minutes + "," + x.intervalHours + "," + x.intervalMinutes + "\r\n";
    }
    // The totals stand under interval_m3, interval_hours and interval_minutes, the columns they
    // sum up; the counter columns are left empty.
    return out + "total,,," + t.volume + ",,," + t.hours + "," + t.minutes + "\r\n";
}

// Numbers go out unquoted, which is why Typed() reduces them to valid JSON and OrNull() fills the
// gaps.
std::string ReadoutAsJson(const ReadoutResult& r, const ReadoutMeta& meta) {
    const TypedReadout t = Typed(r, meta);
    Word y = 0, m = 0, d = 0;
    DecodeDate(meta.start, y, m, d);
    std::string out = "{\"serial\": " + JsonText(meta.serial) +
                      ", \"period\": " + JsonText(r.daily ? "day" : "month") +
                      ", \"start\": " + JsonText(Format("%04u-%02u-%02u", y, m, d)) +
                      ", \"hour\": " + std::to_string(meta.hour) +
                      ", \"flow\": " + JsonText(meta.direct ? "direct" : "reverse") +
                      ",\n \"rows\": [";
    for (size_t i = 0; i < t.rows.size(); ++i) {
        const TypedRow& x = t.rows[i];
        // The comma goes before each row but the first, so none trails the last.
        out += std::string(i ? ",\n  " : "\n  ") + "{\"date\": " + JsonText(x.date) +
               ", \"hour\": " + x.hour + ", \"volume_m3\": " + OrNull(x.volume) +
               ", \"interval_m3\": " + OrNull(x.interval) + ", \"hours\": " + OrNull(x.hours) +
               ", \"minutes\": " + OrNull(x.minutes) +
               ", \"interval_hours\": " + OrNull(x.intervalHours) +
               ", \"interval_minutes\": " + OrNull(x.intervalMinutes) + "}";
    }
    // The key names what was counted: hours_read for a day, days_read for a month. The count is of
    // intervals, one less than the rows listed.
    out += "],\n \"total\": {\"" + std::string(r.daily ? "hours_read" : "days_read") +
           "\": " + t.intervals + ", \"volume_m3\": " + OrNull(t.volume) +
           ", \"hours\": " + OrNull(t.hours) + ", \"minutes\": " + OrNull(t.minutes) + "}}\n";
    return out;
}

}  // namespace dkf
