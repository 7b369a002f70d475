// Readout results from fuzz bytes into the report document. Any inputs give either the document
// (one page of 87 lines for a day, two for a month) or EConvertError; inputs shaped like a real
// readout (fields of the widths the readout writes, values the meter can hold) give lines of
// exactly 101 characters, Cyrillic counted as one.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "output/ReportDocument.h"
#include "platform/SysUtils.h"

namespace {

// Counts the bytes that do not have the form 10xxxxxx, which in UTF-8 marks the continuation of a
// character: "Д" is 0xD0 0x94, and only 0xD0 is counted. The bytes are read as unsigned, so the
// result does not depend on the sign of char.
std::size_t CodePoints(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// `width` characters, some of them Cyrillic (two bytes each).
std::string Text(FuzzedDataProvider& p, int width) {
    static const char* const kChars[] = {" ", "0", "1", "5", "9", "-", ":", ".", "Д", "ч", "ё"};
    std::string s;
    for (int i = 0; i < width; ++i) {
        // The range includes both ends, hence the -1; without it the index could run one past the
        // table.
        s += kChars[p.ConsumeIntegralInRange<std::size_t>(0, std::size(kChars) - 1)];
    }
    return s;
}

dkf::ReportInputs Shaped(FuzzedDataProvider& p, bool& garbage) {
    dkf::ReportInputs in;
    in.daily = p.ConsumeBool();
    in.direct = p.ConsumeBool();
    in.daysInMonth = p.ConsumeIntegralInRange(28, 31);
    // Row 0 is left unfilled, so a day fills rows 1 to 26, and a month of 31 days, with 34 rows,
    // fills 1 to 33.
    const int rows = in.daily ? 27 : in.daysInMonth + 3;
    in.grid.rowCount = rows;
    for (int r = 1; r < rows; ++r) {
        in.grid.SetCell(0, r, Text(p, 8));
        // At most "9999999.000", 11 characters; a wider number could push a line past the width
        // checked below.
        in.grid.SetCell(1, r, dkf::Format("%.3f", p.ConsumeFloatingPointInRange(0.0, 9999999.0)));
        in.grid.SetCell(2, r, dkf::Format("%.3f", p.ConsumeFloatingPointInRange(0.0, 9999999.0)));
        in.grid.SetCell(3, r, std::to_string(p.ConsumeIntegralInRange(0, 9999)));
        in.grid.SetCell(4, r, std::to_string(p.ConsumeIntegralInRange(0, 59)));
        in.grid.SetCell(5, r, dkf::Format("%.2f", p.ConsumeFloatingPointInRange(0.0, 9999.0)));
    }
    // About one input in 16 gets a random cell. An exhausted provider returns the low end of a
    // range, so an input that has run out by here also takes this branch and empties cell (1, 1).
    if (p.ConsumeIntegralInRange(0, 15) == 0) {
        garbage = true;
        in.grid.SetCell(p.ConsumeIntegralInRange(1, 5), p.ConsumeIntegralInRange(1, rows - 1),
                        p.ConsumeRandomLengthString(8));
    }
    in.lastRecord = p.ConsumeIntegralInRange(1, rows - 2);
    in.year = static_cast<dkf::Word>(p.ConsumeIntegralInRange(1900, 2999));
    in.periodStart = Text(p, 11);
    in.periodEnd = Text(p, 11);
    in.serial = std::to_string(p.ConsumeIntegralInRange(0, 99999));
    return in;
}

dkf::ReportInputs Free(FuzzedDataProvider& p) {
    dkf::ReportInputs in;
    in.daily = p.ConsumeBool();
    in.direct = p.ConsumeBool();
    // Any int, zero and negative ones included, and not tied to the cells set below.
    in.grid.rowCount = p.ConsumeIntegral<int>();
    const int cells = p.ConsumeIntegralInRange(0, 64);
    for (int i = 0; i < cells; ++i) {
        // Shaped fills columns 0 to 5, so -1 and 6 fall just outside on either side.
        const int col = p.ConsumeIntegralInRange(-1, 6);
        const int row = p.ConsumeIntegralInRange(-1, 40);
        in.grid.SetCell(col, row, p.ConsumeRandomLengthString(16));
    }
    in.lastRecord = p.ConsumeIntegral<int>();
    in.daysInMonth = p.ConsumeIntegral<int>();
    in.year = p.ConsumeIntegral<dkf::Word>();
    in.periodStart = p.ConsumeRandomLengthString(16);
    in.periodEnd = p.ConsumeRandomLengthString(16);
    in.serial = p.ConsumeRandomLengthString(12);
    return in;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider p(data, size);
    const bool shaped = p.ConsumeBool();
    bool garbage = false;
    const dkf::ReportInputs in = shaped ? Shaped(p, garbage) : Free(p);
    dkf::ReportDocument doc;
    try {
        doc = dkf::MakeReport(in);
        (void)dkf::SuggestedDocumentName(in);
    } catch (const dkf::EConvertError&) {
        // A conversion error is accepted from free or garbage inputs only. Any other exception is
        // not caught and ends the run as a crash.
        if (shaped && !garbage) abort();
        return 0;
    }
    // The page and line counts must hold for free inputs too; only the width check depends on the
    // shape.
    if (doc.pages.size() != (in.daily ? 1u : 2u)) abort();
    for (const auto& page : doc.pages) {
        if (page.size() != static_cast<std::size_t>(dkf::ReportDocument::kLinesPerPage)) abort();
        if (!shaped || garbage) continue;
        for (const std::string& line : page) {
            if (CodePoints(line) != static_cast<std::size_t>(dkf::kReportLineWidth)) {
                std::fprintf(stderr, "line of %zu characters: %s\n", CodePoints(line),
                             line.c_str());
                abort();
            }
        }
    }
    return 0;
}
