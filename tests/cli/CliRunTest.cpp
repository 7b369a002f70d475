// The command line run in this process against dkf-sim, with the PC's clock and the terminal
// check handed in: the default periods, the end of the meter's data and the progress line.
#include <gtest/gtest.h>

#include <sstream>

#include "Process.h"
#include "app/Cli.h"
#include "platform/DateUtils.h"
#include "platform/RecordingPrinter.h"

namespace dkftest {
namespace {

const std::string kSim = std::string(DKF_BINARY_DIR) + "/sim/dkf-sim";

class CliRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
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
    const Result month = Run({"month", "--format", "csv"});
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

}  // namespace
}  // namespace dkftest
