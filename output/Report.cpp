#include "output/Report.h"

#include <algorithm>

#include "app/Unit1.h"
#include "output/Printing.h"
#include "output/ReportDocument.h"
#include "platform/Clipboard.h"
#include "platform/Printer.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {

// Rows of a full table; the report reads no row beyond these, the shown ones and the ones that
// N and KOLDNE point at.
constexpr int kFullTableRows = 34;

}  // namespace

ReportInputs ReportInputsFromForm(const TForm1& f) {
    ReportInputs in;
    const TStringGrid& grid = f.StringGrid1;
    in.grid.rowCount = grid.RowCount();
    const int rows = std::max({grid.RowCount(), kFullTableRows, str23_30 + 2, KOLDNE + 2});
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < 6; ++c) in.grid.SetCell(c, r, grid.Cells(c, r));
    in.serial = f.nomerdkf.Text();
    in.daily = flag_S;
    in.lastRecord = str23_30;
    in.daysInMonth = KOLDNE;
    in.year = myG2;
    in.periodStart = cas1;
    in.periodEnd = cas2;
    in.direct = f.RadioButton1.Checked();
    return in;
}

void TForm1::Button2Click(TObject*) {
    if (nomerdkf.Text() == kNoMeterSerial) return;
    DecimalSeparator = '.';
    const ReportInputs in = ReportInputsFromForm(*this);
    const std::string name = SuggestedDocumentName(in);
    Clipboard().SetAsText(name);

    const std::string pdf = ReportPdfTarget(name);
    Printer().SetOutputFile(pdf);
    GETPRINTERINFO();
    Edit2.SetText(std::to_string(PIXELSX));
    Edit3.SetText(std::to_string(PIXELSY));

    // The monthly document is begun before its values are read, the daily one after the meter
    // number; either way a conversion error aborts the job before any line is placed.
    if (in.daily) MeterNumberField(in.serial);
    TReportPrintJob job(Button2.Font());
    const ReportDocument doc = MakeReport(in);
    for (size_t page = 0; page < doc.pages.size(); ++page) {
        if (page > 0) job.NewPage();
        const std::vector<std::string>& lines = doc.pages[page];
        for (size_t k = 0; k < lines.size(); ++k) job.PlaceLine(static_cast<int>(k), lines[k]);
    }
    job.End();

    if (!pdf.empty()) e1_text("Отчет записан в файл " + pdf);
}

}  // namespace dkf
