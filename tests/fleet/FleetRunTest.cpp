// A fleet run of dkfstat-cli over simulated sites on several pseudo-terminals: sites of one port
// in turn, a busy number tried again until it connects, a silent meter failing the run while
// the others are stored.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli/Process.h"
#include "history/HistoryStore.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "sinks/Metrics.h"
#include "support/InfluxServer.h"
#include "support/PgServer.h"
#include "support/SilentServer.h"
#include "support/SimPty.h"
#include "support/TempDir.h"

namespace {

using namespace std::chrono_literals;
using dkfsim::DialResult;

const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";
constexpr const char* kNumber = "+79001112233";

// Every meter's clock and the command line's stand at 10:20 on 15 March 2024: the archive is
// dated by it.
constexpr const char* kNow = "2024-03-15 10:20";

dkfsim::MeterConfig Meter(int address, std::uint32_t serial) {
    dkfsim::MeterConfig m = dkftest::SimPty::defaultMeter(address);
    m.serial = serial;
    m.now = dkfsim::CivilTime{2024, 3, 15, 10, 20};
    return m;
}

class FleetClock : public ::testing::Environment {
public:
    void SetUp() override { setenv("DKFSTAT_NOW", kNow, 1); }
    void TearDown() override { unsetenv("DKFSTAT_NOW"); }
};
const auto* const kClock = ::testing::AddGlobalTestEnvironment(new FleetClock);

TEST(Fleet, ReadsEverySiteRetriesTheBusyOneAndReportsTheSilentOne) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty twoMeters({{Meter(1, 111), Meter(2, 222)}, false});
    dkftest::SimPty modem({{Meter(1, 333)}, true});
    dkftest::SimPty silent({{Meter(1, 444)}, false});
    silent.meter().setSilent(true);
    modem.sim().setDialDelay(500ms);
    modem.sim().setGuardTime(200ms);
    modem.sim().setDialResult(kNumber, DialResult::Busy);
    // The far modem is free again once it has been tried.
    std::atomic<bool> done{false};
    std::thread freeAgain([&] {
        while (!done && modem.sim().dialledNumbers().empty()) std::this_thread::sleep_for(20ms);
        modem.sim().setDialResult(kNumber, DialResult::Connect);
    });

    dkf::test::WriteBytes("sites.toml",
                          "retries = 1\nretry_delay = 0.2\n"
                          "[defaults]\nfast = true\nmonth = \"2024-02\"\n"
                          "[[site]]\nname = \"first\"\nport = \"" + twoMeters.path() + "\"\n"
                          "[[site]]\nname = \"second\"\nport = \"" + twoMeters.path() + "\"\n"
                          "addresses = [2]\n"
                          "[[site]]\nname = \"dialed\"\nport = \"" + modem.path() + "\"\n"
                          "link = \"" + kNumber + "\"\n"
                          "[[site]]\nname = \"silent\"\nport = \"" + silent.path() + "\"\n");
    const std::string db = dir.Path() + "/h.sqlite";
    const auto r = dkftest::Run({kCli, "fleet", "sites.toml", "--db", db}, dir.Path(), "", 240000);
    done = true;
    freeAgain.join();

    EXPECT_EQ(r.code, 1) << r.err;
    const std::string summary =
        "site    meters  records  gaps  result\n"
        "first   111          30  -     ok\n"
        "second  222          30  -     ok\n"
        "dialed  333          30  -     ok (2 tries)\n"
        "silent  -             0  -     failed: the meter at address 1 did not answer (2 tries)\n";
    EXPECT_EQ(r.out, summary);
    EXPECT_EQ(modem.sim().dialledNumbers(), (std::vector<std::string>{kNumber, kNumber}));
    // Progress names the site and the meter.
    EXPECT_NE(r.err.find("[dialed] meter 333: month 2024-02: 30 new hour(s)"), std::string::npos)
        << r.err;

    const dkf::HistoryStore store(db);
    for (const std::string serial : {"111", "222", "333"}) {
        const auto held = store.Records(serial, dkf::EncodeDate(2024, 2, 1),
                                        dkf::EncodeDate(2024, 3, 2), true);
        EXPECT_EQ(held.size(), 30u) << serial;
    }
    EXPECT_TRUE(store.Records("444", dkf::EncodeDate(2024, 1, 1), dkf::EncodeDate(2025, 1, 1),
                              std::nullopt)
                    .empty());
}

TEST(Fleet, TellsItsHealthToPrometheusAndItsRecordsLoadIntoInfluxDB) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty line({{Meter(1, 111)}, false});
    dkftest::SimPty silent({{Meter(1, 444)}, false});
    silent.meter().setSilent(true);
    const std::string name = "Насосная 3, ввод=1";
    dkf::test::WriteBytes("sites.toml",
                          "retries = 0\n[defaults]\nfast = true\nmonth = \"2024-02\"\n"
                          "[[site]]\nname = \"" + name + "\"\nport = \"" + line.path() + "\"\n"
                          "[[site]]\nname = \"silent\"\nport = \"" + silent.path() + "\"\n");
    const std::string db = dir.Path() + "/h.sqlite";
    const std::string prom = dir.Path() + "/dkfstat.prom";
    const auto r = dkftest::Run({kCli, "fleet", "sites.toml", "--db", db, "--metrics", prom},
                                dir.Path(), "", 120000);
    EXPECT_EQ(r.code, 1) << r.err;
    const std::string metrics = dkf::test::ReadBytes(prom);
    for (const std::string& sample :
         {"dkfstat_site_up{site=\"" + name + "\"} 1\n",
          "dkfstat_site_records_read{site=\"" + name + "\"} 30\n",
          "dkfstat_site_failures{site=\"" + name + "\",kind=\"meter\"} 0\n",
          std::string("dkfstat_site_up{site=\"silent\"} 0\n"),
          std::string("dkfstat_site_failures{site=\"silent\",kind=\"meter\"} 1\n")}) {
        EXPECT_NE(metrics.find(sample), std::string::npos) << sample << metrics;
    }
    const auto last = dkf::LastSuccesses(metrics);
    EXPECT_EQ(last.count(name), 1u) << metrics;
    EXPECT_EQ(last.at("silent"), 0) << "never read: a time of success as old as can be";
    // Which meter failed; gaps are not known of a site that reads one month.
    EXPECT_NE(metrics.find("dkfstat_meter_up{site=\"silent\",address=\"1\"} 0\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("dkfstat_meter_records_read{site=\"" + name +
                           "\",address=\"1\",serial=\"111\"} 30\n"),
              std::string::npos)
        << metrics;
    EXPECT_EQ(metrics.find("dkfstat_site_gaps_left{"), std::string::npos) << metrics;

    // The collector takes the file, and the README's alert selects the site never read, not
    // the one read now (evaluated three days after 1970, when every real time is ahead).
    const auto checked = dkftest::Run({"/bin/sh", "-c", "promtool check metrics < " + prom},
                                      dir.Path(), "", 60000);
    EXPECT_EQ(checked.code, 0) << checked.out << checked.err;
    const std::string readme = dkf::test::ReadBytes(std::string(DKF_SOURCE_DIR) + "/README.md");
    const auto from = readme.find("An alert on `");
    ASSERT_NE(from, std::string::npos);
    const auto exprStart = from + std::string("An alert on `").size();
    const std::string expr = readme.substr(exprStart, readme.find('`', exprStart) - exprStart);
    dkf::test::WriteBytes("rules.yml", "groups:\n  - name: dkfstat\n    rules:\n"
                                       "      - alert: NotRead\n        expr: " + expr + "\n");
    std::string input;
    for (const auto& [site, seconds] : last) {
        input += "      - series: 'dkfstat_site_last_success_timestamp_seconds{site=\"" + site +
                  "\"}'\n        values: '" + std::to_string(seconds) + "+0x100'\n";
    }
    dkf::test::WriteBytes("alert.yml", "rule_files: [rules.yml]\nevaluation_interval: 1h\n"
                                       "tests:\n  - interval: 1h\n    input_series:\n" + input +
                                       "    alert_rule_test:\n      - eval_time: 3d\n"
                                       "        alertname: NotRead\n        exp_alerts:\n"
                                       "          - exp_labels: {site: silent}\n");
    const auto alert =
        dkftest::Run({"/usr/bin/promtool", "test", "rules", "alert.yml"}, dir.Path(), "", 60000);
    EXPECT_EQ(alert.code, 0) << expr << "\n" << alert.out << alert.err;

    // Every record held, both flows, tagged with the site that read it.
    const auto lines = dkftest::Run({kCli, "history", "--format", "influx", "--db", db},
                                    dir.Path(), "", 60000);
    ASSERT_EQ(lines.code, 0) << lines.err;
    const dkf::HistoryStore store(db, 5000, dkf::HistoryStore::Access::Read);
    const size_t held = store.Records("111", dkf::EncodeDate(2000, 1, 1),
                                      dkf::EncodeDate(2100, 1, 1), std::nullopt)
                            .size();
    ASSERT_GT(held, 0u);
    EXPECT_EQ(static_cast<size_t>(std::count(lines.out.begin(), lines.out.end(), '\n')), held)
        << lines.out;
    EXPECT_EQ(lines.out.rfind("dkfstat,serial=111,flow=direct,site=Насосная\\ 3\\,\\ ввод\\=1 "
                              "volume=",
                              0),
              0u)
        << lines.out;
    dkf::test::WriteBytes("lines.txt", lines.out);

    dkftest::InfluxServer influx("dkf");
    const auto written = influx.Write(dir.Path() + "/lines.txt");
    EXPECT_EQ(written.out, "204") << written.out << written.err;
    const std::string count = "SELECT count(quality) FROM dkfstat WHERE site = '" + name +
                              "' AND serial = '111'";
    const std::string points =
        ",\"values\":[[\"1970-01-01T00:00:00Z\"," + std::to_string(held) + "]]";
    EXPECT_NE(influx.Query(count).find(points), std::string::npos)
        << influx.Query("SELECT count(quality) FROM dkfstat");
    const std::string series = influx.Query("SHOW SERIES");

    // A day read by hand (its hours new beside the month's), exported again and loaded: the
    // same series, holding every line.
    const auto byHand = dkftest::Run({kCli, "day", "--port", line.path(), "--date", "2024-02-10",
                                      "--fast", "--quiet", "--db", db},
                                     dir.Path(), "", 60000);
    ASSERT_EQ(byHand.code, 0) << byHand.err;
    const auto again = dkftest::Run({kCli, "history", "--format", "influx", "--db", db},
                                    dir.Path(), "", 60000);
    ASSERT_EQ(again.code, 0) << again.err;
    dkf::test::WriteBytes("again.txt", again.out);
    EXPECT_EQ(influx.Write(dir.Path() + "/again.txt").out, "204");
    EXPECT_EQ(influx.Query("SHOW SERIES"), series);
    const auto exported = std::count(again.out.begin(), again.out.end(), '\n');
    EXPECT_GT(static_cast<size_t>(exported), held);
    EXPECT_NE(influx.Query(count).find(",\"values\":[[\"1970-01-01T00:00:00Z\"," +
                                       std::to_string(exported) + "]]"),
              std::string::npos)
        << influx.Query(count);
}

TEST(Fleet, ADatabaseServerDownDuringTheRunGetsEverythingWhenItIsUpAgain) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty line({{Meter(1, 111)}, false});
    dkftest::PgServer server;
    const std::string conninfo = server.Conninfo();
    dkf::test::WriteBytes("sites.toml",
                          "[sync]\nurl = \"" + conninfo + "\"\n"
                          "[[site]]\nname = \"a\"\nport = \"" + line.path() + "\"\n"
                          "fast = true\nmonth = \"2024-02\"\n");
    const std::string db = dir.Path() + "/h.sqlite";
    server.Stop();
    const auto down = dkftest::Run({kCli, "fleet", "sites.toml", "--db", db}, dir.Path(), "",
                                   120000);
    EXPECT_EQ(down.code, 1) << "the run stored its readings, but the server has not";
    EXPECT_EQ(down.out,
              "site  meters  records  gaps  result\n"
              "a     111          30  -     ok\n"
              "sync: failed\n");
    EXPECT_NE(down.err.find("dkfstat-cli: not sent to the database server: cannot reach the "
                            "database server"),
              std::string::npos)
        << down.err;

    server.Start();
    const auto up = dkftest::Run({kCli, "fleet", "sites.toml", "--db", db}, dir.Path(), "",
                                 120000);
    EXPECT_EQ(up.code, 0) << up.err;
    // What the server stored: both runs' reads (an identification and a month each).
    EXPECT_NE(up.out.find("\nsync: stored 4 read(s), 2 identification(s), "), std::string::npos)
        << up.out;
    const dkf::HistoryStore store(db, 5000, dkf::HistoryStore::Access::Read);
    const size_t held = store.Records("111", dkf::EncodeDate(2000, 1, 1),
                                      dkf::EncodeDate(2100, 1, 1), std::nullopt)
                            .size();
    // Both runs' reads, each record once (volume and time).
    EXPECT_EQ(dkftest::PgServer::Value(conninfo, "SELECT count(*) FROM current_records"),
              std::to_string(2 * held));
    EXPECT_EQ(dkftest::PgServer::Value(conninfo, "SELECT count(*) FROM reads"), "4");
    ASSERT_EQ(store.Meters().size(), 1u);
    EXPECT_EQ(dkftest::PgServer::Value(conninfo, "SELECT diameter FROM meters"),
              store.Meters()[0].diameter);
}

TEST(Fleet, ASyncToAServerThatNeverAnswersEndsAtASignalAndTheSummaryIsPrinted) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty line({{Meter(1, 111)}, false});
    dkftest::SilentServer silent;
    dkf::test::WriteBytes("sites.toml",
                          "[sync]\nurl = \"" + silent.Conninfo() + "\"\nconnect_timeout = 600\n"
                          "[[site]]\nname = \"a\"\nport = \"" + line.path() + "\"\n"
                          "fast = true\nmonth = \"2024-02\"\n");
    bool connected = false;
    const auto r = dkftest::Run({kCli, "fleet", "sites.toml", "--db", dir.Path() + "/h.sqlite"},
                                dir.Path(), "", 120000, [&](pid_t pid) {
                                    connected = silent.WaitForClient(100000);
                                    kill(pid, SIGTERM);
                                });
    EXPECT_TRUE(connected);
    EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
    EXPECT_EQ(r.out,
              "site  meters  records  gaps  result\n"
              "a     111          30  -     ok\n"
              "sync: stopped\n");
}

TEST(Fleet, FillsTheGapsWithinTheDepthOldestFirstAndCountsHoursOnce) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty line({{Meter(1, 111)}, false});
    const std::string db = dir.Path() + "/h.sqlite";
    // The 12th and the 14th read by hand: the 11th and the 13th but its first hour are missing.
    for (const char* day : {"2024-03-12", "2024-03-14"}) {
        const auto r = dkftest::Run(
            {kCli, "day", "--port", line.path(), "--date", day, "--fast", "--quiet", "--db", db},
            dir.Path(), "", 60000);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    dkf::test::WriteBytes("sites.toml", "[[site]]\nname = \"a\"\nport = \"" + line.path() +
                                            "\"\nfast = true\ndepth_days = 4\n");
    const auto r = dkftest::Run({kCli, "fleet", "sites.toml", "--db", db}, dir.Path(), "", 120000);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "site  meters  records  gaps               result\n"
              "a     111          47  47 filled, 0 left  ok\n");
    const auto first = r.err.find("[a] meter 111: day 2024-03-11: 24 new hour(s)");
    const auto second = r.err.find("[a] meter 111: day 2024-03-13: 23 new hour(s)");
    EXPECT_NE(first, std::string::npos) << r.err;
    EXPECT_NE(second, std::string::npos) << r.err;
    EXPECT_LT(first, second) << "oldest first";
    EXPECT_EQ(r.err.find("day 2024-03-12"), std::string::npos) << "read again: " << r.err;
    {
        const dkf::HistoryStore store(db);
        EXPECT_TRUE(store
                        .Gaps("111", dkf::HourNumberOf(2024, 3, 11, 0),
                              dkf::HourNumberOf(2024, 3, 14, 23))
                        .empty());
    }
    // Nothing left to read.
    const auto again = dkftest::Run({kCli, "fleet", "sites.toml", "--db", db}, dir.Path(), "",
                                    60000);
    EXPECT_EQ(again.code, 0) << again.err;
    EXPECT_EQ(again.out,
              "site  meters  records  gaps              result\n"
              "a     111           0  0 filled, 0 left  ok\n");
    EXPECT_EQ(again.err.find(": day "), std::string::npos) << again.err;
}

TEST(Fleet, ARetryReadsOnlyTheMetersThatWereNotReadWhole) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty line({{Meter(1, 111), Meter(2, 222)}, false});
    line.meter(2).setSilent(true);
    // Meter 2 answers again once the first try has given up on it (no request to it for a
    // while), before the retry.
    std::atomic<bool> done{false};
    std::thread answerAgain([&] {
        auto asked = [&] {
            const auto all = line.sim().requests();
            return std::count_if(all.begin(), all.end(),
                                 [](const dkfsim::Request& q) { return q.address == 2; });
        };
        while (!done && asked() == 0) std::this_thread::sleep_for(20ms);
        for (auto seen = asked(); !done;) {
            std::this_thread::sleep_for(600ms);
            const auto now = asked();
            if (now == seen) break;
            seen = now;
        }
        line.meter(2).setSilent(false);
    });
    dkf::test::WriteBytes("sites.toml",
                          "retry_delay = 1.5\n[[site]]\nname = \"a\"\nport = \"" + line.path() +
                              "\"\nfast = true\ndepth_days = 2\naddresses = [1, 2]\n");
    const auto r = dkftest::Run({kCli, "fleet", "sites.toml", "--db", dir.Path() + "/h.sqlite"},
                                dir.Path(), "", 120000);
    done = true;
    answerAgain.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "site  meters   records  gaps               result\n"
              "a     111 222       98  96 filled, 0 left  ok (2 tries)\n");
    // Meter 1 was read whole in the first try: not again.
    for (const char* day : {"meter 111: day 2024-03-13", "meter 111: day 2024-03-14"}) {
        const auto at = r.err.find(day);
        EXPECT_NE(at, std::string::npos) << r.err;
        EXPECT_EQ(r.err.find(day, at + 1), std::string::npos) << "read twice: " << r.err;
    }
    EXPECT_NE(r.err.find("meter 222: day 2024-03-14: 24 new hour(s)"), std::string::npos) << r.err;
}

TEST(Fleet, WritesEachMetersReportAsPdf) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty line({{Meter(1, 111)}, false});
    dkf::test::WriteBytes("sites.toml", "[[site]]\nname = \"Насосная 3\"\nport = \"" +
                                            line.path() + "\"\nfast = true\nmonth = \"2024-02\"\n");
    const auto r = dkftest::Run({kCli, "fleet", "sites.toml", "--db", dir.Path() + "/h.sqlite",
                                 "--report-dir", dir.Path() + "/reports", "--quiet"},
                                dir.Path(), "", 120000);
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string pdf = dir.Path() + "/reports/Насосная 3-111-2024-02.pdf";
    ASSERT_TRUE(std::filesystem::exists(pdf)) << r.err;
    EXPECT_EQ(dkf::test::ReadBytes(pdf).rfind("%PDF", 0), 0u);
    // One report per meter and month by default.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path() + "/reports"),
                            std::filesystem::directory_iterator()),
              1);
}

// report = "day": one report per meter and day; a report written before is kept as it is.
TEST(Fleet, ReportsPerDayWhenAskedAndKeepsThoseWritten) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty line({{Meter(1, 111)}, false});
    dkf::test::WriteBytes("sites.toml", "report = \"day\"\n[[site]]\nname = \"s\"\nport = \"" +
                                            line.path() + "\"\nfast = true\nmonth = \"2024-02\"\n");
    const std::string reports = dir.Path() + "/reports";
    std::filesystem::create_directories(reports);
    dkf::test::WriteBytes(reports + "/s-111-2024-02-10.pdf", "kept");
    const std::vector<std::string> args = {
        kCli, "fleet", "sites.toml", "--db", dir.Path() + "/h.sqlite", "--report-dir", reports};
    const auto r = dkftest::Run(args, dir.Path(), "", 120000);
    ASSERT_EQ(r.code, 0) << r.err;
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(reports))
        names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 29u);  // February 2024
    for (int day = 1; day <= 29; ++day) {
        const std::string pdf = reports + dkf::Format("/s-111-2024-02-%02d.pdf", day);
        ASSERT_TRUE(std::filesystem::exists(pdf)) << pdf;
        EXPECT_EQ(dkf::test::ReadBytes(pdf).rfind(day == 10 ? "kept" : "%PDF", 0), 0u) << pdf;
    }
    EXPECT_NE(r.err.find("report: " + reports + "/s-111-2024-02-10.pdf exists: kept"),
              std::string::npos)
        << r.err;
}

// With one port at a time the second line is not touched before the first is done; the summary
// and the progress show a hostile name escaped.
TEST(Fleet, ReadsNoMorePortsAtOnceThanAsked) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty a({{Meter(1, 111)}, false});
    dkftest::SimPty b({{Meter(1, 222)}, false});
    dkf::test::WriteBytes("sites.toml",
                          "[defaults]\nfast = true\nmonth = \"2024-02\"\n"
                          "[[site]]\nname = \"a\\nb  222  30  ok\"\nport = \"" +
                              a.path() +
                              "\"\n"
                              "[[site]]\nname = \"\u202Eb\"\nport = \"" +
                              b.path() + "\"\n");
    const auto r = dkftest::Run(
        {kCli, "fleet", "sites.toml", "--db", dir.Path() + "/h.sqlite", "--parallel", "1"},
        dir.Path(), "", 120000);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto ra = a.sim().requests(), rb = b.sim().requests();
    ASSERT_FALSE(ra.empty());
    ASSERT_FALSE(rb.empty());
    EXPECT_TRUE(ra.back().at < rb.front().at || rb.back().at < ra.front().at);
    EXPECT_EQ(r.out,
              "site                 meters  records  gaps  result\n"
              "a\\x0Ab  222  30  ok  111          30  -     ok\n"
              "\\u202Eb              222          30  -     ok\n");
    EXPECT_NE(r.err.find("[\\u202Eb] done: 30 new hour(s)"), std::string::npos) << r.err;
}

// A readout whose every reading failed makes no report of zeros; the summary says so.
TEST(Fleet, MakesNoReportOfAReadoutWithoutAnswers) {
    dkf::test::TempWorkDir dir;
    dkftest::SimPty line({{Meter(1, 111)}, false});
    // Replies that never agree: no reading is confirmed.
    for (const char code : {'Q', 'T'}) line.meter().setAlternating(code, "1.000", "2.000");
    // A report per day: the month of the day read is not over.
    dkf::test::WriteBytes("sites.toml", "retries = 0\nreport = \"day\"\n[[site]]\nname = \"s\"\nport = \"" +
                                            line.path() + "\"\nfast = true\ndepth_days = 1\n");
    const auto r = dkftest::Run({kCli, "fleet", "sites.toml", "--db", dir.Path() + "/h.sqlite",
                                 "--report-dir", dir.Path() + "/reports"},
                                dir.Path(), "", 120000);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("1 report(s) not made: no reading answered"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("report skipped: "), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path() + "/reports"));
}

}  // namespace
