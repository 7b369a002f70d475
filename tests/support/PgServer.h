#pragma once
// A throw-away PostgreSQL 15 cluster: initdb into a temporary directory as an unprivileged user
// (the server refuses to run as root), listening only on a Unix socket in that directory;
// stopped and removed at the end. Stop() and Start() take it down and up again.
#include <libpq-fe.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "cli/Process.h"

namespace dkftest {

class PgServer {
public:
    PgServer() {
        char name[] = "/tmp/dkfpg-XXXXXX";
        if (!mkdtemp(name)) throw std::runtime_error("mkdtemp");
        dir_ = name;
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
                throw std::runtime_error("cannot hand " + dir_ + " to nobody");
        }
        const auto r = As({kBin + "initdb", "-D", dir_ + "/data", "-A", "trust", "-U", "dkf",
                           "-E", "UTF8", "--locale=C", "--no-sync"});
        if (r.code != 0) throw std::runtime_error("initdb failed: " + r.out + r.err);
        Start();
    }
    ~PgServer() {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // libpq's connection string of the cluster's own database.
    std::string Conninfo() const { return "host=" + dir_ + " dbname=postgres user=dkf"; }
    // The same as a URI, of a database of the cluster.
    std::string Uri(const std::string& database) const {
        return "postgresql:///" + database + "?host=" + dir_ + "&user=dkf";
    }

    // The first value a query returns on a database ("" when none, or on an error).
    static std::string Value(const std::string& conninfo, const std::string& sql) {
        PGconn* c = PQconnectdb(conninfo.c_str());
        std::string v;
        if (PQstatus(c) == CONNECTION_OK) {
            PGresult* r = PQexec(c, sql.c_str());
            if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) v = PQgetvalue(r, 0, 0);
            PQclear(r);
        }
        PQfinish(c);
        return v;
    }

    void Start() {
        const auto r = As({kBin + "pg_ctl", "-D", dir_ + "/data", "-l", dir_ + "/log", "-w",
                           "-o", "-k " + dir_ + " -c listen_addresses= -F", "start"});
        if (r.code != 0) throw std::runtime_error("pg_ctl start failed: " + r.out + r.err);
    }
    void Stop() {
        As({kBin + "pg_ctl", "-D", dir_ + "/data", "-m", "fast", "-w", "stop"});
    }

private:
    static inline const std::string kBin = "/usr/lib/postgresql/15/bin/";

    // Runs a program of the server as nobody when this test runs as root.
    RunResult As(std::vector<std::string> args) const {
        if (geteuid() == 0) args.insert(args.begin(), {"/usr/sbin/runuser", "-u", "nobody", "--"});
        return Run(std::move(args), "/", "", 60000);
    }

    std::string dir_;
};

}  // namespace dkftest
