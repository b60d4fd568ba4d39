#include "lib/helpers/files.h"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lib::helpers {

namespace errors = lib::log::errors;

namespace files_detail {

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

errors::Result<void> fail(const char* op, const std::string& path) {
    return std::unexpected(errors::FromErrno(errno, std::string(op) + " " + path));
}

}  // namespace files_detail

namespace files_detail {

// Copies everything of in to out and flushes out to disk.
errors::Result<void> copyAndSync(int in, int out, const std::string& source, const std::string& target) {
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("read", source);
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, std::size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail("write", target);
            }
            done += w;
        }
    }
    if (::fsync(out) != 0) return fail("sync", target);
    return {};
}

}  // namespace files_detail

errors::Result<void> CopyFile(const std::string& source, const std::string& target, mode_t mode) {
    using files_detail::fail;
    files_detail::Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return fail("open", source);
    files_detail::Fd out{::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0666)};
    if (out.fd < 0) return fail("open", target);
    return files_detail::copyAndSync(in.fd, out.fd, source, target);
}

errors::Result<std::string> CopyFileUnique(const std::string& source, const std::string& dir, std::string_view prefix,
                                           std::string_view suffix) {
    using files_detail::fail;
    files_detail::Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return std::unexpected(fail("open", source).error());
    std::string path = dir;
    if (!path.empty() && path.back() != '/') path += '/';
    path.append(prefix).append("XXXXXX").append(suffix);
    // mkostemps creates the name with O_CREAT|O_EXCL and mode 0600: no existing file or link is reused.
    files_detail::Fd out{::mkostemps(path.data(), int(suffix.size()), O_CLOEXEC | O_NOFOLLOW)};
    if (out.fd < 0) return std::unexpected(fail("open", path).error());
    if (auto r = files_detail::copyAndSync(in.fd, out.fd, source, path); !r) {
        ::unlink(path.c_str());
        return std::unexpected(r.error());
    }
    return path;
}

namespace files_detail {

// Writes the bytes to a new temporary file beside path (mode without execute bits, flushed, closed)
// and returns its name; nothing is left behind on failure.
errors::Result<std::string> writeTemp(const std::string& path, std::string_view bytes, mode_t mode) {
    std::string temp = path + ".tmp-XXXXXX";
    Fd file{::mkostemp(temp.data(), O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(fail("open", temp).error());
    auto failed = [&](const char* op) -> errors::Result<std::string> {
        auto err = fail(op, path);
        ::unlink(temp.c_str());
        return std::unexpected(err.error());
    };
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed("write");
        }
        done += std::size_t(n);
    }
    if (::fchmod(file.fd, mode & 0666) != 0) return failed("chmod");
    if (::fsync(file.fd) != 0) return failed("sync");
    const int fd = std::exchange(file.fd, -1);
    if (::close(fd) != 0) return failed("close");
    return temp;
}

}  // namespace files_detail

errors::Result<void> WriteFile(const std::string& path, std::string_view bytes, mode_t mode) {
    auto temp = files_detail::writeTemp(path, bytes, mode);
    if (!temp) return std::unexpected(temp.error());
    if (::rename(temp->c_str(), path.c_str()) != 0) {
        auto err = files_detail::fail("rename", path);
        ::unlink(temp->c_str());
        return err;
    }
    return {};
}

errors::Result<void> WriteNewFile(const std::string& path, std::string_view bytes, mode_t mode) {
    auto temp = files_detail::writeTemp(path, bytes, mode);
    if (!temp) return std::unexpected(temp.error());
    // link fails with EEXIST when the name is taken, whatever was written there meanwhile.
    auto linked = ::link(temp->c_str(), path.c_str()) == 0 ? errors::Result<void>() : files_detail::fail("link", path);
    ::unlink(temp->c_str());
    return linked;
}

errors::Result<std::string> ReadFile(const std::string& path) {
    files_detail::Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return std::unexpected(errors::FromErrno(errno, "open " + path));
    std::string out;
    // A regular file's size is known: its bytes go into one block, not into blocks that grow by copies.
    struct stat st {};
    if (::fstat(file.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(std::size_t(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errors::FromErrno(errno, "read " + path));
        }
        if (n == 0) break;
        out.append(buffer, std::size_t(n));
    }
    return out;
}

}  // namespace lib::helpers
