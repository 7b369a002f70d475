#include "output/Printing.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <filesystem>

#include "app/Unit1.h"
#include "platform/EventLoop.h"
#include "platform/Printer.h"

namespace dkf {

namespace {
std::string& ForcedPdfPath() {
    static std::string path;
    return path;
}

Integer ToPixels(Integer pixelsPerInch, Integer mm) {
    // Round half to even, whatever rounding mode someone left behind.
    const int saved = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double v = std::nearbyint(pixelsPerInch / 25.4 * mm);
    std::fesetround(saved);
    return static_cast<Integer>(v);
}
}  // namespace

void BindDefaultPrinter() {
    Printer().SetPrinterIndex(-1);
}

void GETPRINTERINFO() {
    PIXELSX = Printer().LogPixelsX();
    PIXELSY = Printer().LogPixelsY();
}

Integer PRINTERCOORDX(Integer X) {
    return ToPixels(PIXELSX, X);
}
Integer PRINTERCOORDY(Integer Y) {
    return ToPixels(PIXELSY, Y);
}

void SetDefaultPrinter2(const std::string& PrinterName) {
    const std::vector<std::string> names = Printer().Printers();
    if (std::find(names.begin(), names.end(), PrinterName) != names.end())
        Printer().MakeSystemDefault(PrinterName);
    Printer().SetPrinterIndex(-1);
}

void SetReportPdfPath(const std::string& path) {
    ForcedPdfPath() = path;
}
const std::string& ReportPdfPath() {
    return ForcedPdfPath();
}

std::string PdfFileName(const std::string& documentName) {
    std::string out;
    out.reserve(documentName.size() + 4);
    for (const char ch : documentName) {
        const bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                          (ch >= '0' && ch <= '9') || ch == '.' || ch == '_' || ch == '-';
        out += keep ? ch : '_';
    }
    return out + ".pdf";
}

std::string ReportPdfTarget(const std::string& documentName) {
    if (!ForcedPdfPath().empty()) return ForcedPdfPath();
    if (!Printer().Printers().empty()) return {};
    return (std::filesystem::current_path() / PdfFileName(documentName)).string();
}

TReportPrintJob::TReportPrintJob(const TFont& font) {
    Printer().BeginDoc();
    try {
        Printer().SetFont(font);
    } catch (...) {
        Printer().Abort();
        throw;
    }
}

TReportPrintJob::~TReportPrintJob() {
    if (!open_) return;
    try {
        Printer().Abort();
    } catch (...) {
        // Already unwinding from the error that stopped the report; that one is shown.
    }
}

void TReportPrintJob::PlaceLine(int k, const std::string& text) {
    Printer().TextOut(PRINTERCOORDX(10), PRINTERCOORDY(10 + 3 * k), text);
}

void TReportPrintJob::NewPage() {
    Printer().NewPage();
}

void TReportPrintJob::End() {
    Printer().EndDoc();
    open_ = false;
}

void TForm1::printerallEnter(TObject*) {
    // Filled afresh on every entry, so names are never repeated.
    printerall.ClearItems();
    for (const std::string& name : Printer().Printers()) printerall.AddItem(name);
}

void TForm1::printerallSelect(TObject*) {
    SetDefaultPrinter2(printerall.Text());
    ProcessMessages();
}

}  // namespace dkf
