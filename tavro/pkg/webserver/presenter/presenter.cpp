#include "tavro/pkg/webserver/presenter/presenter.h"

#include <stop_token>
#include <utility>

#include "eventmodel/variant/variantmap_codec.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/registration/registration.h"

namespace tavro::webserver::presenter {

namespace errors = lib::log::errors;
namespace websocket = lib::zvweb::websocket;
using lib::log::errors::Result;

namespace {

Error written(const Result<std::size_t>& r) { return r ? Error() : r.error(); }

// Returns the change counter (or the settings one) as entity tag; empty while the client's
// subscription to the counters is not confirmed, since the counter may then have missed changes.
std::string counterTag(tavro::event::EventConn& conn, bool settings) {
    const auto client = conn.QELClient();
    if (!client) return {};
    const std::int64_t id = settings ? client->ModJobIDSettings() : client->ModJobID();
    return client->ModJobIDsLive() ? std::to_string(id) : std::string();
}

// Answers 304 with the tag when the client holds it; the answer varies with the language besides.
bool notModified(request::Request& req, const std::string& tag) {
    auto& h = req.W->Headers();
    h.Set("Vary", "Accept-Language");
    const std::string_view held = req.R->header.Get("If-None-Match");
    if (tag.empty() || held.empty() || held != tag) return false;
    h.Set("Etag", tag);
    req.WriteHeader(304);
    return true;
}

struct WindowAt {
    std::int64_t screen = 0, index = 0;
};

// Returns "screen" and "index": 400 "screen invalid", then "index invalid", below 0.
Result<WindowAt> windowOf(request::Request& req) {
    WindowAt w{req.QryInt("screen"), req.QryInt("index")};
    if (w.screen < 0) return std::unexpected(errors::New("screen invalid", errors::ErrNo{400}));
    if (w.index < 0) return std::unexpected(errors::New("index invalid", errors::ErrNo{400}));
    return w;
}

Error writeJSONText(request::Request& req, std::string_view json) {
    req.W->Headers().Set("Content-Type", "application/json");
    return written(req.WriteBytes(json));
}

}  // namespace

Error API::getPresenterConn(const std::string& eventID,
                            const std::function<Error(tavro::event::EventConn&)>& fn) const {
    return event::WithPublicConn(
        *sessions, adminUserToken, eventID, "Presenter",
        [&](tavro::event::EventConn& conn, const std::shared_ptr<sessions::Session>&) { return fn(conn); });
}

request::Handle API::HandleWithPresenterConn(PresenterHandler handler) const {
    return [api = *this, handler = std::move(handler)](lib::zvweb::httpserver::ResponseWriter& w,
                                                       lib::zvweb::httpserver::Request& r, request::Params p) {
        auto req = request::NewRequest(w, r, std::move(p));
        auto params = event::ReadPublicParams(req, "name");
        if (!params) {
            (void)req.ReturnErr(params.error());
            return;
        }
        const auto run = [&](tavro::event::EventConn& conn) -> Error {
            if (!conn.Presenters) return errors::New("presenters not available", errors::ErrNo{501});
            auto live = conn.Presenters->GetHandler(params->name, params->key);
            if (!live) return live.error();
            return handler(req, conn, **live);
        };
        // A tablet's request holds a handler thread no longer than an event request does.
        Error err =
            event::WithEventDeadline(api.limits, *api.eventRequests, event::EventRequestTimeout(r.path, api.limits),
                                     [&] { return api.getPresenterConn(params->eventID, run); });
        if (err) (void)req.ReturnErr(err);
    };
}

PresenterHandler API::HandlerOf(std::string_view name) const {
    using Method = Error (API::*)(request::Request&, tavro::event::EventConn&, presenters::Handler&) const;
    static constexpr std::pair<std::string_view, Method> kHandlers[] = {
        {"Window", &API::Window},
        {"Config", &API::Config},
        {"Picture", &API::Picture},
        {"ServerTime", &API::ServerTime},
        {"HandleWebSocket", &API::HandleWebSocket},
        {"ChipCheck", &API::ChipCheck},
        {"Search", &API::Search},
        {"DetailsCertificate", &API::DetailsCertificate},
        {"DetailsList", &API::DetailsList},
    };
    for (const auto& [n, m] : kHandlers) {
        if (n == name) {
            return [api = *this, m](request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) {
                return (api.*m)(req, conn, live);
            };
        }
    }
    return nullptr;
}

Error API::Window(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const {
    const std::string tag = counterTag(conn, false);
    if (notModified(req, tag)) return {};
    auto at = windowOf(req);
    if (!at) return at.error();
    const auto translation = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto content =
        live.Window(at->screen, at->index, req.QryString("groupFilter"), req.QryString("selector"), translation);
    if (!content) return content.error();
    if ((*content)->useETag && !tag.empty()) req.W->Headers().Set("Etag", tag);
    return writeJSONText(req, (*content)->JSON);
}

Error API::Config(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const {
    const std::string tag = counterTag(conn, true);
    if (notModified(req, tag)) return {};
    if (!tag.empty()) req.W->Headers().Set("Etag", tag);
    auto config = live.ConfigWithGlobalSettings();
    if (!config) return config.error();
    return written(req.WriteJSON(*config));
}

Error API::Picture(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const {
    const std::string name = req.QryString("picname");
    if (name.empty()) return errors::New("no picname given", errors::ErrNo{400});
    // Asked first: a public caller learns nothing, not even a tag, of pictures the presenter does not show.
    const auto translation = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto shown = live.HasPicture(name, translation);
    if (!shown) return shown.error();
    if (!*shown) return errors::New("not found", errors::ErrNo{404});
    const auto pictures = conn.Pictures.Load();
    if (!pictures) return errors::New("pictures not available", errors::ErrNo{501});
    std::string lower = name;
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
    const bool pdf = lower.ends_with(".pdf");
    return registration::WritePublicPicture(
        req, [&] { return pictures->GetPictureEtag(name); },
        [&]() -> Result<tavro::event::pictures::Picture> {
            if (!pdf) return pictures->OpenPicture(name);
            auto thumb = pictures->GetThumbnail(name, kPDFThumbnail, kPDFThumbnail);
            if (!thumb) return std::unexpected(thumb.error());
            const std::uint64_t size = thumb->size();
            return tavro::event::pictures::Picture{.bytes = std::make_shared<const std::string>(std::move(*thumb)),
                                                   .size = size};
        });
}

Error API::ServerTime(request::Request& req, tavro::event::EventConn& conn, presenters::Handler&) const {
    const auto client = conn.QELClient();
    if (!client) return errors::New("not connected");
    auto t = client->File().ServerTime();
    if (!t) return t.error();
    return written(req.WriteString(event::SecondsOfDayText(*t)));
}

Error API::HandleWebSocket(request::Request& req, tavro::event::EventConn&, presenters::Handler& live) const {
    auto at = windowOf(req);
    if (!at) return at.error();
    const auto translation = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto [ch, err] = live.MessageChannel(at->screen, at->index, translation);
    if (err) {
        if (ch) ch->Cancel();
        return err;
    }
    // The key in the link is the socket's only credential: any page that names an origin may open it.
    auto ws = websocket::Upgrade(*req.W, *req.R, {.anyOrigin = true});
    // Whatever happened, the connection is no HTTP exchange any more: nothing else may be written.
    req.OnBeforeWrite = nullptr;
    if (!ws) {
        ch->Cancel();
        return {};
    }
    // The channel's end (an overflow makes the presenter cancel it) and the request's end stop the wait.
    std::stop_source ended;
    std::stop_callback onCancel(ch->Done(), [&ended] { ended.request_stop(); });
    std::stop_callback onStop(req.R->stop, [&ended] { ended.request_stop(); });
    const auto& channel = ch;
    (void)websocket::Pump(**ws, ended.get_token(), pumpOptions,
                          [&channel](websocket::Clock::time_point deadline, std::stop_token stop) -> websocket::Pulled {
                              if (auto m = channel->Ch.ReceiveUntil(stop, deadline)) {
                                  // The frame the window made once for all its browsers.
                                  if (*m) return {websocket::Pulled::kMessage, {}, std::move(*m)};
                                  return {websocket::Pulled::kTimeout};
                              }
                              if (channel->Done().stop_requested() || channel->Ch.Closed())
                                  return {websocket::Pulled::kClosed};
                              return {websocket::Pulled::kTimeout};
                          });
    ch->Cancel();
    return {};
}

Error API::ChipCheck(request::Request& req, tavro::event::EventConn&, presenters::Handler& live) const {
    auto at = windowOf(req);
    if (!at) return at.error();
    const std::string value = req.QryString("value");
    if (value.empty()) return errors::New("no value given", errors::ErrNo{400});
    const auto translation = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto rows = live.ChipCheck(at->screen, at->index, value, req.QryBool("fromScanner"), translation);
    if (!rows) return rows.error();
    return written(req.WriteJSON(*rows));
}

Error API::Search(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const {
    const std::string tag = counterTag(conn, false);
    if (notModified(req, tag)) return {};
    auto at = windowOf(req);
    if (!at) return at.error();
    const auto translation = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto list = live.Search(at->screen, at->index, req.QryString("value"), translation);
    if (!list) return list.error();
    if (!tag.empty()) req.W->Headers().Set("Etag", tag);
    return writeJSONText(req, tavro::event::lists::MarshalJSON(*list));
}

Error API::DetailsCertificate(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const {
    const std::string tag = counterTag(conn, false);
    if (notModified(req, tag)) return {};
    auto at = windowOf(req);
    if (!at) return at.error();
    const std::int64_t pid = req.QryInt("pid");
    if (pid <= 0) return errors::New("no pid given", errors::ErrNo{400});
    const auto translation = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto html = live.DetailsCertificate(at->screen, at->index, pid, translation);
    if (!html) return html.error();
    auto& h = req.W->Headers();
    if (!tag.empty()) h.Set("Etag", tag);
    h.Set("Content-Type", "text/html; charset=utf-8");
    return written(req.WriteBytes(*html));
}

Error API::DetailsList(request::Request& req, tavro::event::EventConn& conn, presenters::Handler& live) const {
    const std::string tag = counterTag(conn, false);
    if (notModified(req, tag)) return {};
    auto at = windowOf(req);
    if (!at) return at.error();
    const std::int64_t pid = req.QryInt("pid");
    if (pid <= 0) return errors::New("no pid given", errors::ErrNo{400});
    const auto translation = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto list = live.DetailsList(at->screen, at->index, pid, translation);
    if (!list) return list.error();
    if (!tag.empty()) req.W->Headers().Set("Etag", tag);
    return writeJSONText(req, tavro::event::lists::MarshalJSON(*list));
}

}  // namespace tavro::webserver::presenter
