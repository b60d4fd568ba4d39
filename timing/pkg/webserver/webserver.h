// webserver: the timing HTTP API's server object. It holds the API's handlers and builds the chain that
// each listener serves, in this order:
//   crash recovery   500 "PANIC: <what>" in plain text, the stack only on standard output and in the
//                    fatal record; the listener goes on
//   Middleware       cross-origin headers (the origin echoed only when the API's Access lists it)
//   StaticFiles      the certificate chain file "/<domain>-fullchain.pem", read from the chain folder
//   callers          local mode: callers on other computers need a valid "zv12" token or the session
//                    cookie of the organiser's access key (401)
//   ServeHTTP        the router: redirects, OPTIONS, 405 with "Allow", 404; routes that change things
//                    refuse (403) pages the Access does not list
//
// Local mode adds the desktop routes (printers, serial ports, print, save, serial socket); server mode
// adds "/dev/debug/connections" and the profiler pages instead.
//
//   webserver::WebServer ws(api::API{.events = events, .devices = devices, ...});
//   httpserver::Server srv({.address = "127.0.0.1", .port = 35401}, ws.GetHandler(true));
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/zvweb/httpserver/httpserver.h"
#include "timing/pkg/webserver/api/api.h"

namespace lib::zvweb::router {
class HTTPRouter;
}
namespace lib::zvweb::accesskey {
class AccessKey;
}

namespace timing::webserver {

namespace httpserver = ::lib::zvweb::httpserver;
using ::lib::log::errors::Result;

// A step of the chain: the exchange and the next handler, which it may or may not call.
using Middleware =
    std::function<void(httpserver::ResponseWriter&, httpserver::Request&, const httpserver::Handler& next)>;

struct Options {
    std::string certDomain{};            // the chain file's name is "/<domain>-fullchain.pem"; empty: none
    std::string certDir = "/data/cert";  // the folder the chain file is read from
    // Local mode: the web server's organiser access key, whose session cookie lets a browser on
    // another computer in as a login token does; null: a token only.
    std::shared_ptr<::lib::zvweb::accesskey::AccessKey> organiserKey{};
};

// One registered route: method, pattern, the handler's name and whether it changes things (and so
// refuses pages the Access does not list).
struct RouteInfo {
    std::string method, pattern, handler;
    bool changes = false;
};

class WebServer {
public:
    explicit WebServer(api::API api, Options options = {});
    ~WebServer();

    // Registers the routes of the mode (local: the desktop program) and returns the chain. A later call
    // replaces the router for every chain built before too.
    httpserver::Handler GetHandler(bool local);
    // Returns the cross-origin and caller step.
    ::timing::webserver::Middleware Middleware() const;
    // Returns the certificate chain file step.
    ::timing::webserver::Middleware StaticFiles() const;
    // The last handler of the chain: the router.
    void ServeHTTP(httpserver::ResponseWriter& w, httpserver::Request& r) const;
    // Does nothing; the listeners run until the process ends.
    Result<void> Close() { return {}; }

    const api::API& API() const { return api_; }
    // Returns the routes of the last GetHandler, in the order of registration.
    std::vector<RouteInfo> RouteTable() const;
    // Returns whether the route of the method and escaped path answers with a WebSocket (a handshake
    // to it takes the HTTP server's upgrade pool); false before GetHandler.
    bool Upgrades(std::string_view method, std::string_view path) const;

private:
    void registerHandlers(bool local);
    // Returns whether the request may go on: a preflight, this computer, a valid token or the
    // organiser's session cookie; answers 401 otherwise.
    bool knownCaller(httpserver::ResponseWriter& w, httpserver::Request& r) const;

    const api::API api_;
    const Options options_;
    std::atomic<std::shared_ptr<const ::lib::zvweb::router::HTTPRouter>> router_;
    std::atomic<std::shared_ptr<const std::vector<RouteInfo>>> table_;
};

}  // namespace timing::webserver
