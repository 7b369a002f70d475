/*
 * Turns millimetre positions into device pixels and draws text lines on a printer or into a PDF.
 * The resolution is read once into PrinterPixels and handed to the print job, so it has to be
 * taken after the output file is set. The job opens the document in its constructor and End closes
 * it; leaving scope before that aborts it. PrintLines runs this sequence by itself, while the path
 * helpers pick a file name that is not yet taken.
 */
#include "output/Printing.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <filesystem>


namespace dkf {

namespace {

Integer ToPixels(Integer pixelsPerInch, Integer mm) {
    // Round half to even, whatever rounding mode someone left behind.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    // Rounding comes last, so the error does not grow with distance: at 600 dpi 10 mm gives
    // 236.22, hence 236, and 193 mm gives 4559.06, hence 4559.
    const double v = std::nearbyint(pixelsPerInch / 25.4 * mm);
    std::fesetround(saved);
    return static_cast<Integer>(v);
}
}  // namespace

void BindDefaultPrinter(TPrinter& printer) {
    printer.SetPrinterIndex(-1);
}

PrinterPixels GETPRINTERINFO(TPrinter& printer) {
    PrinterPixels p;
    p.PIXELSX = printer.LogPixelsX();
    p.PIXELSY = printer.LogPixelsY();
    return p;
}

Integer PRINTERCOORDX(const PrinterPixels& pixels, Integer X) {
    return ToPixels(pixels.PIXELSX, X);
}
Integer PRINTERCOORDY(const PrinterPixels& pixels, Integer Y) {
    return ToPixels(pixels.PIXELSY, Y);
}

void SetDefaultPrinter2(TPrinter& printer, const std::string& PrinterName) {
    const std::vector<std::string> names = printer.Printers();
    if (std::find(names.begin(), names.end(), PrinterName) != names.end())
        printer.MakeSystemDefault(PrinterName);
    printer.SetPrinterIndex(-1);
}

std::string PdfFileName(const std::string& documentName) {
    std::string out;
    out.reserve(documentName.size() + 4);
    for (const char ch : documentName) {
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                          (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
        // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores.
        out += keep ? ch : '_';
    }
    return out + ".pdf";
}

std::string UnusedPath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as a taken
    // name.
    if (!fs::exists(fs::symlink_status(path, ec))) return path;
    const fs::path p(path);
    const fs::path dir = p.parent_path();
    const std::string stem = p.stem().string(), ext = p.extension().string();
    for (int n = 2;; ++n) {
        const fs::path candidate = dir / (stem + "-" + std::to_string(n) + ext);
        if (!fs::exists(fs::symlink_status(candidate, ec))) return candidate.string();
    }
}

std::string ReportPdfTarget(TPrinter& printer, const std::string& forcedPdf,
                            const std::string& fileName) {
    if (!forcedPdf.empty()) return UnusedPath(forcedPdf);
    if (!printer.Printers().empty()) return {};
    return UnusedPath((std::filesystem::current_path() / fileName).string());
}

TReportPrintJob::TReportPrintJob(TPrinter& printer, const PrinterPixels& pixels, const TFont& font)
    : printer_(printer), pixels_(pixels) {
    printer_.BeginDoc();
    // The destructor does not run for an object whose constructor throws, so the document just
    // begun has to be aborted here.
    try {
        printer_.SetFont(font);
    } catch (...) {
        printer_.Abort();
        throw;
    }
}

TReportPrintJob::~TReportPrintJob() {
    if (!open_) return;
    try {
        printer_.Abort();
    } catch (...) {
        // Already unwinding from the error that stopped the report; that one is shown.
    }
}

void TReportPrintJob::PlaceLine(int k, const std::string& text) {
    printer_.TextOut(PRINTERCOORDX(pixels_, 10), PRINTERCOORDY(pixels_, 10 + 3 * k), text);
}

void TReportPrintJob::NewPage() {
    printer_.NewPage();
}

void TReportPrintJob::End() {
    printer_.EndDoc();
    // Cleared only after EndDoc has returned: if it throws, the destructor still aborts the
    // document.
    open_ = false;
}

void PrintLines(TPrinter& printer, const std::string& pdf, const std::string& title,
                const std::string& heading, const std::vector<std::string>& lines) {
    // Lines 3 mm apart from 10 mm down: 62 fit on the 210 mm of a page turned sideways; two
    // go to the heading and a blank, two to the foot.
    constexpr size_t kBody = 58;
    // Rounds up: 58 lines make one page, 59 make two. With no lines at all, one page with heading
    // and foot is still printed.
    const size_t pages = std::max<size_t>(1, (lines.size() + kBody - 1) / kBody);
    const std::string previousFile = printer.OutputFile();
    printer.SetOutputFile(pdf);
    printer.SetTitle(title);
    printer.SetLandscape(true);
    try {
        const PrinterPixels pixels = GETPRINTERINFO(printer);
        // The job lives inside the try block, so on an error its destructor aborts the document
        // before the handler below changes orientation and output file.
        TReportPrintJob job(printer, pixels, TFont{"Courier New", 8, false, clWindowText});
        for (size_t p = 0; p < pages; ++p) {
            if (p) job.NewPage();
            job.PlaceLine(0, heading);
            for (size_t k = 0; k < kBody && p * kBody + k < lines.size(); ++k)
                job.PlaceLine(static_cast<int>(k + 2), lines[p * kBody + k]);
            // Body lines end at index 59, so 60 stays blank and the foot at 61 falls 193 mm from
            // the top.
            job.PlaceLine(61, "page " + std::to_string(p + 1) + " of " + std::to_string(pages));
        }
        job.End();
    } catch (...) {
        printer.SetLandscape(false);
        printer.SetOutputFile(previousFile);
        throw;
    }
    printer.SetLandscape(false);
    printer.SetOutputFile(previousFile);
}

}  // namespace dkf
