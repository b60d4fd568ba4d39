// security: the layer of the web server's middleware chain that tarpits probing tools, and the check of
// who counts as a user of this computer. It keeps one
// record per client address (the socket peer; forwarding headers count only from a trusted proxy). The
// first request of an address for a path only probing tools ask for ("/.env", "/wp-content/",
// "/wp-includes/") marks it, and from then on every request from it gets the slow tarpit answer
// instead of being passed on. Loopback, "10." and "192.168." addresses are never checked. A sweep
// every 60 s forgets addresses quiet for more than 30 min (marked: 24 h); the table is capped, quiet
// records going first, and at most 256 tarpits run at a time (more are closed at once).
//
//   security::Middleware layer = security::Layer();
//   layer(w, r, next);   // next runs unless the caller is a marked address
//   if (!security::IsLocalCaller(req)) return unauthorized();   // no local session from afar
//   if (!security::IsOrganiser(req, key)) return unauthorized(); // ... unless the access key's cookie
//
// ownhosts.h: the names and addresses under which the site's network reaches this computer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/request/request.h"

namespace lib::zvweb::accesskey {
class AccessKey;
}

namespace tavro::webserver::security {

namespace httpserver = lib::zvweb::httpserver;

// A handler of the middleware chain: the exchange and the next handler, which it may or may not call.
using Middleware =
    std::function<void(httpserver::ResponseWriter&, httpserver::Request&, const httpserver::Handler& next)>;

struct Options {
    // Whole seconds since 1970-01-01 UTC; tests pass their own clock.
    std::function<std::int64_t()> now;
    std::chrono::milliseconds sweepEvery{60'000};  // 0: no sweep task (tests sweep themselves)
    std::size_t maxRecords = 100'000;
    int maxTarpits = 256;
    // The tarpit's answer: status 200, 10 MiB in chunks of 10,000 bytes, one every 100 ms.
    std::int64_t tarpitTotal = 10'485'760;
    std::int64_t tarpitChunk = 10'000;
    std::chrono::milliseconds tarpitDelay{100};
};

// Returns whether the request's decoded path is one only probing tools ask for (case kept).
bool isAttack(std::string_view escapedPath);

// Returns whether the client address (without port) is never checked: loopback, "10.", "192.168.".
bool IsExempt(std::string_view addr);
// Returns whether the client address (without port) is this computer: 127.0.0.0/8 or ::1.
bool IsLoopback(std::string_view addr);

// Returns whether a Host value names this computer: localhost, 127.0.0.1 or [::1], any port.
bool IsLocalHost(std::string_view host);
// Returns the host of a Host value without its port ("[::1]" keeps its brackets).
std::string_view HostOnly(std::string_view host);

// Returns whether the request comes from a user of this computer, who may work without credentials:
// the socket peer is loopback (and so is the client a trusted proxy forwards for), the Host names
// this computer, and "Origin" is absent or the server's own ("http://" and that Host). Pages of other
// origins and other computers never pass, whatever headers they send.
bool IsLocalCaller(const lib::zvweb::request::Request& req);

// Returns whether the request may work as the organiser without a login: a user of this computer, or
// a browser on another computer that holds the session cookie of the access key (null: none) and
// whose "Origin" is absent or the server's own. The Host is the web server's check, made before.
bool IsOrganiser(const lib::zvweb::request::Request& req, const lib::zvweb::accesskey::AccessKey* key);

// The table of client records with its sweep.
class Users;

// Returns the layer over a table of its own; the table's sweep stops when the last copy of the
// layer goes.
Middleware Layer(Options options = {});

// The same over a table the caller holds (tests look into it).
Middleware LayerOver(std::shared_ptr<Users> users);

}  // namespace tavro::webserver::security
