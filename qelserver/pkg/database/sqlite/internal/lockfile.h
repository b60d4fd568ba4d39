// The lock file beside an open event file: created (or emptied) when the store opens and held with an
// exclusive flock while it stays open, so that a second store, in this process or another, cannot open
// the event file. A lock file nobody holds a lock on is stale and is simply taken over.
#pragma once

#include <string>

#include "lib/log/errors/errors.h"

namespace qelserver::database::sqlite::internal {

class LockFile {
public:
    // Creates or takes over the lock file at `path` (mode 0666 before the umask) and locks it. Fails with
    // a cause that matches ErrFileInUse() when another holder has it.
    static lib::log::errors::Result<LockFile> Acquire(const std::string& path);

    LockFile(LockFile&& other) noexcept;
    LockFile& operator=(LockFile&&) = delete;
    LockFile(const LockFile&) = delete;
    ~LockFile() { Release(); }

    // Removes the file and drops the lock; failures are ignored.
    void Release();

private:
    LockFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_ = -1;
    std::string path_;
};

}  // namespace qelserver::database::sqlite::internal
