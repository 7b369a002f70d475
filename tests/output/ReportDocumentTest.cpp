// The report document against golden pages, its failures and its field arithmetic.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>

#include "ReportFixtures.h"
#include "output/ReportDocument.h"
#include "platform/SysUtils.h"

namespace dkf {
namespace {

using test::MakeReadout;
using test::ReadoutCase;

// Counts the characters of UTF-8 text by leaving out continuation bytes, which have the form
// 10xxxxxx. "За" is four bytes, two of them continuation bytes, so the result is 2.
size_t CodePoints(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::string GoldenPath(const std::string& name) {
    return std::string(DKF_OUTPUT_GOLDEN_DIR) + "/" + name + ".txt";
}

// Golden files hold the pages one after another, 87 lines each. DKF_UPDATE_GOLDEN=1 rewrites
// them (review the difference before committing).
void ExpectGolden(const std::string& name, const ReportDocument& doc) {
    // Any value of the variable counts, even an empty one, because only its presence is tested.
    // GTEST_SKIP returns from this helper alone, so the caller's width checks still run.
    if (std::getenv("DKF_UPDATE_GOLDEN") != nullptr) {
        std::ofstream out(GoldenPath(name));
        for (const auto& page : doc.pages)
            for (const auto& line : page) out << line << '\n';
        GTEST_SKIP() << "rewrote " << GoldenPath(name);
    }
    std::ifstream in(GoldenPath(name));
    ASSERT_TRUE(in) << GoldenPath(name);
    std::vector<std::string> golden;
    for (std::string line; std::getline(in, line);) golden.push_back(line);
    // Checked before the division, which would silently drop an incomplete last page. Two pages
    // are 174 lines, and 174 / 87 = 2.
    ASSERT_EQ(golden.size() % ReportDocument::kLinesPerPage, 0u);
    ASSERT_EQ(doc.pages.size(), golden.size() / ReportDocument::kLinesPerPage);
    for (size_t p = 0; p < doc.pages.size(); ++p) {
        ASSERT_EQ(doc.pages[p].size(), static_cast<size_t>(ReportDocument::kLinesPerPage));
        for (size_t k = 0; k < doc.pages[p].size(); ++k)
            EXPECT_EQ(doc.pages[p][k], golden[p * ReportDocument::kLinesPerPage + k])
                << name << ": page " << p + 1 << ", line " << k;
    }
}

// Pages and lines in wide count from 0, whereas the failure messages print the page number from 1.
struct GoldenCase {
    const char* name;
    ReadoutCase readout;
    // Lines longer than the box (page, line, length); every other line is 101 characters.
    std::vector<std::array<size_t, 3>> wide;
};

// The defaults of ReadoutCase are the 31-day month, March 2017, and the builders below change only
// what differs from it.
ReadoutCase Monthly31() {
    return {};
}
// The month length and the last record change together, so that the shorter month is a complete
// one.
ReadoutCase February2017() {
    ReadoutCase s;
    s.days = 28;
    s.month = 2;
    s.lastRecord = 28;
    return s;
}
ReadoutCase Daily() {
    ReadoutCase s;
    s.daily = true;
    s.startHour = 5;
    s.lastRecord = 24;
    return s;
}
ReadoutCase Reverse() {
    ReadoutCase s = February2017();
    s.direct = false;
    return s;
}
// The month keeps its 31 days while the records end at 10, which leaves rows in the table without
// a record.
ReadoutCase StoppedAt10() {
    ReadoutCase s;
    s.lastRecord = 10;
    return s;
}
// One character more than the default " 4711", which is five wide, so the lines that hold the
// serial grow from 101 to 102 characters.
ReadoutCase SixDigitSerial() {
    ReadoutCase s = Monthly31();
    s.serial = "123456";
    return s;
}

void PrintTo(const GoldenCase& c, std::ostream* os) {
    *os << c.name;
}

class ReportGolden : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(ReportGolden, PagesMatchLineByLine) {
    const GoldenCase& c = GetParam();
    const ReportDocument doc = MakeReport(MakeReadout(c.readout));
    ExpectGolden(c.name, doc);
    // Measured in code points, since a Cyrillic letter takes two bytes and a byte count would
    // differ from line to line.
    for (size_t p = 0; p < doc.pages.size(); ++p) {
        for (size_t k = 0; k < doc.pages[p].size(); ++k) {
            size_t width = kReportLineWidth;
            for (const auto& w : c.wide)
                if (w[0] == p && w[1] == k) width = w[2];
            EXPECT_EQ(CodePoints(doc.pages[p][k]), width) << "page " << p + 1 << ", line " << k;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Reports, ReportGolden,
                         ::testing::Values(GoldenCase{"monthly_31_days", Monthly31(), {}},
                                           GoldenCase{"monthly_28_days", February2017(), {}},
                                           GoldenCase{"daily", Daily(), {}},
                                           GoldenCase{"reverse", Reverse(), {}},
                                           GoldenCase{"stopped_at_10", StoppedAt10(), {}},
                                           GoldenCase{"six_digit_serial",
                                                      SixDigitSerial(),
                                                      {{0, 27, 102}, {1, 4, 102}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReportDocument, MonthlyTablePageStopsAtTheShownRows) {
    // 31 days: rows 2..33 at body lines 10..72, rule at 73. 28 days: rows 2..30 at 10..66, a rule
    // at 67, blank from 68.
    const ReportDocument m31 = MakeReport(MakeReadout(Monthly31()));
    const auto& t31 = m31.pages.at(1);
    EXPECT_NE(t31[72].find("За 31 дн"), std::string::npos);
    EXPECT_EQ(t31[73], kRuleLine);
    EXPECT_EQ(t31[74], kBlankLine);

    const ReportDocument m28 = MakeReport(MakeReadout(February2017()));
    const auto& t28 = m28.pages.at(1);
    EXPECT_NE(t28[66].find("За 28 дн"), std::string::npos);  // row 30, the last shown
    EXPECT_EQ(t28[67], kRuleLine);
    // Ends at 85, so the last of the page's 87 lines, number 86, is left out of the blank check.
    for (int k = 68; k <= 85; ++k) EXPECT_EQ(t28[static_cast<size_t>(k)], kBlankLine) << k;
}

TEST(ReportDocument, DailyTablePageAlwaysShowsRows2To26) {
    ReadoutCase s = Daily();
    s.days = 28;  // the row count of February does not bound a daily page
    const ReportDocument doc = MakeReport(MakeReadout(s));
    ASSERT_EQ(doc.pages.size(), 1u);
    const auto& t = doc.pages[0];
    EXPECT_NE(t[10].find("|        1  |"), std::string::npos);
    EXPECT_NE(t[56].find("|       24  |"), std::string::npos);
    EXPECT_NE(t[58].find("За 24 ч "), std::string::npos);
    EXPECT_EQ(t[59], kRuleLine);
    EXPECT_EQ(t[60], kBlankLine);
}

// The blanks that pad the serial and the dates are part of the expected name, so trimming any
// field would change it.
TEST(ReportDocument, SuggestedNameKeepsEveryBlank) {
    EXPECT_EQ(SuggestedDocumentName(MakeReadout(Monthly31())),
              "Otchet_po_DKF_N_ 4711_c_   01-03_do_   31-03  2017");
    EXPECT_EQ(SuggestedDocumentName(MakeReadout(February2017())),
              "Otchet_po_DKF_N_ 4711_c_   01-02_do_   28-02  2017");
    // A daily readout leaves row KOLDNE + 1 empty.
    EXPECT_EQ(SuggestedDocumentName(MakeReadout(Daily())),
              "Otchet_po_DKF_N_ 4711_c_       1_do_  2017");
    // A month length past any row names no end day.
    ReportInputs huge = MakeReadout(Monthly31());
    // Adding 1 to the largest integer would overflow, so the row after the month must be ruled out
    // before it is computed. The end day is then left empty, as for a daily readout.
    huge.daysInMonth = std::numeric_limits<Integer>::max();
    EXPECT_EQ(SuggestedDocumentName(huge), "Otchet_po_DKF_N_ 4711_c_   01-03_do_  2017");
}

// spoil changes a report input that is otherwise valid, so the message can be traced to that one
// change.
struct BadInput {
    const char* what;
    ReadoutCase readout;
    std::function<void(ReportInputs&)> spoil;
    const char* message;  // empty: the report is made
};

void PrintTo(const BadInput& c, std::ostream* os) {
    *os << c.what;
}

class ReportConversion : public ::testing::TestWithParam<BadInput> {};

TEST_P(ReportConversion, StopsAtTheFirstTextThatIsNoNumber) {
    const BadInput& c = GetParam();
    ReportInputs in = MakeReadout(c.readout);
    c.spoil(in);
    // Cases with an empty message spoil a cell the report does not use, and prove that it is not
    // converted.
    if (std::string(c.message).empty()) {
        EXPECT_NO_THROW(MakeReport(in));
        return;
    }
    try {
        // Reaching FAIL means that no error was thrown. An exception of another type is not caught
        // here, so googletest reports it as a failure too.
        MakeReport(in);
        FAIL() << "no error";
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), c.message);
    }
}

// The column comes before the row, as in the grid itself: (4, 32) is column 4 of row 32.
void SetCell(ReportInputs& in, int col, int row, const char* text) {
    in.grid.SetCell(col, row, text);
}

// The row cases mark the edges of what is converted. A daily page ends at row 26, so bad text in
// row 27 is ignored; 28 days end at row 30 (28 + 2), so row 30 fails and row 31 does not. Row 20
// of the report stopped at 10 has no record but is still converted. Messages are compared exactly,
// including the doubled quotes around the serial.
INSTANTIATE_TEST_SUITE_P(
    Cells, ReportConversion,
    ::testing::Values(
        BadInput{"EmptyStartVolume", Monthly31(), [](auto& in) { SetCell(in, 1, 1, ""); },
                 "'' is not a valid floating point value"},
        BadInput{"EndMinutes", Monthly31(), [](auto& in) { SetCell(in, 4, 32, "ab"); },
                 "'ab' is not a valid floating point value"},
        BadInput{"SummaryBeforeTable", Monthly31(),
                 [](auto& in) {
                     // Two bad cells show the order of conversion: the message names row 32, so
                     // the summary is converted before the table rows, although row 2 comes first
                     // in the grid.
                     SetCell(in, 5, 2, "late");
                     SetCell(in, 3, 32, "early");
                 },
                 "'early' is not a valid floating point value"},
        BadInput{"RowWithoutLabel", StoppedAt10(), [](auto& in) { SetCell(in, 2, 20, "x"); },
                 "'x' is not a valid floating point value"},
        BadInput{"DailyTotal", Daily(), [](auto& in) { SetCell(in, 5, 26, "1:30"); },
                 "'1:30' is not a valid floating point value"},
        BadInput{"DailyRowNotShown", Daily(), [](auto& in) { SetCell(in, 1, 27, "bad"); }, ""},
        BadInput{"MonthlyLastShownRow", February2017(), [](auto& in) { SetCell(in, 1, 30, "bad"); },
                 "'bad' is not a valid floating point value"},
        BadInput{"MonthlyRowNotShown", February2017(), [](auto& in) { SetCell(in, 1, 31, "bad"); },
                 ""},
        BadInput{"Serial", Daily(), [](auto& in) { in.serial = "12a4"; },
                 "''12a4'' is not a valid integer value"},
        BadInput{"CommaIsNoSeparator", Monthly31(), [](auto& in) { SetCell(in, 1, 1, "1,5"); },
                 "'1,5' is not a valid floating point value"},
        // The row after the largest record number is outside the table, not a wrapped index.
        BadInput{"LastRecordAtTheIntegerLimit", Monthly31(),
                 [](auto& in) { in.lastRecord = std::numeric_limits<Integer>::max(); },
                 "'' is not a valid floating point value"}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(ReportDocument, OperatingTimeDifferenceBorrowsAnHour) {
    struct Case {
        double start, end, expected;
    };
    // The digits after the point are minutes, not a decimal fraction. From 1200.50 to 1937.05 the
    // minutes give 5 - 50 = -45, so one of the 737 hours is borrowed and 60 - 45 = 15 minutes
    // remain: 736.15. Going back from 10.30 to 9.45 is 45 minutes, hence -0.45 and not the plain
    // -0.85.
    const Case cases[] = {
        {1200.50, 1201.10, 0.20},  // the plain difference would be 0.60
        {1200.50, 1937.05, 736.15}, {0.59, 1.00, 0.01},   {100.05, 100.05, 0.0},
        {1234.05, 1937.05, 703.00}, {10.30, 9.45, -0.45},  // a counter that went back
        {5.20, 7.40, 2.20},
    };
    for (const Case& c : cases) {
        // Both sides are compared as formatted text with two decimals, so tiny rounding errors in
        // the doubles do not matter.
        EXPECT_EQ(TimeField(OperatingTimeDifference(c.start, c.end)), TimeField(c.expected))
            << c.start << " -> " << c.end;
    }
}

// Volumes are padded to 13 characters, times to 8 and the meter number to 5. A longer value keeps
// all its digits and widens the field: 12345678901.250 takes 15 characters and 123456 takes 6.
TEST(ReportDocument, FieldsAreRightAlignedAndNeverCut) {
    EXPECT_EQ(VolumeField(5.1784), "        5.178");  // rounded to 3 decimals
    EXPECT_EQ(VolumeField(2.0006), "        2.001");
    EXPECT_EQ(VolumeField(-1.5), "       -1.500");
    EXPECT_EQ(VolumeField(12345678901.25), "12345678901.250");
    EXPECT_EQ(TimeField(1234.05), " 1234.05");
    EXPECT_EQ(TimeField(123456789.5), "123456789.50");
    EXPECT_EQ(MeterNumberField(" 4711"), " 4711");
    EXPECT_EQ(MeterNumberField("123456"), "123456");
}

}  // namespace
}  // namespace dkf
