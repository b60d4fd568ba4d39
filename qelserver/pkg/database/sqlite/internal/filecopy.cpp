#include "qelserver/pkg/database/sqlite/internal/filecopy.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace qelserver::database::sqlite::internal {

namespace {

// As the backup's steps: the connection's other users wait for one piece at most.
constexpr std::int64_t kPiece = std::int64_t(1) << 20;

// The read transaction of one piece: a statement stepped to its row holds the file's shared lock.
class ReadTransaction {
public:
    explicit ReadTransaction(sqlite3* db) {
        rc_ = sqlite3_prepare_v2(db, "PRAGMA page_count", -1, &st_, nullptr);
        if (rc_ == SQLITE_OK) rc_ = sqlite3_step(st_);
    }
    ~ReadTransaction() { sqlite3_finalize(st_); }
    ReadTransaction(const ReadTransaction&) = delete;
    ReadTransaction& operator=(const ReadTransaction&) = delete;

    // SQLITE_ROW while it holds; otherwise the code that stopped it.
    int Code() const { return rc_; }
    std::int64_t Pages() const { return sqlite3_column_int64(st_, 0); }

private:
    sqlite3_stmt* st_ = nullptr;
    int rc_ = SQLITE_OK;
};

}  // namespace

FileCopy::FileCopy(std::string target) : target_(std::move(target)) {}

FileCopy::~FileCopy() {
    if (!finished_) takeBack();
    if (fd_ >= 0) ::close(fd_);
}

void FileCopy::takeBack() {
    if (made_) ::unlink(target_.c_str());
    if (emptied_ && fd_ >= 0) (void)!::ftruncate(fd_, 0);
    made_ = emptied_ = false;
}

int FileCopy::abandon(int rc, std::string message) {
    takeBack();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buf_.reset();
    abandoned_ = rc;
    message_ = std::move(message);
    return rc;
}

int FileCopy::write(const char* data, std::size_t n) {
    for (std::size_t at = 0; at < n;) {
        const ssize_t w = ::pwrite(fd_, data + at, n - at, done_ + std::int64_t(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0)
            return abandon(w < 0 && errno == ENOSPC ? SQLITE_FULL : SQLITE_IOERR_WRITE,
                           "write " + target_ + ": " + std::strerror(w < 0 ? errno : EIO));
        at += std::size_t(w);
    }
    return SQLITE_OK;
}

int FileCopy::Next(sqlite3* db) {
    if (finished_) return SQLITE_DONE;
    if (abandoned_ != SQLITE_OK) return abandoned_;
    ReadTransaction tx(db);
    if (tx.Code() == SQLITE_BUSY || tx.Code() == SQLITE_LOCKED) return tx.Code();
    if (tx.Code() != SQLITE_ROW) return abandon(SQLITE_ABORT);
    unsigned version = 0;
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_DATA_VERSION, &version) != SQLITE_OK ||
        sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || file == nullptr ||
        file->pMethods == nullptr)
        return abandon(SQLITE_ABORT);
    if (size_ < 0) {
        // A file in memory or in WAL mode is not the last commit as it lies.
        const char* name = sqlite3_db_filename(db, "main");
        unsigned char head[100];
        if (name == nullptr || *name == '\0' || tx.Pages() <= 0 ||
            file->pMethods->xRead(file, head, sizeof head, 0) != SQLITE_OK || head[18] != 1 || head[19] != 1)
            return abandon(SQLITE_ABORT);
        const std::int64_t pageSize = head[16] == 0 && head[17] == 1 ? 65536 : (head[16] << 8) | head[17];
        // Never through a link: the caller's name may lie in a folder others write to.
        fd_ = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        made_ = fd_ >= 0;
        if (fd_ < 0 && errno == EEXIST) {
            fd_ = ::open(target_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
            emptied_ = fd_ >= 0;
        }
        if (fd_ < 0) return abandon(SQLITE_CANTOPEN, "open " + target_ + ": " + std::strerror(errno));
        buf_.emplace(std::size_t(kPiece));
        size_ = tx.Pages() * pageSize;
        dataVersion_ = version;
    } else if (version != dataVersion_) {
        return abandon(SQLITE_ABORT);  // a commit since the first piece
    }
    const std::int64_t n = std::min(kPiece, size_ - done_);
    if (const int rc = file->pMethods->xRead(file, buf_->data(), int(n), done_); rc != SQLITE_OK)
        return abandon(rc == SQLITE_IOERR_SHORT_READ ? SQLITE_ABORT : rc, "read of the event file failed");
    if (const int rc = write(buf_->data(), std::size_t(n)); rc != SQLITE_OK) return rc;
    done_ += n;
    if (done_ < size_) return SQLITE_OK;
    const int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0) return abandon(SQLITE_IOERR_CLOSE, "close " + target_ + ": " + std::strerror(errno));
    finished_ = true;
    buf_.reset();
    return SQLITE_DONE;
}

}  // namespace qelserver::database::sqlite::internal
