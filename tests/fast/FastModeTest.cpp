// Fast mode takes each reply as soon as it is complete. Everything the operator sees must stay as
// it is without it: the same requests in the same order, the same identification, cells and
// report lines, whatever the line does to the replies.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/HeadlessForm.h"
#include "output/ReportDocument.h"
#include "platform/DateUtils.h"
#include "support/SimPty.h"

namespace dkf {
namespace {

using namespace std::chrono_literals;

struct Seen {
    std::string serial, diameter, archive;
    std::vector<std::vector<std::string>> table;
    std::vector<std::string> report;
    std::vector<std::string> requests;  // code and record of every frame the meter got
    long long ms = 0;
};

struct LineCase {
    const char* name;
    std::function<void(dkfsim::Simulator&)> setUp;
    bool modem = false;
};

std::string Describe(const dkfsim::Request& r) {
    return std::string(1, static_cast<char>(r.code)) + std::to_string(r.record);
}

// Connects, identifies, reads a day of hours up to the meter's clock (2024-03-15 from 5:00 to
// the hour before 10:20) and disconnects.
Seen ReadDay(dkftest::SimPty& line, bool fast, bool modem) {
    HeadlessForm app;
    app.SetNow(EncodeDateTime(2024, 3, 15, 10, 20));
    TForm1& f = app.Started(fast, modem ? "+79001234567" : "нет модема", line.path());
    line.sim().clearTraffic();
    const auto start = std::chrono::steady_clock::now();
    f.btnConnectClick(&f);
    f.DateTimePicker1.SetDate(EncodeDate(2024, 3, 15));
    f.DateTimePicker1CloseUp(&f);
    f.UpDown5.SetPosition(5);
    f.cas_poyas.SetText("5");
    f.ButtonSClick(&f);
    const auto end = std::chrono::steady_clock::now();

    Seen s;
    s.ms = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
    s.serial = f.nomerdkf.Text();
    s.diameter = f.diameter.Text();
    for (int r = 0; r < f.StringGrid1.RowCount(); ++r) {
        s.table.emplace_back();
        for (int c = 0; c < 6; ++c) s.table.back().push_back(f.StringGrid1.Cells(c, r));
    }
    for (const auto& page :
         MakeReport(ReportInputsFrom(f.Readout().Result(), f.nomerdkf.Text(), true)).pages)
        s.report.insert(s.report.end(), page.begin(), page.end());
    for (const auto& r : line.sim().requests()) s.requests.push_back(Describe(r));
    f.btnDisconnectClick(&f);
    return s;
}

class FastMode : public ::testing::TestWithParam<LineCase> {};

TEST_P(FastMode, SeesWhatTheSettledReadSees) {
    const LineCase& c = GetParam();
    dkftest::SimPty::Options options;
    options.modem = c.modem;
    dkftest::SimPty line(options);
    line.sim().setNow(dkfsim::CivilTime{2024, 3, 15, 10, 20});
    if (c.modem) {
        line.sim().setDialDelay(500ms);
        line.sim().setGuardTime(100ms);
    }
    c.setUp(line.sim());

    const Seen settled = ReadDay(line, false, c.modem);
    ASSERT_EQ(settled.serial, "12345");
    // Five hours read and the totals: the case is worth comparing.
    ASSERT_GE(settled.table.size(), 8u);
    ASSERT_NE(settled.table[2][1], "0");

    const Seen fast = ReadDay(line, true, c.modem);
    EXPECT_EQ(fast.serial, settled.serial);
    EXPECT_EQ(fast.diameter, settled.diameter);
    EXPECT_EQ(fast.requests, settled.requests);
    EXPECT_EQ(fast.table, settled.table);
    EXPECT_EQ(fast.report, settled.report);
    // Not a timed check: the figures are the benchmark's. Shown to see that the mode did act.
    std::printf("%s: settled %lld ms, fast %lld ms\n", c.name, settled.ms, fast.ms);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, FastMode,
    ::testing::Values(
        LineCase{"plain", [](dkfsim::Simulator&) {}},
        LineCase{"echo", [](dkfsim::Simulator& s) { s.setEcho(true); }},
        LineCase{"paced", [](dkfsim::Simulator& s) { s.setPaced(true); }},
        LineCase{"split", [](dkfsim::Simulator& s) { s.setSplit(3, 40ms); }},
        LineCase{"delay", [](dkfsim::Simulator& s) { s.setReplyDelay(60ms); }},
        LineCase{"garbage", [](dkfsim::Simulator& s) { s.setGarbage("\xFF\x55\xAA"); }},
        LineCase{"echo_paced_split",
                 [](dkfsim::Simulator& s) {
                     s.setEcho(true);
                     s.setPaced(true);
                     s.setSplit(2, 30ms);
                 }},
        LineCase{"modem", [](dkfsim::Simulator& s) { s.setPaced(true); }, true}),
    [](const ::testing::TestParamInfo<LineCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace dkf
