/*
 * Checks calendar arithmetic on TDateTime, a number of days since 30 December 1899 whose fraction
 * is the time of day. The step tests encode a date, move it by months or hours and decode it
 * again, so their results also rest on the conversions.
 */
#include <gtest/gtest.h>

#include "platform/DateUtils.h"

namespace dkf {
namespace {

struct Ymd {
    Word y, m, d;
};

Ymd Split(TDateTime t) {
    Ymd r{};
    DecodeDate(t, r.y, r.m, r.d);
    return r;
}

TEST(DateUtils, SerialDaysMatchTheWindowsEpoch) {
    EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
    // 1 January 1900 is day 2; 117 years with 29 leap days add 42734, and 58 more days reach 28
    // February 2017.
    EXPECT_EQ(EncodeDate(2017, 2, 28), 42794.0);
    // 7:59 is 479/1440 of a day, which a double cannot hold exactly, so decoding by plain
    // truncation could yield 7:58.
    const TDateTime t = EncodeDateTime(2016, 3, 15, 7, 59, 0);
    Word h = 0, mi = 0, s = 0, ms = 0;
    DecodeTime(t, h, mi, s, ms);
    EXPECT_EQ(h, 7);
    EXPECT_EQ(mi, 59);
}

TEST(DateUtils, MonthStepsClampToTheMonthEnd) {
    struct Case {
        Ymd from;
        int months;
        Ymd to;
    };
    const Case cases[] = {
        {{2017, 1, 31}, 1, {2017, 2, 28}},  {{2016, 1, 31}, 1, {2016, 2, 29}},
        {{2016, 2, 29}, 12, {2017, 2, 28}}, {{2016, 2, 29}, -12, {2015, 2, 28}},
        {{2016, 12, 15}, 1, {2017, 1, 15}}, {{2017, 1, 15}, -1, {2016, 12, 15}},
    };
    for (const Case& c : cases) {
        const Ymd r = Split(IncMonth(EncodeDate(c.from.y, c.from.m, c.from.d), c.months));
        EXPECT_EQ(r.y, c.to.y) << c.from.y << "-" << c.from.m << "-" << c.from.d;
        EXPECT_EQ(r.m, c.to.m);
        EXPECT_EQ(r.d, c.to.d);
    }
}

TEST(DateUtils, HourStepsCrossMidnightKeepingMinutes) {
    const TDateTime t = IncHour(EncodeDateTime(2016, 12, 31, 23, 59), 1);
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(t, y, m, d, h, mi, s, ms);
    EXPECT_EQ(y, 2017);
    EXPECT_EQ(m, 1);
    EXPECT_EQ(d, 1);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(mi, 59);
    // 2100 divides by 100 but not by 400 and is no leap year; 2000 divides by 400 and is one.
    EXPECT_EQ(DaysInAMonth(2100, 2), 28);
    EXPECT_EQ(DaysInAMonth(2000, 2), 29);
}

}  // namespace
}  // namespace dkf
