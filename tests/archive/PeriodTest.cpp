// The period controls: spinner steps over month and year ends, hour wrap-arounds, what the
// recomputation shows, and the lock while a readout runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <tuple>

#include "FormFixture.h"
#include "archive/Period.h"
#include "archive/Readout.h"
#include "platform/DateUtils.h"

namespace dkf {
namespace {

using dkftest::FormFixture;
using dkftest::LineFixture;

// Drives the period controls of a main window and compares the picker, the text fields, the
// spinner positions, the grid and the readout result with an expected start. HoldStart first fixes
// a date and an hour; a simulated press, typed text or picker event then runs the window's
// handlers, which recompute the start and rewrite those outputs. Date and hour are held apart, the
// hour in UpDown5, so an hour step over midnight has to change both. One test calls the handlers
// from the pump hook in the middle of a daily readout, where they must refuse, and the last one
// checks the date arithmetic without a window.
struct Held {
    int year, month, day, hour;
};

enum class Spinner { Year, Month, Day, Hour };
// None releases the button without a press before it, so the handler runs with the spinner's
// position unchanged.
enum class Press { Up, Down, None, RightButton };

struct StepCase {
    const char* name;
    Held start;
    Spinner spinner;
    Press press;
    Held expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure;
// without it the parameter would appear as a dump of bytes.
std::ostream& operator<<(std::ostream& os, const StepCase& c) {
    return os << c.name;
}

class PeriodStep : public FormFixture, public ::testing::WithParamInterface<StepCase> {
protected:
    TUpDown& Control(Spinner s) {
        switch (s) {
            case Spinner::Year:
                return form().UpDown2;
            case Spinner::Month:
                return form().UpDown3;
            case Spinner::Day:
                return form().UpDown4;
            case Spinner::Hour:
                // Hour leaves the switch for the final return, so each path through the function
                // returns a control.
                break;
        }
        return form().UpDown5;
    }
};

TEST_P(PeriodStep, LandsOnTheExpectedStartAndRecomputes) {
    const StepCase& c = GetParam();
    HoldStart(c.start.year, c.start.month, c.start.day, c.start.hour);
    TUpDown& spinner = Control(c.spinner);
    switch (c.press) {
        case Press::Up:
            spinner.UserPress(true);
            spinner.UserRelease();
            break;
        case Press::Down:
            spinner.UserPress(false);
            spinner.UserRelease();
            break;
        case Press::None:
            spinner.UserRelease();
            break;
        case Press::RightButton:
            spinner.UserPress(true, TMouseButton::mbRight);
            spinner.UserRelease(TMouseButton::mbRight);
            break;
    }

    const Held& e = c.expected;
    auto& f = form();
    EXPECT_EQ(f.DateTimePicker1.Date(), EncodeDate(e.year, e.month, e.day));
    EXPECT_EQ(f.god.Text(), std::to_string(e.year));
    EXPECT_EQ(f.mes12.Text(), std::to_string(e.month));
    EXPECT_EQ(f.den31.Text(), std::to_string(e.day));
    EXPECT_EQ(f.cas_poyas.Text(), std::to_string(e.hour));
    EXPECT_EQ(f.UpDown5.Position(), e.hour);
    // The spinner covers 2000 to 2100 only, while the date may lie outside: a start in 1991 shows
    // position 2000, one in 2149 shows 2100.
    EXPECT_EQ(f.UpDown2.Position(), std::clamp(e.year, 2000, 2100));
    EXPECT_EQ(f.UpDown3.Position(), e.month);
    EXPECT_EQ(f.UpDown4.Position(), e.day);
    const int days = DaysInAMonth(e.year, e.month);
    EXPECT_EQ(f.NMEST.Text(), std::to_string(days * 24));
    // A full month needs the heading row, one reading more than it has days, since an interval
    // lies between two readings, and the totals row: 28 + 3 = 31 for February 2017.
    EXPECT_EQ(f.StringGrid1.RowCount(), days + 3);
    // The start record: its position in the field and in the table's first row.
    const std::string start = Position(e.month, e.day, e.hour);
    EXPECT_EQ(f.e_DATA.Text(), start);
    EXPECT_EQ(f.StringGrid1.Cells(0, 1), start);
    const ReadoutResult r = f.Readout().Result();
    EXPECT_EQ(r.daysInMonth, days);
    EXPECT_EQ(r.table.rowCount, days + 3);
    EXPECT_EQ(r.table.Cell(0, 1), start);
    EXPECT_TRUE(f.ButtonM.Enabled());
    EXPECT_TRUE(f.ButtonS.Enabled());
}

// The expected years, months and days follow one rule: forward if the spinner's position ends
// above the held value, otherwise back. A release without a move therefore steps back, and 2100
// pressed up stays at the limit and gives 2099. A held 1990 has its position clamped to 2000,
// above 1990 whichever way it is pressed, so both presses give 1991; 2150 is clamped to 2100 and
// gives 2149. The hour is the exception: an unmoved release leaves it as it is.
INSTANTIATE_TEST_SUITE_P(
    Steps, PeriodStep,
    ::testing::Values(
        StepCase{"Jan31MonthUpShortFebruary",
                 {2017, 1, 31, 0},
                 Spinner::Month,
                 Press::Up,
                 {2017, 2, 28, 0}},
        StepCase{"Jan31MonthUpLeapFebruary",
                 {2016, 1, 31, 5},
                 Spinner::Month,
                 Press::Up,
                 {2016, 2, 29, 5}},
        StepCase{"Mar31MonthDown", {2017, 3, 31, 0}, Spinner::Month, Press::Down, {2017, 2, 28, 0}},
        StepCase{"JanMonthDownIntoLastYear",
                 {2017, 1, 15, 0},
                 Spinner::Month,
                 Press::Down,
                 {2016, 12, 15, 0}},
        StepCase{"DecMonthUpIntoNextYear",
                 {2016, 12, 31, 0},
                 Spinner::Month,
                 Press::Up,
                 {2017, 1, 31, 0}},
        StepCase{"Feb29YearUp", {2016, 2, 29, 0}, Spinner::Year, Press::Up, {2017, 2, 28, 0}},
        StepCase{"Feb29YearDown", {2016, 2, 29, 0}, Spinner::Year, Press::Down, {2015, 2, 28, 0}},
        StepCase{"Year2100CannotGoUp", {2100, 6, 1, 0}, Spinner::Year, Press::Up, {2099, 6, 1, 0}},
        StepCase{"YearBelowRangeUp", {1990, 6, 1, 0}, Spinner::Year, Press::Up, {1991, 6, 1, 0}},
        StepCase{
            "YearBelowRangeDown", {1990, 6, 1, 0}, Spinner::Year, Press::Down, {1991, 6, 1, 0}},
        StepCase{"YearAboveRangeUp", {2150, 6, 1, 0}, Spinner::Year, Press::Up, {2149, 6, 1, 0}},
        StepCase{"Dec31DayUp", {2016, 12, 31, 0}, Spinner::Day, Press::Up, {2017, 1, 1, 0}},
        StepCase{"Jan1DayDown", {2017, 1, 1, 0}, Spinner::Day, Press::Down, {2016, 12, 31, 0}},
        StepCase{"Mar1DayDownLeap", {2016, 3, 1, 0}, Spinner::Day, Press::Down, {2016, 2, 29, 0}},
        StepCase{"Feb28DayUpLeap", {2016, 2, 28, 0}, Spinner::Day, Press::Up, {2016, 2, 29, 0}},
        StepCase{"Hour23UpNextDay", {2016, 12, 31, 23}, Spinner::Hour, Press::Up, {2017, 1, 1, 0}},
        StepCase{
            "Hour0DownPreviousDay", {2016, 3, 1, 0}, Spinner::Hour, Press::Down, {2016, 2, 29, 23}},
        StepCase{"HourUpWithinDay", {2017, 3, 15, 6}, Spinner::Hour, Press::Up, {2017, 3, 15, 7}},
        StepCase{"YearReleaseWithoutMoveStepsBack",
                 {2017, 3, 15, 0},
                 Spinner::Year,
                 Press::None,
                 {2016, 3, 15, 0}},
        StepCase{"MonthRightButtonStepsBack",
                 {2017, 3, 31, 0},
                 Spinner::Month,
                 Press::RightButton,
                 {2017, 2, 28, 0}},
        StepCase{"DayReleaseWithoutMoveStepsBack",
                 {2017, 3, 1, 0},
                 Spinner::Day,
                 Press::None,
                 {2017, 2, 28, 0}},
        StepCase{"HourReleaseWithoutMoveChangesNothing",
                 {2017, 3, 15, 7},
                 Spinner::Hour,
                 Press::None,
                 {2017, 3, 15, 7}}),
    [](const auto& info) { return std::string(info.param.name); });

using PeriodControls = FormFixture;

// The parameterized case for an unmoved hour cannot tell a recomputation from none, as both leave
// the same start. Here a recomputation would write "07:15-03" over the marker.
TEST_F(PeriodControls, HourReleaseWithoutMoveDoesNotRecompute) {
    HoldStart(2017, 3, 15, 7);
    form().StringGrid1.SetCells(0, 1, "marker");
    form().UpDown5.UserRelease();
    EXPECT_EQ(form().StringGrid1.Cells(0, 1), "marker");
}

// A table left by an earlier readout goes back to its empty state, the start in row 1.
TEST_F(PeriodControls, RecomputationShowsTheStartAndEmptiesTheTable) {
    ReadoutResult earlier;
    earlier.table.rowCount = 34;
    // Row 34 lies just below the visible table, whose 34 rows count from the heading at 0. It is
    // filled as well, to check that the reset reaches it.
    for (int row = 1; row <= 34; ++row)
        for (int col = 0; col < 6; ++col) earlier.table.SetCell(col, row, "earlier");
    form().Readout().Show(earlier);

    HoldStart(2017, 3, 15, 7);
    EXPECT_EQ(form().e_DATA.Text(), "07:15-03");
    EXPECT_EQ(form().StringGrid1.RowCount(), 34);
    const ReadoutResult r = form().Readout().Result();
    for (int row = 1; row <= 34; ++row) {
        const std::array<std::string, 6> empty = {row == 1 ? "07:15-03" : "", "0", "0", "0",
                                                  "00", "0"};
        for (int col = 0; col < 6; ++col) {
            EXPECT_EQ(form().StringGrid1.Cells(col, row), empty[col]) << col << "," << row;
            EXPECT_EQ(r.table.Cell(col, row), empty[col]) << col << "," << row;
        }
    }
}

// Setting the text runs the field's change handler, which recomputes from the held date and writes
// 5 back over the typed 12.
TEST_F(PeriodControls, TypedDayYieldsToTheHeldDate) {
    HoldStart(2017, 3, 5, 0);
    form().den31.SetText("12");
    EXPECT_EQ(form().den31.Text(), "5");
    EXPECT_EQ(form().e_DATA.Text(), "00:05-03");
}

// Unlike the day, the hour text is not written back: 9 stays visible although the start is
// computed from UpDown5, still at 4.
TEST_F(PeriodControls, TypedHourTextStaysButTheSpinnerGivesTheHour) {
    HoldStart(2017, 3, 5, 4);
    form().cas_poyas.SetText("9");
    EXPECT_EQ(form().cas_poyas.Text(), "9");
    EXPECT_EQ(form().e_DATA.Text(), "04:05-03");
    EXPECT_EQ(form().StringGrid1.Cells(0, 1), "04:05-03");
}

TEST_F(PeriodControls, YearThatIsNoIntegerShowsTheRuntimeErrorAndChangesNothing) {
    HoldStart(2017, 2, 5, 0);
    form().StringGrid1.SetCells(0, 1, "marker");
    // RunHandler turns the exception of the failed conversion into a shown error that the test can
    // read; a direct call would let it escape into the test.
    RunHandler(loop(), [&] { form().god.SetText("abc"); });
    ASSERT_EQ(loop().ShownErrors().size(), 1u);
    EXPECT_EQ(loop().ShownErrors()[0], "''abc'' is not a valid integer value");
    EXPECT_EQ(form().god.Text(), "abc");
    // The conversion has to fail before any output is touched, so the marker, the position text
    // and the 28 * 24 = 672 hours all survive.
    EXPECT_EQ(form().StringGrid1.Cells(0, 1), "marker");
    EXPECT_EQ(form().e_DATA.Text(), "00:05-02");
    EXPECT_EQ(form().NMEST.Text(), "672");
    // The held date is still 5 February 2017: the next recomputation shows it.
    form().DateTimePicker1Change(&form());
    EXPECT_EQ(form().god.Text(), "2017");
    EXPECT_EQ(form().Readout().Result().daysInMonth, 28);
}

// UserChange moves only the picker's own date. Until the close-up the fields still describe March
// with 744 hours; afterwards they describe February 2016 with 29 * 24 = 696.
TEST_F(PeriodControls, PickerKeyboardChangeIsTakenOverOnlyAtCloseUp) {
    HoldStart(2017, 3, 5, 0);
    form().DateTimePicker1.UserChange(EncodeDate(2016, 2, 10));
    EXPECT_EQ(form().den31.Text(), "5");
    EXPECT_EQ(form().NMEST.Text(), "744");
    EXPECT_EQ(form().e_DATA.Text(), "00:05-03");
    form().DateTimePicker1.UserCloseUp();
    EXPECT_EQ(form().god.Text(), "2016");
    EXPECT_EQ(form().mes12.Text(), "2");
    EXPECT_EQ(form().den31.Text(), "10");
    EXPECT_EQ(form().NMEST.Text(), "696");
    EXPECT_EQ(form().e_DATA.Text(), "00:10-02");
}

// The picker shows 31 January while 5 March is still held. A step from the held date would give 5
// April, so 28 February proves that the handler takes the picker's date before stepping.
TEST_F(PeriodControls, SpinnerReadsThePickerFirst) {
    HoldStart(2017, 3, 5, 0);
    form().DateTimePicker1.UserChange(EncodeDate(2017, 1, 31));
    form().UpDown3.UserPress(true);
    form().UpDown3.UserRelease();
    // 31 January, one month on.
    EXPECT_EQ(form().DateTimePicker1.Date(), EncodeDate(2017, 2, 28));
    EXPECT_EQ(form().den31.Text(), "28");
    EXPECT_EQ(form().e_DATA.Text(), "00:28-02");
}

// Every period handler, reached while a daily readout runs, leaves the period and the readout as
// they were: no recomputation (it would read a record of its own and empty the table), no
// spinner step, no error for a bad year.
using PeriodWhileReading = LineFixture;

TEST_F(PeriodWhileReading, HandlersRefuse) {
    Connect();
    // 07:00 to 09:00, the last hour ended before 10:20.
    HoldStart(2024, 3, 15, 7);
    bool probed = false;
    loop().SetPumpHook([&] {
        // The pump hook runs many times during a readout. The flag limits the probe to one pass,
        // made while the second of three records is being read, and is set first so that a nested
        // pump cannot enter it again.
        if (probed || !Reading(Position(3, 15, 8))) return;
        probed = true;
        auto& f = form();
        for (TUpDown* spinner : {&f.UpDown2, &f.UpDown3, &f.UpDown4, &f.UpDown5}) {
            // Raising the position first makes this a forward step if a handler accepts it.
            // Calling OnMouseUp directly gets past the disabled state of the control, so the
            // handler's own check is what is tested.
            spinner->SetPosition(spinner->Position() + 1);
            spinner->OnMouseUp(&f, TMouseButton::mbLeft, 0, 0, 0);
        }
        f.DateTimePicker1CloseUp(&f);
        f.DateTimePicker1Change(&f);
        // The refusal has to come before the text is converted; otherwise "abc" would add an entry
        // to the shown errors.
        RunHandler(loop(), [&] { f.god.SetText("abc"); });
        f.mes12.SetText("7");
        f.den31.SetText("9");
        f.cas_poyas.SetText("3");
    });
    // Click returns only when the whole readout has ended, so the hook is the one place from which
    // the handlers can be reached while it runs.
    form().ButtonS.Click();
    loop().SetPumpHook(nullptr);

    // Without this check the test would also pass if the hook never met the 08:00 reading and no
    // handler was tried.
    ASSERT_TRUE(probed);
    auto& f = form();
    EXPECT_TRUE(loop().ShownErrors().empty());
    // The records are consecutive, 2 * 744 + 14 * 24 + 7 = 1831 up to 1833. A recomputation during
    // the readout would put another pointer request among them.
    EXPECT_EQ(SelectedRecords(), (std::vector<int>{Record(3, 15, 7), Record(3, 15, 8),
                                                   Record(3, 15, 9)}));
    // Row 3 holds the last reading and is labelled as the second hourly interval; the totals
    // follow in row 4. A recomputation would have emptied both cells.
    EXPECT_EQ(f.StringGrid1.Cells(0, 3), "       2");
    EXPECT_EQ(f.StringGrid1.Cells(0, 4), "За 02 ч ");
    EXPECT_EQ(f.DateTimePicker1.Date(), EncodeDate(2024, 3, 15));
    EXPECT_EQ(f.Readout().Result().daysInMonth, 31);
    // The held start is the one the readout began with: a recomputation now shows it.
    f.UpDown5.SetPosition(7);
    f.DateTimePicker1Change(&f);
    // The texts typed during the readout, "abc", 7 and 9, are overwritten here from the held date.
    EXPECT_EQ(f.god.Text(), "2024");
    EXPECT_EQ(f.mes12.Text(), "3");
    EXPECT_EQ(f.den31.Text(), "15");
    EXPECT_EQ(f.e_DATA.Text(), "07:15-03");
}

TEST(PeriodArithmetic, StepsClampToTheMonthEnd) {
    struct Case {
        TDateTime from;
        PeriodUnit unit;
        bool forward;
        TDateTime to;
    };
    const Case cases[] = {
        {EncodeDate(2016, 1, 31), PeriodUnit::Month, true, EncodeDate(2016, 2, 29)},
        {EncodeDate(2017, 1, 31), PeriodUnit::Month, true, EncodeDate(2017, 2, 28)},
        {EncodeDate(2017, 5, 31), PeriodUnit::Month, false, EncodeDate(2017, 4, 30)},
        {EncodeDate(2016, 2, 29), PeriodUnit::Year, true, EncodeDate(2017, 2, 28)},
        {EncodeDate(2020, 2, 29), PeriodUnit::Year, false, EncodeDate(2019, 2, 28)},
        {EncodeDate(2016, 12, 31), PeriodUnit::Day, true, EncodeDate(2017, 1, 1)},
        {EncodeDate(2016, 3, 1), PeriodUnit::Day, false, EncodeDate(2016, 2, 29)},
    };
    for (const Case& c : cases) EXPECT_EQ(StepPeriod(c.from, c.unit, c.forward), c.to);

    // WrapStartHour corrects the hour in place and returns the days to add to the date: 24 becomes
    // 0 with +1, -1 becomes 23 with -1, and 7 stays with 0.
    for (auto [hour, wrapped, shift] : {std::tuple{24, 0, 1}, {-1, 23, -1}, {7, 7, 0}}) {
        int h = hour;
        EXPECT_EQ(WrapStartHour(h), shift);
        EXPECT_EQ(h, wrapped);
    }
}

}  // namespace
}  // namespace dkf
