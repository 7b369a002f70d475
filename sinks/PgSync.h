#pragma once
// The local history store sent to a central PostgreSQL database that several reading hosts share.
// The local store is the outbox: what the server lacks is sent, rows keyed by their natural keys
// so that sending twice changes nothing, and the store keeps per server the newest read sent.
#include <stdexcept>
#include <string>

#include "history/HistoryStore.h"

namespace dkf {

// The server could not be reached or refused: nothing was marked as sent.
class SyncError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SyncSummary {
    long long reads = 0;    // reads sent
    long long records = 0;  // record values sent (new or read again)
    long long meters = 0;   // identifications among the reads
    long long alarms = 0;   // alarm episodes new to the server or changed since
};

// The server's schema version this program writes.
constexpr int kServerSchemaVersion = 2;

// Sends what `store` holds past the server's mark, in one server transaction, then moves the
// mark. `conninfo`: a libpq connection string or URI ("postgresql://host/db",
// "service=dkfstat"); passwords come from libpq's password file or environment. `host`: the
// reading host's name the server files the reads under. Throws SyncError, HistoryError.
SyncSummary SyncToServer(HistoryStore& store, const std::string& conninfo,
                         const std::string& host);

// Whether a --db names a database server (a postgresql:// or postgres:// URI) rather than a file.
bool IsServerUri(const std::string& db);

// Fills `into` (an empty store) with what the server holds of one meter (all meters when
// `serial` is empty), each record's current value as the server sees it, and its alarms.
// Throws SyncError.
void CopyFromServer(const std::string& conninfo, const std::string& serial, HistoryStore& into);

// Why a connection string cannot be used (not one, or it holds a password), empty if it can.
std::string ConninfoProblem(const std::string& conninfo);

// This machine's host name.
std::string ReadingHostName();

}  // namespace dkf
