#pragma once
// The local history store sent to a central PostgreSQL database that several reading hosts share.
// The local store is the outbox: what the server lacks is sent, keyed by the store's own
// identity and its read numbers, records by their natural keys, so that sending twice changes
// nothing; the store keeps per server the newest read sent. Every wait on the server has an end,
// and a stop asked from outside cancels what the server is doing.
#include <functional>
#include <stdexcept>
#include <string>

#include "history/HistoryStore.h"

namespace dkf {

// The server could not be reached, refused, or did not answer in time: nothing was marked as
// sent.
class SyncError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A stop asked from outside ended the work with the server (cancelled there).
class SyncStopped : public SyncError {
public:
    using SyncError::SyncError;
};

// How to reach the server and how long to wait for it.
struct ServerSettings {
    std::string conninfo;     // libpq's: "postgresql://host/db", "service=dkfstat"
    std::string hostName;     // the label the reads are filed under; empty: this machine's name
    double connectTimeoutS = 10;     // to connect (and log in)
    double statementTimeoutS = 300;  // for each statement to complete
    std::function<bool()> stopped;   // asked on every wait: true cancels and throws SyncStopped
};

// What the server stored (new to it), and what it held already of what was sent.
struct SyncSummary {
    bool sent = false;          // there was something past the mark to send
    long long reads = 0;        // reads stored
    long long meters = 0;       // identifications among them
    long long records = 0;      // record values stored
    long long readsHeld = 0;    // reads the server held already, as they are
    long long recordsHeld = 0;  // record values the server held already
    long long alarms = 0;       // alarm episodes new to the server or changed since
};
// The summary as the command line says it: "stored 2 read(s), ...".
std::string SyncSummaryText(const SyncSummary& s);

// The server's schema version this program writes.
constexpr int kServerSchemaVersion = 3;

// Sends what `store` holds past the server's mark, in one server transaction, then moves the
// mark. A store whose identity the server holds with other reads (a copy that went its own way)
// is refused. Throws SyncError (SyncStopped), HistoryError.
SyncSummary SyncToServer(HistoryStore& store, const ServerSettings& server);
SyncSummary SyncToServer(HistoryStore& store, const std::string& conninfo,
                         const std::string& hostName);

// Whether a --db names a database server (a postgresql:// or postgres:// URI) rather than a file.
bool IsServerUri(const std::string& db);

// Fills `into` (an empty store) with what the server holds of one meter (all meters when
// `serial` is empty), each record's current value as the server sees it, and its alarms; times
// in this machine's zone. Throws SyncError.
void CopyFromServer(const ServerSettings& server, const std::string& serial, HistoryStore& into);

// Why a connection string cannot be used (not one, or it holds a password), empty if it can.
std::string ConninfoProblem(const std::string& conninfo);

// This machine's host name.
std::string ReadingHostName();

}  // namespace dkf
