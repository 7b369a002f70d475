#pragma once
// The printer object on Qt Print Support over CUPS. Printers and the default come from
// QPrinterInfo; the page layout and resolution of the bound printer from QPrinter. A document is
// drawn into a PDF in memory and submitted to CUPS as one job at EndDoc, so an aborted document
// prints nothing. With an output file set, the document is a PDF file instead, written under a
// temporary name and put in place at EndDoc. Needs a QGuiApplication.
#include <QByteArray>
#include <QPageLayout>
#include <memory>
#include <string>

#include "platform/Printer.h"

class QIODevice;
class QPainter;
class QPdfWriter;

namespace dkf {

class QtPrinter final : public TPrinter {
public:
    QtPrinter();
    ~QtPrinter() override;

    std::vector<std::string> Printers() override;
    void SetPrinterIndex(int index) override;
    std::string PrinterName() override { return bound_; }
    void SetOutputFile(const std::string& path) override;
    std::string OutputFile() override { return outputFile_; }
    int LogPixelsX() override;
    int LogPixelsY() override;
    void SetTitle(const std::string& title) override { title_ = title; }
    void SetLandscape(bool landscape) override { landscape_ = landscape; }
    void BeginDoc() override;
    void NewPage() override;
    void EndDoc() override;
    void Abort() override;
    bool Printing() override { return painter_ != nullptr; }
    void SetFont(const TFont& font) override;
    void TextOut(int x, int y, const std::string& text) override;
    bool MakeSystemDefault(const std::string& name) override;

    // A PDF file has no unprintable margins; it is written on A4 at this resolution.
    static constexpr int kPdfResolution = 1200;

private:
    struct Surface {
        QPageLayout layout;
        int resolution = 0;
    };
    Surface TargetSurface();
    void CheckIdle() const;
    void Close();
    void ApplyFont();

    std::string bound_;
    std::string outputFile_;
    TFont font_;  // a QFont only while drawing: none may outlive the application object
    std::string jobPrinter_;
    std::string title_;
    bool landscape_ = false;
    QByteArray jobData_;
    std::unique_ptr<QIODevice> device_;
    std::unique_ptr<QPdfWriter> writer_;
    std::unique_ptr<QPainter> painter_;
};

}  // namespace dkf
