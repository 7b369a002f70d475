// Alarms over two fleet runs of a simulated meter that leaks, is replaced, loses power, runs
// backwards and stops: each alarm raised once and cleared when its condition ends, the alarm
// command handed each one, a hanging command stopped and reported without stopping the run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli/Process.h"
#include "history/HistoryStore.h"
#include "support/SimPty.h"
#include "support/TempDir.h"

namespace {

using dkfsim::CivilTime;
using Kind = dkfsim::MeterEvent::Kind;

const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

void Script(const std::string& path, const std::string& body) {
    dkf::test::WriteBytes(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(FleetAlarms, RaisedOnceOverTwoRunsClearedWhenOverAndHandedToTheCommand) {
    dkf::test::TempWorkDir dir;
    dkfsim::MeterConfig m = dkftest::SimPty::defaultMeter(1);
    m.serial = 555;
    m.now = CivilTime{2024, 3, 15, 10, 20};
    m.poweredTime = true;
    m.events = {{Kind::Leak, {2024, 3, 12, 0, 0}, {2024, 3, 16, 0, 0}, 5.0},
                {Kind::Reset, {2024, 3, 13, 12, 0}, {2024, 3, 13, 13, 0}, 0},
                {Kind::PowerCut, {2024, 3, 14, 14, 0}, {2024, 3, 14, 17, 0}, 0},
                {Kind::Backflow, {2024, 3, 15, 10, 0}, {2024, 3, 15, 16, 0}, 0.5},
                {Kind::Stop, {2024, 3, 15, 0, 0}, {2024, 3, 16, 0, 0}, 0}};
    dkftest::SimPty line({{m}, false});
    const std::string db = dir.Path() + "/h.sqlite";
    const std::string log = dir.Path() + "/alarms.log";
    Script(dir.Path() + "/tell", "cat >> '" + log + "'\n");
    Script(dir.Path() + "/hang", "sleep 30\n");
    const std::string sites =
        "alarm_command = \"" + dir.Path() +
        "/tell\"\nalarm_timeout = 0.3\n"
        "[defaults.alarms]\nnight_flow_m3 = 2\npower_cut_minutes = 15\nreverse_m3 = 1\n"
        "stopped_days = 1\n"
        "[[site]]\nname = \"a\"\nport = \"" +
        line.path() +
        "\"\nfast = true\n"
        "depth_days = 3\nreverse = true\n";
    dkf::test::WriteBytes("sites.toml", sites);

    // 15 March: the leak goes on, the reset and the power cut are over.
    setenv("DKFSTAT_NOW", "2024-03-15 10:20", 1);
    const auto first =
        dkftest::Run({kCli, "fleet", "sites.toml", "--db", db}, dir.Path(), "", 240000);
    EXPECT_EQ(first.code, 4) << first.out << first.err;
    EXPECT_NE(first.out.find("a: alarms raised: 555 night_flow, 555 power_cut, 555 reset; 2 "
                             "alarm(s) cleared\n"),
              std::string::npos)
        << first.out;
    const std::string told = dkf::test::ReadBytes(log);
    EXPECT_EQ(Count(told, "\n"), 5u) << told;
    EXPECT_EQ(Count(told, "\"event\": \"raised\""), 3u) << told;
    EXPECT_NE(told.find("{\"event\": \"raised\", \"site\": \"a\", \"serial\": \"555\", "
                        "\"rule\": \"night_flow\", \"first_hour\": \"2024-03-12T01:00:00"),
              std::string::npos)
        << told;

    // 17 March: the leak has ended; the reverse flow and the stop came and went. The command
    // hangs: it is stopped each time and the run goes on.
    line.sim().setNow(CivilTime{2024, 3, 17, 10, 20});
    setenv("DKFSTAT_NOW", "2024-03-17 10:20", 1);
    const auto second = dkftest::Run(
        {kCli, "fleet", "sites.toml", "--db", db, "--alarm-command", dir.Path() + "/hang"},
        dir.Path(), "", 240000);
    setenv("DKFSTAT_NOW", "2024-03-15 10:20", 1);
    EXPECT_EQ(second.code, 4) << second.out << second.err;
    EXPECT_NE(second.out.find("a: alarms raised: 555 reverse, 555 stopped; 3 alarm(s) cleared; "
                              "alarm command failed 5 time(s): stopped after 0.3 s\n"),
              std::string::npos)
        << second.out;
    EXPECT_EQ(dkf::test::ReadBytes(log), told) << "the first command is not run again";

    const auto listed = dkftest::Run({kCli, "alarms", "--db", db}, dir.Path());
    EXPECT_EQ(listed.code, 0) << listed.err;
    for (const char* rule : {"night_flow", "power_cut", "reset", "reverse", "stopped"})
        EXPECT_EQ(Count(listed.out, std::string(" ") + rule + " "), 1u) << rule << listed.out;
    EXPECT_EQ(Count(listed.out, "open"), 0u) << listed.out;
    const auto open = dkftest::Run({kCli, "alarms", "--open", "--db", db}, dir.Path());
    EXPECT_EQ(Count(open.out, "\n"), 1u) << open.out;

    // A third run finds nothing new.
    line.sim().setNow(CivilTime{2024, 3, 17, 12, 20});
    setenv("DKFSTAT_NOW", "2024-03-17 12:20", 1);
    const auto third =
        dkftest::Run({kCli, "fleet", "sites.toml", "--db", db}, dir.Path(), "", 240000);
    setenv("DKFSTAT_NOW", "2024-03-15 10:20", 1);
    EXPECT_EQ(third.code, 0) << third.out << third.err;
    EXPECT_EQ(third.out.find("alarm"), std::string::npos) << third.out;
}

}  // namespace
