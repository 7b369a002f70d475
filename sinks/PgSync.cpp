#include "sinks/PgSync.h"

#include <libpq-fe.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "history/Intervals.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {

using Clock = std::chrono::steady_clock;

// Each step brings the server's schema from version i to i + 1; a step keeps every row held. A
// record's current value is the one of its key read last (not retired); the view says which.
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
    // 2 -> 3: reads keyed by the identity of the store that took them, not by the host's name
    // (which two machines may share): the rows held so far keep their host's name as their
    // store's. Instants in UTC: the times held were the hosts' local times, taken as in the
    // session's zone (the migrating host's). Each record's hour also as the instant it ended.
    "DROP VIEW current_records;"
    "ALTER TABLE reads ADD COLUMN store text;"
    "UPDATE reads SET store = host;"
    "ALTER TABLE reads ALTER COLUMN store SET NOT NULL,"
    "  ALTER COLUMN started TYPE timestamptz, ALTER COLUMN saved TYPE timestamptz,"
    "  ALTER COLUMN readout_started TYPE timestamptz,"
    "  DROP CONSTRAINT reads_pkey, ADD PRIMARY KEY (store, id);"
    "ALTER TABLE records ADD COLUMN first_store text, ADD COLUMN store text,"
    "  ADD COLUMN interval_end timestamptz;"
    "UPDATE records SET first_store = host, store = host,"
    "  interval_end = make_timestamp(year, month, day, hour, 0, 0) + interval '1 hour';"
    "ALTER TABLE records ALTER COLUMN first_store SET NOT NULL,"
    "  ALTER COLUMN store SET NOT NULL, ALTER COLUMN interval_end SET NOT NULL,"
    "  ALTER COLUMN last_read_at TYPE timestamptz;"
    "ALTER TABLE meters ALTER COLUMN identified_at TYPE timestamptz;"
    "ALTER TABLE alarms ADD COLUMN store text;"
    "UPDATE alarms SET store = host;"
    "ALTER TABLE alarms ALTER COLUMN store SET NOT NULL,"
    "  ALTER COLUMN raised TYPE timestamptz, ALTER COLUMN cleared TYPE timestamptz;"
    "CREATE VIEW current_records AS"
    "  SELECT DISTINCT ON (serial, year, month, day, hour, direction, quantity) *"
    "  FROM records WHERE retired IS NULL"
    "  ORDER BY serial, year, month, day, hour, direction, quantity, last_read_at DESC;",
};

// Serializes schema changes of hosts that sync at the same moment.
constexpr const char* kSchemaLock = "SELECT pg_advisory_xact_lock(7420260001)";

constexpr const char* kReadColumns =
    "store, host, id, kind, serial, started, saved, program, port, link, address, failed,"
    " readout_started, site, diameter";
constexpr const char* kRecordColumns =
    "serial, year, month, day, hour, direction, quantity, reply, interval_end, host,"
    " first_store, first_read, store, last_read, last_read_at, retired";
constexpr const char* kRecordKey = "serial, year, month, day, hour, direction, quantity, reply";

struct ResultClearer {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultClearer>;

// A failure the same statements can succeed at when run again.
class Retry : public SyncError {
public:
    using SyncError::SyncError;
};

std::string Trimmed(std::string m) {
    while (!m.empty() && (m.back() == '\n' || m.back() == ' ')) m.pop_back();
    return m;
}

std::string StateOf(const PGresult* r) {
    const char* state = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return state ? state : "";
}

std::string Seconds(double s) { return Format("%g s", s); }

// One connection, every wait on it bounded by the settings' time-outs and ended by a stop;
// non-blocking, so that a server that takes the connection and then says nothing is given up.
class Session {
public:
    explicit Session(const ServerSettings& s) : s_(s) {
        if (const std::string problem = ConninfoProblem(s.conninfo); !problem.empty())
            throw SyncError(problem);
        c_ = PQconnectStart(s.conninfo.c_str());
        if (!c_) throw SyncError("cannot reach the database server: out of memory");
        try {
            Connect();
        } catch (...) {
            PQfinish(c_);
            throw;
        }
    }
    ~Session() { PQfinish(c_); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    PGconn* get() const { return c_; }

private:
    void Connect() {
        const ServerSettings& s = s_;
        if (PQstatus(c_) == CONNECTION_BAD) Unreachable(Trimmed(PQerrorMessage(c_)));
        const auto deadline = Clock::now() + Duration(s.connectTimeoutS);
        // As libpq asks: act as if the last poll said "writing".
        PostgresPollingStatusType state = PGRES_POLLING_WRITING;
        while (state != PGRES_POLLING_OK) {
            if (state == PGRES_POLLING_FAILED) Unreachable(Trimmed(PQerrorMessage(c_)));
            if (!Wait(state == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline)) {
                Unreachable("no answer within " + Seconds(s.connectTimeoutS) +
                            " (--db-connect-timeout, [sync] connect_timeout)");
            }
            state = PQconnectPoll(c_);
        }
        PQsetnonblocking(c_, 1);
        // Notices (a table that exists already) are no news to the user.
        PQsetNoticeProcessor(c_, [](void*, const char*) {}, nullptr);
        // The server gives up a statement of its own accord too, its locks with it.
        Exec(Format("SET statement_timeout = %lld",
                    static_cast<long long>(s.statementTimeoutS * 1000)));
    }

public:
    // Runs statements; the result of the last, which must have the status expected.
    Result Exec(const std::string& sql, ExecStatusType expected = PGRES_COMMAND_OK) {
        Begin();
        if (!PQsendQuery(c_, sql.c_str())) Fail(nullptr, "cannot run a statement");
        return Check(Collect(), expected, "cannot run a statement");
    }
    Result Params(const std::string& sql, const std::vector<std::string>& values,
                  ExecStatusType expected, const char* what) {
        Begin();
        std::vector<const char*> v;
        for (const std::string& s : values) v.push_back(s.c_str());
        if (!PQsendQueryParams(c_, sql.c_str(), static_cast<int>(v.size()), nullptr, v.data(),
                               nullptr, nullptr, 0))
            Fail(nullptr, what);
        return Check(Collect(), expected, what);
    }
    // The result of a statement, whatever it is (an error too); none if the server sent none.
    Result Try(const std::string& sql) {
        Begin();
        if (!PQsendQuery(c_, sql.c_str())) Fail(nullptr, "cannot run a statement");
        return Collect();
    }

    // COPY ... FROM STDIN: its rows in pieces, then its end and the server's word on them.
    void PutCopy(const std::string& data) {
        for (;;) {
            const int rc = PQputCopyData(c_, data.data(), static_cast<int>(data.size()));
            if (rc == 1) break;
            if (rc < 0) Fail(nullptr, "cannot send rows");
            if (!Wait(POLLOUT | POLLIN, deadline_)) TimedOut();
            PQconsumeInput(c_);
        }
        // Sent before the next piece is made: libpq would otherwise keep every row in memory
        // while a slow server takes them.
        Flush();
    }
    Result EndCopy() {
        for (;;) {
            const int rc = PQputCopyEnd(c_, nullptr);
            if (rc == 1) break;
            if (rc < 0) Fail(nullptr, "cannot send rows");
            if (!Wait(POLLOUT | POLLIN, deadline_)) TimedOut();
            PQconsumeInput(c_);
        }
        return Collect();
    }

    [[noreturn]] void Fail(const PGresult* r, const std::string& what) const {
        const std::string why = Trimmed(r && *PQresultErrorMessage(r) ? PQresultErrorMessage(r)
                                                                     : PQerrorMessage(c_));
        const std::string message = "the database server: " + what + ": " + why;
        const std::string state = StateOf(r);
        // Deadlock or serialization failure between hosts syncing together: run it again.
        if (state == "40P01" || state == "40001") throw Retry(message);
        if (state == "57014" && s_.stopped && s_.stopped()) throw SyncStopped(StoppedText());
        throw SyncError(message);
    }

private:
    static std::chrono::milliseconds Duration(double seconds) {
        return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    }
    static std::string StoppedText() {
        return "stopped: the database server was told to cancel the work under way; nothing of "
               "it is kept";
    }
    [[noreturn]] void Unreachable(const std::string& why) const {
        throw SyncError("cannot reach the database server: " + why +
                        " (nothing is lost: the next sync sends it)");
    }

    // A statement's time starts; the server's own time-out comes first when it is alive.
    void Begin() { deadline_ = Clock::now() + Duration(s_.statementTimeoutS + 5); }

    // Until the socket is ready for `events`; false at the deadline. A stop cancels what the
    // server does and throws.
    bool Wait(short events, Clock::time_point deadline) {
        for (;;) {
            if (s_.stopped && s_.stopped()) {
                if (Cancel()) throw SyncStopped(StoppedText());
                throw SyncStopped("stopped while waiting for the database server");
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - Clock::now());
            if (left.count() <= 0) return false;
            // A stop is looked at every 100 ms: it is a flag, not a descriptor.
            pollfd p{PQsocket(c_), events, 0};
            const int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
            if (rc > 0) return true;
            if (rc < 0 && errno != EINTR)
                throw SyncError(std::string("the database server: ") + std::strerror(errno));
        }
    }

    [[noreturn]] void TimedOut() {
        Cancel();
        throw SyncError("the database server did not answer within " +
                        Seconds(s_.statementTimeoutS) +
                        " (--db-statement-timeout, [sync] statement_timeout); nothing of this "
                        "sync is kept");
    }

    // Asks the server to cancel the statement under way. libpq's cancel waits for the server
    // to close its side, which a server that says nothing never does: it runs on a thread of
    // its own, waited for a moment only.
    // Whether there was something to cancel.
    bool Cancel() {
        if (PQstatus(c_) != CONNECTION_OK || PQtransactionStatus(c_) != PQTRANS_ACTIVE)
            return false;
        PGcancel* cancel = PQgetCancel(c_);
        if (!cancel) return false;
        struct Done {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        std::thread([cancel, done] {
            char why[256];
            PQcancel(cancel, why, sizeof why);
            PQfreeCancel(cancel);
            std::lock_guard<std::mutex> lock(done->m);
            done->done = true;
            done->cv.notify_all();
        }).detach();
        std::unique_lock<std::mutex> lock(done->m);
        done->cv.wait_for(lock, std::chrono::seconds(2), [&] { return done->done; });
        return true;
    }

    void Flush() {
        for (;;) {
            const int rc = PQflush(c_);
            if (rc == 0) return;
            if (rc < 0) Fail(nullptr, "cannot send");
            if (!Wait(POLLOUT | POLLIN, deadline_)) TimedOut();
            PQconsumeInput(c_);
        }
    }

    // Every result of what was sent; the first error, else the last (a COPY's at once).
    Result Collect() {
        Flush();
        Result kept;
        const auto failed = [](const Result& r) {
            const ExecStatusType st = PQresultStatus(r.get());
            return st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE;
        };
        for (;;) {
            while (PQisBusy(c_)) {
                if (!Wait(POLLIN, deadline_)) TimedOut();
                if (!PQconsumeInput(c_)) Fail(nullptr, "the connection was lost");
            }
            Result r(PQgetResult(c_));
            if (!r) break;
            if (PQresultStatus(r.get()) == PGRES_COPY_IN) return r;
            if (!kept || !failed(kept)) kept = std::move(r);
        }
        return kept;
    }

    Result Check(Result r, ExecStatusType expected, const char* what) {
        if (!r || PQresultStatus(r.get()) != expected) Fail(r.get(), what);
        return r;
    }

    const ServerSettings& s_;
    PGconn* c_ = nullptr;
    Clock::time_point deadline_;
};

// Rows for COPY ... FROM STDIN in text format, sent in pieces.
class CopyIn {
public:
    CopyIn(Session& s, const std::string& sql) : s_(&s) { s.Exec(sql, PGRES_COPY_IN); }
    // Where rows are put instead of the server (kept for later).
    explicit CopyIn(std::string& keep) : keep_(&keep) {}

    void Field(const std::string& v) {
        Separator();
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
    // A field that needs no escaping (numbers, times, identities made here).
    void Plain(const std::string& v) {
        Separator();
        buffer_ += v;
    }
    void Field(long long v) {
        Separator();
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
        buffer_.append(digits, end);
    }
    void Null() {
        Separator();
        buffer_ += "\\N";
    }
    void EndRow() {
        buffer_ += '\n';
        first_ = true;
        ++rows_;
        if (!keep_ && buffer_.size() >= 1 << 18) Flush();
    }
    // Rows kept earlier, sent as they are.
    void Rows(const std::string& text, long long count) {
        buffer_ += text;
        rows_ += count;
        Flush();
    }
    long long Count() const { return rows_; }
    // The server's word on the rows: its result, an error too.
    Result End() {
        if (keep_) {
            *keep_ += buffer_;
            buffer_.clear();
            return nullptr;
        }
        Flush();
        return s_->EndCopy();
    }

private:
    void Separator() {
        if (!first_) buffer_ += '\t';
        first_ = false;
    }
    void Flush() {
        if (keep_ || buffer_.empty()) return;
        s_->PutCopy(buffer_);
        buffer_.clear();
    }

    Session* s_ = nullptr;
    std::string* keep_ = nullptr;
    std::string buffer_;
    bool first_ = true;
    long long rows_ = 0;
};

// The statement that sets the session's zone to this host's: by its name where the server knows
// it, else as the offset from UTC now. For the migration of times held without a zone.
std::string SetLocalZone(Session& s) {
    std::string name;
    if (const char* tz = std::getenv("TZ"); tz && *tz) {
        name = tz[0] == ':' ? tz + 1 : tz;
    } else {
        char link[PATH_MAX] = {};
        if (::readlink("/etc/localtime", link, sizeof link - 1) > 0) name = link;
    }
    if (const auto at = name.find("zoneinfo/"); at != std::string::npos) name.erase(0, at + 9);
    if (!name.empty()) {
        const Result known = s.Params("SELECT quote_literal($1) FROM pg_timezone_names"
                                      " WHERE name = $1",
                                      {name}, PGRES_TUPLES_OK, "cannot read the time zones");
        if (PQntuples(known.get()) > 0)
            return std::string("SET LOCAL TIME ZONE ") + PQgetvalue(known.get(), 0, 0);
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const long offset = local.tm_gmtoff;
    const long a = offset < 0 ? -offset : offset;
    // An interval counts east of UTC as positive, as ISO 8601 does (a bare '+03' would not).
    return Format("SET LOCAL TIME ZONE INTERVAL '%c%02ld:%02ld' HOUR TO MINUTE",
                  offset < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

// Brings the server's schema up to date; its identity, which the local marks are kept under
// (a database made anew is another server: everything is sent to it again).
std::string PrepareServer(Session& s) {
    s.Exec("BEGIN");
    s.Exec(kSchemaLock, PGRES_TUPLES_OK);
    s.Exec("CREATE TABLE IF NOT EXISTS dkf_schema(version integer NOT NULL,"
           " instance text NOT NULL)");
    Result r = s.Exec("SELECT version, instance FROM dkf_schema", PGRES_TUPLES_OK);
    int version = 0;
    std::string instance;
    if (PQntuples(r.get()) == 0) {
        Result made = s.Exec("INSERT INTO dkf_schema(version, instance) VALUES (0,"
                             " md5(random()::text || clock_timestamp()::text)) RETURNING instance",
                             PGRES_TUPLES_OK);
        instance = PQgetvalue(made.get(), 0, 0);
    } else {
        version = std::atoi(PQgetvalue(r.get(), 0, 0));
        instance = PQgetvalue(r.get(), 0, 1);
    }
    const int known = static_cast<int>(std::size(kServerMigrations));
    if (version > known) {
        s.Exec("ROLLBACK");
        throw SyncError("the database server's dkfstat schema is newer (version " +
                        std::to_string(version) + ", this program knows " +
                        std::to_string(known) + "): update dkfstat on this host");
    }
    if (version < known) {
        // Times held without a zone are this host's: read in its zone.
        s.Exec(SetLocalZone(s));
        for (int v = version; v < known; ++v) s.Exec(kServerMigrations[v]);
        s.Exec("UPDATE dkf_schema SET version = " + std::to_string(known));
    }
    s.Exec("COMMIT");
    return "postgresql:" + instance;
}

// A local moment of the store ("YYYY-MM-DD HH:MM:SS") as an instant in UTC for a timestamptz.
std::string UtcText(TDateTime local) {
    std::time_t when = 0;
    if (const auto t = LocalTimeT(local)) {
        when = *t;
    } else {
        // A moment the zone skips: its hour read as standard time.
        Word y = 0, m = 0, d = 0, h = 0, mi = 0, sec = 0, ms = 0;
        DecodeDateTime(local + 0.5 / 86400, y, m, d, h, mi, sec, ms);
        std::tm tm{};
        tm.tm_year = y - 1900;
        tm.tm_mon = m - 1;
        tm.tm_mday = d;
        tm.tm_hour = h;
        tm.tm_min = mi;
        tm.tm_sec = sec;
        when = timegm(&tm);
    }
    std::tm utc{};
    gmtime_r(&when, &utc);
    return Format("%04d-%02d-%02d %02d:%02d:%02d+00", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
}
std::string UtcText(const std::string& localKey) { return UtcText(MomentOfKey(localKey)); }

// Seconds since 1970 as this host's local moment, as the store writes it.
std::string LocalKeyOfEpoch(const std::string& seconds) {
    const std::time_t when = static_cast<std::time_t>(std::atoll(seconds.c_str()));
    std::tm local{};
    localtime_r(&when, &local);
    return Format("%04d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// The end of each record's hour as an instant, worked out once per hour.
class HourEnds {
public:
    const std::string& Of(long long year, long long month, long long day, long long hour) {
        const long long key = ((year * 12 + month) * 31 + day) * 24 + hour;
        auto it = cache_.find(key);
        if (it == cache_.end()) {
            const HourNumber h = HourNumberOf(static_cast<Word>(year), static_cast<Word>(month),
                                              static_cast<Word>(day), static_cast<Word>(hour));
            it = cache_.emplace(key, UtcText(HourStart(h + 1))).first;
        }
        return it->second;
    }

private:
    std::unordered_map<long long, std::string> cache_;
};

// Refuses a store whose identity the server holds with other reads under the same numbers: a
// copy of a store that went its own way, whose rows would be taken for the original's.
void RefuseADivergedCopy(Session& s, const std::string& identity) {
    const Result differ = s.Exec(
        "SELECT i.id, r.host, to_char(r.started, 'YYYY-MM-DD HH24:MI:SS TZ')"
        " FROM in_reads i JOIN reads r ON r.store = i.store AND r.id = i.id"
        " WHERE (r.kind, r.serial, r.started, r.saved, r.program, r.port, r.link, r.address,"
        " r.failed, r.readout_started, r.site, r.diameter) IS DISTINCT FROM"
        " (i.kind, i.serial, i.started, i.saved, i.program, i.port, i.link, i.address,"
        " i.failed, i.readout_started, i.site, i.diameter) ORDER BY i.id LIMIT 1",
        PGRES_TUPLES_OK);
    if (PQntuples(differ.get()) == 0) return;
    s.Exec("ROLLBACK");
    throw SyncError(std::string("refused: the database server holds other reads under this "
                                "store's identity ") +
                    identity + " (its read " + PQgetvalue(differ.get(), 0, 0) + " came from '" +
                    PQgetvalue(differ.get(), 0, 1) + "', taken " +
                    PQgetvalue(differ.get(), 0, 2) +
                    "): this store is a copy of another that has gone its own way. Nothing was "
                    "sent. A copy must not be synced as the original: read into a store of its "
                    "own (--db) on this host, or sync the original only");
}

SyncSummary Send(Session& s, const HistoryStore& store, const std::string& identity,
                 const std::string& host, long long mark, long long upTo) {
    SyncSummary summary;
    summary.sent = true;
    const std::vector<HistoryStore::ExportedRead> reads = store.ReadsBetween(mark, upTo);
    std::map<long long, std::string> readAt;  // id -> when the readout took its values (UTC)
    s.Exec("BEGIN");
    s.Exec(std::string("CREATE TEMP TABLE in_reads ON COMMIT DROP AS SELECT ") + kReadColumns +
           " FROM reads WITH NO DATA");
    {
        CopyIn copy(s, std::string("COPY in_reads (") + kReadColumns + ") FROM STDIN");
        for (const auto& r : reads) {
            readAt[r.id] = UtcText(r.readoutStarted.empty() ? r.started : r.readoutStarted);
            copy.Plain(identity);
            copy.Field(host);
            copy.Field(r.id);
            copy.Field(r.kind);
            copy.Field(r.serial);
            copy.Plain(UtcText(r.started));
            copy.Plain(UtcText(r.saved));
            copy.Field(r.program);
            copy.Field(r.port);
            copy.Field(r.link);
            copy.Field(r.address);
            copy.Field(r.failed);
            if (r.readoutStarted.empty()) copy.Null(); else copy.Plain(UtcText(r.readoutStarted));
            if (r.site.empty()) copy.Null(); else copy.Field(r.site);
            if (r.diameter) copy.Field(*r.diameter); else copy.Null();
            copy.EndRow();
        }
        const Result end = copy.End();
        if (!end || PQresultStatus(end.get()) != PGRES_COMMAND_OK) s.Fail(end.get(), "rows refused");
    }
    RefuseADivergedCopy(s, identity);
    {
        // Reads held already (a sync whose mark was not moved) are the same rows: not again.
        const Result stored = s.Exec(
            std::string("WITH added AS (INSERT INTO reads (") + kReadColumns + ") SELECT " +
                kReadColumns +
                " FROM in_reads i WHERE NOT EXISTS (SELECT 1 FROM reads r WHERE r.store ="
                " i.store AND r.id = i.id) RETURNING serial, diameter)"
                " SELECT count(*), count(*) FILTER (WHERE diameter IS NOT NULL AND serial <> '')"
                " FROM added",
            PGRES_TUPLES_OK);
        summary.reads = std::atoll(PQgetvalue(stored.get(), 0, 0));
        summary.meters = std::atoll(PQgetvalue(stored.get(), 0, 1));
        summary.readsHeld = static_cast<long long>(reads.size()) - summary.reads;
    }
    s.Exec("INSERT INTO meters(serial, diameter, identified_at, host)"
           " SELECT DISTINCT ON (serial) serial, diameter, started, host FROM in_reads"
           " WHERE diameter IS NOT NULL AND serial <> '' ORDER BY serial, started DESC"
           " ON CONFLICT (serial) DO UPDATE SET diameter = excluded.diameter,"
           " identified_at = excluded.identified_at, host = excluded.host"
           " WHERE excluded.identified_at >= meters.identified_at");

    // Values this store read first since the mark are new to the server but where another
    // store sent the same: they go straight into the table, as fast as COPY goes. Values read
    // again (and the new ones, should one be held already) go through a table of their own and
    // update the held row's last read.
    HourEnds ends;
    const auto row = [&](CopyIn& copy, const HistoryStore::ExportedRecord& r) {
        copy.Field(r.serial);
        copy.Field(r.year);
        copy.Field(r.month);
        copy.Field(r.day);
        copy.Field(r.hour);
        copy.Plain(r.direction);
        copy.Plain(r.quantity);
        copy.Field(r.reply);
        copy.Plain(ends.Of(r.year, r.month, r.day, r.hour));
        copy.Field(host);
        copy.Plain(identity);
        copy.Field(r.firstRead);
        copy.Plain(identity);
        copy.Field(r.lastRead);
        copy.Plain(readAt.at(r.lastRead));
        if (r.retired.empty()) copy.Null(); else copy.Field(r.retired);
        copy.EndRow();
    };
    std::string again;  // the rows read again, kept for the second table
    long long againRows = 0;
    bool direct = true;
    {
        s.Exec("SAVEPOINT direct");
        CopyIn fresh(s, std::string("COPY records (") + kRecordColumns + ") FROM STDIN");
        CopyIn kept(again);
        store.ForEachRecordBetween(mark, upTo, [&](const HistoryStore::ExportedRecord& r) {
            row(r.firstRead > mark ? fresh : kept, r);
        });
        kept.End();
        againRows = kept.Count();
        const Result end = fresh.End();
        if (end && PQresultStatus(end.get()) == PGRES_COMMAND_OK) {
            summary.records = fresh.Count();
            s.Exec("RELEASE SAVEPOINT direct");
        } else if (StateOf(end.get()) == "23505") {
            // Some of them are held (another store's, or a sync whose mark was not moved).
            s.Exec("ROLLBACK TO SAVEPOINT direct");
            direct = false;
        } else {
            s.Fail(end.get(), "rows refused");
        }
    }
    if (againRows > 0 || !direct) {
        s.Exec(std::string("CREATE TEMP TABLE in_records ON COMMIT DROP AS SELECT ") +
               kRecordColumns + " FROM records WITH NO DATA");
        CopyIn copy(s, std::string("COPY in_records (") + kRecordColumns + ") FROM STDIN");
        if (!direct) {
            store.ForEachRecordBetween(mark, upTo, [&](const HistoryStore::ExportedRecord& r) {
                if (r.firstRead > mark) row(copy, r);
            });
        }
        copy.Rows(again, againRows);
        const Result end = copy.End();
        if (!end || PQresultStatus(end.get()) != PGRES_COMMAND_OK) s.Fail(end.get(), "rows refused");
        // In key order: hosts sending the same records at once lock them in the same order.
        // A value held is the same value (the reply is in the key): only who read it last and
        // whether it is retired change, and only for a newer read.
        const Result merged = s.Exec(
            std::string("WITH merged AS (INSERT INTO records (") + kRecordColumns + ") SELECT " +
                kRecordColumns + " FROM in_records ORDER BY " + kRecordKey +
                " ON CONFLICT (" + kRecordKey +
                ") DO UPDATE SET host = excluded.host, store = excluded.store,"
                " last_read = excluded.last_read, last_read_at = excluded.last_read_at,"
                " retired = excluded.retired WHERE excluded.last_read_at >= records.last_read_at"
                " RETURNING xmax = 0 AS added) SELECT count(*) FILTER (WHERE added) FROM merged",
            PGRES_TUPLES_OK);
        const long long added = std::atoll(PQgetvalue(merged.get(), 0, 0));
        summary.records += added;
        summary.recordsHeld = copy.Count() - added;
    }
    s.Exec("COMMIT");
    return summary;
}

// Every alarm the store holds: few, and changed in place when an episode goes on or ends, so
// sent whole each time; the server keeps the newest state of each. The number of episodes the
// server did not hold as they are.
long long SendAlarms(Session& s, const HistoryStore& store, const std::string& identity,
                     const std::string& host) {
    const std::vector<StoredAlarm> alarms = store.Alarms();
    if (alarms.empty()) return 0;  // a store that never raised one: nothing to ask the server
    s.Exec("BEGIN");
    s.Exec("CREATE TEMP TABLE in_alarms (LIKE alarms) ON COMMIT DROP");
    CopyIn copy(s, "COPY in_alarms (serial, rule, first_hour, last_hour, value, threshold,"
                   " raised, cleared, host, host_id, store) FROM STDIN");
    const auto real = [&copy](const std::optional<double>& v) {
        if (v) copy.Plain(Format("%.17g", *v)); else copy.Null();
    };
    for (const StoredAlarm& a : alarms) {
        copy.Field(a.serial);
        copy.Field(a.rule);
        copy.Field(HourKey(a.firstHour) + ":00");
        copy.Field(HourKey(a.lastHour) + ":00");
        real(a.value);
        real(a.threshold);
        copy.Plain(UtcText(a.raised));
        if (a.cleared) copy.Plain(UtcText(*a.cleared)); else copy.Null();
        copy.Field(host);
        copy.Field(a.id);
        copy.Plain(identity);
        copy.EndRow();
    }
    const Result end = copy.End();
    if (!end || PQresultStatus(end.get()) != PGRES_COMMAND_OK) s.Fail(end.get(), "rows refused");
    Result r = s.Exec("INSERT INTO alarms (serial, rule, first_hour, last_hour, value, threshold,"
                      " raised, cleared, host, host_id, store)"
                      " SELECT serial, rule, first_hour, last_hour, value, threshold, raised,"
                      " cleared, host, host_id, store FROM in_alarms"
                      " ORDER BY serial, rule, first_hour"
                      " ON CONFLICT (serial, rule, first_hour) DO UPDATE SET"
                      " last_hour = excluded.last_hour, value = excluded.value,"
                      " threshold = excluded.threshold, raised = excluded.raised,"
                      " cleared = excluded.cleared, host = excluded.host,"
                      " host_id = excluded.host_id, store = excluded.store"
                      " WHERE (alarms.last_hour, alarms.value, alarms.threshold, alarms.raised,"
                      " alarms.cleared, alarms.store, alarms.host_id) IS DISTINCT FROM"
                      " (excluded.last_hour, excluded.value, excluded.threshold, excluded.raised,"
                      " excluded.cleared, excluded.store, excluded.host_id)");
    const long long changed = std::atoll(PQcmdTuples(r.get()));
    s.Exec("COMMIT");
    return changed;
}

}  // namespace

std::string SyncSummaryText(const SyncSummary& s) {
    if (!s.sent && s.alarms == 0) return "nothing new to send";
    std::string t = "stored " + std::to_string(s.reads) + " read(s), " +
                    std::to_string(s.meters) + " identification(s), " +
                    std::to_string(s.records) + " record value(s)";
    if (s.alarms) t += ", " + std::to_string(s.alarms) + " alarm(s) new or changed";
    if (s.readsHeld || s.recordsHeld) {
        t += "; the server held " + std::to_string(s.readsHeld) + " read(s) and " +
             std::to_string(s.recordsHeld) + " record value(s) of it already";
    }
    return t;
}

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
Result SelectOf(Session& s, const std::string& select, const std::string& serial,
                const std::string& order = "") {
    const std::string sql = select + (serial.empty() ? "" : " WHERE serial = $1") + order;
    return s.Params(sql, serial.empty() ? std::vector<std::string>{} : std::vector{serial},
                    PGRES_TUPLES_OK, "cannot read");
}

// One row of a result, its columns as text.
struct Row {
    const PGresult* result;
    int row;
    std::string operator()(int col) const { return PQgetvalue(result, row, col); }
    long long Int(int col) const { return std::atoll(PQgetvalue(result, row, col)); }
    bool Null(int col) const { return PQgetisnull(result, row, col) != 0; }
};

// An instant of the server as seconds, which this host turns into its local time.
std::string Epoch(const std::string& column) {
    return "floor(extract(epoch FROM " + column + "))::bigint";
}

}  // namespace

void CopyFromServer(const ServerSettings& server, const std::string& serial,
                    HistoryStore& into) {
    Session s(server);
    // One snapshot for every query: a sync landing between them cannot split a read.
    s.Exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
    const Result made =
        s.Exec("SELECT to_regclass('dkf_schema') IS NOT NULL", PGRES_TUPLES_OK);
    if (std::string(PQgetvalue(made.get(), 0, 0)) != "t")
        throw SyncError("the database server holds no dkfstat data: nothing has been synced to it");
    const Result version = s.Exec("SELECT version FROM dkf_schema", PGRES_TUPLES_OK);
    if (std::atoi(PQgetvalue(version.get(), 0, 0)) != kServerSchemaVersion) {
        throw SyncError("the database server's dkfstat schema is version " +
                        std::string(PQgetvalue(version.get(), 0, 0)) + ", this program reads " +
                        std::to_string(kServerSchemaVersion) +
                        (std::atoi(PQgetvalue(version.get(), 0, 0)) < kServerSchemaVersion
                             ? ": a sync from this version of dkfstat brings it up to date"
                             : ": update dkfstat on this host"));
    }
    const Result reads = SelectOf(
        s,
        "SELECT store, id, kind, serial, " + Epoch("started") + ", " + Epoch("saved") +
            ", program, port, link, address, failed, " + Epoch("readout_started") +
            ", coalesce(site, ''), diameter FROM reads",
        serial, " ORDER BY started, store, id");
    std::vector<HistoryStore::ExportedRead> got;
    std::map<std::pair<std::string, long long>, long long> position;  // (store, id) -> index
    for (int i = 0; i < PQntuples(reads.get()); ++i) {
        const Row v{reads.get(), i};
        HistoryStore::ExportedRead r;
        r.id = v.Int(1);
        r.kind = v(2);
        r.serial = v(3);
        r.started = LocalKeyOfEpoch(v(4));
        r.saved = LocalKeyOfEpoch(v(5));
        r.program = v(6);
        r.port = v(7);
        r.link = v(8);
        r.address = v.Int(9);
        r.failed = v.Int(10);
        if (!v.Null(11)) r.readoutStarted = LocalKeyOfEpoch(v(11));
        r.site = v(12);
        if (!v.Null(13)) r.diameter = v(13);
        position[{v(0), r.id}] = static_cast<long long>(got.size());
        got.push_back(std::move(r));
    }
    const Result records = SelectOf(
        s,
        "SELECT serial, year, month, day, hour, direction, quantity, reply, first_store,"
        " first_read, store, last_read, coalesce(retired, ''),"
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
        const auto last = position.find({v(10), v.Int(11)});
        if (last == position.end()) {
            throw SyncError("the database server holds a record without its read (meter " +
                            r.serial + ", read " + v(11) + " of store " + v(10) + ")");
        }
        // Rows held before reads were keyed by store may name their first read under another
        // host's name: the last read stands for it.
        const auto first = position.find({v(8), v.Int(9)});
        r.firstRead = first == position.end() ? last->second : first->second;
        r.lastRead = last->second;
        r.retired = v(12);
        r.current = v(13) == "t";
        rows.push_back(std::move(r));
    }
    const Result alarms = SelectOf(
        s,
        "SELECT serial, rule, to_char(first_hour, 'YYYY-MM-DD HH24'),"
        " to_char(last_hour, 'YYYY-MM-DD HH24'), value, threshold, " +
            Epoch("raised") + ", " + Epoch("cleared") + " FROM alarms",
        serial, " ORDER BY raised, store, host_id");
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
        a.raised = MomentOfKey(LocalKeyOfEpoch(v(6)));
        if (!v.Null(7)) a.cleared = MomentOfKey(LocalKeyOfEpoch(v(7)));
        episodes.push_back(std::move(a));
    }
    s.Exec("COMMIT");
    into.Import(got, rows);
    for (StoredAlarm& a : episodes) into.SaveAlarm(a);
}

std::string ReadingHostName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0 || !*name) return "localhost";
    return name;
}

SyncSummary SyncToServer(HistoryStore& store, const ServerSettings& server) {
    const std::string host = server.hostName.empty() ? ReadingHostName() : server.hostName;
    const std::string identity = store.Identity();
    Session s(server);
    for (int attempt = 1;; ++attempt) {
        try {
            const std::string instance = PrepareServer(s);
            const long long mark = store.SyncMark(instance);
            const long long upTo = store.LastReadId();
            SyncSummary summary;
            if (upTo > mark) {
                summary = Send(s, store, identity, host, mark, upTo);
                // Marked only once the server holds it: a sync cut short is sent again whole.
                store.SetSyncMark(instance, upTo);
            }
            summary.alarms = SendAlarms(s, store, identity, host);
            return summary;
        } catch (const Retry&) {
            s.Try("ROLLBACK");
            if (attempt >= 3) throw;
        }
    }
}

SyncSummary SyncToServer(HistoryStore& store, const std::string& conninfo,
                         const std::string& hostName) {
    ServerSettings server;
    server.conninfo = conninfo;
    server.hostName = hostName;
    return SyncToServer(store, server);
}

}  // namespace dkf
