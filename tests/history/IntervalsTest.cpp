// Intervals from the stored records: volumes between two held records, missing where an end is
// not held (never 0), reset where a counter went down; days and months between their start hours;
// the meter's number texts as plain numbers.
#include <gtest/gtest.h>

#include "archive/Addressing.h"
#include "history/Intervals.h"
#include "platform/DateUtils.h"
#include "support/TempDir.h"

namespace {

using dkf::Quality;

dkf::ArchiveReading Reading(int day, int hour, bool volume, const std::string& reply) {
    return {2024, dkf::RecordNumber(3, day, hour), true, volume, reply};
}

TEST(Intervals, MeasuredMissingAndResetHourByHourAndSummedIntoDays) {
    dkf::test::TempWorkDir dir;
    dkf::HistoryStore store(dir.Path() + "/h.sqlite");
    // 1 March: hours 0-3 and 5; hour 4 not held; at hour 3 the meter was replaced (counter back
    // to 0.5). 2 March hour 0 closes the day.
    std::vector<dkf::ArchiveReading> r = {
        Reading(1, 0, true, "100.00"), Reading(1, 0, false, "00010:00"),
        Reading(1, 1, true, "101.25"), Reading(1, 1, false, "00010:50"),
        Reading(1, 2, true, " 102.5"),  Reading(1, 2, false, "00011:50"),
        Reading(1, 3, true, "0.50"),    Reading(1, 3, false, "00000:40"),
        Reading(1, 5, true, "2.00"),    Reading(1, 5, false, "00002:10"),
        Reading(2, 0, true, "30.00"),   Reading(2, 0, false, "00021:10"),
        Reading(2, 1, true, "31.00")};
    store.SaveReadout({"cli", "p", "none", 1, dkf::EncodeDateTime(2024, 3, 20, 10, 0), 0}, "9",
                      true, 0, r);

    dkf::IntervalQuery q;
    q.serial = "9";
    const auto rows = dkf::StoredIntervals(store, q);
    ASSERT_EQ(rows.size(), 7u);
    struct Want {
        Quality quality;
        std::optional<double> volume;
        std::optional<int> minutes;
    };
    const Want want[] = {{Quality::Missing, {}, {}},       // hour 0: no hour 23 before it
                         {Quality::Measured, 1.25, 50},    // 01:00-02:00
                         {Quality::Measured, 1.25, 60},
                         {Quality::Reset, {}, {}},
                         {Quality::Missing, {}, {}},       // hour 4 is not held
                         {Quality::Missing, {}, {}},       // 2 March hour 0: hour 23 not held
                         {Quality::Measured, 1.0, {}}};    // no time held at the end
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].quality, want[i].quality) << i;
        EXPECT_EQ(rows[i].volume.has_value(), want[i].volume.has_value()) << i;
        if (rows[i].volume && want[i].volume) {
            EXPECT_DOUBLE_EQ(*rows[i].volume, *want[i].volume) << i;
        }
        if (want[i].minutes) {
            EXPECT_EQ(rows[i].minutes, want[i].minutes) << i;
        }
    }
    // Each interval is the hour that ends at its record.
    EXPECT_DOUBLE_EQ(rows[1].start, dkf::EncodeDateTime(2024, 3, 1, 1, 0));
    EXPECT_DOUBLE_EQ(rows[1].end, dkf::EncodeDateTime(2024, 3, 1, 2, 0));
    EXPECT_EQ(rows[2].volumeText, "102.5");

    // A day from 01:00 to 01:00 spans the replacement: not a volume at all.
    q.step = dkf::IntervalStep::Day;
    q.dayStart = 1;
    q.from = dkf::EncodeDate(2024, 3, 1);
    q.to = dkf::EncodeDate(2024, 3, 3);
    const auto days = dkf::StoredIntervals(store, q);
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].quality, Quality::Reset);
    EXPECT_EQ(days[1].quality, Quality::Missing);  // 3 March hour 0 is not held
    // From 06:00: the 2nd's hour 5, which would close the day, is not held.
    q.dayStart = 6;
    q.to = dkf::EncodeDate(2024, 3, 2);
    const auto after = dkf::StoredIntervals(store, q);
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0].quality, Quality::Missing);  // 2 March hour 5 not held
}

TEST(Intervals, NumbersAsJsonWritesThem) {
    const std::pair<const char*, const char*> cases[] = {
        {"036405.3", "36405.3"}, {"+36405.3", "36405.3"}, {"5.", "5"},
        {".5", "0.5"},           {"  28304.82", "28304.82"}, {"-0.000", "0.000"},
        {"abc", ""},             {"", ""}};
    for (const auto& [text, json] : cases) EXPECT_EQ(dkf::NormalNumber(text), json) << text;
    // Operating times: more hours than minutes can count is no time at all.
    EXPECT_EQ(dkf::TimeMinutes("11990:05"), 11990 * 60 + 5);
    EXPECT_FALSE(dkf::TimeMinutes("119908001:00"));
}

TEST(Intervals, HoursAreDatedByTheRingNotByThePeriodAsked) {
    using dkf::EncodeDateTime;
    const auto record = [](int m, int d, int h) { return dkf::RecordNumber(m, d, h); };
    const dkf::TDateTime now = EncodeDateTime(2026, 12, 14, 10, 20);
    EXPECT_EQ(dkf::RecordYear(record(12, 14, 9), now), 2026);   // ended at 10:00
    EXPECT_EQ(dkf::RecordYear(record(12, 14, 10), now), 2025);  // not ended: last year's
    EXPECT_EQ(dkf::RecordYear(record(1, 1, 0), now), 2026);
    EXPECT_EQ(dkf::RecordYear(record(2, 29, 5), now), 2024);    // the last leap year
    EXPECT_EQ(dkf::RecordYear(record(12, 31, 23), EncodeDateTime(2027, 1, 1, 0, 0)), 2026);
    EXPECT_TRUE(dkf::HourEnded(2026, 12, 14, 9, now));
    EXPECT_FALSE(dkf::HourEnded(2026, 12, 14, 10, now));
    EXPECT_FALSE(dkf::HourEnded(2025, 2, 29, 0, now));  // no such day
    EXPECT_DOUBLE_EQ(dkf::LastEndedHour(now), EncodeDateTime(2026, 12, 14, 9, 0));
}

}  // namespace
