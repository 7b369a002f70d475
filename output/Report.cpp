#include <algorithm>

#include "app/Unit1.h"
#include "output/Printing.h"
#include "output/ReportDocument.h"
#include "platform/Clipboard.h"
#include "platform/Printer.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {

// Rows the report may read: the shown ones and at least the 34 of a full table.
constexpr int kGridRowsRead = 34;

ReportInputs InputsFromForm(const TForm1& f) {
    ReportInputs in;
    const TStringGrid& grid = f.StringGrid1;
    in.grid.rowCount = grid.RowCount();
    const int rows = std::max(grid.RowCount(), kGridRowsRead);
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

}  // namespace

void TForm1::Button2Click(TObject*) {
    if (nomerdkf.Text() == kNoMeterSerial) return;
    DecimalSeparator = '.';
    const ReportInputs in = InputsFromForm(*this);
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
