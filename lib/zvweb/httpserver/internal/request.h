// request: reading a request's header and body off a connection before a handler runs: where the header
// ends, its fields and tokens, whether it is a WebSocket handshake, and how its body is gathered (in
// memory, spooled, or left to the handler).
//
//   const Arrived a = readArrived(conn, options, spooler);   // reads what came, without waiting
//   if (a.serve) ...                                          // header whole, body gathered as planned
//   rescan(conn);                                             // after the exchange: the next request
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/internal/conn.h"

namespace lib::zvweb::httpserver::internal {

// Starts the search for the next request's header in what the buffer holds.
void rescan(Conn& c);

// Calls fn(token) for each element of the comma-separated list, without surrounding blanks (empty
// ones too), until fn returns false.
template <class Fn>
void eachToken(std::string_view list, Fn&& fn) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        std::string_view t = list.substr(0, comma);
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
        while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
        if (!fn(t)) return;
    }
}

// Returns the method and the path (the escaped target up to "?") of the whole header at hand.
std::pair<std::string_view, std::string_view> requestLine(const Conn& c);

// Returns whether the whole header at hand is a WebSocket handshake (GET, "Upgrade: websocket",
// "Connection: upgrade", a key and version 13), whose handler may hold its thread for as long as the
// socket lasts. Any other "Upgrade" is a plain request.
bool webSocketHandshake(const Conn& c);

// What a read of the bytes at hand found: the link ended, or the exchange can start (what it needs
// is at hand, or the header is over the cap, which the exchange answers with 431), and whether bytes
// came.
struct Arrived {
    bool open = true;
    bool serve = false;
    bool progress = false;
};
// Reads what the client has sent, up to the end of the header and of the body as far as it is
// gathered: a body is planned when its header is whole (in memory, spooled or left to the handler).
Arrived readArrived(Conn& c, const Options& o, Spooler& spooler);

}  // namespace lib::zvweb::httpserver::internal
