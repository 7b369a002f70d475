// The period controls: spinner steps over month and year ends, hour wrap-arounds, the derived
// values of the recomputation, and the lock while a readout runs.
#include <gtest/gtest.h>

#include "FormFixture.h"
#include "archive/Period.h"
#include "platform/DateUtils.h"

namespace dkf {
namespace {

using dkftest::FormFixture;

struct Held {
    int year, month, day, hour;
};

enum class Spinner { Year, Month, Day, Hour };
enum class Press { Up, Down, None, RightButton };

struct StepCase {
    const char* name;
    Held start;
    Spinner spinner;
    Press press;
    Held expected;
};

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
    const auto& f = form();
    EXPECT_EQ(f.DateTimePicker1.Date(), EncodeDate(e.year, e.month, e.day));
    EXPECT_EQ(myDate, EncodeDate(e.year, e.month, e.day));
    EXPECT_EQ(f.god.Text(), std::to_string(e.year));
    EXPECT_EQ(f.mes12.Text(), std::to_string(e.month));
    EXPECT_EQ(f.den31.Text(), std::to_string(e.day));
    EXPECT_EQ(f.cas_poyas.Text(), std::to_string(e.hour));
    EXPECT_EQ(f.UpDown5.Position(), e.hour);
    EXPECT_EQ(f.UpDown2.Position(), std::clamp(e.year, 2000, 2100));
    EXPECT_EQ(f.UpDown3.Position(), e.month);
    EXPECT_EQ(f.UpDown4.Position(), e.day);
    const int days = DaysInAMonth(e.year, e.month);
    EXPECT_EQ(KOLDNE, days);
    EXPECT_EQ(f.NMEST.Text(), std::to_string(days * 24));
    EXPECT_EQ(f.StringGrid1.RowCount(), days + 3);
    const int record = (e.month - 1) * 744 + (e.day - 1) * 24 + e.hour;
    EXPECT_EQ(f.Arhiv.Tag(), record);
    EXPECT_EQ(CAS, e.hour);
    EXPECT_EQ(DEN, (e.day - 1) * 24);
    EXPECT_EQ(MES, (e.month - 1) * 744);
    EXPECT_EQ(f.StringGrid1.Cells(0, 1), f.e_DATA.Text());
    EXPECT_TRUE(f.ButtonM.Enabled());
    EXPECT_TRUE(f.ButtonS.Enabled());
}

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

using Period = FormFixture;

TEST_F(Period, HourReleaseWithoutMoveDoesNotRecompute) {
    HoldStart(2017, 3, 15, 7);
    form().StringGrid1.SetCells(0, 1, "marker");
    form().UpDown5.UserRelease();
    EXPECT_EQ(form().StringGrid1.Cells(0, 1), "marker");
}

TEST_F(Period, RecomputationDerivesTheStartRecord) {
    HoldStart(2017, 3, 15, 7);
    EXPECT_EQ(DEN, 336);
    EXPECT_EQ(MES, 1488);
    EXPECT_EQ(form().Arhiv.Tag(), 1831);
    EXPECT_EQ(form().e_DATA.Text(), "07:15-03");
    EXPECT_EQ((std::array<Integer, 4>{a1, a2, a3, a4}),
              (std::array<Integer, 4>{0x31, 0x38, 0x33, 0x31}));
    EXPECT_EQ(DATA, (std::array<Integer, 3>{3, 15, 7}));
    // The table is reset to the period start.
    EXPECT_EQ(form().StringGrid1.Cells(0, 1), "07:15-03");
    EXPECT_EQ(form().StringGrid1.Cells(4, 20), "00");
    EXPECT_EQ(form().StringGrid1.Cells(1, 34), "0");
}

TEST_F(Period, TypedDayYieldsToTheHeldDate) {
    HoldStart(2017, 3, 5, 0);
    form().den31.SetText("12");
    EXPECT_EQ(form().den31.Text(), "5");
    EXPECT_EQ(form().Arhiv.Tag(), (3 - 1) * 744 + 4 * 24);
}

TEST_F(Period, TypedHourTextStaysButTheSpinnerGivesTheHour) {
    HoldStart(2017, 3, 5, 4);
    form().cas_poyas.SetText("9");
    EXPECT_EQ(form().cas_poyas.Text(), "9");
    EXPECT_EQ(CAS, 4);
    EXPECT_EQ(form().Arhiv.Tag(), (3 - 1) * 744 + 4 * 24 + 4);
}

TEST_F(Period, YearThatIsNoIntegerShowsTheRuntimeErrorAndChangesNothing) {
    HoldStart(2017, 3, 5, 0);
    form().StringGrid1.SetCells(0, 1, "marker");
    RunHandler([&] { form().god.SetText("abc"); });
    ASSERT_EQ(loop().ShownErrors().size(), 1u);
    EXPECT_EQ(loop().ShownErrors()[0], "''abc'' is not a valid integer value");
    EXPECT_EQ(form().god.Text(), "abc");
    EXPECT_EQ(form().StringGrid1.Cells(0, 1), "marker");
    EXPECT_EQ(myG, 2017);
}

TEST_F(Period, PickerKeyboardChangeIsTakenOverOnlyAtCloseUp) {
    HoldStart(2017, 3, 5, 0);
    form().DateTimePicker1.UserChange(EncodeDate(2016, 2, 10));
    EXPECT_EQ(form().den31.Text(), "5");
    EXPECT_EQ(form().NMEST.Text(), "744");
    EXPECT_EQ(form().Arhiv.Tag(), (3 - 1) * 744 + 4 * 24);
    form().DateTimePicker1.UserCloseUp();
    EXPECT_EQ(form().god.Text(), "2016");
    EXPECT_EQ(form().mes12.Text(), "2");
    EXPECT_EQ(form().den31.Text(), "10");
    EXPECT_EQ(form().NMEST.Text(), "696");
    EXPECT_EQ(form().Arhiv.Tag(), 744 + 9 * 24);
}

TEST_F(Period, SpinnerReadsThePickerFirst) {
    HoldStart(2017, 3, 5, 0);
    form().DateTimePicker1.UserChange(EncodeDate(2017, 1, 31));
    form().UpDown3.UserPress(true);
    form().UpDown3.UserRelease();
    // 31 January, one month on.
    EXPECT_EQ(form().DateTimePicker1.Date(), EncodeDate(2017, 2, 28));
    EXPECT_EQ(form().den31.Text(), "28");
}

TEST_F(Period, HandlersRefuseWhileAReadoutRuns) {
    HoldStart(2017, 3, 5, 0);
    form().StringGrid1.SetCells(0, 1, "row of the readout");
    flag_B = true;
    form().UpDown3.UserPress(true);
    form().UpDown3.UserRelease();
    form().UpDown5.UserPress(true);
    form().UpDown5.UserRelease();
    form().DateTimePicker1.UserChange(EncodeDate(2016, 1, 1));
    form().DateTimePicker1.UserCloseUp();
    RunHandler([&] { form().god.SetText("abc"); });
    form().den31.SetText("9");
    EXPECT_EQ(myDate, EncodeDate(2017, 3, 5));
    EXPECT_EQ(form().Arhiv.Tag(), (3 - 1) * 744 + 4 * 24);
    EXPECT_EQ(form().StringGrid1.Cells(0, 1), "row of the readout");
    EXPECT_TRUE(loop().ShownErrors().empty());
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

    for (auto [hour, wrapped, shift] : {std::tuple{24, 0, 1}, {-1, 23, -1}, {7, 7, 0}}) {
        int h = hour;
        EXPECT_EQ(WrapStartHour(h), shift);
        EXPECT_EQ(h, wrapped);
    }
}

}  // namespace
}  // namespace dkf
