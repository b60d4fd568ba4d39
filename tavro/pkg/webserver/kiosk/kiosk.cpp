#include "tavro/pkg/webserver/kiosk/kiosk.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/variantmap_codec.h"
#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/httpclient/httpclient.h"
#include "lib/helpers/jsontext.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/registration/registration.h"

namespace tavro::webserver::kiosk {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;

namespace {

Error written(const Result<std::size_t>& r) { return r ? Error() : r.error(); }

}  // namespace

const record::Table& JSONTable(const ForwarderEvent*) {
    using T = ForwarderEvent;
    using record::F;
    static constexpr record::Field kFields[] = {F<&T::EventID>("EventID"), F<&T::PortalID>("PortalID"),
                                                F<&T::Received>("Received"), F<&T::Processed>("Processed"),
                                                F<&T::Dropped>("Dropped")};
    static constexpr record::Table kTable{"ForwarderEvent", kFields};
    return kTable;
}

// ---- forwarder ----

bool FinalRefusal(std::int64_t status) { return status >= 400 && status < 500 && status != 408 && status != 429; }

Forwarder::Forwarder(ForwarderOptions options)
    : options_(std::move(options)),
      http_(std::make_unique<lib::helpers::httpclient::Client>(lib::helpers::httpclient::PoolOptions{
          .maxIdle = 1, .idleTimeout = std::chrono::seconds(30), .timeout = options_.timeout})) {}

Forwarder::~Forwarder() {
    if (intProcess_) intProcess_->ShutDown(true);
}

std::shared_ptr<Forwarder> NewForwarder(ForwarderOptions options) {
    auto f = std::make_shared<Forwarder>(std::move(options));
    if (f->options_.run) {
        // The task holds the forwarder weakly: it ends with the web server's last reference.
        std::weak_ptr<Forwarder> weak = f;
        f->intProcess_ = lib::helpers::dofrequently::NewDoFrequently(
            [weak] {
                if (auto self = weak.lock()) self->process();
            },
            f->options_.interval);
    }
    return f;
}

void Forwarder::Add(const std::string& eventID, std::shared_ptr<const kioskhandler::Request> req, std::string kioskName,
                    std::string kioskKey) {
    std::unique_lock lock(mux_);
    const auto it = events_.find(eventID);
    if (it == events_.end()) return;
    queued& q = it->second;
    if (q.items.size() >= options_.maxQueue) {
        ++q.status.Dropped;
        lock.unlock();
        lib::log::Warn().EventID(eventID).Msg("kiosk forwarding queue full, request not forwarded");
        return;
    }
    ++q.status.Received;
    q.items.push_back({q.status.EventID, q.status.PortalID, std::move(req), std::move(kioskName), std::move(kioskKey)});
}

void Forwarder::Start(const std::string& eventID, std::int64_t portalID) {
    std::lock_guard lock(mux_);
    if (events_.contains(eventID)) return;
    queued& q = events_[eventID];
    q.status = ForwarderEvent{.EventID = eventID, .PortalID = std::to_string(portalID)};
    q.start = ++starts_;
}

void Forwarder::Stop(const std::string& eventID) {
    std::lock_guard lock(mux_);
    events_.erase(eventID);
}

Result<ForwarderEvent> Forwarder::GetStatus(const std::string& eventID) const {
    std::lock_guard lock(mux_);
    const auto it = events_.find(eventID);
    if (it == events_.end()) {
        return std::unexpected(errors::New("kiosk forwarding not started for this event", errors::ErrNo{400}));
    }
    return it->second.status;
}

std::size_t Forwarder::Waiting() const {
    std::lock_guard lock(mux_);
    std::size_t n = 0;
    for (const auto& [id, q] : events_) n += q.items.size();
    return n;
}

void Forwarder::process() {
    std::vector<std::string> ids;
    {
        std::lock_guard lock(mux_);
        for (const auto& [id, q] : events_) {
            if (!q.items.empty()) ids.push_back(id);
        }
    }
    for (const auto& id : ids) {
        for (;;) {
            forwarderQueueItem item;
            std::uint64_t start = 0;
            {
                std::lock_guard lock(mux_);
                const auto it = events_.find(id);
                if (it == events_.end() || it->second.items.empty()) break;
                start = it->second.start;
                item = std::move(it->second.items.front());
                it->second.items.pop_front();
            }
            // Never sent under the lock: a slow service must not hold up the kiosk routes.
            const Error err = processItem(item);
            std::unique_lock lock(mux_);
            const auto it = events_.find(id);
            // A stop (and a new start) meanwhile: the item belonged to forwarding that has ended.
            const bool current = it != events_.end() && it->second.start == start;
            if (!err) {
                if (current) ++it->second.status.Processed;
                continue;
            }
            if (FinalRefusal(errors::No(err))) {
                if (current) ++it->second.status.Dropped;
                lock.unlock();
                lib::log::Error().EventID(id).Err(err, "kiosk request refused by the online events service, dropped");
                continue;
            }
            if (current) it->second.items.push_front(std::move(item));
            lock.unlock();
            lib::log::Error().EventID(id).Err(err, "error forwarding kiosk request");
            break;  // this event waits for the next pass; the others go on
        }
    }
}

Error Forwarder::processItem(const forwarderQueueItem& item) {
    if (options_.baseURL.empty()) return errors::New("online events service not configured");
    std::string url = options_.baseURL;
    url += "/api/kiosk/request?eventid=";
    url += lib::helpers::QueryEscape(item.PortalID);
    url += "&cname=";
    url += lib::helpers::QueryEscape(item.KioskName);
    url += "&key=";
    url += lib::helpers::QueryEscape(item.KioskKey);
    std::string body = item.Request ? kioskhandler::EncodeRequest(*item.Request) : std::string("{}");
    std::lock_guard send(sendMu_);
    lib::helpers::httpclient::Request post;
    post.method = "POST";
    post.url = std::move(url);
    post.headers = {{"Content-Type", "application/json"}};
    post.body = std::move(body);
    auto answer = http_->Do(std::move(post));
    if (!answer) return answer.error();
    if (answer->status == 200) return {};
    return errors::New(lib::helpers::ParseJSONError(answer->body), errors::ErrNo{answer->status});
}

// ---- routes ----

Error API::getKioskConn(const std::string& eventID, const std::function<Error(tavro::event::EventConn&)>& fn) const {
    return event::WithPublicConn(
        *sessions, adminUserToken, eventID, "Kiosk",
        [&](tavro::event::EventConn& conn, const std::shared_ptr<sessions::Session>&) { return fn(conn); });
}

request::Handle API::HandleWithKioskConn(KioskHandler handler) const {
    return [api = *this, handler = std::move(handler)](lib::zvweb::httpserver::ResponseWriter& w,
                                                       lib::zvweb::httpserver::Request& r, request::Params p) {
        auto req = request::NewRequest(w, r, std::move(p));
        auto params = event::ReadPublicParams(req, "cname");
        if (!params) {
            (void)req.ReturnErr(params.error());
            return;
        }
        const auto run = [&](tavro::event::EventConn& conn) -> Error {
            // The kiosk's texts are wanted whatever the lookup gives.
            auto translation = api.translator->GetOrLoadTranslation(req.GetLang(), true);
            if (!conn.Kiosks) return errors::New("kiosks not available", errors::ErrNo{501});
            auto kiosk = conn.Kiosks->Get(params->name);
            if (!kiosk) return kiosk.error();
            if (!lib::helpers::EqualConstantTime(kiosk->Key, params->key)) {
                return errors::New("key invalid", errors::ErrNo{403});
            }
            auto engine = kioskhandler::NewHandler(
                std::make_shared<const tavro::event::kiosks::Kiosk>(std::move(*kiosk)), conn.QELClient(), conn.Pictures,
                conn.Certificates, conn.EmailTemplates, std::move(translation));
            if (!engine) return engine.error();
            return handler(req, conn, **engine);
        };
        // A tablet's request holds a handler thread no longer than an event request does.
        Error err =
            event::WithEventDeadline(api.limits, *api.eventRequests, event::EventRequestTimeout(r.path, api.limits),
                                     [&] { return api.getKioskConn(params->eventID, run); });
        if (err) (void)req.ReturnErr(err);
    };
}

KioskHandler API::HandlerOf(std::string_view name) const {
    using Method = Error (API::*)(request::Request&, tavro::event::EventConn&, kioskhandler::Handler&) const;
    static constexpr std::pair<std::string_view, Method> kHandlers[] = {
        {"Search", &API::Search}, {"Request", &API::Request}, {"Picture", &API::Picture}, {"Upload", &API::Upload}};
    for (const auto& [n, m] : kHandlers) {
        if (n == name) {
            return [api = *this, m](request::Request& req, tavro::event::EventConn& conn,
                                    kioskhandler::Handler& engine) { return (api.*m)(req, conn, engine); };
        }
    }
    return nullptr;
}

EventHandler API::EventHandlerOf(std::string_view name) const {
    using Method = Error (API::*)(request::Request&, tavro::event::EventConn&, sessions::Session&) const;
    static constexpr std::pair<std::string_view, Method> kHandlers[] = {
        {"HandleKiosksForwardingStart", &API::HandleKiosksForwardingStart},
        {"HandleKiosksForwardingStatus", &API::HandleKiosksForwardingStatus},
        {"HandleKiosksForwardingStop", &API::HandleKiosksForwardingStop},
    };
    for (const auto& [n, m] : kHandlers) {
        if (n == name) {
            return [api = *this, m](request::Request& req, tavro::event::EventConn& conn, sessions::Session& s) {
                return (api.*m)(req, conn, s);
            };
        }
    }
    return nullptr;
}

Error API::Search(request::Request& req, tavro::event::EventConn&, kioskhandler::Handler& engine) const {
    auto rows = engine.Search(req.QryString("v"));
    if (!rows) return rows.error();
    return written(req.WriteJSON(*rows));
}

Error API::Request(request::Request& req, tavro::event::EventConn& conn, kioskhandler::Handler& engine) const {
    auto body = registration::ReadPublicBody(req, maxBodyBytes);
    if (!body) return body.error();
    auto in = std::make_shared<kioskhandler::Request>();
    if (!body->empty()) {
        if (auto r = record::ReadJSON(*body, *in); !r) {
            return errors::New("error parsing request: " + r.error().Text(), errors::ErrNo{400});
        }
    }
    auto screen = engine.Request(*in);
    if (!screen) return screen.error();
    if (screen->saved && forwarder)
        forwarder->Add(conn.EventID(), std::move(in), engine.kiosk->Name, engine.kiosk->Key);
    req.W->Headers().Set("Content-Type", "application/json");
    return written(req.WriteBytes(kioskhandler::EncodeResponse(*screen)));
}

Error API::Picture(request::Request& req, tavro::event::EventConn& conn, kioskhandler::Handler& engine) const {
    const std::string name = req.QryString("name");
    if (name.empty()) return errors::New("no name given", errors::ErrNo{400});
    auto shown = engine.HasPicture(name, req.QryInt("pid"));
    if (!shown) return shown.error();
    if (!*shown) return errors::New("not found", errors::ErrNo{404});
    const auto pictures = conn.Pictures.Load();
    if (!pictures) return errors::New("pictures not available", errors::ErrNo{501});
    return registration::WritePublicPicture(
        req, [&] { return pictures->GetPictureEtag(name); }, [&] { return pictures->OpenPicture(name); });
}

Error API::Upload(request::Request& req, tavro::event::EventConn& conn, kioskhandler::Handler& engine) const {
    const std::string fileName = req.QryString("filename");
    if (fileName.empty()) return errors::New("no filename given", errors::ErrNo{400});
    auto body = registration::ReadUploadBody(req, std::int64_t(kioskhandler::kMaxUploadBytes));
    if (!body) return body.error();
    if (uploads) {
        if (auto err = uploads->Take(req, conn.EventID(), registration::UploadSource::kKiosk, req.QryString("cname"),
                                     body->size()))
            return err;
    }
    auto path = engine.Upload(fileName, *body);
    if (!path) return path.error();
    return written(req.WriteJSON(*path));
}

Error API::HandleKiosksForwardingStart(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    const auto client = conn.QELClient();
    if (!client) return errors::New("not connected");
    auto value = client->Settings().GetValue("PortalID");
    if (!value) return value.error();
    const std::int64_t portalID = eventmodel::variant::ToInt(*value);
    if (portalID == 0) return errors::New("event is not linked to an online event", errors::ErrNo{400});
    auto isPublic = client->IsPublicServer();
    if (!isPublic) return isPublic.error();
    if (*isPublic) return errors::New("not allowed on public server", errors::ErrNo{400});
    if (!forwarder) return errors::New("kiosk forwarding not available", errors::ErrNo{501});
    forwarder->Start(conn.EventID(), portalID);
    req.WriteHeader(200);
    return {};
}

Error API::HandleKiosksForwardingStatus(request::Request& req, tavro::event::EventConn& conn,
                                        sessions::Session&) const {
    if (!forwarder) return errors::New("kiosk forwarding not started for this event", errors::ErrNo{400});
    auto status = forwarder->GetStatus(conn.EventID());
    if (!status) return status.error();
    return written(req.WriteJSON(*status));
}

Error API::HandleKiosksForwardingStop(request::Request& req, tavro::event::EventConn& conn, sessions::Session&) const {
    if (forwarder) forwarder->Stop(conn.EventID());
    req.WriteHeader(200);
    return {};
}

}  // namespace tavro::webserver::kiosk
