#pragma once
// Printing and printer choice: the printer's resolution, millimetres to printer pixels, the
// report's print job, the user's default printer, and where reports go when there is no printer.
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/Printer.h"
#include "platform/Types.h"

namespace dkf {

// Binds the printer object to the system's default printer (start-up).
void BindDefaultPrinter(TPrinter& printer);

// The resolution of the bound printer (or of the PDF being written), dots per inch.
struct PrinterPixels {
    Integer PIXELSX = 0;
    Integer PIXELSY = 0;
};
PrinterPixels GETPRINTERINFO(TPrinter& printer);
// Millimetres to printer pixels: PIXELSX / 25.4 * X, rounded to the nearest (a half to even).
Integer PRINTERCOORDX(const PrinterPixels& pixels, Integer X);
Integer PRINTERCOORDY(const PrinterPixels& pixels, Integer Y);

// Makes the named printer the user's default printer and binds the printer object to it. A name
// of no installed printer changes nothing but the binding (to the unchanged default).
void SetDefaultPrinter2(TPrinter& printer, const std::string& PrinterName);

// Where a report goes: the forced PDF file when one is given, or, when the system has no printer
// at all, a PDF file in the working directory named `fileName`; empty: the printer. An existing
// file is never written over: the report goes to the first free numbered name beside it.
std::string ReportPdfTarget(TPrinter& printer, const std::string& forcedPdf,
                            const std::string& fileName);
// `path` when no file has that name, else the first free of "stem-2.ext", "stem-3.ext", ...
std::string UnusedPath(const std::string& path);
// The document name as a file name: every character but ASCII letters, digits, ".", "_" and "-"
// becomes "_", and ".pdf" is appended.
std::string PdfFileName(const std::string& documentName);

// One document on the printer object: begun with the given font, line k of a page placed at
// 10 mm from the left and 10 + 3k mm from the top. A job neither ended nor aborted when it goes
// out of scope is aborted, so nothing half-made is printed and the printer stays usable.
class TReportPrintJob {
public:
    TReportPrintJob(TPrinter& printer, const PrinterPixels& pixels, const TFont& font);
    ~TReportPrintJob();
    TReportPrintJob(const TReportPrintJob&) = delete;
    TReportPrintJob& operator=(const TReportPrintJob&) = delete;

    void PlaceLine(int k, const std::string& text);
    void NewPage();
    void End();

private:
    TPrinter& printer_;
    PrinterPixels pixels_;
    bool open_ = true;
};

// Lines of text as one document on A4 landscape pages, into the PDF file `pdf`: `heading` atop
// every page, "page k of n" at its foot, in a small fixed-pitch face so that wide tables fit.
void PrintLines(TPrinter& printer, const std::string& pdf, const std::string& title,
                const std::string& heading, const std::vector<std::string>& lines);

}  // namespace dkf
