// The command line's commands and the run of one of them.
#include "app/Cli.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>

#include "app/CliCommand.h"
#include "app/CliSession.h"
#include "history/HistoryStore.h"
#include "output/CurrentData.h"
#include "output/Printing.h"
#include "output/Report.h"
#include "output/ReportDocument.h"
#include "platform/PortList.h"
#include "platform/SysUtils.h"
#include "serial/ComTypes.h"
#include "serial/EnumComPorts.h"

namespace dkf {
namespace {

int Ports(const CliContext& c) {
    std::vector<std::string> ports;
    EnumComPorts(ports);
    for (const auto& p : ports) {
        const std::string about = DescribeSerialPort(SerialPortRoot(), p);
        c.out << p << (about.empty() ? "" : "  " + about) << "\n";
    }
    return kExitOk;
}

int Identify(CliSession& s, const CliContext& c) {
    const Identification& id = s.id();
    int rc = kExitOk;
    SaveToHistory(c.o, c.err, rc, [&](HistoryStore& store) {
        store.SaveIdentification(CliReadContext(c.o, s.Started()), Trim(id.serial),
                                 Trim(id.diameter), id.archive);
    });
    const std::string diameter = Trim(id.diameter);
    c.out << "address  " << s.line().Address() << "\n";
    c.out << "serial   " << Trim(id.serial) << "\n";
    c.out << "diameter " << diameter << (diameter.empty() ? "" : " mm") << "\n";
    c.out << "archive  " << (id.archive.value_or(false) ? "yes" : "no") << "\n";
    return rc;
}

int Current(CliSession& s, const CliContext& c) {
    const std::vector<CurrentValue> values =
        ViewCurrentData(s.line(), [&](const CurrentValue& v) { c.out << v.text << std::endl; });
    const bool anyAnswered =
        std::any_of(values.begin(), values.end(), [](const CurrentValue& v) { return v.answered; });
    int rc = !values.empty() && !anyAnswered ? kExitNoAnswer : kExitOk;
    if (anyAnswered) {
        SaveToHistory(c.o, c.err, rc, [&](HistoryStore& store) {
            std::vector<std::pair<Integer, std::string>> shown;
            for (const CurrentValue& v : values)
                if (v.answered) shown.emplace_back(v.step, v.text);
            store.SaveCurrent(CliReadContext(c.o, s.Started()), Trim(s.id().serial), shown);
        });
    }
    return rc;
}

int Scan(CliSession& s, const CliContext& c) {
    int found = 0;
    for (int address = 1; address <= 31; ++address) {
        const Identification id = s.line().DKF_Nomer(address, std::to_string(address), nullptr);
        if (!id.answered) continue;
        ++found;
        c.out << "address " << address << ": serial " << Trim(id.serial) << ", DN "
              << Trim(id.diameter) << ", "
              << (id.archive.value_or(false) ? "with archive" : "no archive") << "\n";
    }
    return found ? kExitOk : kExitNoAnswer;
}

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

}  // namespace

int WriteReport(const ReportInputs& in, TPrinter& printer, TClipboard& clipboard, const Options& o,
                std::ostream& out, const std::function<void(const std::string&)>& progress) {
    if (!o.pdf && !o.printer) {
        const ReportDocument doc = MakeReport(in);
        for (size_t p = 0; p < doc.pages.size(); ++p) {
            if (p) out << '\f';
            for (const std::string& line : doc.pages[p]) out << line << "\n";
        }
        return kExitOk;
    }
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
        if (std::filesystem::file_size(output.pdf, ec) == 0 || ec) {
            throw WriteError("cannot write the PDF file " + output.pdf);
        }
    }
    if (!output.pdf.empty()) progress("Отчет записан в файл " + output.pdf);
    return kExitOk;
}

namespace {

// month, day and report: a readout of the period, then its table or its report.
int ReadArchive(CliSession& s, const CliContext& c) {
    const Options& o = c.o;
    s.SetPeriod();
    const bool daily = o.command == "day" || (o.command == "report" && o.kind == "day");
    const std::exception_ptr lost = s.Readout(daily);
    const ReadoutResult result = s.readout().Result();
    int rc = kExitOk;
    if (o.command == "report") {
        const ReportInputs in = ReportInputsFrom(result, s.id().serial, !o.reverse);
        rc = WriteReport(in, s.printer(), s.clipboard(), o, c.out,
                         [&](const std::string& text) { s.Progress(text); });
    } else {
        PrintTable(TableRows(result.table), o.format, c.out);
    }
    c.out.flush();
    SaveToHistory(o, c.err, rc, [&](HistoryStore& store) {
        const Identification& id = s.id();
        store.SaveIdentification(CliReadContext(o, s.Started()), Trim(id.serial),
                                 Trim(id.diameter), id.archive);
        const SaveSummary saved = store.SaveReadout(CliReadContext(o, s.Started()),
                                                    Trim(s.id().serial), daily, result.failed,
                                                    result.readings);
        s.Progress(Format("saved to the history: %d new, %d already held, %d changed",
                          saved.added, saved.unchanged, saved.changed));
    });
    if (lost) std::rethrow_exception(lost);
    if (result.failed > 0) {
        // The table shows a failed reading as the last accepted value carried forward, which
        // reads like a quiet hour; the exit code tells them apart.
        c.err << "dkfstat-cli: " << result.failed << " reading(s) got no answer\n";
        if (rc == kExitOk) rc = kExitNoAnswer;
    }
    return rc;
}

int RunCommand(const CliCommand& cmd, const CliContext& c) {
    const Options& o = c.o;
    try {
        if (cmd.run) return cmd.run(c);
        if (o.fromHistory) return ReportFromHistory(c);
        CheckTargets(o, c.printing.printer.get());
        CliSession s(o, c.err, c.printing.printer, c.printing.clipboard);
        s.Connect();
        const int rc = cmd.onMeter(s, c);
        s.Close();
        return rc;
    } catch (const UsageError& e) {
        c.err << "dkfstat-cli: " << e.what() << "\n";
        return kExitUsage;
    } catch (const BadTarget& e) {
        c.err << "dkfstat-cli: " << e.what() << "\n";
        return kExitUsage;
    } catch (const NoAnswer& e) {
        c.err << "dkfstat-cli: " << e.what() << "\n";
        return kExitNoAnswer;
    } catch (const EComPort& e) {
        c.err << "dkfstat-cli: " << o.port << ": " << e.what() << "\n";
        return kExitPort;
    } catch (const std::exception& e) {
        c.err << "dkfstat-cli: " << e.what() << "\n";
        return kExitNoAnswer;
    }
}

}  // namespace

const std::vector<CliCommand>& CliCommands() {
    constexpr unsigned kMeter = kCliLinkOptions | kCliAddress | kCliStore;
    static const std::vector<CliCommand> kCommands = {
        {"ports", "list the serial ports present",
         "Lists the serial ports present on this machine, with maker, product and serial\n"
         "number of USB adapters.\n",
         0, Ports, nullptr},
        {"identify", "serial number, nominal diameter and archive presence of the meter",
         "Prints the meter's serial number, nominal diameter and archive.\n", kMeter, nullptr,
         Identify},
        {"current", "the five current values (volumes, operating time, flow)",
         "Prints the meter's five current values, one every two seconds.\n", kMeter, nullptr,
         Current},
        {"month", "one month of daily archive readings from --date at --hour",
         "Reads one month of daily archive records into the table.\n",
         kMeter | kCliPeriodOptions | kCliFormat, nullptr, ReadArchive},
        {"day", "one day of hourly archive readings from --date at --hour",
         "Reads one day of hourly archive records into the table.\n",
         kMeter | kCliPeriodOptions | kCliFormat, nullptr, ReadArchive},
        {"report", "a readout followed by the report of delivered water",
         "Reads the archive, then makes the report of delivered water: as text on stdout\n"
         "(pages separated by a form feed), into a PDF file, or on a printer.\n",
         kMeter | kCliPeriodOptions | kCliReportOptions, nullptr, ReadArchive},
        {"scan", "identify every address 1-31 and list the meters that answered",
         "Identifies every address 1-31 and lists the meters that answered.\n", kMeter, nullptr,
         Scan},
        {"history", "the meters and records held in the history store, or an export of them",
         "Without --serial, lists the meters the history store holds and the span of their\n"
         "records. With --serial, prints the meter's records, one row per record: date, hour,\n"
         "accumulated volume (m3), volume since the previous row (m3), operating hours and\n"
         "minutes, as the meter sent them.\n",
         kCliStore | kCliHistoryQuery | kCliFormat, HistoryCommand, nullptr},
        {"fleet", "read every meter of a list of sites into the history store",
         "Reads the sites of a TOML file: sites on different ports at the same time, those on\n"
         "one port one after another; a failed site is tried again later in the run. Prints a\n"
         "summary; exit code 0 when every site succeeded, 1 otherwise.\n",
         kCliStore | kCliFleet, FleetCommand, nullptr},
    };
    return kCommands;
}

const CliCommand* FindCliCommand(const std::string& name) {
    for (const CliCommand& c : CliCommands()) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
           const CliPrinting& printing) {
    const CliParse parsed = ParseCliArgs(args);
    if (!parsed.error.empty()) {
        err << "dkfstat-cli: " << parsed.error << "\n\n" << CliUsage();
        return kExitUsage;
    }
    const Options& o = parsed.options;
    const CliCommand* cmd = FindCliCommand(o.command);
    int rc = kExitOk;
    if (o.help) {
        out << (cmd ? CliCommandHelp(*cmd) : CliUsage());
    } else {
        rc = RunCommand(*cmd, CliContext{o, out, err, printing});
    }
    // Output that never arrived is a failure, whatever the meter said.
    errno = 0;
    out.flush();
    if (!out) {
        const int code = errno;
        err << "dkfstat-cli: cannot write the output" << (code ? ": " : "")
            << (code ? std::strerror(code) : "") << "\n";
        return rc == kExitOk ? kExitNoAnswer : rc;
    }
    return rc;
}

}  // namespace dkf
