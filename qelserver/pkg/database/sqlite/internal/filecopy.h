// filecopy: a copy of an open event file taken as it lies on disk, a piece at a time, each piece read
// under a read transaction of the store's own connection. It is several times quicker than SQLite's
// online backup, which moves every page through two page caches, and it holds only while the file stays
// as it was from the first piece to the last (the pager's data version tells) and for a file of a
// rollback journal, whose file on disk is the last commit whenever no write transaction is open. When
// the copy cannot hold, Next says so and takes back what it wrote: a target it made is removed, one
// that was there (a name its caller made exclusively) is left empty, so that the name is never free
// for anyone else to take; the caller takes the backup then.
//
//   FileCopy copy(target);
//   int rc;
//   do { /* no transaction open, the connection held alone */ rc = copy.Next(db); } while (rc == SQLITE_OK);
//   if (rc == SQLITE_DONE) ...             // the copy is complete and closed
//   else if (rc == SQLITE_ABORT) ...       // the file changed or does not suit: take the backup
//   else copy.Message() ...                // a read or write failed
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

#include "lib/helpers/pagebuffer/pagebuffer.h"

namespace qelserver::database::sqlite::internal {

class FileCopy {
public:
    explicit FileCopy(std::string target);
    ~FileCopy();  // an unfinished copy is removed
    FileCopy(const FileCopy&) = delete;
    FileCopy& operator=(const FileCopy&) = delete;

    // Copies the next piece of the main file of db; the target is made by the first. Returns SQLITE_OK
    // while pieces remain, SQLITE_DONE after the last, SQLITE_ABORT when the copy cannot hold (nothing
    // is left at the target then), SQLITE_BUSY when the file's lock is not to be had now, or the error
    // code of a failed read or write.
    int Next(sqlite3* db);
    // What failed, for an error code of Next.
    const std::string& Message() const { return message_; }

private:
    int abandon(int rc, std::string message = {});
    void takeBack();  // removes or empties what the copy wrote; the descriptor stays open
    int write(const char* data, std::size_t n);

    std::string target_;
    std::string message_;
    int fd_ = -1;
    std::optional<lib::helpers::pagebuffer::PageBuffer> buf_;
    unsigned dataVersion_ = 0;
    std::int64_t size_ = -1;  // bytes of the file, known from the first piece
    std::int64_t done_ = 0;
    bool made_ = false;     // the copy made the target, and removes it when given up
    bool emptied_ = false;  // the target was there before: a given-up copy leaves it empty
    bool finished_ = false;
    int abandoned_ = SQLITE_OK;  // what ended the copy early
};

}  // namespace qelserver::database::sqlite::internal
