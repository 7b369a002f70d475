// Sending the history store to a central PostgreSQL server: a store of 100 meters with a year of
// hourly records each (volume and time: about 1.75 million record values) into an empty server,
// then a sync with nothing new; and, on the same server in the same run, a plain COPY of the
// same rows into a table with the same key, the most a client can get in: dkfstat's share of it.
// The server is a throw-away cluster as the tests make it.
//   bench_sync [METERS]   (default 100)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/Addressing.h"
#include "history/HistoryStore.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"
#include <libpq-fe.h>
#include "sinks/PgSync.h"
#include "CpuTime.h"
#include "support/PgServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A month of hourly readings of the direct flow: volume and operating time.
std::vector<dkf::ArchiveReading> Month(int month, double& volume, int& minutes) {
    std::vector<dkf::ArchiveReading> r;
    const int days = dkf::DaysInAMonth(2023, static_cast<dkf::Word>(month));
    for (int d = 1; d <= days; ++d) {
        for (int h = 0; h < 24; ++h) {
            volume += 0.125 * (1 + h % 5);
            minutes += 60;
            const dkf::Integer rec = dkf::RecordNumber(month, d, h);
            r.push_back({2023, rec, true, true, dkf::Format("%.3f", volume)});
            r.push_back({2023, rec, true, false, dkf::Format("%d:%02d", minutes / 60, minutes % 60)});
        }
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int meters = argc > 1 ? std::atoi(argv[1]) : 100;
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("dkfbench-sync-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "h.sqlite").string();
    {
        const auto t0 = Clock::now();
        dkf::HistoryStore store(path);
        const dkf::ReadContext how{
            "bench", "/dev/ttyUSB0", "none", 1, dkf::EncodeDateTime(2024, 1, 2, 3, 0), 0, "bench"};
        for (int m = 0; m < meters; ++m) {
            const std::string serial = std::to_string(10000 + m);
            store.SaveIdentification(how, serial, "50", true);
            double volume = 1000 * m;
            int minutes = 0;
            for (int month = 1; month <= 12; ++month)
                store.SaveReadout(how, serial, false, 0, Month(month, volume, minutes));
        }
        std::printf("local store of %d meters x a year of hours made in %.1f s\n", meters,
                    Seconds(Clock::now() - t0));
    }
    dkftest::PgServer server;
    dkf::HistoryStore store(path);
    dkftest::PgServer::Value(server.Conninfo(), "CHECKPOINT");
    auto t0 = Clock::now();
    const dkfbench::Stopwatch watch;
    const dkf::SyncSummary first = dkf::SyncToServer(store, server.Conninfo(), "bench");
    const double s1 = Seconds(Clock::now() - t0);
    const double cpu = watch.Cpu();
    const long long rows = first.reads + first.records;
    std::printf("into an empty server: %lld rows (%lld reads, %lld record values) in %.2f s: "
                "%.0f rows/s (this client's CPU: %.2f s)\n",
                rows, first.reads, first.records, s1, rows / s1, cpu);
    t0 = Clock::now();
    const dkf::SyncSummary again = dkf::SyncToServer(store, server.Conninfo(), "bench");
    std::printf("again, nothing new: %lld rows in %.3f s\n", again.reads + again.records,
                Seconds(Clock::now() - t0));

    // The same record rows as the server holds them, copied into a table with the same key.
    PGconn* c = PQconnectdb(server.Conninfo().c_str());
    const auto exec = [c](const char* sql, ExecStatusType want = PGRES_COMMAND_OK) {
        PGresult* r = PQexec(c, sql);
        if (PQresultStatus(r) != want) {
            std::fprintf(stderr, "%s: %s", sql, PQerrorMessage(c));
            std::exit(1);
        }
        PQclear(r);
    };
    std::string text;
    long long count = 0;
    exec("COPY records TO STDOUT", PGRES_COPY_OUT);
    for (char* line = nullptr; PQgetCopyData(c, &line, 0) > 0; PQfreemem(line)) {
        text += line;
        ++count;
    }
    while (PGresult* r = PQgetResult(c)) PQclear(r);
    exec("CREATE TABLE plain (LIKE records)");
    exec("ALTER TABLE plain ADD PRIMARY KEY (serial, year, month, day, hour, direction, quantity,"
         " reply)");
    exec("CHECKPOINT");
    t0 = Clock::now();
    exec("COPY plain FROM STDIN", PGRES_COPY_IN);
    for (size_t at = 0; at < text.size(); at += 1 << 18) {
        const size_t n = std::min<size_t>(1 << 18, text.size() - at);
        if (PQputCopyData(c, text.data() + at, static_cast<int>(n)) != 1) std::exit(1);
    }
    PQputCopyEnd(c, nullptr);
    PGresult* end = PQgetResult(c);
    if (PQresultStatus(end) != PGRES_COMMAND_OK) {
        std::fprintf(stderr, "plain COPY: %s", PQerrorMessage(c));
        return 1;
    }
    PQclear(end);
    while (PGresult* r = PQgetResult(c)) PQclear(r);
    const double s2 = Seconds(Clock::now() - t0);
    PQfinish(c);
    std::printf("plain COPY of the %lld record rows into a table with the same key: %.2f s: "
                "%.0f rows/s\n",
                count, s2, count / s2);
    std::printf("dkfstat / plain COPY: %.2f\n", (rows / s1) / (count / s2));
    fs::remove_all(dir);
    return 0;
}
