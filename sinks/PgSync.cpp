#include "sinks/PgSync.h"

#include <libpq-fe.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <iterator>
#include <map>
#include <memory>
#include <optional>

#include "platform/SysUtils.h"

namespace dkf {

namespace {

// Each step brings the server's schema from version i to i + 1; a step never changes rows
// already held. A record's current value is the one of its key read last (not retired); the
// view says which.
const char* const kServerMigrations[] = {
    // 0 -> 1
    "CREATE TABLE meters("
    "  serial text PRIMARY KEY,"
    "  diameter text NOT NULL,"
    "  identified_at timestamp NOT NULL,"
    "  host text NOT NULL);"
    "CREATE TABLE reads("
    "  host text NOT NULL,"
    "  id bigint NOT NULL,"
    "  kind text NOT NULL,"
    "  serial text NOT NULL,"
    "  started timestamp NOT NULL,"
    "  saved timestamp NOT NULL,"
    "  program text NOT NULL,"
    "  port text NOT NULL,"
    "  link text NOT NULL,"
    "  address integer NOT NULL,"
    "  failed integer NOT NULL,"
    "  readout_started timestamp,"
    "  site text,"
    "  diameter text,"
    "  PRIMARY KEY (host, id));"
    "CREATE TABLE records("
    "  serial text NOT NULL,"
    "  year smallint NOT NULL, month smallint NOT NULL, day smallint NOT NULL,"
    "  hour smallint NOT NULL,"
    "  direction text NOT NULL CHECK (direction IN ('direct', 'reverse')),"
    "  quantity text NOT NULL CHECK (quantity IN ('volume', 'time')),"
    "  reply text NOT NULL,"
    "  host text NOT NULL,"
    "  first_read bigint NOT NULL,"
    "  last_read bigint NOT NULL,"
    "  last_read_at timestamp NOT NULL,"
    "  retired text,"
    "  PRIMARY KEY (serial, year, month, day, hour, direction, quantity, reply));"
    "CREATE VIEW current_records AS"
    "  SELECT DISTINCT ON (serial, year, month, day, hour, direction, quantity) *"
    "  FROM records WHERE retired IS NULL"
    "  ORDER BY serial, year, month, day, hour, direction, quantity, last_read_at DESC;",
    // 1 -> 2: the alarms of the hosts' meters; an episode is known by its meter, rule and first
    // hour, and a later state (its last hour, cleared) replaces the one held.
    "CREATE TABLE alarms("
    "  serial text NOT NULL,"
    "  rule text NOT NULL,"
    "  first_hour timestamp NOT NULL,"
    "  last_hour timestamp NOT NULL,"
    "  value double precision,"
    "  threshold double precision,"
    "  raised timestamp NOT NULL,"
    "  cleared timestamp,"
    "  host text NOT NULL,"
    "  host_id bigint NOT NULL,"  // the host's own number of it: orders those raised together
    "  PRIMARY KEY (serial, rule, first_hour));",
};

// Serializes schema changes of hosts that sync at the same moment.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7420260001)";

struct ConnCloser {
    void operator()(PGconn* c) const { PQfinish(c); }
};
struct ResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using Result = std::unique_ptr<PGresult, ResultClearer>;

// A failure the same statements can succeed at when run again.
class Retry : public SyncError {
public:
    using SyncError::SyncError;
};

std::string Why(PGconn* c) {
    std::string m = PQerrorMessage(c);
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
}

[[noreturn]] void Fail(PGconn* c, const PGresult* r, const std::string& what) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    const std::string message = "the database server: " + what + ": " + Why(c);
    // Deadlock or serialization failure between hosts syncing together: run it again.
    if (state && (std::string(state) == "40P01" || std::string(state) == "40001"))
        throw Retry(message);
    throw SyncError(message);
}

Result Exec(PGconn* c, const std::string& sql, ExecStatusType expected = PGRES_COMMAND_OK) {
    Result r(PQexec(c, sql.c_str()));
    if (!r || PQresultStatus(r.get()) != expected) Fail(c, r.get(), "cannot run a statement");
    return r;
}

// Rows for COPY ... FROM STDIN in text format, sent in pieces.
class CopyIn {
public:
    CopyIn(PGconn* c, const std::string& sql) : c_(c) { Exec(c, sql, PGRES_COPY_IN); }
    void Field(const std::string& v) {
        if (!first_) buffer_ += '\t';
        first_ = false;
        for (const char ch : v) {
            switch (ch) {
                case '\\': buffer_ += "\\\\"; break;
                case '\t': buffer_ += "\\t"; break;
                case '\n': buffer_ += "\\n"; break;
                case '\r': buffer_ += "\\r"; break;
                default: buffer_ += ch;
            }
        }
    }
    void Field(long long v) { Field(std::to_string(v)); }
    void Null() {
        if (!first_) buffer_ += '\t';
        first_ = false;
        buffer_ += "\\N";
    }
    void EndRow() {
        buffer_ += '\n';
        first_ = true;
        ++rows_;
        if (buffer_.size() >= 1 << 20) Flush();
    }
    long long Rows() const { return rows_; }
    void End() {
        Flush();
        if (PQputCopyEnd(c_, nullptr) != 1) Fail(c_, nullptr, "cannot send rows");
        Result r(PQgetResult(c_));
        if (!r || PQresultStatus(r.get()) != PGRES_COMMAND_OK) Fail(c_, r.get(), "rows refused");
        while (PGresult* more = PQgetResult(c_)) PQclear(more);
    }

private:
    void Flush() {
        if (!buffer_.empty() &&
            PQputCopyData(c_, buffer_.data(), static_cast<int>(buffer_.size())) != 1)
            Fail(c_, nullptr, "cannot send rows");
        buffer_.clear();
    }

    PGconn* c_;
    std::string buffer_;
    bool first_ = true;
    long long rows_ = 0;
};

// Brings the server's schema up to date; its identity, which the local marks are kept under
// (a database made anew is another server: everything is sent to it again).
std::string PrepareServer(PGconn* c) {
    Exec(c, "BEGIN");
    Exec(c, kSchemaLock, PGRES_TUPLES_OK);
    Exec(c, "CREATE TABLE IF NOT EXISTS dkf_schema(version integer NOT NULL,"
            " instance text NOT NULL)");
    Result r = Exec(c, "SELECT version, instance FROM dkf_schema", PGRES_TUPLES_OK);
    int version = 0;
    std::string instance;
    if (PQntuples(r.get()) == 0) {
        Result made = Exec(c,
                           "INSERT INTO dkf_schema(version, instance) VALUES (0,"
                           " md5(random()::text || clock_timestamp()::text)) RETURNING instance",
                           PGRES_TUPLES_OK);
        instance = PQgetvalue(made.get(), 0, 0);
    } else {
        version = std::atoi(PQgetvalue(r.get(), 0, 0));
        instance = PQgetvalue(r.get(), 0, 1);
    }
    const int known = static_cast<int>(std::size(kServerMigrations));
    if (version > known) {
        Exec(c, "ROLLBACK");
        throw SyncError("the database server's dkfstat schema is newer (version " +
                        std::to_string(version) + ", this program knows " +
                        std::to_string(known) + "): update dkfstat on this host");
    }
    for (int v = version; v < known; ++v) Exec(c, kServerMigrations[v]);
    if (version < known) Exec(c, "UPDATE dkf_schema SET version = " + std::to_string(known));
    Exec(c, "COMMIT");
    return "postgresql:" + instance;
}

SyncSummary Send(PGconn* c, const HistoryStore& store, const std::string& host, long long mark,
                 long long upTo) {
    SyncSummary summary;
    const std::vector<HistoryStore::ExportedRead> reads = store.ReadsBetween(mark, upTo);
    std::map<long long, std::string> readAt;  // id -> when the readout took its values
    Exec(c, "BEGIN");
    Exec(c, "CREATE TEMP TABLE in_reads (LIKE reads) ON COMMIT DROP");
    {
        CopyIn copy(c, "COPY in_reads (host, id, kind, serial, started, saved, program, port,"
                       " link, address, failed, readout_started, site, diameter) FROM STDIN");
        for (const auto& r : reads) {
            readAt[r.id] = r.readoutStarted.empty() ? r.started : r.readoutStarted;
            copy.Field(host);
            copy.Field(r.id);
            copy.Field(r.kind);
            copy.Field(r.serial);
            copy.Field(r.started);
            copy.Field(r.saved);
            copy.Field(r.program);
            copy.Field(r.port);
            copy.Field(r.link);
            copy.Field(r.address);
            copy.Field(r.failed);
            if (r.readoutStarted.empty()) copy.Null(); else copy.Field(r.readoutStarted);
            if (r.site.empty()) copy.Null(); else copy.Field(r.site);
            if (r.diameter) copy.Field(*r.diameter); else copy.Null();
            copy.EndRow();
            if (r.diameter && !r.serial.empty()) ++summary.meters;
        }
        copy.End();
        summary.reads = copy.Rows();
    }
    Exec(c, "INSERT INTO reads SELECT * FROM in_reads ORDER BY host, id ON CONFLICT DO NOTHING");
    Exec(c, "INSERT INTO meters(serial, diameter, identified_at, host)"
            " SELECT DISTINCT ON (serial) serial, diameter, started, host FROM in_reads"
            " WHERE diameter IS NOT NULL AND serial <> '' ORDER BY serial, started DESC"
            " ON CONFLICT (serial) DO UPDATE SET diameter = excluded.diameter,"
            " identified_at = excluded.identified_at, host = excluded.host"
            " WHERE excluded.identified_at >= meters.identified_at");
    Exec(c, "CREATE TEMP TABLE in_records (LIKE records) ON COMMIT DROP");
    {
        CopyIn copy(c, "COPY in_records (serial, year, month, day, hour, direction, quantity,"
                       " reply, host, first_read, last_read, last_read_at, retired) FROM STDIN");
        store.ForEachRecordBetween(mark, upTo, [&](const HistoryStore::ExportedRecord& r) {
            copy.Field(r.serial);
            copy.Field(r.year);
            copy.Field(r.month);
            copy.Field(r.day);
            copy.Field(r.hour);
            copy.Field(r.direction);
            copy.Field(r.quantity);
            copy.Field(r.reply);
            copy.Field(host);
            copy.Field(r.firstRead);
            copy.Field(r.lastRead);
            copy.Field(readAt.at(r.lastRead));
            if (r.retired.empty()) copy.Null(); else copy.Field(r.retired);
            copy.EndRow();
        });
        copy.End();
        summary.records = copy.Rows();
    }
    // In key order: hosts sending the same records at once lock them in the same order.
    Exec(c, "INSERT INTO records SELECT * FROM in_records"
            " ORDER BY serial, year, month, day, hour, direction, quantity, reply"
            " ON CONFLICT (serial, year, month, day, hour, direction, quantity, reply)"
            " DO UPDATE SET host = excluded.host, last_read = excluded.last_read,"
            " last_read_at = excluded.last_read_at, retired = excluded.retired"
            " WHERE excluded.last_read_at >= records.last_read_at");
    Exec(c, "COMMIT");
    return summary;
}

// Every alarm the store holds: few, and changed in place when an episode goes on or ends, so
// sent whole each time; the server keeps the newest state of each. The number of episodes the
// server did not hold as they are.
long long SendAlarms(PGconn* c, const HistoryStore& store, const std::string& host) {
    const std::vector<StoredAlarm> alarms = store.Alarms();
    Exec(c, "BEGIN");
    Exec(c, "CREATE TEMP TABLE in_alarms (LIKE alarms) ON COMMIT DROP");
    CopyIn copy(c, "COPY in_alarms (serial, rule, first_hour, last_hour, value, threshold,"
                   " raised, cleared, host, host_id) FROM STDIN");
    const auto real = [&copy](const std::optional<double>& v) {
        if (v) copy.Field(Format("%.17g", *v)); else copy.Null();
    };
    for (const StoredAlarm& a : alarms) {
        copy.Field(a.serial);
        copy.Field(a.rule);
        copy.Field(HourKey(a.firstHour) + ":00");
        copy.Field(HourKey(a.lastHour) + ":00");
        real(a.value);
        real(a.threshold);
        copy.Field(MomentKey(a.raised));
        if (a.cleared) copy.Field(MomentKey(*a.cleared)); else copy.Null();
        copy.Field(host);
        copy.Field(a.id);
        copy.EndRow();
    }
    copy.End();
    Result r = Exec(c, "INSERT INTO alarms SELECT * FROM in_alarms"
                       " ORDER BY serial, rule, first_hour"
                       " ON CONFLICT (serial, rule, first_hour) DO UPDATE SET"
                       " last_hour = excluded.last_hour, value = excluded.value,"
                       " threshold = excluded.threshold, raised = excluded.raised,"
                       " cleared = excluded.cleared, host = excluded.host,"
                       " host_id = excluded.host_id"
                       " WHERE (alarms.last_hour, alarms.value, alarms.threshold, alarms.raised,"
                       " alarms.cleared, alarms.host, alarms.host_id) IS DISTINCT FROM"
                       " (excluded.last_hour, excluded.value, excluded.threshold, excluded.raised,"
                       " excluded.cleared, excluded.host, excluded.host_id)");
    const long long changed = std::atoll(PQcmdTuples(r.get()));
    Exec(c, "COMMIT");
    return changed;
}

}  // namespace

std::string ConninfoProblem(const std::string& conninfo) {
    char* error = nullptr;
    PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
    if (!options) {
        std::string why = error ? error : "out of memory";
        PQfreemem(error);
        while (!why.empty() && why.back() == '\n') why.pop_back();
        return "not a PostgreSQL connection string: " + why;
    }
    bool password = false;
    for (const PQconninfoOption* o = options; o->keyword; ++o) {
        if (std::string(o->keyword) == "password" && o->val && *o->val) password = true;
    }
    PQconninfoFree(options);
    if (password) {
        return "the connection string holds a password: put it in ~/.pgpass (or the file "
               "PGPASSFILE names, or the service file) instead";
    }
    return "";
}

bool IsServerUri(const std::string& db) {
    return db.rfind("postgresql://", 0) == 0 || db.rfind("postgres://", 0) == 0;
}

namespace {

// The rows of `select` over one meter's rows (every meter's when `serial` is empty), then `order`.
Result SelectOf(PGconn* c, const std::string& select, const std::string& serial,
                const std::string& order = "") {
    const std::string sql = select + (serial.empty() ? "" : " WHERE serial = $1") + order;
    const char* values[] = {serial.c_str()};
    Result r(PQexecParams(c, sql.c_str(), serial.empty() ? 0 : 1, nullptr, values, nullptr,
                          nullptr, 0));
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) Fail(c, r.get(), "cannot read");
    return r;
}

// One row of a result, its columns as text.
struct Row {
    const PGresult* result;
    int row;
    std::string operator()(int col) const { return PQgetvalue(result, row, col); }
    long long Int(int col) const { return std::atoll(PQgetvalue(result, row, col)); }
    bool Null(int col) const { return PQgetisnull(result, row, col) != 0; }
};

}  // namespace

void CopyFromServer(const std::string& conninfo, const std::string& serial, HistoryStore& into) {
    if (const std::string problem = ConninfoProblem(conninfo); !problem.empty())
        throw SyncError(problem);
    Conn c(PQconnectdb(conninfo.c_str()));
    if (!c || PQstatus(c.get()) != CONNECTION_OK)
        throw SyncError("cannot reach the database server: " + (c ? Why(c.get()) : ""));
    // One snapshot for every query: a sync landing between them cannot split a read.
    Exec(c.get(), "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    Result version = Exec(c.get(), "SELECT to_regclass('dkf_schema') IS NOT NULL", PGRES_TUPLES_OK);
    if (std::string(PQgetvalue(version.get(), 0, 0)) != "t")
        throw SyncError("the database server holds no dkfstat data: nothing has been synced to it");
    const Result reads = SelectOf(
        c.get(),
        "SELECT host, id, kind, serial, to_char(started, 'YYYY-MM-DD HH24:MI:SS'),"
        " to_char(saved, 'YYYY-MM-DD HH24:MI:SS'), program, port, link, address, failed,"
        " coalesce(to_char(readout_started, 'YYYY-MM-DD HH24:MI:SS'), ''), coalesce(site, ''),"
        " diameter FROM reads",
        serial, " ORDER BY started, host, id");
    std::vector<HistoryStore::ExportedRead> got;
    std::map<std::pair<std::string, long long>, long long> position;  // (host, id) -> index
    for (int i = 0; i < PQntuples(reads.get()); ++i) {
        const Row v{reads.get(), i};
        HistoryStore::ExportedRead r;
        r.id = v.Int(1);
        r.kind = v(2);
        r.serial = v(3);
        r.started = v(4);
        r.saved = v(5);
        r.program = v(6);
        r.port = v(7);
        r.link = v(8);
        r.address = v.Int(9);
        r.failed = v.Int(10);
        r.readoutStarted = v(11);
        r.site = v(12);
        if (!v.Null(13)) r.diameter = v(13);
        position[{v(0), r.id}] = static_cast<long long>(got.size());
        got.push_back(std::move(r));
    }
    const Result records = SelectOf(
        c.get(),
        "SELECT serial, year, month, day, hour, direction, quantity, reply, host, first_read,"
        " last_read, coalesce(retired, ''),"
        " (serial, year, month, day, hour, direction, quantity, reply) IN"
        " (SELECT serial, year, month, day, hour, direction, quantity, reply"
        "  FROM current_records) FROM records",
        serial);
    std::vector<HistoryStore::ExportedRecord> rows;
    for (int i = 0; i < PQntuples(records.get()); ++i) {
        const Row v{records.get(), i};
        HistoryStore::ExportedRecord r;
        r.serial = v(0);
        r.year = v.Int(1);
        r.month = v.Int(2);
        r.day = v.Int(3);
        r.hour = v.Int(4);
        r.direction = v(5);
        r.quantity = v(6);
        r.reply = v(7);
        const auto first = position.find({v(8), v.Int(9)});
        const auto last = position.find({v(8), v.Int(10)});
        if (first == position.end() || last == position.end())
            throw SyncError("the database server holds a record without its read");
        r.firstRead = first->second;
        r.lastRead = last->second;
        r.retired = v(11);
        r.current = v(12) == "t";
        rows.push_back(std::move(r));
    }
    const Result alarms = SelectOf(
        c.get(),
        "SELECT serial, rule, to_char(first_hour, 'YYYY-MM-DD HH24'),"
        " to_char(last_hour, 'YYYY-MM-DD HH24'), value, threshold,"
        " to_char(raised, 'YYYY-MM-DD HH24:MI:SS'), to_char(cleared, 'YYYY-MM-DD HH24:MI:SS')"
        " FROM alarms",
        serial, " ORDER BY raised, host, host_id");
    std::vector<StoredAlarm> episodes;
    for (int i = 0; i < PQntuples(alarms.get()); ++i) {
        const Row v{alarms.get(), i};
        const auto real = [&v](int col) -> std::optional<double> {
            if (v.Null(col)) return std::nullopt;
            return std::strtod(v(col).c_str(), nullptr);
        };
        StoredAlarm a;
        a.serial = v(0);
        a.rule = v(1);
        a.firstHour = HourOfKey(v(2));
        a.lastHour = HourOfKey(v(3));
        a.value = real(4);
        a.threshold = real(5);
        a.raised = MomentOfKey(v(6));
        if (!v.Null(7)) a.cleared = MomentOfKey(v(7));
        episodes.push_back(std::move(a));
    }
    Exec(c.get(), "COMMIT");
    into.Import(got, rows);
    for (StoredAlarm& a : episodes) into.SaveAlarm(a);
}

std::string ReadingHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

SyncSummary SyncToServer(HistoryStore& store, const std::string& conninfo,
                         const std::string& host) {
    if (const std::string problem = ConninfoProblem(conninfo); !problem.empty())
        throw SyncError(problem);
    Conn c(PQconnectdb(conninfo.c_str()));
    if (!c || PQstatus(c.get()) != CONNECTION_OK) {
        throw SyncError("cannot reach the database server: " +
                        (c ? Why(c.get()) : std::string("out of memory")) +
                        " (nothing is lost: the next sync sends it)");
    }
    // Notices (a table that exists already) are no news to the user.
    PQsetNoticeProcessor(c.get(), [](void*, const char*) {}, nullptr);
    for (int attempt = 1;; ++attempt) {
        try {
            const std::string server = PrepareServer(c.get());
            const long long mark = store.SyncMark(server);
            const long long upTo = store.LastReadId();
            SyncSummary summary;
            if (upTo > mark) {
                summary = Send(c.get(), store, host, mark, upTo);
                // Marked only once the server holds it: a sync cut short is sent again whole.
                store.SetSyncMark(server, upTo);
            }
            summary.alarms = SendAlarms(c.get(), store, host);
            return summary;
        } catch (const Retry&) {
            PQclear(PQexec(c.get(), "ROLLBACK"));
            if (attempt >= 3) throw;
        }
    }
}

}  // namespace dkf
