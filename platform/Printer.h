#pragma once
// The printer object: the system's printers, the one bound for the next document, its resolution,
// and a document of pages with text placed at printer pixels. The program talks to this interface
// only; the front ends hand the real one (Qt Print Support over CUPS) to their session, tests a
// recording one.
#include <memory>
#include <string>
#include <vector>

#include "platform/Controls.h"
#include "platform/SysUtils.h"

namespace dkf {

// Errors of the printer object; they end the handler and are shown to the operator.
class EPrinter : public Exception {
public:
    using Exception::Exception;
};

// The printer object's own error texts.
inline constexpr const char* kNoDefaultPrinter = "There is no default printer currently selected";
inline constexpr const char* kPrinterNotValid = "Printer selected is not valid";
inline constexpr const char* kPrintingInProgress = "Printing in progress";
inline constexpr const char* kPrinterIndexOutOfRange = "Printer index out of range";

class TPrinter {
public:
    virtual ~TPrinter() = default;

    // Names of the installed printers, in a fixed order.
    virtual std::vector<std::string> Printers() = 0;
    // -1 binds to the printer that is the system default at this moment (none when there is no
    // default); j binds to printer j of Printers(). Refused while a document is open.
    virtual void SetPrinterIndex(int index) = 0;
    // Name of the bound printer; empty when none is bound.
    virtual std::string PrinterName() = 0;

    // A non-empty path sends the following documents into that PDF file instead of the bound
    // printer; an empty path returns to the printer. Refused while a document is open.
    virtual void SetOutputFile(const std::string& path) = 0;
    virtual std::string OutputFile() = 0;

    // Dots per inch of the drawing surface of the next document (the device's LOGPIXELSX and
    // LOGPIXELSY). Fails with kNoDefaultPrinter or kPrinterNotValid when there is nothing to
    // print on.
    virtual int LogPixelsX() = 0;
    virtual int LogPixelsY() = 0;

    // Turns the next documents' pages sideways (A4 landscape for a PDF file); a printer object
    // that cannot turn its pages prints them upright.
    virtual void SetLandscape(bool landscape) { (void)landscape; }
    // The title of the next document: the job's name in the print queue (and the PDF's title).
    virtual void SetTitle(const std::string& title) = 0;
    // One document: begun, pages of text, ended (then it goes to the printer) or aborted
    // (nothing of it is printed). A second BeginDoc while one is open is refused.
    virtual void BeginDoc() = 0;
    virtual void NewPage() = 0;
    virtual void EndDoc() = 0;
    virtual void Abort() = 0;
    virtual bool Printing() = 0;
    // The drawing font; its pixel height counts at 96 pixels per inch, so the point size is kept.
    virtual void SetFont(const TFont& font) = 0;
    // Text with its top-left corner at (x, y) printer pixels of the current page.
    virtual void TextOut(int x, int y, const std::string& text) = 0;

    // Makes the named printer the user's default printer, for every program and beyond this run.
    // Returns false, changing nothing, when no printer of that name exists.
    virtual bool MakeSystemDefault(const std::string& name) = 0;
};

// The printer object of a program without printing support: a system without printers that
// cannot print.
std::shared_ptr<TPrinter> MakeNoPrinter();

// Point size of a font whose height is given in pixels at 96 pixels per inch.
inline double FontPointSize(const TFont& font) {
    return font.HeightPx * 72.0 / 96.0;
}

}  // namespace dkf
