// "Отчет" on a recording printer: pages, positions, font, clipboard, failures, PDF fallback and
// the printer choice.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cfenv>
#include <filesystem>

#include "OutputForm.h"
#include "ReportFixtures.h"
#include "output/Printing.h"
#include "platform/SysUtils.h"

namespace dkf {
namespace {

using dkftest::OutputForm;
using test::MakeReadout;
using test::ReadoutCase;

ReadoutCase DailyCase() {
    ReadoutCase s;
    s.daily = true;
    s.lastRecord = 24;
    return s;
}

struct Resolution {
    int dpiX, dpiY;
    int x;       // 10 mm
    int top;     // line 0 at 10 mm
    int middle;  // line 43 at 139 mm
    int bottom;  // line 86 at 268 mm
};

void PrintTo(const Resolution& r, std::ostream* os) {
    *os << r.dpiX << "x" << r.dpiY << " dpi";
}

class ReportOnPrinter : public OutputForm, public ::testing::WithParamInterface<Resolution> {};

TEST_P(ReportOnPrinter, MonthlyIsTwoPagesOf87LinesAtTheMillimetrePositions) {
    const Resolution r = GetParam();
    printer().SetResolution(r.dpiX, r.dpiY);
    const ReportInputs in = MakeReadout({});
    Show(in);
    ClickReport();
    ASSERT_TRUE(loop().ShownErrors().empty()) << loop().ShownErrors().front();

    EXPECT_EQ(form().Edit2.Text(), std::to_string(r.dpiX));
    EXPECT_EQ(form().Edit3.Text(), std::to_string(r.dpiY));
    ASSERT_EQ(printer().Documents().size(), 1u);
    const auto& doc = printer().Documents()[0];
    EXPECT_TRUE(doc.ended);
    EXPECT_FALSE(doc.aborted);
    EXPECT_EQ(doc.printer, "HP LaserJet");
    ASSERT_EQ(doc.fonts.size(), 1u);  // once per document: Button2's font
    EXPECT_EQ(doc.fonts[0], (TFont{"Courier New", 12, true, clWindowText}));
    EXPECT_DOUBLE_EQ(FontPointSize(doc.fonts[0]), 9.0);

    const ReportDocument expected = MakeReport(in);
    ASSERT_EQ(doc.pages.size(), 2u);
    for (size_t p = 0; p < doc.pages.size(); ++p) {
        const auto& page = doc.pages[p];
        ASSERT_EQ(page.size(), 87u);
        EXPECT_EQ(page.front().y, r.top);
        EXPECT_EQ(page[43].y, r.middle);
        EXPECT_EQ(page.back().y, r.bottom);
        for (size_t k = 0; k < page.size(); ++k) {
            EXPECT_EQ(page[k].x, r.x);
            EXPECT_EQ(page[k].text, expected.pages[p][k]);
            if (k > 0) {
                EXPECT_GT(page[k].y, page[k - 1].y);
            }
        }
    }
    const auto& calls = printer().Calls();
    const std::vector<std::string> head(calls.begin() + 1, calls.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{"OutputFile ", "BeginDoc", "SetFont", "TextOut"}));
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "NewPage"), 1);
    EXPECT_EQ(calls.back(), "EndDoc");
}

INSTANTIATE_TEST_SUITE_P(Dpi, ReportOnPrinter,
                         ::testing::Values(Resolution{300, 300, 118, 118, 1642, 3165},
                                           Resolution{600, 600, 236, 236, 3283, 6331},
                                           Resolution{300, 600, 118, 236, 3283, 6331}));

TEST_F(OutputForm, DailyReportIsOnePageAndNamesItselfOnTheClipboard) {
    Show(MakeReadout(DailyCase()));
    ClickReport();
    ASSERT_EQ(printer().Documents().size(), 1u);
    EXPECT_EQ(printer().Documents()[0].pages.size(), 1u);
    EXPECT_EQ(printer().Documents()[0].pages[0].size(), 87u);
    EXPECT_EQ(clipboard().AsText(), "Otchet_po_DKF_N_ 4711_c_       1_do_  2017");
    EXPECT_EQ(PIXELSX, 600);
    EXPECT_EQ(PIXELSY, 600);
}

TEST_F(OutputForm, MonthlyReportNamesItselfOnTheClipboard) {
    Show(MakeReadout({}));
    ClickReport();
    EXPECT_EQ(clipboard().AsText(), "Otchet_po_DKF_N_ 4711_c_   01-03_do_   31-03  2017");
}

TEST_F(OutputForm, ReverseFlowIsTakenFromTheRadioButtonsAtReportTime) {
    Show(MakeReadout({}));
    form().RadioButton2.SetChecked(true);
    ClickReport();
    ASSERT_EQ(printer().Documents().size(), 1u);
    EXPECT_NE(printer().Documents()[0].pages[0][23].text.find("(реверс)"), std::string::npos);
}

TEST_F(OutputForm, NoMeterIdentifiedDoesNothingAtAll) {
    Show(MakeReadout({}));
    form().nomerdkf.SetText("0000");
    clipboard().SetAsText("before");
    DecimalSeparator = ',';
    printer().ClearRecord();
    ClickReport();
    EXPECT_EQ(clipboard().AsText(), "before");
    EXPECT_TRUE(printer().Calls().empty());
    EXPECT_EQ(form().Edit2.Text(), "");
    EXPECT_EQ(DecimalSeparator, ',');
    EXPECT_TRUE(loop().ShownErrors().empty());
    DecimalSeparator = '.';
}

TEST_F(OutputForm, ConversionErrorAbortsTheJobAndTheNextReportPrints) {
    ReportInputs in = MakeReadout({});
    in.grid.SetCell(2, 15, "12,5");
    Show(in);
    ClickReport();
    ASSERT_EQ(loop().ShownErrors(),
              (std::vector<std::string>{"'12,5' is not a valid floating point value"}));
    // The name is on the clipboard already; the begun job is aborted with nothing placed.
    EXPECT_EQ(clipboard().AsText(), SuggestedDocumentName(in));
    ASSERT_EQ(printer().Documents().size(), 1u);
    EXPECT_TRUE(printer().Documents()[0].aborted);
    EXPECT_FALSE(printer().Documents()[0].ended);
    EXPECT_EQ(std::count(printer().Calls().begin(), printer().Calls().end(), "TextOut"), 0);
    EXPECT_FALSE(printer().Printing());

    form().StringGrid1.SetCells(2, 15, "12.5");
    ClickReport();
    EXPECT_EQ(loop().ShownErrors().size(), 1u);
    ASSERT_EQ(printer().Documents().size(), 2u);
    EXPECT_TRUE(printer().Documents()[1].ended);
    EXPECT_EQ(printer().Documents()[1].pages.size(), 2u);
}

TEST_F(OutputForm, DailyReportWithABadSerialBeginsNoJob) {
    Show(MakeReadout(DailyCase()));
    form().nomerdkf.SetText("12a4");
    ClickReport();
    EXPECT_EQ(loop().ShownErrors(),
              (std::vector<std::string>{"''12a4'' is not a valid integer value"}));
    EXPECT_TRUE(printer().Documents().empty());
    EXPECT_EQ(clipboard().AsText(), "Otchet_po_DKF_N_12a4_c_       1_do_  2017");
}

TEST_F(OutputForm, PrintersWithoutADefaultGiveThePrinterError) {
    printer().SetInstalled({"Kyocera"}, -1);
    BindDefaultPrinter();
    Show(MakeReadout({}));
    ClickReport();
    EXPECT_EQ(loop().ShownErrors(), (std::vector<std::string>{kNoDefaultPrinter}));
    EXPECT_TRUE(printer().Documents().empty());
}

class InTempDir : public OutputForm {
protected:
    InTempDir() {
        char tmpl[] = "/tmp/dkf-output-XXXXXX";
        dir_ = mkdtemp(tmpl);
        saved_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    ~InTempDir() override {
        std::filesystem::current_path(saved_);
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path dir_;

private:
    std::filesystem::path saved_;
};

TEST_F(InTempDir, WithoutAnyPrinterTheReportGoesToAPdfNamedAfterTheDocument) {
    printer().SetInstalled({}, -1);
    BindDefaultPrinter();
    Show(MakeReadout({}));
    ClickReport();
    ASSERT_TRUE(loop().ShownErrors().empty()) << loop().ShownErrors().front();
    const std::string file =
        (dir_ / "Otchet_po_DKF_N__4711_c____01-03_do____31-03__2017.pdf").string();
    ASSERT_EQ(printer().Documents().size(), 1u);
    EXPECT_EQ(printer().Documents()[0].outputFile, file);
    EXPECT_TRUE(printer().Documents()[0].ended);
    EXPECT_EQ(form().e1_DATA.Text(), "Отчет записан в файл " + file);
}

TEST_F(OutputForm, ForcedPdfWinsOverThePrinterUntilCleared) {
    SetReportPdfPath("/tmp/forced-report.pdf");
    Show(MakeReadout({}));
    ClickReport();
    EXPECT_EQ(form().e1_DATA.Text(), "Отчет записан в файл /tmp/forced-report.pdf");
    SetReportPdfPath("");
    ClickReport();
    ASSERT_EQ(printer().Documents().size(), 2u);
    EXPECT_EQ(printer().Documents()[0].outputFile, "/tmp/forced-report.pdf");
    EXPECT_EQ(printer().Documents()[1].outputFile, "");
    EXPECT_EQ(printer().Documents()[1].printer, "HP LaserJet");
}

TEST(PdfFileName, ReplacesEverythingUnsafe) {
    EXPECT_EQ(PdfFileName("Otchet_po_DKF_N_ 4711_c_   01-03_do_   31-03  2017"),
              "Otchet_po_DKF_N__4711_c____01-03_do____31-03__2017.pdf");
    EXPECT_EQ(PdfFileName("a/b\\c:d*?\"<>|e\nf.за"), "a_b_c_d______e_f.____.pdf");
}

TEST(PrinterCoord, MillimetresToPixelsRoundToNearest) {
    struct Case {
        Integer dpi, mm, px;
    };
    const Case cases[] = {{300, 10, 118},     {300, 268, 3165}, {600, 10, 236}, {600, 268, 6331},
                          {1200, 268, 12661}, {96, 10, 38},     {600, 0, 0}};
    const int saved = std::fegetround();
    for (const int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        for (const Case& c : cases) {
            PIXELSX = c.dpi;
            PIXELSY = c.dpi * 2;
            EXPECT_EQ(PRINTERCOORDX(c.mm), c.px) << c.dpi << " dpi, " << c.mm << " mm";
            PIXELSY = c.dpi;
            PIXELSX = 1;
            EXPECT_EQ(PRINTERCOORDY(c.mm), c.px) << c.dpi << " dpi, " << c.mm << " mm";
        }
    }
    std::fesetround(saved);
}

TEST_F(OutputForm, PrinterListIsFilledAfreshOnEveryEntry) {
    form().printerall.UserEnter();
    form().printerall.UserEnter();
    EXPECT_EQ(form().printerall.Items(), (std::vector<std::string>{"Kyocera", "HP LaserJet"}));
    EXPECT_EQ(form().printerall.Text(), "Выбор принтера");
}

TEST_F(OutputForm, ChoosingAPrinterMakesItTheDefaultAndTheNextReportGoesThere) {
    const std::string longName(300, 'p');
    printer().SetInstalled({"Kyocera", "HP LaserJet", longName}, 1);
    form().printerall.UserEnter();
    form().printerall.UserSelect(0);
    EXPECT_EQ(printer().SystemDefault(), "Kyocera");
    EXPECT_EQ(printer().PrinterName(), "Kyocera");
    form().printerall.UserSelect(2);
    EXPECT_EQ(printer().SystemDefault(), longName);

    Show(MakeReadout(DailyCase()));
    ClickReport();
    ASSERT_EQ(printer().Documents().size(), 1u);
    EXPECT_EQ(printer().Documents()[0].printer, longName);
}

TEST_F(OutputForm, ChoosingAVanishedPrinterChangesNothingButRebinds) {
    form().printerall.UserEnter();
    printer().SetInstalled({"Kyocera"}, 0);  // the list is stale now
    form().printerall.UserSelect(1);         // "HP LaserJet"
    EXPECT_EQ(
        std::count(printer().Calls().begin(), printer().Calls().end(), "MakeDefault HP LaserJet"),
        0);
    EXPECT_EQ(printer().SystemDefault(), "Kyocera");
    EXPECT_EQ(printer().PrinterName(), "Kyocera");
}

}  // namespace
}  // namespace dkf
