// The month's billing of three simulated meters, one with hours missing, one with reverse flow:
// its volumes are the sums of the stored hourly intervals and the totals of each meter's month
// report; a missing reading is replaced, named and marked partial; every figure is explained.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <sstream>

#include "Process.h"
#include "archive/Addressing.h"
#include "cli/CliCommand.h"
#include "history/Intervals.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "sim/Meter.h"
#include "support/TempDir.h"

namespace {

// Runs the command-line program as a separate process on a database filled from simulated meters,
// then compares its CSV, JSON, explanation and PDF output with figures worked out independently.
// Expected volumes come from the stored hourly intervals, the month report or the simulation
// itself, which yields the same records again for the same configuration. The database has to be
// written and closed before the program is run on it. A record of hour h holds the counter at the
// end of that hour, so midnight on 1 February is record 23 of 31 January.
const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";

// Hours of the simulated meter's archive, 31 January 23:00 to 1 March 01:00, into the store.
void Store(dkf::HistoryStore& store, const dkfsim::MeterConfig& config, bool reverse,
           const std::function<bool(int m, int d, int h)>& held) {
    // The extra hours around February matter: a month from midnight needs the record of 31 January
    // 23, and one beginning at 01:00 ends with the record of 1 March 0. The 29 days are fixed
    // because 2024 is a leap year.
    const dkfsim::Meter meter(config);
    std::vector<dkf::ArchiveReading> readings;
    const auto add = [&](int m, int d, int h) {
        // An hour not held leaves out its volume and time for both flows, so it is a true gap and
        // not a zero reading.
        if (!held(m, d, h)) return;
        const dkfsim::ArchiveRecord r = meter.record(m, d, h);
        const dkf::Integer n = dkf::RecordNumber(m, d, h);
        readings.push_back({2024, n, true, true, r.directVolume});
        readings.push_back({2024, n, true, false, r.directTime});
        if (reverse) {
            readings.push_back({2024, n, false, true, r.reverseVolume});
            readings.push_back({2024, n, false, false, r.reverseTime});
        }
    };
    add(1, 31, 23);
    for (int d = 1; d <= 29; ++d)
        for (int h = 0; h < 24; ++h) add(2, d, h);
    add(3, 1, 0);
    add(3, 1, 1);
    const std::string serial = std::to_string(config.serial);
    // Both saves share this context. Its port and address are what later ties the serial to an
    // entry of the sites file.
    const dkf::ReadContext how{
        "cli", "/dev/ttyS0", "none", config.address, dkf::EncodeDateTime(2024, 3, 15, 10, 0), 0};
    store.SaveIdentification(how, serial, "50", true);
    store.SaveReadout(how, serial, true, 0, readings);
}

// Splits one CSV line into unquoted cells. A comma inside quotes stays in the cell and a doubled
// quote there becomes one: a,"b,""c""" gives a and b,"c". The result has at least one cell, even
// for an empty line. The caller splits on line breaks first, so a cell must not contain one.
std::vector<std::string> CsvFields(const std::string& line) {
    std::vector<std::string> out(1);
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        const char ch = line[i];
        if (ch == '"') {
            if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                out.back() += '"';
                ++i;
            } else {
                quoted = !quoted;
            }
        } else if (ch == ',' && !quoted) {
            out.emplace_back();
        } else if (ch != '\r') {
            out.back() += ch;
        }
    }
    return out;
}

// The rows of the CSV by their first cell or serial, each as heading -> cell.
std::map<std::string, std::map<std::string, std::string>> CsvRows(const std::string& csv) {
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);
    const std::vector<std::string> heads = CsvFields(line);
    std::map<std::string, std::map<std::string, std::string>> rows;
    while (std::getline(in, line)) {
        const std::vector<std::string> cells = CsvFields(line);
        std::map<std::string, std::string> row;
        // Stops at the shorter of the two, so a short row simply lacks its last headings.
        for (size_t k = 0; k < heads.size() && k < cells.size(); ++k) row[heads[k]] = cells[k];
        // The site cell is the key only when the serial is empty. Rows with the same key replace
        // each other, so the row count checked later is a count of distinct keys.
        rows[row["serial"].empty() ? row["site"] : row["serial"]] = row;
    }
    return rows;
}

// Adds the hourly volumes of one flow for February, with 1 March as the exclusive end. Intervals
// without a volume add nothing, so the sum equals the billed volume only for a meter with no gaps.
double HourlySum(const dkf::HistoryStore& store, const std::string& serial, bool direct) {
    dkf::IntervalQuery q;
    q.serial = serial;
    q.direct = direct;
    q.step = dkf::IntervalStep::Hour;
    q.from = dkf::EncodeDate(2024, 2, 1);
    q.to = dkf::EncodeDate(2024, 3, 1);
    double sum = 0;
    for (const dkf::Interval& in : dkf::StoredIntervals(store, q))
        if (in.volume) sum += *in.volume;
    return sum;
}

// The address follows from the serial by integer division: 101 gives 1, 202 gives 2 and 303 gives
// 3. The sites file below relies on these addresses.
dkfsim::MeterConfig Meter(std::uint32_t serial, std::uint64_t seed) {
    dkfsim::MeterConfig m;
    m.serial = serial;
    m.address = static_cast<int>(serial / 100);
    m.seed = seed;
    m.now = dkfsim::CivilTime{2024, 3, 15, 10, 0};
    return m;
}

TEST(Billing, VolumesAreTheHourlySumsAndTheMonthReportsAndMissingReadingsAreNamed) {
    dkf::test::TempWorkDir dir;
    const std::string db = dir.Path() + "/h.sqlite";
    dkfsim::MeterConfig backwards = Meter(303, 3);
    // Six hours of backflow at 0.5 give the lower bound of 3.0 that the reverse volume is checked
    // against.
    backwards.events = {
        {dkfsim::MeterEvent::Kind::Backflow, {2024, 2, 20, 10, 0}, {2024, 2, 20, 16, 0}, 0.5}};
    {
        // The block closes the writing store before the same file is opened for reading and the
        // program is started on it.
        dkf::HistoryStore store(db);
        Store(store, Meter(101, 1), false, [](int, int, int) { return true; });
        // 10 February and the month's last five hours (and the next month's first) are not held.
        Store(store, Meter(202, 2), false, [](int m, int d, int h) {
            return !(m == 2 && d == 10) && !(m == 2 && d == 29 && h >= 19) && m != 3;
        });
        Store(store, backwards, true, [](int, int, int) { return true; });
    }
    const dkf::HistoryStore store(db, 5000, dkf::HistoryStore::Access::Read);

    const auto r =
        dkftest::Run({kCli, "billing", "--month", "2024-02", "--db", db, "--format", "csv"});
    ASSERT_EQ(r.code, 0) << r.err;
    auto rows = CsvRows(r.out);
    // Three meters and the total.
    ASSERT_EQ(rows.size(), 4u) << r.out;
    const auto number = [](const std::string& cell) { return std::strtod(cell.c_str(), nullptr); };

    // Whole months: the hourly intervals add up to the forward (and reverse) volume.
    for (const std::string serial : {"101", "303"}) {
        auto& row = rows[serial];
        EXPECT_EQ(row["quality"], "measured") << serial;
        EXPECT_EQ(row["hours_without_data"], "0") << serial;
        // Searching backwards from position 0 makes this a prefix test, so whatever follows the
        // seconds is left open.
        EXPECT_EQ(row["start_time"].rfind("2024-02-01T00:00:00", 0), 0u) << row["start_time"];
        EXPECT_EQ(row["end_time"].rfind("2024-03-01T00:00:00", 0), 0u) << row["end_time"];
        EXPECT_NEAR(number(row["forward_m3"]), HourlySum(store, serial, true), 5e-4) << serial;
    }
    const double reverse = number(rows["303"]["reverse_m3"]);
    EXPECT_NEAR(reverse, HourlySum(store, "303", false), 5e-4);
    EXPECT_GE(reverse, 3.0);
    EXPECT_NEAR(number(rows["303"]["net_m3"]), number(rows["303"]["forward_m3"]) - reverse, 5e-4);

    // Hours missing: billed between the readings held, never as complete.
    auto& gap = rows["202"];
    EXPECT_EQ(gap["quality"], "partial");
    // The 24 hours of 10 February and hours 19 to 23 of the 29th: 24 + 5 = 29.
    EXPECT_EQ(gap["hours_without_data"], "29");
    // The last record held is hour 18, which ends at 19:00. No March record is stored for this
    // meter, so nothing after the month can stand in for the end.
    EXPECT_EQ(gap["end_time"].rfind("2024-02-29T19:00:00", 0), 0u) << gap["end_time"];
    EXPECT_NE(gap["note"].find("no data 2024-02-10 00:00 - 2024-02-10 23:59 (24 h)"),
              std::string::npos)
        << gap["note"];
    EXPECT_NE(gap["note"].find("end reading taken at 2024-02-29 19:00"), std::string::npos);
    const dkfsim::Meter model(Meter(202, 2));
    // The counters are cumulative, so the difference between the outer readings still includes the
    // water of 10 February. HourlySum would lose it, which is why the model is used here.
    EXPECT_NEAR(number(gap["forward_m3"]),
                model.record(2, 29, 18).direct - model.record(1, 31, 23).direct, 5e-4);

    // One partial meter makes the total partial. The tolerance of 2e-3 is four times the 5e-4
    // allowed for a single figure: three addends and the sum.
    auto& total = rows["total"];
    EXPECT_EQ(total["quality"], "partial");
    EXPECT_NEAR(number(total["forward_m3"]),
                number(rows["101"]["forward_m3"]) + number(gap["forward_m3"]) +
                    number(rows["303"]["forward_m3"]),
                2e-3);

    // Copied because rows is replaced below by the figures of a month beginning at 01:00, while
    // the JSON check needs the one from midnight.
    const std::string forward101 = rows["101"]["forward_m3"];

    // A month that begins at 01:00 is the month report's of --hour 0.
    const auto fromOne = dkftest::Run(
        {kCli, "billing", "--month", "2024-02", "--day-start", "1", "--db", db, "--format", "csv"});
    ASSERT_EQ(fromOne.code, 0) << fromOne.err;
    // This ends the life of the old rows, so the references gap and total must not be used from
    // here on.
    rows = CsvRows(fromOne.out);
    for (const std::string serial : {"101", "303"}) {
        dkf::Integer missing = 0;
        // Record hour 0 closes at 01:00, so this report covers the same span as the billing with
        // day start 1. Meter 202 is left out because its readings have gaps.
        const dkf::ReadoutResult report = dkf::ReadoutFromHistory(
            store, serial, false, dkf::EncodeDate(2024, 2, 1), 0, true, missing);
        EXPECT_EQ(missing, 0) << serial;
        EXPECT_NEAR(number(rows[serial]["forward_m3"]), report.total, 1e-6 * report.total + 0.01)
            << serial;
    }

    // Per meter of a sites file, with the site's name; an address never identified is a row
    // of its own, missing.
    dkf::test::WriteBytes(dir.Path() + "/sites.toml",
                          "[[site]]\nname = \"Насосная 3\"\nport = \"/dev/ttyS0\"\n"
                          "addresses = [3, 1]\n"
                          "[[site]]\nname = \"Котельная\"\nport = \"/dev/ttyS1\"\n");
    const auto bySite = dkftest::Run({kCli, "billing", "--month", "2024-02", "--db", db,
                                      "--sites", dir.Path() + "/sites.toml", "--format", "json"});
    ASSERT_EQ(bySite.code, 0) << bySite.err;
    const auto at = [&](const std::string& what) { return bySite.out.find(what); };
    // Addresses keep the order of the sites file, 3 before 1, and are not sorted.
    EXPECT_LT(at("{\"site\": \"Насосная 3\", \"address\": 3, \"serial\": \"303\""),
              at("{\"site\": \"Насосная 3\", \"address\": 1, \"serial\": \"101\""))
        << bySite.out;
    EXPECT_NE(at("\"forward_m3\": " + forward101 + ","), std::string::npos)
        << bySite.out;
    // Address 1 was identified on /dev/ttyS0 only. The same address on /dev/ttyS1 is a different
    // place, so it must not pick up serial 101.
    EXPECT_NE(at("{\"site\": \"Котельная\", \"address\": 1, \"serial\": null"),
              std::string::npos)
        << bySite.out;
    EXPECT_NE(at("\"quality\": \"missing\""), std::string::npos);
    EXPECT_EQ(at("\"202\""), std::string::npos) << "not a meter of the sites";

    // Every figure of the meter with the gap traced to its records.
    const auto explain =
        dkftest::Run({kCli, "billing", "--month", "2024-02", "--explain", "202", "--db", db});
    ASSERT_EQ(explain.code, 0) << explain.err;
    // The explanation gives both the time of the reading, 19:00, and the record it came from, hour
    // 18.
    EXPECT_NE(explain.out.find("  end   " + dkf::Trim(model.record(2, 29, 18).directVolume) +
                               " m3 at 2024-02-29 19:00 (record 2024-02-29 18, read "
                               "2024-03-15 10:00): the nearest held inside the month"),
              std::string::npos)
        << explain.out;
    EXPECT_NE(explain.out.find("quality: partial"), std::string::npos);
    // A serial the store does not know ends with exit code 1.
    EXPECT_EQ(dkftest::Run({kCli, "billing", "--month", "2024-02", "--explain", "404", "--db", db})
                  .code,
              1);
    // The last record before the gap of 10 February has to be listed too.
    EXPECT_NE(explain.out.find("  2024-02-09 23  direct   " +
                               dkf::Trim(model.record(2, 9, 23).directVolume)),
              std::string::npos);

    // The same table as a PDF of A4 landscape pages.
    const std::string pdf = dir.Path() + "/billing.pdf";
    const auto printed = dkftest::Run(
        {kCli, "billing", "--month", "2024-02", "--db", db, "--format", "pdf", "--output", pdf});
    ASSERT_EQ(printed.code, 0) << printed.err;
    // This part needs pdftotext and pdfinfo installed under /usr/bin.
    const auto text = dkftest::Run({"/usr/bin/pdftotext", "-layout", pdf, "-"});
    EXPECT_NE(text.out.find("billing 2024-02, made"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("page 1 of 1"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("202"), std::string::npos) << text.out;
    const auto info = dkftest::Run({"/usr/bin/pdfinfo", pdf});
    EXPECT_NE(info.out.find("(A4)"), std::string::npos) << info.out;
    double width = 0, height = 0;
    const auto size = info.out.find("Page size:");
    // Has to hold before the offsets below are used, since they are counted from this position.
    ASSERT_NE(size, std::string::npos) << info.out;
    // Skips the 10 characters of the label, then the 3 of the separator. For "Page size: 841.89 x
    // 595.28 pts" this reads 841.89 and 595.28, and the greater width means landscape.
    std::istringstream(info.out.substr(size + 10)) >> width;
    std::istringstream(info.out.substr(info.out.find(" x ", size) + 3)) >> height;
    EXPECT_GT(width, height) << "landscape: " << info.out;
}

}  // namespace
