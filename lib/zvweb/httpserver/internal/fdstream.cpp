#include "lib/zvweb/httpserver/internal/fdstream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

#include <boost/asio/error.hpp>

#include "lib/zvweb/httpserver/internal/link.h"

namespace lib::zvweb::httpserver::internal {

namespace asio = boost::asio;

namespace {

boost::system::error_code lastSystemError() {
    return boost::system::error_code(errno, boost::system::system_category());
}

// Sends from the parts what the link takes, as sendmsg does (the count, or -1 with errno), past EINTR.
ssize_t sendParts(int fd, const Parts& parts, int flags) {
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(parts.v);
    m.msg_iovlen = std::size_t(parts.count);
    for (;;) {
        const ssize_t n = ::sendmsg(fd, &m, MSG_NOSIGNAL | flags);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

void FdStream::SetLimit(std::chrono::milliseconds limit) {
    limit_ = limit.count() <= 0 ? -1 : int(std::min<std::int64_t>(limit.count(), INT32_MAX));
}

std::size_t FdStream::trySend(const Parts& parts, boost::system::error_code& ec) {
    ec = {};
    if (parts.count == 0) return 0;
    const ssize_t n = sendParts(fd_, parts, MSG_DONTWAIT);
    if (n >= 0) return std::size_t(n);
    if (errno != EAGAIN && errno != EWOULDBLOCK) ec = lastSystemError();
    return 0;
}

bool FdStream::sealOne(const char* data, std::size_t size) { return conn_->tls->Seal(std::string_view(data, size)); }

void FdStream::takeSealed(std::string& wire) { wire = std::exchange(conn_->tls->Output(), {}); }

std::size_t FdStream::writePlain(const Parts& parts, boost::system::error_code& ec) {
    if (!Encrypted()) return sendSome(parts, ec);
    for (int i = 0; i < parts.count; ++i) {
        if (!sealOne(static_cast<const char*>(parts.v[i].iov_base), parts.v[i].iov_len)) {
            ec = asio::error::connection_reset;
            return 0;
        }
    }
    std::string wire;
    takeSealed(wire);
    SendAll(asio::buffer(wire), ec);
    return ec ? 0 : parts.bytes;
}

std::size_t FdStream::receive(asio::mutable_buffer into, boost::system::error_code& ec) {
    ec = {};
    if (into.size() == 0) return 0;
    if (const std::size_t n = replay(into); n > 0) return n;
    for (;;) {
        const ssize_t n = internal::receive(*conn_, static_cast<char*>(into.data()), into.size());
        if (n > 0) {
            if (reading_ != nullptr) reading_->Progress(std::size_t(n), Clock::now());
            return std::size_t(n);
        }
        if (n == 0) {
            ec = asio::error::eof;
            return 0;
        }
        if (errno == EINTR) continue;
        const short events = conn_->tls && !conn_->tls->Output().empty() ? short(POLLIN | POLLOUT) : short(POLLIN);
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(events, reading_, ec)) {
            if (!ec) ec = lastSystemError();
            return 0;
        }
    }
}

std::size_t FdStream::sendSome(const Parts& parts, boost::system::error_code& ec) {
    ec = {};
    if (parts.count == 0) return 0;
    for (;;) {
        const ssize_t n = sendParts(fd_, parts, 0);
        if (n >= 0) {
            if (writing_ != nullptr) {
                const auto now = Clock::now();
                writing_->Progress(std::size_t(n), now);
                writing_->Idle(now);
            }
            return std::size_t(n);
        }
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLOUT, writing_, ec)) {
            if (!ec) ec = lastSystemError();
            return 0;
        }
    }
}

std::size_t FdStream::replay(asio::mutable_buffer b) {
    Conn& c = *conn_;
    if (c.spool && c.spool.ReadSoFar() < c.spool.Size()) {
        auto n = c.spool.Read(std::span<char>(static_cast<char*>(b.data()), b.size()));
        return n ? *n : 0;  // the link's own read fails the body then
    }
    if (!c.tail.empty()) {
        const std::size_t n = std::min(b.size(), c.tail.size());
        std::memcpy(b.data(), c.tail.data(), n);
        c.tail.erase(0, n);
        return n;
    }
    return 0;
}

bool FdStream::wait(short events, Pace* pace, boost::system::error_code& ec) {
    pollfd p{fd_, events, 0};
    for (;;) {
        int limit = limit_;
        if (pace != nullptr) {
            const auto now = Clock::now();
            pace->Wait(now);
            const int t = pollTimeout(pace->Expiry(), now);
            if (t >= 0) limit = limit < 0 ? t : std::min(limit, t);
        }
        const int r = ::poll(&p, 1, limit);
        if (r > 0) return true;
        if (r == 0) {
            ec = asio::error::timed_out;
            return false;
        }
        if (errno != EINTR) return false;
    }
}

void shutdownLink(FdStream& s) { ::shutdown(s.native_handle(), SHUT_RDWR); }

}  // namespace lib::zvweb::httpserver::internal
