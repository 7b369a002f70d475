// Record numbers, their request digits and display, the hour before a readout's start; where
// each readout kind ends, and the step-back cursor, as the meter sees them selected.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "FormFixture.h"
#include "archive/Addressing.h"
#include "archive/Readout.h"
#include "platform/DateUtils.h"

namespace dkf {
namespace {

TEST(RecordArithmetic, NumbersDigitsAndDisplay) {
    struct Case {
        int month, day, hour;
        Integer record;
        const char* digits;
        const char* text;
    };
    const Case cases[] = {
        {3, 15, 7, 1831, "1831", "07:15-03"},   {1, 1, 0, 0, "0000", "00:01-01"},
        {12, 31, 23, 8927, "8927", "23:31-12"}, {2, 29, 0, 1416, "1416", "00:29-02"},
        {3, 1, 0, 1488, "1488", "00:01-03"},    {4, 31, 23, 2975, "2975", "23:31-04"},
        {1, 1, 9, 9, "0009", "09:01-01"},       {1, 5, 10, 106, "0106", "10:05-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Integer n = RecordNumber(c.month, c.day, c.hour);
        EXPECT_EQ(n, c.record);
        const auto d = RecordDigits(n);
        EXPECT_EQ(std::string({char(d[0]), char(d[1]), char(d[2]), char(d[3])}), c.digits);
        EXPECT_EQ(DecodeRecord(n), (std::array<Integer, 3>{c.month, c.day, c.hour}));
        EXPECT_EQ(RecordText(n), c.text);
    }
}

TEST(RecordArithmetic, HourBeforeTheStartIn16Bits) {
    struct Case {
        TDateTime start;
        Word record;
    };
    const Case cases[] = {
        {EncodeDateTime(2017, 3, 15, 10, 20), 1833},   // 15 March, hour 9
        {EncodeDateTime(2017, 1, 1, 0, 30), 65535},    // no record
        {EncodeDateTime(2017, 5, 1, 0, 10), 2975},     // 31 April 23:00, never read
        {EncodeDateTime(2016, 12, 31, 23, 59), 8926},  // seconds and minutes do not count
        {EncodeDateTime(2017, 3, 1, 0, 0), 1487},
    };
    for (const Case& c : cases) EXPECT_EQ(HourBeforeRecord(c.start), c.record);
}

struct Moment {
    int year, month, day, hour, minute;
};

struct EndCase {
    const char* name;
    Moment now;  // the program's clock and the meter's
    ReadoutKind kind;
    Moment start;  // the held period start (minute unused)
    int readings;  // readings taken, one a day or one an hour from the start
    // The operator stops the readout at its last reading to show that it would have gone on.
    bool stopped;
    Word year;  // year of the last record read
};

std::ostream& operator<<(std::ostream& os, const EndCase& c) {
    return os << c.name;
}

class ReadoutEnd : public dkftest::LineFixture, public ::testing::WithParamInterface<EndCase> {};

TEST_P(ReadoutEnd, SelectsEveryRecordUpToTheLast) {
    const EndCase& c = GetParam();
    const bool daily = c.kind == ReadoutKind::Day;
    SetMoment(c.now.year, c.now.month, c.now.day, c.now.hour, c.now.minute);
    Connect();
    HoldStart(c.start.year, c.start.month, c.start.day, c.start.hour);

    std::vector<int> records;
    std::string last;
    TDateTime at = EncodeDateTime(c.start.year, c.start.month, c.start.day, c.start.hour, 0);
    for (int i = 0; i < c.readings; ++i) {
        Word y, m, d, h, mi, s, ms;
        DecodeDateTime(at, y, m, d, h, mi, s, ms);
        records.push_back(Record(m, d, h));
        last = Position(m, d, h);
        at = daily ? IncHour(at, 1) : IncDay(at, 1);
    }
    TButton& button = daily ? form().ButtonS : form().ButtonM;
    bool stopped = false;
    if (c.stopped) {
        loop().SetPumpHook([&] {
            if (!stopped && Reading(last)) {
                stopped = true;
                button.Click();
            }
        });
    }
    button.Click();
    loop().SetPumpHook(nullptr);

    EXPECT_EQ(stopped, c.stopped);
    EXPECT_EQ(SelectedRecords(), records);
    EXPECT_EQ(form().e_DATA.Text(), last);
    const ReadoutResult r = form().Readout().Result();
    EXPECT_EQ(r.lastReading, c.readings - 1);
    EXPECT_EQ(r.year, c.year);
    char totals[32];
    std::snprintf(totals, sizeof totals, daily ? "За %02d ч " : "За %02d дн", c.readings - 1);
    EXPECT_EQ(form().StringGrid1.Cells(0, c.readings + 1), totals);
    EXPECT_TRUE(loop().ShownErrors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Readouts, ReadoutEnd,
    ::testing::Values(
        // The last hour read is the last one that ended before the readout started.
        EndCase{"DayEndsAtTheLastHourEndedBeforeItsStart",
                {2024, 3, 15, 10, 20},
                ReadoutKind::Day,
                {2024, 3, 15, 7, 0},
                3,
                false,
                2024},
        // In the first hour of a year the hour before has no record number (65535), and in the
        // first hour of May it is 31 April's last: neither is ever read, so the day runs on.
        EndCase{"DayStartedInTheFirstHourOfAYearRunsOn",
                {2025, 1, 1, 0, 5},
                ReadoutKind::Day,
                {2024, 12, 31, 22, 0},
                4,
                true,
                2025},
        EndCase{"DayStartedInTheFirstHourOfMayRunsOn",
                {2024, 5, 1, 0, 5},
                ReadoutKind::Day,
                {2024, 4, 30, 22, 0},
                4,
                true,
                2024},
        // The archive has no year: a month of an earlier year ends at today's day and month.
        EndCase{"MonthEndsAtTodaysDayWhateverTheYear",
                {2017, 3, 20, 10, 20},
                ReadoutKind::Month,
                {2016, 3, 15, 5, 0},
                6,
                false,
                2016}),
    [](const auto& info) { return std::string(info.param.name); });

using StepBack = dkftest::LineFixture;

// An empty daily record is replaced by the nearest earlier hour of the day before that holds
// data. That cursor counts its own hours, and reaching today's day does not end the readout.
TEST_F(StepBack, CountsItsOwnHoursAndNeverEndsTheReadout) {
    // Today is 11 March; the month read is last year's from the 12th at 00:00.
    app().SetNow(EncodeDateTime(2024, 3, 11, 10, 20));
    Connect();
    meter().setEmpty(3, 12, 0);
    meter().setEmpty(3, 11, 23);
    HoldStart(2023, 3, 12, 0);
    bool stopped = false;
    loop().SetPumpHook([&] {
        if (!stopped && Reading(Position(3, 13, 0))) {
            stopped = true;
            form().ButtonM.Click();
        }
    });
    form().ButtonM.Click();
    loop().SetPumpHook(nullptr);

    ASSERT_TRUE(stopped);
    EXPECT_EQ(SelectedRecords(), (std::vector<int>{Record(3, 12, 0), Record(3, 11, 23),
                                                   Record(3, 11, 22), Record(3, 13, 0)}));
    const ReadoutResult r = form().Readout().Result();
    EXPECT_EQ(r.lastReading, 1);
    // The reading of the 12th is the 11th's 22:00 record.
    char volume[32];
    std::snprintf(volume, sizeof volume, "%*.*f", 8, 7,
                  static_cast<double>(static_cast<float>(meter().record(3, 11, 22).direct)));
    EXPECT_EQ(form().StringGrid1.Cells(0, 2), "   12-03");
    EXPECT_EQ(form().StringGrid1.Cells(1, 1), volume);
    EXPECT_EQ(form().StringGrid1.Cells(0, 3), "За 01 дн");
}

}  // namespace
}  // namespace dkf
