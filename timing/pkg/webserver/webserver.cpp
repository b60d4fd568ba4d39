#include "timing/pkg/webserver/webserver.h"

#include <cxxabi.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/helpers/redact.h"
#include "lib/log/log.h"
#include "lib/zvweb/accesskey/accesskey.h"
#include "lib/zvweb/mime/mime.h"
#include "lib/zvweb/request/request.h"
#include "lib/zvweb/router/http.h"
#include "lib/zvweb/zvpproof/zvpproof.h"

namespace timing::webserver {

namespace errors = ::lib::log::errors;
namespace request = ::lib::zvweb::request;
namespace router = ::lib::zvweb::router;

namespace {

// The stack kept of a crash, in bytes.
constexpr std::size_t kMaxStack = 8192;

enum class Mode { kBoth, kLocal, kServer };

struct Route {
    std::string_view method, pattern, name;
    api::Error (api::API::*handler)(request::Request&) const;
    Mode mode;
    bool changes;
};

// clang-format off
constexpr Route kRoutes[] = {
    {"GET",  "/events/:event/devices",                      "EventDevices",         &api::API::EventDevices,         Mode::kBoth,   false},
    {"GET",  "/events/:event/devices/:name/connect",        "DevicesConnect",       &api::API::DevicesConnect,       Mode::kBoth,   true},
    {"GET",  "/events/:event/devices/:name/command",        "DevicesCommand",       &api::API::DevicesCommand,       Mode::kBoth,   true},
    {"GET",  "/events/:event/devices/:name/files",          "DevicesFiles",         &api::API::DevicesFiles,         Mode::kBoth,   false},
    {"GET",  "/events/:event/devices/:name/files/:fileid",  "DevicesFilesGet",      &api::API::DevicesFilesGet,      Mode::kBoth,   false},
    {"GET",  "/events/:event/devices/:name/remove",         "DevicesRemoveLoopBox", &api::API::DevicesRemoveLoopBox, Mode::kBoth,   true},
    {"GET",  "/events/:event/connections/:id/stop",         "ConnectionsStop",      &api::API::ConnectionsStop,      Mode::kBoth,   true},
    {"GET",  "/events/:event/connections/:id/pause",        "ConnectionsPause",     &api::API::ConnectionsPause,     Mode::kBoth,   true},
    {"GET",  "/events/:event/connections/:id/resume",       "ConnectionsResume",    &api::API::ConnectionsResume,    Mode::kBoth,   true},
    {"GET",  "/events/:event/connections/:id/replay",       "ConnectionsReplay",    &api::API::ConnectionsReplay,    Mode::kBoth,   true},
    {"GET",  "/events/:event/connections/:id/update",       "ConnectionsUpdate",    &api::API::ConnectionsUpdate,    Mode::kBoth,   true},
    {"GET",  "/events/:event/exporters",                    "Exporters",            &api::API::Exporters,            Mode::kBoth,   false},
    {"GET",  "/events/:event/exporters/:id/start",          "ExportersStart",       &api::API::ExportersStart,       Mode::kBoth,   true},
    {"POST", "/events/:event/exporters/:id/start",          "ExportersStart",       &api::API::ExportersStart,       Mode::kBoth,   true},
    {"GET",  "/events/:event/exporters/:id/stop",           "ExportersStop",        &api::API::ExportersStop,        Mode::kBoth,   true},
    {"GET",  "/events/:event/exporters/:id/pause",          "ExportersPause",       &api::API::ExportersPause,       Mode::kBoth,   true},
    {"GET",  "/events/:event/exporters/:id/resume",         "ExportersResume",      &api::API::ExportersResume,      Mode::kBoth,   true},
    {"GET",  "/events/:event/exporters/:id/replay",         "ExportersReplay",      &api::API::ExportersReplay,      Mode::kBoth,   true},
    {"GET",  "/devices",                                    "Devices",              &api::API::Devices,              Mode::kBoth,   false},
    {"GET",  "/devices/register",                           "DevicesRegister",      &api::API::DevicesRegister,      Mode::kBoth,   true},
    {"GET",  "/devices/stream/:name",                       "DevicesStream",        &api::API::DevicesStream,        Mode::kBoth,   true},
    {"GET",  "/version",                                    "Version",              &api::API::Version,              Mode::kBoth,   false},
    {"GET",  "/printernames",                               "PrinterNames",         &api::API::PrinterNames,         Mode::kLocal,  false},
    {"GET",  "/serialports",                                "SerialPorts",          &api::API::SerialPorts,          Mode::kLocal,  false},
    {"POST", "/printpdf",                                   "PrintPDF",             &api::API::PrintPDF,             Mode::kLocal,  true},
    {"POST", "/savefile",                                   "SaveFile",             &api::API::SaveFile,             Mode::kLocal,  true},
    {"GET",  "/serialsocket/:name",                         "SerialSocket",         &api::API::SerialSocket,         Mode::kLocal,  true},
    {"GET",  "/dev/debug/connections",                      "DebugConnections",     &api::API::DebugConnections,     Mode::kServer, false},
};
// clang-format on

// The routes that answer with a WebSocket.
constexpr std::string_view kWebSockets[] = {"DevicesStream", "SerialSocket"};

// Returns whether the socket peer ("127.0.0.1:5123", "[::1]:5123") is this computer.
bool peerIsLoopback(std::string_view addr) {
    std::string_view host = addr;
    if (host.starts_with('[')) {
        host = host.substr(1, host.find(']') - 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    if (host.starts_with("::ffff:")) host.remove_prefix(7);
    return host.starts_with("127.") || host == "::1";
}

void answerPanic(httpserver::ResponseWriter& w, httpserver::Request& r, std::string_view what) {
    std::string stack = errors::CurrentStack(1);
    if (stack.size() > kMaxStack) stack.resize(kMaxStack);
    const std::string text = "PANIC: " + std::string(what) + "\n";
    std::fputs((text + stack + "\n").c_str(), stdout);
    std::fflush(stdout);
    ::lib::log::Fatal().String("stack", stack).Msg("Webserver panic: " + ::lib::helpers::RedactURL(r.target));
    if (w.Started()) {
        w.Abort();  // part of an answer went out: it must not end as a success
        return;
    }
    if (!w.Headers().Has("Content-Type")) w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
    w.WriteHeader(500);
    (void)w.Write(text);
}

// A crash later in the chain is answered 500; the task goes on serving.
void recoverCrash(httpserver::ResponseWriter& w, httpserver::Request& r, const httpserver::Handler& next) {
    try {
        next(w, r);
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& e) {
        answerPanic(w, r, e.what());
    } catch (...) {
        answerPanic(w, r, "unknown exception");
    }
}

}  // namespace

WebServer::WebServer(api::API api, Options options) : api_(std::move(api)), options_(std::move(options)) {
    router_.store(std::make_shared<const router::HTTPRouter>());
    table_.store(std::make_shared<const std::vector<RouteInfo>>());
}

WebServer::~WebServer() = default;

std::vector<RouteInfo> WebServer::RouteTable() const { return *table_.load(); }

bool WebServer::Upgrades(std::string_view method, std::string_view path) const {
    const auto table = table_.load();
    const int route = router_.load()->RouteOf(method, path);
    if (route < 0 || std::size_t(route) >= table->size()) return false;
    const std::string_view handler = (*table)[std::size_t(route)].handler;
    return std::find(std::begin(kWebSockets), std::end(kWebSockets), handler) != std::end(kWebSockets);
}

void WebServer::registerHandlers(bool local) {
    auto r = std::make_shared<router::HTTPRouter>();
    auto table = std::make_shared<std::vector<RouteInfo>>();
    for (const Route& route : kRoutes) {
        if (route.mode == (local ? Mode::kServer : Mode::kLocal)) continue;
        request::Handle handle =
            request::HandleAsRequest([this, h = route.handler](request::Request& req) { return (api_.*h)(req); });
        if (route.changes) {
            // A simple GET needs no preflight: the page's origin is checked before anything happens.
            handle = [this, inner = std::move(handle)](httpserver::ResponseWriter& w, httpserver::Request& q,
                                                       request::Params p) {
                if (api_.access.Foreign(q)) {
                    request::Request req(w, q);
                    (void)req.WriteErr(403, errors::New("origin not allowed", errors::ErrNo{403}),
                                       "origin not allowed");
                    return;
                }
                inner(w, q, std::move(p));
            };
        }
        r->Handle(route.method, route.pattern, std::move(handle));
        table->push_back(
            {std::string(route.method), std::string(route.pattern), std::string(route.name), route.changes});
    }
    if (!local) {
        ::lib::zvweb::zvpproof::Set(*r);
        for (const char* m : {"GET", "POST"}) table->push_back({m, "/dev/debug/pprof/*cmd", "profiler", false});
    }
    router_.store(std::move(r));
    table_.store(std::move(table));
}

httpserver::Handler WebServer::GetHandler(bool local) {
    registerHandlers(local);
    auto cors = Middleware();
    auto chainFile = StaticFiles();
    return [this, local, cors = std::move(cors), chainFile = std::move(chainFile)](httpserver::ResponseWriter& w,
                                                                                   httpserver::Request& r) {
        recoverCrash(w, r, [&](httpserver::ResponseWriter& w2, httpserver::Request& r2) {
            cors(w2, r2, [&](httpserver::ResponseWriter& w3, httpserver::Request& r3) {
                chainFile(w3, r3, [this, local](httpserver::ResponseWriter& w4, httpserver::Request& r4) {
                    if (local && !knownCaller(w4, r4)) return;
                    ServeHTTP(w4, r4);
                });
            });
        });
    };
}

bool WebServer::knownCaller(httpserver::ResponseWriter& w, httpserver::Request& r) const {
    if (r.method == "OPTIONS" || peerIsLoopback(r.remoteAddr)) return true;
    // The desktop's API reaches other computers only when a setting opens it, and then with a login
    // or as the organiser whose browser opened the key link.
    request::Request req(w, r);
    if (options_.organiserKey && options_.organiserKey->HasSession(req)) return true;
    if (auto user = req.GetUserFromAuth("zv12"); !user) {
        (void)req.ReturnErr(errors::WithErrNo(user.error(), 401));
        return false;
    }
    return true;
}

::timing::webserver::Middleware WebServer::Middleware() const {
    return [this](httpserver::ResponseWriter& w, httpserver::Request& r, const httpserver::Handler& next) {
        auto& h = w.Headers();
        if (const std::string_view origin = r.header.Get("Origin"); !origin.empty() && api_.access.Listed(origin)) {
            h.Set("Access-Control-Allow-Origin", origin);
            h.Set("Vary", "Origin");
        }
        h.Set("Access-Control-Allow-Methods", "POST, GET, OPTIONS");
        h.Set("Access-Control-Allow-Headers", "Authorization, *");
        if (r.method == "OPTIONS") {
            h.Set("Access-Control-Max-Age", "86400");
            h.Set("Cache-Control", "public, max-age=86400");
            h.Set("Vary", "origin");
        }
        next(w, r);
    };
}

Middleware WebServer::StaticFiles() const {
    return [this](httpserver::ResponseWriter& w, httpserver::Request& r, const httpserver::Handler& next) {
        if (options_.certDomain.empty() || r.path != "/" + options_.certDomain + "-fullchain.pem") {
            next(w, r);
            return;
        }
        const std::string path = options_.certDir + r.path;
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        if (in) bytes << in.rdbuf();
        if (!in || in.bad()) {
            request::Request req(w, r);
            (void)req.ReturnErr(errors::New("open " + path + ": " + std::strerror(errno)));
            return;
        }
        const std::string body = std::move(bytes).str();
        w.Headers().Set("Content-Type", ::lib::zvweb::mime::DetectContentType(body));
        w.Headers().Set("Content-Length", std::to_string(body.size()));
        (void)w.Write(body);
    };
}

void WebServer::ServeHTTP(httpserver::ResponseWriter& w, httpserver::Request& r) const {
    router_.load()->ServeHTTP(w, r);
}

}  // namespace timing::webserver
