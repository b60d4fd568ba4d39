#include "lib/zvweb/websocket/websocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <atomic>
#include <deque>
#include <thread>

namespace lib::zvweb::websocket {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace errors = lib::log::errors;

namespace {

// The browser never needs to send much: any message ends the socket.
constexpr std::size_t kMaxReadMessage = 64 * 1024;
// A close handshake that takes longer is cut off.
constexpr std::chrono::milliseconds kCloseLimit{1000};

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Returns the host and port of a Host value with the scheme's default port left out.
std::string_view withoutDefaultPort(std::string_view hostPort, std::string_view scheme) {
    const std::string_view port = scheme == "https" ? ":443" : ":80";
    if (hostPort.size() > port.size() && hostPort.ends_with(port)) hostPort.remove_suffix(port.size());
    return hostPort;
}

// Returns whether the origin is "<scheme>://<host>[:port]" with a scheme of letters.
bool originParses(std::string_view o) {
    const std::size_t sep = o.find("://");
    if (sep == 0 || sep == std::string_view::npos) return false;
    for (char c : o.substr(0, sep)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')) {
            return false;
        }
    }
    std::string_view host = o.substr(sep + 3);
    if (host.ends_with('/')) host.remove_suffix(1);
    return !host.empty() && host.front() != ':' && host.find_first_of("/?#@ \\") == std::string_view::npos;
}

}  // namespace

bool OriginAllowed(const httpserver::Request& r, std::string_view origin, const std::vector<std::string>& allowed) {
    std::string_view o = origin;
    if (o.ends_with('/')) o.remove_suffix(1);
    for (const auto& a : allowed) {
        std::string_view x = a;
        if (x.ends_with('/')) x.remove_suffix(1);
        if (!x.empty() && equalFold(x, o)) return true;
    }
    const std::size_t sep = o.find("://");
    if (sep == std::string_view::npos) return false;
    std::string scheme(o.substr(0, sep));
    for (char& c : scheme) c = lower(c);
    const std::string_view own =
        r.tls || equalFold(r.header.Get("X-Forwarded-Proto"), "https") ? std::string_view("https") : std::string_view("http");
    if (scheme != own) return false;
    const std::string_view hostPort = o.substr(sep + 3);
    const std::string_view host = r.header.Get("Host");
    if (hostPort.empty() || host.empty() || hostPort.find_first_of("/?#@ ") != std::string_view::npos) return false;
    return equalFold(withoutDefaultPort(hostPort, scheme), withoutDefaultPort(host, scheme));
}

struct Socket::Impl {
    asio::io_context io;
    beast::websocket::stream<asio::ip::tcp::socket> ws{io};
    asio::steady_timer writeTimer{io};
    asio::steady_timer closeTimer{io};
    beast::flat_buffer readBuffer;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    bool closing = false;       // no more messages taken; on the socket's task only
    bool closeStarted = false;  // the close frame is on its way; on the socket's task only
    // Messages to send, the first one being sent; on the socket's task only.
    std::deque<std::pair<std::string, std::chrono::milliseconds>> outgoing;
    std::atomic<std::size_t> pending{0};  // queued and not yet out, counted by the queuing task
    std::atomic<bool> failed{false};
    std::thread thread;

    // Starts sending the first waiting message unless one is on its way; on the socket's task.
    void sendNext() {
        if (outgoing.empty()) {
            if (closing) closeNow();
            return;
        }
        const auto& [text, deadline] = outgoing.front();
        writeTimer.expires_after(deadline);
        writeTimer.async_wait([this](boost::system::error_code ec) {
            if (!ec) fail();  // the send is late: the link goes
        });
        ws.async_write(asio::buffer(text.data(), text.size()), [this](boost::system::error_code ec, std::size_t) {
            writeTimer.cancel();
            if (ec) {
                fail();
                return;
            }
            outgoing.pop_front();
            pending.fetch_sub(1, std::memory_order_relaxed);
            sendNext();
        });
    }
    // Ends the link after a failed send; on the socket's task.
    void fail() {
        failed.store(true, std::memory_order_release);
        closing = closeStarted = true;
        outgoing.clear();
        cut();
    }

    // Ends the link at once; on the socket's task.
    void cut() {
        boost::system::error_code ec;
        auto& s = beast::get_lowest_layer(ws);
        s.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        s.close(ec);
        writeTimer.cancel();
        closeTimer.cancel();
    }
    // Takes no more messages, sends those queued, then the close frame, then ends the link; on the
    // socket's task.
    void close() {
        if (closing) return;
        closing = true;
        if (outgoing.empty()) closeNow();  // else the last send closes
    }
    void closeNow() {
        if (closeStarted) return;
        closeStarted = true;
        if (!ws.is_open()) {
            cut();
            return;
        }
        closeTimer.expires_after(kCloseLimit);
        closeTimer.async_wait([this](boost::system::error_code ec) {
            if (!ec) cut();
        });
        ws.async_close(beast::websocket::close_code::normal, [this](boost::system::error_code) { cut(); });
    }
};

Socket::Socket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->work.emplace(impl_->io.get_executor());
    impl_->thread = std::thread([io = &impl_->io] { io->run(); });
}

Socket::~Socket() {
    Close();
    asio::post(impl_->io, [i = impl_.get()] { i->work.reset(); });
    impl_->thread.join();
}

void Socket::Close() {
    asio::post(impl_->io, [i = impl_.get()] { i->close(); });
}

void Socket::OnFirstMessageOrEnd(std::function<void()> fn) {
    asio::post(impl_->io, [i = impl_.get(), fn = std::move(fn)]() mutable {
        i->ws.async_read(i->readBuffer, [i, fn = std::move(fn)](boost::system::error_code, std::size_t) {
            i->close();
            fn();
        });
    });
}

bool Socket::QueueText(std::string text, std::chrono::milliseconds deadline, std::size_t maxPending) {
    if (impl_->failed.load(std::memory_order_acquire)) return false;
    if (impl_->pending.load(std::memory_order_relaxed) >= maxPending) {
        // The browser has stopped reading: it gets a new socket rather than a gap in its messages.
        asio::post(impl_->io, [i = impl_.get()] { i->fail(); });
        impl_->failed.store(true, std::memory_order_release);
        return false;
    }
    impl_->pending.fetch_add(1, std::memory_order_relaxed);
    asio::post(impl_->io, [i = impl_.get(), text = std::move(text), deadline]() mutable {
        if (i->closing) return;
        i->outgoing.emplace_back(std::move(text), deadline);
        if (i->outgoing.size() == 1) i->sendNext();
    });
    return true;
}

bool Socket::SendFailed() const { return impl_->failed.load(std::memory_order_acquire); }

Result<std::unique_ptr<Socket>> Upgrade(httpserver::ResponseWriter& w, httpserver::Request& r, const UpgradeOptions& o) {
    auto refuse = [&w](int status, std::string_view text) -> Result<std::unique_ptr<Socket>> {
        w.Headers().Set("Content-Type", "text/plain; charset=utf-8");
        w.WriteHeader(status);
        (void)w.Write(text);
        return std::unexpected(errors::New(std::string(text), errors::ErrNo{status}));
    };
    // A page of another site must not ride on the browser's credentials for this one.
    const std::string_view origin = r.header.Get("Origin");
    if (origin.empty() || !(o.anyOrigin ? originParses(origin) : OriginAllowed(r, origin, o.allowedOrigins))) {
        return refuse(403, "Forbidden");
    }

    http::request<http::empty_body> req;
    req.method_string(r.method);
    req.target(r.target);
    req.version(unsigned(r.version));
    for (const auto& [k, v] : r.header.Fields()) req.insert(k, v);
    if (!beast::websocket::is_upgrade(req)) return refuse(400, "Bad Request");

    const int fd = w.Hijack();
    if (fd < 0) return refuse(500, "connection cannot be upgraded");
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    auto impl = std::make_unique<Socket::Impl>();
    boost::system::error_code ec;
    impl->ws.next_layer().assign(sa.ss_family == AF_INET6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, ec);
    if (ec) {
        ::close(fd);
        return std::unexpected(errors::New("websocket: " + ec.message()));
    }
    impl->ws.read_message_max(kMaxReadMessage);
    impl->ws.text(true);
    // Beast answers a handshake it refuses itself (400).
    impl->ws.accept(req, ec);
    if (ec) return std::unexpected(errors::New("websocket handshake: " + ec.message(), errors::ErrNo{400}));
    return std::make_unique<Socket>(std::move(impl));
}

Ended Pump(Socket& s, std::stop_token stop, const PumpOptions& o, const Source& source) {
    // The reader's signal may come after the pump has returned: it owns its stop source.
    auto ended = std::make_shared<std::stop_source>();
    std::stop_callback forward(stop, [ended] { ended->request_stop(); });
    s.OnFirstMessageOrEnd([ended] { ended->request_stop(); });
    Ended how = Ended::kStopped;
    for (;;) {
        if (ended->stop_requested()) break;
        // A fresh wait each turn: the keep-alive goes out only after a quiet interval.
        Pulled p = source(o.now() + o.keepAlive, ended->get_token());
        if (ended->stop_requested()) break;
        if (p.kind == Pulled::kClosed) {
            how = Ended::kSourceClosed;
            break;
        }
        if (!s.QueueText(p.kind == Pulled::kMessage ? std::move(p.text) : o.keepAliveMessage, o.writeDeadline, o.maxPending)) {
            how = Ended::kSendFailed;
            break;
        }
    }
    // A failed send ends the link, and with it the reader: the stop may have come from there.
    if (how == Ended::kStopped && s.SendFailed()) how = Ended::kSendFailed;
    s.Close();
    return how;
}

}  // namespace lib::zvweb::websocket
