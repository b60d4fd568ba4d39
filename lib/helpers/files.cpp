#include "lib/helpers/files.h"

#include <cerrno>

#include <fcntl.h>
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

errors::Result<void> CopyFile(const std::string& source, const std::string& target, mode_t mode) {
    using files_detail::fail;
    files_detail::Fd in{::open(source.c_str(), O_RDONLY | O_CLOEXEC)};
    if (in.fd < 0) return fail("open", source);
    files_detail::Fd out{::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0666)};
    if (out.fd < 0) return fail("open", target);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(in.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("read", source);
        }
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out.fd, buffer + done, std::size_t(n - done));
            if (w < 0) {
                if (errno == EINTR) continue;
                return fail("write", target);
            }
            done += w;
        }
    }
    if (::fsync(out.fd) != 0) return fail("sync", target);
    return {};
}

}  // namespace lib::helpers
