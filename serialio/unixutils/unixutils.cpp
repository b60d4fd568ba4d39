#include "serialio/unixutils/unixutils.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <vector>

namespace serialio::unixutils {

FDSet NewFDSet(std::initializer_list<int> fds) { return FDSet(fds); }

errors::Result<FDResultSets> Select(const std::optional<FDSet>& read, const std::optional<FDSet>& write,
                                    const std::optional<FDSet>& errs, std::chrono::nanoseconds timeout) {
    std::map<int, short> wanted;
    if (read)
        for (int fd : *read) wanted[fd] |= POLLIN;
    if (write)
        for (int fd : *write) wanted[fd] |= POLLOUT;
    if (errs)
        for (int fd : *errs) wanted[fd] |= POLLPRI;
    std::vector<pollfd> fds;
    fds.reserve(wanted.size());
    for (auto [fd, events] : wanted) fds.push_back(pollfd{fd, events, 0});

    int ms = -1;
    if (timeout >= std::chrono::nanoseconds::zero()) {
        // Rounded up, so a short wait is never a busy poll of 0 ms.
        ms = int(std::chrono::ceil<std::chrono::milliseconds>(timeout).count());
    }
    const int n = ::poll(fds.data(), fds.size(), ms);
    if (n < 0) {
        const int e = errno;
        auto err = errors::FromErrno(e);
        errno = e;  // callers repeat an interrupted wait
        return std::unexpected(err);
    }

    FDResultSets out;
    if (read) out.readable.emplace();
    if (write) out.writeable.emplace();
    if (errs) out.errors.emplace();
    for (const auto& p : fds) {
        // A hang-up or error counts as readable (a read then reports it) and as exceptional.
        const bool bad = (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        if (read && read->contains(p.fd) && ((p.revents & POLLIN) || bad)) out.readable->insert(p.fd);
        if (write && write->contains(p.fd) && ((p.revents & POLLOUT) || bad)) out.writeable->insert(p.fd);
        if (errs && errs->contains(p.fd) && ((p.revents & POLLPRI) || bad)) out.errors->insert(p.fd);
    }
    return out;
}

namespace {
errors::Error notOpened() { return errors::New("Pipe not opened"); }
}  // namespace

errors::Error Pipe::Open() {
    int fds[2];
    if (::pipe(fds) != 0) return errors::FromErrno(errno);
    rd_ = fds[0];
    wr_ = fds[1];
    opened_ = true;
    return {};
}

errors::Result<std::size_t> Pipe::Read(char* buf, std::size_t n) {
    if (!opened_) return std::unexpected(notOpened());
    const ssize_t got = ::read(rd_, buf, n);
    if (got < 0) return std::unexpected(errors::FromErrno(errno));
    return std::size_t(got);
}

errors::Result<std::size_t> Pipe::Write(std::string_view bytes) {
    if (!opened_) return std::unexpected(notOpened());
    const ssize_t put = ::write(wr_, bytes.data(), bytes.size());
    if (put < 0) return std::unexpected(errors::FromErrno(errno));
    return std::size_t(put);
}

errors::Error Pipe::Close() {
    if (!opened_) return notOpened();
    errors::Error first;
    if (::close(rd_) != 0) first = errors::FromErrno(errno);
    if (::close(wr_) != 0 && !first) first = errors::FromErrno(errno);
    opened_ = false;
    rd_ = wr_ = -1;
    return first;
}

}  // namespace serialio::unixutils
