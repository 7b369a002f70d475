/*
 * Names a report, chooses its output and prints it in two steps. PrepareReport sets the output
 * file and title and returns the resolution, which PrintReport then needs to place the lines
 * MakeReport builds. The printer object keeps the chosen file between the two calls, so it must
 * not be pointed elsewhere in between.
 */
#include "output/Report.h"

#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

std::string ReportFileName(const ReportInputs& in) {
    if (in.periodFrom == 0) return PdfFileName(SuggestedDocumentName(in));
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(in.periodFrom, y, m, d, h, mi, s, ms);
    std::string serial;
    for (const char ch : Trim(in.serial)) serial += (ch >= '0' && ch <= '9') ? ch : '_';
    return "report-" + serial + Format("-%04u-%02u-%02u", y, m, d) +
           (h ? Format("-%02uh", h) : std::string()) + (in.daily ? "-day.pdf" : "-month.pdf");
}

ReportOutput PrepareReport(TPrinter& printer, TClipboard& clipboard, const ReportInputs& in,
                           const std::string& forcedPdf) {
    const std::string name = SuggestedDocumentName(in);
    clipboard.SetAsText(name);
    ReportOutput out;
    out.pdf = ReportPdfTarget(printer, forcedPdf, ReportFileName(in));
    // Set even when empty, so that a PDF file left from an earlier report does not stay in force;
    // the resolution read below depends on it.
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
    // Called only for its exception: a bad serial stops a daily report before a document is begun.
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
