// The meter's registers and archive as a model: numbering, texts, and a consumption history that
// behaves like a real one and follows the meter's clock.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "sim/CivilTime.h"
#include "sim/Meter.h"
#include "sim/ValueText.h"

using dkfsim::ArchiveRecord;
using dkfsim::CivilTime;
using dkfsim::Meter;
using dkfsim::MeterConfig;

namespace {

// Fixes the clock, so the model does not depend on the day the tests run.
MeterConfig at(CivilTime now, std::uint64_t seed = 1) {
    MeterConfig c;
    c.now = now;
    c.seed = seed;
    return c;
}

}  // namespace

// Every month takes 31 days of 24 slots, so the number is (month - 1) * 744 + (day - 1) * 24 +
// hour. 15 March 7:00 gives 1488 + 336 + 7 = 1831. Dates that do not exist have slots too: 31
// April 23:00 is 2975.
TEST(MeterModel, RecordNumbers) {
    struct Case {
        int month, day, hour, number;
    } cases[] = {{1, 1, 0, 0},     {3, 15, 7, 1831}, {12, 31, 23, 8927},
                 {2, 29, 0, 1416}, {3, 1, 0, 1488},  {4, 31, 23, 2975}};
    for (const Case& c : cases) {
        EXPECT_EQ(Meter::recordNumber(c.month, c.day, c.hour), c.number);
    }
}

TEST(MeterModel, ValueTextsAreEightCharacters) {
    struct Case {
        std::int64_t litres;
        const char* text;
    } volumes[] = {{0, "   0.000"},         {512250, " 512.250"},     {1234567, "1234.567"},
                   {9999999, "9999.999"},   {12345678, "12345.68"},   {99999996, "100000.0"},
                   {123456789, "123456.8"}, {12345678901, "12345679"}};
    // Litres are shown as cubic metres with up to three decimals, as many as fit in eight
    // characters. 12345678 loses one decimal. 99999996 rounds to 100000.00 with two, which is nine
    // characters, so it drops to one.
    for (const auto& c : volumes) EXPECT_EQ(dkfsim::formatVolume(c.litres), c.text) << c.litres;
    EXPECT_EQ(dkfsim::formatHoursMinutes(1234 * 60 + 5), "01234:05");
    EXPECT_EQ(dkfsim::formatHoursMinutes(0), "00000:00");
    EXPECT_EQ(dkfsim::padValue("10E10"), "   10E10");
}

// Walks the hours from New Year to the clock and compares each cumulative record with the one
// before. The differences are the hourly use, summed by hour of day and by kind of day for the
// checks after the loop.
TEST(MeterModel, ArchiveIsAPlausibleHistoryUpToTheClock) {
    const CivilTime now{2024, 3, 15, 10, 20};  // a Friday
    const Meter meter(at(now));
    ArchiveRecord previous;
    std::map<int, double> byHour;  // hour of day -> litres over the period
    double weekday = 0, weekend = 0;
    int weekdays = 0, weekends = 0;
    // The clock's own hour is left out because it has not ended: at 10:20 the last record is that
    // of 9:00. That makes 74 * 24 + 10 = 1786 hours.
    for (std::int64_t h = CivilTime{2024, 1, 1, 0, 0}.hourIndex(); h < now.hourIndex(); ++h) {
        const CivilTime t = CivilTime::fromHourIndex(h);
        const ArchiveRecord r = meter.record(t.month, t.day, t.hour);
        SCOPED_TRACE(t.toString());
        ASSERT_TRUE(r.filled);
        ASSERT_EQ(r.directVolume.size(), 8u);
        ASSERT_EQ(r.directTime.size(), 8u);
        // Exact comparison works because the number must be the very value its text gives, already
        // rounded.
        EXPECT_EQ(r.direct, std::strtod(r.directVolume.c_str(), nullptr));
        // The first hour has no predecessor; compared with the empty record, its whole register
        // would count as one hour's use.
        if (h > CivilTime{2024, 1, 1, 0, 0}.hourIndex()) {
            ASSERT_GE(r.direct, previous.direct);
            ASSERT_GE(r.reverse, previous.reverse);
            ASSERT_GE(r.directMinutes, previous.directMinutes);
            // Running time cannot grow by more than the hour itself.
            ASSERT_LE(r.directMinutes - previous.directMinutes, 60);
            ASSERT_LE(r.reverseMinutes - previous.reverseMinutes, 60);
            const double used = r.direct - previous.direct;
            byHour[t.hour] += used;
            if (t.weekday() == 0 || t.weekday() == 6) {
                weekend += used;
                ++weekends;
            } else {
                weekday += used;
                ++weekdays;
            }
        }
        previous = r;
    }
    // Quiet nights, busy mornings and evenings, lower weekends.
    EXPECT_LT(byHour[3] * 4, byHour[8]);
    EXPECT_LT(byHour[3] * 4, byHour[19]);
    // Averages per hour are compared, since the period has far more weekday hours than weekend
    // hours.
    EXPECT_LT(weekend / weekends, 0.95 * weekday / weekdays);
    // The meter ran for most of the period.
    const ArchiveRecord first = meter.record(1, 1, 0);
    // Half of the 1786 hours is 53580 minutes.
    EXPECT_GT(previous.directMinutes - first.directMinutes,
              (now.hourIndex() - CivilTime{2024, 1, 1, 0, 0}.hourIndex()) * 60 / 2);
    EXPECT_GT(previous.reverse, first.reverse);  // some backflow happened

    // Hours from the clock's own on hold nothing; so do days a month does not have.
    for (const auto& [m, d, h] :
         {std::tuple{3, 15, 10}, {3, 15, 11}, {3, 16, 0}, {12, 31, 23}, {2, 30, 5}, {4, 31, 0}}) {
        const ArchiveRecord r = meter.record(m, d, h);
        EXPECT_FALSE(r.filled) << m << "-" << d << " " << h;
        EXPECT_EQ(r.direct, 0);
        EXPECT_EQ(r.directMinutes, 0);
    }
}

// At 10:20 the registers must continue the record that ended at 10:00, 20 minutes earlier.
TEST(MeterModel, RegistersRunOnFromTheLastRecord) {
    const Meter meter(at({2024, 3, 15, 10, 20}));
    const ArchiveRecord last = meter.record(3, 15, 9);  // ended at 10:00
    const double volume = std::strtod(meter.text('1')->c_str(), nullptr);
    const double flow = std::strtod(meter.text('4')->c_str(), nullptr);
    EXPECT_GE(volume, last.direct);
    // The flow is per hour, so 20 minutes add a third of it: a flow of 3 adds 1. The tolerance
    // allows for the rounding in the texts.
    EXPECT_NEAR(volume, last.direct + flow * 20 / 60, 0.01);
    EXPECT_GE(std::strtod(meter.text('0')->c_str(), nullptr), last.reverse);
    const std::string time = *meter.text('3');  // "hours.minutes", a number
    const auto dot = time.find('.');
    // The digits after the dot are minutes and not a fraction, so both parts are read as whole
    // numbers: "12.05" is 12 * 60 + 5 = 725 minutes.
    const std::int64_t minutes = std::stoll(time.substr(0, dot)) * 60 + std::stoll(time.substr(dot + 1));
    EXPECT_GE(minutes, last.directMinutes);
    EXPECT_LE(minutes, last.directMinutes + 20);
    const double percent = std::strtod(meter.text('6')->c_str(), nullptr);
    EXPECT_GT(percent, 0);
    EXPECT_LT(percent, 100);
}

// Moving the clock on may add records but must not change earlier ones. The compared hours, noon
// on 1 to 14 March, lie before both clocks.
TEST(MeterModel, HistoryDependsOnSeedNotOnTheClock) {
    const Meter a(at({2024, 3, 15, 10, 20}, 7));
    const Meter later(at({2024, 6, 1, 0, 0}, 7));
    const Meter other(at({2024, 3, 15, 10, 20}, 8));
    for (int day = 1; day <= 14; ++day) {
        EXPECT_EQ(a.record(3, day, 12).directVolume, later.record(3, day, 12).directVolume);
        EXPECT_EQ(a.record(3, day, 12).directTime, later.record(3, day, 12).directTime);
    }
    EXPECT_NE(a.record(3, 1, 12).directVolume, other.record(3, 1, 12).directVolume);
    EXPECT_FALSE(a.record(5, 1, 0).filled);
    EXPECT_TRUE(later.record(5, 1, 0).filled);
}

// With lastYear set, slots this year has not reached hold the hours of 2023. The registers keep
// growing across New Year, so comparing volumes tells which year a slot belongs to.
TEST(MeterModel, LastYearFillsTheRestOfTheRing) {
    MeterConfig config = at({2024, 1, 10, 8, 0});
    config.lastYear = true;
    const Meter meter(config);
    const ArchiveRecord december = meter.record(12, 31, 23);  // 2023
    const ArchiveRecord january = meter.record(1, 1, 0);      // 2024
    EXPECT_TRUE(december.filled);
    EXPECT_LE(december.direct, january.direct);
    // At exactly 8:00 the hour from 8 has only begun, while the hour from 7 has just ended and is
    // already this year's.
    EXPECT_TRUE(meter.record(1, 10, 8).filled);  // not ended this year: 2023's
    EXPECT_LT(meter.record(1, 10, 8).direct, december.direct);
    EXPECT_GT(meter.record(1, 10, 7).direct, january.direct);  // this year's
    EXPECT_FALSE(meter.record(2, 29, 0).filled);               // 2023 had no 29 February
}
