// Fault soak: thousands of transactions of identifications and day readouts in one process
// against simulated meters on pseudo-terminals (a direct line and a dialed one), a fault drawn at
// random for every transaction. Every operation is checked: it ends within its bound, every cell
// is the meter's value or a failed reading (never another number), the totals agree with the
// rows, and the result says whether anything failed. Descriptors, threads and memory are compared
// before and after. Prints figures; asserts nothing about speed.
//
// Usage: bench_soak [TRANSACTIONS] [SEED]   (default 10000 transactions, seed 1)
//
// The sessions' clocks run ten times faster than real time, the simulator's fault delays are
// scaled to match, and the line takes a reply as soon as it is complete (fast mode).
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "archive/Readings.h"
#include "archive/Readout.h"
#include "meter/MeterLine.h"
#include "platform/Clipboard.h"
#include "platform/Clock.h"
#include "platform/DateUtils.h"
#include "platform/EventLoop.h"
#include "platform/Host.h"
#include "platform/Printer.h"
#include "platform/SysUtils.h"
#include "support/SimPty.h"

namespace {

using namespace std::chrono_literals;
using dkf::Integer;

constexpr double kSpeed = 10;  // session time per real time
constexpr const char* kNumber = "+79001234567";

enum Kind {
    kNone,
    kAlternate,
    kSilent,
    kMissing,
    kSplit,
    kEcho,
    kGarbage,
    kLate,
    kStall,
    kVanish,
    kCarrier,
    kKinds
};
const char* const kNames[kKinds] = {"none",  "alternate", "silent",      "missing",
                                    "split", "echo",      "garbage",     "late reply",
                                    "stall", "line gone", "carrier drop"};

struct Figures {
    long ops = 0, transactions = 0, failed = 0, wrong = 0, overBound = 0;
    double worst = 0;  // longest operation over its bound
};

long CountEntries(const char* dir) {
    long n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir)) ++n;
    return n;
}

long RssKb() {
    std::ifstream in("/proc/self/statm");
    long size = 0, resident = 0;
    in >> size >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

class Views final : public dkf::LineObserver, public dkf::ReadoutView {
public:
    std::string position;
    void StatusText(const std::string&) override {}
    void ElapsedTicks(Integer) override {}
    void ShowPosition(const std::string& text) override {
        position = text;
    }
    std::string PositionShown() override { return position; }
    void ShowCell(int, int, const std::string&) override {}
    void ShowRowCount(int) override {}
    bool DirectFlow() override { return true; }
};

// One meter line: the simulated line and a session on it.
class Session {
public:
    explicit Session(bool modem)
        : modem_(modem),
          loop_(dkf::MakeScaledClock(kSpeed), /*echoErrors=*/false),
          printer_(dkf::MakeNoPrinter()),
          host_{loop_, dkf::CommDevice(), *printer_, clipboard_},
          line_(host_, views_) {
        loop_.SetTickHandler([this] { line_.Timer_errorTimer(); });
        line_.SetFastMode(true);
    }
    ~Session() {
        Close();
        loop_.SetTickHandler({});
    }

    bool modem() const { return modem_; }
    dkf::MeterLine& line() { return line_; }
    dkf::HeadlessEventLoop& loop() { return loop_; }
    Views& views() { return views_; }
    dkftest::SimPty* sim() { return sim_.get(); }

    // A fresh simulated line when the last one went, the port open, the link up.
    bool Up(const std::function<void(dkftest::SimPty&)>& prepare) {
        if (!sim_) {
            dkftest::SimPty::Options o;
            o.modem = modem_;
            sim_ = std::make_unique<dkftest::SimPty>(o);
            sim_->sim().setDialDelay(std::chrono::milliseconds(150));
            prepare(*sim_);
        }
        try {
            if (!line_.Connected()) {
                if (!line_.OpenPort(sim_->path())) return false;
                line_.SetAddress(1);
                linked_ = false;
            }
            if (modem_ && (!linked_ || line_.CarrierLost())) {
                if (line_.Dial(kNumber) != dkf::DialOutcome::Connected) return false;
                line_.SetModemLink(true);
            }
            linked_ = true;
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    // The line is gone: what the program holds of it is let go.
    void Vanish() { sim_.reset(); }
    void Close() {
        try {
            if (line_.Connected()) line_.ClosePort();
        } catch (const std::exception&) {
        }
        linked_ = false;
    }

private:
    bool modem_;
    dkf::HeadlessEventLoop loop_;
    std::shared_ptr<dkf::TPrinter> printer_;
    dkf::TMemoryClipboard clipboard_;
    dkf::Host host_;
    Views views_;
    dkf::MeterLine line_;
    std::unique_ptr<dkftest::SimPty> sim_;
    bool linked_ = false;
};

class Soak {
public:
    explicit Soak(unsigned seed) : rng_(seed), seed_(seed) {}

    void Run(long target) {
        Session direct(false), dialed(true);
        // Warm-up: both lines up and a few operations, so that what is measured is steady.
        for (int i = 0; i < 4; ++i) Operation(i % 2 ? dialed : direct, false);
        const long fd0 = CountEntries("/proc/self/fd"), task0 = CountEntries("/proc/self/task");
        const long rss0 = RssKb();
        const auto start = std::chrono::steady_clock::now();
        long ops = 0;
        while (transactions_ < target) {
            Session& s = Pick(3) == 0 ? dialed : direct;
            Operation(s, true);
            ++ops;
            if (ops % 50 == 0) {
                std::fprintf(stderr, "%ld operations, %ld transactions\n", ops, transactions_);
            }
        }
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Both lines back to the state of the first measurement.
        direct.Up([this](dkftest::SimPty& p) { Prepare(p); });
        dialed.Up([this](dkftest::SimPty& p) { Prepare(p); });
        const long fd1 = CountEntries("/proc/self/fd"), task1 = CountEntries("/proc/self/task");
        const long rss1 = RssKb();

        std::printf("fault soak: %ld operations, %ld transactions in %.1f s (seed %u)\n", ops,
                    transactions_, wall, seed_);
        std::printf(
            "  session clock %.0fx real time, fast mode; hangs %ld, wrong cells %ld, "
            "operations over their bound %ld\n",
            kSpeed, hangs_, total_.wrong, total_.overBound);
        std::printf("\n  %-13s %8s %12s %8s %7s %14s\n", "fault", "ops", "transactions", "failed",
                    "wrong", "max time/bound");
        for (int k = 0; k < kKinds; ++k) {
            const Figures& f = byKind_[k];
            std::printf("  %-13s %8ld %12ld %8ld %7ld %13.0f%%\n", kNames[k], f.ops, f.transactions,
                        f.failed, f.wrong, f.worst * 100);
        }
        std::printf("  %-13s %8ld %12ld %8ld %7ld %13.0f%%\n", "all", total_.ops,
                    total_.transactions, total_.failed, total_.wrong, total_.worst * 100);
        std::printf(
            "\n  identifications %ld (%ld answered), readouts %ld (%ld readings), "
            "carrier drops seen %ld, lines gone %ld\n",
            idents_, identsAnswered_, readouts_, readings_, carrierEnds_, vanished_);
        std::printf("  descriptors: %ld before, %ld after\n", fd0, fd1);
        std::printf("  threads:     %ld before, %ld after\n", task0, task1);
        std::printf("  RSS:         %ld KiB before, %ld KiB after\n", rss0, rss1);
    }

private:
    unsigned Pick(unsigned n) {
        std::lock_guard lock(rngMu_);
        return std::uniform_int_distribution<unsigned>(0, n - 1)(rng_);
    }

    // The fault of the next transaction on this line.
    Kind Draw(bool modem) {
        if (Pick(10) < 6) return kNone;
        // Carrier drops less often than the rest: each ends the operation.
        const unsigned n = Pick(modem ? 17 : 16);
        if (n >= 16) return kCarrier;
        return static_cast<Kind>(1 + n % 8);
    }

    void Clear(dkftest::SimPty& p) {
        p.meter().clearFaults();
        p.sim().setEcho(false);
        p.sim().setReplyDelay(0ms);
        p.sim().setGarbage("");
        p.sim().setSplit(1, 0ms);
    }

    // Switches the fault on for the next request. Alternation goes on where it was, so that two
    // transactions of it in a row never agree.
    void Apply(dkftest::SimPty& p, Kind k, Kind previous, bool modem) {
        if (!(k == kAlternate && previous == kAlternate)) Clear(p);
        const int timeoutMs = (modem ? 101 : 21) * 20;
        const auto real = [](double sessionMs) {
            return std::chrono::milliseconds(static_cast<int>(sessionMs / kSpeed) + 1);
        };
        switch (k) {
            case kAlternate:
                // The archive registers, whose readings are confirmed by two equal replies; a
                // single reply (identification) cannot tell a meter that answers wrongly.
                if (previous != kAlternate) {
                    for (char c : {'Q', 'T'}) {
                        const bool time = c == 'T';
                        p.meter().setAlternating(c, time ? "00100:00" : "     100",
                                                 time ? "00200:00" : "     200");
                    }
                }
                break;
            case kSilent:
                for (char c : {'N', '7', 'Q', 'T'}) p.meter().setSilent(c, true);
                if (Pick(2)) p.meter().setSilent(true);
                break;
            case kMissing:
                for (char c : {'N', '7', 'Q', 'T'}) p.meter().setMissing(c);
                break;
            case kSplit:
                p.sim().setSplit(2 + static_cast<int>(Pick(3)), real(60 + Pick(100)));
                break;
            case kEcho:
                p.sim().setEcho(true);
                break;
            case kGarbage: {
                static const char kBytes[] = {'\x01', '\x00', '1',    '0', ':',    '.',
                                              ' ',    '\x80', '\xFA', 'E', '\xFF', '5'};
                std::string g;
                for (unsigned i = 0, n = 1 + Pick(4); i < n; ++i) g += kBytes[Pick(sizeof kBytes)];
                p.sim().setGarbage(g);
                if (Pick(2)) p.sim().setEcho(true);
                break;
            }
            case kLate:
                p.sim().setReplyDelay(real(timeoutMs * 1.1 + Pick(100)));
                break;
            case kStall:
                p.sim().setReplyDelay(
                    real(timeoutMs * (2 + Pick(3))));  // within the line's late window
                break;
            default:
                break;
        }
    }

    void Prepare(dkftest::SimPty& p) {
        p.sim().setTrace([this, &p](bool incoming, std::string_view) {
            if (!incoming || !armed_) return;
            std::lock_guard lock(stateMu_);
            const Kind next = Draw(modemArmed_);
            if (next == kCarrier) {
                // The link drops under this very request.
                Clear(p);
                p.sim().dropCarrier();
                ++counts_[kCarrier];
                kinds_.insert(kCarrier);
                current_ = kNone;
                return;
            }
            // This request went out under `current_`; the next one goes under `next`.
            ++counts_[current_];
            kinds_.insert(current_);
            Apply(p, next, current_, modemArmed_);
            current_ = next;
        });
    }

    void Operation(Session& s, bool counted) {
        if (!s.Up([this](dkftest::SimPty& p) { Prepare(p); })) {
            std::printf("line %s would not come up\n", s.modem() ? "dialed" : "direct");
            std::exit(2);
        }
        dkftest::SimPty& p = *s.sim();
        Clear(p);
        p.sim().clearTraffic();
        {
            std::lock_guard lock(stateMu_);
            counts_.fill(0);
            kinds_.clear();
            current_ = kNone;
        }
        modemArmed_ = s.modem();
        // The line goes now and then, somewhere in the operation.
        const bool vanish = counted && Pick(40) == 0;
        const size_t vanishAt = 1 + Pick(12);
        if (vanish) kinds_.insert(kVanish);
        const auto checkVanish = [&s, vanish, vanishAt, this] {
            if (vanish && s.sim() && s.sim()->sim().requests().size() >= vanishAt) {
                armed_ = false;
                s.Vanish();
            }
        };
        s.loop().SetPumpHook(checkVanish);

        const bool readout = Pick(3) != 0;
        const int timeoutTicks = s.modem() ? 101 : 21;
        // A transaction at most: the wait for late replies and two attempts, and the settling.
        const double perTransactionMs = 3.0 * timeoutTicks * 20 + 300;
        double boundMs = 0;
        long wrong = 0, failed = 0;
        bool anyFailed = false;
        bool reportedFailed = false;
        const std::int64_t t0 = s.loop().NowMs();
        watchdog_.store(std::chrono::steady_clock::now().time_since_epoch().count());
        armed_ = true;
        if (readout) {
            const int first = static_cast<int>(Pick(14));
            const int readings = 2 + static_cast<int>(Pick(7));
            // The record request, six volume and six time requests a reading.
            boundMs = readings * 13 * perTransactionMs;
            CheckReadout(s, p, first, readings, checkVanish, wrong, failed, reportedFailed);
            anyFailed = failed > 0;
            if (counted) ++readouts_;
        } else {
            boundMs = 3 * perTransactionMs;
            dkf::Identification id;
            try {
                id = s.line().DKF_Nomer(1, "1", nullptr);
            } catch (const dkf::EComPort& e) {
                // The port's error when the line went under it, as the window shows it.
                if (s.sim()) {
                    std::printf("identification failed on a line still there: %s\n", e.what());
                    ++wrong;
                }
            }
            if (counted) ++idents_;
            if (id.answered) {
                if (counted) ++identsAnswered_;
                if (id.serial != "12345" || (id.diameter != "   50" && id.diameter != " ")) {
                    std::printf("wrong identification: serial '%s' diameter '%s'\n",
                                id.serial.c_str(), id.diameter.c_str());
                    ++wrong;
                }
                if (id.diameter == " " || id.archive != true) ++failed;
            } else {
                ++failed;
                if (id.serial != "0000" || id.diameter != " ") ++wrong;
            }
            // Identification says "did not answer" by its texts alone.
            anyFailed = reportedFailed = failed > 0;
        }
        armed_ = false;
        watchdog_.store(0);
        const double tookMs = static_cast<double>(s.loop().NowMs() - t0);
        s.loop().SetPumpHook(nullptr);
        if (anyFailed != reportedFailed) ++wrong;

        if (s.line().CarrierLost()) ++carrierEnds_;
        if (!s.sim()) {
            ++vanished_;
            s.Close();
        } else {
            Clear(*s.sim());
        }
        if (!counted) return;

        std::lock_guard lock(stateMu_);
        long transactions = 0;
        for (long c : counts_) transactions += c;
        transactions_ += transactions;
        const double ratio = tookMs / boundMs;
        if (kinds_.empty()) kinds_.insert(kNone);
        for (int k = 0; k < kKinds; ++k) {
            byKind_[k].transactions += counts_[k];
            if (!kinds_.count(static_cast<Kind>(k))) continue;
            Tally(byKind_[k], failed, wrong, ratio);
        }
        total_.transactions += transactions;
        Tally(total_, failed, wrong, ratio);
    }

    static void Tally(Figures& f, long failed, long wrong, double ratio) {
        ++f.ops;
        f.failed += failed;
        f.wrong += wrong;
        if (ratio > 1) ++f.overBound;
        if (ratio > f.worst) f.worst = ratio;
    }

    // A day readout of `readings` hours of 14 March from hour `first`, stopped there, and every
    // cell against the meter's archive.
    void CheckReadout(Session& s, dkftest::SimPty& p, int first, int readings,
                      const std::function<void()>& checkVanish, long& wrong, long& failed,
                      bool& reportedFailed) {
        Views& v = s.views();
        dkf::ArchiveReadout readout(s.line(), v);
        readout.period.myDate = dkf::EncodeDate(2024, 3, 14);
        readout.period.DecodeHeldDate();
        readout.SelectPeriod(first);
        // The meter's values, read before the line may go; a stop may come a reading late.
        std::vector<dkfsim::ArchiveRecord> truth;
        for (int i = 0; i < readings + 2; ++i) truth.push_back(p.meter().record(3, 14, first + i));

        // Stopped once the last wanted reading is in progress: its record was asked for.
        const int last = dkfsim::Meter::recordNumber(3, 14, first + readings - 1);
        bool stopped = false;
        s.loop().SetPumpHook([&] {
            if (!stopped && s.sim()) {
                for (const auto& r : s.sim()->sim().requests()) {
                    if (r.code == dkfsim::kPointerCode && r.record >= last) {
                        readout.Stop(dkf::ReadoutKind::Day);
                        stopped = true;
                        break;
                    }
                }
            }
            checkVanish();
        });
        try {
            readout.Run(dkf::ReadoutKind::Day, readout.period.myDate,
                        static_cast<dkf::Word>(first));
        } catch (const std::exception& e) {
            std::printf("readout threw: %s\n", e.what());
            ++wrong;
        }
        (void)readout.TakeLinkError();
        const dkf::ReadoutResult r = readout.Result();
        reportedFailed = r.failed > 0;

        if (r.lastReading >= static_cast<Integer>(truth.size())) {
            std::printf("readout went past its stop: %d readings\n",
                        static_cast<int>(r.lastReading) + 1);
            ++wrong;
            return;
        }
        const int n = static_cast<int>(r.lastReading);
        float pred = 0;
        long long predMinutes = 0;
        float total = 0;
        long long totalMinutes = 0;
        const long wrongBefore = wrong;
        for (int i = 0; i <= n; ++i) {
            ++readings_;
            const int row = i + 1;
            const auto cell = [&](int col) { return r.table.Cell(col, row); };
            const dkfsim::ArchiveRecord& rec = truth[static_cast<size_t>(i)];
            const long rowWrong = wrong;
            const int prec = dkf::VolumePrecision(i == 0 ? 0 : pred);
            const float value = static_cast<float>(rec.direct);
            if (i == 0) pred = 0;
            if (cell(1) == dkf::FormatVolume(value, prec) && cell(2) != "0.00") {
                if (!(pred > 0)) {
                    if (cell(2) != (i == 0 ? dkf::FormatVolume(0, prec) : "0.00")) ++wrong;
                } else {
                    const long double diff = static_cast<long double>(value) - pred;
                    if (cell(2) != dkf::FormatVolume(diff, prec)) ++wrong;
                    total = static_cast<float>(total + diff);
                }
                pred = value;
            } else if (cell(1) == dkf::FormatVolume(pred, prec) && cell(2) == "0.00") {
                ++failed;
            } else if (i > 0 && !(pred > 0) && cell(1) == dkf::FormatVolume(value, prec) &&
                       cell(2) == "0.00") {
                pred = value;  // the base after a failed first reading
            } else {
                ++wrong;
            }

            std::string hours, minutes;
            dkf::SplitTimeReply(rec.directTime, hours, minutes);
            const long long m = rec.directMinutes;
            if (i == 0) {
                if (cell(3) == hours && cell(4) == minutes) {
                    predMinutes = m;
                } else if (cell(3) == "0" && cell(4) == "0") {
                    ++failed;
                    predMinutes = 0;
                } else {
                    ++wrong;
                }
            } else if (cell(3) == hours && cell(4) == minutes && cell(5) != "0.0") {
                if (predMinutes <= 0 ||
                    cell(5) != dkf::FormatHoursMinutes(static_cast<Integer>(m - predMinutes))) {
                    ++wrong;
                }
                totalMinutes += m - predMinutes;
                predMinutes = m;
            } else if (cell(3) == hours && cell(4) == minutes && predMinutes <= 0) {
                predMinutes = m;  // the base after a failed first reading
            } else if (cell(5) == "0.0" && cell(3) == std::to_string(predMinutes / 60) &&
                       cell(4) == dkf::Format("%.2u", static_cast<unsigned>(predMinutes % 60))) {
                ++failed;
            } else {
                ++wrong;
            }
            if (wrong != rowWrong) {
                std::printf("wrong row %d: [%s|%s|%s|%s|%s] meter %s %s\n", row, cell(1).c_str(),
                            cell(2).c_str(), cell(3).c_str(), cell(4).c_str(), cell(5).c_str(),
                            rec.directVolume.c_str(), rec.directTime.c_str());
            }
        }
        // The totals row agrees with the rows.
        const int totals = n + 2;
        if (r.table.Cell(2, totals) != dkf::Format("%*.*f", 8, 3, static_cast<double>(total)))
            ++wrong;
        if (r.table.Cell(5, totals) != dkf::FormatHoursMinutes(static_cast<Integer>(totalMinutes)))
            ++wrong;
        if (r.failed != failed) ++wrong;
        if (wrong != wrongBefore) {
            std::printf(
                "  readout from %02d:00, %d readings, failed %ld (result %d), totals [%s|%s]\n",
                first, n + 1, failed, static_cast<int>(r.failed), r.table.Cell(2, n + 2).c_str(),
                r.table.Cell(5, n + 2).c_str());
        }
    }

    std::mt19937 rng_;
    unsigned seed_ = 0;
    std::mutex rngMu_;
    std::atomic<bool> armed_{false};
    std::atomic<bool> modemArmed_{false};
    std::mutex stateMu_;  // what the serving threads tally
    Kind current_ = kNone;
    std::array<long, kKinds> counts_{};
    std::set<Kind> kinds_;
    std::array<Figures, kKinds> byKind_{};
    Figures total_;
    long transactions_ = 0, hangs_ = 0;
    long idents_ = 0, identsAnswered_ = 0, readouts_ = 0, readings_ = 0;
    long carrierEnds_ = 0, vanished_ = 0;

public:
    std::atomic<std::chrono::steady_clock::rep> watchdog_{0};
};

}  // namespace

int main(int argc, char** argv) {
    const long target = argc > 1 ? std::atol(argv[1]) : 10000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 1;
    Soak soak(seed);
    // A hang is an operation that does not end within a minute of real time: reported, and the
    // run ends there.
    std::thread([&soak] {
        for (;;) {
            std::this_thread::sleep_for(1s);
            const auto since = soak.watchdog_.load();
            if (since == 0) continue;
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            if (now - since > std::chrono::steady_clock::duration(60s).count()) {
                std::printf("HANG: an operation has not ended within 60 s\n");
                std::fflush(stdout);
                std::_Exit(3);
            }
        }
    }).detach();
    soak.Run(target);
    return 0;
}
