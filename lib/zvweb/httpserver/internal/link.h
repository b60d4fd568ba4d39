// link: the raw reads and writes of a connection without waiting, through its TLS session when it has
// one: receive what came, send now, seal bytes for the wire, flush what the session holds.
//
//   const ssize_t n = receive(conn, buf, sizeof buf);   // as recv, without waiting
//   sendNow(conn, "HTTP/1.1 100 Continue\r\n\r\n");
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "lib/zvweb/httpserver/internal/conn.h"

namespace lib::zvweb::httpserver::internal {

// Sends what the TLS session has for the client, as far as the link takes it now; false when the
// link failed (errno tells).
bool flushTLS(Conn& c);

// Receives what the client sent without waiting, as recv does (the count, 0 at its end, -1 with
// errno); over TLS the plaintext, going on with the handshake meanwhile.
ssize_t receive(Conn& c, char* into, std::size_t size);

// Sends the bytes without waiting, sealed over TLS (there, what the link does not take now goes
// before the next bytes; else it is lost): short answers before a close, "100 Continue".
void sendNow(Conn& c, std::string_view bytes);

// Turns the bytes into what goes on the link: over TLS sealed, after what the session had to send;
// false when the session failed.
bool seal(Conn& c, std::string& bytes);

}  // namespace lib::zvweb::httpserver::internal
