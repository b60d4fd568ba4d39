// batchedwrites: a VFS over the system's default one whose files gather writes that follow each other
// into one buffer of 64 KiB and write it at once. A throw-away copy that SQLite writes page after page
// (the snapshot's online backup) then costs one system call for every 16 pages of 4 KiB. What waits
// in the buffer is written before every read, size, truncation, sync, unlock and close of the file;
// FlushBatchedWrites writes it and tells whether that worked, as a close cannot.
//
//   db.Open(copyPath, internal::BatchedWritesVFS());
//   ... sqlite3_backup_step ...
//   if (internal::FlushBatchedWrites(db.get()) != SQLITE_OK) fail();
#pragma once

#include <sqlite3.h>

namespace qelserver::database::sqlite::internal {

// Returns the name of the VFS, registered (never as the default) on the first call.
const char* BatchedWritesVFS();

// Writes what the main file of the handle holds back; returns SQLITE_OK or the write's error code
// (SQLITE_OK also for a file of another VFS).
int FlushBatchedWrites(sqlite3* db);

}  // namespace qelserver::database::sqlite::internal
