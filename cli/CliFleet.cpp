// The fleet command: every site of a sites file read into the history store, one session per
// port, sites of a port one after another, failed sites tried again later in the run.
#include <atomic>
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
#include <tuple>

#include "cli/AlarmCommand.h"
#include "cli/CliCommand.h"
#include "cli/CliSession.h"
#include "fleet/Fleet.h"
#include "history/Alarms.h"
#include "history/HistoryStore.h"
#include "output/Printing.h"
#include "output/ReportDocument.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include "serial/ComTypes.h"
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
    Integer records = 0;  // volume readings that were answered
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
    std::set<std::string> gapsCounted;  // meters whose gaps are in gapsBefore
    Integer gapsLeft = 0;
    Integer lost = 0;
    bool stopped = false;    // a stop ended the run before the site was read whole
    int reportsSkipped = 0;  // readouts with no answered reading: no report made
    // Alarms raised and cleared after the site was read, and alarm commands that failed.
    std::vector<std::string> raised;
    Integer cleared = 0;
    std::vector<std::string> commandFailures;
    std::map<std::string, Integer> failures;  // by kind (FailureKinds), over all tries
    bool counted = false;                     // the failure ending this try is counted already
    // By address: the serial number identified there and the hours newly stored of it.
    std::map<int, std::pair<std::string, Integer>> perMeter;
};

class Fleet {
public:
    Fleet(const CliContext& c, FleetFile file) : c_(c), file_(std::move(file)) {
        outcomes_.resize(file_.sites.size());
        if (c.o.retries) file_.retries = *c.o.retries;
        if (c.o.parallel) file_.parallel = *c.o.parallel;
        if (!c.o.alarmCommand.empty()) file_.alarmCommand = c.o.alarmCommand;
        mqtt_ = StartMqtt(c, file_.mqtt);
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
        // At most `parallel` ports at once, the others queued in the file's order: a thread and
        // a store connection per port would not bound what a long list of sites takes.
        std::atomic<size_t> next{0};
        const auto work = [&] {
            // This thread's connection, for every port it reads.
            std::unique_ptr<HistoryStore> store;
            for (size_t k = next++; k < ports.size() && !Stopped(); k = next++) {
                RunPort(byPort.at(ports[k]), store);
            }
        };
        std::vector<std::thread> threads;
        const size_t workers = std::min(ports.size(), static_cast<size_t>(file_.parallel));
        for (size_t w = 0; w < workers; ++w) threads.emplace_back(work);
        for (std::thread& t : threads) t.join();
        bool reportsOk = true;
        if (!c_.o.reportDir.empty() && Stopped()) {
            // A stop wants the lines free and the program gone; reports are made on the next run.
            c_.err << "dkfstat-cli: no reports: the run was stopped\n";
        } else if (!c_.o.reportDir.empty()) {
            reportsOk = MakeReports();
        }
        // Sent before the summary, which says what the server stored.
        const bool syncOk = file_.sync.conninfo.empty() || Sync();
        PrintSummary();
        const bool metricsOk = c_.o.metrics.empty() || WriteMetrics();
        // A broker that failed is warned of; the run's result is the readout's.
        PublishToMqtt(c_, mqtt_.get());
        const bool allOk = std::all_of(outcomes_.begin(), outcomes_.end(),
                                       [](const SiteOutcome& s) { return s.ok; });
        if (!allOk || !reportsOk || !metricsOk || !syncOk) return kExitNoAnswer;
        const bool raised = std::any_of(outcomes_.begin(), outcomes_.end(),
                                        [](const SiteOutcome& s) { return !s.raised.empty(); });
        return raised ? kExitAlarms : kExitOk;
    }

private:
    bool Stopped() const { return StopRequested(c_); }

    void Say(const FleetSite& site, const std::string& text) {
        if (c_.o.quiet) return;
        std::lock_guard<std::mutex> lock(sayMutex_);
        // What a site says may carry its name or port, or a device's words.
        c_.err << "[" << PrintableName(site.name) << "] " << PrintableName(text) << std::endl;
    }

    // The sites of one port, one after another; a failed one goes to the back of the queue
    // and is not tried again before its delay is over.
    void RunPort(const std::vector<size_t>& sites, std::unique_ptr<HistoryStore>& store) {
        struct Due {
            size_t site;
            Clock::time_point notBefore;
        };
        std::deque<Due> queue;
        for (size_t i : sites) queue.push_back({i, Clock::now()});
        while (!queue.empty()) {
            if (Stopped()) return;
            // The first site that is due, else wait for the earliest.
            const auto due = std::find_if(queue.begin(), queue.end(), [](const Due& d) {
                return d.notBefore <= Clock::now();
            });
            if (due == queue.end()) {
                const auto earliest = std::min_element(
                    queue.begin(), queue.end(),
                    [](const Due& a, const Due& b) { return a.notBefore < b.notBefore; });
                // In steps, so that a stop is not kept waiting for a retry's delay.
                std::this_thread::sleep_until(
                    std::min(earliest->notBefore, Clock::now() + std::chrono::milliseconds(100)));
                continue;
            }
            const size_t index = due->site;
            queue.erase(due);
            const FleetSite& site = file_.sites[index];
            SiteOutcome& out = outcomes_[index];
            ++out.tries;
            try {
                if (!store) {
                    store = std::make_unique<HistoryStore>(HistoryPath(c_.o), 5000,
                                                           HistoryStore::Access::WriteChecked);
                }
                RunSite(site, *store, out);
            } catch (const EComPort& e) {
                out.ok = false;
                out.why = PortErrorText(e, site.port);
                if (!out.counted) ++out.failures["link"];
            } catch (const HistoryError& e) {
                out.ok = false;
                out.why = e.what();
                ++out.failures["store"];
            } catch (const std::exception& e) {
                out.ok = false;
                out.why = e.what();
                if (!out.counted) ++out.failures["link"];
            }
            // A stop cuts reads short: what they did not store is no meter's silence.
            if (!Stopped()) Alarms(site, store.get(), out);
            // The site's meters to the broker at once; what fails goes at the end of the run.
            if (mqtt_ && store) {
                try {
                    mqtt_->PublishMeters(*store, out.meters);
                } catch (const std::exception&) {
                }
            }
            if (out.ok) {
                Say(site, "done: " + std::to_string(out.records) + " new hour(s)");
                continue;
            }
            if (out.stopped) {
                Say(site, "stopped: " + std::to_string(out.records) + " new hour(s)");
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

    // The site's meters judged on what the store now holds, a failed try too (a meter that no
    // longer answers goes stale); the alarm command told of each alarm raised or cleared.
    void Alarms(const FleetSite& site, HistoryStore* store, SiteOutcome& out) {
        if (!store) return;
        const TDateTime now = c_.env.now ? c_.env.now() : Now();
        std::vector<std::string> serials = out.meters;
        for (const int address : site.addresses) {
            try {
                const std::optional<std::string> known = store->SerialAt(site.port, address);
                if (known && std::find(serials.begin(), serials.end(), *known) == serials.end())
                    serials.push_back(*known);
            } catch (const HistoryError&) {
            }
        }
        // The days this run could have stored; a month site reads a fixed month, it is never
        // stale for not reading later ones.
        const TDateTime firstDay =
            site.month ? *site.month : DaysKept(now, site.depthDays, site.since).first;
        for (const std::string& serial : serials) {
            std::vector<AlarmEvent> events;
            try {
                events = EvaluateAlarms(*store, serial, site.alarms, HourNumberAt(firstDay), now,
                                        !site.month);
            } catch (const std::exception& e) {
                Say(site, "meter " + serial + ": alarms not judged: " + e.what());
                continue;
            }
            for (const AlarmEvent& e : events) {
                const std::string what = e.alarm.rule + " " + AlarmHourText(e.alarm.firstHour) +
                                         (e.raised ? "" : " - " + AlarmHourText(e.alarm.lastHour));
                Say(site, "meter " + serial + ": alarm " + (e.raised ? "raised: " : "cleared: ") +
                              what);
                if (e.raised) {
                    out.raised.push_back(serial + " " + e.alarm.rule);
                } else {
                    ++out.cleared;
                }
                if (file_.alarmCommand.empty()) continue;
                const std::string why = RunAlarmCommand(
                    file_.alarmCommand,
                    AlarmJson(e.alarm, e.raised ? "raised" : "cleared", site.name) + "\n",
                    file_.alarmTimeout);
                if (!why.empty()) {
                    out.commandFailures.push_back(why);
                    Say(site, "alarm command " + file_.alarmCommand + ": " + why);
                }
            }
        }
    }

    void RunSite(const FleetSite& site, HistoryStore& store, SiteOutcome& out) {
        out.ok = false;
        out.stopped = false;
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
        o.replyTimeoutMs = site.replyTimeoutMs;
        o.connectTimeoutS = site.connectTimeoutS;
        o.quiet = true;
        // The session's own words go nowhere: the fleet says its own.
        std::ostringstream sessionOut, sessionErr;
        CliProgress quiet(sessionErr, false);
        const CliPrinting none;
        const CliContext context{o, sessionOut, sessionErr, none, c_.env, quiet};
        const bool direct = site.link.kind == LinkChoice::Kind::None;
        Say(site, "connecting to " + site.port + (direct ? "" : " (" + site.link.Text() + ")"));
        CliSession s(context);
        try {
            s.Connect();
        } catch (const std::exception&) {
            // A line that is up but whose first meter is silent is the meter's failure.
            ++out.failures[s.line().Connected() ? "meter" : "link"];
            out.counted = true;
            throw;
        }
        const ReadContext how{"fleet", site.port, site.link.Text(), 0, s.Started(), 0};
        std::vector<std::string> failures;
        const TDateTime now = c_.env.now ? c_.env.now() : Now();
        bool firstMeter = true;
        for (const int address : site.addresses) {
            if (Stopped()) break;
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
            out.perMeter[address].first = serial;
            std::vector<std::pair<TDateTime, bool>> plan;  // start, daily
            // Not a structured binding: clang 14 lets no lambda capture one.
            const std::pair<TDateTime, TDateTime> kept = DaysKept(now, site.depthDays, site.since);
            const TDateTime firstDay = kept.first, lastDay = kept.second;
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
                // Counted before a meter's first readout in the run, whichever try it is.
                if (out.gapsCounted.insert(serial).second)
                    out.gapsBefore = out.gapsBefore.value_or(0) + gapHours();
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
                if (Stopped()) break;
                s.SetPeriodAt(start);
                std::exception_ptr lost = s.Readout(daily);
                ReadoutResult r = s.readout().Result();
                at.readoutStarted = r.started;
                const SaveSummary saved =
                    store.SaveReadout(at, serial, daily, r.failed, r.readings);
                out.records += saved.hours;
                out.perMeter[address].second += saved.hours;
                const Integer answered = static_cast<Integer>(std::count_if(
                    r.readings.begin(), r.readings.end(),
                    [](const ArchiveReading& x) { return x.volume; }));
                if (site.reverse && !lost && !r.carrierLost) {
                    // The same period in the reverse flow: its records are the same hours.
                    o.reverse = true;
                    lost = s.Readout(daily);
                    o.reverse = false;
                    const ReadoutResult back = s.readout().Result();
                    at.readoutStarted = back.started;
                    store.SaveReadout(at, serial, daily, back.failed, back.readings);
                    r.failed += back.failed;
                    r.carrierLost = back.carrierLost;
                }
                out.readouts.push_back({serial, daily, start, answered});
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
        // A stop cuts the site short: what was read is stored, the rest is for the next run.
        out.stopped = Stopped();
        out.ok = failures.empty() && !out.stopped;
        if (!failures.empty()) {
            out.why = failures.front();
            for (size_t i = 1; i < failures.size(); ++i) out.why += "; " + failures[i];
        }
    }

    // The reports of the periods read, as PDF, made from the store once every line is free: one
    // per meter and month (or day), each once its period is over. A report already written is
    // kept as it is.
    bool MakeReports() {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(c_.o.reportDir, ec);
        const std::shared_ptr<TPrinter> printer = c_.printing.printer;
        if (!printer) {
            c_.err << "dkfstat-cli: no reports: this program was started without printing\n";
            return false;
        }
        const TDateTime today = DateOf(c_.env.now ? c_.env.now() : Now());
        // Site, meter and the period's first day, each once, in the order read.
        std::vector<std::tuple<size_t, std::string, TDateTime>> periods;
        const auto add = [&](size_t site, const std::string& serial, TDateTime start) {
            const auto p = std::make_tuple(site, serial, start);
            if (std::find(periods.begin(), periods.end(), p) == periods.end()) periods.push_back(p);
        };
        for (size_t i = 0; i < outcomes_.size(); ++i) {
            for (const TakenReadout& t : outcomes_[i].readouts) {
                Word y = 0, m = 0, d = 0;
                DecodeDate(t.start, y, m, d);
                const TDateTime monthStart = EncodeDate(y, m, 1);
                if (!file_.dailyReports) {
                    if (IncMonth(monthStart, 1) <= today) add(i, t.serial, monthStart);
                } else if (t.daily) {
                    add(i, t.serial, DateOf(t.start));
                } else {
                    for (TDateTime day = DateOf(t.start);
                         day < IncMonth(monthStart, 1) && day < today; day = IncDay(day, 1))
                        add(i, t.serial, day);
                }
            }
        }
        TMemoryClipboard clipboard;
        bool ok = true;
        const HistoryStore store(HistoryPath(c_.o), 5000, HistoryStore::Access::Read);
        for (const auto& [site, serial, start] : periods) {
            Word y = 0, m = 0, d = 0;
            DecodeDate(start, y, m, d);
            const std::string name = FileNamePart(file_.sites[site].name);
            const std::string pdf = (fs::path(c_.o.reportDir) /
                                     (name + "-" + serial +
                                      (file_.dailyReports ? Format("-%04u-%02u-%02u.pdf", y, m, d)
                                                          : Format("-%04u-%02u.pdf", y, m))))
                                        .string();
            if (fs::exists(fs::symlink_status(pdf, ec))) {
                if (!c_.o.quiet) c_.err << "report: " << PrintableName(pdf) << " exists: kept\n";
                continue;
            }
            // A report of nothing but zeros would read as a period without flow. (No lambda
            // captures a structured binding: clang 14.)
            const size_t siteIndex = site;
            const auto skip = [&] {
                ++outcomes_[siteIndex].reportsSkipped;
                if (!c_.o.quiet) {
                    c_.err << "report skipped: " << PrintableName(pdf)
                           << ": no reading of the period answered\n";
                }
            };
            try {
                Integer missing = 0;
                std::optional<ReadoutResult> read;
                try {
                    read = ReadoutFromHistory(store, serial, file_.dailyReports, start, 0, true,
                                              missing);
                } catch (const NoAnswer&) {
                    // Nothing of the period was stored: every reading failed.
                }
                if (!read || std::none_of(read->readings.begin(), read->readings.end(),
                                          [](const ArchiveReading& x) { return x.volume; })) {
                    skip();
                    continue;
                }
                const ReadoutResult& r = *read;
                Options o;
                o.pdf = pdf;
                o.quiet = true;
                std::ostringstream none;
                CliProgress quiet(none, false);
                WriteReport(ReportInputsFrom(r, serial, true), *printer, clipboard,
                            CliContext{o, none, none, c_.printing, c_.env, quiet});
                if (!c_.o.quiet) c_.err << "report: " << PrintableName(pdf) << "\n";
            } catch (const std::exception& e) {
                c_.err << "dkfstat-cli: report " << PrintableName(pdf) << ": " << e.what() << "\n";
                ok = false;
            }
        }
        return ok;
    }

    // What the run stored (and what earlier runs could not send) to the central database. A
    // stop cancels it: the summary says so, and the next run sends it.
    bool Sync() {
        try {
            HistoryStore store(HistoryPath(c_.o), 5000, HistoryStore::Access::WriteChecked);
            syncLine_ = "sync: " + SyncSummaryText(
                                       SyncToServer(store, ServerSettingsOf(c_, file_.sync)));
            return true;
        } catch (const SyncStopped&) {
            syncLine_ = "sync: stopped";
            return false;
        } catch (const std::exception& e) {
            c_.err << "dkfstat-cli: not sent to the database server: " << e.what() << "\n";
            syncLine_ = "sync: failed";
            return false;
        }
    }

    // The run's health for the monitoring's textfile collector.
    bool WriteMetrics() {
        FleetMetrics m;
        m.seconds = std::chrono::duration<double>(Clock::now() - started_).count();
        const TDateTime now = c_.env.now ? c_.env.now() : Now();
        m.finished = UtcNanoseconds(now).value_or(0) / 1000000000;
        std::unique_ptr<const HistoryStore> store;
        try {
            store = std::make_unique<const HistoryStore>(HistoryPath(c_.o), 5000,
                                                         HistoryStore::Access::Read);
        } catch (const HistoryError&) {
            // The meters' serial numbers and newest records are left out.
        }
        for (size_t i = 0; i < outcomes_.size(); ++i) {
            const SiteOutcome& s = outcomes_[i];
            const FleetSite& site = file_.sites[i];
            SiteMetrics sm{site.name, s.ok, s.tries > 0, s.records,
                           s.gapsBefore ? std::optional<Integer>(s.gapsLeft) : std::nullopt,
                           s.failures, {}};
            for (const int address : site.addresses) {
                MeterMetrics meter;
                meter.address = address;
                meter.ok = s.ok || s.done.count(address) > 0;
                if (const auto it = s.perMeter.find(address); it != s.perMeter.end()) {
                    meter.serial = it->second.first;
                    meter.records = it->second.second;
                }
                try {
                    if (meter.serial.empty() && store)
                        meter.serial = store->SerialAt(site.port, address).value_or("");
                    if (!meter.serial.empty() && store) {
                        if (const auto last = store->LastRecord(meter.serial)) {
                            const HourNumber h =
                                HourNumberOf(last->year, last->month, last->day, last->hour);
                            if (const auto ns = UtcNanoseconds(HourStart(h + 1)))
                                meter.lastRecord = *ns / 1000000000;
                        }
                    }
                } catch (const HistoryError&) {
                }
                sm.meters.push_back(std::move(meter));
            }
            m.sites.push_back(std::move(sm));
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
            std::string result = s.ok           ? "ok"
                                 : s.tries == 0 ? "not read: the run was stopped"
                                 : s.stopped    ? "stopped"
                                                : "failed: " + s.why;
            if (s.tries > 1) result += " (" + std::to_string(s.tries) + " tries)";
            std::string gaps = "-";
            if (s.gapsBefore) {
                const Integer left = std::min(s.gapsLeft, *s.gapsBefore);
                gaps = std::to_string(*s.gapsBefore - left) + " filled, " + std::to_string(left) +
                       " left";
            }
            if (s.lost) gaps += ", " + std::to_string(s.lost) + " lost";
            if (s.reportsSkipped) {
                result += "; " + std::to_string(s.reportsSkipped) +
                          " report(s) not made: no reading answered";
            }
            rows.push_back({PrintableName(file_.sites[i].name), meters.empty() ? "-" : meters,
                            std::to_string(s.records), gaps, PrintableName(result)});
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
        // Alarms below the table, only when there are any: the table stays as it was.
        for (size_t i = 0; i < outcomes_.size(); ++i) {
            const SiteOutcome& s = outcomes_[i];
            if (s.raised.empty() && s.cleared == 0 && s.commandFailures.empty()) continue;
            std::string line = file_.sites[i].name + ": ";
            if (!s.raised.empty()) {
                line += "alarms raised:";
                for (const std::string& a : s.raised) line += " " + a + ",";
                line.pop_back();
            }
            if (s.cleared) {
                line += std::string(s.raised.empty() ? "" : "; ") + std::to_string(s.cleared) +
                        " alarm(s) cleared";
            }
            if (!s.commandFailures.empty()) {
                line += "; alarm command failed " + std::to_string(s.commandFailures.size()) +
                        " time(s): " + s.commandFailures.front();
            }
            c_.out << line << "\n";
        }
        if (!syncLine_.empty()) c_.out << syncLine_ << "\n";
    }

    const CliContext& c_;
    FleetFile file_;
    std::vector<SiteOutcome> outcomes_;  // one per site; each written by its port's thread
    std::mutex sayMutex_;
    const Clock::time_point started_ = Clock::now();
    std::unique_ptr<MqttPublisher> mqtt_;
    std::string syncLine_;  // the sync's outcome, below the summary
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
    // The store is opened (made, or checked whole) before any line is: a store that cannot be
    // used, or is damaged, stops the run at once.
    { const HistoryStore store(HistoryPath(c.o)); }
    return Fleet(c, std::move(file)).Run();
}

}  // namespace dkf
