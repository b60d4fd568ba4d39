// link: the raw reads and writes of a connection without waiting, through its TLS session when it has
// one: receive what came, send now, seal bytes for the wire, flush what the session holds.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "lib/zvweb/httpserver/internal/conn.h"

namespace lib::zvweb::httpserver::internal {

// Sends what the TLS session has for the client, as far as the link takes it now; false when the
// link failed (errno tells).
inline bool flushTLS(Conn& c) {
    std::string& out = c.tls->Output();
    std::size_t sent = 0;
    bool ok = true;
    while (sent < out.size()) {
        const ssize_t n = ::send(c.fd, out.data() + sent, out.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
        } else if (n < 0 && errno == EINTR) {
        } else {
            ok = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            break;
        }
    }
    const int e = errno;
    out.erase(0, sent);
    errno = e;
    return ok;
}

// Receives what the client sent without waiting, as recv does (the count, 0 at its end, -1 with
// errno); over TLS the plaintext, going on with the handshake meanwhile.
inline ssize_t receive(Conn& c, char* into, std::size_t size) {
    if (!c.tls) return ::recv(c.fd, into, size, MSG_DONTWAIT);
    TLSSession& t = *c.tls;
    for (;;) {
        const std::ptrdiff_t n = t.Read(into, size);
        const bool flushed = flushTLS(c);  // handshake answers and alerts
        if (n < 0) {
            if (t.Closed()) return 0;
            errno = ECONNRESET;
            return -1;
        }
        if (!flushed) return -1;
        if (n > 0) return n;
        char raw[16384];
        const ssize_t r = ::recv(c.fd, raw, sizeof raw, MSG_DONTWAIT);
        if (r <= 0) return r;
        if (!t.Feed(std::string_view(raw, std::size_t(r)))) {
            errno = ECONNRESET;
            return -1;
        }
    }
}

// Sends the bytes without waiting, sealed over TLS (there, what the link does not take now goes
// before the next bytes; else it is lost): short answers before a close, "100 Continue".
inline void sendNow(Conn& c, std::string_view bytes) {
    if (c.tls) {
        if (c.tls->Seal(bytes)) (void)flushTLS(c);
        return;
    }
    (void)!::send(c.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

// Turns the bytes into what goes on the link: over TLS sealed, after what the session had to send;
// false when the session failed.
inline bool seal(Conn& c, std::string& bytes) {
    if (!c.tls) return true;
    if (!c.tls->Seal(bytes)) return false;
    bytes = std::exchange(c.tls->Output(), {});
    return true;
}

}  // namespace lib::zvweb::httpserver::internal
