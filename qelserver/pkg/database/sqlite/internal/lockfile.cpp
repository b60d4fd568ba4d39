#include "qelserver/pkg/database/sqlite/internal/lockfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite::internal {

namespace errors = lib::log::errors;

LockFile::LockFile(LockFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

errors::Result<LockFile> LockFile::Acquire(const std::string& path) {
    // A holder that closes removes the file after we opened it; then our lock is on a file nobody else
    // will look at, so open the new one again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return std::unexpected(errors::Wrap(errors::FromErrno(errno, "open " + path)));
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            ::close(fd);
            if (err == EWOULDBLOCK)
                return std::unexpected(errors::WithMsgf(ErrFileInUse(), "lock file %s is held", path));
            return std::unexpected(errors::Wrap(errors::FromErrno(err, "lock " + path)));
        }
        struct stat held {};
        struct stat named {};
        if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            if (::ftruncate(fd, 0) != 0) {
                const int err = errno;
                ::close(fd);
                return std::unexpected(errors::Wrap(errors::FromErrno(err, "truncate " + path)));
            }
            return LockFile(fd, path);
        }
        ::close(fd);
    }
    return std::unexpected(errors::WithMsgf(ErrFileInUse(), "lock file %s keeps changing", path));
}

void LockFile::Release() {
    if (fd_ < 0) return;
    // Remove while still holding the lock, so no one takes over a file that is about to vanish.
    ::unlink(path_.c_str());
    ::close(fd_);
    fd_ = -1;
}

}  // namespace qelserver::database::sqlite::internal
