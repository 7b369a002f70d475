// Line protocol as InfluxDB parses it: escaping, fields left out when not known, and each value
// stamped with its hour in UTC whatever the PC's zone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "platform/DateUtils.h"
#include "sinks/Influx.h"

namespace {

using dkf::EncodeDateTime;

// The PC's zone for one test.
class Zone {
public:
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (old_.empty()) unsetenv("TZ"); else setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

TEST(Influx, EscapesTagsAndStrings) {
    struct Case {
        std::string in, tag, string;
    };
    for (const Case& c : {
             Case{"Насосная 3", "Насосная\\ 3", "\"Насосная 3\""},
             Case{"a,b=c", "a\\,b\\=c", "\"a,b=c\""},
             Case{"back\\slash \"q\"", "back\\\\slash\\ \"q\"", "\"back\\\\slash \\\"q\\\"\""},
             Case{"two\nlines\t", "two\\ lines\\ ", "\"two lines\t\""},
         }) {
        EXPECT_EQ(dkf::InfluxTag(c.in), c.tag) << c.in;
        EXPECT_EQ(dkf::InfluxString(c.in), c.string) << c.in;
    }
}

TEST(Influx, StampsTheHourInUtc) {
    struct Case {
        const char* zone;
        dkf::TDateTime local;
        long long ns;
    };
    for (const Case& c : {
             Case{"<+03>-3", EncodeDateTime(2024, 3, 14, 10, 0), 1710399600000000000},
             // Summer time: two hours ahead of UTC, one in winter.
             Case{"CET-1CEST,M3.5.0,M10.5.0/3", EncodeDateTime(2024, 7, 1, 12, 0),
                  1719828000000000000},
             Case{"CET-1CEST,M3.5.0,M10.5.0/3", EncodeDateTime(2024, 1, 15, 12, 0),
                  1705316400000000000},
         }) {
        const Zone zone(c.zone);
        EXPECT_EQ(dkf::UtcNanoseconds(c.local), c.ns) << c.zone;
    }
}

TEST(Influx, OneLinePerIntervalWithWhatIsKnown) {
    const Zone zone("<+03>-3");
    dkf::Interval measured;
    measured.start = EncodeDateTime(2024, 3, 14, 10, 0);
    measured.end = EncodeDateTime(2024, 3, 14, 11, 0);
    measured.volumeText = "036405.3";
    measured.timeText = "123:45";
    measured.volume = 1.2;
    measured.decimals = 1;
    measured.minutes = 60;
    measured.quality = dkf::Quality::Measured;
    EXPECT_EQ(dkf::InfluxLine("12345", "Насосная 3, ввод=1", measured),
              "dkfstat,serial=12345,flow=direct,site=Насосная\\ 3\\,\\ ввод\\=1 "
              "volume=36405.3,interval_volume=1.2,operating_minutes=7425i,interval_minutes=60i,"
              "quality=\"measured\" 1710399600000000000\n");

    // Nothing held at its end, a meter no fleet read: no site tag, the quality alone.
    dkf::Interval missing;
    missing.start = measured.start;
    missing.direct = false;
    missing.quality = dkf::Quality::Missing;
    EXPECT_EQ(dkf::InfluxLine("12345", "", missing),
              "dkfstat,serial=12345,flow=reverse quality=\"missing\" 1710399600000000000\n");

    // A counter that went back: its values but no interval volume.
    dkf::Interval reset = measured;
    reset.volume.reset();
    reset.minutes.reset();
    reset.volumeText = "5.";
    reset.quality = dkf::Quality::Reset;
    EXPECT_EQ(dkf::InfluxLine("12345", "", reset),
              "dkfstat,serial=12345,flow=direct volume=5,operating_minutes=7425i,"
              "quality=\"reset\" 1710399600000000000\n");
}

}  // namespace
