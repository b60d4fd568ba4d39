// HTTPRouter: the router as the handler of an HTTP server. A route's handle gets the answer writer,
// the request and the path parameters; the router itself answers a redirect (301 for GET, 307 for
// other methods, the query kept), OPTIONS (200, empty body, "Allow") and 405 ("Allow"), and hands
// every other request to the not-found handler. A path whose escapes cannot be decoded is 400.
//
//   router::HTTPRouter r;
//   r.Handle("GET", "/upload/:eventid/:name", request::HandleAsRequest(handler));
//   r.NotFound(fallback);
//   httpserver::Server srv(options, [&r](auto& w, auto& q) { r.ServeHTTP(w, q); });
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/request/request.h"
#include "lib/zvweb/router/router.h"

namespace lib::zvweb::router {

class HTTPRouter {
public:
    struct Route {
        std::string method, pattern;
    };

    // Adds the route; throws std::invalid_argument for a conflicting pattern (Router::Add).
    void Handle(std::string_view method, std::string_view pattern, request::Handle handle);
    // Sets the handler of the requests no route takes (default: 404 "404 page not found").
    void NotFound(httpserver::Handler handler) { notFound_ = std::move(handler); }
    // Serves the request as described above.
    void ServeHTTP(httpserver::ResponseWriter& w, httpserver::Request& r) const;

    // Returns the routes in the order they were added.
    const std::vector<Route>& Routes() const { return routes_; }
    // Returns the route engine, for lookups without an exchange.
    const Router& Engine() const { return router_; }
    // Returns the index in Routes() of the route that ServeHTTP hands the method and escaped path to,
    // -1 when it answers itself or none takes it.
    int RouteOf(std::string_view method, std::string_view path) const;

private:
    Router router_;
    std::vector<Route> routes_;
    std::vector<request::Handle> handles_;
    httpserver::Handler notFound_;
};

}  // namespace lib::zvweb::router
