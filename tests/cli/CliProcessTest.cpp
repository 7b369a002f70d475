// dkfstat-cli run as a process against dkf-sim on a pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "Process.h"
#include "platform/SysUtils.h"
#include "sim/Meter.h"
#include "support/SimPty.h"

namespace dkftest {
namespace {

namespace fs = std::filesystem;

const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";
const std::string kSim = std::string(DKF_BINARY_DIR) + "/sim/dkf-sim";
const char* const kNow = "2024-03-15 10:20";

class Cli : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sim_ = new Background({kSim, "--now", kNow, "--address", "1,5", "--serial", "12345,777"});
    }
    static void TearDownTestSuite() {
        delete sim_;
        sim_ = nullptr;
    }
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("dkfcli-" + std::to_string(getpid()));
        fs::create_directories(dir_);
        // What the runs read goes into a history store of the test's own.
        setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(dir_); }

    RunResult Cmd(std::vector<std::string> args, const std::string& stdoutPath = "") {
        args.insert(args.begin(), kCli);
        // Far beyond any run here: a run that blocks is killed and fails instead of hanging.
        return dkftest::Run(std::move(args), dir_.string(), stdoutPath, 120000);
    }
    static const std::string& Port() { return sim_->FirstLine(); }

    fs::path dir_;
    static Background* sim_;
};
Background* Cli::sim_ = nullptr;

std::vector<std::string> Lines(const std::string& s, char sep = '\n') {
    std::vector<std::string> v;
    std::string line;
    std::istringstream in(s);
    while (std::getline(in, line, sep)) v.push_back(line);
    return v;
}

// stderr is a pipe here: no progress at all.
TEST_F(Cli, IdentifyPrintsTheMeterAndNoProgressInAPipe) {
    ASSERT_FALSE(Port().empty());
    const auto r = Cmd({"identify", "--port", Port(), "--address", "5"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "address  5\nserial   777\ndiameter 50 mm\narchive  yes\n");
    EXPECT_EQ(r.err, "");
}

// The window program without any display: one line and exit code 1, not the toolkit's abort.
TEST_F(Cli, TheWindowWithoutADisplaySaysSoInOneLine) {
    for (const char* display : {"", ":97"}) {  // none, and one whose server is not there
        SCOPED_TRACE(display);
        std::vector<std::string> args = {"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "-u",
                                         "QT_QPA_PLATFORM"};
        if (*display) {
            args.push_back(std::string("DISPLAY=") + display);
        } else {
            args.insert(args.end(), {"-u", "DISPLAY"});
        }
        args.push_back(std::string(DKF_BINARY_DIR) + "/app/dkfstat");
        const auto r = dkftest::Run(args, dir_.string());
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "dkfstat: no display: start from a desktop session, or use dkfstat-cli\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Cli, EveryProgramPrintsTheProjectVersion) {
    for (const char* program : {"app/dkfstat-cli", "app/dkfstat", "sim/dkf-sim"}) {
        const auto r = dkftest::Run({std::string(DKF_BINARY_DIR) + "/" + program, "--version"});
        EXPECT_EQ(r.code, 0) << program << r.err;
        EXPECT_EQ(r.out, fs::path(program).filename().string() + " " DKF_VERSION "\n");
    }
}

TEST_F(Cli, DayAsGridHoldsEveryRowOfTheTableCellForCell) {
    const auto r = Cmd({"day", "--port", Port(), "--date", "2024-03-14", "--hour", "5", "--format",
                        "grid", "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto rows = Lines(r.out);
    ASSERT_EQ(rows.size(), 34u);  // March: 31 days + 3 rows, as the window's table
    EXPECT_EQ(rows[0], "Дата,V м3,Vчас.м3,\"Tн,ч\",\"Tн,мин\",\"Tн,ч.мин\"\r");
    dkfsim::MeterConfig config;
    config.now = dkfsim::CivilTime{2024, 3, 15, 10, 20};
    const dkfsim::Meter meter(config);
    // Reading 1 is hour 6: the label of its interval is "1", blanks kept (quoted).
    const auto record = meter.record(3, 14, 6);
    const std::string volume = dkf::Format("%*.*f", 8, 3, static_cast<float>(record.direct));
    // The volume is wider than its field: no blanks, so no quotes.
    EXPECT_EQ(rows[2].rfind("\"       1\"," + volume + ",", 0), 0u) << rows[2];
    EXPECT_EQ(rows[26].rfind("\"За 24 ч \",", 0), 0u) << rows[26];
    EXPECT_TRUE(r.err.empty()) << r.err;
}

TEST_F(Cli, FastExchangeGivesTheSameReport) {
    std::vector<std::string> args = {"report", "--kind", "day", "--port", Port(),
                                     "--date", "2024-03-14", "--quiet"};
    const auto settled = Cmd(args);
    args.push_back("--fast");
    const auto fast = Cmd(args);
    ASSERT_EQ(settled.code, 0) << settled.err;
    EXPECT_EQ(fast.code, 0) << fast.err;
    EXPECT_EQ(fast.out, settled.out);
    EXPECT_EQ(Lines(fast.out).size(), 87u);
}

TEST_F(Cli, ReportAsTextIsThePrintedPage) {
    const auto r = Cmd({"report", "--kind", "day", "--port", Port(), "--date", "2024-03-14",
                        "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto pages = Lines(r.out, '\f');
    ASSERT_EQ(pages.size(), 1u);
    const auto lines = Lines(pages[0]);
    ASSERT_EQ(lines.size(), 87u);
    EXPECT_EQ(lines[3],
              "|                              за период с 00:59 14-03 по  00:59 15-03  2024 года"
              "                   |");
    EXPECT_EQ(lines[4].rfind(
                  "|                              на основании показаний раходомера DKF № 12345", 0),
              0u);
}

TEST_F(Cli, ReportIntoAPdfFile) {
    const fs::path pdf = dir_ / "report.pdf";
    const auto r = Cmd({"report", "--kind", "day", "--port", Port(), "--date", "2024-03-14",
                        "--pdf", pdf.string(), "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_TRUE(fs::exists(pdf));
    if (!fs::exists("/usr/bin/pdftotext")) GTEST_SKIP() << "pdftotext (poppler-utils) missing";
    const auto text = dkftest::Run({"/usr/bin/pdftotext", "-layout", pdf.string(), "-"});
    // pdftotext gives runs of blanks back as one.
    EXPECT_NE(text.out.find("за период с 00:59 14-03 по 00:59 15-03 2024 года"), std::string::npos)
        << text.out;
}

TEST_F(Cli, TraceLogsEveryByteBothWays) {
    const fs::path log = dir_ / "trace.log";
    const auto r = Cmd({"identify", "--port", Port(), "--trace", log.string(), "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("> 80 FA 4E  |..N|"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("< 01 20 20 20 31 32 33 34 35  |.   12345|"), std::string::npos)
        << text.str();
}

TEST_F(Cli, SilentMeterMissingPortAndBadArgumentsHaveTheirExitCodes) {
    const auto silent = Cmd({"identify", "--port", Port(), "--address", "9", "--quiet"});
    EXPECT_EQ(silent.code, 1);
    EXPECT_NE(silent.err.find("the meter at address 9 did not answer"), std::string::npos);
    // And what to try next, on a line of its own.
    EXPECT_NE(silent.err.find("\n  next steps: 'dkfstat-cli scan --port " + Port() +
                              "' tries addresses 1-31"),
              std::string::npos)
        << silent.err;
    EXPECT_NE(silent.err.find("swap the A and B wires"), std::string::npos) << silent.err;
    EXPECT_NE(silent.err.find("--trace FILE"), std::string::npos) << silent.err;

    const auto missing = Cmd({"identify", "--port", "/dev/ttyDKF-none"});
    EXPECT_EQ(missing.code, 3);
    EXPECT_NE(missing.err.find("Попытка открыть несуществующий COM-порт"), std::string::npos);
    EXPECT_NE(missing.err.find("see 'dkfstat-cli ports'"), std::string::npos) << missing.err;

    // Things that are no serial device are named so, not as a failed set-up call.
    const fs::path file = dir_ / "file";
    std::ofstream(file) << "x";
    for (const std::string& port : {file.string(), dir_.string(), std::string("/dev/null")}) {
        const auto r = Cmd({"identify", "--port", port});
        EXPECT_EQ(r.code, 3) << port;
        EXPECT_NE(r.err.find("not a serial device"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("SetupComm"), std::string::npos) << r.err;
    }

    // A usage error is one line and the way to the command's help.
    struct Bad {
        std::vector<std::string> args;
        std::string hint;
    };
    for (const Bad& bad :
         {Bad{{"identify", "--port", Port(), "--address", "40"}, "dkfstat-cli identify --help"},
          {{"month", "--port", Port(), "--date", "2024-02-30"}, "dkfstat-cli month --help"},
          {{"identify"}, "dkfstat-cli identify --help"},
          {{"frobnicate"}, "dkfstat-cli --help"},
          {{"scan", "--port", Port(), "--address", "3"}, "dkfstat-cli scan --help"},
          {{"day", "--port", Port(), "--format", "xml"}, "dkfstat-cli day --help"}}) {
        const auto r = Cmd(bad.args);
        EXPECT_EQ(r.code, 2) << bad.args[0] << " " << r.err;
        const auto lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[0].rfind("dkfstat-cli: ", 0), 0u) << r.err;
        EXPECT_EQ(lines[1], "Try '" + bad.hint + "'");
    }
}

// No modem on the line: the cause is the modem's silence, not the port closed after it.
TEST_F(Cli, DialingWithoutAModemNamesTheSilentModem) {
    const auto r = Cmd({"identify", "--port", Port(), "--link", "+79001234567"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the modem link could not be made: модем не ответил"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("your own modem on " + Port() + " is silent"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("COM_порт закрыт"), std::string::npos) << r.err;
}

// The modem's answer to the dial is relayed as the window shows it, and the command line says in
// its own words which end failed.
TEST_F(Cli, ADialThatFailsSaysWhichEndAndWhy) {
    Background modem({kSim, "--now", kNow, "--modem", "--dial-delay", "500", "--guard", "100",
                      "--busy", "+79001112233", "--no-answer", "+79004445566"});
    struct Case {
        std::string number, status, words;
    };
    const Case cases[] = {
        {"+79001112233", "модем занят", "BUSY: the called number +79001112233 is busy"},
        {"+79004445566", "абонент не отвечает",
         "NO ANSWER: your modem dialed +79004445566 and the remote modem did not pick up"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.number);
        const auto r = Cmd({"identify", "--port", modem.FirstLine(), "--link", c.number});
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find("the modem link could not be made: " + c.status), std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("\n  " + c.words), std::string::npos) << r.err;
    }
}

// Readings that fail leave the table printed, failed readings as the window shows them, and the
// exit code says that the meter did not answer them all.
TEST_F(Cli, FailedReadingsPrintTheTableAndExitWithOne) {
    for (const std::vector<std::string>& fault :
         {std::vector<std::string>{"--missing", "Q"}, {"--alternate", "T"}}) {
        SCOPED_TRACE(fault[0]);
        std::vector<std::string> args = {kSim, "--now", kNow};
        args.insert(args.end(), fault.begin(), fault.end());
        const Background sim(args);
        const auto r =
            Cmd({"month", "--port", sim.FirstLine(), "--date", "2024-03-01", "--fast", "--quiet"});
        EXPECT_EQ(r.code, 1) << r.err;
        const auto lines = Lines(r.out);
        ASSERT_EQ(lines.size(), 34u) << r.out;
        EXPECT_EQ(lines[0].rfind("Дата", 0), 0u);
        EXPECT_EQ(lines[33].rfind("За 31 дн", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("99999997952"), std::string::npos) << r.out;
        EXPECT_NE(r.err.find("got no answer"), std::string::npos) << r.err;
    }
}

// The line lost in the middle of a readout: what was read is printed, then the port error's
// exit code.
TEST_F(Cli, LineLostMidReadoutPrintsWhatWasReadThenExitsWithThree) {
    using namespace std::chrono_literals;
    for (const char* cmd : {"month", "day", "report"}) {
        SCOPED_TRACE(cmd);
        auto line = std::make_unique<dkftest::SimPty>();
        const std::string port = line->path();
        // Well after the identification (a few requests), well before the last of the period's
        // readings (five requests each): counted on the line, however slow the machine.
        std::thread pull([&] {
            line->sim().waitForRequests(20, 60s);
            line.reset();
        });
        const auto r = Cmd({cmd, "--port", port, "--date", "2024-02-01", "--quiet"});
        pull.join();
        EXPECT_EQ(r.code, 3) << r.err;
        EXPECT_FALSE(r.out.empty());
        if (std::string(cmd) != "report") {
            const auto lines = Lines(r.out);
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines[0].rfind("Дата", 0), 0u) << r.out;
            EXPECT_NE(r.out.find("За "), std::string::npos) << r.out;
        }
    }
}

// The dialed link drops in the middle of a month: the rows read are printed with their totals,
// the record reached is named, and the exit code says the readout did not complete.
TEST_F(Cli, DroppedModemLinkPrintsTheRowsReadNamesTheRecordAndExitsWithOne) {
    // Identification takes three requests, then five a reading: the 17th is the third reading's
    // first operating time.
    const Background sim({kSim, "--now", kNow, "--modem", "--dial-delay", "500", "--guard", "50",
                          "--drop-carrier", "17"});
    const auto r = Cmd({"month", "--port", sim.FirstLine(), "--link", "+79001234567", "--date",
                        "2024-01-01", "--quiet", "--fast"});
    EXPECT_EQ(r.code, 1) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_GE(lines.size(), 5u) << r.out;
    EXPECT_EQ(lines[0].rfind("Дата", 0), 0u) << r.out;
    EXPECT_EQ(lines[2].rfind("   01-01", 0), 0u) << r.out;
    EXPECT_EQ(lines[3].rfind("   02-01", 0), 0u) << r.out;
    EXPECT_EQ(lines[4].rfind("За 02 дн", 0), 0u) << r.out;
    EXPECT_NE(r.err.find("the modem link dropped at record 00:03-01"), std::string::npos) << r.err;
}

TEST_F(Cli, EverySubcommandHasHelp) {
    for (const char* cmd : {"ports", "identify", "current", "month", "day", "report", "scan"}) {
        const auto r = Cmd({cmd, "--help"});
        EXPECT_EQ(r.code, 0) << cmd;
        EXPECT_EQ(r.out.rfind(std::string("usage: dkfstat-cli ") + cmd, 0), 0u) << r.out;
        // Only the options the command takes.
        const bool oneMeter = std::string(cmd) != "ports" && std::string(cmd) != "scan";
        EXPECT_EQ(r.out.find("--address") != std::string::npos, oneMeter) << r.out;
    }
}

TEST_F(Cli, ScanListsTheMetersThatAnswered) {
    const auto r = Cmd({"scan", "--port", Port(), "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out,
              "address 1: serial 12345, DN 50, with archive\n"
              "address 5: serial 777, DN 50, with archive\n");
}

TEST_F(Cli, CurrentShowsTheFiveValuesInOrder) {
    const auto r = Cmd({"current", "--port", Port(), "--quiet"});
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0].rfind("V реверс= ", 0), 0u);
    EXPECT_EQ(lines[1].rfind("V прямой= ", 0), 0u);
    EXPECT_EQ(lines[2].rfind("Т работы = ", 0), 0u);
    EXPECT_EQ(lines[3].rfind("Q = ", 0), 0u);
    EXPECT_NE(lines[4].find(" %."), std::string::npos);
}

// A phone book that is no regular file is worth a word, and the run carries on.
TEST_F(Cli, PhoneBookThatIsAFifoDoesNotHoldUpTheStart) {
    ASSERT_EQ(mkfifo((dir_ / "Telekniga.txt").c_str(), 0600), 0);
    const auto r = Cmd({"identify", "--port", Port(), "--quiet"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("Telekniga.txt"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.rfind("address  1\n", 0), 0u) << r.out;
}

// Arguments that cannot work are refused in one line before the port is opened: no request, no
// progress, no readout first.
TEST_F(Cli, BadTargetsAndLinksAreUsageErrorsBeforeTheLineIsUsed) {
    const std::string fifo = (dir_ / "fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string earlier = (dir_ / "earlier.pdf").string();
    std::ofstream(earlier) << "an earlier report";
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"identify", "--trace", "/proc/x"}, "--trace /proc/x: "},
        {{"identify", "--trace", dir_.string()}, "not a regular file"},
        {{"identify", "--trace", fifo}, "not a regular file"},
        {{"identify", "--trace", "/dev/full"}, "not a regular file"},
        {{"identify", "--trace", ""}, "--trace wants a file name"},
        {{"report", "--pdf", "/proc/x"}, "--pdf /proc/x: "},
        {{"report", "--pdf", "/dev/full"}, "not a regular file"},
        {{"report", "--pdf", (dir_ / "no-such-dir" / "r.pdf").string()}, "No such file"},
        {{"report", "--pdf", ""}, "--pdf wants a file name"},
        {{"report", "--pdf", earlier}, "the file exists; remove it or name another"},
        {{"report", "--printer", "nosuch"}, "no printer named 'nosuch'"},
        {{"identify", "--link", "+7"}, "--link wants none, modem or +7 and ten digits"},
        {{"identify", "--link", "+7900123456"}, "--link wants"},
        {{"identify", "--link", "+790012345678"}, "--link wants"},
        {{"identify", "--link", "+79001234567 Иванов"}, "--link wants"},
        {{"identify", "--link", "8900123456\x1b"}, "--link wants"},
        {{"identify", "--db", "/dev/zero"}, "--db /dev/zero: not a regular file"},
        {{"identify", "--db", (dir_ / "null").string()}, "not a regular file"},
        {{"identify", "--db", dir_.string()}, "not a regular file"},
    };
    fs::create_symlink("/dev/null", dir_ / "null");
    for (Case c : cases) {
        SCOPED_TRACE(c.args[1] + " '" + c.args[2] + "'");
        c.args.insert(c.args.end(), {"--port", Port(), "--kind", "day"});
        if (c.args[0] != "report") c.args.resize(c.args.size() - 2);
        const auto r = Cmd(c.args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_EQ(r.err.rfind("dkfstat-cli: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("DKF адрес"), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("чтение записи"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
    }
    EXPECT_FALSE(fs::exists("/proc/x"));
    // The store's readers and the fleet refuse the same, before the sites file is even read.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"history", "--db", "/dev/null"},
          {"history", "--serial", "1", "--db", (dir_ / "null").string()},
          {"report", "--from-history", "--serial", "1", "--db", "/dev/zero"},
          {"fleet", "sites.toml", "--db", "/dev/null"}}) {
        const auto r = Cmd(args);
        EXPECT_EQ(r.code, 2) << args[0] << ": " << r.err;
        EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists("/dev/null-journal"));
    EXPECT_FALSE(fs::exists("/dev/zero-journal"));
}

// Output that is lost fails the command, whatever the meter answered.
TEST_F(Cli, OutputThatCannotBeWrittenFailsTheCommand) {
    const std::vector<std::vector<std::string>> cases = {
        {"identify", "--port", Port(), "--quiet"},
        {"report", "--kind", "day", "--port", Port(), "--date", "2024-03-14", "--quiet"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0]);
        const auto r = Cmd(args, "/dev/full");
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace dkftest
