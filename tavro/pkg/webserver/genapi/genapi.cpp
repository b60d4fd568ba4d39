#include "tavro/pkg/webserver/genapi/genapi.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include <nlohmann/json.hpp>

#include "data/base/authapi/authapi.h"
#include "eventmodel/date/date.h"
#include "eventmodel/variant/variant.h"
#include "lib/excel/excel.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/httpclient/httpclient.h"
#include "lib/helpers/jsonparse.h"
#include "lib/helpers/lists.h"
#include "lib/helpers/pagebuffer/pagebuffer.h"
#include "lib/helpers/text.h"
#include "lib/information/information.h"
#include "lib/log/log.h"
#include "lib/zvbase/auth/auth.h"
#include "lib/zvbase/authapi/authapi.h"
#include "lib/zvbase/payapi/payapi.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/gen/localfonts/localfonts.h"
#include "tavro/pkg/event/newfile/newfile.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/websites/websites.h"
#include "tavro/pkg/webserver/static/static.h"

namespace tavro::webserver::genapi {

namespace errors = lib::log::errors;
namespace auth = lib::zvbase::auth;
namespace variant = eventmodel::variant;
using nlohmann::ordered_json;
using std::chrono::system_clock;

namespace {

constexpr std::string_view kConnName = "TAVRO";
constexpr int kDay = 86400;

Error bad(std::string message) { return errors::New(std::move(message), errors::ErrNo{400}); }
// A connected event always has its features; their absence is a fault of the server, not of the caller.
Error missing(std::string_view feature) {
    return errors::New("event connection without " + std::string(feature), errors::ErrNo{500});
}

template <class T>
Error of(const Result<T>& r) {
    return r ? Error{} : r.error();
}

Error text(request::Request& req, std::string_view body) { return of(req.WriteString(body)); }

// Writes the body with the status and content type (none: left as it is).
Error answer(request::Request& req, int status, std::string_view contentType, std::string_view body) {
    if (auto hook = std::move(req.OnBeforeWrite)) {
        req.OnBeforeWrite = nullptr;
        hook();
    }
    if (!contentType.empty()) req.W->Headers().Set("Content-Type", contentType);
    req.W->Headers().Set("Content-Length", std::to_string(body.size()));
    req.WriteHeader(status);
    if (body.empty()) return {};
    return of(req.W->Write(body));
}

Error json(request::Request& req, const ordered_json& j, int status = 200) {
    return answer(req, status, "application/json", j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// The status an error answer carries: its code made positive, 500 outside 200..599.
int statusOf(const Error& err) {
    std::int64_t code = errors::No(err);
    if (code < 0) code = -code;
    return code >= 200 && code <= 599 ? int(code) : 500;
}

std::string authValue(const auth::Token& t) { return t.TokenType + " " + t.AccessToken; }

request::SetCookie cookie(const request::Request& req, std::string name, std::string value, bool httpOnly) {
    return {.name = std::move(name),
            .value = std::move(value),
            .path = "/",
            .httpOnly = httpOnly,
            .secure = req.R->tls,
            .sameSite = "Strict"};
}

// The accounts the token's user may act for; empty when there is nothing to choose.
Result<std::vector<lib::zvbase::authapi::SignInAsOption>> signInAsOptions(const auth::Token& token) {
    return lib::zvbase::authapi::NewAPI({lib::zvbase::genapi::WithToken(authValue(token))}).SignInAsOptions();
}

// Sets "trustToken" after a login with a one-time code: empty when the browser is not to be trusted,
// else a trust token of the (data) authentication service for 10 days; a failure leaves it unset.
void setTrustToken(request::Request& req, const std::string& user, const std::string& pw, const std::string& totp,
                   bool trustBrowser) {
    if (totp.empty()) return;
    if (!trustBrowser) {
        req.SetCookie(cookie(req, "trustToken", "", true));
        return;
    }
    const auto split = user.find("@@");
    auto trust = split != std::string::npos ? data::base::authapi::TokenTrustToken(user.substr(0, split), pw, totp)
                                            : auth::TokenTrustToken(user, pw, totp);
    if (!trust) return;
    auto c = cookie(req, "trustToken", *trust, true);
    c.expires = eventmodel::record::Timestamp::FromSysTime(system_clock::now() + std::chrono::seconds(864000));
    req.SetCookie(c);
}

std::string baseName(std::string_view path) {
    const auto slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The event types whose defaults a new event may be made from.
bool knownTemplate(std::int64_t id) { return id == 1 || (id >= 3 && id <= 8); }

// Event IDs go into paths and headers: letters and digits only.
bool plainID(std::string_view id) {
    if (id.empty()) return false;
    for (const char c : id) {
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
    }
    return true;
}

lib::helpers::httpclient::Client& tfrrsClient() {
    static lib::helpers::httpclient::Client client(
        {.maxIdle = 2, .idleTimeout = std::chrono::seconds(15), .timeout = std::chrono::seconds(30)});
    return client;
}

ordered_json tfrrsCredentials(std::string_view clientKey = {}, std::string_view sessionID = {}) {
    ordered_json c = {{"vendor", "zelvar"}, {"version", "11"}};
    if (!clientKey.empty()) c["client_key"] = clientKey;
    if (!sessionID.empty()) c["session_id"] = sessionID;
    return c;
}

// Posts the JSON body to the service; returns the body of a status 200 answer, else the service's
// error text with its status.
Result<std::string> tfrrsPost(std::string_view path, const ordered_json& body) {
    const auto& service = lib::zvbase::Current().TFRRS;
    if (service.Address.empty()) return std::unexpected(errors::New(service.Name + " not configured"));
    auto r = tfrrsClient().Do({.method = "POST",
                               .url = service.Address + std::string(path),
                               .headers = {{"Content-Type", "application/json"}},
                               .body = body.dump(),
                               .bodyStream = {},
                               .timeout = std::chrono::milliseconds(0)});
    if (!r) return std::unexpected(r.error());
    if (r->status != 200) return std::unexpected(auth::AnswerError(r->status, r->body));
    return std::move(r->body);
}

Result<ordered_json> tfrrsPostJSON(std::string_view path, const ordered_json& body) {
    auto r = tfrrsPost(path, body);
    if (!r) return std::unexpected(r.error());
    auto j = lib::helpers::ParseJSON<ordered_json>(*r);
    if (j.is_discarded() || !j.is_object())
        return std::unexpected(errors::New("error decoding answer of " + std::string(path)));
    return j;
}

std::string jsonText(const ordered_json& j, const char* key) {
    const auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// ---- wrappers and names ----

request::Handle API::HandleWithSession(SessionHandler handler) const {
    return [sessions = sessions, handler = std::move(handler)](lib::zvweb::httpserver::ResponseWriter& w,
                                                               lib::zvweb::httpserver::Request& r, request::Params p) {
        auto req = request::NewRequest(w, r, std::move(p));
        auto session = sessions->GetSessionFromWR(req, {});
        if (!session) {
            (void)req.ReturnErr(session.error());
            return;
        }
        if (Error err = handler(req, **session)) (void)req.ReturnErr(err);
    };
}

request::Handler API::RequestHandler(std::string_view name) const {
    using M = Error (API::*)(request::Request&) const;
    static const std::map<std::string_view, M> kHandlers = {
        {"Login", &API::Login},
        {"TokenGet", &API::TokenGet},
        {"TokenRefresh", &API::TokenRefresh},
        {"Start", &API::Start},
        {"LocalEventList", &API::LocalEventList},
        {"Translate", &API::Translate},
        {"Translate2", &API::Translate2},
        {"GetLangItem", &API::GetLangItem},
        {"GetTranslations", &API::GetTranslations},
        {"GetTranslationFiles", &API::GetTranslationFiles},
        {"Fonts", &API::FontsList},
        {"Font", &API::Font},
        {"ExcelToMatrix", &API::ExcelToMatrix},
        {"Countries", &API::Countries},
        {"Country", &API::Country},
        {"NameInfo", &API::NameInfo},
        {"BicFromIBAN", &API::BicFromIBAN},
        {"AppVersion", &API::AppVersion},
        {"Encrypt", &API::Encrypt},
        {"Version", &API::Version},
        {"TFRRSGetClientKey", &API::TFRRSGetClientKey},
        {"TFRRSLogin", &API::TFRRSLogin},
        {"TFRRSSubmitXCResults", &API::TFRRSSubmitXCResults},
    };
    const auto it = kHandlers.find(name);
    if (it == kHandlers.end()) return nullptr;
    // Open to anyone: their bodies are forms and short texts, capped (decompressed too) as the public
    // forms are. A spreadsheet or a meet's results, which need a user from afar, may be larger.
    const bool small = name != "ExcelToMatrix" && name != "TFRRSSubmitXCResults";
    return [self = *this, m = it->second, small](request::Request& req) {
        if (small) req.R->maxBodyBytes = std::min(req.R->maxBodyBytes, lib::zvbase::Current().PublicBodyBytes);
        return (self.*m)(req);
    };
}

SessionHandler API::SessionHandlerOf(std::string_view name) const {
    using M = Error (API::*)(request::Request&, sessions::Session&) const;
    static const std::map<std::string_view, M> kHandlers = {
        {"TokenFromSession", &API::TokenFromSession},
        {"Logout", &API::Logout},
        {"UserID", &API::UserID},
        {"UserInfo", &API::UserInfo},
        {"OpenEvent", &API::OpenEvent},
        {"CreateEvent", &API::CreateEvent},
        {"AddTranslation", &API::AddTranslation},
        {"CachedPictureThumbnail", &API::CachedPictureThumbnail},
    };
    const auto it = kHandlers.find(name);
    if (it == kHandlers.end()) return nullptr;
    return [self = *this, m = it->second](request::Request& req, sessions::Session& s) { return (self.*m)(req, s); };
}

request::UserHandler API::AuthHandler(std::string_view name) const {
    if (name != "FontsAddFile") return nullptr;
    return [self = *this](request::Request& req, const request::User& user) { return self.FontsAddFile(req, user); };
}

Error API::needUserSessionFromAfar(request::Request& req) const {
    if (req.PeerIsLoopback()) return {};
    if (!sessions) return errors::New("unauthorized", errors::ErrNo{401});
    auto s = sessions->GetSessionFromWR(req, {});
    if (!s) return s.error();
    // The local session comes only to those who count as this computer's user: the organiser's
    // browser elsewhere holding the access key's cookie.
    if ((*s)->User().empty() && *s != sessions->GetLocalSession())
        return errors::New("unauthorized", errors::ErrNo{401});
    return {};
}

// ---- login, tokens and user information ----

Error API::Login(request::Request& req) const {
    if (auto r = req.ParseForm(); !r) return r.error();
    const std::string user = req.FormValue("user"), pw = req.FormValue("pw"), signInAs = req.FormValue("signinas"),
                      totp = req.FormValue("totp"), apiKey = req.FormValue("apikey"),
                      userToken = req.FormValue("zvuser_token");
    const bool trustBrowser = req.QryBool("trustBrowser");
    const std::int64_t eventID = req.QryInt("eventid"), forceNew = req.QryInt("forcenew");
    const std::string trustToken = req.Cookie("trustToken").value_or("");
    if (!user.empty() && pw.empty()) return bad("no pw given");
    if (user.empty() && apiKey.empty() && userToken.empty()) return bad("no user, apikey or zvuser_token given");

    auto token =
        auth::GetNewToken({auth::WithCredentials(user, pw), auth::WithSignInAs(signInAs), auth::WithAPIKey(apiKey),
                           auth::WithZVUserToken(userToken), auth::WithTOTP(totp), auth::WithTrustToken(trustToken)});
    if (!token) return token.error();
    if (signInAs.empty() && !user.empty()) {
        auto options = signInAsOptions(*token);
        if (!options) return options.error();
        if (!options->empty()) {
            if (auto r = auth::RevokeRefresh(token->RefreshToken); !r) {
                lib::log::Warn().Err(r.error(), "error revoking refresh token in Login");
            }
            std::string out;
            eventmodel::record::ValueCodec<std::vector<lib::zvbase::authapi::SignInAsOption>>::Write(out, *options);
            return answer(req, 300, "application/json", out);
        }
    }
    if (forceNew == 3) {
        sessions->SetCookies(req, &*token);
        setTrustToken(req, user, pw, totp, trustBrowser);
        return of(req.WriteJSON(*token));
    }
    auto session = sessions->Login(*token, req.RemoteAddr(), forceNew == 2);
    if (!session) return session.error();
    if (forceNew == 2) req.SetCookie(cookie(req, "st_" + (*session)->ID(), (*session)->SessToken(), true));
    setTrustToken(req, user, pw, totp, trustBrowser);
    if (eventID <= 0) return text(req, (*session)->ID());
    if (Error err =
            (*session)->WithEventConn(std::to_string(eventID), kConnName, [](event::EventConn&) { return Error{}; })) {
        return err;
    }
    return text(req, "_" + (*session)->ID());
}

Error API::TokenGet(request::Request& req) const {
    if (auto r = req.ParseForm(); !r) return r.error();
    const std::string user = req.FormValue("user"), apiKey = req.FormValue("apikey"), pw = req.FormValue("pw"),
                      signInAs = req.FormValue("signinas");
    if (user.empty() && apiKey.empty()) return bad("no user or apikey given");
    if (!user.empty() && pw.empty()) return bad("no pw given");
    auto token = auth::GetNewToken({auth::WithCredentials(user, pw), auth::WithAPIKey(apiKey),
                                    auth::WithSignInAs(signInAs), auth::WithTOTP(req.FormValue("totp"))});
    if (!token) return token.error();
    if (signInAs.empty()) {
        auto options = signInAsOptions(*token);
        if (!options) return options.error();
        if (!options->empty()) {
            std::string out;
            eventmodel::record::ValueCodec<std::vector<lib::zvbase::authapi::SignInAsOption>>::Write(out, *options);
            return answer(req, 300, "application/json", out);
        }
    }
    return of(req.WriteJSON(*token));
}

Error API::TokenRefresh(request::Request& req) const {
    if (auto r = req.ParseForm(); !r) return r.error();
    const std::string refresh = req.FormValue("refresh_token");
    if (refresh.empty()) return bad("no refresh_token given");
    auto token = auth::RefreshToken(refresh, "zv12");
    if (!token) return token.error();
    return of(req.WriteJSON(*token));
}

Error API::TokenFromSession(request::Request& req, sessions::Session& s) const {
    auto token = s.AuthToken();
    if (!token)
        return errors::New("login failed",
                           errors::ErrNo{errors::No(token.error()) != 0 ? errors::No(token.error()) : 500});
    return of(req.WriteJSON(*token));
}

Error API::Logout(request::Request& req, sessions::Session& s) const {
    if (Error err = sessions->Logout(s.ID())) return err;
    if (auto rt = req.Cookie("rt"); rt && !rt->empty()) {
        if (auto r = auth::RevokeRefresh(*rt); !r)
            lib::log::Warn().Err(r.error(), "error revoking refresh token in TokenLogout");
    }
    sessions->SetCookies(req, nullptr);
    return text(req, "0");
}

Error API::UserID(request::Request& req, sessions::Session& s) const { return text(req, s.User()); }

Error API::UserInfo(request::Request& req, sessions::Session& s) const {
    auto info = s.UserInfo();
    if (!info) return info.error();
    return of(req.WriteJSON(*info));
}

Error API::Start(request::Request& req) const {
    if (auto r = req.ParseForm(); !r) return r.error();
    const std::string userToken = req.FormValue("zvuser_token"), apiKey = req.FormValue("apikey");
    if (userToken.empty() && apiKey.empty()) return bad("no zvuser_token or apikey given");
    const std::string lang = req.GetLang(), eventID = req.QryString("eventid");
    const std::int64_t bibLayout = req.QryInt("biblayout");
    // The target goes into a header: only an ID of letters and digits, the language escaped.
    if (!eventID.empty() && !plainID(eventID)) return bad("invalid eventid");
    auto token = auth::GetNewToken({auth::WithZVUserToken(userToken), auth::WithAPIKey(apiKey)});
    if (!token) return token.error();
    sessions->SetCookies(req, &*token);
    std::string target = eventID.empty() ? "/" : "/_" + eventID + "/";
    std::vector<std::string> parts;
    if (!lang.empty()) parts.push_back(lib::helpers::httpclient::EncodeForm({{"lang", lang}}));
    if (bibLayout > 0) parts.push_back("biblayout=" + std::to_string(bibLayout));
    for (std::size_t i = 0; i < parts.size(); ++i) target += (i == 0 ? "?" : "&") + parts[i];
    req.W->Headers().Set("Location", target);
    return answer(req, 303, "", "");
}

// ---- events and pass-through ----

Error API::OpenEvent(request::Request& req, sessions::Session& s) const {
    const std::int64_t eventID = req.QryInt("eventid");
    if (eventID <= 0) return bad("no eventid given");
    if (Error err = s.WithEventConn(std::to_string(eventID), kConnName, [](event::EventConn&) { return Error{}; }))
        return err;
    return text(req, "0");
}

Error API::CreateEvent(request::Request& req, sessions::Session& s) const {
    const std::string name = req.QryString("name"), copyOf = req.QryString("copyof");
    auto parsed = eventmodel::date::ParseISO(req.QryString("date"));
    const eventmodel::date::Date date = parsed ? *parsed : eventmodel::date::Date();
    const std::int64_t country = req.QryInt("country"), copyMode = req.QryInt("copymode"),
                       templateID = req.QryInt("templateid"), mode = req.QryInt("mode"), laps = req.QryInt("laps");
    auto translation = translator->GetOrLoadTranslation(req.GetLang(), true);

    if (copyOf.empty() || copyOf == "0") {
        // Only the online server makes new event IDs; a session without a login (this computer's own)
        // makes its new events as files, in the window.
        if (s.User().empty()) return bad(std::string(kNoNewEventHere));
        // Checked before the event is made: the event server keeps whatever it made.
        if (!knownTemplate(templateID)) return bad("unknown templateid");
        if (country < 1 || country > 999) return bad("unknown country");  // ISO 3166-1 numeric
        if (!translation || translation->AllItems().empty()) return bad("unknown language");
        auto login = s.GetLoginConn(req.GetLang());
        if (!login) return login.error();
        auto created = (*login)->ExecCommand2(1, 8, {}, {});
        if (created.Err) return created.Err;
        std::string newID;
        if (created.Body) {
            auto all = lib::qelbase::job::ReadAll(*created.Body);
            if (!all) return errors::Wrap(all.error(), errors::Msg{"error reading new event ID"});
            newID = std::move(*all);
        }
        if (Error err = s.WithEventConn(newID, kConnName, [&](event::EventConn& conn) -> Error {
                auto* newFile = features.NewFile(conn);
                if (!newFile) return missing("new-event defaults");
                return newFile->Configure(templateID, name, date, country, mode, laps, *translation);
            })) {
            // The event exists and keeps what was written: its ID goes with the error, so that the
            // caller can open or remove it.
            lib::log::Warn().EventID(newID).Err(err, "configuring the new event failed");
            return json(req, {{"error", err.Text()}, {"EventID", newID}}, statusOf(err));
        }
        return text(req, newID);
    }

    std::int64_t newID = 0;
    if (Error err = s.WithEventConn(copyOf, kConnName, [&](event::EventConn& conn) -> Error {
            auto client = conn.QELClient();
            if (!client) return errors::New("not connected", errors::ErrNo{500});
            auto copied = client->File().Copy();
            if (!copied) return copied.error();
            newID = *copied;
            return {};
        })) {
        return err;
    }
    // The participants kept name their uploads by the old ID; the copy reads them from its own.
    if (copyMode != 0) {
        if (Error err = tavro::event::pictures::CopyUploads(dataPath, copyOf, std::to_string(newID))) {
            lib::log::Warn().EventID(std::to_string(newID)).Err(err, "copying the uploads of the event failed");
            return json(req, {{"error", err.Text()}, {"EventID", std::to_string(newID)}}, statusOf(err));
        }
    }
    if (Error err = s.WithEventConn(std::to_string(newID), kConnName, [&](event::EventConn& conn) -> Error {
            auto client = conn.QELClient();
            if (!client) return errors::New("not connected", errors::ErrNo{500});
            lib::qelbase::qelclient::Settings::Values values;
            if (!name.empty()) values["EventName"] = variant::RString(name);
            if (date.IsDefined() && !date.IsZero()) {
                values["EventDate"] = variant::RDate(date);
                values["EventDate2"] = variant::RString("");
            }
            values["SplitsVersion"] = variant::RInt(2);
            if (Error err = client->Settings().Save(values)) return err;
            if (copyMode == 0) {
                if (Error err = client->Participants().Delete("", 0, 0, "", true)) return err;
                auto sepa = client->Settings().GetValue("SEPAFiles");
                if (!sepa) return sepa.error();
                const std::string files = variant::ToString(*sepa);
                if (!files.empty()) {
                    std::istringstream lines(files);
                    for (std::string line; std::getline(lines, line);) {
                        const std::string file(
                            lib::helpers::TrimSpace(std::string_view(line).substr(0, line.find(';'))));
                        if (!file.empty()) (void)client->Settings().Delete("SEPAFile_" + file);
                    }
                    if (Error err = client->Settings().SaveValue("SEPAFiles", variant::RString(""))) return err;
                }
            }
            auto* websites = features.Websites(conn);
            if (!websites) return missing("websites");
            auto site = websites->Get("default");
            if (!site) return site.error();
            site->Publish = false;
            if (auto saved = websites->Save(*site); !saved) return saved.error();
            return {};
        })) {
        return err;
    }
    return text(req, std::to_string(newID));
}

Error API::LocalEventList(request::Request& req) const {
    ordered_json list = ordered_json::array();
    for (const auto& conn : sessions->GetLocalSession()->GetEventConns()) {
        ordered_json item = {{"ID", conn->EventID()}, {"FileName", baseName(conn->FileName())},
                             {"EventName", ""},       {"EventDate", ""},
                             {"CheckedOut", false},   {"Participants", 0},
                             {"EventLogo", ""},       {"EventType", 0}};
        if (auto client = conn->QELClient()) {
            if (auto values = client->Settings().Get({"EventName", "EventDate", "EventLogo", "EventType"})) {
                auto get = [&](const char* key) -> const variant::Variant* {
                    const auto it = values->find(key);
                    return it == values->end() ? nullptr : &it->second;
                };
                if (const auto* v = get("EventName")) item["EventName"] = variant::ToString(*v);
                if (const auto* v = get("EventDate")) item["EventDate"] = variant::ToDate(*v).String();
                if (const auto* v = get("EventLogo")) item["EventLogo"] = variant::ToString(*v);
                if (const auto* v = get("EventType")) item["EventType"] = variant::ToInt(*v);
            }
            if (auto n = client->Data().Counter("", variant::Variant())) item["Participants"] = *n;
        }
        list.push_back(std::move(item));
    }
    return json(req, list);
}

Error API::Forward(request::Request& req, sessions::Session& session) const {
    auto login = session.GetLoginConn(req.GetLang());
    if (!login) return login.error();
    auto body = req.ReadBody();
    if (!body) return body.error();
    const std::string& uri = req.RequestURI();
    auto result = (*login)->ExecHTTP(std::string_view(uri).substr(std::min<std::size_t>(5, uri.size())), *body);
    if (!result) return result.error();
    return WriteQELResponse(req, *result);
}

namespace {

// Runs the answer hook (the event's change counters) before the status goes out.
void beforeWrite(request::Request& req) {
    if (auto hook = std::move(req.OnBeforeWrite)) {
        req.OnBeforeWrite = nullptr;
        hook();
    }
}

Error stream(request::Request& req, lib::qelbase::job::JobResultReader& result, int status) {
    return StreamBody(req, result.Data.get(), result.ContentLength, status);
}

}  // namespace

Error StreamBody(request::Request& req, lib::qelbase::job::ByteSource* src, std::optional<std::uint64_t> length,
                 int status) {
    beforeWrite(req);
    if (length) req.W->Headers().Set("Content-Length", std::to_string(*length));
    req.W->WriteHeader(status);
    if (!src) return {};
    // Large pieces: a large body (the event file) passes in few writes.
    const lib::helpers::pagebuffer::PageBuffer buf(std::size_t(256) << 10);
    while (!src->End()) {
        auto n = src->Read(buf.span());
        if (!n) return n.error();
        if (*n == 0) continue;
        if (auto w = req.W->Write(std::string_view(buf.data(), *n)); !w) return w.error();
    }
    return {};
}

Error WriteQELResponse(request::Request& req, lib::qelbase::job::JobResultReader& result) {
    const std::int64_t code = result.Result;
    if (code < -255 || code == 1) {
        req.W->Headers().Set("Content-Type", "application/json");
        const std::int64_t status = code == 1 ? 200 : -code;
        return stream(req, result, status <= 599 ? int(status) : 500);
    }
    if (code < 0) {
        beforeWrite(req);
        req.W->WriteHeader(500);
        return {};
    }
    if (code == 2) {
        // No type of its own: the browser must not guess one (a script, a page) from the content.
        req.W->Headers().Set("X-Content-Type-Options", "nosniff");
        return stream(req, result, 200);
    }
    if (code == 3) {
        std::string body;
        if (result.Data) {
            auto all = lib::qelbase::job::ReadAll(*result.Data);
            if (!all) return errors::Wrap(all.error());
            body = std::move(*all);
        }
        const bool declared = body.starts_with("<?xml");
        if (!declared && body.find("<record>") == std::string::npos) body = "<xml>" + body + "</xml>";
        if (!declared) body = "<?xml version=\"1.0\" encoding=\"utf-8\"?>" + body;
        beforeWrite(req);
        req.W->Headers().Set("Content-Type", "text/xml; charset=utf-8");
        return of(req.WriteBytes(body));
    }
    beforeWrite(req);
    return of(req.WriteBytes(std::to_string(code)));
}

// ---- translations ----

Error API::Translate(request::Request& req) const {
    std::string input = req.QryString("text");
    if (input.empty()) {
        auto body = req.ReadBody();
        if (!body) return body.error();
        input = std::move(*body);
    }
    const auto t = translator->GetOrLoadTranslation(req.QryString("lang"), true);
    const bool fromEnglish = req.QryBool("fromenglish");
    auto tr = [&](std::string_view s) { return fromEnglish ? t->TranslateField(s) : t->TranslateFieldBack(s); };
    if (!req.QryBool("isfieldlist")) return text(req, tr(input));
    std::vector<std::string> out;
    for (const auto& f : lib::helpers::SplitFieldList(input)) out.push_back(tr(f));
    if (req.QryBool("returnjsonarray")) return text(req, ordered_json(out).dump());
    std::string joined;
    for (std::size_t i = 0; i < out.size(); ++i) joined += (i ? "," : "") + out[i];
    return text(req, joined);
}

Error API::Translate2(request::Request& req) const {
    std::vector<std::string> texts;
    if (auto r = req.ParseBody(texts); !r) return r.error();
    const auto t = translator->GetOrLoadTranslation(req.QryString("lang"), true);
    const bool fromEnglish = req.QryBool("fromenglish");
    for (auto& s : texts) s = fromEnglish ? t->TranslateField(s) : t->TranslateFieldBack(s);
    return of(req.WriteJSON(texts));
}

Error API::GetLangItem(request::Request& req) const {
    const std::string name = req.QryString("name"), lang = req.QryString("lang");
    if (name.empty()) return bad("no name given");
    if (lang.empty()) return bad("no lang given");
    return text(req, translator->GetOrLoadTranslation(lang, true)->GetItem(name));
}

Error API::AddTranslation(request::Request& req, sessions::Session& s) const {
    const std::string language = req.QryString("language"), key = req.QryString("key");
    if (language.empty()) return bad("no language given");
    if (key.empty()) return bad("no key given");
    auto body = req.ReadBody();
    if (!body) return body.error();
    auto added = translator->GetOrLoadTranslation(language, false)
                     ->AddTranslationItem(key, *body, s.User(), system_clock::now());
    if (!added) return added.error();
    return text(req, "OK");
}

Error API::GetTranslations(request::Request& req) const {
    const std::string language = req.QryString("language");
    if (language.empty()) return bad("no language given");
    auto items = translator->GetOrLoadTranslation(language, false)->GetTranslationFile();
    if (!items) return items.error();
    ordered_json out = ordered_json::array();
    for (const auto& item : *items) out.push_back(item);
    return json(req, out);
}

Error API::GetTranslationFiles(request::Request& req) const {
    std::vector<std::string> skip;
    if (const std::string list = req.QryString("skip"); !list.empty()) {
        std::istringstream parts(list);
        for (std::string lang; std::getline(parts, lang, ',');) skip.push_back(lang);
    }
    auto archive = translator->GetTranslationArchive(skip);
    if (!archive) return archive.error();
    staticfiles::ServeContent(*req.W, *req.R, "archive.zip", system_clock::now(), *archive);
    return {};
}

// ---- fonts ----

Fonts LocalFonts() {
    namespace localfonts = tavro::event::gen::localfonts;
    return {.List = [] { return localfonts::FontList(); },
            .File = [](const std::string& name) -> Result<FontFile> {
                auto f = localfonts::GetFontFile(name);
                if (!f) return std::unexpected(f.error());
                return FontFile{std::move(f->Data), std::move(f->FileName)};
            },
            .Add = [](std::string_view file, std::string_view bytes) { return localfonts::AddFontFile(file, bytes); }};
}

Error API::FontsList(request::Request& req) const {
    auto names = fonts.List();
    if (!names) return names.error();
    req.CacheControl(kDay);
    return json(req, ordered_json(*names));
}

Error API::Font(request::Request& req) const {
    std::string name;
    if (!request::QueryUnescape(req.P.ByName("name"), name)) return bad("invalid name");
    if (name.empty()) return bad("no name given");
    auto file = fonts.File(name);
    if (!file) return file.error();
    req.W->Headers().Set("Content-Disposition", "download;filename=\"" + baseName(file->FileName) + "\"");
    req.CacheControl(kDay);
    return of(req.WriteBytes(file->Data));
}

Error API::FontsAddFile(request::Request& req, const request::User&) const {
    const std::string fileName = req.QryString("filename");
    if (fileName.empty()) return bad("no filename given");
    auto body = req.ReadBody();
    if (!body) return body.error();
    if (Error err = fonts.Add(fileName, *body)) return err;
    return answer(req, 200, "", "");
}

// ---- spreadsheets and reference data ----

Error API::ExcelToMatrix(request::Request& req) const {
    if (Error err = needUserSessionFromAfar(req)) return err;
    const std::string last = baseName(req.QryString("filename"));
    const auto dot = last.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : last.substr(dot);
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".xls" && ext != ".xlsx") return bad("unknown file extension");
    auto body = req.ReadBody();
    if (!body) return body.error();
    Result<lib::excel::Matrix> rows =
        ext == ".xls" ? lib::excel::XlsToMatrix(*body) : lib::excel::XlsxBytesToMatrix(*body, "");
    std::string().swap(*body);
    if (!rows) return rows.error();
    auto text = lib::excel::MatrixJSON(*rows);
    if (!text) return text.error();
    return answer(req, 200, "application/json", *text);
}

Error API::Countries(request::Request& req) const {
    std::vector<lib::information::Country> countries;
    for (auto& c : lib::information::GetCountries()) {
        if (c.IsoNo != 0 || !c.Name.empty()) countries.push_back(std::move(c));
    }
    std::string lang = req.GetLang();
    if (!lang.empty() && !countries.empty() && !countries.front().Translations.contains(lang)) {
        const auto& first = countries.front().Translations;
        const auto dash = lang.find('-');
        std::string chosen;
        if (dash != std::string::npos && lang.find('-', dash + 1) == std::string::npos) {
            const std::string a = lang.substr(0, dash), b = lang.substr(dash + 1);
            if (first.contains(b)) {
                chosen = b;
            } else if (first.contains(a)) {
                chosen = a;
            }
        }
        // A language without names gets those of the language its page falls back to, so that the
        // page shows one language, its nation list included.
        if (chosen.empty()) {
            const std::string fallback = translator ? lib::helpers::ToLower(translator->GetDefaultLang()) : "en";
            chosen = first.contains(fallback) ? fallback : first.contains("en") ? "en" : std::string();
        }
        lang = chosen;
    }
    ordered_json out = ordered_json::array();
    for (const auto& c : countries) {
        std::string name = c.Name;
        if (!lang.empty()) {
            const auto it = c.Translations.find(lang);
            name = it == c.Translations.end() ? std::string() : it->second;
        }
        out.push_back(ordered_json::array({c.IsoNo, name}));
    }
    req.CacheControl(kDay);
    return json(req, out);
}

Error API::Country(request::Request& req) const {
    const std::string find = req.QryString("find");
    if (find.empty()) return bad("no find given");
    const auto* c = lib::information::FindCountry(find);
    req.CacheControl(kDay);
    return answer(req, 200, "application/json", c ? c->ToJSON() : "null");
}

Error API::NameInfo(request::Request& req) const {
    const std::string name = req.QryString("name");
    if (name.empty()) return bad("no name given");
    auto found = lib::information::GetName(name);
    if (!found) return found.error();
    const lib::information::NameInfo info = *found ? **found : lib::information::NameInfo{.Name = name};
    req.CacheControl(3600);
    return answer(req, 200, "application/json", info.ToJSON());
}

Error API::BicFromIBAN(request::Request& req) const {
    auto bic = lib::information::BICFromIBAN(req.QryString("iban"));
    if (!bic) return bic.error();
    return text(req, *bic);
}

// ---- utilities ----

Error API::AppVersion(request::Request& req) const {
    const std::filesystem::path graphic =
        std::filesystem::path(workDir.empty() ? "." : workDir) / "www/graphics/zelvar14.svg";
    std::error_code ec;
    return text(req, std::filesystem::exists(graphic, ec) ? wsVersion : std::string("APP ERROR"));
}

Error API::Encrypt(request::Request& req) const {
    const std::string type = req.QryString("type");
    if (type.empty()) return bad("no type given");
    auto body = req.ReadBody();
    if (!body) return body.error();
    if (body->empty()) return answer(req, 200, "", "");
    if (type != "pay") return bad("unknown type");
    auto sealed = lib::zvbase::payapi::EncryptToBase64(*body);
    if (!sealed) return sealed.error();
    return text(req, "ENCRYPTED:" + *sealed);
}

Error API::Version(request::Request& req) const { return text(req, wsVersion); }

Error API::CachedPictureThumbnail(request::Request& req, sessions::Session& s) const {
    if (!db) return errors::New("not available on this server", errors::ErrNo{404});
    const std::string eventID = req.QryString("eventid"), name = req.QryString("name");
    if (eventID.empty()) return bad("no eventid given");
    if (name.empty()) return bad("no name given");
    if (req.QryInt("mid") == 0) return bad("no mid given");
    const std::int64_t width = req.QryInt("maxwidth"), height = req.QryInt("maxheight");
    const std::string key = name + "_" + std::to_string(width) + "x" + std::to_string(height);
    // The session's right to the event and the event's own change counter come before the cache: the
    // row is keyed by what the event server says, never by what the caller claims.
    return s.WithEventConn(eventID, "SimpleAPI", [&](event::EventConn& conn) -> Error {
        auto client = conn.QELClient();
        if (!client) return errors::New("not connected", errors::ErrNo{500});
        auto* pictures = features.Pictures(conn);
        if (!pictures) return missing("pictures");
        const std::int64_t mid = client->ModJobID();
        if (auto row = db->CacheGet(eventID, key); row && row->ModJobID == mid) {
            req.CacheControl(kDay);
            return answer(req, int(row->ResponseStatus), row->ResponseStatus == 200 ? "" : "application/json",
                          row->Data);
        }
        auto thumb = pictures->GetThumbnail(name, width, height);
        tavrodb::CacheItem item{.EventID = eventID,
                                .CacheKey = key,
                                .ModJobID = mid,
                                .ResponseStatus = thumb ? 200 : statusOf(thumb.error()),
                                .Data = thumb ? *thumb : std::string()};
        if (auto saved = db->CacheSave(item); !saved) lib::log::Warn().Err(saved.error(), "error saving cache item");
        if (!thumb) return thumb.error();
        req.CacheControl(kDay);
        return of(req.WriteBytes(*thumb));
    });
}

// ---- the outside results-reporting service ----

Error API::TFRRSGetClientKey(request::Request& req) const {
    if (Error err = needUserSessionFromAfar(req)) return err;
    auto key = tfrrsPostJSON("/api/get_client_key", {{"Credentials", tfrrsCredentials()}});
    if (!key) return key.error();
    const std::string clientKey = jsonText(*key, "client_key");
    const std::string validation =
        lib::helpers::GetMD5Hash(lib::zvbase::Current().TFRRSValidationSecret + jsonText(*key, "challenge_phrase"));
    auto valid =
        tfrrsPostJSON("/api/validate_client_key",
                      {{"Credentials", tfrrsCredentials()}, {"client_key", clientKey}, {"validation", validation}});
    if (!valid) return valid.error();
    return json(req, {{"client_key", clientKey}, {"expires", jsonText(*valid, "expires")}});
}

Error API::TFRRSLogin(request::Request& req) const {
    if (Error err = needUserSessionFromAfar(req)) return err;
    const std::string user = req.QryString("username"), pw = req.QryString("password"),
                      key = req.QryString("clientKey");
    if (user.empty()) return bad("no username given");
    if (pw.empty()) return bad("no password given");
    if (key.empty()) return bad("no clientKey given");
    auto body = tfrrsPost("/api/login", {{"Credentials", tfrrsCredentials(key)}, {"username", user}, {"password", pw}});
    if (!body) return body.error();
    return of(req.WriteBytes(*body));
}

Error API::TFRRSSubmitXCResults(request::Request& req) const {
    if (Error err = needUserSessionFromAfar(req)) return err;
    const std::string key = req.QryString("clientKey"), sessionID = req.QryString("sessionID");
    if (key.empty()) return bad("no clientKey given");
    if (sessionID.empty()) return bad("no sessionID given");
    auto raw = req.ReadBody();
    if (!raw) return raw.error();
    auto meet = lib::helpers::ParseJSON<ordered_json>(*raw);
    if (meet.is_discarded()) return bad("error parsing request body");
    auto body =
        tfrrsPost("/api/submit_xc_results", {{"Credentials", tfrrsCredentials(key, sessionID)}, {"meet", meet}});
    if (!body) return body.error();
    return of(req.WriteBytes(*body));
}

}  // namespace tavro::webserver::genapi
