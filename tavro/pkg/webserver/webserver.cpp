#include "tavro/pkg/webserver/webserver.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/helpers/heaptrim/heaptrim.h"
#include "lib/helpers/procinfo.h"
#include "lib/helpers/redact.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/accesskey/accesskey.h"
#include "lib/zvweb/mime/mime.h"
#include "lib/zvweb/request/request.h"

namespace tavro::webserver {

namespace errors = lib::log::errors;
namespace request = lib::zvweb::request;
namespace accesskey = lib::zvweb::accesskey;

namespace {

constexpr std::string_view kPanicPlace = "Webserver";

bool equalFold(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

bool safeMethod(std::string_view m) { return m == "GET" || m == "HEAD" || m == "OPTIONS"; }

// Recovery: a crash of a later layer answers 500 with the JSON error body, or aborts an answer that
// has started; the stack goes only into the log.
void recoverCrash(httpserver::ResponseWriter& w, httpserver::Request& r, const httpserver::Handler& next) {
    auto done = lib::helpers::rpanic::Handler(kPanicPlace, [&]() -> errors::Result<void> {
        next(w, r);
        return {};
    });
    if (done) return;
    std::string what = done.error().Text();
    if (const std::string prefix = "panic in " + std::string(kPanicPlace) + ": "; what.starts_with(prefix)) {
        what.erase(0, prefix.size());
    }
    lib::log::Fatal().Msg("Webserver panic: " + what + " " + lib::helpers::RedactURL(r.target));
    if (w.Started()) {
        w.Abort();
        return;
    }
    w.Headers().Clear();
    request::Request req(w, r);
    (void)req.WriteErr(500, errors::New("Internal Server Error"), "Internal Server Error");
}

}  // namespace

WebServer::~WebServer() { (void)Close(); }

std::unique_ptr<WebServer> NewWebServer(std::string vqel, int vqelPort, std::string dataPath, std::string version,
                                        std::shared_ptr<tavrodb::DB> db, std::string adminUserAPIKey,
                                        std::string translations, std::string crmSystemAPIKey, std::string hostname,
                                        Access access) {
    // Tokens are checked with the authentication service's key from here on.
    lib::zvweb::request::InitPublicKey(lib::zvbase::Current().AuthPublicKey);
    std::unique_ptr<WebServer> ws(new WebServer());
    ws->db = db;
    ws->dataPath = dataPath;
    ws->wsVersion = version;
    ws->crmSystemAPIKey = std::move(crmSystemAPIKey);
    ws->isOnlineTAVRO = false;
    ws->access = std::move(access);
    ws->raceMapToken = lib::zvbase::Current().TrackingMapToken;
    ws->uploadMaintenanceCode = lib::zvbase::Current().UploadMaintenanceCode;
    if (!adminUserAPIKey.empty()) {
        ws->adminUserToken = lib::zvbase::genapi::NewAPI({lib::zvbase::genapi::WithAPIKey(std::move(adminUserAPIKey))});
    }
    ws->translator = translator::NewTranslator(std::move(translations), dataPath, version);
    sessions::Options sessionOptions;
    if (auto key = ws->access.organiserKey) {
        sessionOptions.localCaller = [key](const request::Request& req) {
            return security::IsOrganiser(req, key.get());
        };
    }
    ws->sessions =
        sessions::NewSessions(std::move(vqel), vqelPort, dataPath, db, ws->isOnlineTAVRO, std::move(sessionOptions));
    std::shared_ptr<sessions::Session> adminSess;
    if (ws->adminUserToken) {
        if (auto auth = ws->adminUserToken->GetToken(); !auth) {
            lib::log::Warn().String("error", auth.error().Text()).Msg("error creating adminSess");
        } else if (auto s = ws->sessions->GetSessionFromAuthString(*auth, {}); !s) {
            lib::log::Warn().String("error", s.error().Text()).Msg("error creating adminSess");
        } else {
            adminSess = *s;
        }
    }
    ws->emailSender = emailsender::NewEmailSender(*ws->translator, db, adminSess, std::move(hostname));
    WebServer::registerMimeTypes();
    ws->runPeriodicTasks();
    return ws;
}

void WebServer::registerMimeTypes() {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
        {".xls", "application/vnd.ms-excel"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".ico", "image/x-icon"},
        {".wav", "audio/x-wav"},
        {".qel", "application/qel"},
        {".zip", "application/zip"},
        {".css", "text/css; charset=utf-8"},
        {".gif", "image/gif"},
        {".htm", "text/html; charset=utf-8"},
        {".html", "text/html; charset=utf-8"},
        {".jpg", "image/jpeg"},
        {".tiff", "image/tiff"},
        {".tif", "image/tiff"},
        {".js", "application/javascript"},
        {".wasm", "application/wasm"},
        {".pdf", "application/pdf"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".xml", "text/xml; charset=utf-8"},
    }};
    for (const auto& [ext, type] : kTypes) lib::zvweb::mime::AddExtensionType(ext, type);
}

std::string StatusLine(std::uint64_t memMB, int threads, int sessions, int eventConns) {
    return std::to_string(memMB) + " MB mem used, " + std::to_string(threads) + " threads running, " +
           std::to_string(sessions) + " sessions active, " + std::to_string(eventConns) + " eventConns open";
}

void WebServer::runPeriodicTasks() {
    statusTask_ = lib::helpers::dofrequently::NewDoFrequently(
        [this] {
            const std::uint64_t mem = lib::helpers::MemoryInUse() >> 20;
            const int threads = lib::helpers::RunningTasks();
            const int n = sessions->Count(), conns = sessions->CountEventConns();
            lib::log::Info()
                .Int("MemMB", std::int64_t(mem))
                .Int("Threads", threads)
                .Int("Sessions", n)
                .Int("EventConns", conns)
                .Msg(StatusLine(mem, threads, n, conns));
        },
        std::chrono::seconds(60));
    // Within a few seconds of the end of large work, not per request: a trim costs a moment of
    // every arena's lock.
    trimTask_ = lib::helpers::dofrequently::NewDoFrequently(
        [trim = std::make_shared<lib::helpers::heaptrim::Trimmer>()] { (void)trim->Tick(); }, std::chrono::seconds(3));
}

httpserver::Handler WebServer::GetHandler() {
    registerHandlers();
    const auto layer = security::Layer(securityOptions);
    const auto cors = Middleware();
    return [this, layer, cors](httpserver::ResponseWriter& w, httpserver::Request& r) {
        recoverCrash(w, r, [&](httpserver::ResponseWriter& w2, httpserver::Request& r2) {
            layer(w2, r2, [&](httpserver::ResponseWriter& w3, httpserver::Request& r3) {
                cors(w3, r3, [this](httpserver::ResponseWriter& w4, httpserver::Request& r4) { ServeHTTP(w4, r4); });
            });
        });
    };
}

bool WebServer::allowedHost(std::string_view host) const {
    if (security::IsLocalHost(host)) return true;
    const std::string_view h = security::HostOnly(host);
    if (access.ownHosts && access.ownHosts->Contains(h)) return true;
    return std::any_of(access.hostNames.begin(), access.hostNames.end(),
                       [&](const std::string& n) { return equalFold(n, h); });
}

bool WebServer::allowedOrigin(const httpserver::Request& r, std::string_view origin) const {
    if (std::find(access.corsOrigins.begin(), access.corsOrigins.end(), origin) != access.corsOrigins.end())
        return true;
    // The server's own origin: its scheme, a permitted host and the port the page asked.
    const std::string_view host = r.header.Get("Host");
    return !host.empty() && allowedHost(host) && origin.starts_with("http://") && origin.substr(7) == host;
}

bool WebServer::IsForeignOrigin(const httpserver::Request& r) const {
    const std::string_view origin = r.header.Get("Origin");
    if (!origin.empty()) return !allowedOrigin(r, origin);
    const std::string_view site = r.header.Get("Sec-Fetch-Site");
    return !site.empty() && site != "same-origin" && site != "none";
}

security::Middleware WebServer::Middleware() {
    return [this](httpserver::ResponseWriter& w, httpserver::Request& r, const httpserver::Handler& next) {
        if (!allowedHost(r.header.Get("Host"))) {
            request::Request req(w, r);
            (void)req.WriteErr(403, errors::New("host not allowed"), "host not allowed");
            return;
        }
        if (!safeMethod(r.method) && IsForeignOrigin(r)) {
            request::Request req(w, r);
            (void)req.WriteErr(403, errors::New("origin not allowed"), "origin not allowed");
            return;
        }
        if (access.organiserKey && r.path == "/" && admitOrganiser(w, r)) return;
        if (const std::string_view origin = r.header.Get("Origin"); !origin.empty() && allowedOrigin(r, origin)) {
            auto& h = w.Headers();
            h.Set("Access-Control-Allow-Origin", origin);
            h.Set("Vary", "Origin");
            h.Set("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
            h.Set("Access-Control-Allow-Headers", "Authorization, *");
            if (r.method == "OPTIONS") {
                h.Set("Access-Control-Max-Age", "86400");
                h.Set("Cache-Control", "public, max-age=86400");
            }
        }
        next(w, r);
    };
}

bool WebServer::admitOrganiser(httpserver::ResponseWriter& w, httpserver::Request& r) {
    request::Request req(w, r);
    switch (access.organiserKey->Admit(req)) {
        case accesskey::Admission::kNoKey:
            return false;
        case accesskey::Admission::kAdmitted:
            // The key leaves the address bar and the history; the cookie stands for it from now on.
            lib::log::Info().Msg("organiser access key accepted from " + req.RemoteAddr());
            w.Headers().Set("Location", "/");
            w.Headers().Set("Cache-Control", "no-store");
            w.WriteHeader(303);
            return true;
        case accesskey::Admission::kWrong:
            lib::log::Warn().Msg("wrong organiser access key from " + req.RemoteAddr());
            (void)req.WriteErr(401, errors::New("wrong access key", errors::ErrNo{401}), "wrong access key");
            return true;
        case accesskey::Admission::kLimited:
            (void)req.WriteErr(429, errors::New("too many wrong access keys", errors::ErrNo{429}),
                               "too many wrong access keys");
            return true;
    }
    return false;
}

void WebServer::ServeHTTP(httpserver::ResponseWriter& w, httpserver::Request& r) {
    // A full queue drops the address before it is built.
    if (auto* ch = requestChannel.load(std::memory_order_acquire); ch && !ch->Full()) {
        (void)ch->TrySend(lib::helpers::RedactURL(r.target));
    }
    router(w, r);
}

std::shared_ptr<RequestChannel> WebServer::GetRequestChannel() {
    auto ch = std::make_shared<RequestChannel>(100);
    std::lock_guard lock(requestChannelsMu);
    requestChannels.push_back(ch);
    requestChannel.store(ch.get(), std::memory_order_release);
    return ch;
}

std::shared_ptr<sessions::Session> WebServer::GetLocalSession() const { return sessions->GetLocalSession(); }

Result<void> WebServer::Close() {
    if (closed_) return {};
    closed_ = true;
    if (statusTask_) statusTask_->ShutDown(true);
    if (trimTask_) trimTask_->ShutDown(true);
    if (uploads) uploads->Close();
    if (emailSender) emailSender->Close();
    auto s = sessions->Close();
    auto t = translator->Close();
    if (!t) return t;
    return s;
}

}  // namespace tavro::webserver
