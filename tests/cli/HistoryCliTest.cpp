// The history store from the command line: readouts are saved, a report made from the store is
// the live one line for line, exports a spreadsheet takes as they are, and a store that cannot
// be written does not cost the readout.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <sstream>

#include "Process.h"

namespace dkftest {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";
const std::string kSim = std::string(DKF_BINARY_DIR) + "/sim/dkf-sim";

class HistoryCli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new Background({kSim, "--now", "2024-03-15 10:20"});
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dkfhist-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        db_ = (dir_ / "history.sqlite").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    RunResult Cmd(std::vector<std::string> args) {
        args.insert(args.begin(), kCli);
        return dkftest::Run(std::move(args), dir_.string(), "", 120000);
    }
    static const std::string& Port() { return sim_->FirstLine(); }

    static std::vector<std::string> Lines(const std::string& s) {
        std::vector<std::string> v;
        std::string line;
        std::istringstream in(s);
        while (std::getline(in, line)) v.push_back(line);
        return v;
    }

    fs::path dir_;
    std::string db_;
    static Background* sim_;
};
Background* HistoryCli::sim_ = nullptr;

TEST_F(HistoryCli, AReportFromTheStoreIsTheLiveReportLineForLine) {
    struct Case {
        std::vector<std::string> period;
    };
    for (const Case& c : {Case{{"--kind", "month", "--date", "2024-02-01"}},
                          Case{{"--kind", "day", "--date", "2024-03-14", "--hour", "5",
                                "--reverse"}}}) {
        std::vector<std::string> live = {"report", "--port", Port(), "--fast", "--quiet",
                                         "--db", db_};
        live.insert(live.end(), c.period.begin(), c.period.end());
        const auto read = Cmd(live);
        ASSERT_EQ(read.code, 0) << read.err;
        std::vector<std::string> stored = {"report", "--from-history", "--serial", "12345",
                                           "--db", db_};
        stored.insert(stored.end(), c.period.begin(), c.period.end());
        const auto made = Cmd(stored);
        EXPECT_EQ(made.code, 0) << made.err;
        const auto liveLines = Lines(read.out);
        ASSERT_GE(liveLines.size(), 87u);  // a page or two
        EXPECT_EQ(Lines(made.out), liveLines) << c.period[1];
    }
    // A period never read is not made up.
    const auto never = Cmd({"report", "--from-history", "--serial", "12345", "--date",
                            "2023-06-01", "--db", db_});
    EXPECT_EQ(never.code, 1);
    EXPECT_NE(never.err.find("holds no records of meter 12345"), std::string::npos) << never.err;
}

TEST_F(HistoryCli, ExportsTheRecordsAsPlainData) {
    const auto read = Cmd({"day", "--port", Port(), "--date", "2024-03-14", "--fast", "--quiet",
                           "--db", db_});
    ASSERT_EQ(read.code, 0) << read.err;
    // Reading the same day again adds nothing.
    const auto again = Cmd({"day", "--port", Port(), "--date", "2024-03-14", "--fast",
                            "--db", db_});
    ASSERT_EQ(again.code, 0) << again.err;
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(st, 0), 50);  // 25 hours, volume and time, once
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    const auto list = Cmd({"history", "--db", db_});
    ASSERT_EQ(list.code, 0) << list.err;
    const auto listed = Lines(list.out);
    ASSERT_EQ(listed.size(), 2u) << list.out;
    EXPECT_EQ(listed[1].rfind("12345   50       25  2024-03-14 00  2024-03-15 00", 0), 0u)
        << listed[1];
    // The list in the format asked, for scripts: named fields, numbers as numbers.
    const auto listCsv = Cmd({"history", "--db", db_, "-f", "csv"});
    ASSERT_EQ(listCsv.code, 0) << listCsv.err;
    const auto csvLines = Lines(listCsv.out);
    ASSERT_EQ(csvLines.size(), 2u) << listCsv.out;
    EXPECT_EQ(csvLines[0], "serial,dn_mm,records,first_record,last_record,last_read\r");
    EXPECT_EQ(csvLines[1].rfind("12345,50,25,2024-03-14 00,2024-03-15 00,", 0), 0u);
    const auto listJson = Cmd({"history", "--db", db_, "--format=json"});
    ASSERT_EQ(listJson.code, 0) << listJson.err;
    EXPECT_EQ(listJson.out.rfind("[\n {\"serial\": \"12345\", \"dn_mm\": 50, \"records\": 25, "
                                 "\"first_record\": \"2024-03-14 00\", \"last_record\": "
                                 "\"2024-03-15 00\", \"last_read\": \"",
                                 0),
              0u)
        << listJson.out;
    EXPECT_EQ(listJson.out.substr(listJson.out.size() - 5), "\"}\n]\n");

    const auto csv = Cmd({"history", "--serial", "12345", "--db", db_, "--format", "csv"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    const auto rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 26u);  // heading and 25 hours
    EXPECT_EQ(rows[0], "date,hour,flow,volume_m3,interval_m3,hours,minutes\r");
    // Each row: ISO date, hour, plain numbers; the interval is the difference of the volumes.
    double previous = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        int y = 0, mo = 0, d = 0, h = 0;
        char flow[16] = {};
        double volume = 0;
        ASSERT_EQ(std::sscanf(rows[i].c_str(), "%d-%d-%d,%d,%15[a-z],%lf", &y, &mo, &d, &h, flow,
                              &volume),
                  6)
            << rows[i];
        EXPECT_EQ(h, static_cast<int>((i - 1 + 0) % 24)) << rows[i];
        EXPECT_STREQ(flow, "direct");
        const auto fields = [&] {
            std::vector<std::string> f;
            std::stringstream ss(rows[i].substr(0, rows[i].size() - 1));
            std::string x;
            while (std::getline(ss, x, ',')) f.push_back(x);
            return f;
        }();
        ASSERT_GE(fields.size(), 6u) << rows[i];
        if (i > 1) {
            EXPECT_NEAR(std::stod(fields[4]), volume - previous, 1e-6) << rows[i];
        }
        EXPECT_EQ(fields[3].find(' '), std::string::npos) << "padded: " << rows[i];
        previous = volume;
    }

    const auto excel = Cmd({"history", "--serial", "12345", "--db", db_, "--format",
                            "csv-excel"});
    ASSERT_EQ(excel.code, 0);
    EXPECT_EQ(excel.out.rfind("\xEF\xBB\xBF" "date;hour;flow;volume_m3;", 0), 0u);
    const auto excelRows = Lines(excel.out);
    EXPECT_EQ(excelRows[2].find('.'), std::string::npos) << excelRows[2];

    const auto json = Cmd({"history", "--serial", "12345", "--db", db_, "--format", "json",
                           "--from", "2024-03-15"});
    ASSERT_EQ(json.code, 0);
    EXPECT_EQ(json.out.rfind("[\n {\"date\": \"2024-03-15\", \"hour\": 0, \"flow\": \"direct\", "
                             "\"volume_m3\": ",
                             0),
              0u)
        << json.out;
    EXPECT_NE(json.out.find("\"interval_m3\": null"), std::string::npos);
}

TEST_F(HistoryCli, AStoreThatCannotBeWrittenKeepsTheReadoutAndSaysWhy) {
    sqlite3* other = nullptr;
    // Made by a first save, then held by another program.
    ASSERT_EQ(Cmd({"identify", "--port", Port(), "--quiet", "--db", db_}).code, 0);
    ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    struct Case {
        std::string db, why;
    };
    for (const Case& c : {Case{db_, "locked by another program"},
                          Case{"/dev/null/history.sqlite", "cannot make the directory"}}) {
        const auto r = Cmd({"day", "--port", Port(), "--date", "2024-03-14", "--fast",
                            "--quiet", "--db", c.db});
        EXPECT_EQ(r.code, 1) << c.why;
        EXPECT_EQ(Lines(r.out).size(), 34u) << c.why;  // the whole table
        EXPECT_NE(r.err.find("not saved to the history"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
    sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(other);
    // --no-history leaves the store alone and the readout succeeds.
    const auto r = Cmd({"day", "--port", Port(), "--date", "2024-03-14", "--fast", "--quiet",
                        "--db", "/dev/null/history.sqlite", "--no-history"});
    EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace
}  // namespace dkftest
