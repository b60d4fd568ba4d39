#include "tavro/pkg/webserver/event/event.h"

#include "tavro/pkg/webserver/genapi/genapi.h"

#include "lib/helpers/redact.h"
#include "lib/log/log.h"
#include "lib/zvweb/router/router.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;

namespace {

constexpr std::string_view kConnName = "TAVRO";

bool exemptFromWarning(std::string_view uri) {
    return uri.find("/ws?") != std::string_view::npos || uri.find("/certificatesets/create?") != std::string_view::npos;
}

// The hook of a handler's first answer byte: the event's change counters, when there is a client.
void setCounters(tavro::event::EventConn& conn, request::Request& req) {
    const auto client = conn.QELClient();
    if (!client || !client->Connected()) return;
    auto& h = req.W->Headers();
    h.Set("ModJobIDAllSettings", std::to_string(client->ModJobIDSettings()));
    h.Set("ModJobID", std::to_string(client->ModJobID()));
}

}  // namespace

std::string EventIDOfPath(std::string_view path) {
    std::string decoded;
    if (!lib::zvweb::router::PercentDecode(path, decoded)) decoded = std::string(path);
    std::string_view rest = decoded;
    if (!rest.starts_with('/')) return {};
    rest.remove_prefix(1);
    std::string_view piece = rest.substr(0, rest.find('/'));
    if (piece.empty()) return {};
    return std::string(piece.substr(1));
}

request::Handle API::HandleWithEventConn(EventHandler handler) const {
    // Copies of the members: the handle may outlive this record, not the services it names.
    return [sessions = sessions, now = now, handler = std::move(handler)](
               lib::zvweb::httpserver::ResponseWriter& w, lib::zvweb::httpserver::Request& r, request::Params p) {
        auto req = request::NewRequest(w, r, std::move(p));
        const std::string eventID = EventIDOfPath(r.path);
        auto session = sessions->GetSessionFromWR(req, {eventID});
        if (!session) {
            (void)req.ReturnErr(session.error());
            return;
        }
        const auto start = now();
        sessions::Session& s = **session;
        Error err = s.WithEventConn(eventID, kConnName, [&](tavro::event::EventConn& conn) -> Error {
            req.OnBeforeWrite = [&conn, &req] { setCounters(conn, req); };
            if (Error e = handler(req, conn, s)) {
                req.OnBeforeWrite = nullptr;
                return e;
            }
            // Nothing written: the empty answer carries the counters too.
            if (req.OnBeforeWrite) {
                req.OnBeforeWrite = nullptr;
                setCounters(conn, req);
            }
            return {};
        });
        if (err) {
            (void)req.ReturnErr(err);
            return;
        }
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(now() - start);
        if (took > kSlowRequest && !exemptFromWarning(req.RequestURI())) {
            lib::log::Warn().EventID(eventID).Msgf("Suspiciously long job, took %dms: %s", took.count(),
                                                   lib::helpers::RedactURL(req.RequestURI()));
        }
    };
}

Error API::Forward(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    // "/_<id>/api/" and what follows; the router only sends paths of that form.
    std::string_view uri = req.RequestURI();
    const std::size_t api = uri.find("/api/");
    if (api == std::string_view::npos) return errors::New("not found", errors::ErrNo{404});
    uri.remove_prefix(api + 5);
    auto body = req.ReadBody();
    if (!body) return body.error();
    const auto& client = conn.QELClient();
    if (!client) return errors::New("not connected", errors::ErrNo{503});
    auto result = client->ExecHTTP(uri, *body);
    if (!result) return result.error();
    return genapi::WriteQELResponse(req, *result);
}

std::pair<bool, Error> API::HandleSimpleAPI(request::Request& req) const {
    // Exactly four pieces: "", "_<id>", "api", the key.
    std::string_view p = req.R->path;
    if (!p.starts_with("/_")) return {false, {}};
    p.remove_prefix(1);
    const std::size_t a = p.find('/');
    if (a == std::string_view::npos) return {false, {}};
    const std::string_view rest = p.substr(a + 1);
    if (!rest.starts_with("api/")) return {false, {}};
    const std::string_view key = rest.substr(4);
    if (key.size() < 32 || key.find('/') != std::string_view::npos) return {false, {}};
    return {false, errors::New("not found", errors::ErrNo{404})};
}

bool ValidEventID(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

lib::log::errors::Result<PublicParams> ReadPublicParams(request::Request& req, std::string_view nameParam) {
    const auto refuse = [](std::string msg) { return std::unexpected(errors::New(std::move(msg), errors::ErrNo{400})); };
    PublicParams p{req.QryString("eventid"), req.QryString(nameParam), req.QryString("key")};
    if (!ValidEventID(p.eventID)) return refuse("no valid eventid given");
    if (p.name.empty()) return refuse("no " + std::string(nameParam) + " given");
    if (p.key.empty()) return refuse("no key given");
    return p;
}

Error WithPublicConn(sessions::Sessions& sessions, lib::zvbase::genapi::API* adminUserToken, const std::string& eventID,
                     std::string_view connName,
                     const std::function<Error(tavro::event::EventConn&, const std::shared_ptr<sessions::Session>&)>& fn) {
    bool ran = false;
    auto local = sessions.GetLocalSession();
    Error err = local->WithEventConn(eventID, connName, [&](tavro::event::EventConn& conn) {
        ran = true;
        return fn(conn, local);
    });
    if (ran || adminUserToken == nullptr) return err;
    auto auth = adminUserToken->GetToken();
    if (!auth) return auth.error();
    auto admin = sessions.GetSessionFromAuthString(*auth, {eventID});
    if (!admin) return admin.error();
    const std::shared_ptr<sessions::Session>& s = *admin;
    return s->WithEventConn(eventID, connName, [&](tavro::event::EventConn& conn) { return fn(conn, s); });
}

}  // namespace tavro::webserver::event
