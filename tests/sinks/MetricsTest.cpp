// The Prometheus textfile: every series per site and meter, label values escaped, every site's
// last attempt and success from its first run on (0: never), gaps left only where known, the
// last success of a site that failed kept from the file before, and the file replaced whole or
// left as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "sinks/Metrics.h"
#include "support/TempDir.h"

namespace {

dkf::FleetMetrics FleetRun(bool okA, bool okB, std::int64_t finished) {
    dkf::FleetMetrics m;
    m.seconds = 12.5;
    m.finished = finished;
    dkf::MeterMetrics one{1, "111", okA, 47, 1710446400};
    m.sites.push_back({"a", okA, true, 47, 0, {}, {one}});
    // Two meters: the first read whole, the second never identified; its gaps are known only
    // when it was read.
    dkf::MeterMetrics first{1, "222", true, 0, std::nullopt}, second{2, "", false, 0, {}};
    m.sites.push_back({"Насосная \"3\"\\\n", okB, true, 0, okB ? std::optional<dkf::Integer>(24)
                                                                 : std::nullopt,
                       {{"link", 3}, {"gaps", 1}}, {first, second}});
    return m;
}

TEST(Metrics, TheTextfileHoldsEverySeriesPerSiteAndMeter) {
    const std::string hostile = "site=\"Насосная \\\"3\\\"\\\\\\n\"";
    EXPECT_EQ(dkf::MetricsText(FleetRun(true, false, 1710487200), {}),
              "# HELP dkfstat_fleet_run_timestamp_seconds When the last fleet run ended.\n"
              "# TYPE dkfstat_fleet_run_timestamp_seconds gauge\n"
              "dkfstat_fleet_run_timestamp_seconds 1710487200\n"
              "# HELP dkfstat_fleet_run_duration_seconds How long the last fleet run took.\n"
              "# TYPE dkfstat_fleet_run_duration_seconds gauge\n"
              "dkfstat_fleet_run_duration_seconds 12.500\n"
              "# HELP dkfstat_site_last_attempt_timestamp_seconds When a run last tried the site "
              "(0: never).\n"
              "# TYPE dkfstat_site_last_attempt_timestamp_seconds gauge\n"
              "dkfstat_site_last_attempt_timestamp_seconds{site=\"a\"} 1710487200\n"
              "dkfstat_site_last_attempt_timestamp_seconds{" + hostile + "} 1710487200\n"
              "# HELP dkfstat_site_last_success_timestamp_seconds When the site was last read "
              "without a failure (0: never).\n"
              "# TYPE dkfstat_site_last_success_timestamp_seconds gauge\n"
              "dkfstat_site_last_success_timestamp_seconds{site=\"a\"} 1710487200\n"
              "dkfstat_site_last_success_timestamp_seconds{" + hostile + "} 0\n"
              "# HELP dkfstat_site_up Whether the last run read the site without a failure.\n"
              "# TYPE dkfstat_site_up gauge\n"
              "dkfstat_site_up{site=\"a\"} 1\n"
              "dkfstat_site_up{" + hostile + "} 0\n"
              "# HELP dkfstat_site_records_read Hours of the archive newly stored by the last "
              "run.\n"
              "# TYPE dkfstat_site_records_read gauge\n"
              "dkfstat_site_records_read{site=\"a\"} 47\n"
              "dkfstat_site_records_read{" + hostile + "} 0\n"
              "# HELP dkfstat_site_gaps_left Hours without a record left in the days the fleet "
              "keeps filled.\n"
              "# TYPE dkfstat_site_gaps_left gauge\n"
              "dkfstat_site_gaps_left{site=\"a\"} 0\n"
              "# HELP dkfstat_site_failures Failures of the last run's tries, by kind.\n"
              "# TYPE dkfstat_site_failures gauge\n"
              "dkfstat_site_failures{site=\"a\",kind=\"link\"} 0\n"
              "dkfstat_site_failures{site=\"a\",kind=\"meter\"} 0\n"
              "dkfstat_site_failures{site=\"a\",kind=\"readings\"} 0\n"
              "dkfstat_site_failures{site=\"a\",kind=\"gaps\"} 0\n"
              "dkfstat_site_failures{site=\"a\",kind=\"store\"} 0\n"
              "dkfstat_site_failures{" + hostile + ",kind=\"link\"} 3\n"
              "dkfstat_site_failures{" + hostile + ",kind=\"meter\"} 0\n"
              "dkfstat_site_failures{" + hostile + ",kind=\"readings\"} 0\n"
              "dkfstat_site_failures{" + hostile + ",kind=\"gaps\"} 1\n"
              "dkfstat_site_failures{" + hostile + ",kind=\"store\"} 0\n"
              "# HELP dkfstat_meter_up Whether the last run read the meter whole.\n"
              "# TYPE dkfstat_meter_up gauge\n"
              "dkfstat_meter_up{site=\"a\",address=\"1\",serial=\"111\"} 1\n"
              "dkfstat_meter_up{" + hostile + ",address=\"1\",serial=\"222\"} 1\n"
              "dkfstat_meter_up{" + hostile + ",address=\"2\"} 0\n"
              "# HELP dkfstat_meter_records_read Hours of the meter newly stored by the last "
              "run.\n"
              "# TYPE dkfstat_meter_records_read gauge\n"
              "dkfstat_meter_records_read{site=\"a\",address=\"1\",serial=\"111\"} 47\n"
              "dkfstat_meter_records_read{" + hostile + ",address=\"1\",serial=\"222\"} 0\n"
              "dkfstat_meter_records_read{" + hostile + ",address=\"2\"} 0\n"
              "# HELP dkfstat_meter_last_record_timestamp_seconds The end of the newest hour of "
              "the meter held.\n"
              "# TYPE dkfstat_meter_last_record_timestamp_seconds gauge\n"
              "dkfstat_meter_last_record_timestamp_seconds{site=\"a\",address=\"1\","
              "serial=\"111\"} 1710446400\n");
}

TEST(Metrics, AFailedSiteKeepsItsLastSuccessAndTheFileIsReplacedWhole) {
    dkf::test::TempWorkDir dir;
    const std::string path = dir.Path() + "/dkfstat.prom";
    // Both sites succeed, then the second fails twice: its success of the first run stays.
    dkf::WriteMetricsFile(path, FleetRun(true, true, 1000));
    dkf::WriteMetricsFile(path, FleetRun(true, false, 2000));
    dkf::WriteMetricsFile(path, FleetRun(true, false, 3000));
    const std::string text = dkf::test::ReadBytes(path);
    const auto last = dkf::LastSuccesses(text);
    EXPECT_EQ(last, (std::map<std::string, std::int64_t>{{"a", 3000},
                                                         {"Насосная \"3\"\\\n", 1000}}))
        << text;
    // A site not tried (a stop came first) keeps its last attempt; one never tried has 0.
    dkf::FleetMetrics stopped = FleetRun(false, false, 5000);
    stopped.sites[1].tried = false;
    stopped.sites.push_back({"new", false, false, 0, std::nullopt, {}, {}});
    const dkf::CarriedMetrics carried = dkf::CarriedOver(dkf::MetricsText(stopped, dkf::CarriedOver(text)));
    EXPECT_EQ(carried.lastAttempt, (std::map<std::string, std::int64_t>{
                                       {"a", 5000}, {"Насосная \"3\"\\\n", 3000}, {"new", 0}}));
    EXPECT_EQ(carried.lastSuccess, (std::map<std::string, std::int64_t>{
                                       {"a", 3000}, {"Насосная \"3\"\\\n", 1000}, {"new", 0}}));
    EXPECT_EQ(dkf::test::DirectoryEntries(), std::vector<std::string>{"dkfstat.prom"})
        << "no temporary file left";
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u) << "the collector must read it";

    // A file that cannot be written is told, and the one before stays as it was.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0500), 0);
    const bool root = geteuid() == 0;  // root writes anywhere: a missing directory instead
    const std::string target = root ? dir.Path() + "/none/dkfstat.prom" : path;
    EXPECT_THROW(dkf::WriteMetricsFile(target, FleetRun(false, false, 4000)), dkf::MetricsError);
    chmod(dir.Path().c_str(), 0700);
    EXPECT_EQ(dkf::test::ReadBytes(path), text);
    EXPECT_EQ(dkf::test::DirectoryEntries(), std::vector<std::string>{"dkfstat.prom"});
}

}  // namespace
