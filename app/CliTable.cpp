// The readout's table as the command line prints it: aligned text, CSV or JSON.
#include <algorithm>

#include "app/CliCommand.h"
#include "platform/SysUtils.h"

namespace dkf {

// Counts UTF-8 code points by skipping continuation bytes, those of the form 10xxxxxx. A
// four-letter Cyrillic word takes eight bytes but gives 4; padding by byte length would misalign
// such columns.
size_t DisplayWidth(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::vector<std::vector<std::string>> TableRows(const ReadoutTable& t) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < t.rowCount; ++r) {
        std::vector<std::string> row;
        // Cell takes the column before the row.
        for (int c = 0; c < ReadoutTable::kColumns; ++c) row.push_back(t.Cell(c, r));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Works in two passes: the first finds the widest cell of each column, the second pads to it. Rows
// may differ in length, since the widths grow to the longest row.
std::string TableAsText(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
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
            // Quotes are needed for a comma, a quote or a line break. Cells with a space at either
            // end are quoted as well, so the space is plainly part of the value.
            const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                               (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
            if (!quote) {
                out += cell;
                continue;
            }
            out += '"';
            for (char ch : cell) {
                // A quote inside a cell is doubled, so a"b is written as "a""b".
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
    // Read as unsigned so that UTF-8 bytes from 0x80 up pass through unchanged; as negative chars
    // they would fall below 0x20 and be escaped.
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

// Writes an array of string arrays, one row per line. Numbers are quoted too, and the first row
// gets no special treatment.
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

}  // namespace dkf
