#include "tavro/pkg/webserver/fallback.h"

#include <algorithm>

#include "lib/zvweb/router/router.h"
#include "tavro/pkg/webserver/webserver.h"

namespace tavro::webserver {

namespace errors = lib::log::errors;
namespace httpserver = lib::zvweb::httpserver;
namespace request = lib::zvweb::request;

namespace {

// Whether the path's third piece is exactly "api" and more pieces follow.
bool eventAPIPath(std::string_view p) {
    // p begins with "/_": pieces "", "_<id>", then the third.
    const std::size_t second = p.find('/', 1);
    if (second == std::string_view::npos) return false;
    const std::string_view rest = p.substr(second + 1);
    return rest.starts_with("api/");
}

void refuseOrigin(httpserver::ResponseWriter& w, httpserver::Request& r) {
    auto req = request::NewRequest(w, r);
    (void)req.WriteErr(403, errors::New("origin not allowed"), "origin not allowed");
}

}  // namespace

httpserver::Handler NewNotFoundHandler(OriginCheck foreign, genapi::API gen, event::API ev,
                                       staticfiles::StaticFiles files) {
    auto eventForward = ev.HandleWithEventConn([ev](request::Request& req, tavro::event::EventConn& conn,
                                                    sessions::Session& s) { return ev.Forward(req, conn, s); });
    return [foreign = std::move(foreign), gen = std::move(gen), ev, files, eventForward = std::move(eventForward)](
               httpserver::ResponseWriter& w, httpserver::Request& r) {
        std::string p;
        if (!lib::zvweb::router::PercentDecode(r.path, p)) p = r.path;
        // The pass-throughs carry the event server's saves; everything else takes the default.
        const bool passThrough = p.starts_with("/api/") || (p.starts_with("/_") && eventAPIPath(p));
        r.maxBodyBytes = std::min(r.maxBodyBytes, BodyCapOf(passThrough ? "Forward" : ""));
        if (p.starts_with("/api/")) {
            if (foreign(r)) return refuseOrigin(w, r);
            auto req = request::NewRequest(w, r);
            auto session = gen.sessions->GetSessionFromWR(req, {});
            if (!session) {
                (void)req.ReturnErr(session.error());
                return;
            }
            if (auto err = gen.Forward(req, **session)) (void)req.ReturnErr(err);
            return;
        }
        if (p.starts_with("/_")) {
            auto req = request::NewRequest(w, r);
            auto [answered, err] = ev.HandleSimpleAPI(req);
            if (err) {
                (void)req.ReturnErr(err);
                return;
            }
            if (answered) return;
            if (eventAPIPath(p)) {
                if (foreign(r)) return refuseOrigin(w, r);
                eventForward(w, r, {});
                return;
            }
        }
        auto req = request::NewRequest(w, r);
        if (auto err = files.ServeHTTP(req)) (void)req.ReturnErr(err);
    };
}

}  // namespace tavro::webserver
