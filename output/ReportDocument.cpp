/*
 * Builds the report as pages of framed text from the archive table. MakeReport formats the meter
 * number first, then adds a summary page for monthly reports and the table page for both kinds.
 * Each page starts as blank framed lines, and fixed line indexes are then overwritten. Cells are
 * text and are converted while a page is built, so a bad cell throws and no document is returned.
 */
#include "output/ReportDocument.h"

#include <cmath>
#include <limits>

#include "platform/SysUtils.h"

namespace dkf {

// The box lines stay whole, one per source line, so that they can be checked by eye.
// clang-format off
const char* const kBorderLine =
    "+---------------------------------------------------------------------------------------------------+";
const char* const kBlankLine =
    "|                                                                                                   |";
const char* const kRuleLine =
    "|                          +-----------+----------------+----------------+----------+               |";
const char* const kEmptyTableRow =
    "|                          |           |                |                |          |               |";

namespace {

const char* const kHeadingsMonthly =
    "|                          |  Д а т а  |  V накопл,м3   |   V сут, м3    |  Т н,ч.м |               |";
const char* const kHeadingsDaily =
    "|                          |  Ч а с    |  V накопл,м3   |   V час, м3    |  Т н,ч.м |               |";
const char* const kReverseTableRow =
    "|                          |           |    реверс      |                |          |               |";
const char* const kTitle =
    "|                                                  О Т Ч Е Т                                        |";
const char* const kSubtitleDirect =
    "|                                    отпуска ( потребления )  воды                                  |";
const char* const kSubtitleReverse =
    "|                                    отпуска ( потребления )  воды    (реверс)                      |";
const char* const kConsumer =
    "|                  П о т р е б и т е л ь:                                                           |";
const char* const kSupplier =
    "|                  П о с т а в щ и к:                                                               |";
// clang-format on

constexpr int kLastBodyLine = 85;

// The table row after `row`; one past the largest index is outside the table like any other row
// that is not held (it must not wrap around).
int RowAfter(Integer row) {
    return row < std::numeric_limits<Integer>::max() ? row + 1 : -1;
}
constexpr int kBottomBorder = 86;

std::string YearText(Word year) {
    return std::to_string(year);
}

// The parts are joined without padding, so the right edge of the frame lines up only while both
// dates and the year keep the length the form was drawn for.
std::string SummaryPeriodLine(const std::string& from, const std::string& to, Word year) {
    return "|                                    за период с " + from + " по  " + to + "  " +
           YearText(year) + " года                   |";
}

std::string TablePeriodLine(const std::string& from, const std::string& to, Word year) {
    return "|                              за период с " + from + " по  " + to + "  " +
           YearText(year) + " года                   |";
}

std::string ReadingsLine(const char* head, const std::string& v, const std::string& t) {
    return std::string(head) + v + ",    Tнар.чч.мин =" + t + "              |";
}

// Data line of table row p: the three numbers are converted even when the label is empty.
std::string DataLine(const ReportGrid& g, int p) {
    // Columns are read in the order 1, 2, 5, which decides which bad cell an error names. The
    // label is not padded: it must be 8 characters long to fill its 11-character column.
    const std::string a = VolumeField(StrToFloat(g.Cell(1, p)));
    const std::string b = VolumeField(StrToFloat(g.Cell(2, p)));
    const std::string c = TimeField(StrToFloat(g.Cell(5, p)));
    const std::string& label = g.Cell(0, p);
    if (label.empty()) return kEmptyTableRow;
    return "|                          | " + label + "  | " + a + "  | " + b + "  | " + c +
           " |               |";
}

std::vector<std::string> SummaryPage(const ReportInputs& in, const std::string& m) {
    const ReportGrid& g = in.grid;
    const int last = RowAfter(in.lastRecord);

    // Row 1 holds the reading at the start of the period and row `last` the one at its end. The
    // conversions run one by one in this order so that the first bad cell is the one reported;
    // merging or moving them can change the error shown.
    const std::string v1 = VolumeField(StrToFloat(g.Cell(1, 1)));
    const double h1 = StrToFloat(g.Cell(3, 1));
    // Column 3 holds hours and column 4 minutes, joined as hours.minutes: 120 and 30 give 120.30.
    const std::string t1 = TimeField(h1 + StrToFloat(g.Cell(4, 1)) / 100);
    const std::string v2 = VolumeField(StrToFloat(g.Cell(1, last)));
    const double h2 = StrToFloat(g.Cell(3, last));
    const std::string t2 = TimeField(h2 + StrToFloat(g.Cell(4, last)) / 100);
    const double end = StrToFloat(g.Cell(1, last));
    const std::string dv = VolumeField(end - StrToFloat(g.Cell(1, 1)));
    // Takes the times back from their formatted texts, so the total agrees with the two readings
    // printed above it, already rounded to two decimals.
    const std::string dt = TimeField(OperatingTimeDifference(StrToFloat(t1), StrToFloat(t2)));

    std::vector<std::string> page(ReportDocument::kLinesPerPage, kBlankLine);
    page[0] = kBorderLine;
    page[21] = kTitle;
    page[23] = in.direct ? kSubtitleDirect : kSubtitleReverse;
    // The dates are the labels of the table's rows, starting at row 2 because row 1 is only the
    // opening reading. The table page uses periodStart and periodEnd instead.
    page[25] = SummaryPeriodLine(g.Cell(0, 2), g.Cell(0, last), in.year);
    page[27] = "|                                    на основании показаний раходомера DKF № " + m +
               "                  |";
    page[40] = ReadingsLine("|          Показания на начало периода:  V м3.=", v1, t1);
    page[42] = ReadingsLine("|          Показания на конец  периода:  V м3.=", v2, t2);
    page[44] = ReadingsLine("|                  И Т О Г О за период:  V м3.=", dv, dt);
    page[53] = kConsumer;
    page[56] = kSupplier;
    page[kBottomBorder] = kBorderLine;
    return page;
}

// The monthly form stops at the table's shown rows and closes with a rule under the last one;
// the daily form always shows rows 2 to 26.
std::vector<std::string> TablePage(const ReportInputs& in, const std::string& m) {
    const ReportGrid& g = in.grid;
    const bool monthly = !in.daily;
    const int rows = g.rowCount;
    const int lastRule = monthly ? 73 : 59;
    const int lastData = monthly ? 72 : 58;

    std::vector<std::string> page(ReportDocument::kLinesPerPage, kBlankLine);
    page[0] = kBorderLine;
    int p = 1;
    for (int k = 1; k <= kLastBodyLine; ++k) {
        std::string& line = page[static_cast<size_t>(k)];
        if (k == 3) {
            line = TablePeriodLine(in.periodStart, in.periodEnd, in.year);
        } else if (k == 4) {
            line = "|                              на основании показаний раходомера DKF № " + m +
                   "                        |";
        } else if (k == 5) {
            // p is still 1 here, so a monthly table without rows gets no top rule.
            if (!monthly || p <= rows) line = kRuleLine;
        } else if (k == 6) {
            line = monthly ? kHeadingsMonthly : kHeadingsDaily;
        } else if (k == 7) {
            line = in.direct ? kEmptyTableRow : kReverseTableRow;
        } else if (k == 8) {
            line = kEmptyTableRow;
            // Skips row 1, the opening reading, which has no line of its own in the table.
            p = 2;
        } else if (k >= 9 && k % 2 == 1 && k <= lastRule) {
            if (!monthly || p <= rows) line = kRuleLine;
        } else if (k >= 10 && k % 2 == 0 && k <= lastData) {
            if (!monthly || p < rows) line = DataLine(g, p);
            // Advances even when no row is shown, so that the rules stop too once p has passed
            // rowCount.
            ++p;
        }
    }
    page[kBottomBorder] = kBorderLine;
    return page;
}

}  // namespace

ReportInputs ReportInputsFrom(const ReadoutResult& r, const std::string& serial, bool direct) {
    ReportInputs in;
    in.grid = r.table;
    in.serial = serial;
    in.daily = r.daily;
    in.lastRecord = r.lastReading;
    in.daysInMonth = r.daysInMonth;
    in.year = r.year;
    in.periodStart = r.periodStart;
    in.periodEnd = r.periodEnd;
    in.direct = direct;
    in.periodFrom = r.periodFrom;
    return in;
}

// The end date comes from the row after daysInMonth, for example row 32 for 31 days, and not from
// the last reading as on the summary page.
std::string SuggestedDocumentName(const ReportInputs& in) {
    return "Otchet_po_DKF_N_" + in.serial + "_" + "c_" + in.grid.Cell(0, 2) + "_do_" +
           in.grid.Cell(0, RowAfter(in.daysInMonth)) + "  " + YearText(in.year);
}

std::string MeterNumberField(const std::string& serial) {
    // Pads on the left and drops leading zeros: "00123" becomes "  123". A number of more than 5
    // digits widens the line and pushes out the frame's right edge.
    return Format("%5d", StrToInt(serial));
}

std::string VolumeField(double v) {
    return Format("%*.*f", 13, 3, v);
}

std::string TimeField(double v) {
    return Format("%*.*f", 8, 2, v);
}

// Counts in minutes because hours.minutes values cannot be subtracted directly: from 10.50 to
// 12.20 is 740 - 650 = 90 minutes, returned as 1.30, where plain subtraction would give 1.70.
double OperatingTimeDifference(double start, double end) {
    // "hours.minutes" -> minutes; the reading is already rounded to two decimals.
    auto minutes = [](double hm) {
        // Rounding to whole hundredths first keeps a binary fraction just below the true value
        // from losing a minute when the hours are cut off.
        const double hundredths = std::round(hm * 100);
        const double hours = std::trunc(hundredths / 100);
        return hours * 60 + (hundredths - hours * 100);
    };
    const double d = minutes(end) - minutes(start);
    // Splits the magnitude and puts the sign back at the end, since floor would round a negative
    // value away from zero: -90 minutes gives -1.30.
    const double a = std::fabs(d);
    const double hm = std::floor(a / 60) + std::fmod(a, 60) / 100;
    return d < 0 ? -hm : hm;
}

ReportDocument MakeReport(const ReportInputs& in) {
    ReportDocument doc;
    // Done before any cell is read, so a serial that is not an integer is reported ahead of a bad
    // cell.
    const std::string m = MeterNumberField(in.serial);
    if (!in.daily) doc.pages.push_back(SummaryPage(in, m));
    doc.pages.push_back(TablePage(in, m));
    return doc;
}

}  // namespace dkf
