#include "output/Report.h"

namespace dkf {

ReportOutput PrepareReport(TPrinter& printer, TClipboard& clipboard, const ReportInputs& in,
                           const std::string& forcedPdf) {
    const std::string name = SuggestedDocumentName(in);
    clipboard.SetAsText(name);
    ReportOutput out;
    out.pdf = ReportPdfTarget(printer, forcedPdf, name);
    printer.SetOutputFile(out.pdf);
    printer.SetTitle(name);
    out.pixels = GETPRINTERINFO(printer);
    return out;
}

bool NoPrinterChosen(TPrinter& printer, const std::string& forcedPdf) {
    return forcedPdf.empty() && printer.PrinterName().empty() && !printer.Printers().empty();
}

void PrintReport(TPrinter& printer, const ReportOutput& output, const ReportInputs& in,
                 const TFont& font) {
    if (in.daily) MeterNumberField(in.serial);
    TReportPrintJob job(printer, output.pixels, font);
    const ReportDocument doc = MakeReport(in);
    for (size_t page = 0; page < doc.pages.size(); ++page) {
        if (page > 0) job.NewPage();
        const std::vector<std::string>& lines = doc.pages[page];
        for (size_t k = 0; k < lines.size(); ++k) job.PlaceLine(static_cast<int>(k), lines[k]);
    }
    job.End();
}

}  // namespace dkf
