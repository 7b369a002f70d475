/*
 * Supplies a printer object that lists no printers and refuses to print. Calls that would measure
 * the surface or produce output end in Fail, which picks its message by whether an output file has
 * been set.
 */
#include "platform/Printer.h"

namespace dkf {

namespace {

// The printer object of a program that has no printing support installed: no printers, and
// nothing can be printed or written.
class TNoPrinter final : public TPrinter {
public:
    std::vector<std::string> Printers() override { return {}; }
    void SetPrinterIndex(int index) override {
        // Binding to the default is accepted although there is none; the error comes later, from
        // the calls that need a printer.
        if (index != -1) throw EPrinter(kPrinterIndexOutOfRange);
    }
    std::string PrinterName() override { return {}; }
    void SetOutputFile(const std::string& path) override { outputFile_ = path; }
    std::string OutputFile() override { return outputFile_; }
    int LogPixelsX() override { Fail(); }
    int LogPixelsY() override { Fail(); }
    void SetTitle(const std::string&) override {}
    void BeginDoc() override { Fail(); }
    void NewPage() override { Fail(); }
    void EndDoc() override { Fail(); }
    // BeginDoc throws, so no document is ever open and there is nothing to discard.
    void Abort() override {}
    bool Printing() override { return false; }
    void SetFont(const TFont&) override {}
    void TextOut(int, int, const std::string&) override { Fail(); }
    bool MakeSystemDefault(const std::string&) override { return false; }

private:
    // Being noreturn lets the methods that return int consist of this call alone.
    [[noreturn]] void Fail() {
        if (outputFile_.empty()) throw EPrinter(kNoDefaultPrinter);
        throw EPrinter("PDF output is not available in this program");
    }
    std::string outputFile_;
};

}  // namespace

std::shared_ptr<TPrinter> MakeNoPrinter() {
    return std::make_shared<TNoPrinter>();
}

}  // namespace dkf
