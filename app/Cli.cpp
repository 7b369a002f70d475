/*
 * Runs one command from an argument list to an exit code. RunCli parses the arguments, answers
 * help itself and hands the rest to RunCommand. For everything but `ports`, that checks the output
 * targets, builds a Session and connects before the command's own function reads and prints. The
 * Session owns the line, the readout and the trace, and keeps the latest status and position texts
 * for messages. Failures travel as exceptions, whose type picks the exit code in RunCommand.
 * Results go to `out`, progress and errors to `err`, so the two can be redirected separately.
 */
#include "app/Cli.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "app/TraceLog.h"
#include "archive/Readout.h"
#include "link/Connect.h"
#include "meter/MeterLine.h"
#include "output/CurrentData.h"
#include "output/Printing.h"
#include "output/Report.h"
#include "output/ReportDocument.h"
#include "phonebook/PhoneBook.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "platform/Host.h"
#include "platform/PortList.h"
#include "platform/Printer.h"
#include "platform/SysUtils.h"
#include "serial/EnumComPorts.h"

namespace dkf {
namespace {

// Goes to `err` after a parse error and to `out` when help is asked without a command. The codes
// listed at the end have to agree with the kExit constants.
const char* const kUsage =
    "usage: dkfstat-cli <command> [options]\n"
    "\n"
    "Reads DKF-A water flow meters on an RS-485 line through a serial port.\n"
    "\n"
    "commands:\n"
    "  ports      list the serial ports present\n"
    "  identify   serial number, nominal diameter and archive presence of the meter\n"
    "  current    the five current values (volumes, operating time, flow)\n"
    "  month      one month of daily archive readings from --date at --hour\n"
    "  day        one day of hourly archive readings from --date at --hour\n"
    "  report     a readout followed by the report of delivered water\n"
    "  scan       identify every address 1-31 and list the meters that answered\n"
    "\n"
    "Run 'dkfstat-cli <command> --help' for the options of a command.\n"
    "exit codes: 0 success, 1 meter did not answer or an output could not be written,\n"
    "            2 usage error, 3 port error\n";

// CommandHelp shows these for every command but `ports`, the same set of commands for which Parse
// accepts them.
const char* const kLinkOptions =
    "  --port PORT        serial port: a name from 'ports' (ttyUSB0) or a device path\n"
    "  --address N        RS-485 address of the meter, 1-31 (default 1)\n"
    "  --link KIND        none: the meter is on the line (default); modem: a modem link is\n"
    "                     already up; or a telephone number (+7 and ten digits) to dial\n"
    "  --trace FILE       append every byte sent and received to FILE\n"
    "  --fast             take each reply as soon as it is complete instead of after a fixed\n"
    "                     100 ms: the same requests and results, several times quicker\n"
    "  --quiet            no progress messages on stderr\n";

// Shown for month, day and report only, matching the `readout` test in Parse.
const char* const kPeriodOptions =
    "  --date YYYY-MM-DD  start date of the period (default: today)\n"
    "  --hour H           start hour, 0-23 (default 0)\n"
    "  --reverse          reverse flow (default: direct)\n";

using Options = CliOptions;

// Ends in exit code 2 wherever it is thrown. From Parse it becomes CliParse::error and is followed
// by the usage text; thrown later, RunCommand prints its message alone.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The link could not be made, or the meter stayed silent: exit code 1.
class NoAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file given on the command line that cannot be used: a usage error, told in one line before
// the port is opened.
class BadTarget : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An output that could not be written: the command failed though the meter answered.
class WriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The size test comes first: it makes `begin() + 2` valid, and 12 is the two characters of "+7"
// plus ten digits.
bool IsPhoneNumber(const std::string& s) {
    return s.size() == 12 && s.compare(0, 2, "+7") == 0 &&
           std::all_of(s.begin() + 2, s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string CommandHelp(const std::string& cmd) {
    std::string h = "usage: dkfstat-cli " + cmd;
    if (cmd == "ports") {
        return h +
               "\n\nLists the serial ports present on this machine, with maker, product and "
               "serial\n"
               "number of USB adapters.\n";
    }
    // `ports` has returned by now, so the rest can assume a command that needs a port.
    h += " --port PORT [options]\n\n";
    if (cmd == "identify") h += "Prints the meter's serial number, nominal diameter and archive.\n";
    if (cmd == "current") {
        h += "Prints the meter's five current values, one every two seconds.\n";
    }
    if (cmd == "month" || cmd == "day") {
        h += cmd == "month" ? "Reads one month of daily archive records into the table.\n"
                            : "Reads one day of hourly archive records into the table.\n";
    }
    if (cmd == "report") {
        h += "Reads the archive, then makes the report of delivered water: as text on stdout\n"
             "(pages separated by a form feed), into a PDF file, or on a printer.\n";
    }
    if (cmd == "scan") h += "Identifies every address 1-31 and lists the meters that answered.\n";
    h += "\noptions:\n";
    h += kLinkOptions;
    if (cmd == "month" || cmd == "day" || cmd == "report") h += kPeriodOptions;
    if (cmd == "month" || cmd == "day") {
        h += "  --format FORMAT    text (aligned columns), csv or json (default text)\n";
    }
    if (cmd == "report") {
        h += "  --kind KIND        month or day (default month)\n"
             "  --pdf FILE         write the report into a PDF file\n"
             "  --printer [NAME]   print it (on NAME, or on the default printer)\n";
    }
    return h;
}

// Both bounds are inclusive and are also named in the message: `--hour 24` gives "--hour wants a
// whole number from 0 to 23, not '24'".
int ParseInt(const std::string& opt, const std::string& v, int lo, int hi) {
    Integer n = 0;
    if (!TryStrToInt(v, n) || n < lo || n > hi) {
        throw UsageError(opt + " wants a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + v + "'");
    }
    return n;
}

// The stream takes number, character, number, character, number. Reading the last number up to the
// end of the text sets eof, so trailing characters as in "2024-02-01x" are refused. The year and
// month ranges are tested before DaysInAMonth is called and before the casts to Word, so neither
// sees a value out of range. "2024-02-30" fails because that February has 29 days. Leading zeros
// are not required: "2024-2-1" is accepted.
TDateTime ParseDate(const std::string& v) {
    int y = 0, m = 0, d = 0;
    char dash1 = 0, dash2 = 0;
    std::istringstream s(v);
    if (!(s >> y >> dash1 >> m >> dash2 >> d) || dash1 != '-' || dash2 != '-' || !s.eof() ||
        y < 1900 || y > 2999 || m < 1 || m > 12 || d < 1 ||
        d > DaysInAMonth(static_cast<Word>(y), static_cast<Word>(m))) {
        throw UsageError("--date wants a date as YYYY-MM-DD, not '" + v + "'");
    }
    return EncodeDate(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d));
}

// The first argument must be the command or a request for help; all others are options, checked
// against that command. A repeated option overwrites its earlier value. Throws UsageError at the
// first thing it cannot accept.
Options Parse(const std::vector<std::string>& args) {
    static const std::vector<std::string> kCommands = {"ports", "identify", "current", "month",
                                                       "day",   "report",   "scan"};
    Options o;
    if (args.empty()) throw UsageError("no command given");
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        o.help = true;
        return o;
    }
    o.command = args[0];
    if (std::find(kCommands.begin(), kCommands.end(), o.command) == kCommands.end()) {
        throw UsageError("unknown command '" + o.command + "'");
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Takes the argument after the option and moves the loop's own `i` past it, so it is not
        // parsed as an option again. `a` is bound to the option's element, not to the index, and
        // still names the option in messages afterwards.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        // The option tests below include the command, so an option of another command, such as
        // `--date` with `identify`, falls through to the unknown option error.
        const bool readout = o.command == "month" || o.command == "day" || o.command == "report";
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (o.command == "ports") {
            // Help is tested before this, so `ports --help` works while any other argument is
            // refused.
            throw UsageError("'ports' takes no option " + a);
        } else if (a == "--port") {
            o.port = value();
        } else if (a == "--address") {
            o.address = ParseInt(a, value(), 1, 31);
        } else if (a == "--link") {
            o.link = value();
            if (o.link != "none" && o.link != "modem" && !IsPhoneNumber(o.link)) {
                throw UsageError("--link wants none, modem or +7 and ten digits, not '" + o.link +
                                 "'");
            }
        } else if (a == "--trace") {
            o.trace = value();
            if (o.trace.empty()) throw UsageError("--trace wants a file name");
        } else if (a == "--quiet") {
            o.quiet = true;
        } else if (a == "--fast") {
            o.fast = true;
        } else if (readout && a == "--date") {
            o.date = ParseDate(value());
        } else if (readout && a == "--hour") {
            o.hour = ParseInt(a, value(), 0, 23);
        } else if (readout && a == "--reverse") {
            o.reverse = true;
        } else if ((o.command == "month" || o.command == "day") && a == "--format") {
            o.format = value();
            if (o.format != "text" && o.format != "csv" && o.format != "json") {
                throw UsageError("--format wants text, csv or json, not '" + o.format + "'");
            }
        } else if (o.command == "report" && a == "--kind") {
            o.kind = value();
            if (o.kind != "month" && o.kind != "day") {
                throw UsageError("--kind wants month or day, not '" + o.kind + "'");
            }
        } else if (o.command == "report" && a == "--pdf") {
            o.pdf = value();
            if (o.pdf->empty()) throw UsageError("--pdf wants a file name");
        } else if (o.command == "report" && a == "--printer") {
            // The name is optional: the next argument is taken unless it begins with "--".
            // `--printer --quiet` therefore stores an empty name, which stands for the default
            // printer, and leaves `--quiet` for the next pass. An empty name is not the same as no
            // value, which means no printing was asked for.
            o.printer = (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) ? args[++i] : "";
        } else {
            throw UsageError("unknown option '" + a + "' for '" + o.command + "'");
        }
    }
    // These rules concern the whole line, so they wait until the loop is over and the options may
    // come in any order. Help needs no port.
    if (!o.help && o.command != "ports" && o.port.empty()) throw UsageError("--port is required");
    if (o.pdf && o.printer) throw UsageError("--pdf and --printer exclude each other");
    return o;
}

// A file to write must be a regular file or a new one in a directory that takes files: anything
// else (a device, a FIFO, a directory) would block, swallow the output or fail after the readout.
void CheckNewOrRegular(const std::string& opt, const std::string& path) {
    // `struct` is needed because a function has the same name. stat follows symbolic links, so a
    // link to a regular file passes as one.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) throw BadTarget(opt + " " + path + ": not a regular file");
        // Only the permission is asked for; the file is not opened, so what it holds stays
        // untouched if the run stops before writing.
        if (::access(path.c_str(), W_OK) != 0) {
            throw BadTarget(opt + " " + path + ": " + std::strerror(errno));
        }
        return;
    }
    // ENOENT alone may mean a file still to be made. It also comes back when the directory is
    // missing, and then mkstemp below fails and reports it.
    if (errno != ENOENT) throw BadTarget(opt + " " + path + ": " + std::strerror(errno));
    const std::filesystem::path p(path);
    // A bare file name has no parent path and belongs to the current directory.
    const std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    // Root passes every permission check, so a file is really made and removed again.
    std::string probe = (std::filesystem::path(dir) / ".dkfstat-cli-XXXXXX").string();
    // mkstemp writes the name it chose over the X characters, so `probe` cannot be const and
    // unlink below removes exactly that file. It makes a new file or fails, and never opens an
    // existing one.
    const int fd = ::mkstemp(probe.data());
    if (fd < 0) throw BadTarget(opt + " " + path + ": " + std::strerror(errno));
    ::close(fd);
    ::unlink(probe.c_str());
}

// Everything the command line names besides the port, checked before the port is opened.
void CheckTargets(const Options& o, TPrinter* printer) {
    if (!o.trace.empty()) CheckNewOrRegular("--trace", o.trace);
    if (o.pdf) CheckNewOrRegular("--pdf", *o.pdf);
    // An empty name means the default printer and needs no lookup. Without a printer object the
    // list is empty, so every given name is refused.
    if (o.printer && !o.printer->empty()) {
        const auto names = printer ? printer->Printers() : std::vector<std::string>{};
        if (std::find(names.begin(), names.end(), *o.printer) == names.end()) {
            throw BadTarget("no printer named '" + *o.printer + "'");
        }
    }
}

// Counts UTF-8 characters rather than bytes by leaving out continuation bytes, which have the form
// 10xxxxxx: "нет" has six bytes and a width of 3. The text table pads by this number, since byte
// counts would shift rows with Cyrillic labels.
size_t DisplayWidth(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Turns the table into the row-by-row form the TableAs functions take. Cell wants the column first
// and the row second.
std::vector<std::vector<std::string>> TableRows(const ReadoutTable& t) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < t.rowCount; ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < ReadoutTable::kColumns; ++c) row.push_back(t.Cell(c, r));
        rows.push_back(std::move(row));
    }
    return rows;
}

// One meter line on a headless pump: the session's core, with its status texts and the record
// positions of a readout as progress on stderr.
class Session : private LineObserver, private ReadoutView {
public:
    Session(const Options& o, std::ostream& err, std::shared_ptr<TPrinter> printer,
            std::shared_ptr<TClipboard> clipboard)
        : o_(o),
          err_(err),
          loop_(nullptr, /*echoErrors=*/false),
          printer_(printer ? std::move(printer) : MakeNoPrinter()),
          clipboard_(clipboard ? std::move(clipboard) : std::make_shared<TMemoryClipboard>()),
          host_{loop_, CommDevice(), *printer_, *clipboard_},
          line_(host_, *this),
          readout_(line_, *this) {
        // The handler captures `this`, which is why the destructor takes it off the loop again.
        loop_.SetTickHandler([this] { line_.Timer_errorTimer(); });
        line_.SetFastMode(o.fast);
        // The window's start-up, as far as the command line shares it; a step that failed (an
        // unreadable phone book) is worth a word, not the run.
        RunHandler(loop_, [this] { BindDefaultPrinter(*printer_); });
        // `started_` is still false during these steps, so a status text that arrives now is
        // remembered in `status_` but not printed as progress.
        RunHandler(loop_, [this] { line_.e1_text("COM_порт закрыт"); });
        RunHandler(loop_, [] { PhoneBook().Teleknigaopen(); });
        readout_.SetHeadings();
        // The loop was told not to echo errors, so those it gathered are printed here, even with
        // `--quiet`, and then cleared.
        for (const std::string& e : loop_.ShownErrors()) err_ << "dkfstat-cli: " << e << "\n";
        loop_.ClearShownErrors();
        if (!o.trace.empty()) {
            // The trace is attached before Connect is called, so it is in place for the first
            // exchange with the meter.
            trace_ = std::make_unique<TraceLog>(o.trace);
            trace_->Attach(line_.Port());
        }
        started_ = true;
    }

    ~Session() {
        // Reached without Close when an exception ended the command; the link still has to be
        // released. An exception leaving a destructor would end the program, so the error is only
        // printed.
        if (!closed_) {
            try {
                Disconnect(line_, LinkChoice());
            } catch (const std::exception& e) {
                err_ << "dkfstat-cli: " << e.what() << "\n";
            }
        }
        loop_.SetTickHandler({});
    }

    // Ends the link and makes sure the trace holds every byte: a lost trace fails the command.
    void Close() {
        // Set before disconnecting, so that the destructor does not disconnect a second time if
        // this throws.
        closed_ = true;
        // The link ends first because Finish closes the account of the trace: bytes exchanged
        // while disconnecting must already be in it.
        Disconnect(line_, LinkChoice());
        if (trace_) {
            const std::string error = trace_->Finish();
            if (!error.empty()) throw WriteError("cannot write the trace " + o_.trace + ": " + error);
        }
    }

    MeterLine& line() { return line_; }
    TPrinter& printer() { return *printer_; }
    TClipboard& clipboard() { return *clipboard_; }
    const Identification& id() const { return id_; }
    ArchiveReadout& readout() { return readout_; }
    const std::string& Position() const { return position_; }

    // Drops a text equal to the line printed last. Status and position texts share `last_`, so a
    // status line between two equal positions lets the second one through.
    void Progress(const std::string& text) {
        if (!started_ || o_.quiet || text.empty() || text == last_) return;
        last_ = text;
        err_ << text << "\n";
    }

    // Opens the link and identifies the meter, as the Connect button does.
    void Connect() {
        // The qualified name is needed because this method hides the free function Connect.
        const ConnectOutcome r = dkf::Connect(line_, o_.port, LinkChoice(), o_.address,
                                              std::to_string(o_.address), nullptr);
        // A refusal counts as a usage error (exit code 2), unlike the link and meter failures
        // below (exit code 1).
        if (!r.refusal.empty()) throw UsageError(r.refusal);
        if (r.dial == DialOutcome::NoAnswer) Disconnect(line_, LinkChoice());
        // Parse lets through only "none", "modem" or a telephone number, so anything but the two
        // words is a number to dial.
        const bool dialed = o_.link != "none" && o_.link != "modem";
        // A dialled link needs both an open line and a successful call; the other two kinds need
        // the line alone.
        if (!line_.Connected() || (dialed && r.dial != DialOutcome::Connected)) {
            throw NoAnswer("the modem link could not be made: " + status_);
        }
        if (r.id) id_ = *r.id;
        if (!id_.answered) {
            throw NoAnswer("the meter at address " + std::to_string(o_.address) +
                           " did not answer");
        }
    }

    // The date has to be set before DecodeHeldDate works on it, and SelectPeriod comes last with
    // the start hour. Without `--date` the host's current date is used.
    void SetPeriod() {
        Period& p = readout_.period;
        p.myDate = o_.date ? *o_.date : host_.Date();
        p.DecodeHeldDate();
        readout_.SelectPeriod(o_.hour);
    }

    // Runs the readout; the port error that ended it early, if any, is handed back so that the
    // rows read before it can still be printed.
    std::exception_ptr Readout(bool daily) {
        // The caller must have chosen the period with SetPeriod, whose date is passed on here.
        const ReadoutKind kind = daily ? ReadoutKind::Day : ReadoutKind::Month;
        reading_ = true;
        // Clears `reading_` on every way out, an exception included, so that later positions are
        // not reported as progress. It must be a named object: a temporary would clear the flag
        // before the readout starts.
        struct Done {
            bool& flag;
            ~Done() { flag = false; }
        } done{reading_};
        readout_.Run(kind, readout_.period.myDate, static_cast<Word>(o_.hour));
        return readout_.TakeLinkError();
    }

private:
    // Translates the option into the wording that Connect and Disconnect take: "нет модема" is "no
    // modem", "модем" is "modem", and a telephone number passes unchanged. Both calls get their
    // text here, so they agree on the kind of link.
    std::string LinkChoice() const {
        return o_.link == "none" ? "нет модема" : o_.link == "modem" ? "модем" : o_.link;
    }

    // LineObserver.
    void StatusText(const std::string& text) override {
        // The text is stored even when `--quiet` keeps it off the screen, because Connect quotes
        // `status_` when the modem link fails.
        if (text == status_) return;
        status_ = text;
        Progress(text);
    }
    void ElapsedTicks(Integer) override {}
    // ReadoutView.
    void ShowPosition(const std::string& text) override {
        // Stored at all times, since a dropped link is reported with this position, but printed
        // ("reading record ...") only while a readout runs.
        if (text == position_) return;
        position_ = text;
        if (reading_) Progress("чтение записи " + text);
    }
    std::string PositionShown() override { return position_; }
    void ShowCell(int, int, const std::string&) override {}
    void ShowRowCount(int) override {}
    bool DirectFlow() override { return !o_.reverse; }

    // A reference, so the options must outlive the session; RunCli holds them for the whole run.
    const Options& o_;
    std::ostream& err_;
    HeadlessEventLoop loop_;
    std::shared_ptr<TPrinter> printer_;
    std::shared_ptr<TClipboard> clipboard_;
    Host host_;
    std::unique_ptr<TraceLog> trace_;  // outlives the line, whose port writes into it
    MeterLine line_;
    ArchiveReadout readout_;
    Identification id_;
    std::string status_;    // the status line
    std::string position_;  // the record position field
    std::string last_;      // the last progress line
    bool reading_ = false;
    bool started_ = false;  // the start-up's status is not progress
    bool closed_ = false;
};

// Prints what Connect learned and asks the meter nothing more. An empty diameter is printed
// without its unit, and an unknown archive state counts as "no".
int Identify(Session& s, std::ostream& out) {
    const Identification& id = s.id();
    const std::string diameter = Trim(id.diameter);
    out << "address  " << s.line().Address() << "\n";
    out << "serial   " << Trim(id.serial) << "\n";
    out << "diameter " << diameter << (diameter.empty() ? "" : " mm") << "\n";
    out << "archive  " << (id.archive.value_or(false) ? "yes" : "no") << "\n";
    return kExitOk;
}

int Current(Session& s, std::ostream& out) {
    // Each value is printed from the callback as it comes, and endl flushes it, so a reader on a
    // pipe does not have to wait for the last one.
    const std::vector<CurrentValue> values =
        ViewCurrentData(s.line(), [&](const CurrentValue& v) { out << v.text << std::endl; });
    const bool anyAnswered =
        std::any_of(values.begin(), values.end(), [](const CurrentValue& v) { return v.answered; });
    // One answered value is enough for success: one out of five gives 0, none out of five gives 1.
    // An empty list is no failure either.
    return !values.empty() && !anyAnswered ? kExitNoAnswer : kExitOk;
}

int Scan(Session& s, std::ostream& out) {
    int found = 0;
    for (int address = 1; address <= 31; ++address) {
        const Identification id = s.line().DKF_Nomer(address, std::to_string(address), nullptr);
        // Silence at an address is normal in a scan. It becomes exit code 1 only if no address
        // answers.
        if (!id.answered) continue;
        ++found;
        out << "address " << address << ": serial " << Trim(id.serial) << ", DN "
            << Trim(id.diameter) << ", "
            << (id.archive.value_or(false) ? "with archive" : "no archive") << "\n";
    }
    return found ? kExitOk : kExitNoAnswer;
}

// Parse has already limited the format to three words, so whatever is not csv or json is text.
void PrintTable(const std::vector<std::vector<std::string>>& rows, const std::string& format,
                std::ostream& out) {
    if (format == "csv") {
        out << TableAsCsv(rows);
    } else if (format == "json") {
        out << TableAsJson(rows);
    } else {
        out << TableAsText(rows);
    }
}

int Report(Session& s, const Options& o, std::ostream& out) {
    const ReportInputs in = ReportInputsFrom(s.readout().Result(), s.id().serial, !o.reverse);
    if (!o.pdf && !o.printer) {
        const ReportDocument doc = MakeReport(in);
        // The form feed goes between pages: three pages get two of them, with none before the
        // first or after the last.
        for (size_t p = 0; p < doc.pages.size(); ++p) {
            if (p) out << '\f';
            for (const std::string& line : doc.pages[p]) out << line << "\n";
        }
        return kExitOk;
    }
    TPrinter& printer = s.printer();
    // With no PDF asked for, `o.printer` must hold a value, or the text branch above would have
    // returned; reading it is valid here. An empty name leaves the printer's selection as it is.
    if (!o.pdf && !o.printer->empty()) {
        // CheckTargets looked the name up before the readout. The list is fetched again because
        // the printer is selected by its index, which must fit the list as it is now.
        const auto names = printer.Printers();
        const auto it = std::find(names.begin(), names.end(), *o.printer);
        if (it == names.end()) throw UsageError("no printer named '" + *o.printer + "'");
        printer.SetPrinterIndex(static_cast<int>(it - names.begin()));
    }
    const ReportOutput output = PrepareReport(printer, s.clipboard(), in, o.pdf.value_or(""));
    PrintReport(printer, output, in, ReportFont());
    if (!output.pdf.empty()) {
        std::error_code ec;
        // On failure file_size sets `ec` and returns a huge number, not 0, so both have to be
        // tested. A missing and an empty file both count as not written.
        if (std::filesystem::file_size(output.pdf, ec) == 0 || ec) {
            throw WriteError("cannot write the PDF file " + output.pdf);
        }
    }
    if (!output.pdf.empty()) s.Progress("Отчет записан в файл " + output.pdf);
    return kExitOk;
}

}  // namespace

// Works in two passes, since the width of a column is known only after all rows are seen. Rows may
// differ in length: `widths` grows to the longest.
std::string TableAsText(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> widths;
    for (const auto& row : rows) {
        if (widths.size() < row.size()) widths.resize(row.size(), 0);
        for (size_t c = 0; c < row.size(); ++c)
            widths[c] = std::max(widths[c], DisplayWidth(row[c]));
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            if (c) line += "  ";
            // Labels left-aligned, numbers right-aligned, as the table reads.
            const std::string pad(widths[c] - DisplayWidth(row[c]), ' ');
            // With widths 3 and 2, "a" in the first column becomes "a  " and "5" in the second
            // becomes " 5". The padding cannot go negative, as no cell is wider than its column's
            // maximum.
            line += c == 0 ? row[c] + pad : pad + row[c];
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out += line + "\n";
    }
    return out;
}

std::string TableAsCsv(const std::vector<std::vector<std::string>>& rows) {
    std::string out;
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            if (c) out += ',';
            const std::string& cell = row[c];
            // A comma, quote or line break would split the cell, and some readers trim outer
            // spaces, so such cells are quoted. A decimal comma is enough: 1,5 is written as "1,5"
            // in quotes.
            const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                               (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
            if (!quote) {
                out += cell;
                continue;
            }
            out += '"';
            for (char ch : cell) {
                // A quote inside a quoted cell is doubled: a"b becomes "a""b".
                if (ch == '"') out += '"';
                out += ch;
            }
            out += '"';
        }
        // Rows end in CR LF, the usual line ending of CSV, on every platform.
        out += "\r\n";
    }
    return out;
}

// Writes an array of rows, each an array of strings; numbers stay strings too, exactly as the
// cells hold them. No rows at all give an empty array.
std::string TableAsJson(const std::vector<std::vector<std::string>>& rows) {
    auto quoted = [](const std::string& s) {
        std::string q = "\"";
        // Unsigned, so the bytes of UTF-8 letters are 0x80 and above and pass through unchanged.
        // As negative chars they would be taken for control characters below.
        for (unsigned char ch : s) {
            switch (ch) {
                case '"':
                    q += "\\\"";
                    break;
                case '\\':
                    q += "\\\\";
                    break;
                case '\n':
                    q += "\\n";
                    break;
                case '\r':
                    q += "\\r";
                    break;
                case '\t':
                    q += "\\t";
                    break;
                default:
                    if (ch < 0x20) {
                        q += Format("\\u%04x", ch);
                    } else {
                        q += static_cast<char>(ch);
                    }
            }
        }
        return q + "\"";
    };
    std::string out = "[\n";
    for (size_t r = 0; r < rows.size(); ++r) {
        out += "  [";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            if (c) out += ", ";
            out += quoted(rows[r][c]);
        }
        // JSON allows no comma after the last element, so only rows with a successor get one.
        out += r + 1 < rows.size() ? "],\n" : "]\n";
    }
    return out + "]\n";
}

// Turns a usage error into text, so callers need no exception handling. When `error` is set,
// `options` keeps its defaults and should not be used.
CliParse ParseCliArgs(const std::vector<std::string>& args) {
    CliParse r;
    try {
        r.options = Parse(args);
    } catch (const UsageError& e) {
        r.error = e.what();
    }
    return r;
}

namespace {

int RunCommand(const Options& o, std::ostream& out, std::ostream& err,
               const CliPrinting& printing) {
    try {
        // Listing ports uses neither a session nor an output file, so it comes before both.
        if (o.command == "ports") {
            std::vector<std::string> ports;
            EnumComPorts(ports);
            for (const auto& p : ports) {
                const std::string about = DescribeSerialPort(SerialPortRoot(), p);
                out << p << (about.empty() ? "" : "  " + about) << "\n";
            }
            return kExitOk;
        }
        CheckTargets(o, printing.printer.get());
        // Declared inside the try block, so when a step below throws, the destructor ends the link
        // before the handler prints its message.
        Session s(o, err, printing.printer, printing.clipboard);
        s.Connect();
        int rc = kExitOk;
        if (o.command == "identify") {
            rc = Identify(s, out);
        } else if (o.command == "current") {
            rc = Current(s, out);
        } else if (o.command == "scan") {
            rc = Scan(s, out);
        } else {
            s.SetPeriod();
            // For a report the kind decides, since its command name does not tell the period.
            const bool daily = o.command == "day" || (o.command == "report" && o.kind == "day");
            const std::exception_ptr lost = s.Readout(daily);
            const ReadoutResult result = s.readout().Result();
            if (o.command == "report") {
                rc = Report(s, o, out);
            } else {
                PrintTable(TableRows(result.table), o.format, out);
            }
            // Pushes the rows out before any error text, so that they come first when both streams
            // reach one terminal.
            out.flush();
            // Thrown only now, after the rows read before the failure are printed. The matching
            // handler below then picks the exit code.
            if (lost) std::rethrow_exception(lost);
            if (result.failed > 0) {
                // The table shows a failed reading as the last accepted value carried forward,
                // which reads like a quiet hour; the exit code tells them apart.
                err << "dkfstat-cli: " << result.failed << " reading(s) got no answer\n";
                // Keeps a failure code that is already set.
                if (rc == kExitOk) rc = kExitNoAnswer;
            }
            if (result.carrierLost) {
                err << "dkfstat-cli: the modem link dropped at record " << s.Position() << "\n";
                if (rc == kExitOk) rc = kExitNoAnswer;
            }
        }
        // Must run before the return: a trace that could not be written throws from here and
        // replaces `rc` with a failure.
        s.Close();
        return rc;
    } catch (const UsageError& e) {
        err << "dkfstat-cli: " << e.what() << "\n";
        return kExitUsage;
    } catch (const BadTarget& e) {
        err << "dkfstat-cli: " << e.what() << "\n";
        return kExitUsage;
    } catch (const NoAnswer& e) {
        err << "dkfstat-cli: " << e.what() << "\n";
        return kExitNoAnswer;
    } catch (const EComPort& e) {
        err << "dkfstat-cli: " << o.port << ": " << e.what() << "\n";
        return kExitPort;
    } catch (const std::exception& e) {
        err << "dkfstat-cli: " << e.what() << "\n";
        return kExitNoAnswer;
    }
}

}  // namespace

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliPrinting& printing) {
    // A parse error returns before any port or file is touched.
    const CliParse parsed = ParseCliArgs(args);
    if (!parsed.error.empty()) {
        err << "dkfstat-cli: " << parsed.error << "\n\n" << kUsage;
        return kExitUsage;
    }
    const Options& o = parsed.options;
    int rc = kExitOk;
    if (o.help) {
        out << (o.command.empty() ? kUsage : CommandHelp(o.command));
    } else {
        rc = RunCommand(o, out, err, printing);
    }
    // Output that never arrived is a failure, whatever the meter said.
    errno = 0;
    out.flush();
    // A stream stays failed once a write has failed, so this also catches an error from long
    // before the flush.
    if (!out) {
        // Copied at once because writing to `err` may change errno. It is 0 when the failure
        // happened earlier, and then no reason is added.
        const int code = errno;
        err << "dkfstat-cli: cannot write the output" << (code ? ": " : "")
            << (code ? std::strerror(code) : "") << "\n";
        // A more telling code survives: a port error stays 3, while a success turns into 1.
        return rc == kExitOk ? kExitNoAnswer : rc;
    }
    return rc;
}

}  // namespace dkf
