// The command line's arguments: the usage texts, the parser and the checks of the files and
// printers named, made before the port is opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>

#include "chart/ChartSeries.h"
#include "cli/CliCommand.h"
#include "history/HistoryStore.h"
#include "link/LinkChoice.h"
#include "net/NetworkPort.h"
#include "output/Printing.h"
#include "output/Report.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {
namespace {

const char* const kPortOption =
    "  -p, --port PORT    serial port: a name from 'ports' (ttyUSB0) or a device path; or a\n"
    "                     serial line behind the network: tcp://HOST:PORT (raw TCP) or\n"
    "                     rfc2217://HOST:PORT (telnet with COM port control); IPv6 as [::1]\n";
const char* const kAddressOption =
    "  -a, --address N    RS-485 address of the meter, 1-31 (default 1)\n";
const char* const kLinkOptions =
    "  --link KIND        none: the meter is on the line (default); modem: a modem link is\n"
    "                     already up; or a telephone number (+7 and ten digits) to dial\n"
    "  --trace FILE       append every byte sent and received to FILE\n"
    "  --fast             take each reply as soon as it is complete instead of after a fixed\n"
    "                     100 ms: the same requests and results, several times quicker\n"
    "  --reply-timeout MS how long a request waits for its reply (default: about 0.4 s on\n"
    "                     a serial port, 2 s through a modem or over the network)\n"
    "  --connect-timeout S  how long connecting to a network port may take (default 10)\n"
    "  -q, --quiet        no progress line on stderr (there is none unless stderr is a\n"
    "                     terminal)\n";

const char* const kPeriodOptions =
    "  -d, --date YYYY-MM-DD\n"
    "                     start date of the period (default, by this PC's clock: the 1st of\n"
    "                     the previous month for a month, yesterday for a day)\n"
    "  --hour H           start hour, 0-23 (default 0)\n"
    "  --reverse          reverse flow (default: direct)\n";

int ParseInt(const std::string& opt, const std::string& v, int lo, int hi) {
    Integer n = 0;
    if (!TryStrToInt(v, n) || n < lo || n > hi) {
        throw UsageError(opt + " wants a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + v + "'");
    }
    return n;
}

TDateTime ParseDate(const std::string& v, const std::string& opt = "--date") {
    int y = 0, m = 0, d = 0;
    char dash1 = 0, dash2 = 0;
    std::istringstream s(v);
    if (!(s >> y >> dash1 >> m >> dash2 >> d) || dash1 != '-' || dash2 != '-' || !s.eof() ||
        y < 1900 || y > 2999 || m < 1 || m > 12 || d < 1 ||
        d > DaysInAMonth(static_cast<Word>(y), static_cast<Word>(m))) {
        throw UsageError(opt + " wants a date as YYYY-MM-DD, not '" + v + "'");
    }
    return EncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d));
}

// The long option an argument names, its value (after "=", or glued to a short option) in
// `inlineValue`. Short options stand for the common long ones.
std::string SplitOption(const std::string& arg, std::optional<std::string>& inlineValue) {
    if (arg.rfind("--", 0) == 0) {
        const auto eq = arg.find('=');
        if (eq == std::string::npos) return arg;
        inlineValue = arg.substr(eq + 1);
        return arg.substr(0, eq);
    }
    static const std::pair<char, const char*> kShort[] = {
        {'p', "--port"}, {'a', "--address"}, {'d', "--date"}, {'f', "--format"}, {'q', "--quiet"}};
    if (arg.size() < 2 || arg[0] != '-') return arg;
    for (const auto& [letter, name] : kShort) {
        if (arg[1] != letter) continue;
        if (arg.size() > 2) inlineValue = arg.substr(2);
        return name;
    }
    return arg;
}

Options Parse(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) throw UsageError("no command given");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        o.help = true;
        return o;
    }
    o.command = args[0];
    const CliCommand* cmd = FindCliCommand(o.command);
    if (!cmd) throw UsageError("unknown command '" + o.command + "'");
    const auto takes = [&](unsigned group) { return (cmd->options & group) != 0; };
    for (size_t i = 1; i < args.size(); ++i) {
        // "--name=value" and "-xVALUE" are read as the option and its value.
        std::optional<std::string> inlineValue;
        const std::string a = SplitOption(args[i], inlineValue);
        bool valueTaken = false;
        auto value = [&]() -> std::string {
            valueTaken = true;
            if (inlineValue) return *inlineValue;
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (cmd->options == 0) {
            throw UsageError("'" + o.command + "' takes no option " + a);
        } else if (takes(kCliLinkOptions) && a == "--port") {
            o.port = value();
            std::string error;
            if (IsNetworkPortName(o.port) && !ParseNetAddress(o.port, &error)) {
                throw UsageError(error);
            }
        } else if (takes(kCliLinkOptions) && a == "--reply-timeout") {
            o.replyTimeoutMs = ParseInt(a, value(), 20, 60000);
        } else if (takes(kCliLinkOptions) && a == "--connect-timeout") {
            o.connectTimeoutS = ParseInt(a, value(), 1, 600);
        } else if (takes(kCliAddress) && a == "--address") {
            o.address = ParseInt(a, value(), 1, 31);
        } else if (takes(kCliLinkOptions) && a == "--link") {
            const std::string text = value();
            const std::optional<LinkChoice> link = ParseLinkChoice(text);
            if (!link) {
                throw UsageError("--link wants none, modem or +7 and ten digits, not '" + text +
                                 "'");
            }
            o.link = *link;
        } else if (takes(kCliLinkOptions) && a == "--trace") {
            o.trace = value();
            if (o.trace.empty()) throw UsageError("--trace wants a file name");
        } else if (takes(kCliLinkOptions) && a == "--quiet") {
            o.quiet = true;
        } else if (takes(kCliLinkOptions) && a == "--fast") {
            o.fast = true;
        } else if (takes(kCliPeriodOptions) && a == "--date") {
            o.date = ParseDate(value());
        } else if (takes(kCliPeriodOptions) && a == "--hour") {
            o.hour = ParseInt(a, value(), 0, 23);
        } else if ((takes(kCliPeriodOptions) || takes(kCliHistoryQuery)) && a == "--reverse") {
            o.reverse = true;
        } else if (takes(kCliFormat) && a == "--format") {
            o.format = value();
            const bool history = takes(kCliHistoryQuery) || takes(kCliBilling);
            if (takes(kCliBilling) && o.format == "pdf") {
                // the billing report as the printed report looks
            } else if (o.format != "text" && o.format != "csv" && o.format != "json" &&
                       !(history && o.format == "csv-excel") &&
                       !(takes(kCliHistoryQuery) && o.format == "influx") &&
                       !(takes(kCliPeriodOptions) && o.format == "grid")) {
                // The window's cells (grid) belong to the readouts' tables.
                throw UsageError(std::string("--format wants text, csv") +
                                 (takes(kCliHistoryQuery)   ? ", csv-excel, influx or json"
                                  : history                 ? ", csv-excel or json"
                                  : takes(kCliPeriodOptions) ? ", json or grid"
                                                             : " or json") +
                                 ", not '" + o.format + "'");
            }
        } else if (takes(kCliStore) && a == "--db") {
            o.db = value();
            if (o.db.empty()) throw UsageError("--db wants a file name");
        } else if (takes(kCliStore) && takes(kCliLinkOptions) && a == "--no-history") {
            o.noHistory = true;
        } else if ((takes(kCliHistoryQuery) || takes(kCliReportOptions)) && a == "--serial") {
            o.serial = value();
            if (o.serial.empty() || o.serial.size() > 10 ||
                !std::all_of(o.serial.begin(), o.serial.end(),
                             [](char ch) { return ch >= '0' && ch <= '9'; })) {
                throw UsageError("--serial wants the meter's serial number, not '" + o.serial +
                                 "'");
            }
        } else if (takes(kCliHistoryQuery) && (a == "--from" || a == "--to")) {
            (a == "--from" ? o.from : o.to) = ParseDate(value(), a);
        } else if (takes(kCliHistoryQuery) && a == "--step") {
            o.step = value();
            if (o.step != "hour" && o.step != "day" && o.step != "month") {
                throw UsageError("--step wants hour, day or month, not '" + o.step + "'");
            }
        } else if (takes(kCliHistoryQuery) && a == "--plot") {
            o.plot = value();
            if (o.plot.empty()) throw UsageError("--plot wants a file name");
        } else if (takes(kCliHistoryQuery) && a == "--day-start") {
            o.dayStart = ParseInt(a, value(), 0, 23);
        } else if (takes(kCliHistoryQuery) && o.historyAction.empty() && i == 1 &&
                   (a == "gaps" || a == "check")) {
            o.historyAction = a;
        } else if (takes(kCliReportOptions) && a == "--from-history") {
            o.fromHistory = true;
        } else if (takes(kCliFleet) && a == "--report-dir") {
            o.reportDir = value();
            if (o.reportDir.empty()) throw UsageError("--report-dir wants a directory");
        } else if (takes(kCliFleet) && a == "--metrics") {
            o.metrics = value();
            if (o.metrics.empty()) throw UsageError("--metrics wants a file name");
        } else if (takes(kCliFleet) && a == "--retries") {
            o.retries = ParseInt(a, value(), 0, 10);
        } else if (takes(kCliFleet) && a == "--parallel") {
            o.parallel = ParseInt(a, value(), 1, 256);
        } else if (takes(kCliFleet) && (a == "--fast" || a == "--quiet")) {
            (a == "--fast" ? o.fast : o.quiet) = true;
        } else if (takes(kCliMqtt) && a == "--mqtt") {
            o.mqtt = value();
            if (const std::string problem = MqttUrlProblem(o.mqtt); !problem.empty())
                throw UsageError("--mqtt: " + problem);
        } else if (takes(kCliMqtt) && (a == "--mqtt-password-file" || a == "--mqtt-ca")) {
            std::string& file = a == "--mqtt-ca" ? o.mqttCa : o.mqttPasswordFile;
            file = value();
            if (file.empty()) throw UsageError(a + " wants a file name");
        } else if (takes(kCliMqtt) && a == "--mqtt-no-discovery") {
            o.mqttNoDiscovery = true;
        } else if (takes(kCliSync) && o.syncUrl.empty() && !a.empty() && a[0] != '-') {
            o.syncUrl = a;
        } else if (takes(kCliFleet) && o.sites.empty() && !a.empty() && a[0] != '-') {
            o.sites = a;
        } else if (takes(kCliFleet) && a == "--alarm-command") {
            o.alarmCommand = value();
            if (o.alarmCommand.empty()) throw UsageError("--alarm-command wants a program");
        } else if (takes(kCliAlarms) && a == "--open") {
            o.openOnly = true;
        } else if (takes(kCliAlarms) && a == "--since") {
            o.since = ParseDate(value(), a);
        } else if (takes(kCliBilling) && a == "--month") {
            const std::string v = value();
            const UsageError wrong("--month wants YYYY-MM, not '" + v + "'");
            if (v.size() != 7 || v[4] != '-') throw wrong;
            try {
                o.month = ParseDate(v + "-01", a);
            } catch (const UsageError&) {
                throw wrong;
            }
        } else if (takes(kCliBilling) && a == "--sites") {
            o.sites = value();
            if (o.sites.empty()) throw UsageError("--sites wants the file of sites");
        } else if (takes(kCliBilling) && a == "--output") {
            o.output = value();
            if (o.output.empty()) throw UsageError("--output wants a file name");
        } else if (takes(kCliBilling) && a == "--explain") {
            o.explain = value();
            if (o.explain.empty() || o.explain.size() > 10 ||
                !std::all_of(o.explain.begin(), o.explain.end(),
                             [](char ch) { return ch >= '0' && ch <= '9'; })) {
                throw UsageError("--explain wants the meter's serial number, not '" + o.explain +
                                 "'");
            }
        } else if (takes(kCliBilling) && a == "--day-start") {
            o.dayStart = ParseInt(a, value(), 0, 23);
        } else if (takes(kCliReportOptions) && a == "--kind") {
            o.kind = value();
            if (o.kind != "month" && o.kind != "day") {
                throw UsageError("--kind wants month or day, not '" + o.kind + "'");
            }
        } else if (takes(kCliReportOptions) && a == "--pdf") {
            o.pdf = value();
            if (o.pdf->empty()) throw UsageError("--pdf wants a file name");
        } else if (takes(kCliReportOptions) && a == "--printer") {
            // The name is optional: a following option is no printer's name.
            if (inlineValue) {
                o.printer = value();
            } else {
                o.printer =
                    (i + 1 < args.size() && args[i + 1].rfind('-', 0) != 0) ? args[++i] : "";
            }
        } else {
            throw UsageError("unknown option '" + a + "' for '" + o.command + "'");
        }
        if (inlineValue && !valueTaken) throw UsageError(a + " takes no value");
    }
    if (!o.help && takes(kCliLinkOptions) && o.port.empty() && !o.fromHistory) {
        throw UsageError("--port is required");
    }
    const bool server = o.db.rfind("postgresql://", 0) == 0 || o.db.rfind("postgres://", 0) == 0;
    if (!o.help && server && !o.fromHistory && !takes(kCliAlarms) && !takes(kCliBilling) &&
        !(takes(kCliHistoryQuery) && o.historyAction != "check")) {
        throw UsageError("--db " + o.db.substr(0, o.db.find(':')) + "://... is a database "
                         "server: 'history', 'report --from-history', 'alarms' and 'billing' "
                         "read from it, 'sync' sends to it");
    }
    if (!o.help && o.format == "influx" && !o.historyAction.empty()) {
        throw UsageError("--format influx exports records, not '" + o.historyAction + "'");
    }
    if (!o.help && o.fromHistory) {
        if (o.serial.empty()) throw UsageError("--from-history needs --serial");
        if (!o.port.empty()) throw UsageError("--from-history reads no port: drop --port");
        if (o.noHistory) throw UsageError("--from-history and --no-history exclude each other");
    }
    if (!o.help && !o.fromHistory && !o.serial.empty() && !takes(kCliHistoryQuery)) {
        throw UsageError("--serial goes with --from-history");
    }
    if (!o.help && !o.mqtt.empty() && o.noHistory) {
        throw UsageError("--mqtt publishes what the history store holds: drop --no-history");
    }
    if (!o.help && takes(kCliSync) && o.syncUrl.empty()) {
        throw UsageError("'sync' needs the database's connection string, e.g. "
                         "postgresql://host/dkfstat or service=dkfstat");
    }
    if (!o.help && takes(kCliFleet) && o.sites.empty()) {
        throw UsageError("'fleet' needs the file of sites");
    }
    if (o.from && o.to && *o.to <= *o.from) throw UsageError("--to must be after --from");
    if (!o.help && takes(kCliAlarms) && o.openOnly && o.since) {
        throw UsageError("--open and --since exclude each other");
    }
    if (!o.help && takes(kCliBilling) && !o.month)
        throw UsageError("'billing' needs --month YYYY-MM");
    if (!o.help && takes(kCliBilling) && o.format == "pdf" && o.output.empty()) {
        throw UsageError("--format pdf needs --output FILE");
    }
    if (!o.historyAction.empty() && (!o.step.empty() || o.dayStart)) {
        throw UsageError("'history " + o.historyAction + "' takes no --step or --day-start");
    }
    if (o.historyAction == "check" && (!o.serial.empty() || o.from || o.to || o.reverse)) {
        throw UsageError("'history check' checks the whole store: it takes only --db");
    }
    if (o.pdf && o.printer) throw UsageError("--pdf and --printer exclude each other");
    if (!o.plot.empty()) {
        if (!o.historyAction.empty() || o.serial.empty()) {
            throw UsageError("--plot charts one meter's records: give --serial, no gaps or check");
        }
        if (ChartFileFormat(o.plot).empty()) {
            throw UsageError("--plot wants a file named .png, .svg or .pdf, not '" + o.plot + "'");
        }
    }
    return o;
}

// A file to write must be a regular file or a new one in a directory that takes files: anything
// else (a device, a FIFO, a directory) would block, swallow the output or fail after the readout.
void CheckNewOrRegular(const std::string& opt, const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw BadTarget(opt + " " + path + ": not a regular file");
        if (::access(path.c_str(), W_OK) != 0) {
            throw BadTarget(opt + " " + path + ": " + std::strerror(errno));
        }
        return;
    }
    if (errno != ENOENT) throw BadTarget(opt + " " + path + ": " + std::strerror(errno));
    const std::filesystem::path p(path);
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    // Root passes every permission check, so a file is really made and removed again.
    std::string probe = (std::filesystem::path(dir) / ".dkfstat-cli-XXXXXX").string();
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) throw BadTarget(opt + " " + path + ": " + std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
}

}  // namespace

std::string CliUsage() {
    std::string u =
        "usage: dkfstat-cli <command> [options]\n"
        "\n"
        "Reads DKF-A water flow meters on an RS-485 line through a serial port.\n"
        "\n"
        "commands:\n";
    for (const CliCommand& c : CliCommands()) u += Format("  %-10s %s\n", c.name, c.summary);
    u += "\n"
         "Run 'dkfstat-cli <command> --help' for the options of a command,\n"
         "Options take their value as '--option VALUE' or '--option=VALUE'.\n"
         "'dkfstat-cli --version' for the version.\n"
         "exit codes: 0 success, 1 the meter did not answer (or some readings, or the period\n"
         "            has no data yet) or an output could not be written, 2 usage error,\n"
         "            3 port error, 4 (fleet) every site was read and alarms were raised;\n"
         "            stopped by a signal: 128 + its number (130 Ctrl-C, 143 SIGTERM,\n"
         "            129 SIGHUP), 141 when the output's reader went away\n";
    return u;
}

const char* const kMqttOptions =
    "  --mqtt URL         publish the meters read, retained, to an MQTT broker:\n"
    "                     mqtt://[USER@]HOST[:PORT] or mqtts://... (TLS); a broker that is\n"
    "                     down is warned of, and what it missed goes with the next run\n"
    "  --mqtt-password-file FILE\n"
    "                     the broker's password (only its owner may read the file; or\n"
    "                     $DKFSTAT_MQTT_PASSWORD), never in the URL\n"
    "  --mqtt-ca FILE     the CA that signed an mqtts broker's certificate (default: the\n"
    "                     system's)\n"
    "  --mqtt-no-discovery\n"
    "                     no Home Assistant discovery messages\n";

const char* const kStoreOptions =
    "  --db FILE          the history store (default ~/.local/share/dkfstat/history.sqlite)\n";

std::string CliCommandHelp(const CliCommand& cmd) {
    std::string h = std::string("usage: dkfstat-cli ") + cmd.name;
    if (cmd.options & kCliFleet) {
        return h + " SITES [options]\n\n" + cmd.about + "\noptions:\n" + kStoreOptions +
               "  --report-dir DIR   write each meter's report of the period read as PDF into DIR\n"
               "  --metrics FILE     write the run's health for Prometheus (node exporter\n"
               "                     textfile) into FILE at the end\n"
               "  --retries N        try a failed site again up to N times in the run (default 2)\n"
               "  --parallel N       read at most N ports at once, the others queued (default 8)\n"
               "  --alarm-command PROGRAM\n"
               "                     run PROGRAM (no shell, no arguments) for every alarm raised\n"
               "                     or cleared, the alarm as JSON on its standard input\n"
               "  --fast             fast exchange on every line\n"
               "  -q, --quiet        no progress on stderr\n" +
               kMqttOptions;
    }
    if (cmd.options & kCliAlarms) {
        return h + " [--open | --since YYYY-MM-DD] [options]\n\n" + cmd.about +
               "\noptions:\n" + kStoreOptions +
               "  --db postgresql://...  read a central database that 'sync' sent to\n"
               "  --open             only the alarms not cleared\n"
               "  --since YYYY-MM-DD only the alarms raised or cleared from that day on\n"
               "  --format FORMAT    text, csv or json (default text)\n";
    }
    if (cmd.options & kCliBilling) {
        return h + " --month YYYY-MM [options]\n\n" + cmd.about +
               "\noptions:\n" + kStoreOptions +
               "  --db postgresql://...  read a central database that 'sync' sent to\n"
               "  --month YYYY-MM    the month billed\n"
               "  --sites FILE       one row per meter of the sites file, with the site's name\n"
               "                     (default: every meter the store holds)\n"
               "  --day-start H      the hour the month begins at on the 1st, 0-23 (default 0);\n"
               "                     the month report of --hour H bills as --day-start H+1\n"
               "  --format FORMAT    text, csv, csv-excel, json or pdf (default text)\n"
               "  --output FILE      write into FILE (default: standard output; pdf needs it)\n"
               "  --explain SERIAL   the stored records each figure of that meter came from\n";
    }
    if (cmd.options & kCliSync) {
        return h + " CONNINFO [options]\n\n" + cmd.about + "\noptions:\n" + kStoreOptions;
    }
    if (cmd.options & kCliHistoryQuery) {
        return h + " [gaps | check] [--serial N] [options]\n\n" + cmd.about +
               "\noptions:\n" + kStoreOptions +
               "  --db postgresql://...  read a central database that 'sync' sent to\n"
               "  --serial N         the records of meter N (without it: the meters held)\n"
               "  --from YYYY-MM-DD  first day (default: the first held)\n"
               "  --to YYYY-MM-DD    the day after the last (default: after the last held)\n"
               "  --reverse          reverse flow (default: direct)\n"
               "  --step STEP        hour, day or month: every interval of that length, held or\n"
               "                     not (default: one row per record held)\n"
               "  --day-start H      the hour days and months begin at, 0-23 (default 0); the\n"
               "                     month report of --hour H covers the months of --day-start\n"
               "                     H+1\n"
               "  -f, --format FORMAT\n"
               "                     text, csv, csv-excel (BOM, ';' and decimal commas), json or\n"
               "                     influx (InfluxDB line protocol: both flows, every meter\n"
               "                     unless --serial); without --serial the list of meters\n"
               "  --plot FILE        a chart of both flows into FILE.png, .svg or .pdf instead\n"
               "                     (by day unless --step is given; missing ones hatched)\n";
    }
    if (!(cmd.options & kCliLinkOptions)) return h + "\n\n" + cmd.about;
    h += " --port PORT [options]\n\n";
    h += cmd.about;
    h += "\noptions:\n";
    h += kPortOption;
    if (cmd.options & kCliAddress) h += kAddressOption;
    h += kLinkOptions;
    if (cmd.options & kCliPeriodOptions) h += kPeriodOptions;
    if (cmd.options & kCliFormat) {
        h += "  -f, --format FORMAT\n"
             "                     text: aligned columns (default); csv, json: one row per\n"
             "                     reading with its date and hour, numbers as numbers, the\n"
             "                     totals apart; grid: the window's table cell for cell (CSV)\n";
    }
    if (cmd.options & kCliReportOptions) {
        h += "  --kind KIND        month or day (default month)\n"
             "  --pdf FILE         write the report into a PDF file\n"
             "  --printer [NAME]   print it (on NAME, or on the default printer)\n"
             "  --from-history     make the report from the history store instead of the meter\n"
             "                     (with --serial N; no --port)\n"
             "  --serial N         the meter whose stored records make the report\n";
    }
    if (cmd.options & kCliStore) {
        h += kStoreOptions;
        h += "  --no-history       do not save what is read into the history store\n";
    }
    if (cmd.options & kCliMqtt) h += kMqttOptions;
    return h;
}

void CheckTargets(const Options& o, TPrinter* printer) {
    if (!o.trace.empty()) CheckNewOrRegular("--trace", o.trace);
    if (o.pdf) {
        CheckNewOrRegular("--pdf", *o.pdf);
        // A report is never written over an earlier one.
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::symlink_status(*o.pdf, ec))) {
            throw BadTarget("--pdf " + *o.pdf + ": the file exists; remove it or name another");
        }
    }
    if (!o.plot.empty()) CheckNewOrRegular("--plot", o.plot);
    if (o.printer && o.printer->empty() && printer && printer->Printers().empty()) {
        throw NoPrinter(
            "--printer: no printer is installed on this machine ('lpstat -p' lists "
            "none): write the report with --pdf FILE instead");
    }
    if (o.printer && !o.printer->empty()) {
        const auto names = printer ? printer->Printers() : std::vector<std::string>{};
        if (std::find(names.begin(), names.end(), *o.printer) == names.end()) {
            throw BadTarget("no printer named '" + *o.printer + "'");
        }
    }
    if (o.printer && o.printer->empty() && printer) {
        BindDefaultPrinter(*printer);
        if (NoPrinterChosen(*printer, "")) {
            throw BadTarget("no default printer is chosen: name one with --printer NAME "
                            "('lpstat -p' lists them)");
        }
    }
}

void CheckStoreTarget(const Options& o) {
    if (o.db.empty() || o.noHistory) return;
    // SQLite writes its journal beside the store: a device or a FIFO would be taken for a store,
    // and a journal made in /dev. A new path is the store's to make (directories too), and a
    // store that cannot be written is told after the readout, which it never costs.
    struct stat st {};
    if (::stat(o.db.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw BadTarget("--db " + o.db + ": not a regular file");
    }
}

std::string HistoryPath(const Options& o) {
    return o.db.empty() ? HistoryStore::DefaultPath() : o.db;
}

CliParse ParseCliArgs(const std::vector<std::string>& args) {
    CliParse r;
    try {
        r.options = Parse(args);
    } catch (const UsageError& e) {
        r.error = e.what();
        // The command whose --help tells more, when it is one.
        if (!args.empty() && FindCliCommand(args[0])) r.options.command = args[0];
    }
    return r;
}

}  // namespace dkf
