// fdstream: a connection's descriptor as the blocking stream of plaintext that Beast reads and writes
// in one exchange, every wait for the client within the time limits; its gathered body comes first.
//   FdStream link(conn, options.bodyTimeout);
//   http::read(link, buffer, parser, ec);        // timed_out once the client pauses past the limit
//   link.TrySend(buffers, ec);                   // what the link takes now, without waiting
// The templates below only gather a buffer sequence into Parts; the work is in fdstream.cpp.
#pragma once

#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>

#include <chrono>
#include <cstddef>
#include <string>

#include "lib/zvweb/httpserver/internal/conn.h"

namespace lib::zvweb::httpserver::internal {

// The first kMaxParts non-empty buffers of a sequence, for one gathered system call.
struct Parts {
    static constexpr int kMaxParts = 16;
    iovec v[kMaxParts];
    int count = 0;
    std::size_t bytes = 0;
    template <class Buffers>
    explicit Parts(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < kMaxParts; ++it) {
            const auto b = *it;
            if (b.size() == 0) continue;
            v[count].iov_base = const_cast<void*>(static_cast<const void*>(b.data()));
            v[count].iov_len = b.size();
            bytes += b.size();
            ++count;
        }
    }
};

// The descriptor (non-blocking) as a blocking stream, sealed and opened by the connection's TLS session
// when it has one: each wait is limited, so a client that stops sending a body or taking an answer
// frees its thread after the limit without a byte (timed_out). Its gathered body is read first.
class FdStream {
public:
    FdStream(Conn& conn, std::chrono::milliseconds limit) : fd_(conn.fd), conn_(&conn) { SetLimit(limit); }
    int native_handle() const { return fd_; }
    // Sets the longest wait for the client from now on.
    void SetLimit(std::chrono::milliseconds limit);
    // Sets the limits a wait for the client keeps besides the pause (null: the pause only).
    void SetPaces(Pace* reading, Pace* writing) {
        reading_ = reading;
        writing_ = writing;
    }
    bool Encrypted() const { return conn_->tls != nullptr; }  // sealed by a TLS session

    // Sends bytes as they go on the link (sealed already over TLS): what it takes now, without
    // waiting; returns the count, or 0 with the error.
    template <class Buffers>
    std::size_t TrySend(const Buffers& buffers, boost::system::error_code& ec) {
        return trySend(Parts(buffers), ec);
    }
    // Seals the plaintext into the bytes that go on the TLS link, after what its session had to send;
    // false when the session failed.
    template <class Buffers>
    bool Seal(const Buffers& buffers, std::string& wire) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            const auto b = *it;
            if (!sealOne(static_cast<const char*>(b.data()), b.size())) return false;
        }
        takeSealed(wire);
        return true;
    }
    // Sends bytes as they go on the link, all of them, waiting for the client within the limits.
    template <class Buffers>
    void SendAll(const Buffers& buffers, boost::system::error_code& ec) {
        Wire wire{*this};
        boost::asio::write(wire, buffers, ec);
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, boost::system::error_code& ec) {
        return receive(firstOf(buffers), ec);
    }
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return orThrow(receive(firstOf(buffers), lastError_));
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
        return writePlain(Parts(buffers), ec);
    }
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return orThrow(writePlain(Parts(buffers), lastError_));
    }

private:
    // The link below the TLS session, for boost::asio::write.
    struct Wire {
        FdStream& s;
        template <class Buffers>
        std::size_t write_some(const Buffers& buffers, boost::system::error_code& ec) {
            return s.sendSome(Parts(buffers), ec);
        }
    };
    template <class Buffers>
    static boost::asio::mutable_buffer firstOf(const Buffers& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            if ((*it).size() > 0) return *it;
        }
        return {};
    }
    std::size_t orThrow(std::size_t n) const {
        if (lastError_) throw boost::system::system_error(lastError_);
        return n;
    }

    std::size_t trySend(const Parts& parts, boost::system::error_code& ec);
    bool sealOne(const char* data, std::size_t size);
    void takeSealed(std::string& wire);
    // Plaintext of an exchange: sealed over TLS and sent whole, else sent as far as the link takes it.
    std::size_t writePlain(const Parts& parts, boost::system::error_code& ec);
    // Reads what the client sent, the gathered body first, waiting up to the limits when nothing came.
    std::size_t receive(boost::asio::mutable_buffer into, boost::system::error_code& ec);
    // Sends from the parts what the link takes now, waiting up to the limits when it takes nothing.
    std::size_t sendSome(const Parts& parts, boost::system::error_code& ec);
    // Returns what the connection gathered of the body and has not given yet: the spool, then the
    // bytes that came after it; 0 once all is read.
    std::size_t replay(boost::asio::mutable_buffer into);
    // Waits until the descriptor is ready; false with timed_out after the limit or the pace's.
    bool wait(short events, Pace* pace, boost::system::error_code& ec);

    int fd_;
    Conn* conn_;
    Pace* reading_ = nullptr;
    Pace* writing_ = nullptr;
    int limit_ = -1;
    boost::system::error_code lastError_;  // of the calls without an error argument
};

// Ends both directions of the link: a handler blocked on it returns.
void shutdownLink(FdStream& s);

}  // namespace lib::zvweb::httpserver::internal
