// stream: the byte stream under a connection (TCP here), dialled with a time limit.
#pragma once

#include <chrono>
#include <memory>
#include <span>
#include <string>

#include "lib/log/errors/errors.h"

namespace lib::qelbase::qelconn {

class Stream {
public:
    virtual ~Stream() = default;
    // Returns the bytes read (at least 1), 0 at the end of the stream, or the error.
    virtual lib::log::errors::Result<std::size_t> ReadSome(std::span<char> out) = 0;
    // Writes all bytes; returns the error.
    virtual lib::log::errors::Error WriteAll(std::span<const char> data) = 0;
    // Ends both directions so that a blocked read or write returns; may run beside them on other
    // threads. Returns the error.
    virtual lib::log::errors::Error Shutdown() = 0;
    // Returns the socket a reader may wait on before it reads (poll), or -1 when bytes can wait
    // inside the stream where polling the socket does not see them (TLS).
    virtual int PollFd() const { return -1; }
};

// Returns a TCP stream to host:port dialled within limit, or the dial error.
lib::log::errors::Result<std::unique_ptr<Stream>> DialTCP(const std::string& host, int port,
                                                          std::chrono::milliseconds limit);

// Returns a TLS stream to host:port: the server's certificate checked against the system's trusted
// roots (and extraRootsPEM) for the host name, which also goes as SNI; or the dial or handshake error.
lib::log::errors::Result<std::unique_ptr<Stream>> DialTLS(const std::string& host, int port,
                                                          std::chrono::milliseconds limit,
                                                          const std::string& extraRootsPEM);

}  // namespace lib::qelbase::qelconn
