// The journal's model: the meters held as the list shows them, both flows of a span in time
// order with their table texts, and the period a meter opens with.
#include <gtest/gtest.h>

#include "app/Journal.h"
#include "archive/Addressing.h"
#include "platform/DateUtils.h"
#include "support/TempDir.h"

namespace {

using dkf::EncodeDate;
using dkf::EncodeDateTime;

// Saves hand-made counter readings of one meter to a temporary store and checks what the journal
// builds from them: the meter list, the opening period, the page of intervals and its table rows.
// A reading is the counter's state at the end of its hour, so an interval's volume is the
// difference between two neighbouring records. The store has to be filled before the journal's
// queries run.
dkf::ArchiveReading Reading(int hour, bool direct, bool volume, const std::string& reply) {
    return {2024, dkf::RecordNumber(3, 10, hour), direct, volume, reply};
}

TEST(Journal, BothFlowsInTimeOrderWithTheirTableTexts) {
    dkf::test::TempWorkDir dir;
    dkf::HistoryStore store(dir.Path() + "/h.sqlite");
    // 10 March, hours 0, 1 and 3 direct, hours 0-1 reverse.
    const std::vector<dkf::ArchiveReading> readings = {
        Reading(0, true, true, "100.50"), Reading(0, true, false, "00100:00"),
        Reading(1, true, true, "101.75"), Reading(1, true, false, "00100:45"),
        Reading(3, true, true, "0.10"),   Reading(3, true, false, "00000:10"),
        Reading(0, false, true, "7.0"),   Reading(1, false, true, "7.5")};
    const dkf::TDateTime read = EncodeDateTime(2024, 3, 20, 10, 0);
    store.SaveIdentification({"window", "p", "none", 1, read, 0}, "4242", "  100", true);
    store.SaveReadout({"window", "p", "none", 1, read, 0}, "4242", true, 0, readings);

    const auto meters = dkf::JournalMeters(store);
    ASSERT_EQ(meters.size(), 1u);
    EXPECT_EQ(meters[0].serial, "4242");
    // Stored with leading spaces, listed without them.
    EXPECT_EQ(meters[0].diameter, "100");
    EXPECT_EQ(meters[0].first, "2024-03-10 00");
    EXPECT_EQ(meters[0].last, "2024-03-10 03");
    EXPECT_EQ(meters[0].lastRead, "20.03.2024 10:00");

    dkf::TDateTime from = 0, to = 0;
    dkf::JournalDefaultPeriod(store, "4242", from, to);
    EXPECT_DOUBLE_EQ(from, EncodeDate(2024, 3, 1));
    // The period opens on the first of the month and ends at the midnight after the last day held,
    // so that day is included whole.
    EXPECT_DOUBLE_EQ(to, EncodeDate(2024, 3, 11));

    dkf::JournalQuery q{
        "4242", "100", EncodeDate(2024, 3, 10), EncodeDate(2024, 3, 11), dkf::IntervalStep::Hour,
        0};
    const dkf::JournalPage page = dkf::ReadJournal(store, q);
    ASSERT_EQ(page.intervals.size(), 48u);  // 24 hours, two flows
    // The flows alternate within each hour, direct first: index 5 is the reverse flow of hour 5 /
    // 2 = 2.
    for (size_t i = 0; i < page.intervals.size(); ++i) {
        EXPECT_EQ(page.intervals[i].direct, i % 2 == 0) << i;
        EXPECT_DOUBLE_EQ(page.intervals[i].start, EncodeDateTime(2024, 3, 10, i / 2, 0)) << i;
    }
    const auto rows = dkf::JournalRows(page.intervals);
    ASSERT_EQ(rows.size(), 48u);
    ASSERT_EQ(rows[0].size(), dkf::JournalHeadings().size());
    const std::vector<std::vector<std::string>> want = {
        {"10.03.2024 01:00", "10.03.2024 02:00", "прямой", "101.75", "1.25", "0:45", "измерено"},
        {"10.03.2024 01:00", "10.03.2024 02:00", "обратный", "7.5", "0.5", "", "измерено"},
        {"10.03.2024 02:00", "10.03.2024 03:00", "прямой", "", "", "", "нет данных"},
        {"10.03.2024 02:00", "10.03.2024 03:00", "обратный", "", "", "", "нет данных"},
        {"10.03.2024 03:00", "10.03.2024 04:00", "прямой", "0.10", "", "", "нет данных"},
    };
    // Rows 0 and 1 belong to hour 0, which has no earlier record to subtract, so the comparison
    // starts at row 2. There 101.75 - 100.50 gives 1.25 and 100:45 - 100:00 gives 0:45. At 03:00
    // the counter 0.10 is shown, but without hour 2 there is neither a difference nor a reset.
    for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(rows[i + 2], want[i]) << i;
    // A bin holds both flows of its hour, so 48 intervals make 24 bins.
    EXPECT_EQ(page.chart.bins.size(), 24u);
    EXPECT_TRUE(page.chart.hasForward && page.chart.hasReverse);

    // A counter that went back says so.
    dkf::Interval reset;
    reset.quality = dkf::Quality::Reset;
    EXPECT_EQ(dkf::JournalRows({reset})[0][6], "сброс счетчика");
}

}  // namespace
