// fdstream: a connection's descriptor as the blocking stream of plaintext that Beast reads and writes
// in one exchange, every wait for the client within the time limits; its gathered body comes first.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/zvweb/httpserver/internal/conn.h"
#include "lib/zvweb/httpserver/internal/link.h"

namespace lib::zvweb::httpserver::internal {

namespace asio = boost::asio;

// A connection's descriptor (non-blocking) as the blocking stream of plaintext that Beast reads and
// writes, sealed and opened by the connection's TLS session when it has one: each wait for the client
// is limited, so a client that stops sending a body or taking an answer frees its thread after the
// limit without a byte (timed_out). Its gathered body is read before the link.
class FdStream {
public:
    FdStream(Conn& conn, std::chrono::milliseconds limit) : fd_(conn.fd), conn_(&conn) { SetLimit(limit); }
    int native_handle() const { return fd_; }
    // Sets the longest wait for the client from now on.
    void SetLimit(std::chrono::milliseconds limit) { limit_ = limit.count() <= 0 ? -1 : int(std::min<std::int64_t>(limit.count(), INT32_MAX)); }
    // Sets the limits a wait for the client keeps besides the pause (null: the pause only).
    void SetPaces(internal::Pace* reading, internal::Pace* writing) {
        reading_ = reading;
        writing_ = writing;
    }
    // Sends bytes as they go on the link (sealed already over TLS): what it takes now, without
    // waiting; returns the count, or 0 with the error.
    template <class Buffers>
    std::size_t TrySend(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        iovec v[kMaxParts];
        const int parts = gather(buffers, v);
        if (parts == 0) return 0;
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = std::size_t(parts);
        for (;;) {
            const ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) return std::size_t(n);
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) ec = boost::system::error_code(errno, boost::system::system_category());
            return 0;
        }
    }

    // Returns whether the link is sealed by a TLS session.
    bool Encrypted() const { return conn_->tls != nullptr; }
    // Seals the plaintext into the bytes that go on the TLS link, after what its session had to send;
    // false when the session failed.
    template <class Buffers>
    bool Seal(const Buffers& buffers, std::string& wire) {
        TLSSession& tls = *conn_->tls;
        for (const auto b : boost::beast::buffers_range_ref(buffers)) {
            if (!tls.Seal(std::string_view(static_cast<const char*>(b.data()), b.size()))) return false;
        }
        wire = std::exchange(tls.Output(), {});
        return true;
    }
    // Sends bytes as they go on the link, all of them, waiting for the client within the limits.
    template <class Buffers>
    void SendAll(const Buffers& buffers, boost::system::error_code& ec) {
        Wire wire{*this};
        asio::write(wire, buffers, ec);
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        return receive(buffers, ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return orThrow(receive(buffers, lastError_));
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        return writePlain(buffers, ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return orThrow(writePlain(buffers, lastError_));
    }

private:
    // The link below the TLS session, for asio::write.
    struct Wire {
        FdStream& s;
        template <class Buffers>
        std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
            return s.sendSome(buffers, ec);
        }
    };
    template <class Buffers>
    std::size_t writePlain(const Buffers& buffers, boost::system::error_code& ec) {
        if (!Encrypted()) return sendSome(buffers, ec);
        std::string wire;
        if (!Seal(buffers, wire)) {
            ec = asio::error::connection_reset;
            return 0;
        }
        SendAll(asio::buffer(wire), ec);
        return ec ? 0 : asio::buffer_size(buffers);
    }
    // Reads what the client sent, the gathered body first, waiting up to the limits when nothing came.
    template <class Buffers>
    std::size_t receive(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        if (const std::size_t n = replay(buffers); n > 0) return n;
        asio::mutable_buffer into;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            if ((*it).size() > 0) {
                into = *it;
                break;
            }
        }
        if (into.size() == 0) return 0;
        for (;;) {
            const ssize_t n = internal::receive(*conn_, static_cast<char*>(into.data()), into.size());
            if (n > 0) {
                if (reading_ != nullptr) reading_->Progress(std::size_t(n), internal::Clock::now());
                return std::size_t(n);
            }
            if (n == 0) {
                ec = asio::error::eof;
                return 0;
            }
            if (errno == EINTR) continue;
            const short events = conn_->tls && !conn_->tls->Output().empty() ? short(POLLIN | POLLOUT) : short(POLLIN);
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(events, reading_, ec)) {
                if (!ec) ec = boost::system::error_code(errno, boost::system::system_category());
                return 0;
            }
        }
    }

    static constexpr int kMaxParts = 16;
    template <class Buffers>
    static int gather(const Buffers& buffers, iovec* v) {
        int parts = 0;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && parts < kMaxParts; ++it) {
            const auto b = *it;
            if (b.size() == 0) continue;
            v[parts].iov_base = const_cast<void*>(static_cast<const void*>(b.data()));
            v[parts].iov_len = b.size();
            ++parts;
        }
        return parts;
    }
    // Sends from the buffers what the link takes now, waiting up to the limits when it takes nothing.
    template <class Buffers>
    std::size_t sendSome(const Buffers& buffers, boost::system::error_code& ec) {
        ec = {};
        iovec v[kMaxParts];
        const int parts = gather(buffers, v);
        if (parts == 0) return 0;
        msghdr m{};
        m.msg_iov = v;
        m.msg_iovlen = std::size_t(parts);
        for (;;) {
            const ssize_t n = ::sendmsg(fd_, &m, MSG_NOSIGNAL);
            if (n >= 0) {
                if (writing_ != nullptr) {
                    const auto now = internal::Clock::now();
                    writing_->Progress(std::size_t(n), now);
                    writing_->Idle(now);
                }
                return std::size_t(n);
            }
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait(POLLOUT, writing_, ec)) {
                if (!ec) ec = boost::system::error_code(errno, boost::system::system_category());
                return 0;
            }
        }
    }
    std::size_t orThrow(std::size_t n) const {
        if (lastError_) throw boost::system::system_error(lastError_);
        return n;
    }
    // Returns what the connection gathered of the body and has not given yet: the spool, then the
    // bytes that came after it; 0 once all is read.
    template <class Buffers>
    std::size_t replay(const Buffers& buffers) {
        Conn& c = *conn_;
        for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
            const auto b = *it;
            if (b.size() == 0) continue;
            if (c.spool >= 0 && c.spoolRead < c.spoolSize) {
                const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(b.size()), c.spoolSize - c.spoolRead));
                const ssize_t n = ::pread(c.spool, b.data(), want, c.spoolRead);
                if (n <= 0) return 0;  // the link's own read fails the body then
                c.spoolRead += n;
                return std::size_t(n);
            }
            if (!c.tail.empty()) {
                const std::size_t n = std::min(b.size(), c.tail.size());
                std::memcpy(b.data(), c.tail.data(), n);
                c.tail.erase(0, n);
                return n;
            }
            return 0;
        }
        return 0;
    }
    // Waits until the descriptor is ready; false with timed_out after the limit or the pace's.
    bool wait(short events, internal::Pace* pace, boost::system::error_code& ec) {
        pollfd p{fd_, events, 0};
        for (;;) {
            int limit = limit_;
            if (pace != nullptr) {
                const auto now = internal::Clock::now();
                pace->Wait(now);
                const int t = internal::pollTimeout(pace->Expiry(), now);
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

    int fd_;
    Conn* conn_;
    internal::Pace* reading_ = nullptr;
    internal::Pace* writing_ = nullptr;
    int limit_ = -1;
    boost::system::error_code lastError_;  // of the calls without an error argument
};

template <class Stream>
void shutdownLink(Stream& s) {
    ::shutdown(s.native_handle(), SHUT_RDWR);
}

}  // namespace lib::zvweb::httpserver::internal
