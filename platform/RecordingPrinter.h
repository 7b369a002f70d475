#pragma once
// A printer object for tests: a configurable list of printers with a system default, and a record
// of every document (bound printer or output file, font, pages of placed text, how it ended) and
// of every call in order. It refuses what the real one refuses.
#include <string>
#include <vector>

#include "platform/Printer.h"

namespace dkf {

class TRecordingPrinter final : public TPrinter {
public:
    struct PlacedText {
        int x = 0;
        int y = 0;
        std::string text;
    };
    struct Document {
        std::string printer;     // bound printer, empty when written to a file
        std::string outputFile;  // PDF file, empty when printed
        std::string title;       // the job's title
        int dpiX = 0;
        int dpiY = 0;
        std::vector<TFont> fonts;  // every font set while the document was open
        std::vector<std::vector<PlacedText>> pages;
        bool ended = false;
        bool aborted = false;
    };

    explicit TRecordingPrinter(std::vector<std::string> names = {}, int systemDefault = -1,
                               int dpiX = 600, int dpiY = 600);

    // The machine's side.
    void SetInstalled(std::vector<std::string> names, int systemDefault);
    void SetResolution(int dpiX, int dpiY);
    // Name of the system default printer, empty when there is none.
    std::string SystemDefault() const;

    const std::vector<Document>& Documents() const { return documents_; }
    // Every call in order: "BeginDoc", "SetFont", "TextOut", "NewPage", "EndDoc", "Abort",
    // "Bind <name>", "OutputFile <path>", "MakeDefault <name>".
    const std::vector<std::string>& Calls() const { return calls_; }
    void ClearRecord();

    std::vector<std::string> Printers() override;
    void SetPrinterIndex(int index) override;
    std::string PrinterName() override;
    void SetOutputFile(const std::string& path) override;
    std::string OutputFile() override;
    int LogPixelsX() override;
    int LogPixelsY() override;
    void SetTitle(const std::string& title) override { title_ = title; }
    void BeginDoc() override;
    void NewPage() override;
    void EndDoc() override;
    void Abort() override;
    bool Printing() override { return printing_; }
    void SetFont(const TFont& font) override;
    void TextOut(int x, int y, const std::string& text) override;
    bool MakeSystemDefault(const std::string& name) override;

private:
    void CheckIdle() const;
    void CheckTarget() const;
    Document& Current();

    std::vector<std::string> names_;
    int systemDefault_;
    int dpiX_;
    int dpiY_;
    std::string bound_;
    std::string outputFile_;
    std::string title_;
    bool printing_ = false;
    std::vector<Document> documents_;
    std::vector<std::string> calls_;
};

}  // namespace dkf
