// Whole readouts through the real serial component on a pseudo-terminal against the simulated
// meter. Every table is compared cell by cell with one built from the simulator's own archive.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>

#include "FormFixture.h"
#include "platform/DateUtils.h"
#include "support/SimPty.h"

namespace dkf {
namespace {

using Row = std::array<std::string, 6>;
using Table = std::map<int, Row>;  // rows 1 to 34

// The table and the totals a readout of the delivered readings ends with.
struct Outcome {
    Table table;
    int n = 0;  // the last reading's index
    bool daily = false;
    float total = 0;
    long long minutes = 0;
};

// What the meter delivers for one reading, as the simulator's archive says.
struct Delivered {
    int month = 0, day = 0, hour = 0;  // the reading's own record (its label)
    std::optional<double> volume;      // empty: the volume reading failed
    std::optional<std::string> time;   // operating-time text; empty: the reading failed
    long long minutes = 0;             // the counter of that text, in minutes
};

std::string Printf(const char* fmt, long double v, int p) {
    // fmt takes the width 8, the precision p and a long double.
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, 8, p, v);
    return buf;
}

// Decimals of a row: 7 less the digits the last accepted volume has beyond the first two.
int Decimals(float last) {
    if (last <= 10) return 7;
    return 7 - (static_cast<int>(std::ceil(std::log10(static_cast<double>(last)))) - 1);
}

std::string HoursDotMinutes(long long m) {
    const char* sign = m < 0 ? "-" : "";
    m = std::llabs(m);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s%lld.%02lld", sign, m / 60, m % 60);
    return buf;
}

std::string Label(const Delivered& r, int i, bool daily) {
    char b[32];
    if (daily) {
        std::snprintf(b, sizeof b, "%8d", i + 1);
    } else {
        std::snprintf(b, sizeof b, "   %02d-%02d", r.day, r.month);
    }
    return b;
}

// pred: the last accepted volume before the readout (0 at program start).
Outcome Expected(const std::vector<Delivered>& readings, bool daily, float pred = 0) {
    Table t;
    for (int row = 1; row <= 34; ++row) t[row] = {"", "0", "0", "0", "00", "0"};
    float total = 0;
    long long predMinutes = 0;
    long long totalMinutes = 0;
    const int n = static_cast<int>(readings.size()) - 1;
    for (int i = 0; i <= n; ++i) {
        const Delivered& r = readings[i];
        Row& row = t[i + 1];
        // The label of the interval that starts at this reading.
        if (i < n) t[i + 2][0] = Label(r, i, daily);
        const float v = static_cast<float>(r.volume.value_or(0));
        const int p = Decimals(pred);
        if (i == 0) pred = v;
        if (v > 0 && !(pred > 0)) {
            // No accepted reading before: this one is the base, its interval unknown.
            row[1] = Printf("%*.*Lf", v, p);
            row[2] = "0.00";
            pred = v;
        } else if (v > 0) {
            const long double diff = static_cast<long double>(v) - pred;
            total = static_cast<float>(total + diff);
            row[1] = Printf("%*.*Lf", v, p);
            row[2] = Printf("%*.*Lf", diff, p);
            pred = v;
        } else {
            row[1] = Printf("%*.*Lf", pred, p);
            row[2] = "0.00";
        }

        const std::string text = r.time.value_or("0:0");
        const auto colon = text.find(':');
        row[3] = text.substr(0, colon);
        row[4] = text.substr(colon + 1, 2);
        const long long m = r.time ? r.minutes : 0;
        if (i == 0) predMinutes = m;
        if (i > 0 && m > 0 && predMinutes <= 0) {
            row[5] = "0.0";
            predMinutes = m;
        } else if (i > 0 && m > 0) {
            row[5] = HoursDotMinutes(m - predMinutes);
            totalMinutes += m - predMinutes;
            predMinutes = m;
        } else if (i > 0) {
            row[5] = "0.0";
            row[3] = std::to_string(predMinutes / 60);
            char b[8];
            std::snprintf(b, sizeof b, "%02lld", predMinutes % 60);
            row[4] = b;
        }
    }
    char label[32];
    std::snprintf(label, sizeof label, daily ? "За %02d ч " : "За %02d дн", n);
    Row& totals = t[n + 2];
    totals[0] = label;
    totals[2] = Printf("%*.*Lf", total, 3);
    totals[3] = totals[4] = " ";
    totals[5] = HoursDotMinutes(totalMinutes);
    return {t, n, daily, total, totalMinutes};
}

class Readout : public dkftest::LineFixture {
protected:
    using LineFixture::LineFixture;

    // The archive's reading of a record, all replies as the meter sends them.
    Delivered Archive(int month, int day, int hour, bool reverse = false) {
        const dkfsim::ArchiveRecord rec = meter().record(month, day, hour);
        if (reverse) return {month, day, hour, rec.reverse, rec.reverseTime, rec.reverseMinutes};
        return {month, day, hour, rec.direct, rec.directTime, rec.directMinutes};
    }

    // Readings of a whole monthly readout (one per day at the hour) or daily one (one per hour).
    std::vector<Delivered> Plan(bool daily, int y, int m, int d, int h, int count,
                                bool reverse = false) {
        std::vector<Delivered> out;
        TDateTime at = EncodeDateTime(y, m, d, h, 0);
        for (int i = 0; i < count; ++i) {
            Word yy, mm, dd, hh, mi, s, ms;
            DecodeDateTime(at, yy, mm, dd, hh, mi, s, ms);
            out.push_back(Archive(mm, dd, hh, reverse));
            at = daily ? IncHour(at, 1) : IncDay(at, 1);
        }
        return out;
    }

    // The table shown and the result a report reads, cell by cell and total by total.
    void ExpectTable(const Outcome& expected) {
        const ReadoutResult r = form().Readout().Result();
        for (const auto& [row, cells] : expected.table) {
            for (int col = 0; col < 6; ++col) {
                EXPECT_EQ(form().StringGrid1.Cells(col, row), cells[col])
                    << "row " << row << " column " << col;
                EXPECT_EQ(r.table.Cell(col, row), cells[col])
                    << "result row " << row << " column " << col;
            }
        }
        EXPECT_EQ(r.table.rowCount, form().StringGrid1.RowCount());
        EXPECT_EQ(r.lastReading, expected.n);
        EXPECT_EQ(r.daily, expected.daily);
        EXPECT_EQ(r.total, expected.total);
        EXPECT_EQ(r.totalMinutes, expected.minutes);
    }

    // What every readout leaves, however it ended; it began at the held start record.
    void ExpectIdleAfter(int startRecord) {
        auto& f = form();
        EXPECT_FALSE(f.Readout().Running());
        EXPECT_EQ(f.ButtonM.Caption(), "За месяц");
        EXPECT_EQ(f.ButtonS.Caption(), "За сутки");
        for (TControl* c : std::initializer_list<TControl*>{
                 &f.ButtonM, &f.ButtonS, &f.Button1, &f.Button2, &f.god, &f.mes12, &f.den31,
                 &f.cas_poyas, &f.UpDown2, &f.UpDown3, &f.UpDown4, &f.UpDown5,
                 &f.DateTimePicker1}) {
            EXPECT_TRUE(c->Enabled()) << c->Name();
        }
        const std::vector<int> records = SelectedRecords();
        ASSERT_FALSE(records.empty());
        EXPECT_EQ(records.front(), startRecord);
    }
};

TEST_F(Readout, MonthOf31DaysFromTheFirst) {
    Connect();
    HoldStart(2024, 1, 1, 0);
    const auto plan = Plan(false, 2024, 1, 1, 0, 32);
    form().ButtonM.Click();

    EXPECT_EQ(form().StringGrid1.RowCount(), 34);
    EXPECT_EQ(form().StringGrid1.Cells(2, 0), "Vсут.м3");
    ExpectTable(Expected(plan, false));
    EXPECT_EQ(form().StringGrid1.Cells(0, 33), "За 31 дн");
    const ReadoutResult r = form().Readout().Result();
    EXPECT_EQ(r.periodStart, "00:59 01-01");
    EXPECT_EQ(r.periodEnd, "00:59 01-02");
    EXPECT_EQ(r.year, 2024);
    EXPECT_EQ(r.daysInMonth, 31);
    EXPECT_TRUE(r.direct);
    EXPECT_FALSE(r.endOfData);  // ended at its last reading, not at the end of the data
    ExpectIdleAfter(0);
    EXPECT_TRUE(loop().ShownErrors().empty());
}

TEST_F(Readout, February2017) {
    Connect();
    HoldStart(2017, 2, 1, 6);
    const auto plan = Plan(false, 2017, 2, 1, 6, 29);
    form().ButtonM.Click();

    EXPECT_EQ(form().StringGrid1.RowCount(), 31);
    ExpectTable(Expected(plan, false));
    EXPECT_EQ(form().StringGrid1.Cells(0, 30), "За 28 дн");
    EXPECT_EQ(form().Readout().Result().periodEnd, "06:59 01-03");
    ExpectIdleAfter(744 + 6);
}

TEST_F(Readout, DayFromHourFiveReadsEachRecordOnce) {
    Connect();
    HoldStart(2024, 3, 10, 5);
    const auto plan = Plan(true, 2024, 3, 10, 5, 25);
    line().sim().clearTraffic();
    form().ButtonS.Click();

    EXPECT_EQ(form().StringGrid1.Cells(2, 0), "Vчас.м3");
    ExpectTable(Expected(plan, true));
    EXPECT_EQ(form().StringGrid1.Cells(0, 26), "За 24 ч ");
    const std::vector<int> records = SelectedRecords();
    ASSERT_EQ(records.size(), 25u);
    EXPECT_EQ(std::set<int>(records.begin(), records.end()).size(), 25u);
    EXPECT_EQ(records.front(), (3 - 1) * 744 + 9 * 24 + 5);
    EXPECT_EQ(records.back(), (3 - 1) * 744 + 10 * 24 + 5);
    ExpectIdleAfter((3 - 1) * 744 + 9 * 24 + 5);
}

// From hour 0; hour 3's volume goes unanswered, hour 7's volume comes back as a time text, and
// hour 11's operating time goes unanswered.
TEST_F(Readout, DayFromHourZeroWithFailedReadings) {
    Connect();
    HoldStart(2024, 3, 10, 0);
    auto plan = Plan(true, 2024, 3, 10, 0, 25);
    const int day = (3 - 1) * 744 + 9 * 24;
    loop().SetPumpHook([&] {
        const int selected = meter().selectedRecord();
        meter().setSilent('Q', selected == day + 3);
        meter().setFixedReply('Q', selected == day + 7 ? "01234:05" : "");
        meter().setSilent('T', selected == day + 11);
    });
    form().ButtonS.Click();
    loop().SetPumpHook(nullptr);

    plan[3].volume.reset();
    plan[7].volume.reset();
    plan[11].time.reset();
    ExpectTable(Expected(plan, true));
    EXPECT_EQ(form().StringGrid1.Cells(2, 4), "0.00");
    EXPECT_EQ(form().StringGrid1.Cells(5, 12), "0.0");
    ExpectIdleAfter(day);
    EXPECT_TRUE(loop().ShownErrors().empty());
}

// Without the first reading there is no base for the second one's interval: it is unknown, not
// the whole counter, and the totals hold only the intervals read.
TEST_F(Readout, FirstReadingFailedLeavesTheNextIntervalUnknown) {
    Connect();
    HoldStart(2024, 3, 10, 0);
    auto plan = Plan(true, 2024, 3, 10, 0, 4);
    const int first = Record(3, 10, 0);
    loop().SetPumpHook([&] {
        const bool silent = meter().selectedRecord() == first;
        meter().setSilent('Q', silent);
        meter().setSilent('T', silent);
        if (Reading(Position(3, 10, 3))) form().Readout().Stop(ReadoutKind::Day);
    });
    form().ButtonS.Click();
    loop().SetPumpHook(nullptr);

    plan[0].volume.reset();
    plan[0].time.reset();
    EXPECT_EQ(form().StringGrid1.Cells(2, 2), "0.00");
    EXPECT_EQ(form().StringGrid1.Cells(5, 2), "0.0");
    EXPECT_EQ(form().Readout().Result().failed, 2);
    ExpectTable(Expected(plan, true));
}

TEST_F(Readout, EmptyRecordStepsBackIntoThePreviousDay) {
    SetMoment(2024, 2, 6, 10, 20);
    Connect();
    // 4 February 00:00 and 3 February 23:00 hold nothing; 22:00 does.
    meter().setEmpty(2, 4, 0);
    meter().setEmpty(2, 3, 23);
    // 6 February 00:00 and every hour tried before it hold nothing.
    meter().setEmpty(2, 6, 0);
    for (int h = 19; h <= 23; ++h) meter().setEmpty(2, 5, h);
    HoldStart(2024, 2, 1, 0);
    auto plan = Plan(false, 2024, 2, 1, 0, 6);
    line().sim().clearTraffic();
    form().ButtonM.Click();

    const Delivered found = Archive(2, 3, 22);
    ASSERT_GT(*found.volume, 0);
    plan[3].volume = found.volume;
    plan[3].time = found.time;  // the time is read from the record selected last
    plan[3].minutes = found.minutes;
    plan[5].volume = 0;
    plan[5].time = Archive(2, 5, 19).time;
    plan[5].minutes = 0;
    ExpectTable(Expected(plan, false));
    EXPECT_EQ(form().StringGrid1.Cells(0, 7), "За 05 дн");

    auto rec = [](int m, int d, int h) { return (m - 1) * 744 + (d - 1) * 24 + h; };
    const std::vector<int> expectedPointers = {
        rec(2, 1, 0),  rec(2, 2, 0),  rec(2, 3, 0), rec(2, 4, 0),  rec(2, 3, 23),
        rec(2, 3, 22), rec(2, 5, 0),  rec(2, 6, 0), rec(2, 5, 23), rec(2, 5, 22),
        rec(2, 5, 21), rec(2, 5, 20), rec(2, 5, 19)};
    std::vector<int> pointers = SelectedRecords();
    EXPECT_EQ(pointers, expectedPointers);
    EXPECT_EQ(form().Readout().Result().periodEnd, "19:59 05-02");
    ExpectIdleAfter(744);
}

TEST_F(Readout, AlternatingRepliesAreAskedAgainUntilTwoAgree) {
    Connect();
    // A daily readout from 07:00 that ends at 09:00, the last hour ended before 10:20.
    HoldStart(2024, 3, 15, 7);
    const auto plan = Plan(true, 2024, 3, 15, 7, 3);
    meter().setAlternating('Q', "100.000", "200.000", 3);
    meter().setAlternating('T', "00001:00", "00002:00", 4);
    line().sim().clearTraffic();
    form().ButtonS.Click();

    ExpectTable(Expected(plan, true));
    EXPECT_EQ(form().StringGrid1.Cells(0, 4), "За 02 ч ");
    int q = 0, t = 0;
    for (const auto& r : line().sim().requests()) {
        q += r.code == 'Q';
        t += r.code == 'T';
    }
    // 100, 200, 100, then the record twice; 1:00, 2:00, 1:00, 2:00, then the record twice.
    EXPECT_EQ(q, 5 + 2 + 2);
    EXPECT_EQ(t, 6 + 2 + 2);
}

// Registers that answer differently every time: each reading gives up after six replies and
// counts as failed, and the readout ends instead of asking for ever.
TEST_F(Readout, RepliesThatNeverAgreeMakeFailedReadings) {
    Connect();
    HoldStart(2024, 3, 15, 7);
    auto plan = Plan(true, 2024, 3, 15, 7, 3);
    meter().setAlternating('Q', "100.000", "200.000");
    meter().setAlternating('T', "00001:00", "00002:00");
    line().sim().clearTraffic();
    form().ButtonS.Click();

    for (auto& reading : plan) {
        reading.volume.reset();
        reading.time.reset();
    }
    ExpectTable(Expected(plan, true));
    EXPECT_EQ(form().Readout().Result().failed, 2 * 3);
    int q = 0, t = 0;
    for (const auto& r : line().sim().requests()) {
        q += r.code == 'Q';
        t += r.code == 'T';
    }
    EXPECT_EQ(q, 3 * 6);
    EXPECT_EQ(t, 3 * 6);
    ExpectIdleAfter((3 - 1) * 744 + 14 * 24 + 7);
}

// A record whose volume gets no answer, or only the meter's missing-value mark, is a failed
// reading: shown like one, counted, and not taken for an empty record that would send the
// readout back over earlier hours.
TEST_F(Readout, UnansweredVolumeIsAFailedReadingNotAnEmptyRecord) {
    struct Case {
        const char* what;
        std::function<void(dkfsim::Meter&, bool)> fault;
    };
    const Case cases[] = {
        {"silent", [](dkfsim::Meter& m, bool on) { m.setSilent('Q', on); }},
        {"missing value",
         [](dkfsim::Meter& m, bool on) { m.setFixedReply('Q', on ? "10E10" : ""); }},
    };
    SetMoment(2024, 2, 6, 10, 20);
    Connect();
    float pred = 0;  // the last volume accepted before the readout
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HoldStart(2024, 2, 1, 0);
        auto plan = Plan(false, 2024, 2, 1, 0, 6);
        loop().SetPumpHook([&] { c.fault(meter(), meter().selectedRecord() == Record(2, 4, 0)); });
        line().sim().clearTraffic();
        form().ButtonM.Click();
        loop().SetPumpHook(nullptr);
        c.fault(meter(), false);

        plan[3].volume.reset();
        ExpectTable(Expected(plan, false, pred));
        EXPECT_EQ(form().Readout().Result().failed, 1);
        const std::vector<int> expectedPointers = {Record(2, 1, 0), Record(2, 2, 0),
                                                   Record(2, 3, 0), Record(2, 4, 0),
                                                   Record(2, 5, 0), Record(2, 6, 0)};
        EXPECT_EQ(SelectedRecords(), expectedPointers);
        ExpectIdleAfter(744);
        for (const Delivered& r : plan)
            if (r.volume && *r.volume > 0) pred = static_cast<float>(*r.volume);
    }
}

// The meter's missing-value mark where an operating time is asked is no time: failed readings.
TEST_F(Readout, MissingOperatingTimeIsAFailedReading) {
    Connect();
    HoldStart(2024, 3, 15, 7);
    auto plan = Plan(true, 2024, 3, 15, 7, 3);
    meter().setMissing('T');
    form().ButtonS.Click();

    for (auto& reading : plan) reading.time.reset();
    ExpectTable(Expected(plan, true));
    EXPECT_EQ(form().Readout().Result().failed, 3);
}

TEST_F(Readout, ReverseDirectionReadsTheReverseRegisters) {
    Connect();
    HoldStart(2024, 3, 15, 7);
    form().RadioButton2.Click();
    const auto plan = Plan(true, 2024, 3, 15, 7, 3, true);
    line().sim().clearTraffic();
    form().ButtonS.Click();

    ExpectTable(Expected(plan, true));
    EXPECT_FALSE(form().Readout().Result().direct);
    std::string codes;
    for (const auto& r : line().sim().requests()) codes += r.code;
    const std::string pointer(1, dkfsim::kPointerCode);
    EXPECT_EQ(codes, pointer + "qqtt" + pointer + "qqtt" + pointer + "qqtt");
}

TEST_F(Readout, StopDuringReadingZero) {
    Connect();
    HoldStart(2024, 1, 1, 0);
    const auto plan = Plan(false, 2024, 1, 1, 0, 1);
    bool clicked = false;
    loop().SetPumpHook([&] {
        if (form().Readout().Running() && !clicked) {
            clicked = true;
            form().ButtonM.Click();
        }
    });
    form().ButtonM.Click();

    ASSERT_TRUE(clicked);
    ExpectTable(Expected(plan, false));
    EXPECT_EQ(form().StringGrid1.Cells(0, 2), "За 00 дн");
    EXPECT_EQ(form().StringGrid1.Cells(2, 2), "   0.000");
    EXPECT_EQ(form().StringGrid1.Cells(5, 2), "0.00");
    EXPECT_FALSE(form().Readout().Result().endOfData);  // the operator's stop
    ExpectIdleAfter(0);
}

// Also: while it runs, the other readout and the period stay locked.
TEST_F(Readout, StopDuringReadingTen) {
    Connect();
    HoldStart(2024, 1, 1, 0);
    const auto plan = Plan(false, 2024, 1, 1, 0, 11);
    bool clicked = false;
    bool probed = false;
    loop().SetPumpHook([&] {
        auto& f = form();
        if (Reading(Position(1, 3, 0)) && !probed) {
            probed = true;
            EXPECT_FALSE(f.ButtonS.Enabled());
            EXPECT_FALSE(f.UpDown3.Enabled());
            EXPECT_FALSE(f.DateTimePicker1.Enabled());
            EXPECT_TRUE(f.ButtonM.Enabled());
            // Handlers reached some other way refuse as well.
            f.ButtonSClick(&f);
            f.UpDown3MouseUp(&f, TMouseButton::mbLeft, 0, 0, 0);
            f.DateTimePicker1Change(&f);
            EXPECT_FALSE(f.Readout().Result().daily);
            EXPECT_EQ(f.ButtonS.Caption(), "За сутки");
        }
        if (Reading(Position(1, 11, 0)) && !clicked) {
            clicked = true;
            f.ButtonM.Click();
        }
    });
    form().ButtonM.Click();

    ASSERT_TRUE(probed);
    ASSERT_TRUE(clicked);
    ExpectTable(Expected(plan, false));
    EXPECT_EQ(form().StringGrid1.Cells(0, 12), "За 10 дн");
    EXPECT_EQ(form().DateTimePicker1.Date(), EncodeDate(2024, 1, 1));
    ExpectIdleAfter(0);
}

TEST_F(Readout, MonthEndsAtThePresentDay) {
    SetMoment(2024, 3, 20, 10, 20);
    Connect();
    HoldStart(2024, 3, 15, 0);
    const auto plan = Plan(false, 2024, 3, 15, 0, 6);
    form().ButtonM.Click();

    ExpectTable(Expected(plan, false));
    EXPECT_EQ(form().StringGrid1.Cells(0, 7), "За 05 дн");
    EXPECT_TRUE(form().Readout().Result().endOfData);
    EXPECT_EQ(form().Readout().Result().started, EncodeDateTime(2024, 3, 20, 10, 20));
    ExpectIdleAfter(2 * 744 + 14 * 24);
}

// The end of the data before the first whole interval: the reading of the start is the last,
// and the result says why, for a month from today and a day from the last full hour.
TEST_F(Readout, EndOfDataBeforeTheFirstIntervalIsTold) {
    struct Case {
        bool daily;
        int day, hour;
    };
    SetMoment(2024, 3, 20, 10, 20);
    Connect();
    for (const Case& c : {Case{false, 20, 0}, Case{true, 20, 9}}) {
        SCOPED_TRACE(c.daily ? "day" : "month");
        HoldStart(2024, 3, c.day, c.hour);
        (c.daily ? form().ButtonS : form().ButtonM).Click();
        const ReadoutResult r = form().Readout().Result();
        EXPECT_EQ(r.lastReading, 0);
        EXPECT_TRUE(r.endOfData);
        EXPECT_EQ(form().StringGrid1.Cells(0, 2), c.daily ? "За 00 ч " : "За 00 дн");
    }
    // A day that ends in the past reads all its hours.
    HoldStart(2024, 3, 19, 9);
    form().ButtonS.Click();
    EXPECT_EQ(form().Readout().Result().lastReading, 24);
    EXPECT_FALSE(form().Readout().Result().endOfData);
}

TEST_F(Readout, DisconnectEndsItCleanlyWithoutAnError) {
    Connect();
    HoldStart(2024, 1, 1, 0);
    auto plan = Plan(false, 2024, 1, 1, 0, 4);
    bool disconnected = false;
    loop().SetPumpHook([&] {
        auto& f = form();
        if (Reading(Position(1, 4, 0)) && !disconnected) {
            disconnected = true;
            f.btnDisconnectClick(&f);
        }
    });
    line().sim().clearTraffic();
    form().ButtonM.Click();
    loop().SetPumpHook(nullptr);

    ASSERT_TRUE(disconnected);
    EXPECT_FALSE(form().Line().Connected());
    // Three whole readings, then the pointer request of the fourth, during which the port closed.
    ASSERT_TRUE(line().sim().waitForRequests(16, std::chrono::seconds(2)));
    const auto requests = line().sim().requests();
    EXPECT_EQ(requests.size(), 16u);
    EXPECT_EQ(requests.back().record, 3 * 24);
    plan[3].volume.reset();
    plan[3].time.reset();
    ExpectTable(Expected(plan, false));
    EXPECT_EQ(form().StringGrid1.Cells(0, 5), "За 03 дн");
    ExpectIdleAfter(0);
    EXPECT_TRUE(loop().ShownErrors().empty());

    // Connected again, the next readout starts afresh at its first reading; only the last
    // accepted volume carries over, into the first row's precision.
    Connect();
    HoldStart(2024, 3, 15, 7);
    const auto day = Plan(true, 2024, 3, 15, 7, 3);
    form().ButtonS.Click();
    ExpectTable(Expected(day, true, static_cast<float>(*plan[2].volume)));
    EXPECT_EQ(form().StringGrid1.Cells(0, 4), "За 02 ч ");
    ExpectIdleAfter(Record(3, 15, 7));
    EXPECT_TRUE(loop().ShownErrors().empty());
}

TEST_F(Readout, PulledAdapterEndsItCleanlyAndShowsTheComponentsError) {
    Connect();
    HoldStart(2024, 1, 1, 0);
    auto plan = Plan(false, 2024, 1, 1, 0, 4);
    bool pulled = false;
    loop().SetPumpHook([&] {
        if (Reading(Position(1, 4, 0)) && !pulled) {
            pulled = true;
            PullAdapter();
        }
    });
    RunHandler(loop(), [&] { form().ButtonM.Click(); });
    loop().SetPumpHook(nullptr);

    ASSERT_TRUE(pulled);
    ASSERT_EQ(loop().ShownErrors().size(), 1u);
    const std::string shown = loop().ShownErrors()[0];
    // The component's own message for the dead line (which call meets it first is its business).
    EXPECT_EQ(shown.rfind("Ошибка ", 0), 0u) << shown;
    plan[3].volume.reset();
    plan[3].time.reset();
    ExpectTable(Expected(plan, false));
    EXPECT_EQ(form().StringGrid1.Cells(0, 5), "За 03 дн");
    ExpectIdleAfter(0);
}

// The window on a dialed link: a modem in front of the meter, the session's clock ten times real
// time so that the modem's pauses pass quickly (the simulator answers at once).
class ModemReadout : public Readout {
protected:
    ModemReadout() : Readout(ModemLine(), MakeScaledClock(10)) {}
    static dkftest::SimPty::Options ModemLine() {
        dkftest::SimPty::Options o;
        o.modem = true;
        return o;
    }

    void Dial() {
        auto& f = form();
        line().sim().setDialDelay(std::chrono::milliseconds(150));
        line().sim().setGuardTime(std::chrono::milliseconds(50));
        f.telefon.SetItems({"нет модема", "модем", "+79001234567 Иванов"});
        f.telefon.SetItemIndex(2);
        f.cbPort.SetText(line().path());
        f.btnConnectClick(&f);
        ASSERT_TRUE(f.Line().ModemLink());
        ASSERT_EQ(f.e_DATA.Text(), "DKF с архивом");
        line().sim().clearTraffic();
    }
};

// The link drops in the middle of a readout: the reading in progress is the last, not one more
// request goes out, the rows read stay with their totals, the status says why, and the window is
// free for the next operation (here: hang up, dial again, read again).
TEST_F(ModemReadout, DroppedLinkEndsMonthAndDayAtTheReadingInProgress) {
    struct Case {
        bool daily;
        int y, m, d, h;
        // A reading is five requests (the record, two volumes, two times): the 14th is the
        // third reading's first time, the 21st the fifth reading's record.
        size_t dropAt;
        int readings;
        bool volumeLost;
    };
    const Case cases[] = {
        {false, 2024, 1, 1, 0, 14, 3, false},
        {true, 2024, 3, 14, 5, 21, 5, true},
    };
    float pred = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.daily ? "day" : "month");
        Dial();
        HoldStart(c.y, c.m, c.d, c.h);
        auto plan = Plan(c.daily, c.y, c.m, c.d, c.h, c.readings);
        line().sim().setCarrierDropAfter(c.dropAt);
        (c.daily ? form().ButtonS : form().ButtonM).Click();

        const auto requests = line().sim().requests();
        ASSERT_EQ(requests.size(), c.dropAt);
        // The modem went back to command mode and heard nothing after the request it dropped.
        const std::string heard = line().sim().received();
        EXPECT_EQ(heard.substr(heard.size() - requests.back().bytes.size()), requests.back().bytes);

        if (c.volumeLost) plan.back().volume.reset();
        plan.back().time.reset();
        ExpectTable(Expected(plan, c.daily, pred));
        EXPECT_TRUE(form().Readout().Result().carrierLost);
        EXPECT_GT(form().Readout().Result().failed, 0);
        EXPECT_EQ(form().e1_DATA.Text(), kCarrierLostText);
        ExpectIdleAfter(Record(c.m, c.d, c.h));
        EXPECT_TRUE(loop().ShownErrors().empty());
        for (const auto& r : plan) {
            if (r.volume) pred = static_cast<float>(*r.volume);
        }

        line().sim().clearTraffic();
        form().btnDisconnectClick(&form());
        EXPECT_EQ(line().sim().received(), "+++ATH\r");
        EXPECT_FALSE(form().Line().Connected());
    }
}

}  // namespace
}  // namespace dkf
