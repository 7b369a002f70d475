#pragma once
// The command-line front end: subcommands on the session's core, on a headless pump.
#include <atomic>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/LinkChoice.h"
#include "platform/Clipboard.h"
#include "platform/Printer.h"
#include "platform/Types.h"

namespace dkf {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitNoAnswer = 1;
constexpr int kExitUsage = 2;
constexpr int kExitPort = 3;
// A command stopped by a signal exits 128 + its number (130 SIGINT, 129 SIGHUP, 143 SIGTERM);
// one whose output's reader went away, 141 as SIGPIPE would have made it.
// The fleet read every site and raised alarms.
constexpr int kExitAlarms = 4;

// What the command line asks for.
struct CliOptions {
    std::string command;
    std::string port;
    int address = 1;
    LinkChoice link;
    std::string trace;
    bool quiet = false;
    bool fast = false;
    // A network port's: the reply time-out (none: the link's own) and the connect time-out.
    std::optional<int> replyTimeoutMs;
    int connectTimeoutS = 10;
    std::optional<TDateTime> date;  // none: the previous month, or yesterday
    int hour = 0;
    bool reverse = false;
    std::string format = "text";
    std::string kind = "month";
    std::optional<std::string> pdf;
    std::optional<std::string> printer;  // empty name: the default printer
    bool help = false;
    // The history store: its file (empty: the default one), or none at all.
    std::string db;
    bool noHistory = false;
    // Reading the store: the meter, the span of days [from, to), the report made from it.
    std::string serial;
    std::optional<TDateTime> from, to;
    std::string step;           // hour, day, month; empty: the records as held
    int dayStart = 0;           // the hour days and months begin at
    std::string historyAction;  // gaps, check; empty: list or export
    std::string plot;           // a chart of the records into this .png, .svg or .pdf file
    bool fromHistory = false;
    // The fleet: the sites file, where reports go, how often a failed site is tried again.
    std::string sites;
    std::string reportDir;
    std::string metrics;  // the Prometheus textfile written at the end of a run
    std::optional<int> retries;  // from the sites file unless given
    std::optional<int> parallel;  // ports read at once; from the sites file unless given
    std::string alarmCommand;    // from the sites file unless given
    // Alarms listed: only the open ones, or those raised or cleared since a day.
    bool openOnly = false;
    std::optional<TDateTime> since;
    // Billing: the month (its 1st), the file written, the meter whose figures are explained.
    std::optional<TDateTime> month;
    std::string output;
    std::string explain;
    std::string syncUrl;         // the central database's libpq connection string or URI
    // The central database: the name this host's reads are filed under (empty: the machine's,
    // or the sites file's), and how long to wait for it (none: the sites file's, or 10 s to
    // connect and 300 s for a statement).
    std::string hostName;
    std::optional<double> dbConnectTimeoutS, dbStatementTimeoutS;
    // The MQTT broker a readout's meters are published to (fleet: instead of [mqtt] url), and
    // its settings; never a password.
    std::string mqtt;
    std::string mqttPasswordFile;
    std::string mqttCa;
    bool mqttNoDiscovery = false;
};

// The arguments (without the program's name) read into options, or the usage error; touches
// nothing outside itself: files, printers and ports are checked when the command runs.
struct CliParse {
    CliOptions options;
    std::string error;  // empty: the options hold
};
CliParse ParseCliArgs(const std::vector<std::string>& args);

// The printer object and clipboard of the program (none: no printing support).
struct CliPrinting {
    std::shared_ptr<TPrinter> printer;
    std::shared_ptr<TClipboard> clipboard;
};

// A stop of the running command asked from outside: a signal, or the reader of the output gone
// (SIGPIPE). The readout in progress ends after its reading, what was read is printed and saved,
// a dialed link is hung up. The first request counts; safe from any thread.
class CliStop {
public:
    // The signal of the request, 0 while there is none.
    int Signal() const { return signal_.load(); }
    bool Requested() const { return Signal() != 0; }
    void Request(int signal) {
        int none = 0;
        signal_.compare_exchange_strong(none, signal);
    }

private:
    std::atomic<int> signal_{0};
};

// Where the command line runs.
struct CliEnvironment {
    // stderr is a terminal: progress is shown there as one updating line (else none at all).
    bool errIsTerminal = false;
    // The PC's clock (local time), which the default periods count from; empty: the real one.
    std::function<TDateTime()> now;
    // Where a stop is asked (none: the command is never stopped from outside).
    CliStop* stop = nullptr;
    // Whether the reader of stdout has gone (a closed pipe); empty: never.
    std::function<bool()> outputGone;
};

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliPrinting& printing = {}, const CliEnvironment& env = {});

// Table output formats (every row of the table, each cell as the window shows it).
std::string TableAsText(const std::vector<std::vector<std::string>>& rows);
std::string TableAsCsv(const std::vector<std::vector<std::string>>& rows);
std::string TableAsJson(const std::vector<std::vector<std::string>>& rows);

}  // namespace dkf
