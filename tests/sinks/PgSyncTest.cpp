// The history store sent to a real PostgreSQL server: what the server lacks is sent once, a
// server that is down loses nothing, two hosts at once give the union, and a sync killed half
// way leaves the server as it was until the next one completes it.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "archive/Addressing.h"
#include "history/HistoryStore.h"
#include "platform/DateUtils.h"
#include "sinks/PgSync.h"
#include "support/PgServer.h"
#include "support/TempDir.h"

namespace {

using dkf::ArchiveReading;
using dkf::HistoryStore;
using namespace std::chrono_literals;

const std::string kCli = std::string(DKF_BINARY_DIR) + "/app/dkfstat-cli";
const std::string kSim = std::string(DKF_BINARY_DIR) + "/sim/dkf-sim";

dkf::ReadContext How(int minute) {
    return {"fleet", "/dev/ttyUSB0", "нет модема", 1, dkf::EncodeDateTime(2024, 3, 15, 10, minute),
            0, "Насосная 3"};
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
    EXPECT_EQ(Value("SELECT first_hour || ' ' || last_hour || ' ' || value || ' ' || cleared"
                    " FROM alarms WHERE rule = 'night_flow'"),
              "2024-03-01 01:00:00 2024-03-01 04:00:00 0.25 2024-03-16 02:00:00");

    // The server down: the sync fails, and what it missed goes with the next one. Hour 2 read
    // again with another value is the current one on the server too.
    server_->Stop();
    store.SaveReadout(How(2), "12345", true, 0, Hours(2, 3, 7));
    EXPECT_THROW(dkf::SyncToServer(store, conninfo_, "host-a"), dkf::SyncError);
    server_->Start();
    s = dkf::SyncToServer(store, conninfo_, "host-a");
    EXPECT_EQ(s.reads, 1);
    EXPECT_EQ(s.records, 4);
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
    EXPECT_EQ(r.out, "sent 1 read(s), 0 identification(s), 16 record value(s)\n");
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

}  // namespace
