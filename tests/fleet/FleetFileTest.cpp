// The sites file and the days a day-by-day readout covers.
#include <gtest/gtest.h>

#include "fleet/Fleet.h"
#include "platform/DateUtils.h"
#include "support/TempDir.h"

namespace {

using dkf::EncodeDate;
constexpr size_t kFleetBytesOver = dkf::kMaxFleetFileBytes;

TEST(FleetFile, ReadsSitesWithDefaults) {
    dkf::test::TempWorkDir dir;
    dkf::test::WriteBytes("sites.toml",
                          "retries = 3\n"
                          "retry_delay = 0.5\n"
                          "parallel = 3\n"
                          "[defaults]\nfast = true\nlink = \"modem\"\n"
                          "[[site]]\nname = \"Насосная 3\"\nport = \"/dev/ttyUSB0\"\n"
                          "addresses = [1, 7]\nmonth = \"2024-02\"\n"
                          "[[site]]\nport = \"ttyS1\"\nlink = \"+79001234567\"\n"
                          "since = \"2024-01-15\"\ndepth_days = 40\n"
                          "[[site]]\nport = \"rfc2217://[::1]:2217\"\nreply_timeout = 3000\n"
                          "connect_timeout = 20\n"
                          "[mqtt]\nurl = \"mqtts://dkf@broker\"\ndiscovery = false\n"
                          "topic_prefix = \"water/dkf\"\npassword_file = \"mqtt.pw\"\n");
    const dkf::FleetFile f = dkf::ReadFleetFile("sites.toml");
    ASSERT_TRUE(f.mqtt);
    EXPECT_EQ(f.mqtt->url, "mqtts://dkf@broker");
    EXPECT_FALSE(f.mqtt->discovery);
    EXPECT_EQ(f.mqtt->topicPrefix, "water/dkf");
    EXPECT_EQ(f.mqtt->discoveryPrefix, "homeassistant");
    EXPECT_EQ(f.mqtt->passwordFile, "mqtt.pw");
    EXPECT_EQ(f.retries, 3);
    EXPECT_DOUBLE_EQ(f.retryDelay, 0.5);
    EXPECT_EQ(f.parallel, 3);
    ASSERT_EQ(f.sites.size(), 3u);
    EXPECT_EQ(f.sites[0].name, "Насосная 3");
    EXPECT_EQ(f.sites[0].link.kind, dkf::LinkChoice::Kind::Modem);
    EXPECT_TRUE(f.sites[0].fast);
    EXPECT_EQ(f.sites[0].addresses, (std::vector<int>{1, 7}));
    EXPECT_EQ(f.sites[0].month, EncodeDate(2024, 2, 1));
    EXPECT_EQ(f.sites[1].name, "ttyS1");  // the port names a site without a name
    EXPECT_EQ(f.sites[1].link.Text(), "+79001234567");
    EXPECT_TRUE(f.sites[1].link.Dialed());
    EXPECT_EQ(f.sites[1].addresses, (std::vector<int>{1}));
    EXPECT_EQ(f.sites[1].since, EncodeDate(2024, 1, 15));
    EXPECT_EQ(f.sites[1].depthDays, 40);
    EXPECT_EQ(f.sites[1].replyTimeoutMs, std::nullopt);
    EXPECT_EQ(f.sites[1].connectTimeoutS, 10);
    EXPECT_EQ(f.sites[2].port, "rfc2217://[::1]:2217");
    EXPECT_EQ(f.sites[2].replyTimeoutMs, 3000);
    EXPECT_EQ(f.sites[2].connectTimeoutS, 20);
}

TEST(FleetFile, AlarmThresholdsFromTheDefaultsAndEachSiteAndTheCommand) {
    dkf::test::TempWorkDir dir;
    dkf::test::WriteBytes("sites.toml",
                          "alarm_command = \"/usr/local/bin/page-duty\"\nalarm_timeout = 2.5\n"
                          "[defaults.alarms]\nnight_flow_m3 = 0.05\nspike_factor = false\n"
                          "[[site]]\nport = \"a\"\nreverse = true\n"
                          "[[site]]\nport = \"b\"\n"
                          "[site.alarms]\nnight_flow_days = 3\nstale_days = 7\nreset = false\n"
                          "power_cut_minutes = 20\nstopped_days = false\n");
    const dkf::FleetFile f = dkf::ReadFleetFile("sites.toml");
    EXPECT_EQ(f.alarmCommand, "/usr/local/bin/page-duty");
    EXPECT_DOUBLE_EQ(f.alarmTimeout, 2.5);
    ASSERT_EQ(f.sites.size(), 2u);
    const dkf::AlarmSettings& a = f.sites[0].alarms;
    EXPECT_TRUE(f.sites[0].reverse);
    EXPECT_EQ(a.nightFlowM3, 0.05);
    EXPECT_FALSE(a.spikeFactor);
    EXPECT_EQ(a.staleDays, 2);  // the defaults of what is not set
    EXPECT_EQ(a.reverseM3, 0.1);
    EXPECT_EQ(a.stoppedDays, 3);
    EXPECT_FALSE(a.powerCutMinutes);
    EXPECT_TRUE(a.reset);
    const dkf::AlarmSettings& b = f.sites[1].alarms;
    EXPECT_FALSE(f.sites[1].reverse);
    EXPECT_EQ(b.nightFlowM3, 0.05);  // the defaults', with the site's own on top
    EXPECT_EQ(b.nightFlowDays, 3);
    EXPECT_EQ(b.staleDays, 7);
    EXPECT_FALSE(b.reset);
    EXPECT_EQ(b.powerCutMinutes, 20);
    EXPECT_FALSE(b.stoppedDays);
    EXPECT_FALSE(b.spikeFactor);
}

TEST(FleetFile, TheServerSettingsAndOneNameForTheHost) {
    dkf::test::TempWorkDir dir;
    dkf::test::WriteBytes("sites.toml",
                          "[sync]\nurl = \"service=x\"\nhost = \"pump3\"\nconnect_timeout = 2.5\n"
                          "statement_timeout = 60\n[mqtt]\nurl = \"mqtt://b\"\n"
                          "[[site]]\nport = \"a\"\n");
    const dkf::FleetFile f = dkf::ReadFleetFile("sites.toml");
    EXPECT_EQ(f.sync.conninfo, "service=x");
    EXPECT_EQ(f.sync.hostName, "pump3");
    EXPECT_EQ(f.sync.connectTimeoutS, 2.5);
    EXPECT_EQ(f.sync.statementTimeoutS, 60);
    ASSERT_TRUE(f.mqtt);
    EXPECT_EQ(f.mqtt->hostName, "pump3") << "its MQTT status is under the same name";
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
        {"[[site]]\nport = \"tcp://10.1.2.3\"\n", "site 1: 'tcp://10.1.2.3' is no network address"},
        {"[[site]]\nport = \"a\"\nreply_timeout = 5\n", "reply_timeout wants milliseconds"},
        {"[[site]]\nport = \"a\"\nconnect_timeout = 0\n", "connect_timeout wants seconds"},
        {"retries = 99\n[[site]]\nport = \"a\"\n", "retries wants 0-10"},
        {"retry_delay = nan\n[[site]]\nport = \"a\"\n", "retry_delay wants seconds"},
        {"retry_delay = -nan\n[[site]]\nport = \"a\"\n", "retry_delay wants seconds"},
        {"retry_delay = inf\n[[site]]\nport = \"a\"\n", "retry_delay wants seconds"},
        {"retry_delay = -0.5\n[[site]]\nport = \"a\"\n", "retry_delay wants seconds"},
        {"parallel = 0\n[[site]]\nport = \"a\"\n", "parallel wants a number of ports"},
        {"parallel = 257\n[[site]]\nport = \"a\"\n", "parallel wants a number of ports"},
        {"name = \"x\"\n", "unknown setting 'name'"},
        {"", "no [[site]]"},
        {"[[site]\nport = \"a\"\n", "sites.toml:1:"},
        {"[[site]]\nport = \"a\"\nalarms = 3\n", "alarms wants a table"},
        {"[[site]]\nport = \"a\"\n[site.alarms]\nleak = 1\n", "alarms: unknown setting 'leak'"},
        {"[[site]]\nport = \"a\"\n[site.alarms]\nstale_days = 1.5\n",
         "stale_days wants a whole number"},
        {"[[site]]\nport = \"a\"\n[site.alarms]\nreverse_m3 = -1\n",
         "reverse_m3 wants a number from 0"},
        {"[[site]]\nport = \"a\"\n[site.alarms]\nspike_factor = true\n",
         "spike_factor wants a number, or false"},
        {"alarm_command = \"\"\n[[site]]\nport = \"a\"\n", "alarm_command wants a program"},
        {"alarm_timeout = 0\n[[site]]\nport = \"a\"\n", "alarm_timeout wants seconds"},
        {"alarm_timeout = nan\n[[site]]\nport = \"a\"\n", "alarm_timeout wants seconds"},
        {"alarm_timeout = inf\n[[site]]\nport = \"a\"\n", "alarm_timeout wants seconds"},
        {"alarm_timeout = -1\n[[site]]\nport = \"a\"\n", "alarm_timeout wants seconds"},
        {"[[site]]\nport = \"a\"\nreply_timeout = nan\n", "reply_timeout wants milliseconds"},
        {"[[site]]\nport = \"a\"\nconnect_timeout = inf\n", "connect_timeout wants seconds"},
        {"[[site]]\nport = \"a\"\nconnect_timeout = -1\n", "connect_timeout wants seconds"},
        {"[[site]]\nport = \"a\"\ndepth_days = nan\n", "depth_days wants a number of days"},
        // One meter read by two sites; one name for two sites.
        {"[[site]]\nport = \"a\"\naddresses = [1, 2]\n\n[[site]]\nname = \"b\"\nport = \"a\"\n"
         "addresses = [3, 2]\n",
         "sites.toml:5: site 2 reads the meter at address 2 on a, as site 1 (line 1) does"},
        {"[[site]]\nport = \"a\"\n[[site]]\nport = \"b\"\n[[site]]\nport = \"a\"\n",
         "sites.toml:5: site 3 reads the meter at address 1 on a, as site 1 (line 1) does"},
        {"[[site]]\nname = \"x\"\nport = \"a\"\n[[site]]\nname = \"x\"\nport = \"b\"\n",
         "sites.toml:4: site 2 has the name 'x', as site 1 (line 1) does"},
        {"[mqtt]\nurl = \"mqtt://dkf:pw@broker\"\n[[site]]\nport = \"a\"\n",
         "[mqtt]: mqtt://...: the URL holds a password"},
        {"[mqtt]\nurl = \"mqtt://b\"\npassword = \"pw\"\n[[site]]\nport = \"a\"\n",
         "[mqtt]: no password here"},
        {"[mqtt]\nurl = \"mqtt://b\"\nqos = 2\n[[site]]\nport = \"a\"\n", "qos is always 1"},
        {"[mqtt]\nurl = \"mqtt://b\"\ntopic_prefix = \"a/#\"\n[[site]]\nport = \"a\"\n",
         "topic_prefix wants topic levels"},
        {"[mqtt]\ndiscovery = true\n[[site]]\nport = \"a\"\n", "[mqtt]: url is required"},
        {"[sync]\nurl = \"service=x\"\nconnect_timeout = nan\n[[site]]\nport = \"a\"\n",
         "[sync]: connect_timeout wants seconds"},
        {"[sync]\nurl = \"service=x\"\nstatement_timeout = 0\n[[site]]\nport = \"a\"\n",
         "[sync]: statement_timeout wants seconds"},
        {"[sync]\nhost = \"pc\"\n[[site]]\nport = \"a\"\n", "[sync]: url is required"},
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

// Files that would take the parser down (it recurses once per level of nesting) are refused
// before it sees them; dots and brackets inside strings and comments are no nesting.
TEST(FleetFile, RefusesHostileFilesBeforeParsing) {
    dkf::test::TempWorkDir dir;
    const std::string site = "[[site]]\nport = \"a\"\n";
    std::string dotted;
    for (int i = 0; i < 100000; ++i) dotted += i ? ".a" : "a";
    const std::pair<std::string, const char*> cases[] = {
        {site + dotted + " = 1\n", "nested too deep"},
        {"[" + dotted + "]\n" + site, "nested too deep"},
        {site + "x = " + std::string(100000, '[') + std::string(100000, ']') + "\n",
         "nested too deep"},
        {site + "x = " + std::string(70, '{') + "\n", "nested too deep"},
        {site + "# " + std::string(kFleetBytesOver, 'x') + "\n", "too large"},
        // What the parser would take for a key without looking, or reach its unreachable with.
        {"[[*site]]\nport = \"a\"\n", "a table header wants a name"},
        {"[ -x]\n[ *x]\n", "a table header wants a name"},
        {site + "name = \"x\"\n\nlink = \"none\" ция\n", "sites.toml:5: a character outside quotes"},
    };
    for (const auto& [text, message] : cases) {
        dkf::test::WriteBytes("sites.toml", text);
        try {
            dkf::ReadFleetFile("sites.toml");
            ADD_FAILURE() << "accepted a file of " << text.size() << " bytes";
        } catch (const dkf::FleetFileError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    const std::string dots(500, '.');
    dkf::test::WriteBytes("sites.toml", "retry_delay = 1.5 # " + dots + "[[[[ насосная\n[[site]]\n" +
                                            "name = \"" + dots + "[{\"\nport = '" + dots +
                                            "'\n[[site]]\nport = \"\"\"\n" + dots + "\"\"\"\naddresses = [2]\n");
    const dkf::FleetFile f = dkf::ReadFleetFile("sites.toml");
    ASSERT_EQ(f.sites.size(), 2u);
    EXPECT_EQ(f.sites[0].port, dots);
}

// A name or a setting of any length comes out cut, never whole, in every line that shows it.
TEST(FleetFile, LongNamesAndSettingsAreCut) {
    dkf::test::TempWorkDir dir;
    std::string name;
    for (int i = 0; i < 900000 / 2; ++i) name += "ж";
    dkf::test::WriteBytes("sites.toml", "[[site]]\nname = \"" + name + "\"\nport = \"a\"\n"
                                        "[[site]]\nport = \"b\"\n");
    const dkf::FleetFile f = dkf::ReadFleetFile("sites.toml");
    EXPECT_EQ(f.sites[0].name, name.substr(0, 2 * dkf::kMaxSiteNameChars) + "\u2026");
    for (const std::string& text :
         {"[[site]]\nport = \"a\"\n" + std::string(100000, 'k') + " = 1\n",
          "[[site]]\nport = \"a\"\nlink = \"" + std::string(100000, 'k') + "\"\n",
          std::string(100000, 'k') + " = 1\n[[site]]\nport = \"a\"\n"}) {
        dkf::test::WriteBytes("sites.toml", text);
        try {
            dkf::ReadFleetFile("sites.toml");
            ADD_FAILURE() << "accepted";
        } catch (const dkf::FleetFileError& e) {
            const std::string what = e.what();
            EXPECT_LT(what.size(), 300u);
            EXPECT_NE(what.find("kkkk\u2026'"), std::string::npos) << what;
        }
    }
}

TEST(FleetNames, ControlAndBidiCharactersAreEscapedWhenShownAndReplacedInFileNames) {
    const struct {
        const char* name;
        const char* shown;
        const char* file;
    } cases[] = {
        {"Насосная 3", "Насосная 3", "Насосная 3"},
        {"a\nok  111  30  ok", "a\\x0Aok  111  30  ok", "a_ok  111  30  ok"},
        {"\x1b[2Jx\x7F", "\\x1B[2Jx\\x7F", "_[2Jx_"},
        {"abc\u202Efdp.exe", "abc\\u202Efdp.exe", "abc_fdp.exe"},
        {"\u2066a\u2069\u202A\u200F\u061C", "\\u2066a\\u2069\\u202A\\u200F\\u061C", "_a____"},
        {"c1\u0085", "c1\\x85", "c1_"},
        {"../etc/x\\y", "../etc/x\\y", ".._etc_x_y"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dkf::PrintableName(c.name), c.shown);
        EXPECT_EQ(dkf::FileNamePart(c.name), c.file);
    }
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
