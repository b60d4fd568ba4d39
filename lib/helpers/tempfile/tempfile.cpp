#include "lib/helpers/tempfile/tempfile.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace lib::helpers::tempfile {

namespace errors = lib::log::errors;

namespace {

// Returns the error of a failed write: a full disk and a full quota are both ErrDiskFull().
Error writeError(int err) {
    if (err == EDQUOT) err = ENOSPC;
    return errors::FromErrno(err, "write a temporary file");
}

}  // namespace

const Error& ErrDiskFull() {
    static const Error e = errors::FromErrorCode(std::make_error_code(std::errc::no_space_on_device));
    return e;
}

std::string DefaultFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp");
}

TempFile::TempFile(TempFile&& o) noexcept
    : fd_(std::exchange(o.fd_, -1)), size_(std::exchange(o.size_, 0)), read_(std::exchange(o.read_, 0)) {}

TempFile& TempFile::operator=(TempFile&& o) noexcept {
    if (this != &o) {
        Close();
        fd_ = std::exchange(o.fd_, -1);
        size_ = std::exchange(o.size_, 0);
        read_ = std::exchange(o.read_, 0);
    }
    return *this;
}

TempFile::~TempFile() { Close(); }

void TempFile::Close() noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    size_ = read_ = 0;
}

Result<TempFile> TempFile::Create(std::string_view folder, std::string_view prefix) {
    const std::string dir = folder.empty() ? DefaultFolder() : std::string(folder);
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // A file system without unnamed files: a fresh name made exclusively, gone at once.
        std::string name = dir + "/" + std::string(prefix) + "-XXXXXX";
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd >= 0) ::unlink(name.c_str());
    }
    if (fd < 0) return std::unexpected(errors::FromErrno(errno, "create a temporary file in " + dir));
    return TempFile(fd);
}

Result<void> TempFile::Append(std::string_view bytes) {
    if (fd_ < 0) return std::unexpected(errors::FromErrno(EBADF, "write a temporary file"));
    std::uint64_t at = size_;
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), off_t(at));
        if (n < 0 && errno == EINTR) continue;
        // A write of nothing is a disk with no room left for more.
        if (n <= 0) return std::unexpected(writeError(n < 0 ? errno : ENOSPC));
        at += std::uint64_t(n);
        bytes.remove_prefix(std::size_t(n));
    }
    size_ = at;
    return {};
}

Result<std::size_t> TempFile::ReadAt(std::uint64_t offset, std::span<char> out) const {
    for (;;) {
        const ssize_t n = ::pread(fd_, out.data(), out.size(), off_t(offset));
        if (n >= 0) return std::size_t(n);
        if (errno != EINTR) return std::unexpected(errors::FromErrno(errno, "read a temporary file"));
    }
}

Result<void> TempFile::ReadFullAt(std::uint64_t offset, std::span<char> out) const {
    while (!out.empty()) {
        auto n = ReadAt(offset, out);
        if (!n) return std::unexpected(n.error());
        if (*n == 0) return std::unexpected(errors::New("temporary file cut short"));
        offset += *n;
        out = out.subspan(*n);
    }
    return {};
}

Result<std::size_t> TempFile::Read(std::span<char> out) {
    const std::uint64_t left = size_ - read_;
    if (out.size() > left) out = out.first(std::size_t(left));
    if (out.empty()) return std::size_t(0);
    auto n = ReadAt(read_, out);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return std::unexpected(errors::New("temporary file cut short"));
    read_ += *n;
    return *n;
}

Result<void> TempFile::Truncate(std::uint64_t size) {
    size_ = std::min(size, size_);
    read_ = std::min(read_, size_);
    if (::ftruncate(fd_, off_t(size_)) != 0) return std::unexpected(errors::FromErrno(errno, "cut a temporary file"));
    return {};
}

}  // namespace lib::helpers::tempfile
