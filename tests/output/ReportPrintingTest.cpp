// "Отчет" on a recording printer: pages, positions, font, clipboard, failures, PDF fallback and
// the printer choice.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfenv>
#include <filesystem>
#include <fstream>

#include "OutputForm.h"
#include "ReportFixtures.h"
#include "app/HeadlessForm.h"
#include "output/Printing.h"
#include "output/Report.h"
#include "support/TempDir.h"

namespace dkf {
namespace {

using dkftest::OutputForm;
using test::MakeReadout;
using test::MakeResult;
using test::ReadoutCase;

// One day of hourly readings, 0 to 24, starting at 00 h on 1 March. The month length stays 31, so
// the table keeps its 34 rows although the totals already stand in row 26.
ReadoutCase DailyCase() {
    ReadoutCase s;
    s.daily = true;
    s.lastRecord = 24;
    return s;
}

// Compares whole entries, so a call recorded with an argument has to be given with it, as in
// "MakeDefault HP LaserJet".
long CallCount(const TRecordingPrinter& p, const std::string& call) {
    return std::count(p.Calls().begin(), p.Calls().end(), call);
}

// Expected pixels are mm * dpi / 25.4, rounded to nearest. At 300 dpi 139 mm is 1641.73, so 1642;
// at 600 dpi it is 3283.46, so 3283 and not twice 1642. Lines stand 3 mm apart: 10 + 43 * 3 = 139
// and 10 + 86 * 3 = 268.
struct Resolution {
    int dpiX, dpiY;
    int x;       // 10 mm
    int top;     // line 0 at 10 mm
    int middle;  // line 43 at 139 mm
    int bottom;  // line 86 at 268 mm
};

// googletest finds this overload by argument-dependent lookup and uses it to print the parameter,
// instead of dumping the bytes of the struct.
void PrintTo(const Resolution& r, std::ostream* os) {
    *os << r.dpiX << "x" << r.dpiY << " dpi";
}

class ReportOnPrinter : public OutputForm, public ::testing::WithParamInterface<Resolution> {};

TEST_P(ReportOnPrinter, MonthlyIsTwoPagesOf87LinesAtTheMillimetrePositions) {
    const Resolution r = GetParam();
    printer().SetResolution(r.dpiX, r.dpiY);
    Show(ReadoutCase{});
    ClickReport();
    ASSERT_TRUE(loop().ShownErrors().empty()) << FirstError();

    // The hidden fields keep the resolution the report was placed at.
    EXPECT_EQ(form().Edit2.Text(), std::to_string(r.dpiX));
    EXPECT_EQ(form().Edit3.Text(), std::to_string(r.dpiY));
    ASSERT_EQ(printer().Documents().size(), 1u);
    const auto& doc = printer().Documents()[0];
    EXPECT_TRUE(doc.ended);
    EXPECT_FALSE(doc.aborted);
    EXPECT_EQ(doc.printer, "HP LaserJet");
    ASSERT_EQ(doc.fonts.size(), 1u);  // once per document: the face of the report button
    EXPECT_EQ(doc.fonts[0], (TFont{"Courier New", 12, true, clWindowText}));
    // The point size has to be the same at each of the tested resolutions; only the pixel
    // positions change.
    EXPECT_DOUBLE_EQ(FontPointSize(doc.fonts[0]), 9.0);

    // The texts are checked against a document built from the same inputs, the positions against
    // the fixed pixel values of the parameter.
    const ReportDocument expected = MakeReport(MakeReadout({}));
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
                // Catches lines out of order or on top of each other between the three heights
                // checked exactly.
                EXPECT_GT(page[k].y, page[k - 1].y);
            }
        }
    }
    const auto& calls = printer().Calls();
    ASSERT_GE(calls.size(), 5u);
    // The first recorded call is passed over. The four after it fix the order: the output target
    // is set before the job begins, and the font before the first text.
    const std::vector<std::string> head(calls.begin() + 1, calls.begin() + 5);
    EXPECT_EQ(head, (std::vector<std::string>{"OutputFile ", "BeginDoc", "SetFont", "TextOut"}));
    // Two pages need one NewPage, since BeginDoc already opens the first.
    EXPECT_EQ(CallCount(printer(), "NewPage"), 1);
    EXPECT_EQ(calls.back(), "EndDoc");
}

// The case with unequal resolutions fails if the axes are swapped or one resolution is used for
// both.
INSTANTIATE_TEST_SUITE_P(Dpi, ReportOnPrinter,
                         ::testing::Values(Resolution{300, 300, 118, 118, 1642, 3165},
                                           Resolution{600, 600, 236, 236, 3283, 6331},
                                           Resolution{300, 600, 118, 236, 3283, 6331}));

TEST_F(OutputForm, EachReportNamesItselfOnTheClipboard) {
    struct Case {
        const char* what;
        ReadoutCase readout;
        const char* name;
        size_t pages;
    };
    // The name is put together from the serial with its blank, the row labels and the year. The
    // monthly labels are those of rows 2 and 32, "   01-03" and "   31-03"; the label the fixture
    // writes for the next month is overwritten by the totals row. The daily name has the first
    // label, 1 padded to eight places, and no end label.
    const Case cases[] = {
        {"month", ReadoutCase{}, "Otchet_po_DKF_N_ 4711_c_   01-03_do_   31-03  2017", 2},
        {"day", DailyCase(), "Otchet_po_DKF_N_ 4711_c_       1_do_  2017", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the first document would still be that of the case before.
        printer().ClearRecord();
        Show(c.readout);
        ClickReport();
        EXPECT_EQ(clipboard().AsText(), c.name);
        ASSERT_EQ(printer().Documents().size(), 1u);
        const auto& pages = printer().Documents()[0].pages;
        ASSERT_EQ(pages.size(), c.pages);
        EXPECT_EQ(pages[0].size(), 87u);
        EXPECT_EQ(pages[0].front().x, 236);  // 10 mm at 600 dpi
        EXPECT_EQ(pages[0].front().y, 236);
    }
    EXPECT_TRUE(loop().ShownErrors().empty()) << FirstError();
}

TEST_F(OutputForm, FlowIsTakenFromTheRadioButtonsAtReportTime) {
    // The flow the readout asked for does not count; the one chosen when "Отчет" is pressed does.
    for (const bool readoutDirect : {true, false}) {
        SCOPED_TRACE(readoutDirect ? "direct readout, reverse chosen"
                                   : "reverse readout, direct chosen");
        printer().ClearRecord();
        ReadoutCase s;
        s.direct = readoutDirect;
        Show(s);
        (readoutDirect ? form().RadioButton2 : form().RadioButton1).SetChecked(true);
        ClickReport();
        ASSERT_EQ(printer().Documents().size(), 1u);
        // The flow chosen is the opposite of the readout's, so the reverse mark is expected
        // exactly when the readout was direct.
        const bool reverse =
            printer().Documents()[0].pages[0][23].text.find("(реверс)") != std::string::npos;
        EXPECT_EQ(reverse, readoutDirect);
    }
}

TEST_F(OutputForm, WithoutAnIdentifiedMeterNothingAtAllHappens) {
    struct Case {
        const char* what;
        bool identifyFirst;
    };
    for (const Case c :
         {Case{"never identified", false}, Case{"the last identification found no meter", true}}) {
        SCOPED_TRACE(c.what);
        // A readout is on show in both cases, so the missing meter is the only thing that can hold
        // the report back.
        form().Readout().Show(MakeResult({}));
        if (c.identifyFirst) {
            // Identifies a meter first, so that the empty identification after it has a serial to
            // clear back to "0000".
            Show(ReadoutCase{});
            form().ShowIdentification(Identification{});  // what a failed identification shows
        }
        ASSERT_EQ(form().nomerdkf.Text(), "0000");
        clipboard().SetAsText("before");
        // Known texts are planted in the status line and the clipboard, so that even a write of an
        // empty text would be noticed.
        form().e1_DATA.SetText("status");
        printer().ClearRecord();
        ClickReport();
        EXPECT_EQ(clipboard().AsText(), "before");
        EXPECT_TRUE(printer().Calls().empty());
        EXPECT_EQ(form().Edit2.Text(), "");
        EXPECT_EQ(form().e1_DATA.Text(), "status");
        EXPECT_TRUE(loop().ShownErrors().empty()) << FirstError();
    }
}

TEST_F(OutputForm, ConversionErrorAbortsTheJobAndTheNextReportPrints) {
    ReadoutResult result = MakeResult({});
    // The cell is the volume difference of reading 14. The conversion takes a point as the decimal
    // separator and refuses the comma.
    result.table.SetCell(2, 15, "12,5");
    Show(result, " 4711", true);
    ClickReport();
    ASSERT_EQ(loop().ShownErrors(),
              (std::vector<std::string>{"'12,5' is not a valid floating point value"}));
    // The name is on the clipboard already; the begun job is aborted with nothing placed.
    EXPECT_EQ(clipboard().AsText(), "Otchet_po_DKF_N_ 4711_c_   01-03_do_   31-03  2017");
    ASSERT_EQ(printer().Documents().size(), 1u);
    EXPECT_TRUE(printer().Documents()[0].aborted);
    EXPECT_FALSE(printer().Documents()[0].ended);
    // No text is placed although row 15 comes after many good rows: the whole document is made
    // before its first line is printed.
    EXPECT_EQ(CallCount(printer(), "TextOut"), 0);
    EXPECT_FALSE(printer().Printing());

    // Only the cell is mended. The form, printer and meter stay the same, so an aborted job must
    // leave nothing behind that blocks the next one.
    result.table.SetCell(2, 15, "12.5");
    form().Readout().Show(result);
    ClickReport();
    // Shown errors add up over the test, so a count still at one means that the second click
    // raised none.
    EXPECT_EQ(loop().ShownErrors().size(), 1u);
    ASSERT_EQ(printer().Documents().size(), 2u);
    EXPECT_TRUE(printer().Documents()[1].ended);
    EXPECT_EQ(printer().Documents()[1].pages.size(), 2u);
}

TEST_F(OutputForm, DailyReportWithABadSerialBeginsNoJob) {
    // The daily report converts the serial to a number, and that fails after the name has gone to
    // the clipboard but before BeginDoc. The bad cell of the monthly test above is met only once
    // the job has begun, which is why a document is recorded there and none here.
    Show(MakeResult(DailyCase()), "12a4", true);
    ClickReport();
    EXPECT_EQ(loop().ShownErrors(),
              (std::vector<std::string>{"''12a4'' is not a valid integer value"}));
    EXPECT_TRUE(printer().Documents().empty());
    EXPECT_EQ(clipboard().AsText(), "Otchet_po_DKF_N_12a4_c_       1_do_  2017");
}

// Printers without a default: the status line names the way out, no error box, nothing printed;
// once one is chosen in the printer box the same click prints there.
TEST_F(OutputForm, PrintersWithoutADefaultAskForAChoiceOnTheStatusLine) {
    // Index -1 stands for no default. The printer object is bound again afterwards, because the
    // form was set up with another list.
    printer().SetInstalled({"Kyocera", "HP LaserJet"}, -1);
    BindDefaultPrinter(printer());
    Show(ReadoutCase{});
    ClickReport();
    EXPECT_TRUE(loop().ShownErrors().empty()) << loop().ShownErrors().front();
    EXPECT_EQ(form().e1_DATA.Text(), kNoPrinterChosen);
    EXPECT_NE(form().e1_DATA.Text().find("\"Выбор принтера\""), std::string::npos);
    EXPECT_TRUE(printer().Documents().empty());
    // The resolution field stays empty, so the report stopped before it was placed on any device.
    EXPECT_EQ(form().Edit2.Text(), "");

    // Entering the box fills its list, so it has to come before the selection. Item 1 is then "HP
    // LaserJet".
    form().printerall.UserEnter();
    form().printerall.UserSelect(1);
    ClickReport();
    EXPECT_TRUE(loop().ShownErrors().empty());
    ASSERT_EQ(printer().Documents().size(), 1u);
    EXPECT_EQ(printer().Documents()[0].printer, "HP LaserJet");
    EXPECT_TRUE(printer().Documents()[0].ended);
    // The job carries the same name as the clipboard.
    EXPECT_EQ(printer().Documents()[0].title, clipboard().AsText());
}

class InTempDir : public OutputForm {
protected:
    // The expected names start from the unnumbered one, so a report left in the working directory
    // by another test would shift all three.
    test::TempWorkDir dir_;
};

// Without a printer a report goes into a PDF file named after the meter and the period, and an
// earlier report of the same is never written over: the next one is numbered.
TEST_F(InTempDir, WithoutAnyPrinterTheReportGoesToAPdfNamedAfterMeterAndPeriod) {
    printer().SetInstalled({}, -1);
    BindDefaultPrinter(printer());
    Show(ReadoutCase{});
    const auto cwd = std::filesystem::current_path();
    const std::string names[] = {"report-4711-2017-03-01-month.pdf",
                                 "report-4711-2017-03-01-month-2.pdf",
                                 "report-4711-2017-03-01-month-3.pdf"};
    for (size_t i = 0; i < 3; ++i) {
        ClickReport();
        ASSERT_TRUE(loop().ShownErrors().empty()) << FirstError();
        const std::string file = (cwd / names[i]).string();
        // The record is not cleared between rounds, so the document of round i has index i.
        ASSERT_EQ(printer().Documents().size(), i + 1);
        EXPECT_EQ(printer().Documents()[i].outputFile, file);
        EXPECT_TRUE(printer().Documents()[i].ended);
        EXPECT_EQ(form().e1_DATA.Text(), "Отчет записан в файл " + file);
        // Creating the file is what makes the name taken: the next click finds it and moves on to
        // -2, then -3.
        std::ofstream(file) << "written";  // the recording printer writes no file itself
    }
    ReadoutCase day = DailyCase();
    // The hour appears only in the daily name: 1 February at 05 h gives "2017-02-01-05h-day". The
    // new date and kind also make the name free again, so it gets no number.
    day.startHour = 5;
    day.month = 2;
    Show(day);
    ClickReport();
    EXPECT_EQ(printer().Documents().back().outputFile,
              (cwd / "report-4711-2017-02-01-05h-day.pdf").string());
}

TEST_F(OutputForm, ForcedPdfWinsOverThePrinterUntilCleared) {
    form().SetReportPdfPath("/tmp/forced-report.pdf");
    Show(ReadoutCase{});
    ClickReport();
    EXPECT_EQ(form().e1_DATA.Text(), "Отчет записан в файл /tmp/forced-report.pdf");
    // Overwrites the message of the first report, so that the last check can tell an untouched
    // status line from one written again.
    form().e1_DATA.SetText("status");
    form().SetReportPdfPath("");
    ClickReport();
    ASSERT_EQ(printer().Documents().size(), 2u);
    EXPECT_EQ(printer().Documents()[0].outputFile, "/tmp/forced-report.pdf");
    EXPECT_EQ(printer().Documents()[1].outputFile, "");
    EXPECT_EQ(printer().Documents()[1].printer, "HP LaserJet");
    EXPECT_EQ(form().e1_DATA.Text(), "status");  // a printed report says nothing
}

// Two sessions in one process, as with two ports: each reports on its own printer object and
// clipboard, with its own PDF choice.
TEST(ReportSessions, TwoWindowsKeepTheirPrintersClipboardsAndPdfChoiceApart) {
    // Members are initialised in the order of declaration, so the printer and the clipboard have
    // to stand before app, which is built from them.
    struct Session {
        std::shared_ptr<TRecordingPrinter> printer;
        std::shared_ptr<TMemoryClipboard> clipboard = std::make_shared<TMemoryClipboard>();
        HeadlessForm app;
        explicit Session(const std::string& name)
            : printer(std::make_shared<TRecordingPrinter>(std::vector<std::string>{name}, 0)),
              app(HeadlessParts{nullptr, printer, clipboard, nullptr}) {
            BindDefaultPrinter(*printer);
        }
    };
    Session a("A");
    Session b("B");
    // Set for one window before the other reports, so a choice shared between them would send the
    // second window's report into this file.
    a.app.form().SetReportPdfPath("/tmp/a-report.pdf");
    Identification id;
    id.answered = true;
    id.serial = " 4711";
    a.app.form().Readout().Show(MakeResult({}));
    a.app.form().ShowIdentification(id);
    id.serial = "   42";
    b.app.form().Readout().Show(MakeResult(DailyCase()));
    b.app.form().ShowIdentification(id);

    // The window without a PDF path reports first, while the other has a readout and a meter
    // ready, so anything that leaks across shows up in a record that should be empty.
    RunHandler(b.app.loop(), [&] { b.app.form().Button2.Click(); });
    EXPECT_EQ(a.clipboard->AsText(), "");
    EXPECT_TRUE(a.printer->Documents().empty());
    ASSERT_EQ(b.printer->Documents().size(), 1u);
    EXPECT_EQ(b.printer->Documents()[0].printer, "B");  // not into a's PDF file
    EXPECT_EQ(b.clipboard->AsText(), "Otchet_po_DKF_N_   42_c_       1_do_  2017");

    RunHandler(a.app.loop(), [&] { a.app.form().Button2.Click(); });
    ASSERT_EQ(a.printer->Documents().size(), 1u);
    EXPECT_EQ(a.printer->Documents()[0].outputFile, "/tmp/a-report.pdf");
    EXPECT_EQ(a.printer->Documents()[0].pages.size(), 2u);
    // Checked again after the second click, since leaking could also run in the other direction.
    EXPECT_EQ(b.printer->Documents().size(), 1u);
    EXPECT_EQ(b.clipboard->AsText(), "Otchet_po_DKF_N_   42_c_       1_do_  2017");
    EXPECT_TRUE(a.app.loop().ShownErrors().empty());
    EXPECT_TRUE(b.app.loop().ShownErrors().empty());
}

TEST(PdfFileName, ReplacesEverythingUnsafe) {
    // Each blank becomes one underscore and runs are not collapsed: "_c_" and the three blanks
    // after it give four underscores. Letters, digits and hyphens stay.
    EXPECT_EQ(PdfFileName("Otchet_po_DKF_N_ 4711_c_   01-03_do_   31-03  2017"),
              "Otchet_po_DKF_N__4711_c____01-03_do____31-03__2017.pdf");
    // Replacement goes byte by byte: the two Cyrillic letters take two bytes each in UTF-8 and
    // give four underscores. The point before them is kept.
    EXPECT_EQ(PdfFileName("a/b\\c:d*?\"<>|e\nf.за"), "a_b_c_d______e_f.____.pdf");
}

TEST(PrinterCoord, MillimetresToPixelsRoundToNearest) {
    struct Case {
        Integer dpi, mm, px;
    };
    const Case cases[] = {{300, 10, 118},     {300, 268, 3165}, {600, 10, 236}, {600, 268, 6331},
                          {1200, 268, 12661}, {96, 10, 38},     {600, 0, 0}};
    // The rounding mode belongs to the thread and would reach into later tests, so it is put back
    // at the end. The checks in between are EXPECTs, which do not leave the function when they
    // fail.
    const int saved = std::fegetround();
    // The result may not depend on the mode in force. At 96 dpi 10 mm is 37.8 and must give 38
    // even when rounding downward, and at 1200 dpi 268 mm is 12661.4 and must give 12661 even when
    // rounding upward.
    for (const int mode : {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        for (const Case& c : cases) {
            // Each axis uses its own resolution only.
            EXPECT_EQ(PRINTERCOORDX(PrinterPixels{c.dpi, c.dpi * 2}, c.mm), c.px)
                << c.dpi << " dpi, " << c.mm << " mm";
            // With 1 dpi on the other axis, a mix-up would turn 118 into 0.
            EXPECT_EQ(PRINTERCOORDY(PrinterPixels{1, c.dpi}, c.mm), c.px)
                << c.dpi << " dpi, " << c.mm << " mm";
        }
    }
    std::fesetround(saved);
}

TEST_F(OutputForm, PrinterListIsFilledAfreshOnEveryEntry) {
    form().printerall.UserEnter();
    // The second entry must not add the same printers again below the first ones.
    form().printerall.UserEnter();
    EXPECT_EQ(form().printerall.Items(), (std::vector<std::string>{"Kyocera", "HP LaserJet"}));
    EXPECT_EQ(form().printerall.Text(), "Выбор принтера");
}

TEST_F(OutputForm, ChoosingAPrinterMakesItTheDefaultAndTheNextReportGoesThere) {
    // A name of 300 characters has to come through selection, default and job without being cut.
    const std::string longName(300, 'p');
    // The default starts at index 1, so both selections below are real changes.
    printer().SetInstalled({"Kyocera", "HP LaserJet", longName}, 1);
    form().printerall.UserEnter();
    form().printerall.UserSelect(0);
    // The system default and the form's printer object have to move together, or the next report
    // would still go to the old printer.
    EXPECT_EQ(printer().SystemDefault(), "Kyocera");
    EXPECT_EQ(printer().PrinterName(), "Kyocera");
    form().printerall.UserSelect(2);
    EXPECT_EQ(printer().SystemDefault(), longName);

    Show(DailyCase());
    ClickReport();
    ASSERT_EQ(printer().Documents().size(), 1u);
    EXPECT_EQ(printer().Documents()[0].printer, longName);
}

TEST_F(OutputForm, ChoosingAVanishedPrinterChangesNothingButRebinds) {
    form().printerall.UserEnter();
    // The box still lists two printers while the system has one, so the selection below names a
    // printer that is gone.
    printer().SetInstalled({"Kyocera"}, 0);  // the list is stale now
    form().printerall.UserSelect(1);         // "HP LaserJet"
    EXPECT_EQ(CallCount(printer(), "MakeDefault HP LaserJet"), 0);
    EXPECT_EQ(printer().SystemDefault(), "Kyocera");
    // The object had been bound to "HP LaserJet", so the new name shows that it was bound again to
    // the current default.
    EXPECT_EQ(printer().PrinterName(), "Kyocera");
}

}  // namespace
}  // namespace dkf
