// The simple API: the event's table of public links, the key road that answers a link as the request
// its entry names, and the tracking-map service's fixed route.
#include <algorithm>

#include "lib/helpers/hash.h"
#include "lib/zvweb/router/router.h"
#include "tavro/pkg/event/simpleapi/simpleapi.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/internal/inner.h"

namespace tavro::webserver::event {

namespace errors = lib::log::errors;
namespace httpserver = lib::zvweb::httpserver;
namespace router = lib::zvweb::router;
using lib::log::errors::Result;
using Conn = tavro::event::EventConn;
using tavro::event::simpleapi::SimpleAPIItem;

namespace {

constexpr std::string_view kSimpleAPIConn = "SimpleAPI";
constexpr std::size_t kMinKeyBytes = 32;

Error notFound() { return errors::New("not found", errors::ErrNo{404}); }
Error invalidURL() { return errors::New("SimpleAPI URL invalid", errors::ErrNo{500}); }

Result<std::shared_ptr<tavro::event::simpleapi::Command>> linksOf(Conn& conn) {
    auto links = conn.SimpleAPI.Load();
    if (!links) return std::unexpected(errors::New("simple API not available", errors::ErrNo{503}));
    return links;
}

// Returns the escaped target of an entry's address ("/_<id>/api/..." with its query) when its path,
// decoded, with "\" read as "/" and dot segments resolved, stays inside the event's API: what is
// checked is what is dispatched.
Result<std::string> innerTarget(std::string_view eventID, std::string_view address) {
    const std::size_t q = address.find('?');
    std::string path;
    if (!router::PercentDecode(address.substr(0, q), path)) return std::unexpected(invalidURL());
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::string clean = router::CleanPath(path);
    const std::string base = "/_" + std::string(eventID) + "/api/";
    if (!clean.starts_with(base) || clean.size() == base.size()) return std::unexpected(notFound());
    std::string target = router::EscapePath(clean);
    if (q != std::string_view::npos) target.append(address.substr(q));
    return target;
}

// Serves the entry's address as a request of its own with the caller's method and body, answered
// through the caller's writer; the admin road's session goes with it (also as "Authorization").
Error dispatch(const API& api, request::Request& req, const std::string& eventID, std::string_view address,
               const std::shared_ptr<sessions::Session>& admin) {
    auto target = innerTarget(eventID, address);
    if (!target) return target.error();
    httpserver::Request inner;
    inner.method = req.R->method;
    inner.target = *target;
    const std::size_t q = inner.target.find('?');
    inner.path = inner.target.substr(0, q);
    if (q != std::string::npos) inner.rawQuery = inner.target.substr(q + 1);
    inner.version = req.R->version;
    inner.keepAlive = req.R->keepAlive;
    inner.remoteAddr = req.R->remoteAddr;
    inner.tls = req.R->tls;
    inner.contentLength = req.R->contentLength;
    inner.maxBodyBytes = req.R->maxBodyBytes;
    inner.stop = req.R->stop;
    inner.body = req.R->body;
    std::shared_ptr<sessions::Session> session = admin;
    if (session) {
        auto token = session->AuthToken();
        if (!token) return token.error();
        inner.header.Set("Authorization", token->TokenType + " " + token->AccessToken);
    } else {
        session = api.sessions->GetLocalSession();
    }
    if (!api.simpleAPIHandler) return errors::New("simple API has no route table", errors::ErrNo{503});
    internal::InnerWriter w(*req.W, std::move(session));
    api.simpleAPIHandler(w, inner);
    return {};
}

}  // namespace

// ---- the table ----

Error API::HandleSimpleAPIGet(request::Request& req, Conn& conn, sessions::Session&) const {
    auto links = linksOf(conn);
    if (!links) return links.error();
    auto table = (*links)->Get();
    if (!table) return table.error();
    const auto r =
        table->empty() ? req.WriteJSONStream(eventmodel::record::RawJSON{"null"}) : req.WriteJSONStream(*table);
    return r ? Error{} : r.error();
}

Error API::HandleSimpleAPIDelete(request::Request& req, Conn& conn, sessions::Session&) const {
    const std::string key = req.QryString("key");
    if (key.empty()) return errors::New("no key given", errors::ErrNo{400});
    auto links = linksOf(conn);
    if (!links) return links.error();
    return (*links)->Delete(key);
}

Error API::HandleSimpleAPISave(request::Request& req, Conn& conn, sessions::Session&) const {
    tavro::event::simpleapi::Table items;
    if (auto parsed = req.ParseBody(items); !parsed) return parsed.error();
    auto links = linksOf(conn);
    if (!links) return links.error();
    return (*links)->Save(items);
}

Error API::HandleSimpleAPISaveAll(request::Request& req, Conn& conn, sessions::Session&) const {
    tavro::event::simpleapi::Table items;
    if (auto parsed = req.ParseBody(items); !parsed) return parsed.error();
    auto links = linksOf(conn);
    if (!links) return links.error();
    return (*links)->SaveAll(items);
}

// ---- the public roads ----

Error API::getSimpleAPIConn(const std::string& eventID, const ConnFn& fn) const {
    const auto local = sessions->GetLocalSession();
    return WithPublicConn(
        *sessions, adminUserToken, eventID, kSimpleAPIConn,
        [&](Conn& conn, const std::shared_ptr<sessions::Session>& s) { return fn(conn, s == local ? nullptr : s); });
}

std::pair<bool, Error> API::HandleSimpleAPI(request::Request& req) const {
    // What the road itself dispatched is never a key again.
    if (internal::IsInner(*req.W)) return {false, {}};
    std::string path;
    if (!router::PercentDecode(req.R->path, path)) return {false, {}};
    // Exactly four pieces: "", "_<event ID>", "api", the key.
    std::string_view rest = path;
    if (!rest.starts_with("/_")) return {false, {}};
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return {false, {}};
    const std::string_view eventID = rest.substr(0, slash);
    rest.remove_prefix(slash + 1);
    if (!rest.starts_with("api/")) return {false, {}};
    const std::string_view key = rest.substr(4);
    if (key.size() < kMinKeyBytes || key.find('/') != std::string_view::npos) return {false, {}};
    if (!ValidEventID(eventID)) return {false, notFound()};

    const std::string id(eventID);
    bool taken = false;
    Error err = getSimpleAPIConn(id, [&](Conn& conn, const std::shared_ptr<sessions::Session>& admin) -> Error {
        auto links = linksOf(conn);
        if (!links) return links.error();
        auto item = (*links)->GetOne(key);
        if (!item) return item.error();
        if (!*item || (*item)->Disabled) return notFound();
        const std::string address = tavro::event::simpleapi::Command::CreateURL(**item, id, req.R->rawQuery);
        if (Error e = dispatch(*this, req, id, address, admin)) return e;
        taken = true;
        return {};
    });
    return {taken, err};
}

const SimpleAPIItem* RaceMapEntry(const std::vector<SimpleAPIItem>& table) {
    const auto it = std::find_if(table.begin(), table.end(), [](const SimpleAPIItem& e) {
        return !e.Disabled && e.URL.find("&racemap") != std::string::npos;
    });
    return it == table.end() ? nullptr : &*it;
}

Error API::HandleRaceMap(request::Request& req, std::string_view token) const {
    if (!lib::helpers::EqualConstantTime(req.P.ByName("token"), token)) {
        // Not the service's route: the path is an ordinary simple-API link, or nothing.
        auto [taken, err] = HandleSimpleAPI(req);
        if (err) return err;
        return taken ? Error{} : notFound();
    }
    const std::string eventID(req.P.ByName("id"));
    if (!ValidEventID(eventID)) return notFound();
    return getAdminEventConn(
        eventID, kSimpleAPIConn, [&](Conn& conn, const std::shared_ptr<sessions::Session>& admin) -> Error {
            auto links = linksOf(conn);
            if (!links) return links.error();
            auto table = (*links)->Get();
            if (!table) return table.error();
            const SimpleAPIItem* entry = RaceMapEntry(*table);
            if (entry == nullptr) return errors::New("access not granted", errors::ErrNo{403});
            return dispatch(*this, req, eventID, tavro::event::simpleapi::Command::CreateURL(*entry, eventID, ""),
                            admin);
        });
}

}  // namespace tavro::webserver::event
