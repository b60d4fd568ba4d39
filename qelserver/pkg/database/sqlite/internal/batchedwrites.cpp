#include "qelserver/pkg/database/sqlite/internal/batchedwrites.h"

#include <cstring>
#include <mutex>

namespace qelserver::database::sqlite::internal {

namespace {

// The default VFS writes less than 128 KiB at a time.
constexpr sqlite3_int64 kBuffer = sqlite3_int64(64) << 10;
// A file control of ours (SQLite's own are small numbers): write what is held back.
constexpr int kFlushOp = 0x7a760001;

// The file of the VFS: the default VFS's own file follows it in the same allocation.
struct File {
    sqlite3_file base;
    sqlite3_file* real;
    char* buf;
    sqlite3_int64 start;  // the file offset of buf[0]
    sqlite3_int64 len;
};

sqlite3_vfs* parentVFS = nullptr;

int flush(File* f) {
    if (f->len == 0) return SQLITE_OK;
    const int rc = f->real->pMethods->xWrite(f->real, f->buf, int(f->len), f->start);
    f->len = 0;
    return rc;
}

int xClose(sqlite3_file* file) {
    auto* f = reinterpret_cast<File*>(file);
    int rc = flush(f);
    const int closed = f->real->pMethods->xClose(f->real);
    sqlite3_free(f->buf);
    f->buf = nullptr;
    return rc != SQLITE_OK ? rc : closed;
}

int xRead(sqlite3_file* file, void* out, int amt, sqlite3_int64 off) {
    auto* f = reinterpret_cast<File*>(file);
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xRead(f->real, out, amt, off);
}

int xWrite(sqlite3_file* file, const void* data, int amt, sqlite3_int64 off) {
    auto* f = reinterpret_cast<File*>(file);
    if (f->len > 0 && off == f->start + f->len && f->len + amt <= kBuffer) {
        std::memcpy(f->buf + f->len, data, std::size_t(amt));
        f->len += amt;
        return SQLITE_OK;
    }
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
    if (f->buf == nullptr || amt > kBuffer / 2) return f->real->pMethods->xWrite(f->real, data, amt, off);
    std::memcpy(f->buf, data, std::size_t(amt));
    f->start = off;
    f->len = amt;
    return SQLITE_OK;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    auto* f = reinterpret_cast<File*>(file);
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xTruncate(f->real, size);
}

int xSync(sqlite3_file* file, int flags) {
    auto* f = reinterpret_cast<File*>(file);
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xSync(f->real, flags);
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
    auto* f = reinterpret_cast<File*>(file);
    if (int rc = flush(f); rc != SQLITE_OK) return rc;
    return f->real->pMethods->xFileSize(f->real, size);
}

int xLock(sqlite3_file* file, int level) {
    auto* f = reinterpret_cast<File*>(file);
    return f->real->pMethods->xLock(f->real, level);
}

int xUnlock(sqlite3_file* file, int level) {
    auto* f = reinterpret_cast<File*>(file);
    const int rc = flush(f);
    const int unlocked = f->real->pMethods->xUnlock(f->real, level);
    return rc != SQLITE_OK ? rc : unlocked;
}

int xCheckReservedLock(sqlite3_file* file, int* out) {
    auto* f = reinterpret_cast<File*>(file);
    return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int xFileControl(sqlite3_file* file, int op, void* arg) {
    auto* f = reinterpret_cast<File*>(file);
    if (op == kFlushOp) return flush(f);
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int xSectorSize(sqlite3_file* file) {
    auto* f = reinterpret_cast<File*>(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int xDeviceCharacteristics(sqlite3_file* file) {
    auto* f = reinterpret_cast<File*>(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real);
}

// Version 1: no shared memory (no WAL) and no memory mapping, whose pages would bypass the buffer.
const sqlite3_io_methods kMethods = {1,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr,
                                     nullptr};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    auto* f = reinterpret_cast<File*>(file);
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    f->buf = nullptr;
    f->start = 0;
    f->len = 0;
    const int rc = parentVFS->xOpen(parentVFS, name, f->real, flags, outFlags);
    // A file the default VFS did not open has no methods, so that SQLite does not close it.
    f->base.pMethods = rc == SQLITE_OK && f->real->pMethods != nullptr ? &kMethods : nullptr;
    if (f->base.pMethods == nullptr) return rc;
    f->buf = static_cast<char*>(sqlite3_malloc64(kBuffer));  // without one, writes go through
    return rc;
}

sqlite3_vfs vfs;

}  // namespace

const char* BatchedWritesVFS() {
    static std::once_flag once;
    std::call_once(once, [] {
        parentVFS = sqlite3_vfs_find(nullptr);
        vfs = *parentVFS;
        vfs.iVersion = parentVFS->iVersion;
        vfs.szOsFile = int(sizeof(File)) + parentVFS->szOsFile;
        vfs.pNext = nullptr;
        vfs.zName = "zv-batched-writes";
        vfs.xOpen = xOpen;
        sqlite3_vfs_register(&vfs, 0);
    });
    return vfs.zName;
}

int FlushBatchedWrites(sqlite3* db) {
    const int rc = sqlite3_file_control(db, "main", kFlushOp, nullptr);
    return rc == SQLITE_NOTFOUND ? SQLITE_OK : rc;
}

}  // namespace qelserver::database::sqlite::internal
