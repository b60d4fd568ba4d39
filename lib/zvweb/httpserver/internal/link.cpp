#include "lib/zvweb/httpserver/internal/link.h"

#include <sys/socket.h>

#include <cerrno>
#include <utility>

namespace lib::zvweb::httpserver::internal {

bool flushTLS(Conn& c) {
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

ssize_t receive(Conn& c, char* into, std::size_t size) {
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

void sendNow(Conn& c, std::string_view bytes) {
    if (c.tls) {
        if (c.tls->Seal(bytes)) (void)flushTLS(c);
        return;
    }
    (void)!::send(c.fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
}

bool seal(Conn& c, std::string& bytes) {
    if (!c.tls) return true;
    if (!c.tls->Seal(bytes)) return false;
    bytes = std::exchange(c.tls->Output(), {});
    return true;
}

}  // namespace lib::zvweb::httpserver::internal
