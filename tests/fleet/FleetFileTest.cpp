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
                          "since = \"2024-01-15\"\ndepth_days = 40\n"
                          "[[site]]\nport = \"rfc2217://[::1]:2217\"\nreply_timeout = 3000\n"
                          "connect_timeout = 20\n");
    const dkf::FleetFile f = dkf::ReadFleetFile("sites.toml");
    EXPECT_EQ(f.retries, 3);
    EXPECT_DOUBLE_EQ(f.retryDelay, 0.5);
    ASSERT_EQ(f.sites.size(), 3u);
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
    EXPECT_EQ(f.sites[1].replyTimeoutMs, std::nullopt);
    EXPECT_EQ(f.sites[1].connectTimeoutS, 10);
    EXPECT_EQ(f.sites[2].port, "rfc2217://[::1]:2217");
    EXPECT_EQ(f.sites[2].replyTimeoutMs, 3000);
    EXPECT_EQ(f.sites[2].connectTimeoutS, 20);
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
        {"[[site]]\nport = \"a\"\n[[site]]\nport = \"b\"\nmonth = \"2024-13\"\n",
         "site 2: month wants YYYY-MM"},
        {"[[site]]\nport = \"a\"\nspeed = 9600\n", "unknown setting 'speed'"},
        {"[[site]]\nport = \"tcp://10.1.2.3\"\n", "site 1: 'tcp://10.1.2.3' is no network address"},
        {"[[site]]\nport = \"a\"\nreply_timeout = 5\n", "reply_timeout wants milliseconds"},
        {"[[site]]\nport = \"a\"\nconnect_timeout = 0\n", "connect_timeout wants seconds"},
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

TEST(FleetDays, FromTheLastStoredRecordUpToYesterday) {
    const dkf::TDateTime today = dkf::EncodeDateTime(2024, 3, 15, 10, 20);
    // Stored up to 12 March 00:00: that day again (its hours), then 13 and 14.
    auto days = dkf::DaysToRead(EncodeDate(2024, 3, 12), today, 366, std::nullopt);
    EXPECT_EQ(days, (std::vector<dkf::TDateTime>{EncodeDate(2024, 3, 12), EncodeDate(2024, 3, 13),
                                                 EncodeDate(2024, 3, 14)}));
    // Nothing stored: as deep as asked, not before `since`.
    days = dkf::DaysToRead(std::nullopt, today, 10, std::nullopt);
    ASSERT_EQ(days.size(), 10u);
    EXPECT_EQ(days.front(), EncodeDate(2024, 3, 5));
    days = dkf::DaysToRead(std::nullopt, today, 10, EncodeDate(2024, 3, 13));
    EXPECT_EQ(days.size(), 2u);
    // A last record older than the depth: the depth holds.
    EXPECT_EQ(dkf::DaysToRead(EncodeDate(2023, 1, 1), today, 3, std::nullopt).size(), 3u);
    // Up to date (or a clock behind the store): nothing.
    EXPECT_TRUE(dkf::DaysToRead(EncodeDate(2024, 3, 15), today, 366, std::nullopt).empty());
}

}  // namespace
