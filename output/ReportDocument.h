#pragma once
// The report of delivered water as text: the archive table and a few values of the last readout
// in, pages of fixed-width lines and the suggested document name out. No printer, no window, no
// global state: the same inputs always give the same document.
#include <array>
#include <string>
#include <vector>

#include "archive/Readout.h"
#include "platform/Types.h"

namespace dkf {

// The archive table as the readout left it: six text columns, row 0 the headings.
using ReportGrid = ReadoutTable;

struct ReportInputs {
    ReportGrid grid;
    std::string serial;       // text of the serial number field, as shown
    bool daily = false;       // flag_S: a day of hours instead of a month of days
    Integer lastRecord = 0;   // str23_30 (N): the last reading is in row N + 1
    Integer daysInMonth = 0;  // KOLDNE: only the suggested name reads it
    Word year = 0;            // myG2
    std::string periodStart;  // cas1
    std::string periodEnd;    // cas2
    bool direct = true;       // the direct flow is chosen (else the reverse flow)
    TDateTime periodFrom = 0;  // the period's first day and hour (0: not known)
};

struct ReportDocument {
    static constexpr int kLinesPerPage = 87;
    std::vector<std::vector<std::string>> pages;  // each page kLinesPerPage lines
};

// The report's inputs from a readout's result, the serial number shown and the flow chosen.
ReportInputs ReportInputsFrom(const ReadoutResult& r, const std::string& serial, bool direct);

// The serial number that stands for "no meter identified": no report is made.
inline constexpr const char* kNoMeterSerial = "0000";
inline bool ReportRefused(const ReportInputs& in) {
    return in.serial == kNoMeterSerial;
}

// The suggested document name placed on the clipboard (no conversion, never fails).
std::string SuggestedDocumentName(const ReportInputs& in);

// The meter number field of the report: the serial text as an integer, at least 5 wide.
// Throws EConvertError when the text is not an integer.
std::string MeterNumberField(const std::string& serial);

// The whole document: two pages for a month, one for a day. Throws EConvertError with the
// runtime's text at the first cell (or serial) that is not a number, as the conversions run in
// the order the report reads them. Uses "." as the decimal separator whatever is set.
ReportDocument MakeReport(const ReportInputs& in);

// Field formats: volume 13 wide with 3 decimals, time 8 wide with 2 decimals.
std::string VolumeField(double v);
std::string TimeField(double v);
// Total operating time between two "hours.minutes" readings, borrowing 60 minutes where the
// minutes of the end are fewer than those of the start; always a valid "hours.minutes" value.
double OperatingTimeDifference(double start, double end);

// The report's line texts that do not depend on values.
inline constexpr int kReportLineWidth = 101;
extern const char* const kBorderLine;
extern const char* const kBlankLine;
extern const char* const kRuleLine;
extern const char* const kEmptyTableRow;

}  // namespace dkf
