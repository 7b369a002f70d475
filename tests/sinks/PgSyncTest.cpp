// The history store sent to a real PostgreSQL server: what the server lacks is sent once, a
// server that is down loses nothing, two hosts at once give the union, stores are told apart by
// their identity whatever their hosts are called, a copy that went its own way is refused,
// instants are held in UTC, the schema of an older server is brought up to date with every row,
// the dashboard's queries run, a sync killed half way leaves the server as it was until the next
// one completes it, and a server that never answers is given up or left at a signal.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "archive/Addressing.h"
#include "history/HistoryStore.h"
#include "history/Intervals.h"
#include "platform/DateUtils.h"
#include "sinks/PgSync.h"
#include "support/PgServer.h"
#include "support/SilentServer.h"
#include "support/TempDir.h"

namespace {

using dkf::ArchiveReading;
using dkf::HistoryStore;
using namespace std::chrono_literals;

const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";
const std::string kSim = std::string(DKF_BINARY_DIR) + "/sim/dkf-sim";

dkf::ReadContext How(int minute) {
    return {"fleet", "/dev/ttyUSB0", "none", 1, dkf::EncodeDateTime(2024, 3, 15, 10, minute),
            0,       "Насосная 3"};
}

// Hours [first, last] of 1 March: volume and time of the direct flow.
std::vector<ArchiveReading> Hours(int first, int last, int offset = 0) {
    std::vector<ArchiveReading> v;
    for (int h = first; h <= last; ++h) {
        v.push_back({2024, dkf::RecordNumber(3, 1, h), true, true,
                     std::to_string(100 + h + offset) + ".5"});
        v.push_back({2024, dkf::RecordNumber(3, 1, h), true, false, std::to_string(h) + ":00"});
    }
    return v;
}

// The PC's zone for one test.
class Zone {
public:
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        setenv("TZ", tz, 1);
        tzset();
    }
    ~Zone() {
        if (old_.empty()) unsetenv("TZ"); else setenv("TZ", old_.c_str(), 1);
        tzset();
    }

private:
    std::string old_;
};

// Days of hours of 2024 from `first` on, the volume rising 1 m3 an hour.
std::vector<ArchiveReading> Days(int month, int first, int days) {
    std::vector<ArchiveReading> v;
    int n = 0;
    for (int day = first; day < first + days; ++day) {
        for (int h = 0; h < 24; ++h, ++n) {
            v.push_back({2024, dkf::RecordNumber(month, day, h), true, true,
                         std::to_string(100 + n) + ".000"});
            v.push_back({2024, dkf::RecordNumber(month, day, h), true, false,
                         std::to_string(n) + ":00"});
        }
    }
    return v;
}

class PgSync : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new dkftest::PgServer; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        db_ = "t_" + std::to_string(++count_);
        Admin("CREATE DATABASE " + db_);
        conninfo_ = server_->Conninfo() + " dbname=" + db_;
    }

    // One value of a query on the test's database ("" on an error).
    std::string Value(const std::string& sql) const { return Query(conninfo_, sql); }
    static void Admin(const std::string& sql) { Query(server_->Conninfo(), sql); }
    static std::string Query(const std::string& conninfo, const std::string& sql) {
        return dkftest::PgServer::Value(conninfo, sql);
    }
    // Every row of a query, its columns joined by '|' (times in UTC); the error when it fails.
    std::vector<std::string> Rows(const std::string& sql) const {
        PGconn* c = PQconnectdb(conninfo_.c_str());
        PQclear(PQexec(c, "SET TimeZone = 'UTC'"));
        PGresult* r = PQexec(c, sql.c_str());
        std::vector<std::string> rows;
        if (PQresultStatus(r) != PGRES_TUPLES_OK) {
            rows.push_back(std::string("error: ") + PQerrorMessage(c));
        } else {
            for (int i = 0; i < PQntuples(r); ++i) {
                std::string row;
                for (int k = 0; k < PQnfields(r); ++k)
                    row += (k ? "|" : "") + std::string(PQgetvalue(r, i, k));
                rows.push_back(row);
            }
        }
        PQclear(r);
        PQfinish(c);
        return rows;
    }

    dkf::test::TempWorkDir dir_;
    std::string db_, conninfo_;
    static dkftest::PgServer* server_;
    static int count_;
};
dkftest::PgServer* PgSync::server_ = nullptr;
int PgSync::count_ = 0;

TEST_F(PgSync, SendsWhatTheServerLacksOnceAndWhatADownServerMissedLater) {
    HistoryStore store(dir_.Path() + "/h.sqlite");
    store.SaveIdentification(How(0), "12345", "50", true);
    store.SaveReadout(How(1), "12345", true, 0, Hours(0, 2));
    auto s = dkf::SyncToServer(store, conninfo_, "host-a");
    EXPECT_EQ(s.reads, 2);
    EXPECT_EQ(s.meters, 1);
    EXPECT_EQ(s.records, 6);
    EXPECT_EQ(Value("SELECT diameter FROM meters WHERE serial = '12345'"), "50");
    EXPECT_EQ(Value("SELECT count(*) FROM reads WHERE host = 'host-a' AND site = 'Насосная 3'"),
              "2");
    EXPECT_EQ(Value("SELECT count(*) FROM records"), "6");
    EXPECT_EQ(Value("SELECT version FROM dkf_schema"), std::to_string(dkf::kServerSchemaVersion));

    // Nothing new: nothing sent.
    s = dkf::SyncToServer(store, conninfo_, "host-a");
    EXPECT_EQ(s.reads, 0);
    EXPECT_EQ(s.records, 0);
    EXPECT_EQ(s.alarms, 0);

    // An alarm goes with the next sync although no read came with it; once cleared, its new
    // state replaces the one the server holds.
    dkf::StoredAlarm leak{0, "12345", "night_flow", dkf::HourNumberOf(2024, 3, 1, 1),
                          dkf::HourNumberOf(2024, 3, 1, 4), 0.25, 0.1,
                          dkf::EncodeDateTime(2024, 3, 15, 10, 5), std::nullopt};
    store.SaveAlarm(leak);
    EXPECT_EQ(dkf::SyncToServer(store, conninfo_, "host-a").alarms, 1);
    EXPECT_EQ(dkf::SyncToServer(store, conninfo_, "host-a").alarms, 0);
    leak.cleared = dkf::EncodeDateTime(2024, 3, 16, 2, 0);
    store.SaveAlarm(leak);
    EXPECT_EQ(dkf::SyncToServer(store, conninfo_, "host-a").alarms, 1);
    EXPECT_EQ(Value("SELECT first_hour || ' ' || last_hour || ' ' || value || ' ' ||"
                    " extract(epoch FROM cleared)::bigint FROM alarms WHERE rule = 'night_flow'"),
              "2024-03-01 01:00:00 2024-03-01 04:00:00 0.25 " +
                  std::to_string(*dkf::LocalTimeT(*leak.cleared)));

    // The server down: the sync fails, and what it missed goes with the next one. Hour 2 read
    // again with another value is the current one on the server too.
    server_->Stop();
    store.SaveReadout(How(2), "12345", true, 0, Hours(2, 3, 7));
    EXPECT_THROW(dkf::SyncToServer(store, conninfo_, "host-a"), dkf::SyncError);
    server_->Start();
    s = dkf::SyncToServer(store, conninfo_, "host-a");
    EXPECT_EQ(s.reads, 1);
    EXPECT_EQ(s.records, 3) << "hour 2's new volume, hour 3";
    EXPECT_EQ(s.recordsHeld, 1) << "hour 2's time, read again";
    EXPECT_EQ(Value("SELECT count(*) FROM records"), "9");
    EXPECT_EQ(Value("SELECT reply FROM current_records WHERE hour = 2 AND quantity = 'volume'"),
              "109.5");
    EXPECT_EQ(Value("SELECT count(*) FROM current_records"), "8");
}

TEST_F(PgSync, TwoHostsAtOnceGiveTheUnion) {
    // Both read hours 0-99 of meter 1; each read hours of its own meter.
    HistoryStore a(dir_.Path() + "/a.sqlite"), b(dir_.Path() + "/b.sqlite");
    std::vector<ArchiveReading> shared;
    for (int day = 1; day <= 4; ++day)
        for (int h = 0; h < 24; ++h)
            shared.push_back({2024, dkf::RecordNumber(2, day, h), true, true, "1.0"});
    a.SaveReadout(How(1), "1", false, 0, shared);
    b.SaveReadout(How(2), "1", false, 0, shared);
    a.SaveReadout(How(3), "2", true, 0, Hours(0, 23));
    b.SaveReadout(How(4), "3", true, 0, Hours(0, 23));
    std::string errorA, errorB;
    std::thread ta([&] {
        try {
            dkf::SyncToServer(a, conninfo_, "a");
        } catch (const std::exception& e) {
            errorA = e.what();
        }
    });
    std::thread tb([&] {
        try {
            dkf::SyncToServer(b, conninfo_, "b");
        } catch (const std::exception& e) {
            errorB = e.what();
        }
    });
    ta.join();
    tb.join();
    EXPECT_EQ(errorA, "");
    EXPECT_EQ(errorB, "");
    EXPECT_EQ(Value("SELECT count(*) FROM records"), std::to_string(96 + 48 + 48));
    EXPECT_EQ(Value("SELECT count(DISTINCT host) FROM reads"), "2");
    EXPECT_EQ(Value("SELECT count(*) FROM reads"), "4");
}

TEST_F(PgSync, ASyncKilledHalfWayLeavesTheServerAsItWasAndTheNextCompletesIt) {
    const std::string db = dir_.Path() + "/h.sqlite";
    {
        HistoryStore store(db);
        store.SaveReadout(How(1), "12345", true, 0, Hours(0, 1));
        dkf::SyncToServer(store, conninfo_, "host-a");
        store.SaveReadout(How(2), "12345", true, 0, Hours(2, 9));
    }
    // The records table held by another session: the sync stops inside its transaction,
    // after the reads went in.
    PGconn* holder = PQconnectdb(conninfo_.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE records IN ACCESS EXCLUSIVE MODE"));
    const pid_t pid = fork();
    if (pid == 0) {
        execl(kCli.c_str(), kCli.c_str(), "sync", conninfo_.c_str(), "--db", db.c_str(), nullptr);
        _exit(127);
    }
    // Until its session waits for the lock.
    for (int i = 0; i < 300 && Value("SELECT count(*) FROM pg_stat_activity WHERE "
                                     "wait_event_type = 'Lock'") != "1";
         ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Value("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'"), "1");
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    // The dead client's session ends once it finds its client gone.
    for (int i = 0; i < 300 && Value("SELECT count(*) FROM pg_stat_activity WHERE datname = '" +
                                     db_ + "' AND pid <> pg_backend_pid()") != "0";
         ++i)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(Value("SELECT count(*) FROM reads"), "1");
    EXPECT_EQ(Value("SELECT count(*) FROM records"), "4");

    const auto r = dkftest::Run({kCli, "sync", conninfo_, "--db", db}, "", "", 60000);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, "stored 1 read(s), 0 identification(s), 16 record value(s)\n");
    EXPECT_EQ(Value("SELECT count(*) FROM reads"), "2");
    EXPECT_EQ(Value("SELECT count(*) FROM records"), "20");
}

TEST_F(PgSync, HistoryAndReportsFromTheServerAreThoseFromTheLocalStore) {
    // The meter's clock and the command line's: the archive is dated by it.
    const dkftest::Background sim({kSim, "--now", "2024-03-15 10:20"});
    setenv("DKFSTAT_NOW", "2024-03-15 10:20", 1);
    const std::string db = dir_.Path() + "/h.sqlite";
    const auto cli = [&](std::vector<std::string> args) {
        args.insert(args.begin(), kCli);
        return dkftest::Run(std::move(args), dir_.Path(), "", 120000);
    };
    for (const std::vector<std::string>& period :
         {std::vector<std::string>{"--kind", "month", "--date", "2024-02-01"},
          std::vector<std::string>{"--kind", "day", "--date", "2024-03-14", "--hour", "5",
                                   "--reverse"}}) {
        std::vector<std::string> read = {"report", "--port", sim.FirstLine(), "--fast", "--quiet",
                                         "--db", db};
        read.insert(read.end(), period.begin(), period.end());
        const auto r = cli(read);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    {
        HistoryStore store(db);
        dkf::StoredAlarm open{0, "12345", "reverse", dkf::HourNumberOf(2024, 2, 3, 0),
                              dkf::HourNumberOf(2024, 2, 3, 23), 0.5, 0.1,
                              dkf::EncodeDateTime(2024, 3, 15, 10, 10), std::nullopt};
        dkf::StoredAlarm over{0, "12345", "power_cut", dkf::HourNumberOf(2024, 2, 10, 7),
                              dkf::HourNumberOf(2024, 2, 10, 9), 50, 15,
                              dkf::EncodeDateTime(2024, 3, 15, 10, 10),
                              dkf::EncodeDateTime(2024, 3, 15, 10, 12)};
        store.SaveAlarm(open);
        store.SaveAlarm(over);
    }
    const auto sent = cli({"sync", server_->Uri(db_), "--db", db});
    ASSERT_EQ(sent.code, 0) << sent.err;

    for (const std::vector<std::string>& command : {
             std::vector<std::string>{"history"},
             std::vector<std::string>{"history", "gaps"},
             std::vector<std::string>{"history", "--serial", "12345", "--format", "csv"},
             std::vector<std::string>{"history", "--serial", "12345", "--step", "day",
                                      "--format", "json"},
             std::vector<std::string>{"history", "--format", "influx"},
             std::vector<std::string>{"report", "--from-history", "--serial", "12345", "--kind",
                                      "month", "--date", "2024-02-01"},
             std::vector<std::string>{"report", "--from-history", "--serial", "12345", "--kind",
                                      "day", "--date", "2024-03-14", "--hour", "5", "--reverse"},
             std::vector<std::string>{"alarms", "--format", "csv"},
             std::vector<std::string>{"billing", "--month", "2024-02", "--format", "json"},
             std::vector<std::string>{"billing", "--month", "2024-02", "--explain", "12345"},
         }) {
        std::vector<std::string> local = command, central = command;
        local.insert(local.end(), {"--db", db});
        central.insert(central.end(), {"--db", server_->Uri(db_)});
        const auto a = cli(local);
        const auto b = cli(central);
        EXPECT_EQ(a.code, 0) << command[0] << " " << command.back() << a.err;
        EXPECT_EQ(b.code, a.code) << b.err;
        EXPECT_GT(a.out.size(), 100u) << a.out;
        if (command[0] == "alarms") {
            EXPECT_NE(a.out.find("power_cut"), std::string::npos) << a.out;
        }
        if (command[0] == "billing" && command.back() == "json") {
            EXPECT_NE(a.out.find("\"reverse\""), std::string::npos) << a.out;
        }
        EXPECT_EQ(b.out, a.out) << command[0] << " " << command.back();
    }
    unsetenv("DKFSTAT_NOW");
}

TEST_F(PgSync, RefusesAPasswordWhereOthersCanReadIt) {
    for (const std::string& conninfo :
         {std::string("postgresql://dkf:secret@localhost/dkf"), conninfo_ + " password=secret"}) {
        const auto r = dkftest::Run({kCli, "sync", conninfo, "--db", dir_.Path() + "/h.sqlite"},
                                    "", "", 60000);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("holds a password: put it in ~/.pgpass"), std::string::npos) << r.err;
    }
}

TEST_F(PgSync, StoresOfOneHostNameLandWholeAndTheSummarySaysWhatWasStored) {
    // Two machines of one name (a cloned one), then one of them with its store deleted and made
    // anew: three stores whose reads are numbered from 1.
    const std::string a = dir_.Path() + "/a.sqlite", b = dir_.Path() + "/b.sqlite";
    {
        HistoryStore sa(a), sb(b);
        sa.SaveReadout(How(1), "111", true, 0, Hours(0, 9));
        sb.SaveReadout(How(1), "222", true, 0, Hours(0, 9));
        sb.SaveReadout(How(2), "111", true, 0, Hours(0, 4));  // the same values as a's
        EXPECT_EQ(dkf::SyncToServer(sa, conninfo_, "pc").records, 20);
        const dkf::SyncSummary second = dkf::SyncToServer(sb, conninfo_, "pc");
        EXPECT_EQ(second.reads, 2);
        EXPECT_EQ(second.records, 20) << "meter 222's";
        EXPECT_EQ(second.recordsHeld, 10) << "meter 111's hours 0-4, held from a";
        EXPECT_EQ(dkf::SyncSummaryText(second),
                  "stored 2 read(s), 0 identification(s), 20 record value(s); the server held 0 "
                  "read(s) and 10 record value(s) of it already");
    }
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(a + suffix);
    {
        HistoryStore sa(a);
        sa.SaveReadout(How(5), "111", true, 0, Hours(10, 14));
        EXPECT_EQ(dkf::SyncToServer(sa, conninfo_, "pc").records, 10);
    }
    EXPECT_EQ(Value("SELECT count(*) FROM reads WHERE host = 'pc'"), "4");
    EXPECT_EQ(Value("SELECT count(DISTINCT store) FROM reads"), "3");
    // Read back whole: every record with its read.
    HistoryStore back(":memory:");
    dkf::ServerSettings server;
    server.conninfo = conninfo_;
    dkf::CopyFromServer(server, "", back);
    for (const auto& [serial, hours] : {std::pair{"111", 15u}, std::pair{"222", 10u}}) {
        EXPECT_EQ(back.Records(serial, dkf::EncodeDate(2024, 3, 1), dkf::EncodeDate(2024, 3, 2),
                               true)
                      .size(),
                  hours)
            << serial;
    }
}

TEST_F(PgSync, ACopiedStoreThatWentItsOwnWayIsRefused) {
    const std::string original = dir_.Path() + "/a.sqlite", copy = dir_.Path() + "/copy.sqlite";
    {
        HistoryStore a(original);
        a.SaveReadout(How(1), "111", true, 0, Hours(0, 3));
        dkf::SyncToServer(a, conninfo_, "pc");
    }
    std::filesystem::copy_file(original, copy);
    {
        HistoryStore a(original);
        a.SaveReadout(How(2), "111", true, 0, Hours(4, 5));
        dkf::SyncToServer(a, conninfo_, "pc");
        HistoryStore c(copy);
        c.SaveReadout(How(3), "222", true, 0, Hours(0, 5));
    }
    const std::string held = Value("SELECT count(*) FROM records");
    const auto r = dkftest::Run({kCli, "sync", conninfo_, "--db", copy}, "", "", 60000);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("refused: the database server holds other reads under this store's "
                         "identity"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("a copy of another that has gone its own way. Nothing was sent"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Value("SELECT count(*) FROM records"), held);
    EXPECT_EQ(Value("SELECT count(*) FROM records WHERE serial = '222'"), "0");
}

TEST_F(PgSync, InstantsAreHeldInUtc) {
    const Zone moscow("Europe/Moscow");  // UTC+3 all year
    HistoryStore store(dir_.Path() + "/h.sqlite");
    store.SaveReadout(How(20), "111", true, 0, Hours(0, 1));
    dkf::StoredAlarm alarm{0, "111", "reverse", dkf::HourNumberOf(2024, 3, 1, 0),
                           dkf::HourNumberOf(2024, 3, 1, 1), 0.5, 0.1,
                           dkf::EncodeDateTime(2024, 3, 15, 10, 30), std::nullopt};
    store.SaveAlarm(alarm);
    dkf::SyncToServer(store, conninfo_, "msk");
    // Only the meter's own hours of an alarm are local (as the records' date and hour are).
    EXPECT_EQ(Rows("SELECT table_name || '.' || column_name FROM information_schema.columns"
                   " WHERE table_schema = 'public' AND data_type = 'timestamp without time zone'"
                   " AND table_name IN ('reads', 'records', 'meters', 'alarms') ORDER BY 1"),
              (std::vector<std::string>{"alarms.first_hour", "alarms.last_hour"}));
    EXPECT_EQ(Rows("SELECT started, readout_started IS NULL, saved IS NOT NULL FROM reads"),
              std::vector<std::string>{"2024-03-15 07:20:00+00|t|t"});
    EXPECT_EQ(Rows("SELECT hour, interval_end, last_read_at FROM records"
                   " WHERE quantity = 'volume' ORDER BY hour"),
              (std::vector<std::string>{"0|2024-02-29 22:00:00+00|2024-03-15 07:20:00+00",
                                        "1|2024-02-29 23:00:00+00|2024-03-15 07:20:00+00"}));
    EXPECT_EQ(Rows("SELECT first_hour, raised FROM alarms"),
              std::vector<std::string>{"2024-03-01 00:00:00|2024-03-15 07:30:00+00"});
}

TEST_F(PgSync, AServerOfTheEarlierSchemaIsBroughtUpToDateWithEveryRow) {
    const Zone moscow("Europe/Moscow");
    // The schema as version 2 made it, holding a Moscow host's rows in its local time.
    Value("CREATE TABLE dkf_schema(version integer NOT NULL, instance text NOT NULL);"
          "INSERT INTO dkf_schema VALUES (2, 'earlier');"
          "CREATE TABLE meters(serial text PRIMARY KEY, diameter text NOT NULL,"
          "  identified_at timestamp NOT NULL, host text NOT NULL);"
          "CREATE TABLE reads(host text NOT NULL, id bigint NOT NULL, kind text NOT NULL,"
          "  serial text NOT NULL, started timestamp NOT NULL, saved timestamp NOT NULL,"
          "  program text NOT NULL, port text NOT NULL, link text NOT NULL,"
          "  address integer NOT NULL, failed integer NOT NULL, readout_started timestamp,"
          "  site text, diameter text, PRIMARY KEY (host, id));"
          "CREATE TABLE records(serial text NOT NULL, year smallint NOT NULL,"
          "  month smallint NOT NULL, day smallint NOT NULL, hour smallint NOT NULL,"
          "  direction text NOT NULL, quantity text NOT NULL, reply text NOT NULL,"
          "  host text NOT NULL, first_read bigint NOT NULL, last_read bigint NOT NULL,"
          "  last_read_at timestamp NOT NULL, retired text,"
          "  PRIMARY KEY (serial, year, month, day, hour, direction, quantity, reply));"
          "CREATE VIEW current_records AS SELECT DISTINCT ON (serial, year, month, day, hour,"
          "  direction, quantity) * FROM records WHERE retired IS NULL ORDER BY serial, year,"
          "  month, day, hour, direction, quantity, last_read_at DESC;"
          "CREATE TABLE alarms(serial text NOT NULL, rule text NOT NULL,"
          "  first_hour timestamp NOT NULL, last_hour timestamp NOT NULL,"
          "  value double precision, threshold double precision, raised timestamp NOT NULL,"
          "  cleared timestamp, host text NOT NULL, host_id bigint NOT NULL,"
          "  PRIMARY KEY (serial, rule, first_hour));"
          "INSERT INTO meters VALUES ('111', '50', '2024-03-10 09:00:00', 'old-pc');"
          "INSERT INTO reads VALUES"
          "  ('old-pc', 1, 'identify', '111', '2024-03-10 09:00:00', '2024-03-10 09:00:05',"
          "   'fleet', '/dev/ttyUSB0', 'none', 1, 0, NULL, 'a', '50'),"
          "  ('old-pc', 2, 'day', '111', '2024-03-10 09:01:00', '2024-03-10 09:02:00',"
          "   'fleet', '/dev/ttyUSB0', 'none', 1, 0, '2024-03-10 09:01:10', 'a', NULL);"
          "INSERT INTO records VALUES"
          "  ('111', 2024, 3, 9, 0, 'direct', 'volume', '100.50', 'old-pc', 2, 2,"
          "   '2024-03-10 09:01:10', NULL),"
          "  ('111', 2024, 3, 9, 0, 'direct', 'time', '10:00', 'old-pc', 2, 2,"
          "   '2024-03-10 09:01:10', NULL),"
          "  ('111', 2024, 3, 9, 1, 'direct', 'volume', '101.50', 'old-pc', 2, 2,"
          "   '2024-03-10 09:01:10', NULL),"
          "  ('111', 2024, 3, 9, 1, 'direct', 'time', '11:00', 'old-pc', 2, 2,"
          "   '2024-03-10 09:01:10', NULL);"
          "INSERT INTO alarms VALUES ('111', 'stale', '2024-03-08 00:00', '2024-03-09 23:00',"
          "  2, 2, '2024-03-10 09:03:00', NULL, 'old-pc', 1);");
    ASSERT_EQ(Value("SELECT count(*) FROM records"), "4");

    HistoryStore store(dir_.Path() + "/h.sqlite");
    store.SaveReadout(How(1), "222", true, 0, Hours(0, 1));
    dkf::SyncToServer(store, conninfo_, "new-pc");
    EXPECT_EQ(Value("SELECT version FROM dkf_schema"), std::to_string(dkf::kServerSchemaVersion));
    EXPECT_EQ(Rows("SELECT store, host, id, started, readout_started FROM reads"
                   " WHERE host = 'old-pc' ORDER BY id"),
              (std::vector<std::string>{"old-pc|old-pc|1|2024-03-10 06:00:00+00|",
                                        "old-pc|old-pc|2|2024-03-10 06:01:00+00|"
                                        "2024-03-10 06:01:10+00"}));
    EXPECT_EQ(Rows("SELECT hour, quantity, reply, interval_end, last_read_at FROM records"
                   " WHERE serial = '111' ORDER BY hour, quantity"),
              (std::vector<std::string>{
                  "0|time|10:00|2024-03-08 22:00:00+00|2024-03-10 06:01:10+00",
                  "0|volume|100.50|2024-03-08 22:00:00+00|2024-03-10 06:01:10+00",
                  "1|time|11:00|2024-03-08 23:00:00+00|2024-03-10 06:01:10+00",
                  "1|volume|101.50|2024-03-08 23:00:00+00|2024-03-10 06:01:10+00"}));
    EXPECT_EQ(Rows("SELECT identified_at FROM meters"),
              std::vector<std::string>{"2024-03-10 06:00:00+00"});
    EXPECT_EQ(Rows("SELECT store, raised FROM alarms"),
              std::vector<std::string>{"old-pc|2024-03-10 06:03:00+00"});
    EXPECT_EQ(Value("SELECT count(*) FROM records"), "8");

    // Read back as this host's local times, the earlier rows with the new.
    HistoryStore back(":memory:");
    dkf::ServerSettings server;
    server.conninfo = conninfo_;
    dkf::CopyFromServer(server, "111", back);
    const auto held =
        back.Records("111", dkf::EncodeDate(2024, 3, 9), dkf::EncodeDate(2024, 3, 10), true);
    ASSERT_EQ(held.size(), 2u);
    EXPECT_EQ(held[1].volume, "101.50");
    EXPECT_EQ(dkf::MomentKey(held[1].readAt), "2024-03-10 09:01:10");
    ASSERT_EQ(back.Alarms().size(), 1u);
    EXPECT_EQ(dkf::MomentKey(back.Alarms()[0].raised), "2024-03-10 09:03:00");
}

TEST_F(PgSync, TheDashboardsQueriesRunOnWhatWasSent) {
    const Zone moscow("Europe/Moscow");
    HistoryStore store(dir_.Path() + "/h.sqlite");
    store.SaveReadout(How(1), "111", false, 0, Days(3, 1, 2));  // 1 and 2 March, 1 m3 an hour
    dkf::StoredAlarm alarm{0, "111", "spike", dkf::HourNumberOf(2024, 3, 2, 0),
                           dkf::HourNumberOf(2024, 3, 2, 23), 24, 3,
                           dkf::EncodeDateTime(2024, 3, 15, 10, 30), std::nullopt};
    store.SaveAlarm(alarm);
    dkf::SyncToServer(store, conninfo_, "pc");

    std::ifstream file(std::string(DKF_SOURCE_DIR) + "/contrib/grafana/dkfstat-dashboard.json");
    const nlohmann::json dashboard = nlohmann::json::parse(file);
    // Grafana's PostgreSQL macros over a span, in UTC as Grafana gives it.
    const auto query = [](std::string sql, const std::string& from, const std::string& to) {
        sql = std::regex_replace(sql, std::regex(R"(\$__timeFilter\(([^()]*)\))"),
                                 "$1 BETWEEN '" + from + "' AND '" + to + "'");
        sql = std::regex_replace(sql, std::regex(R"(\$__timeFrom\(\))"), "'" + from + "'");
        sql = std::regex_replace(sql, std::regex(R"(\$__timeTo\(\))"), "'" + to + "'");
        EXPECT_EQ(sql.find("$__"), std::string::npos) << "a macro this test does not know";
        return sql;
    };
    std::map<std::string, std::string> panels;  // title -> SQL
    for (const auto& panel : dashboard.at("panels")) {
        EXPECT_EQ(panel.at("datasource").at("uid"), "${datasource}");
        panels[panel.at("title")] = panel.at("targets").at(0).at("rawSql");
    }
    const std::string all = "2024-02-01T00:00:00Z", end = "2024-04-01T00:00:00Z";
    // Every hour whose both ends are held, stamped with its start: 47 of the 48 hours.
    std::vector<std::string> hours = Rows(query(panels.at("Hourly consumption per meter"), all, end));
    ASSERT_EQ(hours.size(), 47u) << hours.front();
    EXPECT_EQ(hours.front(), "2024-02-29 22:00:00+00|111|1.000");  // 1 March 01:00 in Moscow
    for (const std::string& row : hours) EXPECT_EQ(row.substr(row.size() - 10), "|111|1.000");
    // One day's span (2 March in Moscow): its 24 hours, the first of them from the record before.
    hours = Rows(query(panels.at("Hourly consumption per meter"), "2024-03-01T21:00:00Z",
                       "2024-03-02T20:59:59Z"));
    EXPECT_EQ(hours.size(), 24u);
    // Days from 00:00 to 00:00 of the meter's clock: only 2 March has both ends.
    EXPECT_EQ(Rows(query(panels.at("Daily consumption per meter"), all, end)),
              std::vector<std::string>{"2024-03-01 21:00:00+00|111|24.000"});
    EXPECT_EQ(Rows(query(panels.at("Alarms"), all, end)),
              std::vector<std::string>{"2024-03-15 07:30:00+00|111|spike|2024-03-02 00:00:00|"
                                       "2024-03-02 23:00:00|24|3||pc"});
    EXPECT_EQ(Rows(query(panels.at("Last read per site"), all, end)),
              std::vector<std::string>{"Насосная 3|2024-03-15 07:01:00+00|1|pc"});
}

TEST_F(PgSync, AServerThatNeverAnswersIsGivenUpAndASignalEndsTheWait) {
    dkftest::SilentServer silent;
    const std::string db = dir_.Path() + "/h.sqlite";
    {
        HistoryStore store(db);
        store.SaveReadout(How(1), "111", true, 0, Hours(0, 1));
    }
    // Given up at the time-out: a sync and a read of the server.
    for (const std::vector<std::string>& args : {
             std::vector<std::string>{kCli, "sync", silent.Conninfo(), "--db", db,
                                      "--db-connect-timeout", "0.5"},
             std::vector<std::string>{kCli, "history", "--db",
                                      "postgresql://127.0.0.1:" + std::to_string(silent.Port()) +
                                          "/dkf?user=dkf",
                                      "--db-connect-timeout", "0.5"},
         }) {
        const auto r = dkftest::Run(args, "", "", 60000);
        EXPECT_EQ(r.code, 1) << args[1] << ": " << r.err;
        EXPECT_NE(r.err.find("cannot reach the database server: no answer within 0.5 s"),
                  std::string::npos)
            << r.err;
    }
    // A signal while it waits (ten minutes of time-out): it is gone at once, stopped. (A server
    // of its own: the connections above wait in the other's queue.)
    dkftest::SilentServer another;
    bool connected = false;
    const auto r = dkftest::Run(
        {kCli, "sync", another.Conninfo(), "--db", db, "--db-connect-timeout", "600"}, "", "",
        60000, [&](pid_t pid) {
            connected = another.WaitForClient(30000);
            kill(pid, SIGTERM);
        });
    EXPECT_TRUE(connected);
    EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find("stopped while waiting for the database server"), std::string::npos)
        << r.out << r.err;
}

TEST_F(PgSync, ASignalCancelsWhatTheServerIsDoing) {
    const std::string db = dir_.Path() + "/h.sqlite";
    {
        HistoryStore store(db);
        store.SaveReadout(How(1), "12345", true, 0, Hours(0, 9));
        dkf::SyncToServer(store, conninfo_, "pc");  // the tables made
        store.SaveReadout(How(2), "12345", true, 0, Hours(10, 19));
    }
    // The records held by another session: the sync waits for its lock on the server.
    PGconn* holder = PQconnectdb(conninfo_.c_str());
    ASSERT_EQ(PQstatus(holder), CONNECTION_OK);
    PQclear(PQexec(holder, "BEGIN; LOCK TABLE records IN ACCESS EXCLUSIVE MODE"));
    const auto waiting = [&] {
        return Value("SELECT count(*) FROM pg_stat_activity WHERE wait_event_type = 'Lock'");
    };
    std::string seen;
    const auto r = dkftest::Run({kCli, "sync", conninfo_, "--db", db}, "", "", 60000,
                                [&](pid_t pid) {
                                    for (int i = 0; i < 600 && (seen = waiting()) != "1"; ++i)
                                        std::this_thread::sleep_for(50ms);
                                    kill(pid, SIGTERM);
                                });
    EXPECT_EQ(seen, "1");
    EXPECT_EQ(r.code, 128 + SIGTERM) << r.err;
    EXPECT_NE(r.err.find("stopped: the database server was told to cancel"), std::string::npos)
        << r.err;
    // The server lets go of it while the lock is still held: cancelled (a session whose client
    // is gone would go on waiting for the lock).
    for (int i = 0; i < 200 && (seen = waiting()) != "0"; ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(seen, "0");
    PQclear(PQexec(holder, "ROLLBACK"));
    PQfinish(holder);
    EXPECT_EQ(Value("SELECT count(*) FROM reads"), "1") << "nothing of the stopped sync";
}

}  // namespace
