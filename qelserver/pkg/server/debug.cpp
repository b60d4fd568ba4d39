#include <cxxabi.h>

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "lib/log/log.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/mime/mime.h"
#include "lib/zvweb/router/router.h"
#include "lib/zvweb/zvpproof/zvpproof.h"
#include "qelserver/pkg/server/internal/debugimpl.h"
#include "qelserver/pkg/server/internal/static.h"
#include "qelserver/pkg/server/server.h"

namespace qelserver::server {

namespace errors = lib::log::errors;
namespace http = boost::beast::http;
using internal::Request;
using internal::Response;
using lib::qelbase::job::JobResult;
using lib::qelbase::job::QELJob;
using lib::zvweb::router::Match;

namespace {

enum RouteID { kEvents, kEvent, kEntity, kEntityCommand, kConnections, kLogfile, kVersion, kPprof };

Response answer(const Request& req, http::status status, std::string body, std::string_view contentType = {}) {
    Response res{status, req.version()};
    if (!contentType.empty())
        res.set(http::field::content_type, boost::beast::string_view(contentType.data(), contentType.size()));
    res.keep_alive(req.keep_alive());
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool bearerMatches(const Request& req, const std::string& key) {
    const auto it = req.find(http::field::authorization);
    if (it == req.end()) return false;
    std::string_view value(it->value().data(), it->value().size());
    constexpr std::string_view kScheme = "bearer ";
    if (value.size() < kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(value[i])) != kScheme[i]) return false;
    }
    return connections::SameKey(value.substr(kScheme.size()), key);
}

}  // namespace

namespace internal {

Response Recover(const Request& req, const std::function<Response()>& fn) {
    std::string what;
    try {
        return fn();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::exception& ex) {
        what = ex.what();
    } catch (...) {
        what = "unknown exception";
    }
    std::string stack = errors::CurrentStack(1);
    if (stack.size() > kCrashStackLimit) stack.resize(kCrashStackLimit);
    std::string body = "PANIC: " + what + "\n" + stack;
    std::fwrite(body.data(), 1, body.size(), stdout);
    std::fflush(stdout);
    return answer(req, http::status::internal_server_error, std::move(body), "text/plain; charset=utf-8");
}

}  // namespace internal

struct DebugHandler::Impl {
    explicit Impl(DebugHandler& h) : handler(h) {
        router.Add("GET", "/events", kEvents);
        router.Add("GET", "/events/:eventid", kEvent);
        router.Add("GET", "/events/:eventid/:entity", kEntity);
        router.Add("GET", "/events/:eventid/:entity/:command", kEntityCommand);
        router.Add("GET", "/connections", kConnections);
        router.Add("GET", "/logfile", kLogfile);
        router.Add("GET", "/version", kVersion);
        router.Add("GET", "/debug/pprof/*cmd", kPprof);
        router.Add("POST", "/debug/pprof/*cmd", kPprof);
    }

    bool servesOthers() const { return !connections::IsLoopbackAddress(handler.options_.address); }

    Response handle(const Request& req) {
        return internal::Recover(req, [&] { return checked(req); });
    }

    Response checked(const Request& req) {
        // A page in a browser may reach a port on this computer: it names its own host.
        if (!servesOthers()) {
            const auto host = req.find(http::field::host);
            if (host != req.end() &&
                !connections::IsLoopbackHost(std::string_view(host->value().data(), host->value().size()))) {
                return answer(req, http::status::forbidden, "host not allowed", "text/plain; charset=utf-8");
            }
        }
        if (servesOthers() && !bearerMatches(req, handler.options_.apiKey)) return unauthorized(req);
        const std::string_view target(req.target().data(), req.target().size());
        std::string path;
        if (!lib::zvweb::router::PercentDecode(target.substr(0, target.find('?')), path) || path.empty() ||
            path.front() != '/') {
            return answer(req, http::status::bad_request, "invalid path", "text/plain; charset=utf-8");
        }
        if (req.method() == http::verb::get || req.method() == http::verb::head) {
            if (auto file = internal::StaticFile(handler.options_.publicDir, path)) {
                return answer(req, http::status::ok, readFile(file->string()), lib::zvweb::mime::ContentType(*file));
            }
        }
        return route(req, path);
    }

    Response unauthorized(const Request& req) {
        Response res = answer(req, http::status::unauthorized, "unauthorized", "text/plain; charset=utf-8");
        res.set(http::field::www_authenticate, "Bearer");
        return res;
    }

    Response route(const Request& req, const std::string& path) {
        const std::string_view method(req.method_string().data(), req.method_string().size());
        Match m = router.Find(method, path);
        switch (m.kind) {
            case Match::kNotFound:
                return answer(req, http::status::not_found, "404 page not found", "text/plain; charset=utf-8");
            case Match::kRedirect: {
                Response res = answer(req,
                                      req.method() == http::verb::get ? http::status::moved_permanently
                                                                      : http::status::permanent_redirect,
                                      "");
                const std::string_view target(req.target().data(), req.target().size());
                const auto q = target.find('?');
                res.set(http::field::location,
                        lib::zvweb::router::EscapePath(m.location) +
                            std::string(q == std::string_view::npos ? std::string_view() : target.substr(q)));
                return res;
            }
            case Match::kMethodNotAllowed: {
                Response res =
                    answer(req, http::status::method_not_allowed, "Method Not Allowed", "text/plain; charset=utf-8");
                res.set(http::field::allow, m.allow);
                return res;
            }
            case Match::kOptions: {
                Response res = answer(req, http::status::ok, "");
                res.set(http::field::allow, m.allow);
                return res;
            }
            case Match::kFound:
                break;
        }
        switch (m.route) {
            case kEvents:
                return events(req);
            case kEvent:
                return event(req, m);
            case kEntity:
            case kEntityCommand:
                return entity(req, m);
            case kConnections: {
                std::string out = "[";
                for (const auto& c : handler.connections_.GetConnections()) {
                    if (out.size() > 1) out += ',';
                    out += c.MarshalJSON();
                }
                out += ']';
                return answer(req, http::status::ok, std::move(out), "application/json");
            }
            case kLogfile:
                return answer(
                    req, http::status::ok,
                    handler.options_.logFileName.empty() ? std::string() : readFile(handler.options_.logFileName),
                    "text/plain");
            case kVersion:
                return answer(req, http::status::ok, handler.options_.version);
            default:
                break;
        }
        const std::string_view target(req.target().data(), req.target().size());
        const auto q = target.find('?');
        auto page = lib::zvweb::zvpproof::Profile(
            {.cmd = m.Param("cmd"),
             .post = req.method() == http::verb::post,
             .query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1),
             .body = req.body()},
            handler.stopped_.get_token());
        return answer(req, http::int_to_status(unsigned(page.status)), std::move(page.body), page.contentType);
    }

    Response events(const Request& req) {
        std::string out = "[";
        for (const auto& ev : handler.registry_.GetEvents()) {
            auto json = ev->MarshalJSON();
            // One event without open file leaves the whole list unanswered.
            if (!json) return answer(req, http::status::ok, "", "application/json");
            if (out.size() > 1) out += ',';
            out += *json;
        }
        out += ']';
        return answer(req, http::status::ok, std::move(out), "application/json");
    }

    Response event(const Request& req, const Match& m) {
        auto ev = handler.registry_.GetEvent("", m.Param("eventid"));
        if (!ev) return answer(req, http::status::not_found, "event not found");
        auto json = ev->MarshalJSON();
        if (!json) return answer(req, http::status::internal_server_error, "Marshalling event failed");
        return answer(req, http::status::ok, std::move(*json), "application/json");
    }

    Response entity(const Request& req, const Match& m) {
        // API paths change the event (deletes too): never without the key, even from this computer.
        if (!bearerMatches(req, handler.options_.apiKey)) return unauthorized(req);
        auto ev = handler.registry_.GetEvent("", m.Param("eventid"));
        if (!ev) return answer(req, http::status::not_found, "event not found");
        QELJob job{.ID = lib::qelbase::job::NextJobID(),
                   .Category = 21,
                   .SubCategory = 1,
                   .Param = {std::string(m.Param("entity")) + "/" + std::string(m.Param("command"))},
                   .ReceptionTime = lib::qelbase::job::Clock::now()};
        const JobResult result = ev->ProcessJob(job);
        if (!result.Data.empty()) return answer(req, http::status::ok, result.Data);
        return answer(req, http::status::ok, std::to_string(result.Result));
    }

    DebugHandler& handler;
    lib::zvweb::router::Router router;
};

DebugHandler::DebugHandler(DebugOptions options, connections::Connections& connections, events::Registry& registry)
    : options_(std::move(options)),
      connections_(connections),
      registry_(registry),
      impl_(std::make_unique<Impl>(*this)) {}

DebugHandler::~DebugHandler() {
    Stop();
    http_.reset();  // waits for the requests in flight
}

namespace {

// Hands one exchange of the HTTP server to the debug interface's own request and answer types.
void serveExchange(DebugHandler::Impl& impl, lib::zvweb::httpserver::ResponseWriter& w,
                   lib::zvweb::httpserver::Request& r) {
    Request req{http::string_to_verb(r.method), r.target, unsigned(r.version)};
    if (req.method() == http::verb::unknown) req.method_string(r.method);
    for (const auto& [k, v] : r.header.Fields()) req.insert(k, v);
    if (r.body != nullptr) {
        char buf[16 * 1024];
        for (;;) {
            auto n = r.body->Read(buf);
            if (!n) {
                w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
                w.WriteHeader(int(errors::No(n.error()) == 413 ? 413 : 400));
                (void)w.Write(n.error().Text());
                return;
            }
            if (*n == 0) break;
            req.body().append(buf, *n);
        }
    }
    req.keep_alive(r.keepAlive);
    Response res = impl.handle(req);
    for (const auto& f : res) {
        w.Headers().Add(std::string_view(f.name_string().data(), f.name_string().size()),
                        std::string_view(f.value().data(), f.value().size()));
    }
    w.WriteHeader(int(res.result_int()));
    (void)w.Write(res.body());
}

}  // namespace

Result<void> DebugHandler::Listen() {
    auto refuse = [&](std::string why) -> Result<void> {
        return std::unexpected(
            errors::New(std::move(why), errors::Msg{"Can't listen on debug port " + std::to_string(options_.port)}));
    };
    if (!connections::IsLoopbackAddress(options_.address) && options_.apiKey.empty()) {
        return refuse("serving other computers needs a key");
    }
    auto server = std::make_unique<lib::zvweb::httpserver::Server>(
        lib::zvweb::httpserver::Options{
            .address = options_.address, .port = options_.port, .name = "DebugHandler.serve"},
        [impl = impl_.get()](auto& w, auto& r) { serveExchange(*impl, w, r); });
    if (auto r = server->Listen(); !r) return refuse(r.error().Text());
    port_ = server->Port();
    http_ = std::move(server);
    return {};
}

Result<void> DebugHandler::Run() {
    if (!http_) return {};
    return http_->Run();
}

void DebugHandler::Stop() {
    stopped_.request_stop();
    if (http_) http_->Close();
}

}  // namespace qelserver::server
