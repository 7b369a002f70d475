// dkfstat-cli stopped from outside while it reads: by a signal (a technician's Ctrl-C, a
// service manager's stop, a closed terminal) or by the reader of its output going away. The
// rows read are printed and stored, a dialed link is hung up, the exit code names the signal.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "Process.h"
#include "history/HistoryStore.h"
#include "platform/DateUtils.h"
#include "support/SimPty.h"
#include "support/TempDir.h"

namespace dkftest {
namespace {

using namespace std::chrono_literals;

const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";
constexpr const char* kNumber = "+79001112233";

SimPty::Options Line(bool modem, std::uint32_t serial = 12345) {
    SimPty::Options o;
    o.meters[0].serial = serial;
    o.modem = modem;
    return o;
}

void Quick(SimPty& line) {
    // Past the moment the echo of the dial command is thrown away.
    line.sim().setDialDelay(500ms);
    line.sim().setGuardTime(200ms);
}

// Sends `signal` once the line has carried `requests` frames: in the middle of the readout.
std::function<void(pid_t)> SignalAfter(SimPty& line, std::size_t requests, int signal,
                                       int times = 1) {
    return [&line, requests, signal, times](pid_t pid) {
        if (!line.sim().waitForRequests(requests, 60s)) return;
        for (int i = 0; i < times; ++i) {
            // Apart, as two presses of Ctrl-C are: a signal still pending takes in the next.
            if (i) std::this_thread::sleep_for(200ms);
            kill(pid, signal);
        }
    };
}

// The days or hours the totals row says were read ("За 07 дн"); -1 without one.
int TotalsCount(const std::string& table) {
    std::smatch m;
    if (!std::regex_search(table, m, std::regex("За (\\d\\d) (дн|ч)"))) return -1;
    return std::stoi(m[1]);
}

size_t Stored(const std::string& db, const std::string& serial) {
    const dkf::HistoryStore store(db);
    return store
        .Records(serial, dkf::EncodeDate(1900, 1, 1), dkf::EncodeDate(2999, 12, 31), std::nullopt)
        .size();
}

// Whether the modem was told to hang up after the readout: the escape, then ATH.
bool HungUp(SimPty& line) {
    const std::string heard = line.sim().received();
    const size_t escape = heard.rfind("+++");
    return escape != std::string::npos && heard.find("ATH\r", escape) != std::string::npos;
}

TEST(Stop, TheFirstSignalEndsTheReadoutWithItsRowsPrintedStoredAndTheLinkHungUp) {
    struct Case {
        int signal;
        const char* command;
        bool dialed;
        int code;
    };
    const Case cases[] = {
        {SIGINT, "month", true, 130},
        {SIGTERM, "month", false, 143},
        {SIGHUP, "day", true, 129},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " signal " + std::to_string(c.signal));
        dkf::test::TempWorkDir dir;
        SimPty line(Line(c.dialed));
        Quick(line);
        const std::string db = dir.Path() + "/h.sqlite";
        std::vector<std::string> args = {kCli,     c.command,    "--port", line.path(), "--fast",
                                         "--date", "2024-02-01", "--db",   db};
        if (c.dialed) args.insert(args.end(), {"--link", kNumber});
        // About four readings of a month (five frames each), or of a day.
        const auto r = dkftest::Run(args, dir.Path(), "", 120000, SignalAfter(line, 20, c.signal));
        EXPECT_EQ(r.code, c.code) << r.err;
        const int read = TotalsCount(r.out);
        EXPECT_GT(read, 0) << r.out;
        EXPECT_LT(read, std::string(c.command) == "month" ? 29 : 24) << r.out;
        // Each reading counted in the totals is in the store.
        EXPECT_GE(Stored(db, "12345"), static_cast<size_t>(read));
        EXPECT_EQ(HungUp(line), c.dialed) << line.sim().received();
        if (c.dialed) {
            EXPECT_EQ(line.sim().modemState(), dkfsim::ModemState::Command);
        }
    }
}

// A dial waits up to 30 s for the modem's answer: a stop gives it up, hangs up and ends well
// before that.
TEST(Stop, ADialWaitingForItsAnswerIsGivenUpAndHungUp) {
    dkf::test::TempWorkDir dir;
    SimPty line(Line(true));
    line.sim().setDialDelay(std::chrono::minutes(1));  // the far end would answer long after
    line.sim().setGuardTime(200ms);
    const std::string db = dir.Path() + "/h.sqlite";
    const auto r = dkftest::Run(
        {kCli, "month", "--port", line.path(), "--date", "2024-02-01", "--link", kNumber, "--db",
         db},
        dir.Path(), "", 25000, [&line](pid_t pid) {
            for (int i = 0; i < 1000 && line.sim().dialledNumbers().empty(); ++i) {
                std::this_thread::sleep_for(20ms);
            }
            kill(pid, SIGINT);
        });
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(line.sim().dialledNumbers(), std::vector<std::string>{kNumber});
    // The dial given up by a character of its own, then the hang-up.
    const std::string heard = line.sim().received();
    EXPECT_NE(heard.find(std::string("ATDT") + kNumber + "\r\r+++"), std::string::npos) << heard;
    EXPECT_TRUE(HungUp(line)) << heard;
    EXPECT_EQ(line.sim().modemState(), dkfsim::ModemState::Command);
    EXPECT_EQ(line.sim().sent().find("CONNECT"), std::string::npos);
}

TEST(Stop, CurrentValuesStopAfterTheOneInProgress) {
    dkf::test::TempWorkDir dir;
    SimPty line(Line(false));
    const std::string db = dir.Path() + "/h.sqlite";
    // Signalled once the first value (parameter 0) is answered.
    const auto r = dkftest::Run({kCli, "current", "--port", line.path(), "--db", db}, dir.Path(),
                                "", 60000, [&line](pid_t pid) {
                                    for (int i = 0; i < 1500; ++i) {
                                        for (const dkfsim::Request& q : line.sim().requests()) {
                                            if (q.code == '0' && q.answered) {
                                                kill(pid, SIGINT);
                                                return;
                                            }
                                        }
                                        std::this_thread::sleep_for(20ms);
                                    }
                                });
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_NE(r.out.find("V реверс="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Q = "), std::string::npos) << r.out;
}

TEST(Stop, ASecondSigintEndsAtOnceWithNothingPrinted) {
    dkf::test::TempWorkDir dir;
    SimPty line(Line(false));
    // Slow replies: the second signal comes well before the reading in progress ends.
    line.sim().setReplyDelay(300ms);
    const auto r =
        dkftest::Run({kCli, "month", "--port", line.path(), "--date", "2024-02-01", "--no-history"},
                     dir.Path(), "", 120000, SignalAfter(line, 6, SIGINT, 2));
    EXPECT_EQ(r.code, 130) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST(Stop, AReaderGoneStopsQuietlyAfterSaving) {
    dkf::test::TempWorkDir dir;
    SimPty line(Line(false));
    const std::string db = dir.Path() + "/h.sqlite";
    const auto r = dkftest::Run(
        {kCli, "day", "--port", line.path(), "--fast", "--date", "2024-02-10", "--db", db},
        dir.Path(), kStdoutReaderGone, 120000);
    EXPECT_EQ(r.code, 141) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Stored(db, "12345"), 25u);
}

// The site cut short by the stop keeps the days it read; no alarm is judged on what the stop
// left unread (its meter would be `stale`).
TEST(Stop, TheFleetStopsEveryPortHangsUpAndPrintsItsSummary) {
    dkf::test::TempWorkDir dir;
    SimPty direct(Line(false, 111));
    SimPty dialed(Line(true, 222));
    Quick(dialed);
    dkf::test::WriteBytes("sites.toml",
                          "[[site]]\nname = \"direct\"\nport = \"" +
                              direct.path() +
                              "\"\ndepth_days = 5\n"
                              "[[site]]\nname = \"dialed\"\nport = \"" +
                              dialed.path() +
                              "\"\n"
                              "link = \"" +
                              kNumber +
                              "\"\nfast = true\nmonth = \"2024-02\"\n"
                              "[[site]]\nname = \"later\"\nport = \"" +
                              direct.path() + "\"\naddresses = [2]\nmonth = \"2024-02\"\n");
    const std::string db = dir.Path() + "/h.sqlite";
    const auto r = dkftest::Run(
        {kCli, "fleet", "sites.toml", "--db", db}, dir.Path(), "", 120000, [&](pid_t pid) {
            if (direct.sim().waitForRequests(20, 60s) && dialed.sim().waitForRequests(20, 60s)) {
                kill(pid, SIGTERM);
            }
        });
    EXPECT_EQ(r.code, 143) << r.err;
    EXPECT_NE(r.out.find("\ndirect  111 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  stopped\ndialed  222 "), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nlater +- +0 +- +not read: the run was "
                                                    "stopped\n")))
        << r.out;
    EXPECT_GT(Stored(db, "111"), 0u);
    EXPECT_LT(Stored(db, "111"), 30u);
    EXPECT_GT(Stored(db, "222"), 0u);
    EXPECT_TRUE(HungUp(dialed)) << dialed.sim().received();
    EXPECT_EQ(r.out.find("alarm"), std::string::npos) << r.out;
    EXPECT_EQ(r.err.find("alarm"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace dkftest

// g++ says so by its own macros, clang++ by __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DKF_CLANG_SANITIZER 1
#endif
#endif
#ifndef DKF_CLANG_SANITIZER
#define DKF_CLANG_SANITIZER 0
#endif

namespace dkftest {
namespace {

// The port's texts name the system call that failed; the command line adds what it means.
TEST(PortFaults, AreToldInPlainWords) {
    dkf::test::TempWorkDir dir;
    auto line = std::make_unique<SimPty>(Line(false));
    const std::string port = line->path();
    // The adapter pulled out in the middle of a readout: the pty's far side goes away.
    const auto gone = dkftest::Run(
        {kCli, "month", "--port", port, "--fast", "--date", "2024-02-01", "--no-history"},
        dir.Path(), "", 120000, [&line](pid_t) {
            line->sim().waitForRequests(20, 60s);
            line.reset();
        });
    EXPECT_EQ(gone.code, 3) << gone.err;
    EXPECT_NE(gone.err.find("(the device is gone: unplugged?)"), std::string::npos) << gone.err;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || DKF_CLANG_SANITIZER
    // The sanitizers' runtime needs descriptors of its own (the type check probes memory
    // through a pipe), so a process with none to spare fails inside it, not in the port.
    GTEST_SKIP() << "no descriptors to spare under a sanitizer";
#endif
    // No descriptor left for the port's watch: four of them, three taken by the standard
    // streams, one by the port.
    SimPty again(Line(false));
    const auto full = dkftest::Run({"/usr/bin/prlimit", "--nofile=4", kCli, "identify", "--port",
                                    again.path(), "--no-history"},
                                   dir.Path(), "", 60000);
    EXPECT_EQ(full.code, 3) << full.err;
    EXPECT_NE(full.err.find("(too many open files"), std::string::npos) << full.err;
}

}  // namespace
}  // namespace dkftest

namespace dkftest {
namespace {

// Whether the process blocks `signal` (its main thread does, from early in main on).
bool Blocks(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("SigBlk:", 0) == 0) {
            return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
        }
    }
    return false;
}

// The window program closes as its close box does, and says which signal closed it.
TEST(Stop, TheWindowClosesOnSigterm) {
    dkf::test::TempWorkDir dir;
    const pid_t pid = fork();
    if (pid == 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const std::string program = std::string(DKF_BINARY_DIR) + "/app/dkfstat";
        execl(program.c_str(), program.c_str(), "--no-history", static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !Blocks(pid, SIGTERM); ++i) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(Blocks(pid, SIGTERM));
    kill(pid, SIGTERM);
    int status = 0;
    pid_t done = 0;
    for (int i = 0; i < 1500 && (done = waitpid(pid, &status, WNOHANG)) == 0; ++i) {
        std::this_thread::sleep_for(20ms);
    }
    if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "still running 30 s after SIGTERM";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 143);
}

}  // namespace
}  // namespace dkftest
