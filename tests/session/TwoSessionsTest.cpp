// Two sessions in one process: each window state owns its event pump, line, readout, printer and
// clipboard, so two readouts on two lines can run side by side and give what each gives alone.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "app/HeadlessForm.h"
#include "platform/DateUtils.h"
#include "support/SimPty.h"

namespace dkf {
namespace {

struct Outcome {
    std::vector<std::array<std::string, 6>> table;  // the table as the window shows it
    std::string received;                           // every byte the meter got
    std::string serial;
    std::string status;
};

// Two lines that differ: other serial numbers and other histories.
dkfsim::MeterConfig MeterOf(int which) {
    dkfsim::MeterConfig m = dkftest::SimPty::defaultMeter(1);
    m.serial = which == 0 ? 12345 : 67890;
    m.seed = which == 0 ? 1 : 7;
    return m;
}

// Connects, reads a day of hours from 2024-03-14 0:00 and disconnects, on its own pump.
Outcome ReadDay(dkftest::SimPty& line) {
    HeadlessForm app(MakeScaledClock(4.0));
    app.SetNow(EncodeDateTime(2024, 3, 15, 10, 20));
    TForm1& f = app.form();
    f.FormCreate(&f);
    f.telefon.SetItemIndex(0);
    f.cbPort.SetText(line.path());
    f.btnConnectClick(&f);
    f.DateTimePicker1.SetDate(EncodeDate(2024, 3, 14));
    f.DateTimePicker1CloseUp(&f);
    f.ButtonSClick(&f);

    Outcome out;
    for (int r = 0; r < f.StringGrid1.RowCount(); ++r)
        for (int c = 0; c < 6; ++c) {
            out.table.resize(static_cast<size_t>(r) + 1);
            out.table[static_cast<size_t>(r)][static_cast<size_t>(c)] = f.StringGrid1.Cells(c, r);
        }
    out.serial = f.nomerdkf.Text();
    f.btnDisconnectClick(&f);
    out.status = f.e1_DATA.Text();
    out.received = line.sim().received();
    line.sim().clearTraffic();
    return out;
}

dkftest::SimPty::Options LineOf(int which) {
    dkftest::SimPty::Options o;
    o.meters = {MeterOf(which)};
    return o;
}

TEST(TwoSessions, InterleavedReadoutsGiveWhatEachGivesAlone) {
    dkftest::SimPty lines[2] = {dkftest::SimPty(LineOf(0)), dkftest::SimPty(LineOf(1))};
    for (auto& l : lines) l.sim().setNow(dkfsim::CivilTime{2024, 3, 15, 10, 20});

    const Outcome alone[2] = {ReadDay(lines[0]), ReadDay(lines[1])};
    ASSERT_EQ(alone[0].serial, "12345");
    ASSERT_EQ(alone[1].serial, "67890");
    // The two lines do differ, so a session reading the other's line would show.
    ASSERT_NE(alone[0].table, alone[1].table);
    ASSERT_NE(alone[0].table[2][1], "0");

    Outcome together[2];
    std::thread other([&] { together[1] = ReadDay(lines[1]); });
    together[0] = ReadDay(lines[0]);
    other.join();

    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(together[i].table, alone[i].table) << "line " << i;
        EXPECT_EQ(together[i].received, alone[i].received) << "line " << i;
        EXPECT_EQ(together[i].serial, alone[i].serial) << "line " << i;
        EXPECT_EQ(together[i].status, "COM_порт закрыт") << "line " << i;
    }
}

}  // namespace
}  // namespace dkf
