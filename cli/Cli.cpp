// The command line's commands and the run of one of them.
#include "cli/Cli.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "app/BusScan.h"
#include "app/DefaultPeriods.h"
#include "archive/Addressing.h"
#include "cli/CliCommand.h"
#include "cli/CliSession.h"
#include "history/HistoryStore.h"
#include "meter/CurrentData.h"
#include "output/Printing.h"
#include "output/Report.h"
#include "output/ReportDocument.h"
#include "platform/DateUtils.h"
#include "platform/PortHolders.h"
#include "platform/PortList.h"
#include "platform/SysUtils.h"
#include "serial/ComTypes.h"
#include "serial/EnumComPorts.h"

namespace dkf {
namespace {

// Runs one command line from its arguments to a process exit code. RunCli parses the arguments,
// finds the command's row in the table and gives it to RunCommand, which calls the row's own
// function or first opens a session with the meter and hands that over. Problems travel upwards as
// exceptions, and RunCommand's catch clauses turn them into a message on err and a code. Commands
// write to the context's out stream; RunCli flushes it at the end, and a stop or lost output can
// then replace the command's code.
int Ports(const CliContext& c) {
    std::vector<std::string> ports;
    EnumComPorts(ports);
    for (const auto& p : ports) {
        // A port without a description is printed as its bare name, with no trailing blanks.
        const std::string about = DescribeSerialPort(SerialPortRoot(), p);
        c.out << p << (about.empty() ? "" : "  " + about) << "\n";
    }
    return kExitOk;
}

int Identify(CliSession& s, const CliContext& c) {
    const Identification& id = s.id();
    int rc = kExitOk;
    SaveToHistory(c, rc, [&](HistoryStore& store) {
        store.SaveIdentification(CliReadContext(c.o, s.Started()), Trim(id.serial),
                                 Trim(id.diameter), id.archive);
    });
    const std::string diameter = Trim(id.diameter);
    c.out << "address  " << s.line().Address() << "\n";
    c.out << "serial   " << Trim(id.serial) << "\n";
    c.out << "diameter " << diameter << (diameter.empty() ? "" : " mm") << "\n";
    // An archive flag without a value prints as "no" here, while the store above is given the
    // optional itself, in which unknown and absent still differ.
    c.out << "archive  " << (id.archive.value_or(false) ? "yes" : "no") << "\n";
    return rc;
}

// Values are printed from the first callback while the meter is being read; the returned list
// serves afterwards for the exit code and the history.
int Current(CliSession& s, const CliContext& c) {
    const std::vector<CurrentValue> values = ViewCurrentData(
        s.line(),
        [&](const CurrentValue& v) {
            // The flush in std::endl matters twice: each value appears as soon as it is read, and
            // a closed pipe shows up as a failed stream, which CheckOutputReader tests next.
            c.out << v.text << std::endl;
            CheckOutputReader(c);
        },
        [&] { return StopRequested(c); });
    const bool anyAnswered =
        std::any_of(values.begin(), values.end(), [](const CurrentValue& v) { return v.answered; });
    // An empty list, as when a stop came before the first value, is not a failure. Five values of
    // which one answered give kExitOk; five without any answer give kExitNoAnswer.
    int rc = !values.empty() && !anyAnswered ? kExitNoAnswer : kExitOk;
    if (anyAnswered) {
        SaveToHistory(c, rc, [&](HistoryStore& store) {
            std::vector<std::pair<Integer, std::string>> shown;
            for (const CurrentValue& v : values)
                if (v.answered) shown.emplace_back(v.step, v.text);
            // Each text is stored with its step, so a value that got no answer leaves a hole
            // instead of shifting the ones after it.
            store.SaveCurrent(CliReadContext(c.o, s.Started()), Trim(s.id().serial), shown);
        });
    }
    return rc;
}

// Meters are printed from the second callback as they are found, and the returned list only
// decides the exit code: one meter is enough for kExitOk.
int Scan(CliSession& s, const CliContext& c) {
    const std::vector<BusMeter> found = ScanBus(
        s.line(),
        [&](int address) {
            s.progress().Step(Format("address %d of %d", address, kLastBusAddress));
            return !StopRequested(c);
        },
        [&](const BusMeter& m) {
            c.out << "address " << m.address << ": serial " << Trim(m.id.serial) << ", DN "
                  << Trim(m.id.diameter) << ", "
                  << (m.id.archive.value_or(false) ? "with archive" : "no archive") << "\n";
        });
    return found.empty() ? kExitNoAnswer : kExitOk;
}

// The csv and json forms carry the meta data along; grid and text are made from the table's rows
// alone. A format name not tested here falls through to text.
void PrintTable(const ReadoutResult& r, const ReadoutMeta& meta, const std::string& format,
                std::ostream& out) {
    if (format == "csv") {
        out << ReadoutAsCsv(r, meta);
    } else if (format == "json") {
        out << ReadoutAsJson(r, meta);
    } else if (format == "grid") {
        out << TableAsCsv(TableRows(r.table));
    } else {
        out << TableAsText(TableRows(r.table));
    }
}

}  // namespace

// Chooses between three outputs: text on out when neither a PDF nor a printer was asked for,
// otherwise a PDF file or a printer through the same printing path. A given PDF name takes
// precedence, since the printer's name is then not looked up.
int WriteReport(const ReportInputs& in, TPrinter& printer, TClipboard& clipboard,
                const CliContext& c) {
    const Options& o = c.o;
    std::ostream& out = c.out;
    if (!o.pdf && !o.printer) {
        const ReportDocument doc = MakeReport(in);
        for (size_t p = 0; p < doc.pages.size(); ++p) {
            // The form feed goes between pages, not after the last: three pages have two of them.
            if (p) out << '\f';
            for (const std::string& line : doc.pages[p]) out << line << "\n";
        }
        return kExitOk;
    }
    // Past the return above, having no PDF means that a printer was given, so o.printer can be
    // dereferenced. An empty name skips the lookup and leaves the printer's selection as it is.
    if (!o.pdf && !o.printer->empty()) {
        const auto names = printer.Printers();
        const auto it = std::find(names.begin(), names.end(), *o.printer);
        if (it == names.end()) throw UsageError("no printer named '" + *o.printer + "'");
        printer.SetPrinterIndex(static_cast<int>(it - names.begin()));
    }
    const ReportOutput output = PrepareReport(printer, clipboard, in, o.pdf.value_or(""));
    dkf::PrintReport(printer, output, in, ReportFont());
    if (!output.pdf.empty()) {
        std::error_code ec;
        // The printing call returns nothing to test, so the file itself is looked at. On an error
        // file_size returns the largest value, not 0, so a file that does not exist is caught by
        // ec, which is set before the right-hand side is evaluated.
        if (std::filesystem::file_size(output.pdf, ec) == 0 || ec) {
            throw WriteError("cannot write the PDF file " + output.pdf);
        }
    }
    // The confirmation belongs to the progress display: with --quiet, or with err not on a
    // terminal, the command ends without it.
    if (!output.pdf.empty() && c.progress.Shown()) {
        c.progress.Clear();
        c.err << "report written to " << output.pdf << "\n";
    }
    return kExitOk;
}

namespace {

// Seconds are cut off, not rounded: 14:59:59 is shown as 14:59.
std::string DateText(TDateTime t, bool withTime) {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
    DecodeDateTime(t, y, m, d, h, mi, sec, ms);
    const auto u = [](Word w) { return static_cast<unsigned>(w); };
    return withTime ? Format("%04u-%02u-%02u %02u:%02u", u(y), u(m), u(d), u(h), u(mi))
                    : Format("%04u-%02u-%02u", u(y), u(m), u(d));
}

// A readout that reached the end of the meter's data before its first whole interval read
// nothing: what the meter holds, what was asked and what to ask instead.
std::string NothingReadMessage(const ReadoutResult& r, const Period& p, const Options& o) {
    // A day is read hour by hour and a month day by day, so the unit that has not ended is one
    // size smaller than the period named later in the message.
    const char* unit = r.daily ? "hour" : "day";
    const TDateTime start = EncodeDate(p.myG, p.myM, p.myD);
    return "no " + std::string(unit) + " of the period has ended yet: the meter's archive ends " +
           "at the last full hour before " + DateText(r.started, true) +
           " (this PC's clock, which the meter's clock follows), and the " +
           (r.daily ? "day" : "month") + " asked starts at " + DateText(start, false) +
           Format(" %02d:00", static_cast<int>(o.hour)) + ". Try an earlier --date, or leave " +
           "--date out: " + (r.daily ? "'day' reads yesterday" : "'month' reads the previous " +
           std::string("whole month")) + ".";
}

// A live readout of a period whose first hour has not ended would read other years' values, or
// none: it is refused before anything is read.
void CheckPeriodStarted(const Options& o, const CliEnvironment& env) {
    // The report command takes its period from --kind, the others from their own name. ReadArchive
    // makes the same test, and the two must agree, or the period checked here is not the one that
    // is read.
    const bool daily = o.command == "day" || (o.command == "report" && o.kind == "day");
    const TDateTime now = env.now ? env.now() : Now();
    const TDateTime start = o.date ? *o.date : daily ? Yesterday(now) : PreviousMonthStart(now);
    Word y = 0, m = 0, d = 0;
    DecodeDate(start, y, m, d);
    // Only the first hour has to have ended; a period that is still running passes and is read as
    // far as it goes. With --hour 14 on today's date, a run at 14:30 is refused and one at 15:10
    // goes ahead.
    if (HourEnded(y, m, d, static_cast<Word>(o.hour), now)) return;
    throw NoAnswer("the " + std::string(daily ? "day" : "month") + " asked starts at " +
                   DateText(start, false) + Format(" %02d:00", o.hour) +
                   ", after the meter's newest record (" + DateText(LastEndedHour(now), true) +
                   ", the last hour ended by this PC's clock, which the meter's clock follows): "
                   "nothing read");
}

// month, day and report: a readout of the period, then its table or its report.
int ReadArchive(CliSession& s, const CliContext& c) {
    const Options& o = c.o;
    const bool daily = o.command == "day" || (o.command == "report" && o.kind == "day");
    s.SetPeriod(daily);
    // A link lost on the way comes back as an exception pointer instead of being thrown, so what
    // was read until then can still be printed and saved before it is rethrown below.
    const std::exception_ptr lost = s.Readout(daily);
    const ReadoutResult result = s.readout().Result();
    // With a lost link this test is skipped even if nothing was read, so the user is told of the
    // link's error and not of an archive that ended early.
    if (!lost && result.endOfData && result.lastReading == 0) {
        // Nothing to print: a table or a report of zeros would read as a meter without flow.
        throw NoAnswer(NothingReadMessage(result, s.readout().period, o));
    }
    int rc = kExitOk;
    if (o.command == "report") {
        rc = WriteReport(ReportInputsFrom(result, s.id().serial, !o.reverse), s.printer(),
                         s.clipboard(), c);
    } else {
        const Period& p = s.readout().period;
        PrintTable(
            result,
            ReadoutMeta{Trim(s.id().serial), EncodeDate(p.myG, p.myM, p.myD), o.hour, !o.reverse},
            o.format, c.out);
    }
    // Pushes the table or report out before the store is written, so a slow or failing save does
    // not hold it back.
    c.out.flush();
    SaveToHistory(c, rc, [&](HistoryStore& store) {
        const Identification& id = s.id();
        // The meter's identification is stored together with the readings, so a month or day
        // command also records which meter it met, without a separate identify run.
        store.SaveIdentification(CliReadContext(o, s.Started()), Trim(id.serial),
                                 Trim(id.diameter), id.archive);
        ReadContext how = CliReadContext(o, s.Started());
        how.readoutStarted = result.started;
        const SaveSummary saved =
            store.SaveReadout(how, Trim(s.id().serial), daily, result.failed, result.readings);
        c.progress.Status(Format("saved to the history: %d new hour(s), %d value(s) already "
                                 "held, %d changed",
                                 saved.hours, saved.unchanged, saved.changed));
    });
    // From here on the readout came to its end without an exception. The notes below are left out
    // for a lost link, whose own message RunCommand prints.
    if (lost) std::rethrow_exception(lost);
    c.progress.Clear();
    if (result.notEnded > 0) {
        // The table shows what the meter gave for those hours: an older year's value, or none.
        c.err << "dkfstat-cli: the period runs past the meter's newest record (the hour before "
              << DateText(result.started, true) << "): " << result.notEnded
              << " record(s) of hours not yet ended are shown but not stored\n";
    }
    // --quiet silences this note because it describes a normal end. The notes on hours not ended,
    // failed readings and a dropped modem link are printed regardless.
    if (result.endOfData && !o.quiet) {
        c.err << "dkfstat-cli: the meter's archive ends at the last full hour before "
              << DateText(result.started, true) << ": " << result.lastReading
              << (result.daily ? " hour(s)" : " day(s)") << " of the period read\n";
    }
    if (result.failed > 0) {
        // The table shows a failed reading as the last accepted value carried forward, which
        // reads like a quiet hour; the exit code tells them apart.
        c.err << "dkfstat-cli: " << result.failed << " reading(s) got no answer\n";
        // Replaces only kExitOk, so a failure code set earlier in this function is kept.
        if (rc == kExitOk) rc = kExitNoAnswer;
    }
    if (result.carrierLost) {
        c.err << "dkfstat-cli: the modem link dropped at record " << s.Position() << "\n";
        if (rc == kExitOk) rc = kExitNoAnswer;
    }
    return rc;
}

// What to try after a port error, by its kind.
std::string PortAdvice(const EComPort& e, const std::string& port) {
    // A bare name is taken to be in /dev: "ttyUSB0" becomes "/dev/ttyUSB0", while
    // "/dev/serial/by-id/x" stays as given. Looking up the holders and the fuser hint both need
    // the full path.
    const std::string device = !port.empty() && port[0] == '/' ? port : "/dev/" + port;
    switch (e.Reason()) {
        case PortFault::NoSuchPort:
            return " (no such port: see 'dkfstat-cli ports', or give a device path)";
        case PortFault::Busy: {
            // When no holder can be named, the advice falls back to a command that the user can
            // run with more rights.
            const std::string holders = DescribeHolders(DeviceHolders(device));
            if (!holders.empty()) {
                return " (busy: held by " + holders +
                       "; close it, or stop the service it "
                       "belongs to)";
            }
            return " (busy: 'sudo fuser -v " + device +
                   "' names the program holding it; "
                   "ModemManager and brltty take USB adapters)";
        }
        case PortFault::NotSerial:
            return " (not a serial device: see 'dkfstat-cli ports')";
        // The texts of these name the system call that failed; the cause is told in words.
        case PortFault::Gone:
            return " (the device is gone: unplugged?)";
        case PortFault::TooManyFiles:
            return " (too many open files: this program or the system is at its limit of open "
                   "files, see 'ulimit -n')";
        case PortFault::NoPermission:  // the text says it all: the group to join, or the mode
        case PortFault::Unknown:
            return "";
    }
    // The switch has no default, which lets a compiler warn when a PortFault is added without its
    // advice; this return covers values outside the enumerators.
    return "";
}

}  // namespace

// Stands outside the unnamed namespace so that other files can use the same wording. The advice
// may be empty, and the error's text then stands alone.
std::string PortErrorText(const EComPort& e, const std::string& port) {
    return e.what() + PortAdvice(e, port);
}

namespace {

// Performs the checks in order of cost: the store target, the asked period and the output targets
// come before the link is opened, so a mistake in the options does not cost a readout.
int RunCommand(const CliCommand& cmd, const CliContext& c) {
    const Options& o = c.o;
    // Clears the progress line first, or the message would be appended to a half-written line on
    // the terminal.
    const auto fail = [&](const std::string& text, int code) {
        c.progress.Clear();
        c.err << "dkfstat-cli: " << text << "\n";
        return code;
    };
    try {
        CheckStoreTarget(o);
        // Rows with a run function manage without a session here and return at once. For the
        // remaining rows onMeter is called, so a row must fill in one of the two.
        if (cmd.run) return cmd.run(c);
        // Comparing the function pointer picks out month, day and report together. A report made
        // from the history does not ask the meter, so its period is not held against the clock.
        if (!o.fromHistory && cmd.onMeter == ReadArchive) CheckPeriodStarted(o, c.env);
        CheckTargets(o, c.printing.printer.get());
        if (o.fromHistory) return ReportFromHistory(c);
        // The broker is connected to while the meter is read.
        const std::unique_ptr<MqttPublisher> mqtt = StartMqtt(c);
        // Declared after the publisher and so destroyed before it, also when an exception leaves
        // this block.
        CliSession s(c);
        s.Connect();
        // Stopped while the link was made: nothing is read, the link is ended as usual.
        const int rc = StopRequested(c) ? kExitOk : cmd.onMeter(s, c);
        // The link is ended before publishing, so a slow broker does not keep the line occupied.
        // When the command throws, both calls are skipped and the session's destructor runs during
        // unwinding.
        s.Close();
        PublishToMqtt(c, mqtt.get());
        return rc;
    } catch (const UsageError& e) {
        return fail(e.what(), kExitUsage);
    } catch (const BadTarget& e) {
        return fail(e.what(), kExitUsage);
    } catch (const NoAnswer& e) {
        return fail(e.what() + (e.Advice().empty() ? "" : "\n  " + e.Advice()), kExitNoAnswer);
    } catch (const NoPrinter& e) {
        return fail(e.what(), kExitNoAnswer);
    } catch (const EComPort& e) {
        return fail(o.port + ": " + PortErrorText(e, o.port), kExitPort);
    } catch (const std::exception& e) {
        // This clause must stay last: clauses are tried in order, and it would take any type
        // derived from std::exception. A WriteError, having no clause of its own, ends here with
        // kExitNoAnswer.
        return fail(e.what(), kExitNoAnswer);
    }
}

}  // namespace

// Turns a vanished output reader into a stop request. A failed stream alone is not enough, since a
// full disk fails it too; outputGone has to confirm it. An earlier signal is kept, because CliStop
// accepts only the first request.
void CheckOutputReader(const CliContext& c) {
    if (!c.out && c.env.stop && c.env.outputGone && c.env.outputGone()) {
        c.env.stop->Request(SIGPIPE);
    }
}

// Each row holds the name, the one-line summary, the help text, the accepted option groups as
// bits, and two functions, of which exactly one is set: run for commands that open no session
// here, onMeter for those that get a connected one.
const std::vector<CliCommand>& CliCommands() {
    constexpr unsigned kMeter = kCliLinkOptions | kCliAddress | kCliStore;
    // Built once on the first call and kept until the program ends, so the pointers FindCliCommand
    // returns into it stay valid.
    static const std::vector<CliCommand> kCommands = {
        {"ports", "list the serial ports present",
         "Lists the serial ports present on this machine, with maker, product and serial\n"
         "number of USB adapters.\n",
         0, Ports, nullptr},
        {"identify", "serial number, nominal diameter and archive presence of the meter",
         "Prints the meter's serial number, nominal diameter and archive.\n", kMeter, nullptr,
         Identify},
        {"current", "the five current values (volumes, operating time, flow)",
         "Prints the meter's five current values, one every two seconds.\n", kMeter | kCliMqtt,
         nullptr, Current},
        {"month", "one month of daily archive readings from --date at --hour",
         "Reads one month of daily archive records into the table.\n",
         kMeter | kCliPeriodOptions | kCliFormat | kCliMqtt, nullptr, ReadArchive},
        {"day", "one day of hourly archive readings from --date at --hour",
         "Reads one day of hourly archive records into the table.\n",
         kMeter | kCliPeriodOptions | kCliFormat | kCliMqtt, nullptr, ReadArchive},
        {"report", "a readout followed by the report of delivered water",
         "Reads the archive, then makes the report of delivered water: as text on stdout\n"
         "(pages separated by a form feed), into a PDF file, or on a printer.\n",
         kMeter | kCliPeriodOptions | kCliReportOptions, nullptr, ReadArchive},
        {"scan", "identify every address 1-31 and list the meters that answered",
         "Identifies every address 1-31 and lists the meters that answered.\n", kCliLinkOptions,
         nullptr, Scan},
        {"history", "the meters and records held in the history store, or an export of them",
         "Without --serial, lists the meters the history store holds and the span of their\n"
         "records. With --serial, prints the meter's records, one row per record: date, hour,\n"
         "flow, accumulated volume (m3) and operating hours and minutes as the meter sent\n"
         "them, the volume of the hour that ends at the record (m3), the interval's start and\n"
         "end (ISO 8601, local time) and its quality: measured (both ends held), missing (an\n"
         "end is not held: no volume) or reset (a counter went down: meter replaced or\n"
         "reset). A record holds the counters at the end of its hour.\n"
         "'history gaps' lists the hours without a record, per meter, as spans.\n"
         "'history check' checks the store file for damage.\n",
         kCliStore | kCliHistoryQuery | kCliFormat, HistoryCommand, nullptr},
        {"fleet", "read every meter of a list of sites into the history store",
         "Reads the sites of a TOML file: sites on different ports at the same time, those on\n"
         "one port one after another; a failed site is tried again later in the run. Prints a\n"
         "summary; exit code 0 when every site succeeded, 1 otherwise, 4 when every site\n"
         "succeeded and alarms were raised. After each site its meters' stored records are\n"
         "judged by the alarm rules; the summary names the alarms raised.\n",
         kCliStore | kCliFleet | kCliMqtt, FleetCommand, nullptr},
        {"alarms", "the alarms raised on the history store",
         "Lists the alarms the fleet raised on the stored records: meter, rule, the first and\n"
         "last hour its condition held, the value and threshold, when it was raised and\n"
         "cleared.\n",
         kCliStore | kCliAlarms | kCliFormat, AlarmsCommand, nullptr},
        {"billing", "one month's volumes of every meter, from the history store",
         "One row per meter: the readings at the month's start and end (00:00 of the 1st and\n"
         "of the next month), forward, reverse and net volume, operating hours, hours without\n"
         "data, the worst quality and the open alarms; totals at the end. A reading that is\n"
         "not held is replaced by the nearest one inside the month and the row is 'partial'.\n",
         kCliStore | kCliBilling | kCliFormat, BillingCommand, nullptr},
        {"sync", "send the history store to a central PostgreSQL database",
         "Sends what the history store holds and the database lacks: meters, reads (with this\n"
         "host's name), records and the alarms' latest states. CONNINFO is a libpq connection string or URI\n"
         "(postgresql://server/dkfstat, service=dkfstat); the password comes from ~/.pgpass,\n"
         "PGPASSFILE or the service file, never from the command line. Sending twice changes\n"
         "nothing; what a server that is down did not take is sent next time.\n",
         kCliStore | kCliSync, SyncCommand, nullptr},
    };
    return kCommands;
}

// Gives nullptr for a name that is not in the table, including the empty name of a command line
// without a command.
const CliCommand* FindCliCommand(const std::string& name) {
    for (const CliCommand& c : CliCommands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliPrinting& printing, const CliEnvironment& env) {
    const CliParse parsed = ParseCliArgs(args);
    if (!parsed.error.empty()) {
        const std::string& name = parsed.options.command;
        err << "dkfstat-cli: " << parsed.error << "\n"
            << "Try 'dkfstat-cli " << (name.empty() ? "" : name + " ") << "--help'\n";
        return kExitUsage;
    }
    const Options& o = parsed.options;
    // May be null, which only the help branch allows for by printing the general usage. The other
    // branch dereferences it and so relies on ParseCliArgs to report a missing or unknown command
    // as an error.
    const CliCommand* cmd = FindCliCommand(o.command);
    int rc = kExitOk;
    if (o.help) {
        out << (cmd ? CliCommandHelp(*cmd) : CliUsage());
    } else {
        CliProgress progress(err, env.errIsTerminal && !o.quiet);
        rc = RunCommand(*cmd, CliContext{o, out, err, printing, env, progress});
    }
    // Output that never arrived is a failure, whatever the meter said; unless its reader went
    // away (`| head`), which is no fault of the command: it stops quietly, as SIGPIPE would.
    errno = 0;
    // errno was cleared just before, so a code found afterwards comes from this flush. A stream
    // that had failed earlier can leave it at 0, and the message below then gives no reason.
    out.flush();
    const int stopped = env.stop ? env.stop->Signal() : 0;
    // A signal outranks the command's own result: SIGINT is 2 and gives 130. SIGPIPE is left to
    // the next test, as it counts only when output was really lost.
    if (stopped && stopped != SIGPIPE) return 128 + stopped;
    if (!out && (stopped == SIGPIPE || (env.outputGone && env.outputGone()))) {
        return 128 + SIGPIPE;
    }
    if (!out) {
        const int code = errno;
        err << "dkfstat-cli: cannot write the output" << (code ? ": " : "")
            << (code ? std::strerror(code) : "") << "\n";
        // A command that had already failed keeps its own, more telling code; only a success is
        // turned into a failure by the lost output.
        return rc == kExitOk ? kExitNoAnswer : rc;
    }
    return rc;
}

}  // namespace dkf
