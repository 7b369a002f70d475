// The history store and the fleet readout:
//  - storing a monthly readout (opening the store and saving its readings in one transaction,
//    as every readout does), into a new store and into one that holds a year of hourly records;
//  - a fleet run of 10 simulated sites on 5 pseudo-terminals, one month each, against the
//    longest single port's share (that port's sites run alone).
//  - opening a store of a year of 100 meters: checked for damage, added checksums to, read;
// The meters are dkf-sim processes paced at 9600 baud; the fleet reads in fast mode.
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Process.h"
#include "archive/Addressing.h"
#include "history/HistoryStore.h"
#include "history/PageChecksums.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The double-based duration keeps the fraction: 1500 microseconds give 1.5.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A monthly readout's readings: volume and time of the 1st to the 1st of the next month.
std::vector<dkf::ArchiveReading> MonthReadings(int year, int month, double base) {
    std::vector<dkf::ArchiveReading> r;
    const int days = dkf::DaysInAMonth(static_cast<dkf::Word>(year), static_cast<dkf::Word>(month));
    // Each day gives two readings of the same record, its volume and then its time, so a month of
    // 31 days gives 62.
    for (int d = 1; d <= days; ++d) {
        const dkf::Integer rec = dkf::RecordNumber(month, d, 0);
        // With base 2000, day 1 replies "2051.250" and day 28 "3435.000": the volume grows by
        // 51.25 a day.
        r.push_back({static_cast<dkf::Word>(year), rec, true, true,
                     dkf::Format("%.3f", base + d * 51.25)});
        // Day 1 replies "11021:01" and day 28 "11588:28"; the minutes are the day number, so they
        // stay below 60.
        r.push_back({static_cast<dkf::Word>(year), rec, true, false,
                     dkf::Format("%d:%02d", 11000 + d * 21, d % 60)});
    }
    return r;
}

void StoreFigures(const fs::path& dir) {
    const dkf::ReadContext how{"bench", "/dev/ttyUSB0", "none", 1, dkf::Now()};
    // Saves the twelve months of 2023 one after another into the store at path, opening it anew
    // each time. Each save therefore meets the months saved before it, which is how the first
    // store grows from empty.
    auto timeSaves = [&](const std::string& path, const char* what) {
        std::vector<double> ms;
        for (int month = 1; month <= 12; ++month) {
            // The clock starts before the constructor, so opening counts. The store is destroyed
            // at the end of the loop body, after the time has been taken, so closing does not.
            const auto t0 = Clock::now();
            dkf::HistoryStore store(path);
            store.SaveReadout(how, "12345", false, 0, MonthReadings(2023, month, 1000.0 * month));
            ms.push_back(Ms(Clock::now() - t0));
        }
        // Sorting puts the maximum last and the median in the middle; of 12 values, index 6 is the
        // upper of the two middle ones.
        std::sort(ms.begin(), ms.end());
        std::printf("  %-44s median %6.2f ms, max %6.2f ms (12 monthly readouts of 62 readings)\n",
                    what, ms[ms.size() / 2], ms.back());
    };
    timeSaves((dir / "new.sqlite").string(), "open + save, store growing from empty:");

    // A store holding a year of hourly records of ten meters.
    const std::string big = (dir / "year.sqlite").string();
    {
        // This inner block closes the store before its file is measured and before timeSaves opens
        // it again.
        dkf::HistoryStore store(big);
        for (int meter = 0; meter < 10; ++meter) {
            // One meter's year is 365 x 24 = 8760 hours with two readings each, 17520 in all,
            // handed over in a single save.
            std::vector<dkf::ArchiveReading> year;
            for (int m = 1; m <= 12; ++m)
                for (int d = 1; d <= dkf::DaysInAMonth(2022, static_cast<dkf::Word>(m)); ++d)
                    for (int h = 0; h < 24; ++h) {
                        const dkf::Integer rec = dkf::RecordNumber(m, d, h);
                        year.push_back({2022, rec, true, true, dkf::Format("%d.5", rec)});
                        year.push_back({2022, rec, true, false, dkf::Format("%d:00", rec)});
                    }
            // The serials run from "90" to "99", apart from the "12345" of the timed saves, which
            // also use another year. Those saves thus add records beside the bulk instead of
            // meeting the same ones.
            store.SaveReadout(how, "9" + std::to_string(meter), true, 0, year);
        }
    }
    std::printf("  store of 10 meters x a year of hourly records: %.1f MB\n",
                static_cast<double>(fs::file_size(big)) / 1e6);
    timeSaves(big, "open + save, into that store:");
}

// Runs one or more statements. A failure is printed with the first 60 characters of the SQL and
// the benchmark goes on. No callback is given, so result rows are dropped. SQLite allocates the
// message, hence sqlite3_free.
void Exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::printf("  %s: %s\n", sql.substr(0, 60).c_str(), error ? error : "?");
        sqlite3_free(error);
    }
}

// What opening a big store costs: a year of hourly records of 100 meters, both flows (3.5
// million values), as an older program left it (no page checksums) and once it has them.
void OpenFigures(const fs::path& dir) {
    // An empty store is made only for its schema: its CREATE statements are copied below, so the
    // big file can be built with plain SQLite and still have the store's tables.
    const std::string schema = (dir / "schema.sqlite").string();
    { dkf::HistoryStore made(schema); }
    const std::string path = (dir / "fleet-year.sqlite").string();
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);  // the system's VFS: pages without checksums
    Exec(db, "ATTACH '" + schema + "' AS made");
    std::vector<std::string> tables;
    {
        sqlite3_stmt* st = nullptr;
        // Indexes that SQLite makes by itself have no SQL text; the NOT NULL test passes over
        // them.
        sqlite3_prepare_v2(db, "SELECT sql FROM made.sqlite_master WHERE sql NOT NULL", -1, &st,
                           nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        // The statement must be finalized before DETACH, which SQLite refuses while a statement
        // still reads the attached database. That is why the texts are first collected in a
        // vector.
        sqlite3_finalize(st);
    }
    Exec(db, "DETACH made");
    for (const std::string& sql : tables) Exec(db, sql);
    const auto t0 = Clock::now();
    // The journal mode is set before BEGIN because SQLite cannot change to WAL inside a
    // transaction. The rows are 100 meters x 8760 hours x 4 pairs of flow and quantity, 3,504,000.
    // For meter 5 and hour 1234 the volume is "8643.234" and the time "1234:34". Both read columns
    // hold x, the id of that meter's row in reads. user_version is not part of the copied schema,
    // so it is set here.
    Exec(db,
         "PRAGMA journal_mode = WAL; BEGIN;"
         "WITH RECURSIVE m(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM m WHERE x < 100)"
         " INSERT INTO reads(id, kind, serial, started, saved, program, port, link, address)"
         " SELECT x, 'day', 'M' || x, '2024-01-01 00:10:00', '2024-01-01 00:20:00', 'fleet',"
         " '/dev/ttyUSB0', 'none', 1 FROM m;"
         "WITH RECURSIVE m(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM m WHERE x < 100),"
         " h(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM h WHERE k < 8759),"
         " f(d, q) AS (VALUES ('direct', 'volume'), ('direct', 'time'), ('reverse', 'volume'),"
         "  ('reverse', 'time'))"
         " INSERT INTO records(serial, year, month, day, hour, direction, quantity, reply,"
         "  first_read, last_read, current)"
         " SELECT 'M' || x, 2023, strftime('%m', '2023-01-01', '+' || k || ' hours'),"
         "  strftime('%d', '2023-01-01', '+' || k || ' hours'), k % 24, d, q,"
         "  CASE q WHEN 'volume' THEN printf('%d.%03d', k * 7 + x, k % 1000)"
         "  ELSE printf('%d:%02d', k, k % 60) END, x, x, 1 FROM m, h, f;"
         "COMMIT; PRAGMA user_version = 5;");
    // Closing the last connection moves the WAL into the main file, so the size printed next
    // covers the rows.
    sqlite3_close(db);
    std::printf("  a year of 100 meters, both flows: %.0f MB (made in %.0f s)\n",
                static_cast<double>(fs::file_size(path)) / 1e6,
                Ms(Clock::now() - t0) / 1000);
    // Here the store is destroyed inside the try block, so unlike in StoreFigures the time
    // includes closing it.
    const auto timeOpen = [&](const char* what, dkf::HistoryStore::Access access) {
        const auto start = Clock::now();
        try {
            dkf::HistoryStore store(path, 5000, access);
        } catch (const dkf::HistoryError& e) {
            std::printf("  %s: %s\n", what, e.what());
        }
        std::printf("  %-56s %8.0f ms\n", what, Ms(Clock::now() - start));
    };
    // This call has to come first: it changes the file, and the openings after it are measured on
    // the changed one.
    timeOpen("first opening for writing (checked whole, checksums added):",
             dkf::HistoryStore::Access::Write);
    std::printf("    now %.0f MB\n", static_cast<double>(fs::file_size(path)) / 1e6);
    for (int i = 0; i < 3; ++i) {
        timeOpen("opening for writing (every page read against its checksum):",
                 dkf::HistoryStore::Access::Write);
    }
    timeOpen("opening for writing again in the same run (not checked):",
             dkf::HistoryStore::Access::WriteChecked);
    timeOpen("opening for reading:", dkf::HistoryStore::Access::Read);
    for (const char* check : {"PRAGMA quick_check", "PRAGMA integrity_check"}) {
        // The connection is opened before the clock starts, so only the check itself is timed.
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, dkf::PageChecksumVfs());
        const auto start = Clock::now();
        Exec(db, check);
        std::printf("  for comparison, %-40s %8.0f ms\n", check, Ms(Clock::now() - start));
        sqlite3_close(db);
    }
}

// Times each port's two sites alone, then all ten together. The simulators live until the function
// returns, so every run reads the same terminals.
void FleetFigures(const fs::path& dir) {
    const std::string cli = DKF_BINARY_DIR "/app/dkfstat-cli";
    constexpr int kPorts = 5;
    std::vector<std::unique_ptr<dkftest::Background>> meters;
    for (int p = 0; p < kPorts; ++p) {
        // Port 0 gets serials 100 and 101, port 4 gets 108 and 109, so no two meters of the fleet
        // share one.
        const std::string serials = std::to_string(100 + 2 * p) + "," + std::to_string(101 + 2 * p);
        meters.push_back(std::make_unique<dkftest::Background>(std::vector<std::string>{
            DKF_BINARY_DIR "/sim/dkf-sim", "--now", "2024-03-15 10:20", "--paced", "--delay",
            "2", "--address", "1,2", "--serial", serials}));
    }
    // Two sites a port, one meter each.
    auto sitesFile = [&](int onlyPort) {
        // Writes the site list for one port, or for all when onlyPort is negative. The stream
        // closes as the lambda returns, so the file is complete before the command line program
        // starts.
        const fs::path path = dir / ("sites-" + std::to_string(onlyPort) + ".toml");
        std::ofstream f(path);
        f << "[defaults]\nfast = true\nmonth = \"2024-02\"\n";
        for (int p = 0; p < kPorts; ++p) {
            if (onlyPort >= 0 && p != onlyPort) continue;
            for (int a = 1; a <= 2; ++a) {
                f << "[[site]]\nname = \"site " << p << "." << a << "\"\nport = \""
                  << meters[static_cast<size_t>(p)]->FirstLine() << "\"\naddresses = [" << a
                  << "]\n";
            }
        }
        return path.string();
    };
    auto run = [&](int onlyPort) {
        const std::string db = (dir / ("fleet-" + std::to_string(onlyPort) + ".sqlite")).string();
        // Starting without a database keeps records of an earlier run from affecting the time.
        fs::remove(db);
        const auto t0 = Clock::now();
        const auto r = dkftest::Run({cli, "fleet", sitesFile(onlyPort), "--db", db, "--quiet"});
        const double s = Ms(Clock::now() - t0) / 1000.0;
        if (r.code != 0) std::printf("  fleet run failed (%d): %s%s\n", r.code, r.out.c_str(), r.err.c_str());
        return s;
    };
    double longest = 0;
    for (int p = 0; p < kPorts; ++p) {
        const double s = run(p);
        std::printf("  port %d alone (2 sites, 2 monthly readouts): %6.2f s\n", p, s);
        longest = std::max(longest, s);
    }
    // Ports read side by side bring the ratio near 1; read one after another, five equal ports
    // would bring it near 5.
    const double all = run(-1);
    std::printf("  whole fleet (10 sites on 5 ports):            %6.2f s\n", all);
    std::printf("  fleet / longest port's share:                 %6.2f (target <= 1.2)\n",
                all / longest);
}

}  // namespace

int main() {
    // The process id in the name keeps benchmarks running at the same time out of each other's
    // files.
    const fs::path dir = fs::temp_directory_path() / ("dkf-bench-history-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::printf("History store\n");
    StoreFigures(dir);
    std::printf("Opening a big store\n");
    OpenFigures(dir);
    std::printf("Fleet readout\n");
    FleetFigures(dir);
    fs::remove_all(dir);
    return 0;
}
