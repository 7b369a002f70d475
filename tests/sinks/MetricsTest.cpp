// The Prometheus textfile: every series per site, label values escaped, the last success of a
// site that failed kept from the file before, and the file replaced whole or left as it was.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "sinks/Metrics.h"
#include "support/TempDir.h"

namespace {

dkf::FleetMetrics FleetRun(bool okA, bool okB, std::int64_t finished) {
    dkf::FleetMetrics m;
    m.seconds = 12.5;
    m.finished = finished;
    m.sites.push_back({"a", okA, 47, 0, {}});
    m.sites.push_back({"Насосная \"3\"\\\n", okB, 0, 24, {{"link", 3}, {"gaps", 1}}});
    return m;
}

TEST(Metrics, TheTextfileHoldsEverySeriesPerSite) {
    const std::string hostile = "site=\"Насосная \\\"3\\\"\\\\\\n\"";
    EXPECT_EQ(dkf::MetricsText(FleetRun(true, false, 1710487200), {}),
              "# HELP dkfstat_fleet_run_timestamp_seconds When the last fleet run ended.\n"
              "# TYPE dkfstat_fleet_run_timestamp_seconds gauge\n"
              "dkfstat_fleet_run_timestamp_seconds 1710487200\n"
              "# HELP dkfstat_fleet_run_duration_seconds How long the last fleet run took.\n"
              "# TYPE dkfstat_fleet_run_duration_seconds gauge\n"
              "dkfstat_fleet_run_duration_seconds 12.500\n"
              "# HELP dkfstat_site_last_success_timestamp_seconds When the site was last read "
              "without a failure.\n"
              "# TYPE dkfstat_site_last_success_timestamp_seconds gauge\n"
              "dkfstat_site_last_success_timestamp_seconds{site=\"a\"} 1710487200\n"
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
              "dkfstat_site_gaps_left{" + hostile + "} 24\n"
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
              "dkfstat_site_failures{" + hostile + ",kind=\"store\"} 0\n");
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
