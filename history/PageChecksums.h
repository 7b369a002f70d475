#pragma once
// Page checksums for the history store. SQLite finds a damaged page only when its structure is
// broken: a stray write or a bad sector inside the values reads back as other values. So every
// page of a store keeps a checksum of itself in bytes it reserves at its end, written with the
// page and compared whenever the page is read from the file; a page that does not match fails
// the read (SQLITE_IOERR_DATA), and the store is reported damaged instead of read on.
//
// This is done by an SQLite VFS layered over the system's: it changes nothing but the reserved
// bytes, and only of a database whose header reserves exactly kPageChecksumBytes (offset 20), so
// any other file is read and written as the system VFS would. Pages in the write-ahead log are
// guarded by the log's own checksums, and get theirs when copied into the file.
namespace dkf {

inline constexpr int kPageChecksumBytes = 8;

// The VFS's name for sqlite3_open_v2, registered on first use.
const char* PageChecksumVfs();

}  // namespace dkf
