#pragma once
// The history store: every reading taken, kept in an SQLite database across readouts and meter
// replacements. A record's value is never rewritten: a record read again with the same value is
// the same row, one that comes back different is a second row and becomes the current one.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/RecordSource.h"
#include "platform/Types.h"

struct sqlite3;

namespace dkf {

// The store could not be opened or written: the message says why and what to do.
class HistoryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What to do with a damaged store.
std::string DamagedStoreAdvice(const std::string& path);

// How and when a reading was taken.
struct ReadContext {
    std::string program;  // "window", "cli", "fleet"
    std::string port;
    std::string link;     // "none", "modem" or the number (LinkChoice::Text)
    Integer address = 0;
    TDateTime started = 0;         // when the session began (before any dialing)
    TDateTime readoutStarted = 0;  // when the readout itself began: its end of data; 0 if none
    std::string site{};            // the fleet's name of the site; empty outside a fleet run
};

// A record's key: meter, hour of the archive, flow.
struct RecordKey {
    std::string serial;
    Word year = 0, month = 0, day = 0, hour = 0;
    bool direct = true;
};

// A record as held: its current volume and operating time texts as the meter sent them (empty
// when never read) and the last read that took it.
struct StoredRecord {
    RecordKey key;
    std::string volume;
    std::string time;
    TDateTime readAt = 0;
    std::string site{};  // of that read, if a fleet took it
};

// One meter and the span of archive records held for it.
struct StoredMeter {
    std::string serial;
    std::string diameter;
    Integer records = 0;    // records held (current values, both flows)
    std::string first, last;  // "YYYY-MM-DD HH" of the earliest and latest record
    TDateTime lastRead = 0;
};

// What a save did.
struct SaveSummary {
    Integer added = 0;      // values not held before
    Integer unchanged = 0;  // values held already
    Integer changed = 0;    // values that differ from the held ones (both kept)
    Integer hours = 0;      // hours of the archive of which nothing was held before
};

// An hour of the archive as a number that counts hours: consecutive hours differ by one.
using HourNumber = long long;
HourNumber HourNumberOf(Word year, Word month, Word day, Word hour);
// The start of that hour.
TDateTime HourStart(HourNumber hour);
HourNumber HourNumberAt(TDateTime moment);

// The store's texts of an hour ("YYYY-MM-DD HH") and of a moment ("YYYY-MM-DD HH:MM:SS"), local
// time; a text that is neither reads as 0.
std::string HourKey(HourNumber hour);
HourNumber HourOfKey(const std::string& text);
std::string MomentKey(TDateTime moment);
TDateTime MomentOfKey(const std::string& text);

// An alarm as the store keeps it: one episode of a rule's condition on a meter, from the first
// to the last hour it was seen to hold; raised once, cleared when the condition ended.
struct StoredAlarm {
    long long id = 0;  // 0: not stored yet
    std::string serial;
    std::string rule;
    HourNumber firstHour = 0, lastHour = 0;
    std::optional<double> value, threshold;
    TDateTime raised = 0;
    std::optional<TDateTime> cleared;
};

// Hours without a stored record, first and last hour of each run.
struct HourSpan {
    HourNumber first = 0, last = 0;
    HourNumber Hours() const { return last - first + 1; }
};

class HistoryStore {
public:
    // $XDG_DATA_HOME/dkfstat/history.sqlite, or ~/.local/share/dkfstat/history.sqlite.
    static std::string DefaultPath();

    enum class Access {
        Write,  // made when new, every page checked (a damaged store is refused before anything
                // is written into it), its schema brought up to date
        WriteChecked,  // as Write, by a run whose first opening has just checked it
        Read,   // must exist; opened read-only, nothing in it or beside it is changed (a store of
                // an older schema is read from a copy in memory brought up to date)
        Inspect,  // as Read, of any schema: for checking the file itself
    };

    // Opens the store. A store another program is writing is waited for busyMilliseconds at
    // most. A store of a newer program is refused before anything is written. Every page read
    // is compared with its checksum: a damaged page is an error, never other values. Throws
    // HistoryError.
    explicit HistoryStore(const std::string& path, int busyMilliseconds = 5000,
                          Access access = Access::Write);
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    const std::string& Path() const { return path_; }

    // One readout's readings, in one transaction: all or nothing.
    SaveSummary SaveReadout(const ReadContext& how, const std::string& serial, bool daily,
                            Integer failed, const std::vector<ArchiveReading>& readings);
    // An identification (serial empty: the meter did not answer).
    void SaveIdentification(const ReadContext& how, const std::string& serial,
                            const std::string& diameter, std::optional<bool> archive);
    // The current values as shown, with their parameter digits.
    void SaveCurrent(const ReadContext& how, const std::string& serial,
                     const std::vector<std::pair<Integer, std::string>>& values);

    std::vector<StoredMeter> Meters() const;
    // The hours of which a current record (either flow) is held, in [first, last], ascending.
    std::vector<HourNumber> HeldHours(const std::string& serial, HourNumber first,
                                      HourNumber last) const;
    // The runs of hours in [first, last] of which no record is held.
    std::vector<HourSpan> Gaps(const std::string& serial, HourNumber first, HourNumber last) const;
    // The first and last hour held for the meter, if any.
    std::optional<HourSpan> HeldSpan(const std::string& serial) const;
    // Hours before `before` without a record that the meter's archive no longer holds, not yet
    // reported; they are reported once: the mark is moved to `before`.
    Integer TakeNewlyLost(const std::string& serial, HourNumber before);

    // Alarms, oldest first: all of them, those of one meter and rule, or those still open.
    std::vector<StoredAlarm> Alarms() const;
    std::vector<StoredAlarm> Alarms(const std::string& serial, const std::string& rule) const;
    // Stores a new alarm (its id is set) or updates a stored one.
    void SaveAlarm(StoredAlarm& alarm);
    // The serial number of the meter last identified at that port and address, if any.
    std::optional<std::string> SerialAt(const std::string& port, Integer address) const;

    // Runs SQLite's integrity check: "ok", or what it found.
    std::vector<std::string> IntegrityCheck() const;
    // Current records of a meter from `from` up to and excluding `to` (whole days), ordered by
    // time; both flows unless `direct` is given.
    std::vector<StoredRecord> Records(const std::string& serial, TDateTime from, TDateTime to,
                                      std::optional<bool> direct) const;
    // The current reply of one record's volume or time, if held.
    std::optional<std::string> Reply(const RecordKey& key, bool volume) const;
    // Whether any value of that record (either flow) is held.
    bool Holds(const std::string& serial, Word year, Word month, Word day, Word hour) const;
    // The start of the newest read that took records of the meter (of the days [from, to) when
    // given), if any.
    std::optional<TDateTime> LastRead(const std::string& serial) const;
    std::optional<TDateTime> LastRead(const std::string& serial, TDateTime from,
                                      TDateTime to) const;
    // The ports read through, each once, the most recently used first; `limit` at most.
    std::vector<std::string> PortsUsed(int limit) const;
    // The newest record held for the meter, if any.
    std::optional<RecordKey> LastRecord(const std::string& serial) const;
    // The meter's newest current values as shown (parameter digit, text), and when they were
    // read; none if they never were.
    struct CurrentRead {
        TDateTime started = 0;
        std::vector<std::pair<Integer, std::string>> values;
    };
    std::optional<CurrentRead> LastCurrent(const std::string& serial) const;

    // What a sync to a central server sends: the reads after a mark and the records they took
    // (new ones and ones read again), as held.
    struct ExportedRead {
        long long id = 0;
        std::string kind, serial, started, saved, program, port, link;
        long long address = 0, failed = 0;
        std::string readoutStarted, site;      // empty: none
        std::optional<std::string> diameter;  // of an identification
    };
    struct ExportedRecord {
        std::string serial;
        long long year = 0, month = 0, day = 0, hour = 0;
        std::string direction, quantity, reply;
        long long firstRead = 0, lastRead = 0;
        bool current = false;
        std::string retired;  // empty: not retired
    };
    // Rows of another store (a central server's) taken in as they are, in one transaction: the
    // reads get ids of this store; the records' firstRead and lastRead are positions in `reads`.
    void Import(const std::vector<ExportedRead>& reads, const std::vector<ExportedRecord>& records);
    // The newest read's id (0: none).
    long long LastReadId() const;
    // Reads with mark < id <= upTo, and the records whose last read is among them.
    std::vector<ExportedRead> ReadsBetween(long long mark, long long upTo) const;
    void ForEachRecordBetween(long long mark, long long upTo,
                              const std::function<void(const ExportedRecord&)>& each) const;
    // The store's own random identity, made with it: what a central server keys its reads by.
    std::string Identity() const;
    // The fleet site of the meter's newest read that names one; empty if none does.
    std::string MeterSite(const std::string& serial) const;
    // The last read a server (named by its own identity) holds, 0 if none; and its update.
    long long SyncMark(const std::string& server) const;
    void SetSyncMark(const std::string& server, long long lastRead);

    // The schema version this program writes.
    static constexpr int kSchemaVersion = 7;
    int SchemaVersion() const;

private:
    void Open(int flags, const std::string& name);
    // The schema version; `reading` names what fails when it cannot be read.
    int ReadVersion(const char* reading) const;
    // The bytes each page reserves at its end (those of the checksum, or none).
    int ReservedBytes() const;
    // A new store, or one of an older program (checked whole first), gets its pages'
    // checksums.
    void AddChecksums();
    // Reads every page in use once: a damaged one throws.
    void CheckPages() const;
    // Runs the schema steps the store lacks, in one transaction.
    void Upgrade();
    // Replaces the open store by a copy of it in memory.
    void ReadIntoMemory();
    long long BeginRead(const ReadContext& how, const std::string& kind, const std::string& serial,
                        Integer failed);
    void Exec(const char* sql) const;
    // Runs `body` in one write transaction, rolled back on any failure.
    void InTransaction(const std::function<void()>& body);
    [[noreturn]] void Fail(const std::string& what) const;

    std::string path_;
    sqlite3* db_ = nullptr;
};

}  // namespace dkf
