// A readout made again from the store gives the live readout's table, totals and report line for
// line: month and day, reverse flow, empty records stepped back over, failed readings, the end
// of the meter's data.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "archive/FormFixture.h"
#include "history/HistorySource.h"
#include "history/HistoryStore.h"
#include "output/ReportDocument.h"
#include "support/TempDir.h"

namespace {

using dkf::ReadoutResult;

struct ReplayCase {
    const char* name;
    bool daily;
    int y, m, d, hour;
    bool reverse;
    void (*faults)(dkftest::SimPty&);
};

class Replay : public dkftest::LineFixture, public ::testing::WithParamInterface<ReplayCase> {};

TEST_P(Replay, FromTheStoreEqualsTheLiveReadout) {
    const ReplayCase& c = GetParam();
    dkf::test::TempWorkDir dir;
    SetMoment(2024, 3, 15, 10, 20);
    Connect();
    form().Line().SetFastMode(true);
    if (c.reverse) form().RadioButton2.Click();
    if (c.faults) c.faults(line());
    HoldStart(c.y, c.m, c.d, c.hour);
    (c.daily ? form().ButtonS : form().ButtonM).Click();
    const ReadoutResult live = form().Readout().Result();
    ASSERT_GT(live.readings.size(), 0u);

    dkf::HistoryStore store(dir.Path() + "/h.sqlite");
    // The session began before the hour (a dial takes half a minute): the readout's own start
    // is what its data ended at.
    store.SaveReadout({"window", line().path(), "none", 1,
                       dkf::EncodeDateTime(2024, 3, 15, 9, 59, 45), live.started},
                      "12345", c.daily, live.failed, live.readings);

    const auto stored = dkf::ReadStoredPeriod(store, "12345", c.daily,
                                              dkf::EncodeDate(c.y, c.m, c.d), c.hour, !c.reverse);
    ASSERT_TRUE(stored);
    const ReadoutResult& replayed = stored->result;

    // Row 0 holds the fixed headings (the fixture's window never ran its start-up).
    EXPECT_EQ(replayed.table.Cell(2, 0), live.table.Cell(2, 0));
    for (int row = 1; row < dkf::ReadoutTable::kFullRows + 1; ++row)
        for (int col = 0; col < dkf::ReadoutTable::kColumns; ++col)
            EXPECT_EQ(replayed.table.Cell(col, row), live.table.Cell(col, row))
                << "cell " << col << "," << row;
    EXPECT_EQ(replayed.failed, live.failed);
    const auto pages = [](const ReadoutResult& r, bool direct) {
        return dkf::MakeReport(dkf::ReportInputsFrom(r, "12345", direct)).pages;
    };
    EXPECT_EQ(pages(replayed, !c.reverse), pages(live, !c.reverse));
}

void EmptyRecords(dkftest::SimPty& line) {
    line.meter().setEmpty(2, 4, 0);
    line.meter().setEmpty(2, 3, 23);
}
void SilentTime(dkftest::SimPty& line) { line.meter().setSilent('T', true); }

INSTANTIATE_TEST_SUITE_P(
    Readouts, Replay,
    ::testing::Values(ReplayCase{"Month", false, 2024, 2, 1, 0, false, nullptr},
                      ReplayCase{"MonthReverseFromHour6", false, 2024, 1, 1, 6, true, nullptr},
                      ReplayCase{"MonthOverEmptyRecords", false, 2024, 2, 1, 0, false, EmptyRecords},
                      ReplayCase{"DayWithFailedTimes", true, 2024, 3, 15, 7, false, SilentTime},
                      ReplayCase{"DayToTheEndOfData", true, 2024, 3, 15, 0, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// The window saves every readout's table into its history store and says so on the status
// line; a store it cannot write costs nothing of the readout.
class WindowHistory : public dkftest::LineFixture {};

TEST_F(WindowHistory, EveryReadoutIsSavedAndTheStatusLineSaysSo) {
    dkf::test::TempWorkDir dir;
    const std::string path = dir.Path() + "/h.sqlite";
    form().SetHistoryPath(path);
    Connect();
    form().Line().SetFastMode(true);
    HoldStart(2024, 3, 14, 5);
    form().ButtonS.Click();
    EXPECT_EQ(form().e1_DATA.Text(), "В журнал: новых часов 25");
    {
        const dkf::HistoryStore store(path);
        EXPECT_EQ(store.Records("12345", dkf::EncodeDate(2024, 3, 14), dkf::EncodeDate(2024, 3, 16),
                                true)
                      .size(),
                  25u);
        // The identification at Connect went in too.
        const auto meters = store.Meters();
        ASSERT_EQ(meters.size(), 1u);
        EXPECT_EQ(meters[0].diameter, "50");
    }

    // Held by another program: the table is read and shown all the same.
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    HoldStart(2024, 3, 13, 5);
    form().ButtonS.Click();
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    EXPECT_EQ(form().e1_DATA.Text().rfind("Таблица не сохранена в журнал: ", 0), 0u);
    EXPECT_NE(form().e1_DATA.Text().find("locked by another program"), std::string::npos);
    EXPECT_EQ(form().StringGrid1.Cells(0, 26), "За 24 ч ");
    EXPECT_TRUE(loop().ShownErrors().empty());
}

TEST_F(WindowHistory, AMeterIdentifiedWithOpenAlarmsHasThemNamedInTheStatusLine) {
    dkf::test::TempWorkDir dir;
    const std::string path = dir.Path() + "/h.sqlite";
    {
        dkf::HistoryStore store(path);
        const dkf::HourNumber h = dkf::HourNumberOf(2024, 3, 10, 1);
        const dkf::TDateTime t = dkf::EncodeDateTime(2024, 3, 11, 3, 0);
        dkf::StoredAlarm leak{0, "12345", "night_flow", h, h + 27, 0.2, 0.05, t, std::nullopt};
        dkf::StoredAlarm over{0, "12345", "reset", h, h, 1.0, 900.0, t, t};
        dkf::StoredAlarm other{0, "999", "stale", h, h + 50, 3.0, 2.0, t, std::nullopt};
        for (dkf::StoredAlarm* a : {&leak, &over, &other}) store.SaveAlarm(*a);
    }
    form().SetHistoryPath(path);
    Connect();
    EXPECT_EQ(form().e1_DATA.Text(), "Открытые тревоги счетчика: night_flow");
}

}  // namespace
