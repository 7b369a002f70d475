// The alarm rules over a stored series of hours: each condition found where it lies, with its
// first and last hour and whether it still holds; nothing found in an ordinary series; an alarm
// kept in the store raised once, carried on, and cleared when its condition ends.
#include <gtest/gtest.h>

#include <functional>

#include "history/Alarms.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "support/TempDir.h"

namespace {

using dkf::HourNumber;
using dkf::HourNumberOf;

// Litres and operating minutes of one hour.
struct Hour {
    long long litres = 0;
    int minutes = 60;
    bool held = true;
    bool reset = false;  // the counters start again from 1 m3 at this hour's end
};

// Hours from 1 February 2024 00:00 to 11 March 23:00: 100 l an hour by day, 20 l an hour at
// night (01:00-05:00), operating all the time.
const HourNumber kFirst = HourNumberOf(2024, 2, 1, 0);
const HourNumber kLast = HourNumberOf(2024, 3, 11, 23);

Hour Ordinary(HourNumber h) {
    const int hour = static_cast<int>(h % 24);
    return {hour >= 1 && hour <= 4 ? 20 : 100};
}

std::vector<dkf::StoredRecord> Series(bool direct, const std::function<Hour(HourNumber)>& at) {
    std::vector<dkf::StoredRecord> out;
    long long litres = 5000000;
    long long minutes = 600000;
    for (HourNumber h = kFirst; h <= kLast; ++h) {
        const Hour x = at(h);
        litres += x.litres;
        minutes += x.minutes;
        if (x.reset) {
            litres = 1000;
            minutes = 60;
        }
        if (!x.held) continue;
        dkf::Word y = 0, m = 0, d = 0, hh = 0, mi = 0, s = 0, ms = 0;
        dkf::DecodeDateTime(dkf::HourStart(h) + 0.5 / 86400, y, m, d, hh, mi, s, ms);
        out.push_back({{"7", y, m, d, hh, direct},
                       dkf::Format("%lld.%03lld", litres / 1000, litres % 1000),
                       dkf::Format("%05lld:%02lld", minutes / 60, minutes % 60),
                       0});
    }
    return out;
}

bool On(HourNumber h, int month, int day) {
    return h / 24 == HourNumberOf(static_cast<dkf::Word>(2024), static_cast<dkf::Word>(month),
                                  static_cast<dkf::Word>(day), 0) /
                         24;
}

struct Found {
    std::string rule;
    HourNumber first, last;
    bool ongoing;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Found& f) {
    return o << f.rule << " " << dkf::AlarmHourText(f.first) << " - " << dkf::AlarmHourText(f.last)
             << (f.ongoing ? " ongoing" : "");
}

TEST(AlarmRules, FindEachConditionWhereItLiesAndNothingInAnOrdinarySeries) {
    const auto day = [](int m, int d, int h = 0) {
        return HourNumberOf(2024, static_cast<dkf::Word>(m), static_cast<dkf::Word>(d),
                            static_cast<dkf::Word>(h));
    };
    const dkf::TDateTime fresh = dkf::EncodeDateTime(2024, 3, 12, 1, 0);
    struct Case {
        const char* name;
        std::function<Hour(HourNumber)> direct;
        std::function<Hour(HourNumber)> reverse;  // none: no reverse records held
        dkf::TDateTime now;
        std::vector<Found> want;
    };
    const auto leak = [&](HourNumber h) {
        Hour x = Ordinary(h);
        if (h >= day(3, 9)) x.litres += 80;
        return x;
    };
    const Case cases[] = {
        {"ordinary", Ordinary, nullptr, fresh, {}},
        // Three nights above 0.05 m3 in the smallest hour; two in a row make the alarm.
        {"leak", leak, nullptr, fresh, {{"night_flow", day(3, 9, 1), day(3, 11, 4), true}}},
        {"one leaking night is no alarm",
         [&](HourNumber h) {
             Hour x = Ordinary(h);
             if (On(h, 3, 10)) x.litres += 80;
             return x;
         },
         nullptr,
         fresh,
         {}},
        {"reverse",
         Ordinary,
         [&](HourNumber h) {
             return Hour{On(h, 3, 9) && h % 24 == 12 ? 300 : 0, 0};
         },
         fresh,
         {{"reverse", day(3, 9), day(3, 9, 23), false}}},
        {"stopped for four days",
         [&](HourNumber h) {
             return h >= day(3, 8) ? Hour{0, 60} : Ordinary(h);
         },
         nullptr,
         fresh,
         {{"stopped", day(3, 8), day(3, 11, 23), true}}},
        {"stopped for two days is no alarm",
         [&](HourNumber h) {
             return On(h, 3, 5) || On(h, 3, 6) ? Hour{0, 60} : Ordinary(h);
         },
         nullptr,
         fresh,
         {}},
        {"power cut",
         [&](HourNumber h) {
             return On(h, 3, 10) && h % 24 >= 2 && h % 24 <= 4 ? Hour{0, 0} : Ordinary(h);
         },
         nullptr,
         fresh,
         {{"power_cut", day(3, 10, 2), day(3, 10, 4), false}}},
        {"spike",
         [&](HourNumber h) {
             Hour x = Ordinary(h);
             if (On(h, 3, 5)) x.litres *= 5;
             return x;
         },
         nullptr,
         fresh,
         {{"spike", day(3, 5), day(3, 5, 23), false}}},
        {"reset",
         [&](HourNumber h) {
             Hour x = Ordinary(h);
             x.reset = h == day(3, 8, 12);
             return x;
         },
         nullptr,
         fresh,
         {{"reset", day(3, 8, 12), day(3, 8, 12), false}}},
        // Hours not held are no water: no stop, no power cut, no reset across them.
        {"a gap",
         [&](HourNumber h) {
             Hour x = Ordinary(h);
             x.held = !(h >= day(3, 4) && h < day(3, 8));
             return x;
         },
         nullptr,
         fresh,
         {}},
        {"stale",
         Ordinary,
         nullptr,
         dkf::EncodeDateTime(2024, 3, 15, 10, 20),
         {{"stale", day(3, 12), day(3, 15, 10), true}}},
    };
    dkf::AlarmSettings settings;
    settings.nightFlowM3 = 0.05;
    settings.powerCutMinutes = 15;
    for (const Case& c : cases) {
        dkf::AlarmInputs in;
        in.direct = dkf::HeldIntervals(Series(true, c.direct));
        if (c.reverse) in.reverse = dkf::HeldIntervals(Series(false, c.reverse));
        in.judgeFrom = day(3, 1);
        in.now = c.now;
        std::vector<Found> got;
        for (const dkf::AlarmEpisode& e : dkf::FindAlarms(in, settings).episodes)
            got.push_back({e.rule, e.first, e.last, e.ongoing});
        EXPECT_EQ(got, c.want) << c.name;
    }

    // Rules left off find nothing; what ended before the hours judged is not found again.
    dkf::AlarmInputs in;
    in.direct = dkf::HeldIntervals(Series(true, leak));
    in.now = fresh;
    in.judgeFrom = day(3, 1);
    EXPECT_TRUE(dkf::FindAlarms(in, dkf::AlarmSettings{}).episodes.empty());
    in.direct = dkf::HeldIntervals(Series(true, [&](HourNumber h) {
        Hour x = Ordinary(h);
        x.reset = h == day(3, 8, 12);
        return x;
    }));
    in.judgeFrom = day(3, 9);
    EXPECT_TRUE(dkf::FindAlarms(in, dkf::AlarmSettings{}).episodes.empty());
}

TEST(AlarmStore, RaisedOnceCarriedOnAndClearedWhenTheConditionEnds) {
    dkf::test::TempWorkDir dir;
    dkf::HistoryStore store(dir.Path() + "/h.sqlite");
    const HourNumber h0 = HourNumberOf(2024, 3, 9, 1);
    const auto findings = [&](std::vector<dkf::AlarmEpisode> episodes, HourNumber through) {
        dkf::AlarmFindings f;
        f.episodes = std::move(episodes);
        for (const std::string& rule : dkf::AlarmRules()) f.judgedThrough[rule] = through;
        return f;
    };
    const dkf::TDateTime t1 = dkf::EncodeDateTime(2024, 3, 11, 10, 0);
    const dkf::TDateTime t2 = dkf::EncodeDateTime(2024, 3, 12, 10, 0);
    const dkf::TDateTime t3 = dkf::EncodeDateTime(2024, 3, 13, 10, 0);

    // First run: a leak that still holds, a reset already over.
    auto events = dkf::UpdateAlarms(store, "7",
                                    findings({{"night_flow", h0, h0 + 27, 0.08, 0.05, true},
                                              {"reset", h0 + 5, h0 + 5, 1.0, 500.0, false}},
                                             h0 + 40),
                                    t1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_TRUE(events[0].raised);
    EXPECT_EQ(events[0].alarm.rule, "night_flow");
    EXPECT_TRUE(events[1].raised);
    EXPECT_EQ(events[1].alarm.rule, "reset");
    EXPECT_FALSE(events[2].raised);
    EXPECT_EQ(events[2].alarm.rule, "reset");

    // Second run: the leak one night longer, the reset seen again: nothing new to tell.
    events = dkf::UpdateAlarms(store, "7",
                               findings({{"night_flow", h0, h0 + 51, 0.09, 0.05, true},
                                         {"reset", h0 + 5, h0 + 5, 1.0, 500.0, false}},
                                        h0 + 64),
                               t2);
    EXPECT_TRUE(events.empty());
    auto held = store.Alarms("7", "night_flow");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].lastHour, h0 + 51);
    EXPECT_FALSE(held[0].cleared);

    // Third run: the leak is over.
    events = dkf::UpdateAlarms(store, "7", findings({}, h0 + 88), t3);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_FALSE(events[0].raised);
    EXPECT_EQ(events[0].alarm.rule, "night_flow");
    EXPECT_EQ(events[0].alarm.cleared, t3);
    EXPECT_TRUE(dkf::UpdateAlarms(store, "7", findings({}, h0 + 100), t3).empty());
    ASSERT_EQ(store.Alarms().size(), 2u);
    EXPECT_EQ(store.Alarms()[0].raised, t1);

    // Read-only opening sees them; a rule that judged nothing clears nothing.
    dkf::StoredAlarm open{0, "8", "stale", h0, h0 + 3, 3.0, 2.0, t1, std::nullopt};
    store.SaveAlarm(open);
    EXPECT_TRUE(dkf::UpdateAlarms(store, "8", dkf::AlarmFindings{}, t3).empty());
    const dkf::HistoryStore reader(dir.Path() + "/h.sqlite", 5000, dkf::HistoryStore::Access::Read);
    EXPECT_EQ(reader.Alarms().size(), 3u);
    EXPECT_FALSE(reader.Alarms("8", "stale").at(0).cleared);
}

}  // namespace
