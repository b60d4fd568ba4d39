#include "lib/zvweb/router/http.h"

namespace lib::zvweb::router {

void HTTPRouter::Handle(std::string_view method, std::string_view pattern, request::Handle handle) {
    router_.Add(method, pattern, int(handles_.size()));
    handles_.push_back(std::move(handle));
    routes_.push_back({std::string(method), std::string(pattern)});
}

int HTTPRouter::RouteOf(std::string_view method, std::string_view path) const {
    std::string decoded;
    if (!PercentDecode(path, decoded) || !decoded.starts_with('/')) return -1;
    const Match m = router_.Find(method, decoded);
    return m.kind == Match::kFound ? m.route : -1;
}

void HTTPRouter::ServeHTTP(httpserver::ResponseWriter& w, httpserver::Request& r) const {
    std::string path;
    if (!PercentDecode(r.path, path) || !path.starts_with('/')) {
        request::Request req(w, r);
        (void)req.WriteErr(400, lib::log::errors::New("invalid path"), "invalid path");
        return;
    }
    const Match m = router_.Find(r.method, path);
    switch (m.kind) {
        case Match::kFound: {
            request::Params p;
            p.pairs.reserve(m.paramCount);
            for (std::size_t i = 0; i < m.paramCount; ++i) p.pairs.emplace_back(m.params[i].name, m.params[i].value);
            handles_[std::size_t(m.route)](w, r, std::move(p));
            return;
        }
        case Match::kRedirect: {
            std::string location = EscapePath(m.location);
            if (!r.rawQuery.empty()) location += "?" + r.rawQuery;
            w.Headers().Set("Location", location);
            w.WriteHeader(r.method == "GET" ? 301 : 307);
            return;
        }
        case Match::kOptions:
            w.Headers().Set("Allow", m.allow);
            w.WriteHeader(200);
            return;
        case Match::kMethodNotAllowed:
            w.Headers().Set("Allow", m.allow);
            w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
            w.Headers().Set("X-Content-Type-Options", "nosniff");
            w.WriteHeader(405);
            (void)w.Write("Method Not Allowed\n");
            return;
        case Match::kNotFound:
            break;
    }
    if (notFound_) {
        notFound_(w, r);
        return;
    }
    w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(404);
    (void)w.Write("404 page not found\n");
}

}  // namespace lib::zvweb::router
