#include "history/HistoryStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "archive/Addressing.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

namespace {

// "YYYY-MM-DD HH:MM:SS" of a moment, local time as the program keeps it.
std::string MomentText(TDateTime t) {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(t, y, m, d, h, mi, s, ms);
    return Format("%04u-%02u-%02u %02u:%02u:%02u", y, m, d, h, mi, s);
}

TDateTime MomentOf(const std::string& text) {
    unsigned y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u", &y, &m, &d, &h, &mi, &s) != 6) return 0;
    return EncodeDateTime(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d),
                          static_cast<Word>(h), static_cast<Word>(mi), static_cast<Word>(s));
}

// Hours since year 0 of a record: orders records across years and compares spans.
long long HourIndex(Word year, Word month, Word day, Word hour) {
    return ((static_cast<long long>(year) * 12 + month) * 31 + day) * 24 + hour;
}

// The hour indexes of the days [from, to).
std::pair<long long, long long> DaySpan(TDateTime from, TDateTime to) {
    Word fy = 0, fm = 0, fd = 0, ty = 0, tm = 0, td = 0;
    DecodeDate(from, fy, fm, fd);
    DecodeDate(to, ty, tm, td);
    return {HourIndex(fy, fm, fd, 0), HourIndex(ty, tm, td, 0)};
}

// A prepared statement that finalizes itself.
class Statement {
public:
    Statement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool ok() const { return stmt_ != nullptr; }
    Statement& Bind(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int i, long long v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& BindNull(int i) {
        sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // SQLITE_ROW, SQLITE_DONE or an error code.
    int Step() { return sqlite3_step(stmt_); }
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string Text(int col) const {
        const unsigned char* t = sqlite3_column_text(stmt_, col);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    long long Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    bool Null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

private:
    sqlite3_stmt* stmt_ = nullptr;
};

// Each step brings the schema from version i to i + 1; a step never changes rows already held.
const char* const kMigrations[] = {
    // 0 -> 1
    "CREATE TABLE reads("
    "  id INTEGER PRIMARY KEY,"
    "  kind TEXT NOT NULL,"  // identify, current, month, day
    "  serial TEXT NOT NULL,"
    "  started TEXT NOT NULL,"
    "  saved TEXT NOT NULL,"
    "  program TEXT NOT NULL,"
    "  port TEXT NOT NULL,"
    "  link TEXT NOT NULL,"
    "  address INTEGER NOT NULL,"
    "  failed INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE records("
    "  id INTEGER PRIMARY KEY,"
    "  serial TEXT NOT NULL,"
    "  year INTEGER NOT NULL, month INTEGER NOT NULL, day INTEGER NOT NULL,"
    "  hour INTEGER NOT NULL,"
    "  direction TEXT NOT NULL CHECK (direction IN ('direct', 'reverse')),"
    "  quantity TEXT NOT NULL CHECK (quantity IN ('volume', 'time')),"
    "  reply TEXT NOT NULL,"
    "  first_read INTEGER NOT NULL REFERENCES reads(id),"
    "  last_read INTEGER NOT NULL REFERENCES reads(id),"
    "  current INTEGER NOT NULL,"
    "  UNIQUE (serial, year, month, day, hour, direction, quantity, reply));"
    "CREATE INDEX records_current ON records(serial, year, month, day, hour) WHERE current;"
    "CREATE TABLE identifications("
    "  read INTEGER PRIMARY KEY REFERENCES reads(id),"
    "  diameter TEXT NOT NULL,"
    "  archive INTEGER);"
    "CREATE TABLE current_values("
    "  read INTEGER NOT NULL REFERENCES reads(id),"
    "  step INTEGER NOT NULL,"
    "  text TEXT NOT NULL,"
    "  PRIMARY KEY (read, step));",
};

}  // namespace

std::string HistoryStore::DefaultPath() {
    const char* data = std::getenv("XDG_DATA_HOME");
    std::filesystem::path base;
    if (data && *data == '/') {
        base = data;
    } else {
        const char* home = std::getenv("HOME");
        base = std::filesystem::path(home && *home ? home : ".") / ".local" / "share";
    }
    return (base / "dkfstat" / "history.sqlite").string();
}

HistoryStore::HistoryStore(const std::string& path, int busyMilliseconds) : path_(path) {
    const std::filesystem::path p(path);
    if (p.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(p.parent_path(), ec);
        if (ec) {
            throw HistoryError("cannot make the directory of the history store " + path + ": " +
                               ec.message());
        }
    }
    const int rc = sqlite3_open_v2(path.c_str(), &db_,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                                       SQLITE_OPEN_NOMUTEX,
                                   nullptr);
    if (rc != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        throw HistoryError("cannot open the history store " + path + ": " + why);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another reader or writer holds the store for a moment at most: wait for it that long.
    sqlite3_busy_timeout(db_, busyMilliseconds);
    try {
        Exec("PRAGMA foreign_keys = ON");
        // Write-ahead log: readers never block the writer, and a crash loses at most the
        // transaction under way. FULL: a committed readout is on the disk.
        Exec("PRAGMA journal_mode = WAL");
        Exec("PRAGMA synchronous = FULL");
        const int version = SchemaVersion();
        const int known = static_cast<int>(std::size(kMigrations));
        if (version > known) {
            throw HistoryError("the history store " + path + " was written by a newer dkfstat "
                               "(schema " + std::to_string(version) + ", this one knows " +
                               std::to_string(known) + "); it is left as it is");
        }
        if (version < known) {
            Exec("BEGIN IMMEDIATE");
            try {
                for (int v = version; v < known; ++v) Exec(kMigrations[v]);
                Exec(("PRAGMA user_version = " + std::to_string(known)).c_str());
                Exec("COMMIT");
            } catch (...) {
                sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
                throw;
            }
        }
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

HistoryStore::~HistoryStore() { sqlite3_close(db_); }

int HistoryStore::SchemaVersion() const {
    Statement s(db_, "PRAGMA user_version");
    if (!s.ok() || s.Step() != SQLITE_ROW) Fail("cannot read the schema version");
    return static_cast<int>(s.Int(0));
}

void HistoryStore::Fail(const std::string& what) const {
    const int code = sqlite3_extended_errcode(db_);
    std::string why = sqlite3_errmsg(db_);
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            why = "it is locked by another program (" + why + "); try again when it is done";
            break;
        case SQLITE_READONLY:
            why = "it is read-only (" + why + "); check the file's and its directory's permissions, "
                  "or name another with --db";
            break;
        case SQLITE_FULL:
            why = "the disk is full (" + why + ")";
            break;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            why = "it is not a dkfstat history store or it is damaged (" + why + ")";
            break;
        default:
            break;
    }
    throw HistoryError("history store " + path_ + ": " + what + ": " + why);
}

void HistoryStore::Exec(const char* sql) const {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        sqlite3_free(message);
        Fail("cannot write");
    }
}

long long HistoryStore::BeginRead(const ReadContext& how, const std::string& kind,
                                  const std::string& serial, Integer failed) {
    Statement s(db_,
                "INSERT INTO reads(kind, serial, started, saved, program, port, link, address, "
                "failed) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
    if (!s.ok()) Fail("cannot write");
    s.Bind(1, kind).Bind(2, serial).Bind(3, MomentText(how.started)).Bind(4, MomentText(Now()));
    s.Bind(5, how.program).Bind(6, how.port).Bind(7, how.link).Bind(8, how.address);
    s.Bind(9, failed);
    if (s.Step() != SQLITE_DONE) Fail("cannot write");
    return sqlite3_last_insert_rowid(db_);
}

void HistoryStore::InTransaction(const std::function<void()>& body) {
    Exec("BEGIN IMMEDIATE");
    try {
        body();
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

SaveSummary HistoryStore::SaveReadout(const ReadContext& how, const std::string& serial, bool daily,
                                      Integer failed, const std::vector<ArchiveReading>& readings) {
    SaveSummary summary;
    InTransaction([&] {
        const long long read = BeginRead(how, daily ? "day" : "month", serial, failed);
        Statement find(db_,
                       "SELECT id, current FROM records WHERE serial = ? AND year = ? AND month = ? "
                       "AND day = ? AND hour = ? AND direction = ? AND quantity = ? AND reply = ?");
        Statement held(db_,
                       "SELECT count(*) FROM records WHERE serial = ? AND year = ? AND month = ? "
                       "AND day = ? AND hour = ? AND direction = ? AND quantity = ?");
        Statement retire(db_,
                         "UPDATE records SET current = 0 WHERE serial = ? AND year = ? AND "
                         "month = ? AND day = ? AND hour = ? AND direction = ? AND quantity = ? "
                         "AND current");
        Statement seen(db_, "UPDATE records SET last_read = ?, current = 1 WHERE id = ?");
        Statement add(db_,
                      "INSERT INTO records(serial, year, month, day, hour, direction, quantity, "
                      "reply, first_read, last_read, current) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)");
        if (!find.ok() || !held.ok() || !retire.ok() || !seen.ok() || !add.ok())
            Fail("cannot write");
        for (const ArchiveReading& r : readings) {
            const auto decoded = DecodeRecord(r.record);
            const Integer month = decoded[0], day = decoded[1], hour = decoded[2];
            const std::string direction = r.direct ? "direct" : "reverse";
            const std::string quantity = r.volume ? "volume" : "time";
            auto bindKey = [&](Statement& s) {
                s.Bind(1, serial).Bind(2, r.year).Bind(3, month).Bind(4, day).Bind(5, hour);
                s.Bind(6, direction).Bind(7, quantity);
            };
            find.Reset();
            bindKey(find);
            find.Bind(8, r.reply);
            const int found = find.Step();
            if (found != SQLITE_ROW && found != SQLITE_DONE) Fail("cannot read");
            const bool exists = found == SQLITE_ROW;
            const long long id = exists ? find.Int(0) : 0;
            const bool wasCurrent = exists && find.Int(1) != 0;
            if (exists && wasCurrent) {
                ++summary.unchanged;
            } else {
                held.Reset();
                bindKey(held);
                if (held.Step() != SQLITE_ROW) Fail("cannot read");
                if (held.Int(0) > 0) ++summary.changed; else ++summary.added;
            }
            if (!wasCurrent) {
                retire.Reset();
                bindKey(retire);
                if (retire.Step() != SQLITE_DONE) Fail("cannot write");
            }
            if (exists) {
                seen.Reset();
                seen.Bind(1, read).Bind(2, id);
                if (seen.Step() != SQLITE_DONE) Fail("cannot write");
            } else {
                add.Reset();
                bindKey(add);
                add.Bind(8, r.reply).Bind(9, read).Bind(10, read);
                if (add.Step() != SQLITE_DONE) Fail("cannot write");
            }
        }
    });
    return summary;
}

void HistoryStore::SaveIdentification(const ReadContext& how, const std::string& serial,
                                      const std::string& diameter, std::optional<bool> archive) {
    InTransaction([&] {
        const long long read = BeginRead(how, "identify", serial, serial.empty() ? 1 : 0);
        Statement s(db_, "INSERT INTO identifications(read, diameter, archive) VALUES (?, ?, ?)");
        if (!s.ok()) Fail("cannot write");
        s.Bind(1, read).Bind(2, diameter);
        if (archive) s.Bind(3, *archive ? 1 : 0); else s.BindNull(3);
        if (s.Step() != SQLITE_DONE) Fail("cannot write");
    });
}

void HistoryStore::SaveCurrent(const ReadContext& how, const std::string& serial,
                               const std::vector<std::pair<Integer, std::string>>& values) {
    InTransaction([&] {
        const long long read = BeginRead(how, "current", serial, 0);
        Statement s(db_, "INSERT OR REPLACE INTO current_values(read, step, text) VALUES (?, ?, ?)");
        if (!s.ok()) Fail("cannot write");
        for (const auto& [step, text] : values) {
            s.Reset();
            s.Bind(1, read).Bind(2, step).Bind(3, text);
            if (s.Step() != SQLITE_DONE) Fail("cannot write");
        }
    });
}

std::vector<StoredMeter> HistoryStore::Meters() const {
    std::vector<StoredMeter> meters;
    Statement s(db_,
                "SELECT m.serial,"
                " (SELECT i.diameter FROM identifications i JOIN reads r ON r.id = i.read"
                "  WHERE r.serial = m.serial ORDER BY r.id DESC LIMIT 1),"
                " (SELECT count(*) FROM (SELECT DISTINCT year, month, day, hour, direction"
                "  FROM records c WHERE c.serial = m.serial AND c.current)),"
                " (SELECT printf('%04d-%02d-%02d %02d', year, month, day, hour) FROM records c"
                "  WHERE c.serial = m.serial ORDER BY year, month, day, hour LIMIT 1),"
                " (SELECT printf('%04d-%02d-%02d %02d', year, month, day, hour) FROM records c"
                "  WHERE c.serial = m.serial ORDER BY year DESC, month DESC, day DESC, hour DESC"
                "  LIMIT 1),"
                " (SELECT max(started) FROM reads r WHERE r.serial = m.serial)"
                " FROM (SELECT DISTINCT serial FROM reads WHERE serial <> '') m ORDER BY m.serial");
    if (!s.ok()) Fail("cannot read");
    while (s.Step() == SQLITE_ROW) {
        StoredMeter m;
        m.serial = s.Text(0);
        m.diameter = s.Text(1);
        m.records = static_cast<Integer>(s.Int(2));
        m.first = s.Text(3);
        m.last = s.Text(4);
        m.lastRead = MomentOf(s.Text(5));
        meters.push_back(std::move(m));
    }
    return meters;
}

std::vector<StoredRecord> HistoryStore::Records(const std::string& serial, TDateTime from,
                                                TDateTime to, std::optional<bool> direct) const {
    const auto [first, last] = DaySpan(from, to);
    Statement s(db_,
                "SELECT c.year, c.month, c.day, c.hour, c.direction, c.quantity, c.reply,"
                " r.started FROM records c JOIN reads r ON r.id = c.last_read"
                " WHERE c.serial = ? AND c.current"
                " AND ((c.year * 12 + c.month) * 31 + c.day) * 24 + c.hour >= ?"
                " AND ((c.year * 12 + c.month) * 31 + c.day) * 24 + c.hour < ?"
                " ORDER BY c.year, c.month, c.day, c.hour, c.direction");
    if (!s.ok()) Fail("cannot read");
    s.Bind(1, serial).Bind(2, first).Bind(3, last);
    std::vector<StoredRecord> out;
    while (s.Step() == SQLITE_ROW) {
        RecordKey key{serial, static_cast<Word>(s.Int(0)), static_cast<Word>(s.Int(1)),
                      static_cast<Word>(s.Int(2)), static_cast<Word>(s.Int(3)),
                      s.Text(4) == "direct"};
        if (direct && *direct != key.direct) continue;
        if (out.empty() || out.back().key.year != key.year || out.back().key.month != key.month ||
            out.back().key.day != key.day || out.back().key.hour != key.hour ||
            out.back().key.direct != key.direct) {
            out.push_back(StoredRecord{key, "", "", 0});
        }
        StoredRecord& rec = out.back();
        (s.Text(5) == "volume" ? rec.volume : rec.time) = s.Text(6);
        rec.readAt = std::max(rec.readAt, MomentOf(s.Text(7)));
    }
    return out;
}

std::optional<std::string> HistoryStore::Reply(const RecordKey& key, bool volume) const {
    Statement s(db_,
                "SELECT reply FROM records WHERE serial = ? AND year = ? AND month = ? AND day = ? "
                "AND hour = ? AND direction = ? AND quantity = ? AND current");
    if (!s.ok()) Fail("cannot read");
    s.Bind(1, key.serial).Bind(2, key.year).Bind(3, key.month).Bind(4, key.day).Bind(5, key.hour);
    s.Bind(6, std::string(key.direct ? "direct" : "reverse"));
    s.Bind(7, std::string(volume ? "volume" : "time"));
    if (s.Step() != SQLITE_ROW) return std::nullopt;
    return s.Text(0);
}

bool HistoryStore::Holds(const std::string& serial, Word year, Word month, Word day,
                         Word hour) const {
    Statement s(db_,
                "SELECT 1 FROM records WHERE serial = ? AND year = ? AND month = ? AND day = ? "
                "AND hour = ? AND current LIMIT 1");
    if (!s.ok()) Fail("cannot read");
    s.Bind(1, serial).Bind(2, year).Bind(3, month).Bind(4, day).Bind(5, hour);
    return s.Step() == SQLITE_ROW;
}

std::optional<TDateTime> HistoryStore::LastRead(const std::string& serial) const {
    Statement s(db_,
                "SELECT max(r.started) FROM reads r WHERE r.serial = ? AND r.kind IN ('month', "
                "'day') AND EXISTS (SELECT 1 FROM records c WHERE c.last_read = r.id)");
    if (!s.ok()) Fail("cannot read");
    s.Bind(1, serial);
    if (s.Step() != SQLITE_ROW || s.Null(0)) return std::nullopt;
    return MomentOf(s.Text(0));
}

std::optional<TDateTime> HistoryStore::LastRead(const std::string& serial, TDateTime from,
                                                TDateTime to) const {
    const auto [first, last] = DaySpan(from, to);
    Statement s(db_,
                "SELECT max(r.started) FROM records c JOIN reads r ON r.id = c.last_read"
                " WHERE c.serial = ? AND c.current"
                " AND ((c.year * 12 + c.month) * 31 + c.day) * 24 + c.hour >= ?"
                " AND ((c.year * 12 + c.month) * 31 + c.day) * 24 + c.hour < ?");
    if (!s.ok()) Fail("cannot read");
    s.Bind(1, serial).Bind(2, first).Bind(3, last);
    if (s.Step() != SQLITE_ROW || s.Null(0)) return std::nullopt;
    return MomentOf(s.Text(0));
}

std::vector<std::string> HistoryStore::PortsUsed(int limit) const {
    Statement s(db_, "SELECT port FROM reads GROUP BY port ORDER BY max(id) DESC LIMIT ?");
    if (!s.ok()) Fail("cannot read");
    s.Bind(1, limit);
    std::vector<std::string> ports;
    while (s.Step() == SQLITE_ROW) ports.push_back(s.Text(0));
    return ports;
}

std::optional<RecordKey> HistoryStore::LastRecord(const std::string& serial) const {
    Statement s(db_,
                "SELECT year, month, day, hour, direction FROM records WHERE serial = ? AND "
                "current ORDER BY year DESC, month DESC, day DESC, hour DESC LIMIT 1");
    if (!s.ok()) Fail("cannot read");
    s.Bind(1, serial);
    if (s.Step() != SQLITE_ROW) return std::nullopt;
    return RecordKey{serial, static_cast<Word>(s.Int(0)), static_cast<Word>(s.Int(1)),
                     static_cast<Word>(s.Int(2)), static_cast<Word>(s.Int(3)),
                     s.Text(4) == "direct"};
}

}  // namespace dkf
