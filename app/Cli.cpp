#include "app/Cli.h"

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "app/HeadlessForm.h"
#include "app/TraceLog.h"
#include "app/Unit1.h"
#include "meter/Identify.h"
#include "output/Printing.h"
#include "output/Report.h"
#include "output/ReportDocument.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "platform/PortList.h"
#include "platform/Printer.h"
#include "platform/SysUtils.h"

namespace dkf {
namespace {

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
    "exit codes: 0 success, 1 meter did not answer, 2 usage error, 3 port error\n";

const char* const kLinkOptions =
    "  --port PORT        serial port: a name from 'ports' (ttyUSB0) or a device path\n"
    "  --address N        RS-485 address of the meter, 1-31 (default 1)\n"
    "  --link KIND        none: the meter is on the line (default); modem: a modem link is\n"
    "                     already up; or a telephone number (+7 and ten digits) to dial\n"
    "  --trace FILE       append every byte sent and received to FILE\n"
    "  --quiet            no progress messages on stderr\n";

const char* const kPeriodOptions =
    "  --date YYYY-MM-DD  start date of the period (default: today)\n"
    "  --hour H           start hour, 0-23 (default 0)\n"
    "  --reverse          reverse flow (default: direct)\n";

struct Options {
    std::string command;
    std::string port;
    int address = 1;
    std::string link = "none";
    std::string trace;
    bool quiet = false;
    std::optional<TDateTime> date;
    int hour = 0;
    bool reverse = false;
    std::string format = "text";
    std::string kind = "month";
    std::string pdf;
    std::optional<std::string> printer;  // empty name: the default printer
    bool help = false;
};

class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class NoAnswer : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string CommandHelp(const std::string& cmd) {
    std::string h = "usage: dkfstat-cli " + cmd;
    if (cmd == "ports") {
        return h +
               "\n\nLists the serial ports present on this machine, with maker, product and "
               "serial\n"
               "number of USB adapters.\n";
    }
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

int ParseInt(const std::string& opt, const std::string& v, int lo, int hi) {
    Integer n = 0;
    if (!TryStrToInt(v, n) || n < lo || n > hi) {
        throw UsageError(opt + " wants a whole number from " + std::to_string(lo) + " to " +
                         std::to_string(hi) + ", not '" + v + "'");
    }
    return n;
}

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
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
            return args[++i];
        };
        const bool readout = o.command == "month" || o.command == "day" || o.command == "report";
        if (a == "--help" || a == "-h") {
            o.help = true;
        } else if (o.command == "ports") {
            throw UsageError("'ports' takes no option " + a);
        } else if (a == "--port") {
            o.port = value();
        } else if (a == "--address") {
            o.address = ParseInt(a, value(), 1, 31);
        } else if (a == "--link") {
            o.link = value();
            if (o.link != "none" && o.link != "modem" && o.link.find("+7") == std::string::npos) {
                throw UsageError(
                    "--link wants none, modem or a telephone number beginning "
                    "with +7, not '" +
                    o.link + "'");
            }
        } else if (a == "--trace") {
            o.trace = value();
        } else if (a == "--quiet") {
            o.quiet = true;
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
        } else if (o.command == "report" && a == "--printer") {
            o.printer = (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) ? args[++i] : "";
        } else {
            throw UsageError("unknown option '" + a + "' for '" + o.command + "'");
        }
    }
    if (!o.help && o.command != "ports" && o.port.empty()) throw UsageError("--port is required");
    if (!o.pdf.empty() && o.printer) throw UsageError("--pdf and --printer exclude each other");
    return o;
}

size_t DisplayWidth(const std::string& s) {
    size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

std::vector<std::vector<std::string>> GridRows(const TStringGrid& g) {
    std::vector<std::vector<std::string>> rows;
    for (int r = 0; r < g.RowCount(); ++r) {
        std::vector<std::string> row;
        for (int c = 0; c < g.ColCount(); ++c) row.push_back(g.Cells(c, r));
        rows.push_back(std::move(row));
    }
    return rows;
}

// The session: the window's state on a headless pump, connected to the meter.
class Session {
public:
    Session(const Options& o, std::ostream& err) : o_(o), err_(err) {
        TForm1& f = app_.form();
        f.FormCreate(&f);
        // A start-up step that failed (an unreadable phone book) is worth a word, not the run.
        for (const std::string& e : app_.loop().ShownErrors()) {
            err_ << "dkfstat-cli: " << e << "\n";
        }
        app_.loop().ClearShownErrors();
        if (!o.trace.empty()) {
            trace_ = std::make_unique<TraceLog>(o.trace);
            trace_->Attach(*f.BComPort1);
        }
        if (!o.quiet) f.e1_DATA.AddObserver([this, &f] { Progress(f.e1_DATA.Text()); });
    }

    ~Session() {
        try {
            form().btnDisconnectClick(&form());
        } catch (const std::exception& e) {
            err_ << "dkfstat-cli: " << e.what() << "\n";
        }
    }

    TForm1& form() { return app_.form(); }

    void Progress(const std::string& text) {
        if (text.empty() || text == last_) return;
        last_ = text;
        err_ << text << "\n";
    }

    // Opens the link and identifies the meter, as the Connect button does.
    void Connect() {
        TForm1& f = form();
        f.cbPort.SetText(o_.port);
        f.telefon.SetText(o_.link == "none"    ? "нет модема"
                          : o_.link == "modem" ? "модем"
                                               : o_.link);
        f.UpDown1.SetPosition(o_.address);
        f.e_Nomer.SetText(std::to_string(o_.address));
        f.btnConnectClick(&f);
        const bool dialed = o_.link != "none" && o_.link != "modem";
        if (!f.BComPort1->Connected() || (dialed && !flag_GSM)) {
            throw NoAnswer("the modem link could not be made: " + f.e1_DATA.Text());
        }
        if (f.nomerdkf.Text() == "0000") {
            throw NoAnswer("the meter at address " + std::to_string(o_.address) +
                           " did not answer");
        }
    }

    void SetPeriod() {
        TForm1& f = form();
        f.DateTimePicker1.SetDate(o_.date ? *o_.date : dkf::Date());
        f.DateTimePicker1CloseUp(&f);
        f.UpDown5.SetPosition(o_.hour);
        f.cas_poyas.SetText(std::to_string(o_.hour));
        f.DateTimePicker1Change(&f);
        (o_.reverse ? f.RadioButton2 : f.RadioButton1).SetChecked(true);
    }

    void Readout(bool daily) {
        TForm1& f = form();
        int observer = 0;
        if (!o_.quiet) {
            observer =
                f.e_DATA.AddObserver([this, &f] { Progress("чтение записи " + f.e_DATA.Text()); });
        }
        (daily ? f.ButtonS : f.ButtonM).Click();
        if (observer) f.e_DATA.RemoveObserver(observer);
    }

private:
    const Options& o_;
    std::ostream& err_;
    std::unique_ptr<TraceLog> trace_;  // outlives the window, whose port writes into it
    HeadlessForm app_;
    std::string last_;
};

int Identify(Session& s, std::ostream& out) {
    TForm1& f = s.form();
    out << "address  " << ai << "\n";
    out << "serial   " << Trim(f.nomerdkf.Text()) << "\n";
    out << "diameter " << Trim(f.diameter.Text()) << (Trim(f.diameter.Text()).empty() ? "" : " mm")
        << "\n";
    out << "archive  " << (f.e_DATA.Text() == "DKF с архивом" ? "yes" : "no") << "\n";
    return kExitOk;
}

int Current(Session& s, std::ostream& out) {
    TForm1& f = s.form();
    int failures = 0;
    int shown = 0;
    f.Disp.AddObserver([&] {
        const std::string& t = f.Disp.Text();
        if (t.empty()) return;
        out << t << std::endl;
        ++shown;
        if (t.rfind("Ошибка в данных", 0) == 0) ++failures;
    });
    f.Button1Click(&f);
    return shown > 0 && failures == shown ? kExitNoAnswer : kExitOk;
}

int Scan(Session& s, std::ostream& out) {
    TForm1& f = s.form();
    int found = 0;
    for (int address = 1; address <= 31; ++address) {
        f.UpDown1.SetPosition(address);
        f.e_Nomer.SetText(std::to_string(address));
        DKF_Nomer();
        if (f.nomerdkf.Text() == "0000") continue;
        ++found;
        out << "address " << address << ": serial " << Trim(f.nomerdkf.Text()) << ", DN "
            << Trim(f.diameter.Text()) << ", "
            << (f.e_DATA.Text() == "DKF с архивом" ? "with archive" : "no archive") << "\n";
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

int Report(Session& s, const Options& o, std::ostream& out) {
    TForm1& f = s.form();
    if (o.pdf.empty() && !o.printer) {
        const ReportDocument doc = MakeReport(ReportInputsFromForm(f));
        for (size_t p = 0; p < doc.pages.size(); ++p) {
            if (p) out << '\f';
            for (const std::string& line : doc.pages[p]) out << line << "\n";
        }
        return kExitOk;
    }
    if (!o.pdf.empty()) {
        SetReportPdfPath(o.pdf);
    } else if (!o.printer->empty()) {
        const auto names = Printer().Printers();
        const auto it = std::find(names.begin(), names.end(), *o.printer);
        if (it == names.end()) throw UsageError("no printer named '" + *o.printer + "'");
        Printer().SetPrinterIndex(static_cast<int>(it - names.begin()));
    }
    f.Button2Click(&f);
    return kExitOk;
}

}  // namespace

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
            const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                               (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
            if (!quote) {
                out += cell;
                continue;
            }
            out += '"';
            for (char ch : cell) {
                if (ch == '"') out += '"';
                out += ch;
            }
            out += '"';
        }
        out += "\r\n";
    }
    return out;
}

std::string TableAsJson(const std::vector<std::vector<std::string>>& rows) {
    auto quoted = [](const std::string& s) {
        std::string q = "\"";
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
        out += r + 1 < rows.size() ? "],\n" : "]\n";
    }
    return out + "]\n";
}

int RunCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    Options o;
    try {
        o = Parse(args);
    } catch (const UsageError& e) {
        err << "dkfstat-cli: " << e.what() << "\n\n" << kUsage;
        return kExitUsage;
    }
    if (o.help) {
        out << (o.command.empty() ? kUsage : CommandHelp(o.command));
        return kExitOk;
    }
    try {
        if (o.command == "ports") {
            std::vector<std::string> ports;
            EnumComPorts(ports);
            for (const auto& p : ports) {
                const std::string about = DescribeSerialPort(SerialPortRoot(), p);
                out << p << (about.empty() ? "" : "  " + about) << "\n";
            }
            return kExitOk;
        }
        Session s(o, err);
        s.Connect();
        if (o.command == "identify") return Identify(s, out);
        if (o.command == "current") return Current(s, out);
        if (o.command == "scan") return Scan(s, out);
        s.SetPeriod();
        const bool daily = o.command == "day" || (o.command == "report" && o.kind == "day");
        s.Readout(daily);
        if (o.command == "report") return Report(s, o, out);
        PrintTable(GridRows(s.form().StringGrid1), o.format, out);
        return kExitOk;
    } catch (const UsageError& e) {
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

}  // namespace dkf
