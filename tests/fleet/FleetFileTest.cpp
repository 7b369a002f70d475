// The sites file and the days a day-by-day readout covers.
#include <gtest/gtest.h>

#include "app/Fleet.h"
#include "platform/DateUtils.h"
#include "support/TempDir.h"

namespace {

using dkf::EncodeDate;

TEST(FleetFile, ReadsSitesWithDefaults) {
    dkf::test::TempWorkDir dir;
    dkf::test::WriteBytes("sites.toml",
                          "retries = 3\n"
                          "retry_delay = 0.5\n"
                          "[defaults]\nfast = true\nlink = \"modem\"\n"
                          "[[site]]\nname = \"Насосная 3\"\nport = \"/dev/ttyUSB0\"\n"
                          "addresses = [1, 7]\nmonth = \"2024-02\"\n"
                          "[[site]]\nport = \"ttyS1\"\nlink = \"+79001234567\"\n"
                          "since = \"2024-01-15\"\ndepth_days = 40\n");
    const dkf::FleetFile f = dkf::ReadFleetFile("sites.toml");
    EXPECT_EQ(f.retries, 3);
    EXPECT_DOUBLE_EQ(f.retryDelay, 0.5);
    ASSERT_EQ(f.sites.size(), 2u);
    EXPECT_EQ(f.sites[0].name, "Насосная 3");
    EXPECT_EQ(f.sites[0].link, "modem");
    EXPECT_TRUE(f.sites[0].fast);
    EXPECT_EQ(f.sites[0].addresses, (std::vector<int>{1, 7}));
    EXPECT_EQ(f.sites[0].month, EncodeDate(2024, 2, 1));
    EXPECT_EQ(f.sites[1].name, "ttyS1");  // the port names a site without a name
    EXPECT_EQ(f.sites[1].link, "+79001234567");
    EXPECT_EQ(f.sites[1].addresses, (std::vector<int>{1}));
    EXPECT_EQ(f.sites[1].since, EncodeDate(2024, 1, 15));
    EXPECT_EQ(f.sites[1].depthDays, 40);
}

TEST(FleetFile, TheExampleInContribIsValid) {
    const dkf::FleetFile f = dkf::ReadFleetFile(DKF_SOURCE_DIR "/contrib/sites.example.toml");
    ASSERT_EQ(f.sites.size(), 2u);
    EXPECT_EQ(f.sites[0].addresses, (std::vector<int>{1, 2}));
    EXPECT_TRUE(f.sites[1].fast);
}

TEST(FleetFile, SaysWhatIsWrongAndWhere) {
    dkf::test::TempWorkDir dir;
    const std::pair<const char*, const char*> cases[] = {
        {"[[site]]\nport = \"a\"\nlink = \"+7\"\n", "site 1: link wants none, modem or +7"},
        {"[[site]]\nname = \"x\"\n", "site 1: port is required"},
        {"[[site]]\nport = \"a\"\naddresses = [0]\n", "addresses wants addresses 1-31"},
        {"[[site]]\nport = \"a\"\naddresses = [1, 2, 1]\n", "address 1 is named twice"},
        {"[[site]]\nport = \"a\"\n[[site]]\nport = \"b\"\nmonth = \"2024-13\"\n",
         "site 2: month wants YYYY-MM"},
        {"[[site]]\nport = \"a\"\nspeed = 9600\n", "unknown setting 'speed'"},
        {"retries = 99\n[[site]]\nport = \"a\"\n", "retries wants 0-10"},
        {"name = \"x\"\n", "unknown setting 'name'"},
        {"", "no [[site]]"},
        {"[[site]\nport = \"a\"\n", "sites.toml:1:"},
    };
    for (const auto& [text, message] : cases) {
        dkf::test::WriteBytes("sites.toml", text);
        try {
            dkf::ReadFleetFile("sites.toml");
            ADD_FAILURE() << "accepted: " << text;
        } catch (const dkf::FleetFileError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos)
                << e.what() << " / wanted: " << message;
        }
    }
    EXPECT_THROW(dkf::ReadFleetFile("missing.toml"), dkf::FleetFileError);
}

TEST(FleetDays, EveryDayWithAnHourMissingWithinTheDepthAndTheRing) {
    using dkf::HourNumberOf;
    const dkf::TDateTime today = dkf::EncodeDateTime(2024, 3, 15, 10, 20);
    // As deep as asked, not before `since`, up to yesterday.
    auto kept = dkf::DaysKept(today, 10, std::nullopt);
    EXPECT_EQ(kept.first, EncodeDate(2024, 3, 5));
    EXPECT_EQ(kept.second, EncodeDate(2024, 3, 14));
    EXPECT_EQ(dkf::DaysKept(today, 10, EncodeDate(2024, 3, 13)).first, EncodeDate(2024, 3, 13));
    // Never past what the ring holds: a year back it holds this year's hours.
    EXPECT_EQ(dkf::DaysKept(today, 366, std::nullopt).first, EncodeDate(2023, 3, 17));
    EXPECT_EQ(dkf::DaysKept(today, 3660, std::nullopt).first, EncodeDate(2023, 3, 17));

    // A hole of one hour on the 7th, the 10th from hour 20 to the 12th at hour 3, and nothing
    // since the 14th at hour 23: those days, oldest first, each once.
    const std::vector<dkf::HourSpan> gaps = {
        {HourNumberOf(2024, 3, 7, 5), HourNumberOf(2024, 3, 7, 5)},
        {HourNumberOf(2024, 3, 10, 20), HourNumberOf(2024, 3, 12, 3)},
        {HourNumberOf(2024, 3, 14, 23), HourNumberOf(2024, 3, 14, 23)}};
    EXPECT_EQ(dkf::DaysToRead(gaps, EncodeDate(2024, 3, 5), EncodeDate(2024, 3, 14)),
              (std::vector<dkf::TDateTime>{EncodeDate(2024, 3, 7), EncodeDate(2024, 3, 10),
                                           EncodeDate(2024, 3, 11), EncodeDate(2024, 3, 12),
                                           EncodeDate(2024, 3, 14)}));
    // Nothing missing: nothing to read.
    EXPECT_TRUE(dkf::DaysToRead({}, EncodeDate(2024, 3, 5), EncodeDate(2024, 3, 14)).empty());
}

}  // namespace
