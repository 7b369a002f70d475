#pragma once
// Inside the command line: the table of commands, the errors a command ends with, and the
// pieces the command files share. A new command is one entry in CliCommands() and the function
// it runs.
#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/Readout.h"
#include "cli/Cli.h"
#include "sinks/Mqtt.h"
#include "sinks/PgSync.h"

namespace dkf {

using Options = CliOptions;
class CliSession;

// Groups of options a command takes (bits of CliCommand::options).
enum CliOptionGroup : unsigned {
    kCliLinkOptions = 1u << 0,    // --port --link --trace --fast --quiet
    kCliAddress = 1u << 1,        // --address
    kCliPeriodOptions = 1u << 2,  // --date --hour --reverse
    kCliFormat = 1u << 3,         // --format
    kCliReportOptions = 1u << 4,  // --kind --pdf --printer
    kCliStore = 1u << 5,          // --db --no-history
    kCliHistoryQuery = 1u << 6,   // --serial --from --to (and --reverse --format)
    kCliFleet = 1u << 7,          // SITES --report-dir --retries --fast --quiet
    kCliAlarms = 1u << 8,         // --open --since
    kCliBilling = 1u << 9,        // --month --sites --output --explain --day-start
    kCliSync = 1u << 10,          // the database server's connection string
    kCliMqtt = 1u << 11,          // --mqtt --mqtt-password-file --mqtt-ca --mqtt-no-discovery
};

// The progress of a long command: one line on stderr, rewritten in place, with the seconds since
// the command started; nothing at all when stderr is no terminal or with --quiet. The line shows
// the step (record k of N, address k of 31) while there is one, else the line's status text.
class CliProgress {
public:
    CliProgress(std::ostream& err, bool shown);
    ~CliProgress();
    CliProgress(const CliProgress&) = delete;
    CliProgress& operator=(const CliProgress&) = delete;

    bool Shown() const { return shown_; }
    void Step(const std::string& text);
    void Status(const std::string& text);
    // Redraws when the elapsed second has changed.
    void Tick();
    // Takes the line away, before anything else is written to stderr.
    void Clear();

private:
    void Draw();

    std::ostream& err_;
    bool shown_;
    std::string step_, status_;
    bool drawn_ = false;
    long long second_ = -1;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// What a command is handed.
struct CliContext {
    const Options& o;
    std::ostream& out;
    std::ostream& err;
    const CliPrinting& printing;
    const CliEnvironment& env;
    CliProgress& progress;
};

// A stop was asked (a signal, the output's reader gone).
inline bool StopRequested(const CliContext& c) {
    return c.env.stop && c.env.stop->Requested();
}
// After a write on the output: a reader that has gone stops the command as SIGPIPE would.
void CheckOutputReader(const CliContext& c);

struct CliCommand {
    const char* name;
    const char* summary;  // its line in the general usage
    const char* about;    // the paragraph of its --help
    unsigned options;     // CliOptionGroup bits
    // One of the two: a command on its own, or one on a connected meter.
    int (*run)(const CliContext&) = nullptr;
    int (*onMeter)(CliSession&, const CliContext&) = nullptr;
};

// Every command, in the order the usage lists them.
const std::vector<CliCommand>& CliCommands();
const CliCommand* FindCliCommand(const std::string& name);

// The general usage and a command's --help.
std::string CliUsage();
std::string CliCommandHelp(const CliCommand& cmd);

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NoAnswer : public std::runtime_error {
public:
    // `advice`: what to try next, told on a line of its own after the message.
    explicit NoAnswer(const std::string& what, std::string advice = {})
        : std::runtime_error(what), advice_(std::move(advice)) {}
    const std::string& Advice() const { return advice_; }

private:
    std::string advice_;
};

// A file given on the command line that cannot be used: a usage error, told in one line before
// the port is opened.
class BadTarget : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// --printer on a machine without any printer: the report could go nowhere (exit code 1).
class NoPrinter : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An output that could not be written: the command failed though the meter answered.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A port error as the command line tells it: the component's text and, in words, its cause and
// what to try.
class EComPort;
std::string PortErrorText(const EComPort& e, const std::string& port);

// Everything the command line names besides the port, checked before the port is opened.
void CheckTargets(const Options& o, TPrinter* printer);
// The store of --db: a regular file, or a path where there is nothing yet.
void CheckStoreTarget(const Options& o);

// The readout's table as rows of cells, as many rows as the window shows.
std::vector<std::vector<std::string>> TableRows(const ReadoutTable& t);
// Characters of a UTF-8 text.
size_t DisplayWidth(const std::string& s);
// A JSON string of a UTF-8 text.
std::string JsonText(const std::string& s);

// A readout for spreadsheets and scripts: one row per reading with the date and hour of its
// record, the numbers as numbers, the operating time in hours and minutes, the totals apart and
// no rows the readout did not reach. CSV (RFC 4180) has one header row and the totals as the
// last row, labelled "total"; JSON is one object with the period, the rows and the totals.
struct ReadoutMeta {
    std::string serial;
    TDateTime start = 0;  // the period's first day
    int hour = 0;         // and hour
    bool direct = true;
};
std::string ReadoutAsCsv(const ReadoutResult& r, const ReadoutMeta& meta);
std::string ReadoutAsJson(const ReadoutResult& r, const ReadoutMeta& meta);

// The history store's commands and the saving of what a command read (CliHistory.cpp).
int HistoryCommand(const CliContext& c);
// A text as a JSON string, quotes included.
std::string JsonQuoted(const std::string& s);
int ReportFromHistory(const CliContext& c);
int FleetCommand(const CliContext& c);
// The alarms held and the month's billing (CliAlarms.cpp).
int AlarmsCommand(const CliContext& c);
int BillingCommand(const CliContext& c);
// The history store sent to a central database server (CliSync.cpp); `sync` in the fleet.
int SyncCommand(const CliContext& c);
// A database server's settings with the command line's over them (host name, time-outs), and
// the command's stop.
ServerSettings ServerSettingsOf(const CliContext& c, ServerSettings base);
class HistoryStore;

// The history store the options name.
std::string HistoryPath(const Options& o);
// That store, which must exist, opened to be read; or what a database server of --db holds
// (CliHistory.cpp).
std::unique_ptr<HistoryStore> OpenForReading(const CliContext& c);
// The MQTT broker of --mqtt (or of the sites file's [mqtt], the options over it), its
// connection begun; none without one. Settings that cannot work: BadTarget (CliMqtt.cpp).
std::unique_ptr<MqttPublisher> StartMqtt(const CliContext& c,
                                         const std::optional<MqttSettings>& file = {});
// Publishes the meters read since the broker last took them; a broker that failed is told in
// one warning (false), the command's result left as it is.
bool PublishToMqtt(const CliContext& c, MqttPublisher* mqtt);
// Opens the store and hands it to `save`, unless --no-history; a store that cannot be written is
// told on `err` and fails the command (rc 1) without stopping it.
struct ReadContext;
void SaveToHistory(const CliContext& c, int& rc, const std::function<void(HistoryStore&)>& save);
ReadContext CliReadContext(const Options& o, TDateTime started);

// A readout of a stored period, as the live one made it; `missing`: readings not in the store.
ReadoutResult ReadoutFromHistory(const HistoryStore& store, const std::string& serial, bool daily,
                                 TDateTime start, int hour, bool direct, Integer& missing);

// The report of a readout: as text on `out`, into the PDF file or on the printer of the options.
struct ReportInputs;
int WriteReport(const ReportInputs& in, TPrinter& printer, TClipboard& clipboard,
                const CliContext& c);

}  // namespace dkf
