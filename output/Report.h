#pragma once
// The report of delivered water on the printer object: the suggested document name on the
// clipboard, the output chosen (printer or PDF file) and the document printed line by line.
#include <string>

#include "output/Printing.h"
#include "output/ReportDocument.h"
#include "platform/Clipboard.h"

namespace dkf {

// The report's font (the face of the "Отчет" button).
inline TFont ReportFont() {
    return TFont{"Courier New", 12, true, clWindowText};
}

// The PDF file name the program chooses for a report: the meter and the period's start in ISO
// form, "report-12345-2024-03-13-day.pdf" (the hour added when it is not 0, "-05h"); the
// suggested document name when the period is not known.
std::string ReportFileName(const ReportInputs& in);

// Where the report goes and at what resolution.
struct ReportOutput {
    std::string pdf;  // the PDF file written, empty when it goes to the printer
    PrinterPixels pixels;
};

// The status when the system has printers but none is chosen as the default: the report waits
// for the operator's choice in "Выбор принтера".
inline constexpr const char* kNoPrinterChosen =
    "Принтер не выбран: выберите принтер в списке \"Выбор принтера\" и нажмите \"Отчет\" снова";
// The report has nowhere to go: no PDF file is asked for, the system has printers, and none of
// them is bound (there is no default printer).
bool NoPrinterChosen(TPrinter& printer, const std::string& forcedPdf);

// Puts the suggested document name on the clipboard, points the printer object at the PDF file
// when the report goes into one (forcedPdf, or no printer on the system) and reads the
// resolution. Fails with the printer object's error when there is nothing to print on.
ReportOutput PrepareReport(TPrinter& printer, TClipboard& clipboard, const ReportInputs& in,
                           const std::string& forcedPdf);
// Prints the document. The monthly document is begun before its values are read, the daily one
// after the meter number; either way a conversion error aborts the job before any line is placed.
void PrintReport(TPrinter& printer, const ReportOutput& output, const ReportInputs& in,
                 const TFont& font);

}  // namespace dkf
