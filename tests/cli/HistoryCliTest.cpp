// The history store from the command line: readouts are saved, a report made from the store is
// the live one line for line, exports a spreadsheet takes as they are, and a store that cannot
// be written does not cost the readout.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Process.h"
#include "platform/DateUtils.h"

namespace dkftest {
namespace {

namespace fs = std::filesystem;

// Runs the command line program as a separate process against a simulated meter, then checks its
// exit code, its output and the files it leaves. One simulator serves the whole suite and the
// first line it prints gives the port, while a fresh directory and store path are set up for each
// test. A typical test reads a period through the port, which fills the store, then asks for the
// same period back with history or report --from-history and compares. The last tests damage or
// lock the store, or put it where it cannot be made, and check that the readout's table still
// comes out.
const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";
const std::string kSim = std::string(DKF_BINARY_DIR) + "/sim/dkf-sim";

// The process-wide parts, the simulator and DKFSTAT_NOW, live as long as the suite; the directory
// and the store live as long as one test. A test can therefore count records exactly, since
// nothing from an earlier test is left in its store.
class HistoryCli : public ::testing::Test {
protected:
    // Has to run before Port() is used, because that reads from sim_. The variable is set in the
    // test's own environment, from where the commands started later inherit it.
    static void SetUpTestSuite() {
        sim_ = new Background({kSim, "--now", "2024-03-15 10:20"});
        // The command line's clock is the meter's: the archive is dated by it.
        setenv("DKFSTAT_NOW", "2024-03-15 10:20", 1);
    }
    static void TearDownTestSuite() {
        unsetenv("DKFSTAT_NOW");
        delete sim_;
        sim_ = nullptr;
    }
    // The process number in the name keeps test programs running at the same time apart. Only the
    // path of the store is set here, no file is made, so a test can check that a refused command
    // did not create one.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dkfhist-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        db_ = (dir_ / "history.sqlite").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Takes the arguments by value because the program's path is put in front of them. The
    // commands work in dir_, which is why tests can pass bare names such as day.svg or sites.toml
    // and find the files there.
    RunResult Cmd(std::vector<std::string> args) {
        args.insert(args.begin(), kCli);
        return dkftest::Run(std::move(args), dir_.string(), "", 120000);
    }
    static const std::string& Port() { return sim_->FirstLine(); }

    // Binary mode keeps the bytes exactly as stored, which the damaged store test needs when it
    // writes them back and compares them later.
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Splits at line feeds only, so the carriage return of a CSV row stays at the end of its line
    // and tests have to expect it or strip it. A final line feed adds no empty line: "a\nb\n"
    // gives two lines.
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
    // One period steps by days and one by hours, the second also with a start hour and reversed
    // order, so both the choice of records and their order have to survive the store.
    for (const Case& c : {Case{{"--kind", "month", "--date", "2024-02-01"}},
                          Case{{"--kind", "day", "--date", "2024-03-14", "--hour", "5",
                                "--reverse"}}}) {
        std::vector<std::string> live = {"report", "--port", Port(), "--fast", "--quiet",
                                         "--db", db_};
        live.insert(live.end(), c.period.begin(), c.period.end());
        const auto read = Cmd(live);
        // Stops the test here, since without a readout there is nothing in the store to compare
        // with.
        ASSERT_EQ(read.code, 0) << read.err;
        std::vector<std::string> stored = {"report", "--from-history", "--serial", "12345",
                                           "--db", db_};
        // The very same period arguments go to both commands; only the source differs, the port in
        // one and the serial number in the other.
        stored.insert(stored.end(), c.period.begin(), c.period.end());
        const auto made = Cmd(stored);
        EXPECT_EQ(made.code, 0) << made.err;
        const auto liveLines = Lines(read.out);
        // Without a lower bound two empty or cut reports would compare equal and the test would
        // pass.
        ASSERT_GE(liveLines.size(), 87u);  // a page or two
        EXPECT_EQ(Lines(made.out), liveLines) << c.period[1];
    }
    // A period never read is not made up.
    const auto never = Cmd({"report", "--from-history", "--serial", "12345", "--date",
                            "2023-06-01", "--db", db_});
    // A period without records is a failure with exit code 1, not an empty report with code 0.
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
        // Looks into the file directly, so the count does not depend on the history command under
        // test. The block closes the connection before the next command opens the store.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(db_.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM records", -1, &st, nullptr);
        ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
        // The day runs from 00:00 on the 14th to 00:00 on the 15th with both ends included, hence
        // 25 hours and 25 x 2 = 50 rows. Had the second readout added its rows again there would
        // be 100.
        EXPECT_EQ(sqlite3_column_int(st, 0), 50);  // 25 hours, volume and time, once
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    const auto list = Cmd({"history", "--db", db_});
    ASSERT_EQ(list.code, 0) << list.err;
    const auto listed = Lines(list.out);
    ASSERT_EQ(listed.size(), 2u) << list.out;
    // A search that may match only at position 0 is a test for the beginning of the line. The rest
    // is left open because the time of the last reading follows the compared columns.
    EXPECT_EQ(listed[1].rfind("12345   50       25  2024-03-14 00  2024-03-15 00", 0), 0u)
        << listed[1];
    // The list in the format asked, for scripts: named fields, numbers as numbers.
    const auto listCsv = Cmd({"history", "--db", db_, "-f", "csv"});
    ASSERT_EQ(listCsv.code, 0) << listCsv.err;
    const auto csvLines = Lines(listCsv.out);
    ASSERT_EQ(csvLines.size(), 2u) << listCsv.out;
    // CSV lines end in a carriage return and a line feed; the line feed went in the splitting.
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
    // These are the last five characters, a quote, a brace, a line feed, a bracket and a line
    // feed, so the list is closed properly after the time that is not compared.
    EXPECT_EQ(listJson.out.substr(listJson.out.size() - 5), "\"}\n]\n");

    const auto csv = Cmd({"history", "--serial", "12345", "--db", db_, "--format", "csv"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    const auto rows = Lines(csv.out);
    ASSERT_EQ(rows.size(), 26u);  // heading and 25 hours
    EXPECT_EQ(rows[0],
              "date,hour,flow,volume_m3,interval_m3,hours,minutes,interval_start,interval_end,"
              "quality\r");
    // Each row: ISO date, hour, plain numbers; the interval is the difference of the volumes.
    double previous = 0;
    // Starts at 1 to pass over the heading. Rows 1 to 24 are hours 0 to 23 of the 14th, and row 25
    // gives (25 - 1) % 24 = 0, the midnight that begins the 15th.
    for (size_t i = 1; i < rows.size(); ++i) {
        int y = 0, mo = 0, d = 0, h = 0;
        char flow[16] = {};
        double volume = 0;
        // The width 15 leaves room in flow for the closing zero. All six conversions must succeed,
        // so a date in another form, a quoted number or an empty volume stops the test.
        ASSERT_EQ(std::sscanf(rows[i].c_str(), "%d-%d-%d,%d,%15[a-z],%lf", &y, &mo, &d, &h, flow,
                              &volume),
                  6)
            << rows[i];
        EXPECT_EQ(h, static_cast<int>((i - 1 + 0) % 24)) << rows[i];
        EXPECT_STREQ(flow, "direct");
        const auto fields = [&] {
            std::vector<std::string> f;
            // Drops the carriage return, which would otherwise stick to the last field.
            std::stringstream ss(rows[i].substr(0, rows[i].size() - 1));
            std::string x;
            while (std::getline(ss, x, ',')) f.push_back(x);
            return f;
        }();
        ASSERT_GE(fields.size(), 6u) << rows[i];
        // The first row has no earlier volume to subtract. From the second on, the interval must
        // equal this volume less the one before.
        if (i > 1) {
            EXPECT_NEAR(std::stod(fields[4]), volume - previous, 1e-6) << rows[i];
        }
        EXPECT_EQ(fields[3].find(' '), std::string::npos) << "padded: " << rows[i];
        previous = volume;
    }

    const auto excel = Cmd({"history", "--serial", "12345", "--db", db_, "--format",
                            "csv-excel"});
    ASSERT_EQ(excel.code, 0);
    // The file starts with the UTF-8 byte order mark. The literal is split after it because the d
    // and a of "date" are hexadecimal digits and would be taken into the last escape.
    EXPECT_EQ(excel.out.rfind("\xEF\xBB\xBF" "date;hour;flow;volume_m3;", 0), 0u);
    const auto excelRows = Lines(excel.out);
    // Row 2 is the first with an interval, so it carries decimals in more than one column. A
    // decimal point anywhere in it fails the test.
    EXPECT_EQ(excelRows[2].find('.'), std::string::npos) << excelRows[2];

    const auto json = Cmd({"history", "--serial", "12345", "--db", db_, "--format", "json",
                           "--from", "2024-03-14"});
    ASSERT_EQ(json.code, 0);
    EXPECT_EQ(json.out.rfind("[\n {\"date\": \"2024-03-14\", \"hour\": 0, \"flow\": \"direct\", "
                             "\"volume_m3\": ",
                             0),
              0u)
        << json.out;
    // The hour before the first record is not held: that interval has no volume, not 0.
    const auto first = json.out.substr(0, json.out.find('}'));
    // Looks at the first object alone, cut at its closing brace, as later hours do have an
    // interval and would hide a wrong value here.
    EXPECT_NE(first.find("\"interval_m3\": null"), std::string::npos) << first;
    EXPECT_NE(first.find("\"quality\": \"missing\""), std::string::npos) << first;
    // The record of hour 0 holds the counters at 01:00, so its interval runs from 00:00 to 01:00.
    // Its volume would need the record of 23:00 on the 13th.
    EXPECT_NE(first.find("\"interval_end\": \"2024-03-14T01:00:00"), std::string::npos) << first;

    // The hours between two days read apart are listed as a gap.
    ASSERT_EQ(Cmd({"day", "--port", Port(), "--date", "2024-03-12", "--fast", "--quiet", "--db",
                   db_})
                  .code,
              0);
    const auto gaps = Cmd({"history", "gaps", "--db", db_});
    ASSERT_EQ(gaps.code, 0) << gaps.err;
    // The 12th was read up to 00:00 on the 13th and the 14th starts at 00:00, which leaves 01:00
    // to 23:00 on the 13th, 23 hours. The extra parentheses keep the commas in the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(Lines(gaps.out), (std::vector<std::string>{
                                   "serial     first hour      last hour  hours",
                                   "12345   2024-03-13 01  2024-03-13 23     23"}))
        << gaps.out;
}

TEST_F(HistoryCli, PeriodsAfterTheNewestRecordAreRefusedAndThoseRunningIntoItAreCut) {
    // The meter's newest record is that of 09:00-10:00 on the 15th.
    for (const std::vector<std::string>& asked :
         {std::vector<std::string>{"month", "--date", "2024-04-01"},
          std::vector<std::string>{"day", "--date", "2024-03-15", "--hour", "11"},
          std::vector<std::string>{"report", "--kind", "day", "--date", "2025-03-14"}}) {
        std::vector<std::string> args = asked;
        // The common options go last because the first word has to stay the command.
        args.insert(args.end(), {"--port", Port(), "--fast", "--quiet", "--db", db_});
        const auto r = Cmd(args);
        EXPECT_EQ(r.code, 1) << asked[2];
        EXPECT_EQ(r.out, "") << asked[2];
        // One line of explanation and an empty standard output: a script that reads the output
        // gets no partial table.
        EXPECT_EQ(Lines(r.err).size(), 1u) << r.err;
        EXPECT_NE(r.err.find("after the meter's newest record (2024-03-15 09:00"),
                  std::string::npos)
            << r.err;
        // A refused period must not leave an empty store behind either. The check works because no
        // earlier command in this test has saved anything.
        EXPECT_FALSE(fs::exists(db_)) << "nothing read, nothing stored";
    }

    // From the 1st at 11:00: the 15th's reading at 11:00 is shown (an hour not yet ended holds
    // another year's value or none) but only the hours that had ended are stored.
    const auto r = Cmd({"month", "--date", "2024-03-01", "--hour", "11", "--port", Port(),
                        "--fast", "--quiet", "--db", db_, "--format", "csv"});
    // Running into the present is not an error: the exit code stays 0 and the record left out is
    // told on the error stream.
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("1 record(s) of hours not yet ended are shown but not stored"),
              std::string::npos)
        << r.err;
    const auto csv = Cmd({"history", "--serial", "12345", "--db", db_, "--format", "csv"});
    ASSERT_EQ(csv.code, 0) << csv.err;
    int elevenOClock = 0;
    for (const std::string& row : Lines(csv.out)) {
        int y = 0, mo = 0, d = 0, h = 0;
        // The heading does not start with a number, so it yields no conversions and is passed
        // over.
        if (std::sscanf(row.c_str(), "%d-%d-%d,%d,", &y, &mo, &d, &h) != 4) continue;
        // The limit of 09:01 lets the record of 09:00 through, the last hour that had ended at
        // 10:20, and fails one of 10:00 or 11:00.
        EXPECT_LT(dkf::EncodeDateTime(y, mo, d, h, 0), dkf::EncodeDateTime(2024, 3, 15, 9, 1))
            << "stored an hour that had not ended: " << row;
        if (h == 11) ++elevenOClock;
    }
    // The readout covers 11:00 on the 15th as well, so 15 here would mean that the unfinished hour
    // was stored, and fewer than 14 that finished ones were lost.
    EXPECT_EQ(elevenOClock, 14);  // the 1st to the 14th
}

TEST_F(HistoryCli, PlotDrawsTheStoredHoursIntoAFileWithoutADisplay) {
    const auto read =
        Cmd({"day", "--port", Port(), "--date", "2024-03-14", "--fast", "--quiet", "--db", db_});
    ASSERT_EQ(read.code, 0) << read.err;
    // 14 March 00:00 has no hour 23 before it; the other 23 hours are measured. No display:
    // the chart is drawn offscreen.
    unsetenv("DISPLAY");
    for (const char* file : {"day.svg", "day.png", "day.pdf"}) {
        // The end of the range is not included: 14 March to 15 March gives 24 intervals, although
        // the store holds 25 records. The ending of the file name selects the kind of picture.
        const auto r = Cmd({"history", "--serial", "12345", "--db", db_, "--step", "hour", "--from",
                            "2024-03-14", "--to", "2024-03-15", "--plot", file});
        ASSERT_EQ(r.code, 0) << file << r.err;
        EXPECT_EQ(r.out, std::string(file) + ": 24 hours, 1 missing\n");
        // A file that was merely created, or holds little more than a header, fails this.
        EXPECT_GT(fs::file_size(dir_ / file), 1000u) << file;
    }
    // The SVG is the one searched, being text: its title has to name the meter, its DN, the step
    // and the period.
    std::ifstream svg(dir_ / "day.svg");
    const std::string text((std::istreambuf_iterator<char>(svg)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("<title>Счетчик 12345 DN 50: потребление по часам, м3, 14.03.2024 00:00 "
                        "– 15.03.2024 00:00</title>"),
              std::string::npos);

    struct Refused {
        std::vector<std::string> args;
        int code;
        const char* says;
    };
    // Code 1 stands for a store that has nothing on the meter, code 2 for arguments that cannot be
    // carried out, which includes an output directory that does not exist.
    const Refused refused[] = {
        {{"--serial", "999", "--plot", "x.svg"}, 1, "holds no records of meter 999"},
        {{"--serial", "12345", "--plot", "x.jpg"}, 2, "--plot wants a file named .png"},
        {{"--plot", "x.svg"}, 2, "--plot charts one meter's records"},
        {{"--serial", "12345", "--plot", "no/such/dir/x.png"}, 2, "no/such/dir/x.png"}};
    for (const Refused& c : refused) {
        std::vector<std::string> args = {"history", "--db", db_};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = Cmd(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    // Two of the refused commands named x.svg, so neither may have created the file before
    // failing.
    EXPECT_FALSE(fs::exists(dir_ / "x.svg"));
}

TEST_F(HistoryCli, DaysAndMonthsFromTheStoreAddUpToTheMonthReport) {
    const auto month = Cmd({"month", "--port", Port(), "--date", "2024-02-01", "--fast", "--quiet",
                            "--db", db_, "--format", "grid"});
    ASSERT_EQ(month.code, 0) << month.err;
    // The totals row: "За 29 дн", total volume.
    double reported = 0;
    for (const std::string& row : Lines(month.out)) {
        // Looks for the row by its label, 29 being the number of days in February 2024. Other rows
        // are passed over.
        if (row.find("За 29 дн") == std::string::npos) continue;
        std::vector<std::string> f;
        std::stringstream ss(row);
        std::string x;
        while (std::getline(ss, x, ',')) f.push_back(x);
        ASSERT_GE(f.size(), 3u) << row;
        // The third field may start with blanks and a quote, which are skipped; the conversion
        // then stops by itself at whatever follows the number.
        reported = std::stod(f[2].substr(f[2].find_first_not_of(" \"")));
    }
    // If no totals row was found the value is still 0, and the sums below would be compared with
    // nothing.
    ASSERT_GT(reported, 0) << month.out;

    // The month read at hour 0 holds the counters at 01:00 of each day.
    const auto days = Cmd({"history", "--serial", "12345", "--db", db_, "--format", "csv",
                           "--step", "day", "--day-start", "1", "--from", "2024-02-01", "--to",
                           "2024-03-01"});
    ASSERT_EQ(days.code, 0) << days.err;
    const auto rows = Lines(days.out);
    // A day has to start at hour 1 here because the stored counters are those at 01:00. With that
    // start both ends of each day are held, and the 1st of March closes the 29th of February.
    ASSERT_EQ(rows.size(), 30u) << days.out;  // heading and 29 days
    double sum = 0;
    for (size_t i = 1; i < rows.size(); ++i) {
        std::vector<std::string> f;
        // The carriage return has to go, as the last field is compared whole with "measured".
        std::stringstream ss(rows[i].substr(0, rows[i].size() - 1));
        std::string x;
        while (std::getline(ss, x, ',')) f.push_back(x);
        ASSERT_EQ(f.size(), 10u) << rows[i];
        EXPECT_EQ(f[9], "measured") << rows[i];
        // Field 4 is interval_m3, the volume used in that day, and not the running counter in
        // field 3.
        sum += std::stod(f[4]);
    }
    // The report adds 32-bit floats; the store adds the meter's decimals.
    EXPECT_NEAR(sum, reported, 0.01);

    const auto whole = Cmd({"history", "--serial", "12345", "--db", db_, "--format", "csv",
                            "--step", "month", "--day-start", "1"});
    ASSERT_EQ(whole.code, 0) << whole.err;
    const auto monthRows = Lines(whole.out);
    // A heading and one month: the store holds this readout alone, so no range needs to be given.
    ASSERT_EQ(monthRows.size(), 2u) << whole.out;
    EXPECT_EQ(monthRows[1].rfind("2024-02-01,1,direct,", 0), 0u) << monthRows[1];
    std::vector<std::string> f;
    std::stringstream ss(monthRows[1]);
    std::string x;
    while (std::getline(ss, x, ',')) f.push_back(x);
    ASSERT_GE(f.size(), 5u);
    // Much tighter than the 0.01 above, because both sides come from the same stored decimals and
    // no 32-bit floats are involved.
    EXPECT_NEAR(std::stod(f[4]), sum, 1e-6);

    // Hourly steps over records held once a day: every hour is there, without a volume.
    const auto hours = Cmd({"history", "--serial", "12345", "--db", db_, "--format", "csv",
                            "--step", "hour", "--from", "2024-02-02", "--to", "2024-02-03"});
    ASSERT_EQ(hours.code, 0) << hours.err;
    const auto hourRows = Lines(hours.out);
    ASSERT_EQ(hourRows.size(), 25u);
    // Row 1 is hour 0, for which a record exists, so row 2 is the first without one. The five
    // commas after the direction mean that volume, interval, hours and minutes are all empty.
    EXPECT_EQ(hourRows[2].rfind("2024-02-02,1,direct,,,,,", 0), 0u) << hourRows[2];
    EXPECT_EQ(hourRows[2].substr(hourRows[2].size() - 9), ",missing\r") << hourRows[2];
}

TEST_F(HistoryCli, ADamagedStoreIsAnErrorNeverAShortHistory) {
    ASSERT_EQ(Cmd({"month", "--port", Port(), "--date", "2024-02-01", "--fast", "--quiet", "--db",
                   db_})
                  .code,
              0);
    // Shows that the check accepts the store while it is whole, so its failure further down is due
    // to the damage.
    ASSERT_EQ(Cmd({"history", "check", "--db", db_}).code, 0);
    // Every page after the first two made unreadable, as a bad sector or a stray write would.
    {
        std::string bytes = ReadFile(db_);
        const size_t page = 4096;
        // Makes sure that there are pages behind the first two, or the loop would change nothing.
        ASSERT_GT(bytes.size(), 3 * page);
        // One byte at the start of a page is enough: SQLite keeps the type of a table or index
        // page there, and 0x7f is none of its types. The first page, with the file header and the
        // schema, is left whole.
        for (size_t at = 2 * page; at < bytes.size(); at += page) bytes[at] = '\x7f';
        // The temporary stream is closed at the end of this statement, so the bytes are on file
        // before they are read again.
        std::ofstream(db_, std::ios::binary | std::ios::trunc) << bytes;
    }
    // Kept for the comparison at the end of the test, after commands that read and commands that
    // would save have all tried the store.
    const std::string damaged = ReadFile(db_);
    for (const std::vector<std::string>& read :
         {std::vector<std::string>{"history", "--serial", "12345", "--format", "csv"},
          std::vector<std::string>{"report", "--from-history", "--serial", "12345", "--date",
                                   "2024-02-01"}}) {
        std::vector<std::string> args = read;
        args.insert(args.end(), {"--db", db_});
        const auto r = Cmd(args);
        EXPECT_EQ(r.code, 1) << read[0];
        EXPECT_NE(r.err.find("is damaged"), std::string::npos) << r.err;
    }
    const auto check = Cmd({"history", "check", "--db", db_});
    EXPECT_EQ(check.code, 1);
    EXPECT_NE(check.err.find(".recover"), std::string::npos) << check.err;
    // Nothing is written into it: a readout keeps its table and says why it stored nothing; a
    // fleet stops before its first site.
    const auto day = Cmd({"day", "--port", Port(), "--date", "2024-03-14", "--fast", "--quiet",
                          "--db", db_});
    EXPECT_EQ(day.code, 1);
    // As many lines as the test of the locked store expects, so the damage has not shortened the
    // table.
    EXPECT_EQ(Lines(day.out).size(), 34u);
    EXPECT_NE(day.err.find("not saved to the history"), std::string::npos) << day.err;
    EXPECT_NE(day.err.find("is damaged"), std::string::npos) << day.err;
    std::ofstream(dir_ / "sites.toml") << "[[site]]\nport = \"" << Port() << "\"\n";
    const auto fleet = Cmd({"fleet", "sites.toml", "--db", db_});
    EXPECT_EQ(fleet.code, 1);
    // Empty because the store is checked before any site is read, and no result is printed that
    // could not be saved.
    EXPECT_EQ(fleet.out, "");
    EXPECT_NE(fleet.err.find("is damaged"), std::string::npos) << fleet.err;
    EXPECT_NE(fleet.err.find(".recover"), std::string::npos) << fleet.err;
    EXPECT_EQ(ReadFile(db_), damaged) << "written into";
}

TEST_F(HistoryCli, AStoreThatCannotBeWrittenKeepsTheReadoutAndSaysWhy) {
    sqlite3* other = nullptr;
    // Made by a first save, then held by another program.
    ASSERT_EQ(Cmd({"identify", "--port", Port(), "--quiet", "--db", db_}).code, 0);
    ASSERT_EQ(sqlite3_open(db_.c_str(), &other), SQLITE_OK);
    // The exclusive transaction keeps other connections from writing until the ROLLBACK below, so
    // the commands in between meet a locked store.
    ASSERT_EQ(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    struct Case {
        std::string db, why;
    };
    // /dev/null is not a directory, so nothing can be made beneath it whatever rights the user
    // has.
    for (const Case& c : {Case{db_, "locked by another program"},
                          Case{"/dev/null/history.sqlite", "cannot make the directory"}}) {
        const auto r = Cmd({"day", "--port", Port(), "--date", "2024-03-14", "--fast",
                            "--quiet", "--db", c.db});
        // The exit code tells a script that the saving failed, even though the table was printed
        // in full.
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
    // The same impossible path gave code 1 above; with saving switched off it must not matter.
    EXPECT_EQ(r.code, 0) << r.err;
}

}  // namespace
}  // namespace dkftest
