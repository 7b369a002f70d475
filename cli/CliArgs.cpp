// The command line's arguments: the usage texts, the parser and the checks of the files and
// printers named, made before the port is opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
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
#include "platform/Abridged.h"
#include "platform/SysUtils.h"

namespace dkf {
namespace {

// Turns a command line into an Options value and supplies the help texts that go with it. Parse
// looks the command up, takes from its entry the bit groups of options it has, and wraps each
// further argument in an Arg that is offered to the Take functions in turn until one accepts it.
// Arg shares the loop's index, so taking a separate value also moves the loop on. CheckTogether
// then judges the finished options as a set, and ParseCliArgs turns a UsageError from any of these
// steps into text. CheckTargets and CheckStoreTarget are separate steps over the parsed options,
// and they look at the disk and the printers.
const char* const kPortOption =
    "  -p, --port PORT    serial port: a name from 'ports' (ttyUSB0) or a device path; or a\n"
    "                     serial line behind the network: tcp://HOST:PORT (raw TCP) or\n"
    "                     rfc2217://HOST:PORT (telnet with COM port control); IPv6 as [::1]\n";
const char* const kAddressOption =
    "  -a, --address N    RS-485 address of the meter, 1-31 (default 1)\n";
// Printed only by the general path at the end of CliCommandHelp; the fleet's help words its own
// lines for --fast and --quiet. The ranges these options accept are set in TakeLinkOption, so text
// and parser have to be changed together.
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

// Both bounds are allowed values: with 1 and 31, "31" passes and "32" is refused. Text that is no
// number and a number out of range get the same message, which names the option and the range.
int ParseInt(const std::string& opt, const std::string& v, int lo, int hi) {
    Integer n = 0;
    if (!TryStrToInt(v, n) || n < lo || n > hi) {
        throw UsageError(opt + " wants a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + Abridged(v) + "'");
    }
    return n;
}

// Reads number, dash, number, dash, number and accepts the text only if nothing follows. Months
// and days may have one digit, so 2024-1-5 passes; a caller that needs a fixed width has to check
// it first, as --month does.
TDateTime ParseDate(const std::string& v, const std::string& opt = "--date") {
    int y = 0, m = 0, d = 0;
    char dash1 = 0, dash2 = 0;
    std::istringstream s(v);
    // The order of the tests matters: year and month are known to be in range before they are cast
    // to Word and given to DaysInAMonth. Reading the last number up to the end of the text sets
    // eof, so "2024-05-01x" fails at s.eof(). For 2023-02-29 the month has 28 days, and 29 is
    // refused.
    if (!(s >> y >> dash1 >> m >> dash2 >> d) || dash1 != '-' || dash2 != '-' || !s.eof() ||
        y < 1900 || y > 2999 || m < 1 || m > 12 || d < 1 ||
        d > DaysInAMonth(static_cast<Word>(y), static_cast<Word>(m))) {
        throw UsageError(opt + " wants a date as YYYY-MM-DD, not '" + Abridged(v) + "'");
    }
    return EncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d));
}

// The long option an argument names, its value (after "=", or glued to a short option) in
// `inlineValue`. Short options stand for the common long ones.
std::string SplitOption(const std::string& arg, std::optional<std::string>& inlineValue) {
    if (arg.rfind("--", 0) == 0) {
        // Only the first '=' separates, so a value may contain more of them. "--db=" yields an
        // empty inline value, which is not the same as having none: value() then returns the empty
        // text instead of taking the next argument.
        const auto eq = arg.find('=');
        if (eq == std::string::npos) return arg;
        inlineValue = arg.substr(eq + 1);
        return arg.substr(0, eq);
    }
    static const std::pair<char, const char*> kShort[] = {
        {'p', "--port"}, {'a', "--address"}, {'d', "--date"}, {'f', "--format"}, {'q', "--quiet"}};
    // Text without a leading dash comes back whole, '=' included, so a connection string such as
    // service=dkfstat is not split. A lone "-" also stays as it is.
    if (arg.size() < 2 || arg[0] != '-') return arg;
    for (const auto& [letter, name] : kShort) {
        if (arg[1] != letter) continue;
        // The rest of the argument is the value: "-a5" becomes --address with "5", while "-a"
        // leaves the value to the next argument.
        if (arg.size() > 2) inlineValue = arg.substr(2);
        return name;
    }
    // An unknown short option is returned unchanged, so the error message shows it as typed. "-h"
    // also passes through here, which is why Parse compares with it directly.
    return arg;
}

// One argument of a command line: the option it names and, when the option takes one, its
// value ("--name=value", "-xVALUE" or the next argument).
class Arg {
public:
    // Keeps references to the argument list and to the caller's index, so an Arg must not outlive
    // either. It is made anew for each turn of the loop in Parse.
    Arg(const std::vector<std::string>& args, size_t& i) : args_(args), i_(i) {
        name_ = SplitOption(args[i], inline_);
    }
    const std::string& name() const { return name_; }
    bool operator==(const char* option) const { return name_ == option; }
    // The first argument after the command.
    bool first() const { return i_ == 1; }
    // Not an option: a file, a connection string or an action.
    bool positional() const { return !name_.empty() && name_[0] != '-'; }

    // Prefers the inline value, else takes the next argument and advances the caller's index past
    // it. The next argument is taken whatever it looks like, a leading dash included. Call it once
    // per option: without an inline value, a second call would swallow another argument.
    std::string value() {
        taken_ = true;
        if (inline_) return *inline_;
        if (i_ + 1 >= args_.size()) throw UsageError(name_ + " needs a value");
        return args_[++i_];
    }
    // A value that may be left out: a following option is not it.
    std::string optionalValue() {
        if (inline_) return value();
        return i_ + 1 < args_.size() && args_[i_ + 1].rfind('-', 0) != 0 ? args_[++i_] : "";
    }
    // A value the option does not take ("--fast=1").
    void CheckNoValueLeft() const {
        if (inline_ && !taken_) throw UsageError(name_ + " takes no value");
    }

    // For options whose field counts as "not given" when empty: "--trace=" would otherwise look
    // the same as no --trace at all.
    std::string nonEmptyValue(const char* wants) {
        std::string v = value();
        if (v.empty()) throw UsageError(name_ + " wants " + wants);
        return v;
    }
    int intValue(int lo, int hi) { return ParseInt(name_, value(), lo, hi); }
    // One of a few words, named in the message as "hour, day or month".
    std::string choiceValue(std::initializer_list<const char*> words) {
        std::string v = value();
        std::string named;
        size_t k = 0;
        for (const char* word : words) {
            if (v == word) return v;
            named += (k == 0 ? "" : k + 1 == words.size() ? " or " : ", ") + std::string(word);
            ++k;
        }
        throw UsageError(name_ + " wants " + named + ", not '" + Abridged(v) + "'");
    }
    TDateTime dateValue() { return ParseDate(value(), name_); }
    // A meter's serial number: up to ten digits.
    std::string serialValue() {
        std::string v = value();
        if (v.empty() || v.size() > 10 ||
            !std::all_of(v.begin(), v.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) {
            throw UsageError(name_ + " wants the meter's serial number, not '" + Abridged(v) +
                             "'");
        }
        return v;
    }

private:
    const std::vector<std::string>& args_;
    // The loop variable of Parse itself, not a copy: value() and optionalValue() advance it so
    // that a value is not parsed again as an option.
    size_t& i_;
    std::string name_;
    std::optional<std::string> inline_;
    // Set by value() alone. A separate value taken by optionalValue() need not set it, since
    // CheckNoValueLeft looks only at inline values.
    bool taken_ = false;
};

// Each of the following takes the argument when it is an option of its kind that the command
// has (`groups`), and says whether it did.

bool TakeLinkOption(Options& o, Arg& a, unsigned groups) {
    if ((groups & kCliAddress) && a == "--address") {
        o.address = a.intValue(1, 31);
        return true;
    }
    if (!(groups & kCliLinkOptions)) return false;
    if (a == "--port") {
        o.port = a.value();
        std::string error;
        // Only network names are checked here, for their form. A serial name or path is stored as
        // given, and an empty one is caught later by CheckTogether as a missing --port.
        if (IsNetworkPortName(o.port) && !ParseNetAddress(o.port, &error)) {
            throw UsageError(error);
        }
    } else if (a == "--reply-timeout") {
        o.replyTimeoutMs = a.intValue(20, 60000);
    } else if (a == "--connect-timeout") {
        o.connectTimeoutS = a.intValue(1, 600);
    } else if (a == "--link") {
        const std::string text = a.value();
        const std::optional<LinkChoice> link = ParseLinkChoice(text);
        if (!link) {
            throw UsageError("--link wants none, modem or +7 and ten digits, not '" +
                             Abridged(text) + "'");
        }
        o.link = *link;
    } else if (a == "--trace") {
        o.trace = a.nonEmptyValue("a file name");
    } else if (a == "--quiet") {
        o.quiet = true;
    } else if (a == "--fast") {
        o.fast = true;
    } else if ((groups & kCliStore) && a == "--no-history") {
        o.noHistory = true;
    } else {
        return false;
    }
    return true;
}

// The flow direction is shared by the readouts and the history query, so --reverse is tested
// before the return that turns away commands without a period.
bool TakePeriodOption(Options& o, Arg& a, unsigned groups) {
    if ((groups & (kCliPeriodOptions | kCliHistoryQuery)) && a == "--reverse") {
        o.reverse = true;
        return true;
    }
    if (!(groups & kCliPeriodOptions)) return false;
    if (a == "--date") {
        o.date = ParseDate(a.value());
    } else if (a == "--hour") {
        o.hour = a.intValue(0, 23);
    } else {
        return false;
    }
    return true;
}

// --format and --db: which formats depend on what the command makes.
bool TakeOutputOption(Options& o, Arg& a, unsigned groups) {
    const auto takes = [groups](unsigned group) { return (groups & group) != 0; };
    if (takes(kCliStore) && a == "--db") {
        o.db = a.nonEmptyValue("a file name");
        return true;
    }
    if (!takes(kCliFormat) || !(a == "--format")) return false;
    o.format = a.value();
    // Both commands that list stored data offer csv-excel, but influx belongs to the history query
    // alone and pdf to billing alone. A new format needs adding to the tests and to the message
    // below, which spells out the same cases.
    const bool history = takes(kCliHistoryQuery) || takes(kCliBilling);
    // An accepted case with nothing to do: it keeps pdf away from the refusal below. CheckTogether
    // later asks for --output with it.
    if (takes(kCliBilling) && o.format == "pdf") {
        // the billing report as the printed report looks
    } else if (o.format != "text" && o.format != "csv" && o.format != "json" &&
               !(history && o.format == "csv-excel") &&
               !(takes(kCliHistoryQuery) && o.format == "influx") &&
               !(takes(kCliPeriodOptions) && o.format == "grid")) {
        // The window's cells (grid) belong to the readouts' tables.
        throw UsageError(std::string("--format wants text, csv") +
                         (takes(kCliHistoryQuery)    ? ", csv-excel, influx or json"
                          : history                  ? ", csv-excel or json"
                          : takes(kCliPeriodOptions) ? ", json or grid"
                                                     : " or json") +
                         ", not '" + Abridged(o.format) + "'");
    }
    return true;
}

// --serial comes first because the report command takes it as well as the history query; the rest
// is for the query only.
bool TakeHistoryOption(Options& o, Arg& a, unsigned groups) {
    if ((groups & (kCliHistoryQuery | kCliReportOptions)) && a == "--serial") {
        o.serial = a.serialValue();
        return true;
    }
    if (!(groups & kCliHistoryQuery)) return false;
    // Each bound is stored as its own date. That --to lies after --from can be checked only once
    // both are known, so it is left to CheckTogether.
    if (a == "--from" || a == "--to") {
        (a == "--from" ? o.from : o.to) = a.dateValue();
    } else if (a == "--step") {
        o.step = a.choiceValue({"hour", "day", "month"});
    } else if (a == "--plot") {
        o.plot = a.nonEmptyValue("a file name");
    } else if (a == "--day-start") {
        o.dayStart = a.intValue(0, 23);
    } else if (o.historyAction.empty() && a.first() && (a == "gaps" || a == "check")) {
        o.historyAction = a.name();
    } else {
        return false;
    }
    return true;
}

bool TakeReportOption(Options& o, Arg& a, unsigned groups) {
    if (!(groups & kCliReportOptions)) return false;
    if (a == "--from-history") {
        o.fromHistory = true;
    } else if (a == "--kind") {
        o.kind = a.choiceValue({"month", "day"});
    } else if (a == "--pdf") {
        o.pdf = a.nonEmptyValue("a file name");
    } else if (a == "--printer") {
        // An empty name stands for the default printer, while a printer field that is not set
        // means no printing was asked for. CheckTargets tells the two cases apart.
        o.printer = a.optionalValue();
    } else {
        return false;
    }
    return true;
}

bool TakeFleetOption(Options& o, Arg& a, unsigned groups) {
    if (!(groups & kCliFleet)) return false;
    if (a == "--report-dir") {
        o.reportDir = a.nonEmptyValue("a directory");
    } else if (a == "--metrics") {
        o.metrics = a.nonEmptyValue("a file name");
    } else if (a == "--retries") {
        o.retries = a.intValue(0, 10);
    } else if (a == "--parallel") {
        o.parallel = a.intValue(1, 256);
    } else if (a == "--fast" || a == "--quiet") {
        (a == "--fast" ? o.fast : o.quiet) = true;
    } else if (a == "--alarm-command") {
        o.alarmCommand = a.nonEmptyValue("a program");
    } else if (o.sites.empty() && a.positional()) {
        o.sites = a.name();
    } else {
        return false;
    }
    return true;
}

bool TakeMqttOption(Options& o, Arg& a, unsigned groups) {
    if (!(groups & kCliMqtt)) return false;
    if (a == "--mqtt") {
        o.mqtt = a.value();
        // An empty result means the URL is acceptable; any other text is the reason, and goes to
        // the user behind the option's name.
        if (const std::string problem = MqttUrlProblem(o.mqtt); !problem.empty()) {
            throw UsageError("--mqtt: " + problem);
        }
    } else if (a == "--mqtt-password-file") {
        o.mqttPasswordFile = a.nonEmptyValue("a file name");
    } else if (a == "--mqtt-ca") {
        o.mqttCa = a.nonEmptyValue("a file name");
    } else if (a == "--mqtt-no-discovery") {
        o.mqttNoDiscovery = true;
    } else {
        return false;
    }
    return true;
}

// alarms, billing and sync.
bool TakeBackOfficeOption(Options& o, Arg& a, unsigned groups) {
    // The database is the first argument without a leading dash. It may be a URL or a key=value
    // string, since SplitOption leaves both whole.
    if ((groups & kCliSync) && o.syncUrl.empty() && a.positional()) {
        o.syncUrl = a.name();
        return true;
    }
    if ((groups & (kCliSync | kCliFleet | kCliMqtt)) && a == "--host-name") {
        o.hostName = a.nonEmptyValue("the name this host's reads are filed under");
        return true;
    }
    // Every command that may talk to a database server.
    if ((groups & (kCliSync | kCliFleet | kCliHistoryQuery | kCliReportOptions | kCliAlarms |
                   kCliBilling)) &&
        (a == "--db-connect-timeout" || a == "--db-statement-timeout")) {
        const std::string v = a.value();
        char* end = nullptr;
        // Fractions are allowed. The end pointer shows whether the whole text was a number: "2.5s"
        // stops at the 's' and is refused, as is "inf" by the finiteness test.
        const double s = std::strtod(v.c_str(), &end);
        // NaN passes every comparison and would never end a wait.
        if (v.empty() || *end || !std::isfinite(s) || s <= 0 || s > 86400)
            throw UsageError(a.name() + " wants seconds, more than 0 and up to 86400, not '" +
                             v + "'");
        (a == "--db-connect-timeout" ? o.dbConnectTimeoutS : o.dbStatementTimeoutS) = s;
        return true;
    }
    if ((groups & kCliAlarms) && a == "--open") {
        o.openOnly = true;
        return true;
    }
    if ((groups & kCliAlarms) && a == "--since") {
        o.since = a.dateValue();
        return true;
    }
    if (!(groups & kCliBilling)) return false;
    if (a == "--month") {
        const std::string v = a.value();
        // Made before the checks so that a wrong shape and an impossible month give the same
        // message, quoting what the user typed.
        const UsageError wrong("--month wants YYYY-MM, not '" + Abridged(v) + "'");
        // Fixes the width, since ParseDate would accept a month of one digit: "2024-5" has six
        // characters and is refused here.
        if (v.size() != 7 || v[4] != '-') throw wrong;
        try {
            // The month is stored as its first day: "2024-05" is parsed as 2024-05-01. For
            // "2024-13" ParseDate throws, and its message is replaced because it would ask for a
            // full date and show the added "-01".
            o.month = ParseDate(v + "-01", a.name());
        } catch (const UsageError&) {
            throw wrong;
        }
    } else if (a == "--sites") {
        o.sites = a.nonEmptyValue("the file of sites");
    } else if (a == "--output") {
        o.output = a.nonEmptyValue("a file name");
    } else if (a == "--explain") {
        o.explain = a.serialValue();
    } else if (a == "--day-start") {
        o.dayStart = a.intValue(0, 23);
    } else {
        return false;
    }
    return true;
}

// What the options ask together: what one needs of another, and what excludes what.
void CheckTogether(const Options& o, unsigned groups) {
    const auto takes = [groups](unsigned group) { return (groups & group) != 0; };
    if (takes(kCliLinkOptions) && o.port.empty() && !o.fromHistory) {
        throw UsageError("--port is required");
    }
    // A server is recognised by the prefix of --db alone; any other text is taken for a file.
    const bool server = o.db.rfind("postgresql://", 0) == 0 || o.db.rfind("postgres://", 0) == 0;
    // The history query may read from a server, except for "check". The message below shows only
    // the scheme, the text before the first colon, so a user name or password in the address is
    // not printed.
    if (server && !o.fromHistory && !takes(kCliAlarms) && !takes(kCliBilling) &&
        !(takes(kCliHistoryQuery) && o.historyAction != "check")) {
        throw UsageError("--db " + o.db.substr(0, o.db.find(':')) + "://... is a database "
                         "server: 'history', 'report --from-history', 'alarms' and 'billing' "
                         "read from it, 'sync' sends to it");
    }
    if (o.format == "influx" && !o.historyAction.empty()) {
        throw UsageError("--format influx exports records, not '" + o.historyAction + "'");
    }
    // The stored report needs a meter to look up, and it excludes the options that only make sense
    // when a meter is read. It is also the one case in which a command with link options may go
    // without --port.
    if (o.fromHistory) {
        if (o.serial.empty()) throw UsageError("--from-history needs --serial");
        if (!o.port.empty()) throw UsageError("--from-history reads no port: drop --port");
        if (o.noHistory) throw UsageError("--from-history and --no-history exclude each other");
    }
    if (!o.fromHistory && !o.serial.empty() && !takes(kCliHistoryQuery)) {
        throw UsageError("--serial goes with --from-history");
    }
    if (!o.mqtt.empty() && o.noHistory) {
        throw UsageError("--mqtt publishes what the history store holds: drop --no-history");
    }
    if (takes(kCliSync) && o.syncUrl.empty()) {
        throw UsageError("'sync' needs the database's connection string, e.g. "
                         "postgresql://host/dkfstat or service=dkfstat");
    }
    if (takes(kCliFleet) && o.sites.empty()) throw UsageError("'fleet' needs the file of sites");
    // The period ends before the day given by --to, so equal dates would make an empty one and are
    // refused too. With only one bound given there is nothing to compare.
    if (o.from && o.to && *o.to <= *o.from) throw UsageError("--to must be after --from");
    if (takes(kCliAlarms) && o.openOnly && o.since) {
        throw UsageError("--open and --since exclude each other");
    }
    if (takes(kCliBilling) && !o.month) throw UsageError("'billing' needs --month YYYY-MM");
    if (takes(kCliBilling) && o.format == "pdf" && o.output.empty()) {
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
        // A chart shows one meter, so the list of meters (no --serial) and the two actions have
        // nothing to plot. The kind of chart follows from the file's name, which is checked next.
        if (!o.historyAction.empty() || o.serial.empty()) {
            throw UsageError("--plot charts one meter's records: give --serial, no gaps or check");
        }
        if (ChartFileFormat(o.plot).empty()) {
            throw UsageError("--plot wants a file named .png, .svg or .pdf, not '" +
                             Abridged(o.plot) + "'");
        }
    }
}

// Throws UsageError at the first argument it cannot place. Help asked for in place of a command
// returns at once, without a command being set.
Options Parse(const std::vector<std::string>& args) {
    Options o;
    if (args.empty()) throw UsageError("no command given");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        o.help = true;
        return o;
    }
    o.command = args[0];
    // The entry's option bits decide which Take functions react, so the same option name can be
    // valid for one command and unknown to another.
    const CliCommand* cmd = FindCliCommand(o.command);
    if (!cmd) throw UsageError("unknown command '" + Abridged(o.command) + "'");
    const unsigned groups = cmd->options;
    // Starts behind the command. The body may advance i by one more when an option takes the next
    // argument as its value.
    for (size_t i = 1; i < args.size(); ++i) {
        Arg a(args, i);
        if (a == "--help" || a == "-h") {
            // Parsing goes on after --help, so a later unknown option is still an error. Only the
            // checks of the options together are skipped, which lets "<command> --help" work
            // without the required ones.
            o.help = true;
        } else if (groups == 0) {
            throw UsageError("'" + o.command + "' takes no option " + Abridged(a.name()));
        } else if (!TakeLinkOption(o, a, groups) && !TakePeriodOption(o, a, groups) &&
                   !TakeOutputOption(o, a, groups) && !TakeHistoryOption(o, a, groups) &&
                   !TakeReportOption(o, a, groups) && !TakeFleetOption(o, a, groups) &&
                   !TakeMqttOption(o, a, groups) && !TakeBackOfficeOption(o, a, groups)) {
            throw UsageError("unknown option '" + Abridged(a.name()) + "' for '" + o.command + "'");
        }
        a.CheckNoValueLeft();
    }
    if (!o.help) CheckTogether(o, groups);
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
    // Only a missing name leads on to the test of the directory. Other failures, such as a parent
    // that is a file or cannot be searched, are reported as they are. A missing directory also
    // gives ENOENT and is then reported by mkstemp.
    if (errno != ENOENT) throw BadTarget(opt + " " + path + ": " + std::strerror(errno));
    const std::filesystem::path p(path);
    // A bare name such as "out.pdf" has no parent path and means the current directory.
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    // Root passes every permission check, so a file is really made and removed again.
    std::string probe = (std::filesystem::path(dir) / ".dkfstat-cli-XXXXXX").string();
    // mkstemp replaces the six X's in place, so the text must be writable, and it creates a file
    // under a name not yet in use. The same text then names the file to unlink.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) throw BadTarget(opt + " " + path + ": " + std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
}

}  // namespace

// The commands are listed from the same table that Parse searches, so a new entry appears here by
// itself. Names are padded to ten columns to keep the summaries aligned.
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

// Shared by the fleet's help and by the general path for commands that have the MQTT group.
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
    "                     no Home Assistant discovery messages\n"
    "  --host-name NAME   this host's name: the MQTT status its meters' availability\n"
    "                     follows, and the name a fleet's [sync] files its reads under\n"
    "                     (default: the sites file's, else the machine's)\n";

const char* const kStoreOptions =
    "  --db FILE          the history store (default ~/.local/share/dkfstat/history.sqlite)\n";

// Printed for the commands that have their own branch in CliCommandHelp. The accepted range, up to
// 86400 seconds, is set in TakeBackOfficeOption.
const char* const kServerWaitOptions =
    "  --db-connect-timeout S\n"
    "                     give up a database server that has not let this host in after S\n"
    "                     seconds (default 10)\n"
    "  --db-statement-timeout S\n"
    "                     give up (and cancel) a statement of the server that takes longer\n"
    "                     than S seconds (default 300)\n";

// Commands with a layout of their own return early, and the first matching group decides: fleet,
// alarms, billing, sync, then history. The others are put together at the end from the blocks of
// the groups they have. Nothing ties these texts to the Take functions, so a new option needs a
// line here as well as a branch there.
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
               kServerWaitOptions + kMqttOptions;
    }
    if (cmd.options & kCliAlarms) {
        return h + " [--open | --since YYYY-MM-DD] [options]\n\n" + cmd.about +
               "\noptions:\n" + kStoreOptions +
               "  --db postgresql://...  read a central database that 'sync' sent to\n" +
               kServerWaitOptions +
               "  --open             only the alarms not cleared\n"
               "  --since YYYY-MM-DD only the alarms raised or cleared from that day on\n"
               "  --format FORMAT    text, csv or json (default text)\n";
    }
    if (cmd.options & kCliBilling) {
        return h + " --month YYYY-MM [options]\n\n" + cmd.about +
               "\noptions:\n" + kStoreOptions +
               "  --db postgresql://...  read a central database that 'sync' sent to\n" +
               kServerWaitOptions +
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
        return h + " CONNINFO [options]\n\n" + cmd.about + "\noptions:\n" + kStoreOptions +
               "  --host-name NAME   the name this host's reads are filed under (default: the\n"
               "                     machine's)\n" +
               kServerWaitOptions;
    }
    if (cmd.options & kCliHistoryQuery) {
        return h + " [gaps | check] [--serial N] [options]\n\n" + cmd.about +
               "\noptions:\n" + kStoreOptions +
               "  --db postgresql://...  read a central database that 'sync' sent to\n" +
               kServerWaitOptions +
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
    // Without link options and without one of the groups above, a command shows only its usage
    // line and description.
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

// Reports the first target that cannot be used by throwing. The printer may be null: a named
// printer is then always refused, because the list is empty, while the default printer goes
// unchecked.
void CheckTargets(const Options& o, TPrinter* printer) {
    if (!o.trace.empty()) CheckNewOrRegular("--trace", o.trace);
    if (o.pdf) {
        // Comes before the test for an existing file, so a directory or device gets the more exact
        // message, and a new name has its directory tried.
        CheckNewOrRegular("--pdf", *o.pdf);
        // A report is never written over an earlier one.
        std::error_code ec;
        // Looks at the link itself, not at what it points to: a dangling link counts as an
        // existing file and is refused, though stat above took it for a new one. With the error
        // code given, a failed lookup does not throw and counts as absent.
        if (std::filesystem::exists(std::filesystem::symlink_status(*o.pdf, ec))) {
            throw BadTarget("--pdf " + *o.pdf + ": the file exists; remove it or name another");
        }
    }
    if (!o.plot.empty()) CheckNewOrRegular("--plot", o.plot);
    // A machine without any printer throws NoPrinter and not BadTarget, so a caller can tell this
    // case from a wrong name or an unset default.
    if (o.printer && o.printer->empty() && printer && printer->Printers().empty()) {
        throw NoPrinter(
            "--printer: no printer is installed on this machine ('lpstat -p' lists "
            "none): write the report with --pdf FILE instead");
    }
    if (o.printer && !o.printer->empty()) {
        const auto names = printer ? printer->Printers() : std::vector<std::string>{};
        // The name has to equal one of the listed names exactly.
        if (std::find(names.begin(), names.end(), *o.printer) == names.end()) {
            throw BadTarget("no printer named '" + *o.printer + "'");
        }
    }
    if (o.printer && o.printer->empty() && printer) {
        // Reached only when printers exist but none was named. The default is bound first, and the
        // test after it then finds out whether there was one to bind.
        BindDefaultPrinter(*printer);
        if (NoPrinterChosen(*printer, "")) {
            throw BadTarget("no default printer is chosen: name one with --printer NAME "
                            "('lpstat -p' lists them)");
        }
    }
}

void CheckStoreTarget(const Options& o) {
    // With no --db the default path is used and not checked here; with --no-history the store does
    // not matter.
    if (o.db.empty() || o.noHistory) return;
    // SQLite writes its journal beside the store: a device or a FIFO would be taken for a store,
    // and a journal made in /dev. A new path is the store's to make (directories too), and a
    // store that cannot be written is told after the readout, which it never costs.
    struct stat st {};
    // A path that stat cannot find passes, and so does a server address, which names no file on
    // the disk.
    if (::stat(o.db.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        throw BadTarget("--db " + o.db + ": not a regular file");
    }
}

// Gives back --db unchanged, a server address included, and does not look at --no-history.
std::string HistoryPath(const Options& o) {
    return o.db.empty() ? HistoryStore::DefaultPath() : o.db;
}

// The parser's entry point for callers: usage errors come back as text in the result, while other
// exceptions pass through. On an error the options hold their defaults, since Parse's half-filled
// ones are lost with the exception.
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
