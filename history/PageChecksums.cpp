#include "history/PageChecksums.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace dkf {

namespace {

// An open file of this VFS: the system VFS's file follows it in the same allocation.
struct ChecksumFile {
    sqlite3_file base;
    const char* name = nullptr;
    bool checksummed = false;  // the database's header reserves the checksum's bytes
};

sqlite3_file* Lower(sqlite3_file* f) {
    return reinterpret_cast<sqlite3_file*>(reinterpret_cast<ChecksumFile*>(f) + 1);
}
ChecksumFile* Self(sqlite3_file* f) { return reinterpret_cast<ChecksumFile*>(f); }
sqlite3_vfs* System(sqlite3_vfs* vfs) { return static_cast<sqlite3_vfs*>(vfs->pAppData); }

// Little-endian, so that a store moves between machines as the file it is.
std::uint64_t LittleEndian64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

// Two running sums over the page's words (Fletcher's): the second weighs each word by its
// place, so a word moved is found as well as a word changed. They start from the page's number:
// a page written where another belongs does not match, nor does a page of zeros.
std::uint64_t Checksum(const unsigned char* page, int size, sqlite3_int64 offset) {
    std::uint64_t a = static_cast<std::uint64_t>(offset / size) + 1;
    std::uint64_t b = 0x6A09E667F3BCC908ull;
    for (int i = 0; i + 8 <= size - kPageChecksumBytes; i += 8) {
        a += LittleEndian64(page + i);
        b += a;
    }
    return a ^ (b * 0x9E3779B97F4A7C15ull);
}

bool IsPage(int size, sqlite3_int64 offset) {
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0 && offset % size == 0;
}

// The first bytes of the file are the database's header: it says whether pages reserve bytes
// for the checksum. Read whenever it passes, so a store converted meanwhile is followed.
void NoteHeader(ChecksumFile* f, const void* data, int size, sqlite3_int64 offset) {
    const auto* b = static_cast<const unsigned char*>(data);
    if (offset == 0 && size >= 100 && std::memcmp(b, "SQLite format 3", 16) == 0)
        f->checksummed = b[20] == kPageChecksumBytes;
}

int Close(sqlite3_file* f) { return Lower(f)->pMethods->xClose(Lower(f)); }

int Read(sqlite3_file* f, void* data, int size, sqlite3_int64 offset) {
    const int rc = Lower(f)->pMethods->xRead(Lower(f), data, size, offset);
    if (rc != SQLITE_OK) return rc;
    ChecksumFile* self = Self(f);
    NoteHeader(self, data, size, offset);
    if (self->checksummed && IsPage(size, offset)) {
        const auto* page = static_cast<const unsigned char*>(data);
        if (LittleEndian64(page + size - kPageChecksumBytes) != Checksum(page, size, offset)) {
            sqlite3_log(SQLITE_IOERR_DATA, "page %lld of %s does not match its checksum",
                        offset / size + 1, self->name ? self->name : "?");
            return SQLITE_IOERR_DATA;
        }
    }
    return SQLITE_OK;
}

int Write(sqlite3_file* f, const void* data, int size, sqlite3_int64 offset) {
    ChecksumFile* self = Self(f);
    NoteHeader(self, data, size, offset);
    if (self->checksummed && IsPage(size, offset)) {
        // The page is SQLite's buffer; its last bytes are reserved for this, nothing else
        // reads them.
        auto* page = static_cast<unsigned char*>(const_cast<void*>(data));
        std::uint64_t sum = Checksum(page, size, offset);
        for (int i = 0; i < kPageChecksumBytes; ++i, sum >>= 8)
            page[size - kPageChecksumBytes + i] = static_cast<unsigned char>(sum);
    }
    return Lower(f)->pMethods->xWrite(Lower(f), data, size, offset);
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return Lower(f)->pMethods->xTruncate(Lower(f), size);
}
int Sync(sqlite3_file* f, int flags) { return Lower(f)->pMethods->xSync(Lower(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Lower(f)->pMethods->xFileSize(Lower(f), size);
}
int Lock(sqlite3_file* f, int level) { return Lower(f)->pMethods->xLock(Lower(f), level); }
int Unlock(sqlite3_file* f, int level) { return Lower(f)->pMethods->xUnlock(Lower(f), level); }
int CheckReservedLock(sqlite3_file* f, int* out) {
    return Lower(f)->pMethods->xCheckReservedLock(Lower(f), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Lower(f)->pMethods->xFileControl(Lower(f), op, arg);
}
int SectorSize(sqlite3_file* f) { return Lower(f)->pMethods->xSectorSize(Lower(f)); }
int DeviceCharacteristics(sqlite3_file* f) {
    return Lower(f)->pMethods->xDeviceCharacteristics(Lower(f));
}
int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
    return Lower(f)->pMethods->xShmMap(Lower(f), page, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Lower(f)->pMethods->xShmLock(Lower(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Lower(f)->pMethods->xShmBarrier(Lower(f)); }
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Lower(f)->pMethods->xShmUnmap(Lower(f), deleteFlag);
}
// A page mapped into memory would never pass through Read: checksummed files map none.
int Fetch(sqlite3_file* f, sqlite3_int64 offset, int size, void** out) {
    if (Self(f)->checksummed || Lower(f)->pMethods->iVersion < 3) {
        *out = nullptr;
        return SQLITE_OK;
    }
    return Lower(f)->pMethods->xFetch(Lower(f), offset, size, out);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* p) {
    if (Lower(f)->pMethods->iVersion < 3) return SQLITE_OK;
    return Lower(f)->pMethods->xUnfetch(Lower(f), offset, p);
}

const sqlite3_io_methods kMethods = {
    3,           Close,      Read,     Write,    Truncate,   Sync,       FileSize,
    Lock,        Unlock,     CheckReservedLock,  FileControl,           SectorSize,
    DeviceCharacteristics,   ShmMap,   ShmLock,  ShmBarrier, ShmUnmap,   Fetch,
    Unfetch,
};

// Only the main database file gets checksums; the log, journals and temporary files are the
// system VFS's own.
int Open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    sqlite3_vfs* system = System(vfs);
    if ((flags & SQLITE_OPEN_MAIN_DB) == 0)
        return system->xOpen(system, name, file, flags, outFlags);
    ChecksumFile* self = new (file) ChecksumFile{};
    self->name = name;
    const int rc = system->xOpen(system, name, Lower(file), flags, outFlags);
    // No methods: SQLite then does not close what did not open.
    self->base.pMethods = rc == SQLITE_OK ? &kMethods : nullptr;
    return rc;
}

int Delete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    return System(vfs)->xDelete(System(vfs), name, syncDir);
}
int Access(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return System(vfs)->xAccess(System(vfs), name, flags, out);
}
int FullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return System(vfs)->xFullPathname(System(vfs), name, size, out);
}
void* DlOpen(sqlite3_vfs* vfs, const char* name) { return System(vfs)->xDlOpen(System(vfs), name); }
void DlError(sqlite3_vfs* vfs, int size, char* out) { System(vfs)->xDlError(System(vfs), size, out); }
void (*DlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return System(vfs)->xDlSym(System(vfs), handle, symbol);
}
void DlClose(sqlite3_vfs* vfs, void* handle) { System(vfs)->xDlClose(System(vfs), handle); }
int Randomness(sqlite3_vfs* vfs, int size, char* out) {
    return System(vfs)->xRandomness(System(vfs), size, out);
}
int SleepFor(sqlite3_vfs* vfs, int microseconds) {
    return System(vfs)->xSleep(System(vfs), microseconds);
}
int CurrentTime(sqlite3_vfs* vfs, double* out) {
    return System(vfs)->xCurrentTime(System(vfs), out);
}
int GetLastError(sqlite3_vfs* vfs, int size, char* out) {
    return System(vfs)->xGetLastError(System(vfs), size, out);
}
int CurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return System(vfs)->xCurrentTimeInt64(System(vfs), out);
}
int SetSystemCall(sqlite3_vfs* vfs, const char* name, sqlite3_syscall_ptr call) {
    return System(vfs)->xSetSystemCall(System(vfs), name, call);
}
sqlite3_syscall_ptr GetSystemCall(sqlite3_vfs* vfs, const char* name) {
    return System(vfs)->xGetSystemCall(System(vfs), name);
}
const char* NextSystemCall(sqlite3_vfs* vfs, const char* name) {
    return System(vfs)->xNextSystemCall(System(vfs), name);
}

}  // namespace

const char* PageChecksumVfs() {
    static sqlite3_vfs vfs{};
    static std::once_flag registered;
    std::call_once(registered, [] {
        sqlite3_vfs* system = sqlite3_vfs_find(nullptr);
        vfs.iVersion = system->iVersion < 3 ? system->iVersion : 3;
        vfs.szOsFile = static_cast<int>(sizeof(ChecksumFile)) + system->szOsFile;
        vfs.mxPathname = system->mxPathname;
        vfs.zName = "dkf-page-checksums";
        vfs.pAppData = system;
        vfs.xOpen = Open;
        vfs.xDelete = Delete;
        vfs.xAccess = Access;
        vfs.xFullPathname = FullPathname;
        vfs.xDlOpen = DlOpen;
        vfs.xDlError = DlError;
        vfs.xDlSym = DlSym;
        vfs.xDlClose = DlClose;
        vfs.xRandomness = Randomness;
        vfs.xSleep = SleepFor;
        vfs.xCurrentTime = CurrentTime;
        vfs.xGetLastError = GetLastError;
        vfs.xCurrentTimeInt64 = CurrentTimeInt64;
        vfs.xSetSystemCall = SetSystemCall;
        vfs.xGetSystemCall = GetSystemCall;
        vfs.xNextSystemCall = NextSystemCall;
        sqlite3_vfs_register(&vfs, 0);
    });
    return vfs.zName;
}

}  // namespace dkf
