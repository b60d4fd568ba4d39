#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <fstream>
#include <sstream>

#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "qelserver/pkg/server/internal/debugimpl.h"
#include "lib/zvweb/mime/mime.h"
#include "lib/zvweb/router/router.h"
#include "qelserver/pkg/server/internal/pprof.h"
#include "qelserver/pkg/server/internal/static.h"
#include "qelserver/pkg/server/server.h"

namespace qelserver::server {

namespace errors = lib::log::errors;
namespace http = boost::beast::http;
using lib::zvweb::router::Match;
using internal::Request;
using internal::Response;
using lib::qelbase::job::JobResult;
using lib::qelbase::job::QELJob;

namespace {

enum RouteID { kEvents, kEvent, kEntity, kEntityCommand, kConnections, kLogfile, kVersion, kPprof };

Response answer(const Request& req, http::status status, std::string body, std::string_view contentType = {}) {
  Response res{status, req.version()};
  if (!contentType.empty()) res.set(http::field::content_type, boost::beast::string_view(contentType.data(), contentType.size()));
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
      if (host != req.end() && !connections::IsLoopbackHost(std::string_view(host->value().data(), host->value().size()))) {
        return answer(req, http::status::forbidden, "host not allowed", "text/plain; charset=utf-8");
      }
    }
    if (servesOthers() && !bearerMatches(req, handler.options_.apiKey)) return unauthorized(req);
    const std::string_view target(req.target().data(), req.target().size());
    std::string path;
    if (!lib::zvweb::router::PercentDecode(target.substr(0, target.find('?')), path) || path.empty() || path.front() != '/') {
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
        Response res = answer(req, req.method() == http::verb::get ? http::status::moved_permanently
                                                                   : http::status::permanent_redirect, "");
        res.set(http::field::location, m.location);
        return res;
      }
      case Match::kMethodNotAllowed: {
        Response res = answer(req, http::status::method_not_allowed, "Method Not Allowed", "text/plain; charset=utf-8");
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
      case kEvents: return events(req);
      case kEvent: return event(req, m);
      case kEntity:
      case kEntityCommand: return entity(req, m);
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
        return answer(req, http::status::ok,
                      handler.options_.logFileName.empty() ? std::string() : readFile(handler.options_.logFileName),
                      "text/plain");
      case kVersion: return answer(req, http::status::ok, handler.options_.version);
      default: break;
    }
    const std::string_view target(req.target().data(), req.target().size());
    const auto q = target.find('?');
    auto page = internal::Pprof({.cmd = m.Param("cmd"),
                                 .post = req.method() == http::verb::post,
                                 .query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1),
                                 .body = req.body()},
                                handler.stopped_);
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
    : options_(std::move(options)), connections_(connections), registry_(registry), impl_(std::make_unique<Impl>(*this)) {}

DebugHandler::~DebugHandler() {
  Stop();
  std::unique_lock lock(liveMu_);
  liveCv_.wait(lock, [&] { return live_.empty(); });
}

Result<void> DebugHandler::Listen() {
  auto refuse = [&](std::string why) -> Result<void> {
    return std::unexpected(errors::New(std::move(why), errors::Msg{"Can't listen on debug port " + std::to_string(options_.port)}));
  };
  if (!connections::IsLoopbackAddress(options_.address) && options_.apiKey.empty()) {
    return refuse("serving other computers needs a key");
  }
  const std::string address = options_.address == "localhost" ? "127.0.0.1" : options_.address;
  sockaddr_storage sa{};
  socklen_t len = 0;
  int family = AF_INET;
  if (auto* a4 = reinterpret_cast<sockaddr_in*>(&sa); inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(std::uint16_t(options_.port));
    len = sizeof(sockaddr_in);
  } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&sa); inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) == 1) {
    family = AF_INET6;
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(std::uint16_t(options_.port));
    len = sizeof(sockaddr_in6);
  } else {
    return refuse("not an address: " + options_.address);
  }
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return refuse(std::strerror(errno));
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 64) != 0) {
    const std::string why = std::strerror(errno);
    ::close(fd);
    return refuse(why);
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                  : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  listener_ = fd;
  return {};
}

Result<void> DebugHandler::Run() {
  std::chrono::milliseconds pause{5};
  for (;;) {
    const int lfd = listener_.load();
    if (lfd < 0 || stopped_) return {};
    const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      const int e = errno;
      if (stopped_) return {};
      if (e == EINTR || e == ECONNABORTED) continue;
      // Out of descriptors or memory passes; wait a little longer each time.
      if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(1000));
        continue;
      }
      return std::unexpected(errors::FromErrno(e, "debug interface accept"));
    }
    pause = std::chrono::milliseconds(5);
    {
      std::lock_guard lock(liveMu_);
      if (stopped_) {
        ::close(fd);
        return {};
      }
      live_.insert(fd);
    }
    std::thread([this, fd] {
      lib::helpers::rpanic::Handler("DebugHandler.serve", [&] { serve(fd); });
      std::lock_guard lock(liveMu_);
      live_.erase(fd);
      ::close(fd);
      liveCv_.notify_all();
    }).detach();
  }
}

void DebugHandler::serve(int fd) {
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  socket.assign(sa.ss_family == AF_INET6 ? boost::asio::ip::tcp::v6() : boost::asio::ip::tcp::v4(), ::dup(fd), ec);
  if (ec) return;
  boost::beast::flat_buffer buffer;
  for (;;) {
    Request req;
    http::read(socket, buffer, req, ec);
    if (ec) break;
    Response res = impl_->handle(req);
    if (req.method() == http::verb::head) res.body().clear();
    http::write(socket, res, ec);
    if (ec || !res.keep_alive()) break;
  }
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
}

void DebugHandler::Stop() {
  std::lock_guard lock(liveMu_);
  stopped_ = true;
  if (const int lfd = listener_.exchange(-1); lfd >= 0) {
    ::shutdown(lfd, SHUT_RDWR);
    ::close(lfd);
  }
  for (int fd : live_) ::shutdown(fd, SHUT_RDWR);
}

}  // namespace qelserver::server
