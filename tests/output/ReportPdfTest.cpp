// Reports rendered by the Qt printer object into PDF files, read back with poppler's tools.
#include <gtest/gtest.h>

#include <QPrinterInfo>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "OutputForm.h"
#include "QtTestApp.h"
#include "ReportFixtures.h"
#include "platform/qt/QtClipboard.h"
#include "platform/qt/QtPrinter.h"
#include "platform/qt/QtPrinting.h"
#include "support/TempDir.h"

namespace dkf {
namespace {

using test::MakeReadout;
using test::MakeResult;
using test::ReadoutCase;

// Whitespace runs squeezed to one blank, ends trimmed: how a line compares with pdftotext's.
std::string Squeeze(const std::string& s) {
    // Feeding "  a \t b " gives "a b". A blank is only noted when it is met and written before the
    // next visible character, so leading blanks (out still empty) and trailing blanks never reach
    // the result.
    std::string out;
    bool blank = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

// Gives each page as its squeezed lines. pdftotext ends a page with a form feed, hence the split
// on '\f'. Empty lines and wholly blank pages are dropped here but not in Expected(), so the two
// compare equal only while the document itself has no blank lines.
std::vector<std::vector<std::string>> PdfPages(const std::string& file) {
    const std::string text = dkftest::CommandOutput("pdftotext -layout '" + file + "' -");
    std::vector<std::vector<std::string>> pages;
    std::stringstream all(text);
    for (std::string page; std::getline(all, page, '\f');) {
        std::vector<std::string> lines;
        std::stringstream ps(page);
        for (std::string line; std::getline(ps, line);)
            if (!Squeeze(line).empty()) lines.push_back(Squeeze(line));
        if (!lines.empty()) pages.push_back(lines);
    }
    return pages;
}

class ReportPdf : public dkftest::OutputForm {
protected:
    // The environment is changed before Qt starts, so that the first printer lookup already sees
    // no server.
    static void SetUpTestSuite() {
        // No CUPS server for this program: the system has no printer at all.
        setenv("CUPS_SERVER", "/nonexistent/dkf-cups.sock", 1);
        // Either variable could name a default destination taken over from the shell that runs the
        // tests.
        unsetenv("PRINTER");
        unsetenv("LPDEST");
        dkftest::QtApp::Start();
    }
    static void TearDownTestSuite() { dkftest::QtApp::Stop(); }
    ReportPdf() : OutputForm(MakeQtPrinter()) {}
    // A skip raised in SetUp also keeps the test body from running, so the tests here that never
    // read a PDF back are skipped too.
    void SetUp() override {
        if (!dkftest::HaveProgram("pdftotext"))
            GTEST_SKIP() << "pdftotext is not installed (Debian: poppler-utils)";
    }

    // The document's lines, squeezed.
    static std::vector<std::vector<std::string>> Expected(const ReportInputs& in) {
        std::vector<std::vector<std::string>> pages;
        for (const auto& page : MakeReport(in).pages) {
            std::vector<std::string> lines;
            for (const auto& line : page) lines.push_back(Squeeze(line));
            pages.push_back(lines);
        }
        return pages;
    }

    // Must stay declared before dir_, which is initialised from it.
    test::TempWorkDir work_;
    const std::filesystem::path dir_ = work_.Path();
};

TEST_F(ReportPdf, MonthlyReportIsTwoPagesOfTheDocumentsLines) {
    const std::string file = (dir_ / "month.pdf").string();
    form().SetReportPdfPath(file);
    Show(ReadoutCase{});
    ClickReport();
    ASSERT_TRUE(loop().ShownErrors().empty()) << FirstError();
    // A PDF has a fixed resolution of its own, and the form's two fields have to show that one for
    // both axes.
    EXPECT_EQ(form().Edit2.Text(), std::to_string(QtPrinter::kPdfResolution));
    EXPECT_EQ(form().Edit3.Text(), std::to_string(QtPrinter::kPdfResolution));
    EXPECT_EQ(PdfPages(file), Expected(MakeReadout({})));
    EXPECT_EQ(form().e1_DATA.Text(), "Отчет записан в файл " + file);
}

TEST_F(ReportPdf, DailyReportIsOnePage) {
    const std::string file = (dir_ / "day.pdf").string();
    form().SetReportPdfPath(file);
    ReadoutCase s;
    s.daily = true;
    // Readings 0 to 24 make 24 hourly intervals, with the totals in table row 26.
    s.lastRecord = 24;
    Show(s);
    ClickReport();
    const auto pages = PdfPages(file);
    EXPECT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages, Expected(MakeReadout(s)));
}

TEST_F(ReportPdf, LinesStandAtTheirMillimetresInTheReportFont) {
    const std::string file = (dir_ / "place.pdf").string();
    form().SetReportPdfPath(file);
    Show(ReadoutCase{});
    ClickReport();
    // The box's left edge at 10 mm; line 0 at 10 mm and line 86 at 268 mm from the top.
    const std::string bbox = dkftest::CommandOutput("pdftotext -f 1 -l 1 -bbox '" + file + "' -");
    std::vector<double> xs;
    std::vector<double> ys;
    std::stringstream in(bbox);
    for (std::string line; std::getline(in, line);) {
        if (line.find("<word") == std::string::npos) continue;
        // Keeps only the words that begin a horizontal rule of the box. The page has two of them,
        // its first and last line, and the size check below guards the indexing.
        if (line.find(">+---") == std::string::npos) continue;
        double x = 0;
        double y = 0;
        ASSERT_EQ(sscanf(line.c_str(), " <word xMin=\"%lf\" yMin=\"%lf\"", &x, &y), 2) << line;
        xs.push_back(x);
        ys.push_back(y);
    }
    // PDF coordinates are in points, 72 to the inch: 10 mm is 28.35 pt and 268 mm is 759.69 pt.
    // The tolerance of 1 pt is about 0.35 mm.
    constexpr double kPtPerMm = 72 / 25.4;
    ASSERT_EQ(xs.size(), 2u) << bbox;
    EXPECT_NEAR(xs[0], 10 * kPtPerMm, 0.5);
    EXPECT_NEAR(ys[0], 10 * kPtPerMm, 1.0);
    EXPECT_NEAR(ys[1], 268 * kPtPerMm, 1.0);

    const std::string fonts = dkftest::CommandOutput("pdffonts '" + file + "'");
    // Searched for as a part of the output, because an embedded subset carries a prefix before the
    // font name.
    EXPECT_NE(fonts.find("LiberationMono-Bold"), std::string::npos)
        << "Courier New should resolve to Liberation Mono Bold (fonts-liberation2):\n"
        << fonts;
}

TEST_F(ReportPdf, WithoutAPrinterTheReportIsWrittenToTheWorkingDirectory) {
    // Precondition: with a printer listed, the report would not have to fall back to a file.
    ASSERT_TRUE(printerObject().Printers().empty());
    Show(ReadoutCase{});
    ClickReport();
    ASSERT_TRUE(loop().ShownErrors().empty()) << FirstError();
    // The serial " 4711" loses its leading blank in the name, and the date is the start of the
    // period.
    const auto file = std::filesystem::current_path() / "report-4711-2017-03-01-month.pdf";
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(PdfPages(file.string()).size(), 2u);
    EXPECT_EQ(form().e1_DATA.Text(), "Отчет записан в файл " + file.string());
}

TEST_F(ReportPdf, StoppedReportLeavesTheFileAsItWas) {
    const std::string file = (dir_ / "kept.pdf").string();
    { std::ofstream(file) << "previous report"; }
    form().SetReportPdfPath(file);
    ReadoutResult result = MakeResult({});
    // Row 20 holds reading 19, and column 5 its operating interval, so the conversion fails well
    // inside the table.
    result.table.SetCell(5, 20, "x");
    Show(result, " 4711", true);
    ClickReport();
    EXPECT_EQ(loop().ShownErrors(),
              (std::vector<std::string>{"'x' is not a valid floating point value"}));
    std::ifstream kept(file);
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "previous report");
    // Nothing is left behind but the file itself, and the printer object is idle again.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_FALSE(printerObject().Printing());
}

TEST_F(ReportPdf, NoPrinterAndNoFileIsThePrinterError) {
    QtPrinter p;
    // Index -1 selects no printer. The name may still be asked for and is empty, while asking for
    // a resolution needs a device and throws.
    p.SetPrinterIndex(-1);
    EXPECT_EQ(p.PrinterName(), "");
    try {
        p.LogPixelsX();
        FAIL() << "no error";
    } catch (const EPrinter& e) {
        EXPECT_STREQ(e.what(), kNoDefaultPrinter);
    }
    // With no printer installed even the first index is out of range.
    EXPECT_THROW(p.SetPrinterIndex(0), EPrinter);
}

TEST_F(ReportPdf, SecondDocumentWhileOneIsOpenIsRefused) {
    QtPrinter p;
    p.SetOutputFile((dir_ / "open.pdf").string());
    p.BeginDoc();
    try {
        // The refused call must leave the first document open: the printer still cannot be
        // changed, and Abort() then has a job to drop.
        p.BeginDoc();
        FAIL() << "no error";
    } catch (const EPrinter& e) {
        EXPECT_STREQ(e.what(), kPrintingInProgress);
    }
    EXPECT_THROW(p.SetPrinterIndex(-1), EPrinter);
    p.Abort();
    // An aborted document leaves no file under the requested name.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "open.pdf"));
}

TEST_F(ReportPdf, QtClipboardHoldsTheText) {
    QtClipboard c;
    // The report name holds runs of blanks, which have to come back uncollapsed.
    c.SetAsText("Otchet_po_DKF_N_ 4711_c_   01-03");
    EXPECT_EQ(c.AsText(), "Otchet_po_DKF_N_ 4711_c_   01-03");
}

}  // namespace
}  // namespace dkf
