// The fleet command: every site of a sites file read into the history store, one session per
// port, sites of a port one after another, failed sites tried again later in the run.
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <ostream>
#include <sstream>
#include <thread>

#include "app/CliCommand.h"
#include "app/CliSession.h"
#include "app/Fleet.h"
#include "history/HistoryStore.h"
#include "output/Printing.h"
#include "output/ReportDocument.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "sinks/Influx.h"
#include "sinks/Metrics.h"
#include "sinks/PgSync.h"

namespace dkf {

namespace {

using Clock = std::chrono::steady_clock;

// A readout taken, for the reports made after the run.
struct TakenReadout {
    std::string serial;
    bool daily = false;
    TDateTime start = 0;
};

struct SiteOutcome {
    int tries = 0;
    bool ok = false;
    std::vector<std::string> meters;  // serial numbers read
    Integer records = 0;              // hours of the archive newly stored, over all tries
    std::string why;                  // of the last failure
    std::vector<TakenReadout> readouts;
    std::set<int> done;               // addresses read whole: not read again on a retry
    // Hours without a record inside the days kept, before the first try and now; hours that
    // the meters' rings no longer hold.
    std::optional<Integer> gapsBefore;
    Integer gapsLeft = 0;
    Integer lost = 0;
    std::map<std::string, Integer> failures;  // by kind (FailureKinds), over all tries
    bool counted = false;                     // the failure ending this try is counted already
};

class Fleet {
public:
    Fleet(const CliContext& c, FleetFile file) : c_(c), file_(std::move(file)) {
        outcomes_.resize(file_.sites.size());
        if (c.o.retries) file_.retries = *c.o.retries;
    }

    int Run() {
        // Sites grouped by port, in the order the file names them.
        std::vector<std::string> ports;
        std::map<std::string, std::vector<size_t>> byPort;
        for (size_t i = 0; i < file_.sites.size(); ++i) {
            const std::string& port = file_.sites[i].port;
            if (!byPort.count(port)) ports.push_back(port);
            byPort[port].push_back(i);
        }
        std::vector<std::thread> threads;
        for (const std::string& port : ports) {
            threads.emplace_back([this, sites = byPort[port]] { RunPort(sites); });
        }
        for (std::thread& t : threads) t.join();
        const bool reportsOk = c_.o.reportDir.empty() || MakeReports();
        PrintSummary();
        const bool metricsOk = c_.o.metrics.empty() || WriteMetrics();
        const bool syncOk = file_.syncUrl.empty() || Sync();
        const bool allOk = std::all_of(outcomes_.begin(), outcomes_.end(),
                                       [](const SiteOutcome& s) { return s.ok; });
        return allOk && reportsOk && metricsOk && syncOk ? kExitOk : kExitNoAnswer;
    }

private:
    void Say(const FleetSite& site, const std::string& text) {
        if (c_.o.quiet) return;
        std::lock_guard<std::mutex> lock(sayMutex_);
        c_.err << "[" << site.name << "] " << text << std::endl;
    }

    // The sites of one port, one after another; a failed one goes to the back of the queue
    // and is not tried again before its delay is over.
    void RunPort(std::vector<size_t> sites) {
        struct Due {
            size_t site;
            Clock::time_point notBefore;
        };
        std::deque<Due> queue;
        for (size_t i : sites) queue.push_back({i, Clock::now()});
        std::unique_ptr<HistoryStore> store;
        while (!queue.empty()) {
            // The first site that is due, else wait for the earliest.
            const auto due = std::find_if(queue.begin(), queue.end(), [](const Due& d) {
                return d.notBefore <= Clock::now();
            });
            if (due == queue.end()) {
                const auto earliest = std::min_element(
                    queue.begin(), queue.end(),
                    [](const Due& a, const Due& b) { return a.notBefore < b.notBefore; });
                std::this_thread::sleep_until(earliest->notBefore);
                continue;
            }
            const size_t index = due->site;
            queue.erase(due);
            const FleetSite& site = file_.sites[index];
            SiteOutcome& out = outcomes_[index];
            ++out.tries;
            try {
                if (!store) store = std::make_unique<HistoryStore>(HistoryPath(c_.o));
                RunSite(site, *store, out);
            } catch (const HistoryError& e) {
                out.ok = false;
                out.why = e.what();
                ++out.failures["store"];
            } catch (const std::exception& e) {
                out.ok = false;
                out.why = e.what();
                if (!out.counted) ++out.failures["link"];
            }
            if (out.ok) {
                Say(site, "done: " + std::to_string(out.records) + " new hour(s)");
                continue;
            }
            if (out.tries <= file_.retries) {
                Say(site, "failed: " + out.why +
                              Format("; tried again in %.0f s", file_.retryDelay));
                queue.push_back({index, Clock::now() + std::chrono::milliseconds(static_cast<long>(
                                                           file_.retryDelay * 1000))});
            } else {
                Say(site, "failed: " + out.why);
            }
        }
    }

    void RunSite(const FleetSite& site, HistoryStore& store, SiteOutcome& out) {
        out.ok = false;
        out.why.clear();
        out.gapsLeft = 0;  // of the meters read whole it is none
        out.counted = false;
        Options o;
        o.command = "fleet";
        o.port = site.port;
        o.link = site.link;
        // A retry begins at the first meter not yet read whole.
        const auto first = std::find_if(site.addresses.begin(), site.addresses.end(),
                                        [&](int a) { return !out.done.count(a); });
        if (first == site.addresses.end()) {
            out.ok = true;
            return;
        }
        o.address = *first;
        o.fast = site.fast || c_.o.fast;
        o.quiet = true;
        // The session's own words go nowhere: the fleet says its own.
        std::ostringstream sessionOut, sessionErr;
        CliProgress quiet(sessionErr, false);
        const CliPrinting none;
        const CliContext context{o, sessionOut, sessionErr, none, c_.env, quiet};
        Say(site, "connecting to " + site.port +
                      (site.link == "none" ? "" : " (" + site.link + ")"));
        CliSession s(context);
        try {
            s.Connect();
        } catch (const std::exception&) {
            // A line that is up but whose first meter is silent is the meter's failure.
            ++out.failures[s.line().Connected() ? "meter" : "link"];
            out.counted = true;
            throw;
        }
        const ReadContext how{"fleet", site.port, site.link, 0, s.Started(), 0};
        std::vector<std::string> failures;
        const TDateTime now = c_.env.now ? c_.env.now() : Now();
        bool firstMeter = true;
        for (const int address : site.addresses) {
            if (out.done.count(address)) continue;
            const Identification id =
                firstMeter ? s.id()
                           : s.line().DKF_Nomer(address, std::to_string(address), nullptr);
            firstMeter = false;
            if (!id.answered) {
                failures.push_back("the meter at address " + std::to_string(address) +
                                   " did not answer");
                ++out.failures["meter"];
                continue;
            }
            const std::string serial = Trim(id.serial);
            ReadContext at = how;
            at.address = address;
            at.site = site.name;
            store.SaveIdentification(at, serial, Trim(id.diameter), id.archive);
            if (std::find(out.meters.begin(), out.meters.end(), serial) == out.meters.end())
                out.meters.push_back(serial);
            std::vector<std::pair<TDateTime, bool>> plan;  // start, daily
            const auto [firstDay, lastDay] = DaysKept(now, site.depthDays, site.since);
            const HourNumber firstHour = HourNumberAt(firstDay);
            const HourNumber lastHour = HourNumberAt(lastDay) + 23;
            auto gapHours = [&] {
                Integer hours = 0;
                if (firstDay <= lastDay + 0.5) {
                    for (const HourSpan& g : store.Gaps(serial, firstHour, lastHour))
                        hours += static_cast<Integer>(g.Hours());
                }
                return hours;
            };
            if (site.month) {
                plan.emplace_back(*site.month, false);
            } else {
                if (out.tries == 1) out.gapsBefore = out.gapsBefore.value_or(0) + gapHours();
                // Hours older than the ring holds can never be read again: told once.
                if (const Integer lost = store.TakeNewlyLost(serial, firstHour)) {
                    out.lost += lost;
                    Say(site, "meter " + serial + ": " + std::to_string(lost) +
                                  " hour(s) without a record are older than the meter's archive "
                                  "holds: lost");
                }
                if (firstDay <= lastDay + 0.5) {
                    for (TDateTime d :
                         DaysToRead(store.Gaps(serial, firstHour, lastHour), firstDay, lastDay))
                        plan.emplace_back(d, true);
                }
            }
            size_t failedBefore = failures.size();
            for (const auto& [start, daily] : plan) {
                s.SetPeriodAt(start);
                const std::exception_ptr lost = s.Readout(daily);
                const ReadoutResult r = s.readout().Result();
                at.readoutStarted = r.started;
                const SaveSummary saved =
                    store.SaveReadout(at, serial, daily, r.failed, r.readings);
                out.records += saved.hours;
                out.readouts.push_back({serial, daily, start});
                Word y = 0, m = 0, d = 0;
                DecodeDate(start, y, m, d);
                const std::string period = daily ? Format("day %04u-%02u-%02u", y, m, d)
                                                 : Format("month %04u-%02u", y, m);
                Say(site, "meter " + serial + ": " + period + ": " +
                              std::to_string(saved.hours) + " new hour(s)" +
                              (r.failed ? ", " + std::to_string(r.failed) + " readings failed"
                                        : ""));
                if (lost) std::rethrow_exception(lost);
                // Nothing more answers on a dropped link: the try ends here.
                if (r.carrierLost) throw NoAnswer("the modem link dropped");
                if (r.failed) {
                    failures.push_back(std::to_string(r.failed) + " readings of meter " + serial +
                                       " failed");
                    ++out.failures["readings"];
                }
            }
            if (!site.month) {
                const Integer left = gapHours();
                out.gapsLeft += left;
                if (left > 0 && failures.size() == failedBefore) {
                    failures.push_back(std::to_string(left) + " hour(s) of meter " + serial +
                                       " still without a record");
                    ++out.failures["gaps"];
                }
            }
            if (failures.size() == failedBefore) out.done.insert(address);
        }
        s.Close();
        out.ok = failures.empty();
        if (!out.ok) {
            out.why = failures.front();
            for (size_t i = 1; i < failures.size(); ++i) out.why += "; " + failures[i];
        }
    }

    // Each readout's report as PDF, made from the store once every line is free.
    bool MakeReports() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(c_.o.reportDir, ec);
        const std::shared_ptr<TPrinter> printer = c_.printing.printer;
        if (!printer) {
            c_.err << "dkfstat-cli: no reports: this program was started without printing\n";
            return false;
        }
        TMemoryClipboard clipboard;
        bool ok = true;
        const HistoryStore store(HistoryPath(c_.o));
        for (size_t i = 0; i < outcomes_.size(); ++i) {
            for (const TakenReadout& t : outcomes_[i].readouts) {
                Word y = 0, m = 0, d = 0;
                DecodeDate(t.start, y, m, d);
                std::string name = file_.sites[i].name;
                for (char& ch : name) {
                    if (ch == '/' || ch == '\\' || static_cast<unsigned char>(ch) < 0x20) ch = '_';
                }
                const std::string pdf =
                    (fs::path(c_.o.reportDir) /
                     (name + "-" + t.serial +
                      (t.daily ? Format("-%04u-%02u-%02u.pdf", y, m, d)
                               : Format("-%04u-%02u.pdf", y, m))))
                        .string();
                try {
                    Integer missing = 0;
                    const ReadoutResult r =
                        ReadoutFromHistory(store, t.serial, t.daily, t.start, 0, true, missing);
                    Options o;
                    o.pdf = pdf;
                    o.quiet = true;
                    std::ostringstream none;
                    CliProgress quiet(none, false);
                    WriteReport(ReportInputsFrom(r, t.serial, true), *printer, clipboard,
                                CliContext{o, none, none, c_.printing, c_.env, quiet});
                    if (!c_.o.quiet) c_.err << "report: " << pdf << "\n";
                } catch (const std::exception& e) {
                    c_.err << "dkfstat-cli: report " << pdf << ": " << e.what() << "\n";
                    ok = false;
                }
            }
        }
        return ok;
    }

    // What the run stored (and what earlier runs could not send) to the central database.
    bool Sync() {
        try {
            HistoryStore store(HistoryPath(c_.o));
            const SyncSummary s = SyncToServer(store, file_.syncUrl, ReadingHostName());
            if (!c_.o.quiet) {
                c_.err << "sync: " << s.reads << " read(s), " << s.records
                       << " record value(s) sent\n";
            }
            return true;
        } catch (const std::exception& e) {
            c_.err << "dkfstat-cli: not sent to the database server: " << e.what() << "\n";
            return false;
        }
    }

    // The run's health for the monitoring's textfile collector.
    bool WriteMetrics() {
        FleetMetrics m;
        m.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        const TDateTime now = c_.env.now ? c_.env.now() : Now();
        m.finished = UtcNanoseconds(now).value_or(0) / 1000000000;
        for (size_t i = 0; i < outcomes_.size(); ++i) {
            const SiteOutcome& s = outcomes_[i];
            m.sites.push_back({file_.sites[i].name, s.ok, s.records, s.gapsLeft, s.failures});
        }
        try {
            WriteMetricsFile(c_.o.metrics, m);
            return true;
        } catch (const MetricsError& e) {
            c_.err << "dkfstat-cli: " << e.what() << "\n";
            return false;
        }
    }

    void PrintSummary() {
        // records: hours of the archive newly stored; gaps: hours without a record inside the
        // days kept that this run filled, and those left (and lost: older than the ring holds).
        std::vector<std::vector<std::string>> rows = {
            {"site", "meters", "records", "gaps", "result"}};
        for (size_t i = 0; i < outcomes_.size(); ++i) {
            const SiteOutcome& s = outcomes_[i];
            std::string meters;
            for (const std::string& m : s.meters) meters += (meters.empty() ? "" : " ") + m;
            std::string result = s.ok ? "ok" : "failed: " + s.why;
            if (s.tries > 1) result += " (" + std::to_string(s.tries) + " tries)";
            std::string gaps = "-";
            if (s.gapsBefore) {
                const Integer left = std::min(s.gapsLeft, *s.gapsBefore);
                gaps = std::to_string(*s.gapsBefore - left) + " filled, " + std::to_string(left) +
                       " left";
            }
            if (s.lost) gaps += ", " + std::to_string(s.lost) + " lost";
            rows.push_back({file_.sites[i].name, meters.empty() ? "-" : meters,
                            std::to_string(s.records), gaps, result});
        }
        // Texts left-aligned, the count right-aligned.
        std::vector<size_t> widths(rows[0].size(), 0);
        for (const auto& row : rows)
            for (size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], DisplayWidth(row[k]));
        for (const auto& row : rows) {
            std::string line;
            for (size_t k = 0; k < row.size(); ++k) {
                const std::string pad(widths[k] - DisplayWidth(row[k]), ' ');
                line += (k ? "  " : "") + (k == 2 ? pad + row[k] : row[k] + pad);
            }
            while (!line.empty() && line.back() == ' ') line.pop_back();
            c_.out << line << "\n";
        }
    }

    const CliContext& c_;
    FleetFile file_;
    std::vector<SiteOutcome> outcomes_;  // one per site; each written by its port's thread
    std::mutex sayMutex_;
    const Clock::time_point started_ = Clock::now();
};

}  // namespace

int FleetCommand(const CliContext& c) {
    FleetFile file;
    try {
        file = ReadFleetFile(c.o.sites);
    } catch (const FleetFileError& e) {
        throw BadTarget(e.what());
    }
    if (!c.o.metrics.empty()) {
        const std::filesystem::path dir =
            std::filesystem::absolute(c.o.metrics).parent_path();
        std::error_code ec;
        if (!std::filesystem::is_directory(dir, ec))
            throw BadTarget("--metrics: no directory " + dir.string());
    }
    // The store is opened (and made) before any line is: a store that cannot be used stops the
    // run at once.
    { const HistoryStore store(HistoryPath(c.o)); }
    return Fleet(c, std::move(file)).Run();
}

}  // namespace dkf
