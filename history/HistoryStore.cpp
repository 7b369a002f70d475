/*
 * Keeps meter readings, alarms and bookkeeping marks in one SQLite file and answers queries on
 * them. The constructor opens the file, refuses a newer schema and, depending on the access asked
 * for, checks pages, adds checksums and runs the migrations. The saving methods write through
 * InTransaction, so each call is kept whole or not at all. A changed reading does not overwrite
 * the old one: each distinct reply has its own row in records, and the column current marks the
 * one that counts. Statement carries the queries and turns SQLite's errors into a HistoryError.
 */
#include "history/HistoryStore.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "archive/Addressing.h"
#include "history/PageChecksums.h"
#include "platform/DateUtils.h"
#include "platform/SysUtils.h"

namespace dkf {

// The fixed width makes text order equal time order, which max(started) and ORDER BY raised in the
// queries rely on. Milliseconds are dropped.
std::string MomentKey(TDateTime t) {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(t, y, m, d, h, mi, s, ms);
    return Format("%04u-%02u-%02u %02u:%02u:%02u", y, m, d, h, mi, s);
}

// The reverse of MomentKey. Text that does not yield all six numbers, an empty one included, gives
// 0 and no error.
TDateTime MomentOfKey(const std::string& text) {
    unsigned y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u", &y, &m, &d, &h, &mi, &s) != 6) return 0;
    return EncodeDateTime(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d),
                          static_cast<Word>(h), static_cast<Word>(mi), static_cast<Word>(s));
}

std::string DamagedStoreAdvice(const std::string& path) {
    return "Restore it from a copy if there is one; else 'sqlite3 " + path +
           " .recover | sqlite3 recovered.sqlite' saves what can be read into a new file (then "
           "use --db recovered.sqlite)";
}

namespace {

// Hours since year 0 of a record: orders records across years and compares spans.
long long HourIndex(Word year, Word month, Word day, Word hour) {
    // Has to stay the same formula as kRecordOrder, since spans made here are compared with it in
    // SQL. It orders hours but does not measure time: 30 April 00:00 and 1 May 00:00 are 48 apart,
    // because each month counts 31 days.
    return ((static_cast<long long>(year) * 12 + month) * 31 + day) * 24 + hour;
}

// The hour indexes of the days [from, to).
std::pair<long long, long long> DaySpan(TDateTime from, TDateTime to) {
    // The time of day is dropped at both ends: the span starts at midnight of the first day, and
    // the day of the end moment is left out entirely.
    Word fy = 0, fm = 0, fd = 0, ty = 0, tm = 0, td = 0;
    DecodeDate(from, fy, fm, fd);
    DecodeDate(to, ty, tm, td);
    return {HourIndex(fy, fm, fd, 0), HourIndex(ty, tm, td, 0)};
}

[[noreturn]] void ThrowDamaged(const std::string& path, const std::string& why) {
    throw HistoryError("the history store " + path + " is damaged or is no dkfstat history "
                       "store (" + why + "): nothing is read from it or written into it. " +
                       DamagedStoreAdvice(path));
}

// Why the store failed, in words: what was being done and what to do about it.
[[noreturn]] void ThrowStoreError(sqlite3* db, const std::string& path, const std::string& what) {
    // The extended code is needed here: a failed checksum arrives as SQLITE_IOERR_DATA, which the
    // plain code would show as an ordinary I/O error.
    const int code = db ? sqlite3_extended_errcode(db) : SQLITE_ERROR;
    const std::string message = db ? sqlite3_errmsg(db) : "no connection";
    // Never read on past a damaged page: what follows would be a short history.
    if (code == SQLITE_IOERR_DATA) ThrowDamaged(path, "a page does not match its checksum");
    std::string why = message;
    // Extended codes carry the plain one in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and 517 &
    // 0xff is 5, which is SQLITE_BUSY.
    switch (code & 0xff) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            why = "it is locked by another program (" + why + "); try again when it is done";
            break;
        case SQLITE_READONLY:
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
            why = "it is read-only or cannot be opened (" + why + "); check the file's and its "
                  "directory's permissions, or name another with --db";
            break;
        case SQLITE_FULL:
            why = "the disk is full (" + why + ")";
            break;
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB:
            ThrowDamaged(path, "SQLite: " + message);
        default:
            break;
    }
    throw HistoryError("history store " + path + ": " + what + ": " + why);
}

// A prepared statement that finalizes itself.
class Statement {
public:
    // `reading` says what failed when a step cannot read.
    Statement(sqlite3* db, const std::string& path, const char* sql,
              const char* reading = "cannot read")
        : db_(db), path_(path), reading_(reading) {
        if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
            // The destructor does not run for a constructor that throws, so the failing path
            // cleans up itself. Finalizing a null statement does nothing and leaves the error in
            // place for ThrowStoreError.
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            ThrowStoreError(db_, path_, reading_);
        }
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as MomentKey's result may
    // be bound. Parameters count from 1, while the columns read by Text, Int and Real count from
    // 0.
    Statement& Bind(int i, const std::string& v) {
        sqlite3_bind_text(stmt_, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Statement& Bind(int i, long long v) {
        sqlite3_bind_int64(stmt_, i, v);
        return *this;
    }
    Statement& BindReal(int i, double v) {
        sqlite3_bind_double(stmt_, i, v);
        return *this;
    }
    Statement& BindNull(int i) {
        sqlite3_bind_null(stmt_, i);
        return *this;
    }
    // True on a row, false at the end; anything else (a damaged page, a lost lock) throws, so
    // that a read never ends early as if there were no more rows.
    bool Next() {
        const int rc = sqlite3_step(stmt_);
        if (rc == SQLITE_ROW) return true;
        if (rc == SQLITE_DONE) return false;
        ThrowStoreError(db_, path_, reading_);
    }
    // Runs a statement that returns no rows.
    void Run() {
        if (sqlite3_step(stmt_) != SQLITE_DONE) ThrowStoreError(db_, path_, "cannot write");
    }
    // Has to come before a statement is bound again, as SQLite refuses to bind one that is in the
    // middle of its rows. Clearing the bindings turns a parameter that is then forgotten into NULL
    // instead of the last round's value.
    void Reset() {
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    std::string Text(int col) const {
        // NULL comes back as an empty string; ask Null first where the two differ.
        const unsigned char* t = sqlite3_column_text(stmt_, col);
        return t ? reinterpret_cast<const char*>(t) : "";
    }
    long long Int(int col) const { return sqlite3_column_int64(stmt_, col); }
    double Real(int col) const { return sqlite3_column_double(stmt_, col); }
    bool Null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

private:
    sqlite3* db_;
    const std::string& path_;
    const char* reading_;
    sqlite3_stmt* stmt_ = nullptr;
};

// The hour of a record as a number that orders records and compares spans (31 days a month).
constexpr const char* kRecordOrder = "((c.year * 12 + c.month) * 31 + c.day) * 24 + c.hour";

// The current records `c` of one meter in a span of that order; bound as the serial, the span's
// first and the one after its last.
const std::string kCurrentInSpan = std::string(" WHERE c.serial = ? AND c.current AND ") +
                                   kRecordOrder + " >= ? AND " + kRecordOrder + " < ?";

// Each step brings the schema from version i to i + 1; a step deletes no row and changes no
// reply held.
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
    // 1 -> 2: the readout's own start, why a record is no longer current, the hours reported
    // lost. Records filed under an hour that had not ended when they were last read (a period
    // asked in the future, a readout run into the current hour) or under a year older than the
    // ring held at that moment (a depth past the ring) were the meter's other values: they stop
    // being current, with the reason, and are kept. The newest remaining value of such a record
    // is current again.
    "ALTER TABLE reads ADD COLUMN readout_started TEXT;"
    "ALTER TABLE records ADD COLUMN retired TEXT;"
    "CREATE TABLE meter_marks("
    "  serial TEXT PRIMARY KEY,"
    "  lost_reported_before INTEGER NOT NULL);"
    "UPDATE records SET current = 0, retired = 'the hour had not ended when it was read'"
    " WHERE current AND EXISTS (SELECT 1 FROM reads r WHERE r.id = records.last_read AND"
    "  datetime(printf('%04d-%02d-%02d %02d:00:00', records.year, records.month, records.day,"
    "  records.hour), '+1 hour') > r.started);"
    "UPDATE records SET current = 0, retired = 'the meter held a later year''s value when it was "
    "read' WHERE current AND EXISTS (SELECT 1 FROM reads r WHERE r.id = records.last_read AND"
    "  date(printf('%04d-%02d-%02d', records.year + 1, records.month, records.day)) ="
    "  printf('%04d-%02d-%02d', records.year + 1, records.month, records.day) AND"
    "  datetime(printf('%04d-%02d-%02d %02d:00:00', records.year + 1, records.month,"
    "  records.day, records.hour), '+1 hour') <= r.started);"
    "UPDATE records SET current = 1 WHERE id IN ("
    " SELECT (SELECT n.id FROM records n WHERE n.serial = k.serial AND n.year = k.year AND"
    "   n.month = k.month AND n.day = k.day AND n.hour = k.hour AND"
    "   n.direction = k.direction AND n.quantity = k.quantity AND n.retired IS NULL"
    "   ORDER BY n.last_read DESC LIMIT 1)"
    " FROM (SELECT DISTINCT serial, year, month, day, hour, direction, quantity FROM records"
    "   WHERE retired IS NOT NULL) k"
    " WHERE NOT EXISTS (SELECT 1 FROM records o WHERE o.serial = k.serial AND o.year = k.year"
    "   AND o.month = k.month AND o.day = k.day AND o.hour = k.hour AND"
    "   o.direction = k.direction AND o.quantity = k.quantity AND o.current));",
    // 2 -> 3: alarms raised on what was stored. Hours as "YYYY-MM-DD HH"; raised and cleared
    // by this PC's clock.
    "CREATE TABLE alarms("
    "  id INTEGER PRIMARY KEY,"
    "  serial TEXT NOT NULL,"
    "  rule TEXT NOT NULL,"
    "  first_hour TEXT NOT NULL,"
    "  last_hour TEXT NOT NULL,"
    "  value REAL,"
    "  threshold REAL,"
    "  raised TEXT NOT NULL,"
    "  cleared TEXT,"
    "  UNIQUE (serial, rule, first_hour));",
    // 3 -> 4: the fleet site a read was taken at (exports tag their lines with it).
    "ALTER TABLE reads ADD COLUMN site TEXT;"
    // The newest read each central server (by its identity) has taken.
    "CREATE TABLE sync_marks("
    "  server TEXT PRIMARY KEY,"
    "  last_read INTEGER NOT NULL);",
    // 4 -> 5: one vocabulary for how a read was linked, "none", "modem" or the number: the window
    // wrote its phone book box's texts, an entry with the subscriber's name after the number.
    // Only this column changes; the readings are untouched.
    "UPDATE reads SET link = 'none' WHERE link = 'нет модема';"
    "UPDATE reads SET link = 'modem' WHERE link = 'модем';"
    "UPDATE reads SET link = substr(link, 1, instr(link, ' ') - 1)"
    " WHERE program = 'window' AND instr(link, ' ') > 1;",
    // 5 -> 6: every page carries a checksum in bytes its header reserves (added before this
    // step runs, see AddChecksums). No table changes: an older program, which would write pages
    // without them, refuses the store instead.
    "",
    // 6 -> 7: the store's own identity, random, made once: a central server keys what a store
    // sent by it, so that two hosts of one name, or a store made anew, never collide there.
    "CREATE TABLE store_identity("
    "  only INTEGER PRIMARY KEY CHECK (only = 1),"
    "  identity TEXT NOT NULL);"
    "INSERT INTO store_identity(only, identity) VALUES (1, lower(hex(randomblob(16))));",
};


// A path as the file name of an SQLite URI: '?' and '#' and '%' escaped.
std::string UriPath(const std::string& path) {
    std::string out;
    for (char ch : path) {
        // Unescaped, a ? would start the parameters and a # the fragment, and a%20b would be
        // opened as "a b". A ? becomes %3F.
        if (ch == '?' || ch == '#' || ch == '%') {
            out += Format("%%%02X", static_cast<unsigned>(static_cast<unsigned char>(ch)));
        } else {
            out += ch;
        }
    }
    return out;
}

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

// The order of the steps matters: the version is read before anything is written into an existing
// store, and checksums come before the schema steps. Inspect leaves right after the version check,
// so it may see older tables. WriteChecked differs from Write in skipping CheckPages.
HistoryStore::HistoryStore(const std::string& path, int busyMilliseconds, Access access)
    : path_(path) {
    const bool write = access == Access::Write || access == Access::WriteChecked;
    if (write) {
        const std::filesystem::path p(path);
        if (p.has_parent_path()) {
            std::error_code ec;
            std::filesystem::create_directories(p.parent_path(), ec);
            if (ec) {
                throw HistoryError("cannot make the directory of the history store " + path +
                                   ": " + ec.message());
            }
        }
        Open(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, path);
    } else {
        // Read-only, and nothing made beside it where it can be avoided: a store on a read-only
        // mount, or of another user, can be read.
        Open(SQLITE_OPEN_READONLY, path);
    }
    sqlite3_extended_result_codes(db_, 1);
    // Another reader or writer holds the store for a moment at most: wait for it that long.
    sqlite3_busy_timeout(db_, busyMilliseconds);
    // What failed is the write the store was opened for, even where reading it fails first (a
    // directory that takes no write-ahead log).
    const char* const opening = write ? "cannot open it to write into it" : "cannot read";
    // The destructor is not called when the constructor throws, so the handler below has to close
    // the connection.
    try {
        // SQLite opens a write-protected file read-only without an error even when asked to write;
        // without this test the first write would be what fails.
        if (write && sqlite3_db_readonly(db_, "main") == 1) {
            throw HistoryError("history store " + path + ": " + opening + ": it is read-only; "
                               "check the file's and its directory's permissions, or name "
                               "another with --db");
        }
        // The version first: a store of a newer program is left exactly as it is.
        int version = 0;
        try {
            version = ReadVersion(opening);
        } catch (const HistoryError&) {
            if (write) throw;
            // A store in write-ahead-log mode whose directory cannot take the shared-memory
            // file: read it as a file nobody changes meanwhile.
            sqlite3_close(db_);
            db_ = nullptr;
            Open(SQLITE_OPEN_READONLY | SQLITE_OPEN_URI,
                 "file:" + UriPath(path) + "?immutable=1");
            version = SchemaVersion();
        }
        // The number of steps is the newest schema version, so appending a step to kMigrations
        // raises it by itself. Steps already there have to stay in place, as a store's version
        // counts them by position.
        const int known = static_cast<int>(std::size(kMigrations));
        if (version > known) {
            throw HistoryError("the history store " + path + " was written by a newer dkfstat "
                               "(schema " + std::to_string(version) + ", this one knows " +
                               std::to_string(known) + "); it is left as it is");
        }
        if (access == Access::Inspect) return;
        if (access == Access::Read) {
            // A store of an older program is read as it would be once brought up to date: a
            // copy in memory is, and the file stays exactly as it is.
            if (version < known) {
                // From here on db_ is the copy in memory, which is why Upgrade can write although
                // the file was opened read-only.
                ReadIntoMemory();
                Upgrade();
                // Has to follow Upgrade, whose writes it would refuse.
                Exec("PRAGMA query_only = 1");  // as read-only as the file
            }
            return;
        }
        // A store without checksums (of an older program, or one saved by SQLite's own
        // recovery) gets them before anything else is written.
        if (ReservedBytes() != kPageChecksumBytes) {
            // No CheckPages on this path: AddChecksums checks an older store as a whole itself.
            AddChecksums();
        } else if (access == Access::Write) {
            CheckPages();
        }
        Exec("PRAGMA foreign_keys = ON");
        // Write-ahead log: readers never block the writer, and a crash loses at most the
        // transaction under way. FULL: a committed readout is on the disk.
        Exec("PRAGMA journal_mode = WAL");
        Exec("PRAGMA synchronous = FULL");
        if (version < known) Upgrade();
    } catch (...) {
        sqlite3_close(db_);
        db_ = nullptr;
        throw;
    }
}

int HistoryStore::ReservedBytes() const {
    // Known once the header has been read (the version was); a new file reserves none.
    int bytes = -1;
    // The -1 asks without changing anything: SQLite sets the reserve for values from 0 to 255 and
    // otherwise just reports the one in use.
    if (sqlite3_file_control(db_, "main", SQLITE_FCNTL_RESERVE_BYTES, &bytes) != SQLITE_OK)
        Fail("cannot read its header");
    return bytes;
}

void HistoryStore::AddChecksums() {
    bool empty = true;
    {
        // In a block of its own, so that the statement is finalized before VACUUM, which fails
        // while another statement is still running.
        Statement count(db_, path_, "PRAGMA page_count");
        empty = !count.Next() || count.Int(0) == 0;
    }
    if (!empty) {
        // A store of an older program: nothing guarded its pages, so it is checked whole once
        // before its pages are written again with their checksums.
        const std::vector<std::string> found = IntegrityCheck();
        // A sound store answers with the single row "ok". Rewriting a damaged one would give its
        // bad pages valid checksums.
        if (found.size() != 1 || found[0] != "ok") ThrowDamaged(path_, found.front());
    }
    // A new file takes this before its first page is written; an older one when rewritten.
    int bytes = kPageChecksumBytes;
    // By itself this leaves existing pages as they are; VACUUM then rewrites them with the
    // reserved bytes.
    sqlite3_file_control(db_, "main", SQLITE_FCNTL_RESERVE_BYTES, &bytes);
    if (!empty) {
        Exec("VACUUM");
        // In write-ahead-log mode the rewritten pages are still in the log; this moves them into
        // the file and empties the log.
        Exec("PRAGMA wal_checkpoint(TRUNCATE)");
        if (ReservedBytes() != kPageChecksumBytes) Fail("cannot add checksums to its pages");
    }
}

void HistoryStore::CheckPages() const {
    // Every page in use is read once, and so compared with its checksum; an SQLite without the
    // dbstat table reads them all in its quick check, more slowly.
    if (sqlite3_compileoption_used("ENABLE_DBSTAT_VTAB")) {
        // The count itself is not used: counting makes SQLite read the pages, and a bad checksum
        // makes Next throw.
        Statement s(db_, path_, "SELECT count(*) FROM dbstat");
        s.Next();
        return;
    }
    Statement s(db_, path_, "PRAGMA quick_check");
    if (s.Next() && s.Text(0) != "ok") ThrowDamaged(path_, s.Text(0));
}

void HistoryStore::Open(int flags, const std::string& name) {
    // The name may be a URI, while the messages below give path_. SQLITE_OPEN_NOMUTEX leaves out
    // SQLite's locking within a connection, so one store object must not be used by two threads at
    // once.
    const int rc = sqlite3_open_v2(name.c_str(), &db_, flags | SQLITE_OPEN_NOMUTEX,
                                   PageChecksumVfs());
    if (rc != SQLITE_OK) {
        const std::string why = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
        sqlite3_close(db_);
        db_ = nullptr;
        if ((flags & SQLITE_OPEN_CREATE) == 0 && rc == SQLITE_CANTOPEN) {
            throw HistoryError("cannot open the history store " + path_ + ": " + why +
                               " (does it exist, and may you read it?)");
        }
        throw HistoryError("cannot open the history store " + path_ + ": " + why);
    }
}

HistoryStore::~HistoryStore() { sqlite3_close(db_); }

void HistoryStore::Upgrade() {
    const int known = static_cast<int>(std::size(kMigrations));
    // The steps and the new version number share one transaction: an error or a crash leaves the
    // store at its old version, with no step half done.
    Exec("BEGIN IMMEDIATE");
    try {
        // Read again inside the transaction: another program may have brought it up to date
        // meanwhile.
        for (int v = SchemaVersion(); v < known; ++v) Exec(kMigrations[v]);
        Exec(("PRAGMA user_version = " + std::to_string(known)).c_str());
        Exec("COMMIT");
    } catch (...) {
        // Not through Exec: a failing ROLLBACK, for instance after SQLite has already rolled back
        // by itself, would throw and hide the first error.
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Copies the whole database with SQLite's backup and makes the copy the store's connection. On
// failure db_ is still the file's connection, which the constructor's handler closes.
void HistoryStore::ReadIntoMemory() {
    sqlite3* copy = nullptr;
    if (sqlite3_open_v2(":memory:", &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(copy);
        throw HistoryError("cannot read the history store " + path_ + ": out of memory");
    }
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", db_, "main");
    int rc = backup ? sqlite3_backup_step(backup, -1) : sqlite3_errcode(copy);
    if (backup) {
        // Has to run after a failed step too, or the backup object leaks. Its result counts only
        // when the step went through, so that the first error is the one reported.
        const int finished = sqlite3_backup_finish(backup);
        if (rc == SQLITE_DONE) rc = finished;
    }
    if (rc != SQLITE_OK && rc != SQLITE_DONE) {
        // The copy's connection holds the reason.
        try {
            ThrowStoreError(copy, path_, "cannot read it to bring it up to date");
        } catch (...) {
            sqlite3_close(copy);
            throw;
        }
    }
    sqlite3_close(db_);
    db_ = copy;
    sqlite3_extended_result_codes(db_, 1);
}

int HistoryStore::SchemaVersion() const { return ReadVersion("cannot read"); }

// A file just created has user_version 0, which makes Upgrade run all the steps from the first.
int HistoryStore::ReadVersion(const char* reading) const {
    Statement s(db_, path_, "PRAGMA user_version", reading);
    if (!s.Next()) Fail("cannot read the schema version");
    return static_cast<int>(s.Int(0));
}

// To be called right after the SQLite call that failed, because it reports the connection's last
// error.
void HistoryStore::Fail(const std::string& what) const { ThrowStoreError(db_, path_, what); }

void HistoryStore::Exec(const char* sql) const {
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
        sqlite3_free(message);
        Fail("cannot write");
    }
}

std::vector<std::string> HistoryStore::IntegrityCheck() const {
    Statement s(db_, path_, "PRAGMA integrity_check");
    std::vector<std::string> found;
    while (s.Next()) found.push_back(s.Text(0));
    return found;
}

// Writes the row that the saved values refer to and returns its id. Has to run inside the caller's
// transaction, or a later failure would leave a read without its values.
long long HistoryStore::BeginRead(const ReadContext& how, const std::string& kind,
                                  const std::string& serial, Integer failed) {
    Statement s(db_, path_,
                "INSERT INTO reads(kind, serial, started, saved, program, port, link, address, "
                "failed, readout_started, site) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    s.Bind(1, kind).Bind(2, serial).Bind(3, MomentKey(how.started)).Bind(4, MomentKey(Now()));
    s.Bind(5, how.program).Bind(6, how.port).Bind(7, how.link).Bind(8, how.address);
    s.Bind(9, failed);
    // 0 means that the readout's own start is not known; stored as NULL, it lets coalesce in the
    // queries fall back to started.
    if (how.readoutStarted != 0) s.Bind(10, MomentKey(how.readoutStarted)); else s.BindNull(10);
    if (!how.site.empty()) s.Bind(11, how.site); else s.BindNull(11);
    s.Run();
    return sqlite3_last_insert_rowid(db_);
}

// SQLite has no nested BEGIN, so the body must not call a method that uses InTransaction itself,
// such as SaveAlarm. An exception from the body rolls everything back and goes on to the caller.
void HistoryStore::InTransaction(const std::function<void()>& body) {
    // IMMEDIATE takes the write lock at the start, so what the body reads cannot be changed by
    // another program before it writes.
    Exec("BEGIN IMMEDIATE");
    try {
        body();
        Exec("COMMIT");
    } catch (...) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Files each reading by meter, hour, direction and quantity. If 12.3 is current and 12.4 arrives,
// the row of 12.3 stays with current = 0 and 12.4 gets a row of its own; if 12.3 then comes again,
// its old row is made current once more. Both times the reading counts as changed. A summary is
// returned only after the commit.
SaveSummary HistoryStore::SaveReadout(const ReadContext& how, const std::string& serial, bool daily,
                                      Integer failed, const std::vector<ArchiveReading>& readings) {
    SaveSummary summary;
    InTransaction([&] {
        const long long read = BeginRead(how, daily ? "day" : "month", serial, failed);
        Statement find(db_, path_,
                       "SELECT id, current FROM records WHERE serial = ? AND year = ? AND month = ? "
                       "AND day = ? AND hour = ? AND direction = ? AND quantity = ? AND reply = ?");
        Statement held(db_, path_,
                       "SELECT count(*) FROM records WHERE serial = ? AND year = ? AND month = ? "
                       "AND day = ? AND hour = ? AND direction = ? AND quantity = ?");
        Statement hourHeld(db_, path_,
                           "SELECT 1 FROM records WHERE serial = ? AND year = ? AND month = ? "
                           "AND day = ? AND hour = ? AND current LIMIT 1");
        Statement retire(db_, path_,
                         "UPDATE records SET current = 0 WHERE serial = ? AND year = ? AND "
                         "month = ? AND day = ? AND hour = ? AND direction = ? AND quantity = ? "
                         "AND current");
        Statement seen(db_, path_,
                       "UPDATE records SET last_read = ?, current = 1, retired = NULL WHERE id = ?");
        Statement add(db_, path_,
                      "INSERT INTO records(serial, year, month, day, hour, direction, quantity, "
                      "reply, first_read, last_read, current) "
                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 1)");
        for (const ArchiveReading& r : readings) {
            if (r.year == 0) continue;  // no hour of that record has ended: nothing to file
            const auto decoded = DecodeRecord(r.record);
            const Integer month = decoded[0], day = decoded[1], hour = decoded[2];
            const std::string direction = r.direct ? "direct" : "reverse";
            const std::string quantity = r.volume ? "volume" : "time";
            // The statements given to this share their first seven parameters in this order; a
            // change in one has to be made in all of them.
            auto bindKey = [&](Statement& s) {
                s.Bind(1, serial).Bind(2, r.year).Bind(3, month).Bind(4, day).Bind(5, hour);
                s.Bind(6, direction).Bind(7, quantity);
            };
            hourHeld.Reset();
            hourHeld.Bind(1, serial).Bind(2, r.year).Bind(3, month).Bind(4, day).Bind(5, hour);
            // Asked before this reading is stored, so an hour counts once: after its first reading
            // is current, the hour's other readings find it held.
            if (!hourHeld.Next()) ++summary.hours;
            find.Reset();
            bindKey(find);
            find.Bind(8, r.reply);
            const bool exists = find.Next();
            const long long id = exists ? find.Int(0) : 0;
            const bool wasCurrent = exists && find.Int(1) != 0;
            if (exists && wasCurrent) {
                ++summary.unchanged;
            } else {
                // Rows that are no longer current are counted too, so a key whose values were all
                // retired gives changed and not added.
                held.Reset();
                bindKey(held);
                if (!held.Next()) Fail("cannot read");
                if (held.Int(0) > 0) ++summary.changed; else ++summary.added;
            }
            if (!wasCurrent) {
                // Comes before the new value is marked: it clears the flag on whatever row of the
                // key has it, and afterwards it would hit the new row as well.
                retire.Reset();
                bindKey(retire);
                retire.Run();
            }
            if (exists) {
                // Runs for unchanged readings too, since LastRead and ForEachRecordBetween go by
                // last_read. A reason for retirement is wiped, as the meter has given the value
                // again.
                seen.Reset();
                seen.Bind(1, read).Bind(2, id);
                seen.Run();
            } else {
                add.Reset();
                bindKey(add);
                add.Bind(8, r.reply).Bind(9, read).Bind(10, read);
                add.Run();
            }
        }
    });
    return summary;
}

void HistoryStore::SaveIdentification(const ReadContext& how, const std::string& serial,
                                      const std::string& diameter, std::optional<bool> archive) {
    InTransaction([&] {
        // An empty serial is filed as one failed reading; Meters and SerialAt leave such rows out.
        const long long read = BeginRead(how, "identify", serial, serial.empty() ? 1 : 0);
        Statement s(db_, path_,
                    "INSERT INTO identifications(read, diameter, archive) VALUES (?, ?, ?)");
        s.Bind(1, read).Bind(2, diameter);
        if (archive) s.Bind(3, *archive ? 1 : 0); else s.BindNull(3);
        s.Run();
    });
}

// A step given twice keeps its last text because of OR REPLACE. Without values there is still a
// row in reads, which LastCurrent passes over.
void HistoryStore::SaveCurrent(const ReadContext& how, const std::string& serial,
                               const std::vector<std::pair<Integer, std::string>>& values) {
    InTransaction([&] {
        const long long read = BeginRead(how, "current", serial, 0);
        Statement s(db_, path_,
                    "INSERT OR REPLACE INTO current_values(read, step, text) VALUES (?, ?, ?)");
        for (const auto& [step, text] : values) {
            s.Reset();
            s.Bind(1, read).Bind(2, step).Bind(3, text);
            s.Run();
        }
    });
}

// Lists the serials that have at least one read, in text order. The count is of distinct hours and
// not of rows, since an hour can have separate rows for volume and time in both directions.
std::vector<StoredMeter> HistoryStore::Meters() const {
    std::vector<StoredMeter> meters;
    Statement s(db_, path_,
                "SELECT m.serial,"
                " (SELECT i.diameter FROM identifications i JOIN reads r ON r.id = i.read"
                "  WHERE r.serial = m.serial ORDER BY r.id DESC LIMIT 1),"
                " (SELECT count(*) FROM (SELECT DISTINCT year, month, day, hour"
                "  FROM records c WHERE c.serial = m.serial AND c.current)),"
                " (SELECT printf('%04d-%02d-%02d %02d', year, month, day, hour) FROM records c"
                "  WHERE c.serial = m.serial AND c.current ORDER BY year, month, day, hour"
                "  LIMIT 1),"
                " (SELECT printf('%04d-%02d-%02d %02d', year, month, day, hour) FROM records c"
                "  WHERE c.serial = m.serial AND c.current"
                "  ORDER BY year DESC, month DESC, day DESC, hour DESC LIMIT 1),"
                " (SELECT max(started) FROM reads r WHERE r.serial = m.serial)"
                " FROM (SELECT DISTINCT serial FROM reads WHERE serial <> '') m ORDER BY m.serial");
    while (s.Next()) {
        StoredMeter m;
        m.serial = s.Text(0);
        m.diameter = s.Text(1);
        m.records = static_cast<Integer>(s.Int(2));
        // The first and last hour are empty for a meter that was read but has no current record.
        m.first = s.Text(3);
        m.last = s.Text(4);
        m.lastRead = MomentOfKey(s.Text(5));
        meters.push_back(std::move(m));
    }
    return meters;
}

// Joins the separate rows of volume and time into one StoredRecord for each hour and direction,
// oldest first, as HeldIntervals needs them. A quantity that is not held leaves its text empty.
std::vector<StoredRecord> HistoryStore::Records(const std::string& serial, TDateTime from,
                                                TDateTime to, std::optional<bool> direct) const {
    const auto [first, last] = DaySpan(from, to);
    const std::string sql =
        std::string(
            "SELECT c.year, c.month, c.day, c.hour, c.direction, c.quantity, c.reply,"
            " coalesce(r.readout_started, r.started), coalesce(r.site, '')"
            " FROM records c JOIN reads r ON r.id = c.last_read") +
        kCurrentInSpan + " ORDER BY c.year, c.month, c.day, c.hour, c.direction";
    Statement s(db_, path_, sql.c_str());
    s.Bind(1, serial).Bind(2, first).Bind(3, last);
    std::vector<StoredRecord> out;
    while (s.Next()) {
        RecordKey key{serial, static_cast<Word>(s.Int(0)), static_cast<Word>(s.Int(1)),
                      static_cast<Word>(s.Int(2)), static_cast<Word>(s.Int(3)),
                      s.Text(4) == "direct"};
        if (direct && *direct != key.direct) continue;
        // Works because the ORDER BY puts the rows of one key next to each other; without the
        // direction in it, direct and reverse rows of an hour could alternate and split a record.
        if (out.empty() || out.back().key.year != key.year || out.back().key.month != key.month ||
            out.back().key.day != key.day || out.back().key.hour != key.hour ||
            out.back().key.direct != key.direct) {
            out.push_back(StoredRecord{key, "", "", 0, ""});
        }
        StoredRecord& rec = out.back();
        (s.Text(5) == "volume" ? rec.volume : rec.time) = s.Text(6);
        const TDateTime readAt = MomentOfKey(s.Text(7));
        // Volume and time may come from different reads; the site of the later one is kept. A new
        // record starts with readAt 0, so its first row sets the site.
        if (readAt >= rec.readAt) rec.site = s.Text(8);
        rec.readAt = std::max(rec.readAt, readAt);
    }
    return out;
}

// No value means that nothing current is held, while an empty string would be a reply stored as
// such. Replaced and retired values are not returned.
std::optional<std::string> HistoryStore::Reply(const RecordKey& key, bool volume) const {
    Statement s(db_, path_,
                "SELECT reply FROM records WHERE serial = ? AND year = ? AND month = ? AND day = ? "
                "AND hour = ? AND direction = ? AND quantity = ? AND current");
    s.Bind(1, key.serial).Bind(2, key.year).Bind(3, key.month).Bind(4, key.day).Bind(5, key.hour);
    s.Bind(6, std::string(key.direct ? "direct" : "reverse"));
    s.Bind(7, std::string(volume ? "volume" : "time"));
    if (!s.Next()) return std::nullopt;
    return s.Text(0);
}

// One current value of the hour is enough, whatever its direction and quantity, so true here does
// not promise that Reply finds a given one.
bool HistoryStore::Holds(const std::string& serial, Word year, Word month, Word day,
                         Word hour) const {
    Statement s(db_, path_,
                "SELECT 1 FROM records WHERE serial = ? AND year = ? AND month = ? AND day = ? "
                "AND hour = ? AND current LIMIT 1");
    s.Bind(1, serial).Bind(2, year).Bind(3, month).Bind(4, day).Bind(5, hour);
    return s.Next();
}

// A month or day readout counts while some record still has it as last_read. One that stored
// nothing, or whose records have all been read again since, is passed over.
std::optional<TDateTime> HistoryStore::LastRead(const std::string& serial) const {
    Statement s(db_, path_,
                "SELECT max(r.started) FROM reads r WHERE r.serial = ? AND r.kind IN ('month', "
                "'day') AND EXISTS (SELECT 1 FROM records c WHERE c.last_read = r.id)");
    s.Bind(1, serial);
    // max over no rows still returns one row, holding NULL, so Null is the test that catches an
    // empty result.
    if (!s.Next() || s.Null(0)) return std::nullopt;
    return MomentOfKey(s.Text(0));
}

std::optional<TDateTime> HistoryStore::LastRead(const std::string& serial, TDateTime from,
                                                TDateTime to) const {
    const auto [first, last] = DaySpan(from, to);
    // The readout's own start where it was kept: its end of data, which a session's start
    // (before a dial of half a minute) may put an hour earlier.
    const std::string sql = std::string(
                                "SELECT max(coalesce(r.readout_started, r.started))"
                                " FROM records c JOIN reads r ON r.id = c.last_read") +
                            kCurrentInSpan;
    Statement s(db_, path_, sql.c_str());
    s.Bind(1, serial).Bind(2, first).Bind(3, last);
    if (!s.Next() || s.Null(0)) return std::nullopt;
    return MomentOfKey(s.Text(0));
}

// Grouping gives each port once, ordered by its newest read. SQLite takes a negative limit as no
// limit.
std::vector<std::string> HistoryStore::PortsUsed(int limit) const {
    Statement s(db_, path_, "SELECT port FROM reads GROUP BY port ORDER BY max(id) DESC LIMIT ?");
    s.Bind(1, limit);
    std::vector<std::string> ports;
    while (s.Next()) ports.push_back(s.Text(0));
    return ports;
}

// The newest hour is certain, its direction is not: when both flows hold that hour, either row may
// come first. HeldSpan uses the hour alone.
std::optional<RecordKey> HistoryStore::LastRecord(const std::string& serial) const {
    Statement s(db_, path_,
                "SELECT year, month, day, hour, direction FROM records WHERE serial = ? AND "
                "current ORDER BY year DESC, month DESC, day DESC, hour DESC LIMIT 1");
    s.Bind(1, serial);
    if (!s.Next()) return std::nullopt;
    return RecordKey{serial, static_cast<Word>(s.Int(0)), static_cast<Word>(s.Int(1)),
                     static_cast<Word>(s.Int(2)), static_cast<Word>(s.Int(3)),
                     s.Text(4) == "direct"};
}

// The form in which alarms are stored. Its fixed width lets ORDER BY first_hour sort by time; the
// half second keeps a fraction that fell just short of its hour from decoding to the hour before.
std::string HourKey(HourNumber h) {
    Word y = 0, m = 0, d = 0, hh = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(HourStart(h) + 0.5 / 86400, y, m, d, hh, mi, s, ms);
    return Format("%04u-%02u-%02u %02u", y, m, d, hh);
}

HourNumber HourOfKey(const std::string& text) {
    unsigned y = 0, m = 0, d = 0, h = 0;
    if (std::sscanf(text.c_str(), "%u-%u-%u %u", &y, &m, &d, &h) != 4) return 0;
    return HourNumberOf(static_cast<Word>(y), static_cast<Word>(m), static_cast<Word>(d),
                        static_cast<Word>(h));
}

namespace {

constexpr const char* kAlarmColumns =
    "SELECT id, serial, rule, first_hour, last_hour, value, threshold, raised, cleared"
    " FROM alarms";

// Reads by position, so the statement has to select kAlarmColumns, and a change in that list has
// to be followed here.
std::vector<StoredAlarm> AlarmRows(Statement& s) {
    std::vector<StoredAlarm> out;
    while (s.Next()) {
        StoredAlarm a;
        a.id = s.Int(0);
        a.serial = s.Text(1);
        a.rule = s.Text(2);
        a.firstHour = HourOfKey(s.Text(3));
        a.lastHour = HourOfKey(s.Text(4));
        if (!s.Null(5)) a.value = s.Real(5);
        if (!s.Null(6)) a.threshold = s.Real(6);
        a.raised = MomentOfKey(s.Text(7));
        if (!s.Null(8)) a.cleared = MomentOfKey(s.Text(8));
        out.push_back(std::move(a));
    }
    return out;
}

}  // namespace

std::vector<StoredAlarm> HistoryStore::Alarms() const {
    Statement s(db_, path_, (std::string(kAlarmColumns) + " ORDER BY raised, id").c_str());
    return AlarmRows(s);
}

std::vector<StoredAlarm> HistoryStore::Alarms(const std::string& serial,
                                              const std::string& rule) const {
    Statement s(db_, path_,
                (std::string(kAlarmColumns) + " WHERE serial = ? AND rule = ? ORDER BY first_hour")
                    .c_str());
    s.Bind(1, serial).Bind(2, rule);
    return AlarmRows(s);
}

// An id of 0 means a new alarm: it is inserted and gets its id here, so that saving the same
// object again updates the row. The table takes one alarm for each serial, rule and first hour; a
// second insert of that key throws.
void HistoryStore::SaveAlarm(StoredAlarm& a) {
    InTransaction([&] {
        Statement s(db_, path_,
                    a.id ? "UPDATE alarms SET serial = ?, rule = ?, first_hour = ?, last_hour = ?,"
                           " value = ?, threshold = ?, raised = ?, cleared = ? WHERE id = ?"
                         : "INSERT INTO alarms(serial, rule, first_hour, last_hour, value,"
                           " threshold, raised, cleared) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        s.Bind(1, a.serial).Bind(2, a.rule);
        s.Bind(3, HourKey(a.firstHour)).Bind(4, HourKey(a.lastHour));
        if (a.value) s.BindReal(5, *a.value); else s.BindNull(5);
        if (a.threshold) s.BindReal(6, *a.threshold); else s.BindNull(6);
        s.Bind(7, MomentKey(a.raised));
        if (a.cleared) s.Bind(8, MomentKey(*a.cleared)); else s.BindNull(8);
        if (a.id) s.Bind(9, a.id);
        s.Run();
        if (!a.id) a.id = sqlite3_last_insert_rowid(db_);
    });
}

// Goes by the latest identification that gave a serial, so a later failed one does not hide the
// meter last known at that port and address.
std::optional<std::string> HistoryStore::SerialAt(const std::string& port, Integer address) const {
    Statement s(db_, path_,
                "SELECT serial FROM reads WHERE kind = 'identify' AND port = ? AND address = ?"
                " AND serial <> '' ORDER BY id DESC LIMIT 1");
    s.Bind(1, port).Bind(2, static_cast<long long>(address));
    if (!s.Next()) return std::nullopt;
    return s.Text(0);
}

// Adds reads and records in one transaction. A record's firstRead and lastRead are positions in
// the list of reads, counted from 0, and not ids: the reads get new ids here, and ids maps
// positions to them. A record whose key and reply are already held breaks the unique key and
// undoes the whole import.
void HistoryStore::Import(const std::vector<ExportedRead>& reads,
                          const std::vector<ExportedRecord>& records) {
    InTransaction([&] {
        Statement read(db_, path_,
                       "INSERT INTO reads(kind, serial, started, saved, program, port, link,"
                       " address, failed, readout_started, site) VALUES (?, ?, ?, ?, ?, ?, ?, ?,"
                       " ?, ?, ?)");
        Statement id(db_, path_, "INSERT INTO identifications(read, diameter) VALUES (?, ?)");
        std::vector<long long> ids;
        for (const ExportedRead& r : reads) {
            read.Reset();
            read.Bind(1, r.kind).Bind(2, r.serial).Bind(3, r.started).Bind(4, r.saved);
            read.Bind(5, r.program).Bind(6, r.port).Bind(7, r.link).Bind(8, r.address);
            read.Bind(9, r.failed);
            if (r.readoutStarted.empty()) read.BindNull(10); else read.Bind(10, r.readoutStarted);
            if (r.site.empty()) read.BindNull(11); else read.Bind(11, r.site);
            read.Run();
            ids.push_back(sqlite3_last_insert_rowid(db_));
            if (r.diameter) {
                id.Reset();
                id.Bind(1, ids.back()).Bind(2, *r.diameter);
                id.Run();
            }
        }
        Statement add(db_, path_,
                      "INSERT INTO records(serial, year, month, day, hour, direction, quantity,"
                      " reply, first_read, last_read, current, retired)"
                      " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        for (const ExportedRecord& r : records) {
            add.Reset();
            add.Bind(1, r.serial).Bind(2, r.year).Bind(3, r.month).Bind(4, r.day).Bind(5, r.hour);
            add.Bind(6, r.direction).Bind(7, r.quantity).Bind(8, r.reply);
            // at throws for a position outside the list, and a negative one turns into a huge
            // size_t and throws as well; nothing is imported then.
            add.Bind(9, ids.at(static_cast<size_t>(r.firstRead)));
            add.Bind(10, ids.at(static_cast<size_t>(r.lastRead)));
            add.Bind(11, r.current ? 1 : 0);
            if (r.retired.empty()) add.BindNull(12); else add.Bind(12, r.retired);
            add.Run();
        }
    });
}

// 0 for a store without reads. SQLite hands out ids from 1 here, so 0 also works as the mark
// before the first read.
long long HistoryStore::LastReadId() const {
    Statement s(db_, path_, "SELECT coalesce(max(id), 0) FROM reads");
    if (!s.Next()) Fail("cannot read");
    return s.Int(0);
}

// The mark is left out and the upper end taken in, so windows of 0 to 10 and 10 to 25 cover the
// ids 1 to 25 with none twice.
std::vector<HistoryStore::ExportedRead> HistoryStore::ReadsBetween(long long mark,
                                                                   long long upTo) const {
    Statement s(db_, path_,
                "SELECT r.id, r.kind, r.serial, r.started, r.saved, r.program, r.port, r.link,"
                " r.address, r.failed, coalesce(r.readout_started, ''), coalesce(r.site, ''),"
                " i.diameter FROM reads r LEFT JOIN identifications i ON i.read = r.id"
                " WHERE r.id > ? AND r.id <= ? ORDER BY r.id");
    s.Bind(1, mark).Bind(2, upTo);
    std::vector<ExportedRead> out;
    while (s.Next()) {
        ExportedRead r;
        r.id = s.Int(0);
        r.kind = s.Text(1);
        r.serial = s.Text(2);
        r.started = s.Text(3);
        r.saved = s.Text(4);
        r.program = s.Text(5);
        r.port = s.Text(6);
        r.link = s.Text(7);
        r.address = s.Int(8);
        r.failed = s.Int(9);
        r.readoutStarted = s.Text(10);
        r.site = s.Text(11);
        if (!s.Null(12)) r.diameter = s.Text(12);
        out.push_back(std::move(r));
    }
    return out;
}

// Selects by last_read, so a record read again shows up in the later window. Rows are handed over
// one at a time and need not fit in memory together; the same object is filled each time, so the
// callback has to copy what it keeps. firstRead and lastRead are ids here, while Import expects
// positions.
void HistoryStore::ForEachRecordBetween(
    long long mark, long long upTo, const std::function<void(const ExportedRecord&)>& each) const {
    Statement s(db_, path_,
                "SELECT serial, year, month, day, hour, direction, quantity, reply, first_read,"
                " last_read, current, coalesce(retired, '') FROM records"
                " WHERE last_read > ? AND last_read <= ?");
    s.Bind(1, mark).Bind(2, upTo);
    ExportedRecord r;
    while (s.Next()) {
        r.serial = s.Text(0);
        r.year = s.Int(1);
        r.month = s.Int(2);
        r.day = s.Int(3);
        r.hour = s.Int(4);
        r.direction = s.Text(5);
        r.quantity = s.Text(6);
        r.reply = s.Text(7);
        r.firstRead = s.Int(8);
        r.lastRead = s.Int(9);
        r.current = s.Int(10) != 0;
        r.retired = s.Text(11);
        each(r);
    }
}

// Finds the newest read of this kind that has values, then its values by step. A read that stored
// none does not hide an older one that has them.
std::optional<HistoryStore::CurrentRead> HistoryStore::LastCurrent(
    const std::string& serial) const {
    Statement read(db_, path_,
                   "SELECT id, started FROM reads WHERE kind = 'current' AND serial = ? AND"
                   " EXISTS (SELECT 1 FROM current_values v WHERE v.read = reads.id)"
                   " ORDER BY id DESC LIMIT 1");
    read.Bind(1, serial);
    if (!read.Next()) return std::nullopt;
    CurrentRead out;
    out.started = MomentOfKey(read.Text(1));
    Statement s(db_, path_, "SELECT step, text FROM current_values WHERE read = ? ORDER BY step");
    s.Bind(1, read.Int(0));
    while (s.Next()) out.values.emplace_back(static_cast<Integer>(s.Int(0)), s.Text(1));
    return out;
}

// The table comes with the last schema step, so on an older store opened with Access::Inspect this
// throws.
std::string HistoryStore::Identity() const {
    Statement s(db_, path_, "SELECT identity FROM store_identity");
    if (!s.Next()) Fail("cannot read the store's identity");
    return s.Text(0);
}

std::string HistoryStore::MeterSite(const std::string& serial) const {
    Statement s(db_, path_,
                "SELECT site FROM reads WHERE serial = ? AND site IS NOT NULL AND site <> ''"
                " ORDER BY id DESC LIMIT 1");
    s.Bind(1, serial);
    return s.Next() ? s.Text(0) : "";
}

long long HistoryStore::SyncMark(const std::string& server) const {
    Statement s(db_, path_, "SELECT last_read FROM sync_marks WHERE server = ?");
    s.Bind(1, server);
    return s.Next() ? s.Int(0) : 0;
}

// max keeps the mark from going back: with 40 held, setting 25 leaves 40, so a late call does not
// reopen reads already taken.
void HistoryStore::SetSyncMark(const std::string& server, long long lastRead) {
    InTransaction([&] {
        Statement s(db_, path_,
                    "INSERT INTO sync_marks(server, last_read) VALUES (?, ?) ON CONFLICT(server)"
                    " DO UPDATE SET last_read = max(last_read, excluded.last_read)");
        s.Bind(1, server).Bind(2, lastRead);
        s.Run();
    });
}

HourNumber HourNumberOf(Word year, Word month, Word day, Word hour) {
    // Whole days since the epoch of TDateTime; the day fraction is exact for whole days.
    return static_cast<HourNumber>(std::llround(EncodeDate(year, month, day))) * 24 + hour;
}

// Integer division rounds towards zero, so hours before 0 need their day rounded down by hand: -1
// gives day -1 and hour 23, -24 gives day -1 and hour 0. The fraction of a day is often inexact,
// which is why code that decodes the result adds half a second.
TDateTime HourStart(HourNumber hour) {
    const HourNumber day = hour >= 0 ? hour / 24 : -((-hour + 23) / 24);
    return static_cast<TDateTime>(day) + static_cast<double>(hour - day * 24) / 24;
}

HourNumber HourNumberAt(TDateTime moment) {
    Word y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    DecodeDateTime(moment, y, m, d, h, mi, s, ms);
    return HourNumberOf(y, m, d, h);
}

// Both ends are included. The hours come distinct and rising, whatever directions and quantities
// are held, and Gaps depends on that order.
std::vector<HourNumber> HistoryStore::HeldHours(const std::string& serial, HourNumber first,
                                                HourNumber last) const {
    // Narrowed by the stored order's number first, then by the hours themselves.
    Word fy = 0, fm = 0, fd = 0, ly = 0, lm = 0, ld = 0;
    DecodeDate(HourStart(first), fy, fm, fd);
    DecodeDate(HourStart(last), ly, lm, ld);
    const std::string sql =
        std::string("SELECT DISTINCT c.year, c.month, c.day, c.hour FROM records c") +
        kCurrentInSpan + " ORDER BY 1, 2, 3, 4";
    Statement s(db_, path_, sql.c_str());
    // Hour 24 of the last day is the index just after its hour 23, so the exclusive end takes in
    // the whole day; the test in the loop then trims to the exact hours.
    s.Bind(1, serial).Bind(2, HourIndex(fy, fm, fd, 0)).Bind(3, HourIndex(ly, lm, ld, 24));
    std::vector<HourNumber> hours;
    while (s.Next()) {
        const HourNumber h =
            HourNumberOf(static_cast<Word>(s.Int(0)), static_cast<Word>(s.Int(1)),
                         static_cast<Word>(s.Int(2)), static_cast<Word>(s.Int(3)));
        if (h >= first && h <= last) hours.push_back(h);
    }
    return hours;
}

// For 10 to 20 with 12, 13 and 17 held it gives 10-11, 14-16 and 18-20. A range whose first hour
// lies after its last gives nothing.
std::vector<HourSpan> HistoryStore::Gaps(const std::string& serial, HourNumber first,
                                         HourNumber last) const {
    std::vector<HourSpan> gaps;
    HourNumber next = first;  // the first hour not yet known to be held
    for (const HourNumber h : HeldHours(serial, first, last)) {
        if (h > next) gaps.push_back({next, h - 1});
        next = h + 1;
    }
    if (next <= last) gaps.push_back({next, last});
    return gaps;
}

// Gives the two ends, both held; hours between them may be missing. Empty when the meter has no
// current record.
std::optional<HourSpan> HistoryStore::HeldSpan(const std::string& serial) const {
    Statement s(db_, path_,
                "SELECT year, month, day, hour FROM records WHERE serial = ? AND current"
                " ORDER BY year, month, day, hour LIMIT 1");
    s.Bind(1, serial);
    if (!s.Next()) return std::nullopt;
    const HourNumber first = HourNumberOf(static_cast<Word>(s.Int(0)), static_cast<Word>(s.Int(1)),
                                          static_cast<Word>(s.Int(2)), static_cast<Word>(s.Int(3)));
    const std::optional<RecordKey> lastKey = LastRecord(serial);
    if (!lastKey) return std::nullopt;
    return HourSpan{first, HourNumberOf(lastKey->year, lastKey->month, lastKey->day, lastKey->hour)};
}

// Counts the missing hours before the given one that were not reported yet, then moves the mark so
// that the next call leaves them out. With 100 as the first held hour, a mark of 150 and a limit
// of 200, it looks at 150 to 199 and sets the mark to 200.
Integer HistoryStore::TakeNewlyLost(const std::string& serial, HourNumber before) {
    Integer lost = 0;
    InTransaction([&] {
        const std::optional<HourSpan> held = HeldSpan(serial);
        // Hours before the first held one do not count as lost. Returning from here still commits,
        // with nothing written.
        if (!held || held->first >= before) return;
        Statement mark(db_, path_,
                       "SELECT lost_reported_before FROM meter_marks WHERE serial = ?");
        mark.Bind(1, serial);
        const HourNumber from = std::max(held->first, mark.Next() ? mark.Int(0) : held->first);
        // A limit at or behind the mark leaves the mark where it is, so hours are not counted
        // twice.
        if (from >= before) return;
        for (const HourSpan& gap : Gaps(serial, from, before - 1))
            lost += static_cast<Integer>(gap.Hours());
        // In the same transaction as the count, so that of two programs asking at once one alone
        // reports a gap.
        Statement set(db_, path_,
                      "INSERT INTO meter_marks(serial, lost_reported_before) VALUES (?, ?)"
                      " ON CONFLICT(serial) DO UPDATE SET lost_reported_before ="
                      " excluded.lost_reported_before");
        set.Bind(1, serial).Bind(2, before);
        set.Run();
    });
    return lost;
}

}  // namespace dkf
