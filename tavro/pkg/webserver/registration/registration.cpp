#include "tavro/pkg/webserver/registration/registration.h"

#include <algorithm>
#include <charconv>

#include "data/base/mainapi/mainapi.h"
#include "lib/helpers/hash.h"
#include "lib/log/log.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/webserver/event/event.h"

namespace tavro::webserver::registration {

namespace errors = lib::log::errors;
using lib::log::errors::Result;

namespace {

constexpr std::string_view kConnName = "OnlineReg";

Error written(const Result<std::size_t>& r) { return r ? Error() : r.error(); }

// Lowers the request's body cap to the limit.
void capBody(request::Request& req, std::int64_t maxBytes) {
    if (maxBytes > 0) req.R->maxBodyBytes = std::min(req.R->maxBodyBytes, maxBytes);
}

}  // namespace

Result<std::string> ReadPublicBody(request::Request& req, std::int64_t maxBytes) {
    capBody(req, maxBytes);
    auto body = req.ReadBody();
    if (body) return body;
    if (errors::No(body.error()) == 413) return body;
    return std::string();
}

Result<reghandler::Request> ReadExchange(request::Request& req, std::int64_t maxBytes) {
    auto body = ReadPublicBody(req, maxBytes);
    if (!body) return std::unexpected(body.error());
    reghandler::Request in;
    if (!body->empty()) {
        if (auto r = eventmodel::record::ReadJSON(*body, in); !r) {
            return std::unexpected(errors::New("error parsing request: " + r.error().Text(), errors::ErrNo{400}));
        }
    }
    in.IP = req.RemoteAddr();  // whatever the body said
    return in;
}

Result<std::string> ReadUploadBody(request::Request& req, std::int64_t maxBytes) {
    capBody(req, maxBytes);
    auto body = req.ReadBody();
    if (!body) {
        if (errors::No(body.error()) == 413) return body;
        // ReadBody's own text already begins with "could not read body".
        const std::string text = body.error().Text();
        return std::unexpected(errors::New(
            text.starts_with("could not read body") ? text : "could not read body: " + text, errors::ErrNo{400}));
    }
    if (body->empty()) return std::unexpected(errors::New("body empty", errors::ErrNo{400}));
    return body;
}

Error WritePublicPicture(request::Request& req, const std::function<Result<std::string>()>& etag,
                         const std::function<Result<tavro::event::pictures::Picture>()>& load) {
    auto tag = etag();
    if (!tag) return tag.error();
    const std::string_view held = req.R->header.Get("If-None-Match");
    req.CacheControl(kPictureMaxAge);
    auto& h = req.W->Headers();
    if (!held.empty() && held == *tag) {
        h.Set("Etag", *tag);
        req.WriteHeader(304);
        return {};
    }
    auto picture = load();
    if (!picture) return picture.error();
    h.Set("Content-Type", "Image");
    h.Set("Etag", *tag);
    return event::WritePicture(req, *picture);
}

void ReportAfterSaveErrors(const reghandler::Response& resp, std::string_view formName, std::string_view eventID,
                           const std::string& crmSystemAPIKey) {
    const auto& c = resp.Confirmation;
    if (c.Errors.empty() || crmSystemAPIKey.empty()) return;
    std::int64_t event = 0;
    if (const auto [end, ec] = std::from_chars(eventID.data(), eventID.data() + eventID.size(), event);
        ec != std::errc{} || end != eventID.data() + eventID.size()) {
        event = 0;
    }
    const std::int64_t id = c.IDs.empty() ? 0 : c.IDs.front();
    std::string joined;
    for (const auto& e : c.Errors) {
        if (!joined.empty()) joined.push_back('\n');
        joined += e;
    }
    const std::string context =
        "AfterSave actions of registration \"" + std::string(formName) + "\", ID " + std::to_string(id);
    auto api = data::base::mainapi::NewAPI({data::base::genapi::WithAPIKey(crmSystemAPIKey)});
    if (Error err = api.EventsErrorReport(event, eventmodel::record::Timestamp::Now(), context, joined)) {
        lib::log::Warn().Err(err, "error during error report");
    }
}

Error API::getRegConn(const std::string& eventID, const ConnFunc& fn) const {
    return event::WithPublicConn(*sessions, adminUserToken, eventID, kConnName, fn);
}

request::Handle API::HandleWithRegConn(RegHandler handler) const {
    return [api = *this, handler = std::move(handler)](lib::zvweb::httpserver::ResponseWriter& w,
                                                       lib::zvweb::httpserver::Request& r, request::Params p) {
        auto req = request::NewRequest(w, r, std::move(p));
        auto params = event::ReadPublicParams(req, "rname");
        if (!params) {
            (void)req.ReturnErr(params.error());
            return;
        }
        const auto run = [&](tavro::event::EventConn& conn,
                             const std::shared_ptr<sessions::Session>& session) -> Error {
            const auto& client = conn.QELClient();
            if (!client) return errors::New("not connected");
            auto isPublic = client->IsPublicServer();
            if (!isPublic) return isPublic.error();
            if (*isPublic) {
                auto out = client->Synchronization().IsCheckedOut();
                if (!out) return out.error();
                if (*out) return errors::New("event is checked out, registration not available", errors::ErrNo{404});
            }
            if (!conn.Registrations) return errors::New("registrations not available", errors::ErrNo{501});
            auto form = conn.Registrations->GetForReg(params->name);
            if (!form) {
                // The key first: without it nothing of the form's inside shows, not even a missing component.
                if (auto key = conn.Registrations->FormKey(params->name);
                    key && !lib::helpers::EqualConstantTime(*key, params->key)) {
                    return errors::New("key invalid", errors::ErrNo{403});
                }
                return form.error();
            }
            if (!lib::helpers::EqualConstantTime((*form)->Key, params->key)) {
                return errors::New("key invalid", errors::ErrNo{403});
            }
            auto engine = reghandler::NewHandler(*form, client, conn.EmailTemplates, conn.Certificates, conn.Pictures,
                                                 conn.Invoices, conn.EventID(), session, api.crmSystemAPIKey);
            return handler(req, conn, *engine);
        };
        // A tablet's request holds a handler thread no longer than an event request does.
        Error err =
            event::WithEventDeadline(api.limits, *api.eventRequests, event::EventRequestTimeout(r.path, api.limits),
                                     [&] { return api.getRegConn(params->eventID, run); });
        if (err) (void)req.ReturnErr(err);
    };
}

RegHandler API::HandlerOf(std::string_view name) const {
    using Method = Error (API::*)(request::Request&, tavro::event::EventConn&, reghandler::Handler&) const;
    static constexpr std::pair<std::string_view, Method> kHandlers[] = {
        {"Request", &API::Request},
        {"Picture", &API::Picture},
        {"Upload", &API::Upload},
        {"UploadFilename", &API::UploadFilename},
    };
    for (const auto& [n, m] : kHandlers) {
        if (n == name) {
            return [api = *this, m](request::Request& req, tavro::event::EventConn& conn, reghandler::Handler& engine) {
                return (api.*m)(req, conn, engine);
            };
        }
    }
    return nullptr;
}

Error API::Request(request::Request& req, tavro::event::EventConn& conn, reghandler::Handler& engine) const {
    const std::string paymentToken = req.QryString("paymentToken");
    auto in = ReadExchange(req, maxBodyBytes);
    if (!in) return in.error();
    auto translation = translator ? translator->GetOrLoadTranslation(req.GetLang(), true) : nullptr;
    auto resp = engine.Request(translation, paymentToken, std::move(*in));
    if (!resp) return resp.error();
    ReportAfterSaveErrors(**resp, engine.form ? engine.form->Name : std::string(), conn.EventID(), crmSystemAPIKey);
    req.W->Headers().Set("Content-Type", "application/json");
    return written(req.WriteBytes(reghandler::EncodeResponse(**resp)));
}

Error API::Picture(request::Request& req, tavro::event::EventConn& conn, reghandler::Handler& engine) const {
    const std::string name = req.QryString("name");
    if (name.empty()) return errors::New("no name given", errors::ErrNo{400});
    auto shown = engine.HasPicture(name, req.QryString("testkey"));
    if (!shown) return shown.error();
    if (!*shown) return errors::New("not found", errors::ErrNo{404});
    const auto pictures = conn.Pictures.Load();
    if (!pictures) return errors::New("pictures not available", errors::ErrNo{501});
    return WritePublicPicture(
        req, [&] { return pictures->GetPictureEtag(name); }, [&] { return pictures->OpenPicture(name); });
}

Error API::Upload(request::Request& req, tavro::event::EventConn& conn, reghandler::Handler& engine) const {
    const std::string fileName = req.QryString("filename");
    if (fileName.empty()) return errors::New("no filename given", errors::ErrNo{400});
    auto body = ReadUploadBody(req, std::int64_t(reghandler::kMaxUploadBytes));
    if (!body) return body.error();
    if (uploads) {
        if (auto err = uploads->Take(req, conn.EventID(), UploadSource::kForm, req.QryString("rname"), body->size()))
            return err;
    }
    auto path = engine.Upload(fileName, *body, req.QryString("testkey"));
    if (!path) return path.error();
    return written(req.WriteJSON(*path));
}

Error API::UploadFilename(request::Request& req, tavro::event::EventConn&, reghandler::Handler& engine) const {
    auto name = engine.UploadFileName(req.QryString("fkey"), req.QryString("testkey"));
    if (!name) return name.error();
    return written(req.WriteJSON(*name));
}

}  // namespace tavro::webserver::registration
