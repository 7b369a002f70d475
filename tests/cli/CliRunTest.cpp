// The command line run in this process against dkf-sim, with the PC's clock and the terminal
// check handed in: the default periods, the end of the meter's data and the progress line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "Process.h"
#include "cli/Cli.h"
#include "platform/DateUtils.h"
#include "platform/RecordingPrinter.h"

namespace dkftest {
namespace {

const std::string kSim = std::string(DKF_BINARY_DIR) + "/sim/dkf-sim";

class CliRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // What the runs read goes into a history store of the tests' own, not the user's, nor
        // that of another test run on the machine (a newer program's store would be refused).
        setenv("XDG_DATA_HOME",
               (::testing::TempDir() + "cli-run-data-" + std::to_string(getpid())).c_str(), 1);
        sim_ = new Background({kSim, "--now", "2024-03-15 10:20"});
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    struct Result {
        int code = -1;
        std::string out, err;
    };
    // The PC's clock stands where the meter's does.
    static Result Run(std::vector<std::string> args, bool terminal = false,
                      const dkf::CliPrinting& printing = {}) {
        args.insert(args.end(), {"--port", sim_->FirstLine(), "--fast"});
        dkf::CliEnvironment env;
        env.errIsTerminal = terminal;
        env.now = [] { return dkf::EncodeDateTime(2024, 3, 15, 10, 20); };
        std::ostringstream out, err;
        Result r;
        r.code = dkf::RunCli(args, out, err, printing, env);
        r.out = out.str();
        r.err = err.str();
        return r;
    }
    static std::vector<std::string> Lines(const std::string& s) {
        std::vector<std::string> v;
        std::istringstream in(s);
        for (std::string line; std::getline(in, line);) v.push_back(line);
        return v;
    }
    static Background* sim_;
};
Background* CliRun::sim_ = nullptr;

// Without --date a month is the previous whole month and a day is yesterday, by the PC's clock:
// whole periods of real figures, nothing on stderr in a pipe.
TEST_F(CliRun, WithoutADateTheLastWholeMonthOrDayIsRead) {
    const Result month = Run({"month", "--format", "grid"});
    ASSERT_EQ(month.code, 0) << month.err;
    EXPECT_EQ(month.err, "");
    const auto rows = Lines(month.out);
    ASSERT_EQ(rows.size(), 32u) << month.out;  // February 2024: 29 days + 3 rows
    EXPECT_EQ(rows[2].rfind("\"   01-02\",", 0), 0u) << rows[2];
    EXPECT_EQ(rows[31].rfind("За 29 дн,", 0), 0u) << rows[31];
    // The period's volume, the totals row's third cell (quoted: it starts with blanks), is more
    // than nothing.
    std::istringstream cells(rows[31]);
    std::string cell;
    for (int i = 0; i < 3; ++i) std::getline(cells, cell, ',');
    ASSERT_GE(cell.size(), 2u) << rows[31];
    EXPECT_GT(std::stod(cell.substr(1)), 0.0) << rows[31];

    const Result day = Run({"report", "--kind", "day"});
    ASSERT_EQ(day.code, 0) << day.err;
    EXPECT_EQ(day.err, "");
    EXPECT_NE(day.out.find("за период с 00:59 14-03 по  00:59 15-03  2024 года"),
              std::string::npos)
        << day.out;
}

// What a spreadsheet or a script reads from --format csv and json: Python's csv and json modules
// load them, every value has its type, the rows are the readout's and the totals add up.
TEST_F(CliRun, CsvAndJsonAreTypedRowsThatPythonLoads) {
    const char* const kCheck = R"(
import csv, json, sys, datetime
kind, form, path, rows_expected = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
text = open(path, encoding='utf-8', newline='').read()
if form == 'csv':
    reader = csv.DictReader(text.splitlines())
    assert reader.fieldnames == ['date', 'hour', 'volume_m3', 'interval_m3', 'hours', 'minutes',
                                 'interval_hours', 'interval_minutes'], reader.fieldnames
    records = list(reader)
    total = records.pop()
    assert total['date'] == 'total' and total['hour'] == '', total
    num = lambda v: None if v == '' else (float(v) if '.' in v else int(v))
    rows = [{k: (v if k == 'date' else num(v)) for k, v in r.items()} for r in records]
    total = {'volume_m3': float(total['interval_m3']), 'hours': int(total['interval_hours']),
             'minutes': int(total['interval_minutes'])}
else:
    doc = json.loads(text)
    assert doc['period'] == kind and doc['flow'] == 'direct' and doc['serial'] == '12345', doc
    rows, total = doc['rows'], doc['total']
    assert total[('hours_read' if kind == 'day' else 'days_read')] == rows_expected - 1, total
assert len(rows) == rows_expected, len(rows)
step = datetime.timedelta(hours=1) if kind == 'day' else datetime.timedelta(days=1)
previous = None
for i, r in enumerate(rows):
    at = datetime.datetime.fromisoformat(r['date']) + datetime.timedelta(hours=r['hour'])
    assert previous is None or at - previous == step, (previous, at)
    previous = at
    assert isinstance(r['volume_m3'], float) and r['volume_m3'] > 0, r
    assert isinstance(r['hours'], int) and 0 <= r['minutes'] < 60, r
    if i == 0:
        assert r['interval_m3'] is None and r['interval_hours'] is None, r
    else:
        assert isinstance(r['interval_m3'], float) and isinstance(r['interval_minutes'], int), r
volume = sum(r['interval_m3'] for r in rows[1:])
assert abs(volume - total['volume_m3']) < 0.01 * len(rows), (volume, total)
minutes = sum(r['interval_hours'] * 60 + r['interval_minutes'] for r in rows[1:])
assert minutes == total['hours'] * 60 + total['minutes'], (minutes, total)
print('ok')
)";
    const std::string dir = ::testing::TempDir();
    const std::string script = dir + "/check_export.py";
    std::ofstream(script) << kCheck;
    struct Case {
        std::vector<std::string> args;
        const char* kind;
        int rows;  // the start row and one per reading
    };
    const Case cases[] = {
        {{"month", "--date", "2024-02-01"}, "month", 30},
        {{"day", "--date", "2024-03-14", "--hour", "5"}, "day", 25},
        {{"month", "--date", "2024-03-10"}, "month", 6},  // cut short by the end of the data
    };
    for (const Case& c : cases) {
        for (const char* form : {"csv", "json"}) {
            SCOPED_TRACE(c.args[0] + " " + c.args[2] + " " + form);
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--format", form, "--no-history"});
            const Result r = Run(args);
            ASSERT_EQ(r.code, 0) << r.err;
            // No filler rows: nothing after the totals.
            if (std::string(form) == "csv") {
                EXPECT_EQ(Lines(r.out).back().rfind("total,,,", 0), 0u) << r.out;
            }
            const std::string file = dir + "/export." + form;
            std::ofstream(file, std::ios::binary) << r.out;
            const auto check = dkftest::Run(
                {"/usr/bin/python3", script, c.kind, form, file, std::to_string(c.rows)});
            EXPECT_EQ(check.out, "ok\n") << check.err << r.out;
        }
    }
    // text stays the aligned table, grid the window's cells.
    const Result text = Run({"day", "--date", "2024-03-14", "--no-history"});
    EXPECT_EQ(Lines(text.out).size(), 34u);
    EXPECT_EQ(Lines(text.out)[0].rfind("Дата", 0), 0u);
}

// A period that starts where the meter's data ends reads nothing whole: no table, no report,
// but the meter's clock, the period asked and what to try, and exit code 1.
TEST_F(CliRun, EndOfDataBeforeTheFirstIntervalFailsWithAdvice) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"month", "--date", "2024-03-15"},
          {"day", "--date", "2024-03-15", "--hour", "9"},
          {"report", "--kind", "day", "--date", "2024-03-15", "--hour", "9"}}) {
        SCOPED_TRACE(args[0]);
        const Result r = Run(args);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("before 2024-03-15 10:20"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("starts at 2024-03-15 0"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("Try an earlier --date"), std::string::npos) << r.err;
    }
    // Cut short after some days: the days read are printed, with a word on stderr.
    const Result partial = Run({"month", "--date", "2024-03-10"});
    EXPECT_EQ(partial.code, 0) << partial.err;
    EXPECT_NE(partial.out.find("За 05 дн"), std::string::npos) << partial.out;
    EXPECT_NE(partial.err.find("5 day(s) of the period read"), std::string::npos) << partial.err;
}

// On a terminal the progress is one line rewritten in place and taken away at the end; in a pipe
// or with --quiet there is none.
TEST_F(CliRun, ProgressIsOneUpdatingLineOnlyOnATerminal) {
    const Result shown = Run({"day"}, true);
    ASSERT_EQ(shown.code, 0) << shown.err;
    EXPECT_NE(shown.err.find("\rrecord 1 of 25 ("), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("\rrecord 25 of 25 (00:15-03)"), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find(" s\x1b[K"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.find('\n'), std::string::npos) << shown.err;
    EXPECT_EQ(shown.err.substr(shown.err.size() - 4), "\r\x1b[K");
    EXPECT_EQ(shown.out, Run({"day"}).out);

    EXPECT_EQ(Run({"day", "--quiet"}, true).err, "");
    EXPECT_EQ(Run({"identify"}).err, "");
}

// Printers but no default: --printer without a name is refused before the line is used.
TEST_F(CliRun, PrinterWithoutNameNeedsADefaultPrinter) {
    auto printer = std::make_shared<dkf::TRecordingPrinter>(std::vector<std::string>{"Kyocera"});
    const Result r = Run({"report", "--printer"}, false, {printer, nullptr});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "dkfstat-cli: no default printer is chosen: name one with --printer NAME "
              "('lpstat -p' lists them)\n");
    EXPECT_TRUE(printer->Documents().empty());
}

// No printer at all on the machine: --printer is refused with exit code 1 before the line is
// used, pointing to --pdf.
TEST_F(CliRun, PrinterWithoutAnyPrinterFailsBeforeTheLineIsUsed) {
    auto printer = std::make_shared<dkf::TRecordingPrinter>(std::vector<std::string>{});
    const Result r = Run({"report", "--printer", "--no-history"}, false, {printer, nullptr});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("no printer is installed on this machine"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--pdf FILE"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("record"), std::string::npos) << r.err;
    EXPECT_TRUE(printer->Documents().empty());
}

}  // namespace
}  // namespace dkftest
