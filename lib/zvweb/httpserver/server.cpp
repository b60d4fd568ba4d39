// server: the HTTP server's life and its connections' road through it: Listen and Run (the accept
// loop, the cap on connections and on those of one address, TLS and its protocols), one exchange on
// a pool thread (exchangeOn: parse the header, refuse what is framed ambiguously, run the handler with
// the request's body and answer writer), and a connection's hand-offs between the waiter, the pool and
// the pacer (serve, wait, finish), then Shutdown and Close.
//
// The rest of the server is in internal/, one concern a pair:
//   conn        one connection's state between and during exchanges
//   request     reading a header and gathering a body before a handler runs
//   waiter      the connections that wait for a request, without a thread
//   fdstream    the descriptor as the blocking stream Beast reads and writes, within time limits
//   socketbody  a request's body as the handler reads it
//   socketwriter an answer as the handler writes it; what a slow client leaves goes to the pacer
//   pacer       the I/O thread that sends the rest of slow answers and dripped ones
//   watcher     ends a request's stop when its client leaves
//   link, tlssession  raw reads and writes, through a TLS session held in memory
//   pace, budget, chunkscanner, answers, wakeup  limits, byte budgets and small pieces
// header.cpp holds Header, refusals.cpp the refusal log lines.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "eventmodel/record/record.h"
#include "lib/helpers/pool/growing.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/internal/answers.h"
#include "lib/zvweb/httpserver/internal/budget.h"
#include "lib/zvweb/httpserver/internal/conn.h"
#include "lib/zvweb/httpserver/internal/link.h"
#include "lib/zvweb/httpserver/internal/pacer.h"
#include "lib/zvweb/httpserver/internal/request.h"
#include "lib/zvweb/httpserver/internal/socketbody.h"
#include "lib/zvweb/httpserver/internal/socketwriter.h"
#include "lib/zvweb/httpserver/internal/tlssession.h"
#include "lib/zvweb/httpserver/internal/waiter.h"
#include "lib/zvweb/httpserver/internal/watcher.h"

namespace lib::zvweb::httpserver {

namespace errors = lib::log::errors;
using eventmodel::record::EqualFoldASCII;
namespace http = boost::beast::http;
namespace asio = boost::asio;

namespace {

std::string peerAddress(int fd) {
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return {};
    char host[INET6_ADDRSTRLEN] = {};
    if (sa.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(sa);
        ::inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
        ::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(a.sin6_port));
    }
    ::inet_ntop(AF_INET6, &a.sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(a.sin6_port));
}

}  // namespace

using internal::Conn;
using internal::FdStream;
using internal::Parser;
using internal::plainAnswer;
using internal::SocketBody;
using internal::SocketWriter;
using internal::TLSSession;

struct Server::Impl {
    Impl(Options o, Handler h) : options(std::move(o)), handler(std::move(h)) {}

    enum class Next { kAgain, kClose, kHandedOver, kHeld };
    // Serves the connection's exchanges on a pool thread while whole headers are at hand, then
    // puts it back to wait, or closes it.
    void serve(Conn* conn);
    // Puts the connection back to wait for its next request, or closes it once the server stops;
    // fresh: the last request is done with (else what is at hand of the next was looked at).
    void wait(Conn* conn, bool fresh = true);
    // Forgets and closes the connection.
    void finish(Conn* conn, bool shutdown);
    // Readies a new connection's socket.
    void open(Conn& conn);

    // Closes the listener; called under mu.
    void stopAccepting() {
        stopped = true;
        if (const int lfd = listener.exchange(-1); lfd >= 0) {
            ::shutdown(lfd, SHUT_RDWR);
            ::close(lfd);
        }
    }

    // Turns away a connection just accepted beyond what the server takes, and closes it: a plain one
    // is answered 503; a TLS one, whose client has no session to read an answer with yet, is closed
    // without a byte, a clean end its TLS library reports as such.
    void refuseAtAccept(int fd) const {
        if (tls) {
            drainUnread(fd);
            ::shutdown(fd, SHUT_WR);
        } else {
            refuse(fd, "503 Service Unavailable: too many connections");
        }
        ::close(fd);
    }
    // Reads what the client sent already: unread bytes would turn the close into a reset, which can
    // cost the client the answer.
    static void drainUnread(int fd) {
        char scratch[4096];
        for (int i = 0; i < 16 && ::recv(fd, scratch, sizeof scratch, MSG_DONTWAIT) > 0; ++i) {
        }
    }
    // Answers a connection beyond what the server takes (or one it cannot serve now) 503 without
    // waiting for the client; the caller closes it.
    // conn: the connection of the descriptor, once it has one (its TLS session seals the answer).
    static void refuse(int fd, std::string_view why, Conn* conn = nullptr);

    // Returns whether a new connection from the address may open now (under mu), and counts it.
    bool admit(Conn& c) {
        const std::size_t open = live.size() + std::size_t(heldLinks.load());
        if (open >= maxConnections) return false;
        if (c.loopback) return true;
        // The network leaves the loopback reserve free, and one address no more than its share.
        if (open + loopbackReserve >= maxConnections) return false;
        int& mine = perAddress[c.address];
        if (std::size_t(mine) >= maxPerAddress) {
            if (mine == 0) perAddress.erase(c.address);
            return false;
        }
        ++mine;
        return true;
    }

    Options options;
    std::size_t maxConnections = 0, maxPerAddress = 0, loopbackReserve = 0;
    std::map<std::string, int, std::less<>> perAddress;  // open connections of each network address
    std::atomic<int> heldLinks{0};                       // taken-over links: each holds one more descriptor
    std::unique_ptr<asio::ssl::context> tls;
    std::string alpnWire;  // the offered protocols, each after its length byte
    Handler handler;
    std::atomic<int> listener{-1};
    std::atomic<bool> stopped{false};
    mutable std::mutex mu;
    std::condition_variable cv;
    // Before the connections: a connection gives its spool's share back when it goes.
    internal::Spooler spooler{options.spoolBodyBytes, options.spoolTotalBytes};
    internal::Budget answerBudget{options.answerBufferTotalBytes};
    std::map<int, std::unique_ptr<Conn>> live;
    internal::Watcher watcher;
    internal::Pacer pacer{[this](Conn* c, bool keep) {
        c->EndAnswer();
        keep && !stopped ? wait(c) : finish(c, true);
    }};
    internal::Waiter waiter{options, spooler, [this](Conn* c) { finish(c, true); }};
    // The handler threads: each waits in the waiter for any connection's request and serves it.
    // Handlers are synchronous and may wait long (jobs, long polls): one more thread starts when the
    // last waiting one takes a request, up to the pool's size; requests beyond wait, in the order they
    // came, for a thread to come back; a thread that waited a few seconds in vain ends (the last stays).
    // Of the idle ones, a few wait in the waiter (many threads on one epoll set contend for its
    // locks); the others sleep until the last waiting one takes a request.
    const std::size_t maxLoops = options.handlerThreads > 0 ? options.handlerThreads : kDefaultHandlerThreads;
    const std::size_t maxWaitingLoops = std::max<std::size_t>(2, std::thread::hardware_concurrency() / 2);
    std::mutex loopMu;
    std::condition_variable loopNeeded;
    std::size_t loops = 0, waitingLoops = 0, sleepingLoops = 0;
    lib::helpers::pool::GrowingPool workers{std::chrono::seconds(5), maxLoops};
    // Upgraded links (WebSockets) may hold their thread for their life (presenters; a held link, as a
    // trigger socket's, returns at once): they get threads of their own, bounded apart, so that open
    // sockets never leave the plain requests waiting for a thread.
    const std::size_t maxUpgrades = options.upgradeThreads > 0 ? options.upgradeThreads : kDefaultHandlerThreads;
    std::atomic<std::size_t> upgrading{0};
    lib::helpers::pool::GrowingPool upgrades{std::chrono::seconds(5), maxUpgrades};
    // Requests whose body is too long to gather are read by their handler, on at most this share of
    // the threads, so that slow ones cannot take them all.
    const std::size_t maxStreamedBodies = std::max<std::size_t>(1, maxLoops / 4);
    std::atomic<std::size_t> streamedBodies{0};

    // Starts one more handler thread; false when the system makes none.
    bool startLoop() {
        {
            std::lock_guard lock(loopMu);
            ++loops;
            ++waitingLoops;
        }
        if (workers.Post([this] { loop(); })) return true;
        std::lock_guard lock(loopMu);
        --loops;
        --waitingLoops;
        return false;
    }
    // A handler thread: serves the requests it finds whole, one connection at a time.
    void loop() {
        constexpr auto kIdleEnd = std::chrono::seconds(5);
        for (;;) {
            Conn* c = waiter.Next(kIdleEnd);
            bool more = false;
            {
                std::lock_guard lock(loopMu);
                --waitingLoops;
                if (c == nullptr) {
                    if (waiter.Stopping() || loops > 1) {
                        --loops;
                        if (waitingLoops == 0 && sleepingLoops > 0) loopNeeded.notify_one();
                        return;
                    }
                    ++waitingLoops;
                    continue;
                }
                if (waitingLoops == 0) {
                    if (sleepingLoops > 0)
                        loopNeeded.notify_one();
                    else
                        more = loops < maxLoops;
                }
            }
            if (more) (void)startLoop();  // refused: the requests wait for the threads there are
            dispatch(c);
            std::unique_lock lock(loopMu);
            if (waitingLoops >= maxWaitingLoops) {
                ++sleepingLoops;
                const bool needed =
                    loopNeeded.wait_for(lock, kIdleEnd, [&] { return waitingLoops == 0 || waiter.Stopping(); });
                --sleepingLoops;
                if (!needed || waiter.Stopping()) {
                    --loops;
                    return;
                }
            }
            ++waitingLoops;
        }
    }
    // Ends the handler threads once the waiter stopped.
    void endLoops() {
        waiter.Stop();
        std::lock_guard lock(loopMu);
        loopNeeded.notify_all();
    }
    // Serves a connection whose request is at hand on this thread; an upgrade goes to a thread of its own.
    void dispatch(Conn* c) {
        // Hijack refuses a TLS link: its handshake is a plain request.
        const bool handshake = !c->tls && c->headerEnd != 0 && internal::webSocketHandshake(*c) && upgradesAt(*c);
        if (!handshake) {
            if (c->plan != internal::BodyPlan::kHandler) return serve(c);
            if (streamedBodies.fetch_add(1) < maxStreamedBodies) {
                serve(c);
                streamedBodies.fetch_sub(1);
                return;
            }
            streamedBodies.fetch_sub(1);
            return refuseNow(c, "too many long bodies at once");
        }
        if (upgrading.fetch_add(1) < maxUpgrades && upgrades.Post([this, c] {
                serve(c);
                upgrading.fetch_sub(1);
            })) {
            return;
        }
        upgrading.fetch_sub(1);
        refuseNow(c, "no thread for the request");
    }
    // Returns whether the handshake's route upgrades.
    bool upgradesAt(const Conn& c) const {
        if (!options.upgradeRoute) return true;
        const auto [method, path] = internal::requestLine(c);
        return options.upgradeRoute(method, path);
    }
    void refuseNow(Conn* c, std::string_view why) {
        LogRefusal(c->peer, 503, why);
        refuse(c->fd, {}, c);
        finish(c, false);
    }
};

namespace {

// Returns the connections a server takes by default: half the descriptors the process may open, so
// that its handlers (event files, the event server's links) keep the other half.
std::size_t defaultMaxConnections() {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 512;
    const rlim_t cur = l.rlim_cur == RLIM_INFINITY ? rlim_t(1) << 20 : std::min<rlim_t>(l.rlim_cur, rlim_t(1) << 20);
    return std::max<std::size_t>(16, std::size_t(cur / 2));
}

}  // namespace

std::size_t RaiseDescriptorLimit() {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return 0;
    const rlim_t want = l.rlim_max == RLIM_INFINITY ? 65536 : std::min<rlim_t>(l.rlim_max, 65536);
    if (l.rlim_cur != RLIM_INFINITY && l.rlim_cur < want) {
        l.rlim_cur = want;
        if (::setrlimit(RLIMIT_NOFILE, &l) != 0) (void)::getrlimit(RLIMIT_NOFILE, &l);
    }
    return std::size_t(l.rlim_cur);
}

Server::Server(Options options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {
    Impl& s = *impl_;
    s.maxConnections = s.options.maxConnections > 0 ? std::size_t(s.options.maxConnections) : defaultMaxConnections();
    s.maxPerAddress = s.options.maxConnectionsPerAddress > 0 ? std::size_t(s.options.maxConnectionsPerAddress)
                                                             : std::max<std::size_t>(1, s.maxConnections / 4);
    s.loopbackReserve = s.options.loopbackReserve > 0 ? std::size_t(s.options.loopbackReserve)
                                                      : std::max<std::size_t>(8, s.maxConnections / 16);
    s.loopbackReserve = std::min(s.loopbackReserve, s.maxConnections / 2);
}

Server::~Server() {
    Close();
    {
        // The handler threads close what is left.
        std::unique_lock lock(impl_->mu);
        impl_->cv.wait(lock, [&] { return impl_->live.empty(); });
    }
    impl_->endLoops();
}

namespace {

// Offers the first of the server's protocols that the client asks for; none in common: no ALPN.
int selectALPN(SSL*, const unsigned char** out, unsigned char* outLen, const unsigned char* in, unsigned inLen,
               void* arg) {
    const auto& wire = *static_cast<const std::string*>(arg);
    unsigned char* chosen = nullptr;
    const int r = SSL_select_next_proto(&chosen, outLen, reinterpret_cast<const unsigned char*>(wire.data()),
                                        unsigned(wire.size()), in, inLen);
    if (r != OPENSSL_NPN_NEGOTIATED) return SSL_TLSEXT_ERR_NOACK;
    *out = chosen;
    return SSL_TLSEXT_ERR_OK;
}

}  // namespace

Result<void> Server::Listen() {
    if (const auto& t = impl_->options.tls; t && !impl_->tls) {
        auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        boost::system::error_code ec;
        ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                         asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
        ctx->use_certificate_chain(asio::buffer(t->certChainPEM), ec);
        if (!ec) ctx->use_private_key(asio::buffer(t->keyPEM), asio::ssl::context::pem, ec);
        if (ec) return std::unexpected(errors::New("tls certificate: " + ec.message()));
        for (const auto& p : t->alpn) {
            if (p.empty() || p.size() > 255) return std::unexpected(errors::New("tls: bad application protocol name"));
            impl_->alpnWire += char(p.size());
            impl_->alpnWire += p;
        }
        if (!impl_->alpnWire.empty()) SSL_CTX_set_alpn_select_cb(ctx->native_handle(), selectALPN, &impl_->alpnWire);
        // An idle link keeps no record buffers.
        SSL_CTX_set_mode(ctx->native_handle(), SSL_MODE_RELEASE_BUFFERS);
        impl_->tls = std::move(ctx);
    }
    const std::string address = impl_->options.address == "localhost" ? "127.0.0.1" : impl_->options.address;
    sockaddr_storage sa{};
    socklen_t len = 0;
    int family = AF_INET;
    const int port = impl_->options.port;
    if (auto* a4 = reinterpret_cast<sockaddr_in*>(&sa); inet_pton(AF_INET, address.c_str(), &a4->sin_addr) == 1) {
        a4->sin_family = AF_INET;
        a4->sin_port = htons(std::uint16_t(port));
        len = sizeof(sockaddr_in);
    } else if (auto* a6 = reinterpret_cast<sockaddr_in6*>(&sa);
               inet_pton(AF_INET6, address.c_str(), &a6->sin6_addr) == 1) {
        family = AF_INET6;
        a6->sin6_family = AF_INET6;
        a6->sin6_port = htons(std::uint16_t(port));
        len = sizeof(sockaddr_in6);
    } else {
        return std::unexpected(errors::New("not an address: " + impl_->options.address));
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return std::unexpected(errors::FromErrno(errno, "socket"));
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(fd, 128) != 0) {
        const int e = errno;
        ::close(fd);
        return std::unexpected(errors::FromErrno(e, "listen tcp " + address + ":" + std::to_string(port)));
    }
    sockaddr_storage bound{};
    socklen_t blen = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(bound).sin_port
                                    : reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
    impl_->listener = fd;
    return {};
}

Result<void> Server::Run() {
    Impl& s = *impl_;
    bool started;
    {
        std::lock_guard lock(s.loopMu);
        started = s.loops > 0;
    }
    if (!started && !s.startLoop())
        return std::unexpected(errors::New(s.options.name + ": no thread for the handlers"));
    std::chrono::milliseconds pause{5};
    // Kept for the moment descriptors run out: let go, it takes one more client, who is told so.
    int spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    struct CloseSpare {
        int& fd;
        ~CloseSpare() {
            if (fd >= 0) ::close(fd);
        }
    } closeSpare{spare};
    for (;;) {
        const int lfd = s.listener.load();
        if (lfd < 0 || s.stopped) return {};
        const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            const int e = errno;
            if (s.stopped) return {};
            if (e == EINTR || e == ECONNABORTED) continue;
            if ((e == EMFILE || e == ENFILE) && spare >= 0) {
                ::close(spare);
                if (const int late = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK); late >= 0) {
                    LogRefusal(peerAddress(late), 503, "out of descriptors");
                    s.refuseAtAccept(late);
                }
                spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                continue;
            }
            // Out of descriptors or memory passes; wait a little longer each time.
            if (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM) {
                std::this_thread::sleep_for(pause);
                pause = std::min(pause * 2, std::chrono::milliseconds(1000));
                if (spare < 0) spare = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
                continue;
            }
            return std::unexpected(errors::FromErrno(e, s.options.name + " accept"));
        }
        pause = std::chrono::milliseconds(5);
        auto conn = std::make_unique<Conn>();
        conn->fd = fd;
        if (s.tls) {
            conn->tls = std::make_unique<TLSSession>(s.tls->native_handle());
            if (!conn->tls->Valid()) {
                ::close(fd);
                continue;
            }
        }
        s.open(*conn);
        Conn* c = conn.get();
        bool admitted;
        {
            std::lock_guard lock(s.mu);
            if (s.stopped) {
                conn.reset();
                ::close(fd);
                return {};
            }
            admitted = s.admit(*c);
            if (admitted) s.live[fd] = std::move(conn);
        }
        if (!admitted) {
            LogRefusal(c->peer, 503, "too many connections");
            conn.reset();
            s.refuseAtAccept(fd);
            continue;
        }
        // A new connection's first header has the limit from now.
        c->headerStarted = true;
        c->deadline = std::chrono::steady_clock::now() + s.options.headerTimeout;
        s.waiter.Add(c);
    }
}

void Server::Impl::refuse(int fd, std::string_view text, Conn* conn) {
    drainUnread(fd);
    if (text.empty()) text = "503 Service Unavailable";
    const std::string out = plainAnswer(503, text, "Retry-After: 5\r\n");
    if (conn != nullptr)
        internal::sendNow(*conn, out);
    else
        (void)!::send(fd, out.data(), out.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
}

namespace {

template <class Stream>
void answerPlain(Stream& socket, int status, std::string_view text) {
    const std::string out = plainAnswer(status, text);
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(out), ec);
}

// Returns the status and reason of a request whose header frames it ambiguously: two Host fields
// (which one names the site?), a transfer coding other than chunked (its body's end is unknown).
std::optional<std::pair<int, std::string_view>> framingRefusal(const http::request_header<>& msg) {
    if (msg.count(http::field::host) > 1) return std::pair{400, std::string_view("Bad Request: more than one Host")};
    int codings = 0;
    bool known = true;
    for (const auto& f : msg) {
        if (f.name() != http::field::transfer_encoding) continue;
        internal::eachToken(std::string_view(f.value().data(), f.value().size()), [&](std::string_view token) {
            if (token.empty()) return true;
            ++codings;
            if (!EqualFoldASCII(token, "chunked")) known = false;
            return true;
        });
    }
    if (!known || codings > 1) return std::pair{501, std::string_view("Not Implemented: transfer coding")};
    return std::nullopt;
}

// Serves one request of the link.
template <class Stream>
Server::Impl::Next exchangeOn(Server::Impl& s, Conn& conn, Stream& socket) {
    using Next = Server::Impl::Next;
    const auto& options = s.options;
    const auto& stopped = s.stopped;
    auto& watcher = s.watcher;
    auto& pacer = s.pacer;
    auto& handler = s.handler;
    auto& buffer = conn.buffer;
    boost::system::error_code ec;
    if (stopped) return Next::kClose;
    auto& link = socket;
    link.SetLimit(options.bodyTimeout);
    Parser parser;
    parser.header_limit(std::uint32_t(std::min<std::size_t>(options.maxHeaderBytes, UINT32_MAX)));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // the body reader keeps the cap
    bool fieldTooLarge = false;
    try {
        http::read_header(socket, buffer, parser, ec);
    } catch (const std::length_error&) {
        // The header store holds a name or value up to 64 KiB; a longer one under the header cap
        // is refused as any too large header is.
        fieldTooLarge = true;
    }
    if (ec == http::error::need_buffer && parser.is_header_done()) ec = {};
    if (fieldTooLarge || ec == http::error::header_limit) {
        LogRefusal(conn.peer, 431, "request header too large");
        answerPlain(socket, 431, "431 Request Header Fields Too Large");
        return Next::kClose;
    }
    if (ec) {
        // A malformed request is answered; a link that ended or broke is not.
        if (ec.category() == make_error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            LogRefusal(conn.peer, 400, "malformed request: " + ec.message());
            answerPlain(
                socket, 400,
                ec == http::error::bad_line_ending ? "400 Bad Request: lines must end in CR LF" : "400 Bad Request");
        }
        return Next::kClose;
    }
    if (stopped) return Next::kClose;
    conn.idle = false;
    if (const auto refusal = framingRefusal(parser.get())) {
        LogRefusal(conn.peer, refusal->first, refusal->second);
        answerPlain(socket, refusal->first, std::to_string(refusal->first) + " " + std::string(refusal->second));
        return Next::kClose;
    }
    const auto& msg = parser.get();
    Request req;
    req.method.assign(msg.method_string().data(), msg.method_string().size());
    req.target.assign(msg.target().data(), msg.target().size());
    const auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    if (q != std::string::npos) req.rawQuery = req.target.substr(q + 1);
    req.version = int(msg.version());
    req.keepAlive = msg.keep_alive();
    for (const auto& f : msg) {
        req.header.Add(std::string_view(f.name_string().data(), f.name_string().size()),
                       std::string_view(f.value().data(), f.value().size()));
    }
    req.remoteAddr = conn.peer;
    req.tls = conn.tls != nullptr;
    req.maxBodyBytes = options.maxBodyBytes;
    const bool hasBody = !parser.is_done();
    if (auto n = parser.content_length())
        req.contentLength = std::int64_t(*n);
    else
        req.contentLength = hasBody ? -1 : 0;
    {
        // The connection's stop serves its exchanges one after another: it ends only when the client
        // leaves or the server closes, which ends the connection too.
        std::lock_guard lock(conn.stopMu);
        req.stop = conn.stop.get_token();
        if (stopped) conn.stop.request_stop();
    }
    conn.answerPace.Reset(options.answerLimits, options.bodyTimeout);
    link.SetPaces(&conn.bodyPace, &conn.answerPace);
    SocketBody body(socket, buffer, parser, req, conn.continued);
    if (hasBody) req.body = &body;
    // What a slow client does not take is left to the I/O side.
    SocketWriter writer(socket, req, options.name, conn, options.answerBufferBytes);
    writer.SetHold([&s, &conn] {
        if (!conn.held) {
            // The link holds two descriptors now: the taker's copy and the connection's own.
            s.heldLinks.fetch_add(1);
            conn.held = std::shared_ptr<void>(&conn, [&s](void* c) {
                s.heldLinks.fetch_sub(1);
                s.finish(static_cast<Conn*>(c), false);
            });
        }
        return conn.held;
    });
    watcher.Watch(&conn);
    bool crashed = true;
    lib::helpers::rpanic::Handler(options.name, [&] {
        handler(writer, req);
        crashed = false;
    });
    // The link is its taker's now, also after a crash: it ends the connection when done with it.
    if (conn.held) return Next::kHeld;
    if (crashed) {
        if (writer.Started()) {
            writer.Abort();
            return Next::kClose;
        }
        writer.Headers().Clear();
        writer.Headers().Set("Content-Type", "text/plain; charset=utf-8");
        writer.WriteHeader(500);
        (void)writer.Write("Internal Server Error");
    }
    if (!crashed) {
        if (auto drip = writer.TakeDrip()) {
            // The pacer has the connection from here on, and closes it at the answer's end.
            drip->conn = &conn;
            pacer.Add(std::move(*drip));
            return Next::kHandedOver;
        }
    }
    const bool reusable = writer.Finish();
    const bool again = reusable && req.keepAlive && (!hasBody || body.Drain());
    if (writer.Broken()) return Next::kClose;
    if (!conn.outgoing.empty()) {
        // The client takes the answer slowly: the pacer sends the rest, then the connection goes on.
        conn.againAfterFlush = again && !stopped;
        internal::Pacer::Entry rest;
        rest.conn = &conn;
        rest.pending = std::exchange(conn.outgoing, {});
        pacer.Add(std::move(rest));
        return Next::kHandedOver;
    }
    return again ? Next::kAgain : Next::kClose;
}

}  // namespace

void Server::Impl::open(Conn& conn) {
    const int on = 1;
    ::setsockopt(conn.fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    conn.peer = peerAddress(conn.fd);
    conn.answers = &answerBudget;
    conn.address = conn.peer.substr(0, conn.peer.rfind(':'));
    if (conn.address.starts_with('[')) conn.address = conn.address.substr(1, conn.address.size() - 2);
    conn.loopback = conn.address.starts_with("127.") || conn.address == "::1";
}

void Server::Impl::finish(Conn* conn, bool shutdown) {
    const int fd = conn->fd;
    waiter.Forget(conn);
    watcher.Remove(conn);
    if (shutdown) ::shutdown(fd, SHUT_RDWR);
    std::lock_guard lock(mu);
    if (!conn->loopback) {
        if (auto it = perAddress.find(conn->address); it != perAddress.end() && --it->second <= 0) perAddress.erase(it);
    }
    { std::lock_guard armed(conn->armMu); }  // the thread that armed it last is done with it
    // Closed under the lock: Close shuts down only descriptors that are still the connections'.
    if (auto it = live.find(fd); it != live.end()) live.erase(it);
    ::close(fd);
    cv.notify_all();
}

void Server::Impl::wait(Conn* conn, bool fresh) {
    if (stopped) {
        finish(conn, true);
        return;
    }
    if (fresh) internal::rescan(*conn);
    if (conn->headerEnd != 0) {
        conn->deadline = conn->bodyPace.Expiry();  // a body begun keeps its limits
    } else if (conn->buffer.size() > 0) {
        conn->headerStarted = true;
        conn->deadline = std::chrono::steady_clock::now() + options.headerTimeout;
    } else {
        conn->headerStarted = false;
        conn->deadline = options.idleTimeout.count() > 0 ? std::chrono::steady_clock::now() + options.idleTimeout
                                                         : std::chrono::steady_clock::time_point::max();
    }
    waiter.Add(conn);
}

void Server::Impl::serve(Conn* conn) {
    Next next = Next::kClose;
    lib::helpers::rpanic::Handler(options.name, [&] {
        FdStream link(*conn, options.bodyTimeout);
        for (;;) {
            next = exchangeOn(*this, *conn, link);
            if (next != Next::kAgain || stopped) break;
            internal::rescan(*conn);
            // A request at hand already (pipelined, or sent while the answer went out) is served on
            // this thread; otherwise the connection waits for its next one without a thread, at once.
            const internal::Arrived a = internal::readArrived(*conn, options, spooler);
            if (!a.serve) {
                if (!a.open) next = Next::kClose;
                break;  // a request begun goes to the waiter, which keeps its time limits
            }
        }
    });
    if (next == Next::kHeld) {
        // The last hold finishes the connection: this one, unless the link's taker still has one.
        watcher.Remove(conn);
        auto held = std::move(conn->held);
        return;
    }
    if (next == Next::kHandedOver) return;  // the pacer's now
    if (next == Next::kAgain && !stopped) {
        wait(conn, false);
    } else {
        finish(conn, next == Next::kClose);
    }
}

bool Server::Shutdown(std::chrono::milliseconds limit) {
    Impl& s = *impl_;
    std::unique_lock lock(s.mu);
    s.stopAccepting();
    for (auto& [fd, c] : s.live) {
        if (c->idle) ::shutdown(fd, SHUT_RDWR);  // the waiter sees the end and closes it
    }
    return s.cv.wait_for(lock, limit, [&] { return s.live.empty(); });
}

void Server::Close() {
    Impl& s = *impl_;
    std::lock_guard lock(s.mu);
    s.pacer.CloseAll();
    s.stopAccepting();
    for (auto& [fd, c] : s.live) {
        {
            std::lock_guard stopLock(c->stopMu);
            c->stop.request_stop();
        }
        ::shutdown(fd, SHUT_RDWR);
    }
}

int Server::OpenConnections() const {
    std::lock_guard lock(impl_->mu);
    return int(impl_->live.size());
}

}  // namespace lib::zvweb::httpserver
