#include "lib/zvweb/httpserver/httpserver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "lib/helpers/procinfo.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "lib/zvweb/httpserver/testtls.h"

namespace lib::zvweb::httpserver {
namespace {

using testcurl::Call;

// A server on a free port of 127.0.0.1, serving in a task of its own.
class Served {
public:
    explicit Served(Handler h, Options o = {}) : server_(std::move(o), std::move(h)) {
        if (auto r = server_.Listen(); !r) throw std::runtime_error(r.error().Text());
        run_ = std::jthread([this] { (void)server_.Run(); });
    }
    ~Served() { server_.Close(); }
    std::string URL(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(server_.Port()) + std::string(path);
    }
    Server& Get() { return server_; }

private:
    Server server_;
    std::jthread run_;
};

// Waits for the condition, with a generous limit.
template <class F>
bool eventually(F f) {
    for (int i = 0; i < 2000; ++i) {
        if (f()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return f();
}

TEST(Server, AnswersWithImplicitStatusLengthOrChunks) {
    Served s([](ResponseWriter& w, Request& r) {
        if (r.path == "/small") {
            w.Headers().Set("Content-Type", "text/plain");
            (void)w.Write("hello ");
            (void)w.Write(r.remoteAddr);
        } else if (r.path == "/big") {
            const std::string piece(1000, 'x');
            for (int i = 0; i < 100; ++i) (void)w.Write(piece);
        } else if (r.path == "/status") {
            w.WriteHeader(404);
            w.WriteHeader(500);  // the first one holds
        } else if (r.path == "/length") {
            w.Headers().Set("Content-Length", "3");
            (void)w.Write("abc");
        } else if (r.path == "/echo") {
            std::string body;
            char buf[1000];
            while (auto n = r.body->Read(buf)) {
                if (!*n) break;
                body.append(buf, *n);
            }
            (void)w.Write(r.method + " " + r.rawQuery + " " + std::to_string(body.size()));
        }
    });
    testcurl::Client c;
    auto small = c.Do({.url = s.URL("/small")});
    EXPECT_EQ(small.code, CURLE_OK);
    EXPECT_EQ(small.status, 200);
    EXPECT_TRUE(small.body.starts_with("hello 127.0.0.1:")) << small.body;
    EXPECT_EQ(small.Header("Content-Length"), std::to_string(small.body.size()));
    EXPECT_EQ(small.Header("Transfer-Encoding"), "");

    auto big = c.Do({.url = s.URL("/big")});
    EXPECT_EQ(big.code, CURLE_OK);
    EXPECT_EQ(big.body, std::string(100000, 'x'));
    EXPECT_EQ(big.Header("Transfer-Encoding"), "chunked");
    EXPECT_EQ(big.Header("Content-Length"), "");

    auto status = c.Do({.url = s.URL("/status")});
    EXPECT_EQ(status.status, 404);
    EXPECT_EQ(status.Header("Content-Length"), "0");
    auto length = c.Do({.url = s.URL("/length")});
    EXPECT_EQ(length.body, "abc");
    auto echo = c.Do({.url = s.URL("/echo?a=1"), .method = "POST", .body = std::string(70000, 'b')});
    EXPECT_EQ(echo.body, "POST a=1 70000");
    // Every call went over the one kept connection.
    EXPECT_EQ(s.Get().OpenConnections(), 1);
}

TEST(Server, AbortAfterBytesIsAFailedTransfer) {
    Served s([](ResponseWriter& w, Request& r) {
        w.Headers().Set("Content-Type", "application/json");
        (void)w.Write("[1,2,");
        if (r.path == "/flushed") (void)w.Flush();
        w.Abort();
        EXPECT_FALSE(w.Write("3]"));
    });
    testcurl::Client c;
    for (const char* path : {"/flushed", "/buffered"}) {
        SCOPED_TRACE(path);
        auto r = c.Do({.url = s.URL(path)});
        EXPECT_NE(r.code, CURLE_OK);
        EXPECT_NE(r.body, "[1,2,3]");
    }
}

TEST(Server, BodyCapGives413) {
    Served s(
        [](ResponseWriter& w, Request& r) {
            char buf[512];
            for (;;) {
                auto n = r.body->Read(buf);
                if (!n) {
                    w.WriteHeader(int(lib::log::errors::No(n.error())));
                    (void)w.Write(n.error().Text());
                    return;
                }
                if (*n == 0) break;
            }
            (void)w.Write("ok");
        },
        {.maxBodyBytes = 1000});
    testcurl::Client c;
    auto fits = c.Do({.url = s.URL("/"), .method = "POST", .body = std::string(1000, 'a')});
    EXPECT_EQ(fits.status, 200);
    EXPECT_EQ(fits.body, "ok");
    auto over = c.Do({.url = s.URL("/"), .method = "POST", .body = std::string(5000, 'a')});
    EXPECT_EQ(over.code, CURLE_OK);
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, "request body too large");
    auto chunked = c.Do({.url = s.URL("/"),
                         .method = "POST",
                         .body = std::string(3000, 'a'),
                         .headers = {"Transfer-Encoding: chunked"}});
    EXPECT_EQ(chunked.status, 413);
}

TEST(Server, HeaderValuesWithLineBreaksAreNotSent) {
    Served s([](ResponseWriter& w, Request&) {
        w.Headers().Set("Set-Cookie", "lang=de\r\nX-Injected: 1");
        w.Headers().Set("X-Nul", std::string("a\0b", 3));
        w.Headers().Set("X-Fine", "yes");
        (void)w.Write("x");
    });
    testcurl::Client c;
    auto r = c.Do({.url = s.URL("/")});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.Header("X-Fine"), "yes");
    EXPECT_EQ(r.headers.find("Injected"), std::string::npos) << r.headers;
    EXPECT_EQ(r.headers.find("Set-Cookie"), std::string::npos);
    EXPECT_EQ(r.headers.find("X-Nul"), std::string::npos);
}

TEST(Server, ClientLeavingEndsTheStopToken) {
    std::atomic<bool> ended{false};
    Served s([&](ResponseWriter& w, Request& r) {
        if (r.path == "/quick") {
            (void)w.Write("quick");
            return;
        }
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait(lock, r.stop, [] { return false; });
        ended = r.stop.stop_requested();
        (void)w.Write("late");
    });
    testcurl::Client c;
    // The hanging request comes second on a kept connection, whose thread watched it for the first.
    EXPECT_EQ(c.Do({.url = s.URL("/quick")}).body, "quick");
    auto r = c.Do({.url = s.URL("/"), .timeout = std::chrono::milliseconds(100)});
    EXPECT_EQ(r.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_TRUE(eventually([&] { return ended.load(); }));
}

TEST(Server, CloseEndsRunningHandlers) {
    std::atomic<bool> inside{false};
    auto s = std::make_unique<Served>([&](ResponseWriter&, Request& r) {
        inside = true;
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait(lock, r.stop, [] { return false; });
    });
    std::jthread client([url = s->URL("/")] {
        testcurl::Client c;
        (void)c.Do({.url = url});
    });
    ASSERT_TRUE(eventually([&] { return inside.load(); }));
    EXPECT_FALSE(s->Get().Shutdown(std::chrono::milliseconds(20)));
    s.reset();  // closes and waits for the handler
}

TEST(Server, CrashBeforeAnyByteAnswers500) {
    Served s([](ResponseWriter& w, Request& r) {
        if (r.path == "/late") (void)w.Write("partial");
        throw std::logic_error("boom");
    });
    testcurl::Client c;
    auto early = c.Do({.url = s.URL("/early")});
    EXPECT_EQ(early.status, 500);
    auto late = c.Do({.url = s.URL("/late")});
    EXPECT_NE(late.code, CURLE_OK);
}

TEST(Server, ListenRefusesATakenPort) {
    Server a({}, [](ResponseWriter&, Request&) {});
    ASSERT_TRUE(a.Listen());
    Server b({.port = a.Port()}, [](ResponseWriter&, Request&) {});
    EXPECT_FALSE(b.Listen());
    Server c({.address = "nowhere"}, [](ResponseWriter&, Request&) {});
    EXPECT_FALSE(c.Listen());
}

// Runs fn with SIGPIPE held back on this thread, and drops one it raised: the TLS library writes to
// its socket without MSG_NOSIGNAL, and a server that closed must fail the write, not end the test.
template <class F>
auto withoutSIGPIPE(F fn) {
    sigset_t pipe, old;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    const auto result = fn();
    const timespec none{0, 0};
    while (sigtimedwait(&pipe, nullptr, &none) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return result;
}

// A raw client socket on the server's port, for what libcurl will not send: partial headers, slow
// bodies, several requests in one write; over TLS when asked (its handshake done in the constructor).
class Raw {
public:
    // receiveBuffer: the socket's receive buffer in bytes (0: the system's).
    explicit Raw(int port, int receiveBuffer = 0, bool tls = false)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (receiveBuffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(std::uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
        if (tls && connected_) {
            // A server that never answers fails the test, not hangs it.
            const timeval limit{10, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            ssl_ = SSL_new(testtls::Client());
            SSL_set_fd(ssl_, fd_);
            ERR_clear_error();
            connected_ = withoutSIGPIPE([&] {
                const int r = SSL_connect(ssl_);
                if (r != 1) {
                    failure_ = SSL_get_error(ssl_, r);
                    failureReason_ = ERR_GET_REASON(ERR_peek_error());
                }
                return r == 1;
            });
        }
    }
    ~Raw() {
        if (ssl_ != nullptr) SSL_free(ssl_);
        ::close(fd_);
    }
    bool Connected() const { return connected_; }
    bool Send(std::string_view bytes) {
        if (ssl_ != nullptr) {
            std::size_t n = 0;
            return withoutSIGPIPE(
                [&] { return SSL_write_ex(ssl_, bytes.data(), bytes.size(), &n) == 1 && n == bytes.size(); });
        }
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
    }
    // Reads until the server closes, or what came ends with `until` when one is given (true), or the
    // limit passes (false); what came is in Got.
    bool ReadToEnd(std::chrono::milliseconds limit, std::string_view until = {}) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            if (!until.empty() && got_.ends_with(until)) return true;
            pollfd p{fd_, POLLIN, 0};
            if ((ssl_ == nullptr || SSL_pending(ssl_) == 0) && ::poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            const ssize_t n = ssl_ != nullptr ? withoutSIGPIPE([&] { return SSL_read(ssl_, buf, sizeof buf); })
                                              : ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return true;
            got_.append(buf, std::size_t(n));
        }
        return false;
    }
    const std::string& Got() const { return got_; }
    // Returns the port of this side of the connection.
    int LocalPort() const {
        sockaddr_in sa{};
        socklen_t len = sizeof sa;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
        return ntohs(sa.sin_port);
    }
    // After a failed TLS handshake: whether the server ended the link (a close or a reset), rather than
    // sending what is no TLS, and what the TLS library said.
    bool HandshakeEnded() const {
        return failure_ == SSL_ERROR_SYSCALL || failure_ == SSL_ERROR_ZERO_RETURN ||
               (failure_ == SSL_ERROR_SSL && failureReason_ == SSL_R_UNEXPECTED_EOF_WHILE_READING);
    }
    std::string HandshakeFailure() const {
        const char* why =
            failureReason_ != 0 ? ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, failureReason_)) : nullptr;
        return "SSL_get_error " + std::to_string(failure_) + ": " + (why != nullptr ? why : "-");
    }
    // Returns the application protocol the server chose (TLS only).
    std::string ALPN() const {
        const unsigned char* p = nullptr;
        unsigned n = 0;
        if (ssl_ != nullptr) SSL_get0_alpn_selected(ssl_, &p, &n);
        return p != nullptr ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    }

private:
    int fd_;
    SSL* ssl_ = nullptr;
    bool connected_ = false;
    int failure_ = SSL_ERROR_NONE, failureReason_ = 0;
    std::string got_;
};

int count(std::string_view text, std::string_view what) {
    int n = 0;
    for (auto i = text.find(what); i != std::string_view::npos; i = text.find(what, i + 1)) ++n;
    return n;
}

TEST(Server, AHeaderMustBeWholeInTimeWhileBodiesMayTakeLonger) {
    Served s(
        [](ResponseWriter& w, Request& r) {
            std::string body;
            char buf[256];
            while (r.body) {
                auto n = r.body->Read(buf);
                if (!n || *n == 0) break;
                body.append(buf, *n);
            }
            (void)w.Write(r.path + ":" + body);
        },
        {.headerTimeout = std::chrono::milliseconds(300)});
    const int port = s.Get().Port();

    Raw silent(port);   // connects and sends nothing
    Raw partial(port);  // starts a header and stops
    ASSERT_TRUE(silent.Connected() && partial.Connected());
    ASSERT_TRUE(partial.Send("GET /never HTTP/1.1\r\nHost: x\r\n"));
    EXPECT_TRUE(silent.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_TRUE(partial.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_EQ(partial.Got(), "") << "a late header reaches no handler";

    // A header in pieces within the limit, then a body that takes several times the limit.
    Raw slow(port);
    ASSERT_TRUE(slow.Send("POST /slow HTTP/1.1\r\nHost: x\r\n"));
    ASSERT_TRUE(slow.Send("Content-Length: 4\r\nConnection: close\r\n\r\n"));
    for (char c : std::string_view("abcd")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the client is slow on purpose
        ASSERT_TRUE(slow.Send(std::string_view(&c, 1)));
    }
    ASSERT_TRUE(slow.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_TRUE(slow.Got().starts_with("HTTP/1.1 200 OK\r\n")) << slow.Got();
    EXPECT_TRUE(slow.Got().ends_with("/slow:abcd")) << slow.Got();

    // Requests sent in one write are all answered, in order, on the kept connection.
    Raw piped(port);
    ASSERT_TRUE(
        piped.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n"
                   "POST /c HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\nConnection: close\r\n\r\nhi"));
    ASSERT_TRUE(piped.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_EQ(count(piped.Got(), "HTTP/1.1 200 OK"), 3) << piped.Got();
    const auto a = piped.Got().find("/a:"), b = piped.Got().find("/b:"), c = piped.Got().find("/c:hi");
    EXPECT_TRUE(a < b && b < c && c != std::string::npos) << piped.Got();
}

TEST(Server, WaitingConnectionsHoldNoThread) {
    Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); });
    testcurl::Client warm;
    ASSERT_EQ(warm.Do({.url = s.URL("/")}).status, 200);
    const int before = lib::helpers::RunningTasks();
    std::vector<std::unique_ptr<Raw>> waiting;
    for (int i = 0; i < 100; ++i) {
        waiting.push_back(std::make_unique<Raw>(s.Get().Port()));
        ASSERT_TRUE(waiting.back()->Connected());
        if (i % 2 == 1) {
            ASSERT_TRUE(waiting.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n"));  // half a header
        }
    }
    ASSERT_TRUE(eventually([&] { return s.Get().OpenConnections() >= 100; }));
    EXPECT_LE(lib::helpers::RunningTasks(), before + 1) << "waiting clients hold no thread of their own";
    testcurl::Client c;  // and others are still served
    EXPECT_EQ(c.Do({.url = s.URL("/")}).status, 200);
}

// Returns the number of descriptors the process has open.
int openDescriptors() { return static_cast<int>(lib::testsupport::OpenFiles(::getpid()).size()); }

// Reads a body to its end or first error; returns the bytes, or "error: <code>".
std::string readBody(Request& r) {
    std::string body;
    char buf[4096];
    while (r.body) {
        auto n = r.body->Read(buf);
        if (!n) return "error: " + std::to_string(lib::log::errors::No(n.error()));
        if (*n == 0) break;
        body.append(buf, *n);
    }
    return body;
}

TEST(Server, AConnectionCostsOneDescriptor) {
    Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); });
    constexpr int kConns = 50;
    const int before = openDescriptors();
    std::vector<std::unique_ptr<Raw>> kept;
    for (int i = 0; i < kConns; ++i) {
        kept.push_back(std::make_unique<Raw>(s.Get().Port()));
        ASSERT_TRUE(kept.back()->Connected());
        ASSERT_TRUE(kept.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));  // served, then kept
    }
    ASSERT_TRUE(eventually([&] { return s.Get().OpenConnections() == kConns; }));
    // Both ends live in this process: one client and one server descriptor per connection, and a few
    // for the pool's threads coming and going.
    EXPECT_LE(openDescriptors() - before, 2 * kConns + 4);
}

TEST(Server, KeptConnectionsCloseWhenIdleAndStalledBodiesAreCutOff) {
    std::atomic<int> handled{0};
    std::mutex mu;
    std::string bodyResult;
    Served s(
        [&](ResponseWriter& w, Request& r) {
            ++handled;
            const std::string got = readBody(r);
            {
                std::lock_guard lock(mu);
                bodyResult = got;
            }
            (void)w.Write("read " + got);
        },
        {.idleTimeout = std::chrono::milliseconds(300),
         .bodyTimeout = std::chrono::milliseconds(300),
         .spoolBodyBytes = 500'000});
    const int port = s.Get().Port();

    Raw idle(port);
    ASSERT_TRUE(idle.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(idle.ReadToEnd(std::chrono::seconds(20))) << "the server closes a kept connection that idles";
    EXPECT_TRUE(idle.Got().starts_with("HTTP/1.1 200 OK")) << idle.Got();

    // A body the server gathers (in memory, or spooled) stalls: it is told 408, no handler sees it.
    for (const std::int64_t length : {10, 200'000}) {
        SCOPED_TRACE(length);
        Raw stalled(port);
        ASSERT_TRUE(stalled.Send("POST /gathered HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
                                 "\r\n\r\nabc"));
        ASSERT_TRUE(stalled.ReadToEnd(std::chrono::seconds(20)));
        EXPECT_TRUE(stalled.Got().starts_with("HTTP/1.1 408 Request Timeout\r\n")) << stalled.Got();
    }
    EXPECT_EQ(handled.load(), 1);

    // One too long to spool stalls in the handler's read: the read fails with 408 and the thread is
    // free again.
    Raw longBody(port);
    ASSERT_TRUE(
        longBody.Send("POST /long HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\n" + std::string(70000, 'b')));
    ASSERT_TRUE(longBody.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_EQ(handled.load(), 2);
    std::lock_guard lock(mu);
    EXPECT_EQ(bodyResult, "error: 408");
}

TEST(Server, ConnectionsBeyondTheCapAreAnswered503) {
    Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); }, {.maxConnections = 3});
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Raw>(s.Get().Port()));
        ASSERT_TRUE(held.back()->Connected());
    }
    ASSERT_TRUE(eventually([&] { return s.Get().OpenConnections() == 3; }));
    Raw over(s.Get().Port());
    ASSERT_TRUE(over.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_TRUE(over.Got().starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << over.Got();
    held.clear();  // room again: served as usual
    ASSERT_TRUE(eventually([&] { return s.Get().OpenConnections() == 0; }));
    testcurl::Client c;
    EXPECT_EQ(c.Do({.url = s.URL("/")}).status, 200);
}

TEST(Server, ATLSConnectionBeyondTheCapEndsWithoutBytesItsClientCannotRead) {
    Served s([](ResponseWriter& w, Request&) { (void)w.Write("ok"); }, {.maxConnections = 1, .tls = testtls::Server()});
    const int port = s.Get().Port();
    Raw held(port, 0, true);
    ASSERT_TRUE(held.Connected());
    ASSERT_TRUE(eventually([&] { return s.Get().OpenConnections() == 1; }));
    // A TLS client sees its handshake end, not a plaintext answer it would take for a broken record.
    Raw over(port, 0, true);
    EXPECT_FALSE(over.Connected());
    EXPECT_TRUE(over.HandshakeEnded()) << over.HandshakeFailure();
    // On the wire: nothing at all comes before the end.
    Raw wire(port);
    ASSERT_TRUE(wire.Connected());
    ASSERT_TRUE(wire.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_EQ(wire.Got(), "");
    // The connection held is served as before.
    ASSERT_TRUE(held.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(held.ReadToEnd(std::chrono::seconds(20), "ok"));
}

// More kept connections than threads wait for them, each asking in turn from a thread of its own, half
// of them two requests in one write: every answer comes whole, on the connection that asked, also the
// first one of a fresh connection, served while the accepting thread may still be handing it over.
TEST(Server, ManyKeptConnectionsGetEveryAnswer) {
    std::atomic<int> served{0};
    Served s([&](ResponseWriter& w, Request& r) {
        served.fetch_add(1);
        (void)w.Write(r.remoteAddr + " " + r.path);
    });
    constexpr int kConns = 48, kRounds = 30;
    std::atomic<int> answered{0};
    std::mutex mu;
    std::vector<std::string> failures;
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < kConns; ++i) {
            clients.emplace_back([&, i] {
                Raw c(s.Get().Port());
                const std::string me = "127.0.0.1:" + std::to_string(c.LocalPort());
                const int perWrite = i % 2 == 0 ? 1 : 2;
                for (int round = 0; round < kRounds; ++round) {
                    std::string asks, last;
                    for (int k = 0; k < perWrite; ++k) {
                        last = "/" + std::to_string(i) + "/" + std::to_string(round) + "/" + std::to_string(k);
                        asks += "GET " + last + " HTTP/1.1\r\nHost: x\r\n\r\n";
                    }
                    if (!c.Send(asks) || !c.ReadToEnd(std::chrono::seconds(20), me + " " + last)) {
                        std::lock_guard lock(mu);
                        failures.push_back(last +
                                           " got: " + c.Got().substr(c.Got().size() > 300 ? c.Got().size() - 300 : 0));
                        return;
                    }
                    answered.fetch_add(perWrite);
                }
                if (count(c.Got(), "HTTP/1.1 200 OK") != kRounds * perWrite) {
                    std::lock_guard lock(mu);
                    failures.push_back("connection " + std::to_string(i) + ": answers missing or extra");
                }
            });
        }
    }
    EXPECT_TRUE(failures.empty()) << failures.front();
    EXPECT_EQ(answered.load(), kConns * kRounds * 3 / 2);
    EXPECT_EQ(served.load(), answered.load());
}

TEST(Server, ShutdownClosesEveryKeptConnectionAndEndsTheThreads) {
    const int before = lib::helpers::RunningTasks();
    std::mutex mu;
    std::condition_variable cv;
    bool inside = false, open = false;
    auto s = std::make_unique<Served>([&](ResponseWriter& w, Request& r) {
        if (r.path == "/slow") {
            std::unique_lock lock(mu);
            inside = true;
            cv.notify_all();
            cv.wait(lock, [&] { return open; });
        }
        (void)w.Write("done " + r.path);
    });
    std::vector<std::unique_ptr<Raw>> kept;
    for (int i = 0; i < 24; ++i) {
        kept.push_back(std::make_unique<Raw>(s->Get().Port()));
        ASSERT_TRUE(kept.back()->Send("GET /kept HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(kept.back()->ReadToEnd(std::chrono::seconds(20), "done /kept"));
    }
    Raw slow(s->Get().Port());
    ASSERT_TRUE(slow.Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
    {
        std::unique_lock lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return inside; }));
    }
    std::jthread release([&] {
        std::lock_guard lock(mu);
        open = true;
        cv.notify_all();
    });
    EXPECT_TRUE(s->Get().Shutdown(std::chrono::seconds(20))) << "the request in flight ends within the limit";
    release.join();
    EXPECT_EQ(s->Get().OpenConnections(), 0);
    for (auto& k : kept) EXPECT_TRUE(k->ReadToEnd(std::chrono::seconds(20))) << "a kept connection is closed";
    ASSERT_TRUE(slow.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_TRUE(slow.Got().ends_with("done /slow")) << slow.Got();
    s.reset();
    EXPECT_TRUE(eventually([&] { return lib::helpers::RunningTasks() <= before; }))
        << lib::helpers::RunningTasks() << " threads, " << before << " before the server";
}

TEST(Server, HandlersRunOnABoundedPoolAndTheRestWait) {
    constexpr std::size_t kThreads = 2;
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::vector<std::string> order;
    Served s(
        [&](ResponseWriter& w, Request& r) {
            std::unique_lock lock(mu);
            order.push_back(r.path);
            cv.wait(lock, [&] { return open; });
            lock.unlock();
            (void)w.Write(r.path);
        },
        {.handlerThreads = kThreads});
    const int before = lib::helpers::RunningTasks();
    std::vector<std::unique_ptr<Raw>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<Raw>(s.Get().Port()));
        ASSERT_TRUE(
            clients.back()->Send("GET /" + std::to_string(i) + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
        if (i < 2) {
            ASSERT_TRUE(eventually([&] {
                std::lock_guard lock(mu);
                return order.size() == std::size_t(i + 1);
            }));
        }
    }
    ASSERT_TRUE(eventually([&] { return s.Get().OpenConnections() == 8; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for a wrong pool to start more
    {
        std::lock_guard lock(mu);
        EXPECT_EQ(order.size(), kThreads) << "requests beyond the pool wait";
    }
    EXPECT_LE(lib::helpers::RunningTasks(), before + int(kThreads));
    {
        std::lock_guard lock(mu);
        open = true;
    }
    cv.notify_all();
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(clients[i]->ReadToEnd(std::chrono::seconds(20)));
        EXPECT_TRUE(clients[i]->Got().ends_with("/" + std::to_string(i))) << clients[i]->Got();
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(order.size(), 8u);
    EXPECT_TRUE(order[0] == "/0" && order[1] == "/1") << "the first come are served first";
}

// A WebSocket handshake for the path.
std::string handshake(std::string_view path, std::string_view extra = {}) {
    return "GET " + std::string(path) +
           " HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n" +
           std::string(extra) + "\r\n";
}

TEST(Server, OpenUpgradedLinksLeaveThePoolToPlainRequests) {
    // A WebSocket holds its handler for its life: more open sockets than the pool has threads must not
    // leave a plain request waiting.
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> upgraded{0};
    Served s(
        [&](ResponseWriter& w, Request& r) {
            if (!r.header.Get("Upgrade").empty()) {
                ++upgraded;
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return open; });
            }
            (void)w.Write(r.path);
        },
        {.handlerThreads = 2});
    std::vector<std::unique_ptr<Raw>> sockets;
    for (int i = 0; i < 4; ++i) {
        sockets.push_back(std::make_unique<Raw>(s.Get().Port()));
        ASSERT_TRUE(sockets.back()->Send(handshake("/ws")));
    }
    EXPECT_TRUE(eventually([&] { return upgraded == 4; })) << "every socket has its handler";
    Raw plain(s.Get().Port());
    ASSERT_TRUE(plain.Send("GET /plain HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(plain.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_TRUE(plain.Got().ends_with("/plain")) << plain.Got();
    {
        std::lock_guard lock(mu);
        open = true;
    }
    cv.notify_all();
}

TEST(Server, AHeldLinkOutlivesItsHandlerAndCountsAgainstTheCap) {
    // A taken-over link whose handler returned at once: no thread of the server's, still one of its
    // connections until its taker lets go.
    std::mutex mu;
    std::shared_ptr<void> hold;
    int fd = -1;
    std::atomic<bool> returned{false};
    Served s(
        [&](ResponseWriter& w, Request&) {
            const int taken = w.Hijack();
            ASSERT_GE(taken, 0);
            ASSERT_EQ(::write(taken, "taken", 5), 5);
            std::lock_guard lock(mu);
            fd = taken;
            hold = w.Hold();
            returned = true;
        },
        {.maxConnections = 1});
    Raw link(s.Get().Port());
    ASSERT_TRUE(link.Send(handshake("/ws")));
    ASSERT_TRUE(eventually([&] { return returned.load(); }));
    {
        std::lock_guard lock(mu);
        ASSERT_NE(hold, nullptr);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // time for a wrong server to close it
    EXPECT_EQ(s.Get().OpenConnections(), 1);
    Raw over(s.Get().Port());
    ASSERT_TRUE(over.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_TRUE(over.Got().starts_with("HTTP/1.1 503 Service Unavailable\r\n")) << over.Got();
    {
        std::lock_guard lock(mu);
        ::close(fd);
        hold.reset();
    }
    ASSERT_TRUE(link.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_EQ(link.Got(), "taken") << "nothing of the server's after the taker's bytes";
    EXPECT_TRUE(eventually([&] { return s.Get().OpenConnections() == 0; }));
}

TEST(Server, RefusesAmbiguousOrOversizedHeaders) {
    std::atomic<int> handled{0};
    Served s([&](ResponseWriter& w, Request&) {
        ++handled;
        (void)w.Write("ok");
    });
    struct Case {
        const char* name;
        std::string request;
        const char* status;
    };
    const Case cases[] = {
        {"value over 64 KiB", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(70000, 'v') + "\r\n\r\n", "431"},
        {"name over 64 KiB", "GET / HTTP/1.1\r\nHost: x\r\n" + std::string(70000, 'n') + ": 1\r\n\r\n", "431"},
        {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "400"},
        {"unknown coding", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\nabc", "501"},
        {"coding before chunked",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", "501"},
        {"chunked twice", "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n", "501"},
        {"lines ending in LF alone", "GET / HTTP/1.1\nHost: x\n\n", "400"},
        {"a body line ending in LF alone", "POST / HTTP/1.1\nHost: x\nContent-Length: 3\n\nabc", "400"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Raw raw(s.Get().Port());
        ASSERT_TRUE(raw.Send(c.request));
        ASSERT_TRUE(raw.ReadToEnd(std::chrono::seconds(20)));
        EXPECT_TRUE(raw.Got().starts_with("HTTP/1.1 " + std::string(c.status) + " ")) << raw.Got().substr(0, 80);
    }
    EXPECT_EQ(handled.load(), 0);
    // The framings that are fine still pass.
    Raw fine(s.Get().Port());
    ASSERT_TRUE(fine.Send(
        "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\nConnection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n"));
    ASSERT_TRUE(fine.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_TRUE(fine.Got().starts_with("HTTP/1.1 200 OK")) << fine.Got();
}

TEST(Server, SlowShortBodiesHoldNoThread) {
    Served s([](ResponseWriter& w, Request& r) { (void)w.Write(readBody(r)); });
    testcurl::Client warm;
    ASSERT_EQ(warm.Do({.url = s.URL("/")}).status, 200);
    const int before = lib::helpers::RunningTasks();
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < 100; ++i) {
        slow.push_back(std::make_unique<Raw>(s.Get().Port()));
        ASSERT_TRUE(
            slow.back()->Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 2000\r\n\r\n" + std::string(100, 'x')));
    }
    ASSERT_TRUE(eventually([&] { return s.Get().OpenConnections() >= 100; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(lib::helpers::RunningTasks(), before + 1) << "bodies on their way hold no thread";
    testcurl::Client c;
    EXPECT_EQ(c.Do({.url = s.URL("/"), .method = "POST", .body = "fast"}).body, "fast");
    // A body that comes whole in the end reaches its handler whole.
    ASSERT_TRUE(slow[0]->Send(std::string(1900, 'y') + "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(slow[0]->ReadToEnd(std::chrono::seconds(20)));
    EXPECT_NE(slow[0]->Got().find(std::string(100, 'x') + std::string(1900, 'y')), std::string::npos);
}

// A client socket whose receive buffer is small, so that an answer it does not read stays with the
// server rather than in this side's buffers.
std::unique_ptr<Raw> slowReader(int port) { return std::make_unique<Raw>(port, 4096); }

TEST(Server, LongBodiesAreGatheredWithoutAThreadAndReachTheHandlerWhole) {
    std::atomic<int> handled{0};
    Served s(
        [&](ResponseWriter& w, Request& r) {
            ++handled;
            const std::string body = readBody(r);
            (void)w.Write(r.path + " " + std::to_string(body.size()) + " " +
                          std::to_string(std::hash<std::string>{}(body)));
        },
        {.handlerThreads = 2});
    testcurl::Client warm;
    ASSERT_EQ(warm.Do({.url = s.URL("/")}).status, 200);
    const int before = lib::helpers::RunningTasks();
    // More slow long bodies than the pool has threads, declared and chunked.
    std::vector<std::unique_ptr<Raw>> slow;
    for (int i = 0; i < 20; ++i) {
        slow.push_back(std::make_unique<Raw>(s.Get().Port()));
        ASSERT_TRUE(slow.back()->Send(
            i % 2 == 0 ? "POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" + std::string(70000, 'x')
                       : "POST /slow HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n11170\r\n" +
                             std::string(70000, 'x')));
    }
    ASSERT_TRUE(eventually([&] { return s.Get().OpenConnections() >= 21; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_LE(lib::helpers::RunningTasks(), before + 1) << "bodies on their way hold no thread";
    EXPECT_EQ(handled.load(), 1);
    EXPECT_EQ(warm.Do({.url = s.URL("/fast")}).body, "/fast 0 " + std::to_string(std::hash<std::string>{}("")));
    // Clients that leave before their body is whole leave nothing to serve.
    slow.clear();
    ASSERT_TRUE(eventually([&] { return s.Get().OpenConnections() == 1; }));
    EXPECT_EQ(handled.load(), 2) << "a body cut short reaches no handler";

    // Bodies that end come whole to their handler, and the request sent behind one is served next.
    std::string pattern;
    for (int i = 0; i < 300'000; ++i) pattern += char('a' + i % 26);
    const std::string want = std::to_string(pattern.size()) + " " + std::to_string(std::hash<std::string>{}(pattern));
    std::string chunked;
    for (std::size_t at = 0; at < pattern.size(); at += 7000) {
        const std::string piece = pattern.substr(at, 7000);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        chunked += std::string(size) + ";ext=1\r\n" + piece + "\r\n";
    }
    // Over TLS too: gathered, and longer than the spool takes (read by the handler from the link).
    const auto echo = [](ResponseWriter& w, Request& r) {
        const std::string body = readBody(r);
        (void)w.Write(r.path + " " + std::to_string(body.size()) + " " +
                      std::to_string(std::hash<std::string>{}(body)));
    };
    Served encrypted(echo, {.tls = testtls::Server()});
    Served encryptedLong(echo, {.spoolBodyBytes = 100'000, .tls = testtls::Server()});
    const std::string declared = "Content-Length: " + std::to_string(pattern.size()) + "\r\n";
    const struct {
        const char* name;
        std::string head, body;
        Served* server = nullptr;  // null: the plain one
    } cases[] = {
        {"declared", declared, pattern},
        {"chunked", "Transfer-Encoding: chunked\r\n", chunked + "0\r\nX-Trailer: 1\r\n\r\n"},
        {"after 100 Continue", "Expect: 100-continue\r\n" + declared, pattern},
        {"over TLS, after 100 Continue", "Expect: 100-continue\r\n" + declared, pattern, &encrypted},
        {"over TLS, chunked", "Transfer-Encoding: chunked\r\n", chunked + "0\r\n\r\n", &encrypted},
        {"over TLS, read by the handler", declared, pattern, &encryptedLong},
        {"over TLS, read by the handler after 100 Continue", "Expect: 100-continue\r\n" + declared, pattern,
         &encryptedLong},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Raw client((c.server != nullptr ? *c.server : s).Get().Port(), 0, c.server != nullptr);
        ASSERT_TRUE(client.Send("POST /whole HTTP/1.1\r\nHost: x\r\n" + c.head + "\r\n"));
        const std::string all = c.body + "GET /next HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        for (std::size_t at = 0; at < all.size(); at += 50'000) ASSERT_TRUE(client.Send(all.substr(at, 50'000)));
        ASSERT_TRUE(client.ReadToEnd(std::chrono::seconds(20)));
        EXPECT_NE(client.Got().find("/whole " + want), std::string::npos) << client.Got().substr(0, 300);
        EXPECT_NE(client.Got().find("/next 0 "), std::string::npos) << client.Got().substr(0, 300);
    }
}

TEST(Server, ABodyPastItsDeadlineOrUnderTheLeastRateIs408) {
    std::atomic<int> handled{0};
    Served s(
        [&](ResponseWriter& w, Request& r) {
            ++handled;
            (void)w.Write(readBody(r));
        },
        {.bodyLimits = {.deadline = std::chrono::milliseconds(400), .minBytesPerSecond = 0}});
    Served rated(
        [&](ResponseWriter& w, Request& r) {
            ++handled;
            (void)w.Write(readBody(r));
        },
        {.bodyLimits = {.minBytesPerSecond = 1000, .grace = std::chrono::milliseconds(200)}});
    Served encrypted(
        [&](ResponseWriter& w, Request& r) {
            ++handled;
            (void)w.Write(readBody(r));
        },
        {.bodyLimits = {.deadline = std::chrono::milliseconds(400), .minBytesPerSecond = 0}, .tls = testtls::Server()});
    const struct {
        const char* name;
        Served& server;
        int length;
        bool tls = false;
    } cases[] = {
        {"in memory, past the deadline", s, 1000},
        {"spooled, past the deadline", s, 200'000},
        {"in memory, too slow", rated, 1000},
        {"over TLS, in memory, past the deadline", encrypted, 1000, true},
        {"over TLS, spooled, past the deadline", encrypted, 200'000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Raw trickle(c.server.Get().Port(), 0, c.tls);
        ASSERT_TRUE(
            trickle.Send("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(c.length) + "\r\n\r\n"));
        // A byte every 50 ms: never a long pause, but neither fast nor done in time.
        bool closed = false;
        for (int i = 0; i < 200 && !closed; ++i) {
            closed = !trickle.Send("x") || trickle.ReadToEnd(std::chrono::milliseconds(50));
        }
        EXPECT_TRUE(closed);
        EXPECT_TRUE(trickle.Got().starts_with("HTTP/1.1 408 ")) << trickle.Got();
    }
    EXPECT_EQ(handled.load(), 0);
}

// An answer of 6 MB in a known pattern: more than the kernel takes for a client on loopback.
const std::string& longAnswer() {
    static const std::string a = [] {
        std::string text;
        for (int i = 0; i < 6'000'000; ++i) text += char('a' + i % 26);
        return text;
    }();
    return a;
}

// Asks the reader of the long answer for one more, whose body ends with `last`, and reads all: the
// long answer comes whole, then the next.
void expectAllThenTheNext(Raw& reader, std::string_view last) {
    ASSERT_TRUE(reader.Send("GET /small HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(reader.ReadToEnd(std::chrono::seconds(20)));
    const std::string& got = reader.Got();
    EXPECT_NE(got.find(longAnswer()), std::string::npos) << got.size();
    EXPECT_TRUE(got.ends_with(last)) << got.substr(got.size() - std::min<std::size_t>(got.size(), 100));
}

TEST(Server, SlowReadersHoldNoThreadAndGetTheWholeAnswer) {
    const std::string& answer = longAnswer();
    Served s(
        [&](ResponseWriter& w, Request& r) {
            if (r.path == "/big")
                (void)w.Write(answer);
            else
                (void)w.Write("small");
        },
        {.answerLimits = {.deadline = std::chrono::seconds(30)}, .answerBufferBytes = 8 << 20, .handlerThreads = 2});
    testcurl::Client warm;
    ASSERT_EQ(warm.Do({.url = s.URL("/")}).status, 200);
    const int before = lib::helpers::RunningTasks();
    // More readers than threads, each answer longer than the kernel takes for a client on loopback.
    std::vector<std::unique_ptr<Raw>> readers;
    for (int i = 0; i < 5; ++i) {
        readers.push_back(slowReader(s.Get().Port()));
        ASSERT_TRUE(readers.back()->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(lib::helpers::RunningTasks(), before + 1) << "answers waiting for their readers hold no thread";
    EXPECT_EQ(warm.Do({.url = s.URL("/")}).body, "small");
    // A reader that takes it late gets all of it, and its connection serves the next request.
    expectAllThenTheNext(*readers[0], "small");
}

TEST(Server, AnAnswerTakenTooSlowlyIsCutOff) {
    std::atomic<int> handled{0};
    Served s(
        [&](ResponseWriter& w, Request& r) {
            (void)w.Write(std::string(r.path == "/long" ? 20'000'000 : 6'000'000, 'z'));
            ++handled;
        },
        {.answerLimits = {.deadline = std::chrono::milliseconds(300)}, .answerBufferBytes = 8 << 20});
    // The rest of a shorter answer than the bound waits without a thread (the kernel takes up to 4 MB
    // of it for a client on loopback); of a longer one, on the handler's.
    for (const char* path : {"/short", "/long"}) {
        SCOPED_TRACE(path);
        auto reader = slowReader(s.Get().Port());
        ASSERT_TRUE(reader->Send("GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(eventually([&] { return handled == 1 && s.Get().OpenConnections() == 0; }))
            << "closed past the deadline";
        handled = 0;
    }
}

TEST(Server, DripAtZeroPullsAPieceOnlyWhenTheClientTakesMore) {
    constexpr int kPieces = 1000;
    constexpr std::size_t kPiece = 64 * 1024;
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "over TLS" : "plain");
        std::atomic<int> pulled{0};
        Options o;
        if (tls) o.tls = testtls::Server();
        Served s(
            [&](ResponseWriter& w, Request&) {
                w.Headers().Set("Content-Length", std::to_string(kPieces * kPiece));
                ASSERT_TRUE(w.Drip(std::chrono::milliseconds(0), [&](std::string& piece) {
                    const int n = pulled++;
                    if (n >= kPieces) return false;
                    piece.assign(kPiece, char('a' + n % 26));
                    return true;
                }));
            },
            o);
        Raw reader(s.Get().Port(), 4096, tls);
        ASSERT_TRUE(reader.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        ASSERT_TRUE(eventually([&] { return pulled > 0; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_LT(pulled.load(), kPieces / 4) << "a client that does not read holds the pieces back";
        // Read all of it: every piece in order, then the end.
        ASSERT_TRUE(reader.ReadToEnd(std::chrono::seconds(30)));
        const std::string& got = reader.Got();
        const std::size_t start = got.find("\r\n\r\n") + 4;
        ASSERT_EQ(got.size() - start, kPieces * kPiece);
        for (int i = 0; i < kPieces; i += 97) EXPECT_EQ(got[start + std::size_t(i) * kPiece], char('a' + i % 26)) << i;
    }
}

TEST(Server, TLSLinksWaitWithoutAThreadAsPlainOnesDo) {
    const std::string& answer = longAnswer();
    Served s(
        [&](ResponseWriter& w, Request& r) {
            if (r.path == "/big")
                (void)w.Write(answer);
            else if (r.path == "/body")
                (void)w.Write("/body " + std::to_string(readBody(r).size()) + ";");
            else
                (void)w.Write(r.tls ? "small over TLS" : "small");
        },
        {.answerLimits = {.deadline = std::chrono::seconds(30)},
         .answerBufferBytes = 8 << 20,
         .handlerThreads = 2,
         .tls = testtls::Server()});
    const int port = s.Get().Port();
    Raw warm(port, 0, true);
    ASSERT_TRUE(warm.Connected());
    EXPECT_EQ(warm.ALPN(), "http/1.1");
    ASSERT_TRUE(warm.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_TRUE(warm.ReadToEnd(std::chrono::seconds(10), "small over TLS")) << warm.Got();
    const int before = lib::helpers::RunningTasks();
    // Eight times as many links as the pool has threads: before their handshake, idle in the middle of
    // a header, sending a long body slowly, and not reading a long answer.
    std::vector<std::unique_ptr<Raw>> silent, idle, bodies, readers;
    for (int i = 0; i < 4; ++i) {
        silent.push_back(std::make_unique<Raw>(port));
        idle.push_back(std::make_unique<Raw>(port, 0, true));
        ASSERT_TRUE(idle.back()->Connected());
        ASSERT_TRUE(idle.back()->Send("GET / HTTP/1.1\r\nHost: x\r\n"));
        bodies.push_back(std::make_unique<Raw>(port, 0, true));
        ASSERT_TRUE(bodies.back()->Send("POST /body HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
                                        std::string(70000, 'x')));
        readers.push_back(std::make_unique<Raw>(port, 4096, true));
        ASSERT_TRUE(readers.back()->Send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n"));
    }
    ASSERT_TRUE(eventually([&] { return s.Get().OpenConnections() >= 17; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(lib::helpers::RunningTasks(), before + 1) << "TLS links waiting for their clients hold no thread";
    Raw fresh(port, 0, true);
    ASSERT_TRUE(fresh.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(fresh.ReadToEnd(std::chrono::seconds(10)));
    EXPECT_TRUE(fresh.Got().ends_with("small over TLS")) << fresh.Got();
    // A body that ends reaches its handler whole, a reader that takes it late gets all of its answer,
    // and each link serves the request sent behind.
    ASSERT_TRUE(bodies[0]->Send(std::string(30000, 'y') + "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(bodies[0]->ReadToEnd(std::chrono::seconds(20)));
    EXPECT_NE(bodies[0]->Got().find("/body 100000;"), std::string::npos) << bodies[0]->Got();
    EXPECT_TRUE(bodies[0]->Got().ends_with("small over TLS")) << bodies[0]->Got();
    expectAllThenTheNext(*readers[0], "small over TLS");
}

TEST(Server, ABadOrLateTLSHandshakeClosesTheLink) {
    std::atomic<int> handled{0};
    Served s(
        [&](ResponseWriter& w, Request&) {
            ++handled;
            (void)w.Write("ok");
        },
        {.headerTimeout = std::chrono::milliseconds(300), .tls = testtls::Server()});
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"plain HTTP", "GET / HTTP/1.1\r\nHost: x\r\n\r\n"},
        {"a handshake record of garbage", std::string("\x16\x03\x01\x00\x08", 5) + "garbage!"},
        {"half a handshake record", std::string("\x16\x03\x01\x02\x00\x01", 6)},
        {"nothing", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Raw client(s.Get().Port());
        ASSERT_TRUE(client.Send(c.bytes));
        EXPECT_TRUE(client.ReadToEnd(std::chrono::seconds(10))) << "closed by the server";
        EXPECT_EQ(client.Got().find("HTTP/1.1"), std::string::npos) << "no answer in the clear";
        EXPECT_TRUE(eventually([&] { return s.Get().OpenConnections() == 0; }));
    }
    EXPECT_EQ(handled.load(), 0);
    // The server goes on serving good handshakes.
    Raw good(s.Get().Port(), 0, true);
    ASSERT_TRUE(good.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    ASSERT_TRUE(good.ReadToEnd(std::chrono::seconds(10)));
    EXPECT_TRUE(good.Got().ends_with("ok")) << good.Got();
}

TEST(Server, OnlyARealWebSocketHandshakeTakesTheUpgradeThreads) {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> started{0};
    Served s(
        [&](ResponseWriter& w, Request& r) {
            ++started;
            std::unique_lock lock(mu);
            cv.wait(lock, [&] { return open; });
            lock.unlock();
            (void)w.Write(r.path);
        },
        {.handlerThreads = 1, .upgradeThreads = 1});
    const int port = s.Get().Port();
    Raw socket(port);
    ASSERT_TRUE(socket.Send(handshake("/ws1")));
    ASSERT_TRUE(eventually([&] { return started == 1; }));
    Raw beyond(port);  // the upgrade threads are all taken
    ASSERT_TRUE(beyond.Send(handshake("/ws2")));
    ASSERT_TRUE(beyond.ReadToEnd(std::chrono::seconds(20)));
    EXPECT_TRUE(beyond.Got().starts_with("HTTP/1.1 503 ")) << beyond.Got();
    // Anything short of a handshake is a plain request, on the one handler thread: one runs, the
    // others wait for it.
    const std::string notHandshakes[] = {
        "GET /foo HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: foo\r\n\r\n",
        "GET /nokey HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: "
        "13\r\n\r\n",
        "GET /v8 HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
        "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 8\r\n\r\n",
        "POST /post HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Key: "
        "dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\nContent-Length: 0\r\n\r\n",
    };
    std::vector<std::unique_ptr<Raw>> plain;
    for (const auto& request : notHandshakes) {
        plain.push_back(std::make_unique<Raw>(port));
        ASSERT_TRUE(plain.back()->Send(request));
    }
    ASSERT_TRUE(eventually([&] { return started == 2; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // time for a wrong server to start more
    EXPECT_EQ(started.load(), 2);
    {
        std::lock_guard lock(mu);
        open = true;
    }
    cv.notify_all();
    for (std::size_t i = 0; i < plain.size(); ++i) {
        const std::string path = notHandshakes[i].substr(notHandshakes[i].find('/'),
                                                         notHandshakes[i].find(' ', 5) - notHandshakes[i].find('/'));
        ASSERT_TRUE(plain[i]->ReadToEnd(std::chrono::seconds(20), path)) << plain[i]->Got();
        EXPECT_TRUE(plain[i]->Got().starts_with("HTTP/1.1 200 ")) << plain[i]->Got();
    }
}

TEST(Server, AHandshakeToARouteThatDoesNotUpgradeIsAPlainRequest) {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> upgraded{0};
    std::vector<std::string> asked;
    Served s(
        [&](ResponseWriter& w, Request& r) {
            if (r.path == "/ws") {
                ++upgraded;
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return open; });
            }
            (void)w.Write(r.path);
        },
        {.handlerThreads = 1, .upgradeThreads = 1, .upgradeRoute = [&](std::string_view method, std::string_view path) {
             std::lock_guard lock(mu);
             asked.push_back(std::string(method) + " " + std::string(path));
             return path == "/ws";
         }});
    struct Release {
        std::mutex& mu;
        std::condition_variable& cv;
        bool& open;
        ~Release() {
            std::lock_guard lock(mu);
            open = true;
            cv.notify_all();
        }
    } release{mu, cv, open};
    const int port = s.Get().Port();
    Raw socket(port);  // takes the one upgrade thread
    ASSERT_TRUE(socket.Send(handshake("/ws?id=1")));
    ASSERT_TRUE(eventually([&] { return upgraded == 1; }));
    Raw beyond(port);  // a route that upgrades still waits for that pool
    ASSERT_TRUE(beyond.Send(handshake("/ws")));
    ASSERT_TRUE(beyond.ReadToEnd(std::chrono::seconds(10)));
    EXPECT_TRUE(beyond.Got().starts_with("HTTP/1.1 503 ")) << beyond.Got();
    Raw other(port);  // any other goes to the handler pool
    ASSERT_TRUE(other.Send(handshake("/other")));
    ASSERT_TRUE(other.ReadToEnd(std::chrono::seconds(10), "/other")) << other.Got();
    EXPECT_TRUE(other.Got().starts_with("HTTP/1.1 200 ")) << other.Got();
    std::lock_guard lock(mu);
    EXPECT_EQ(asked, (std::vector<std::string>{"GET /ws", "GET /ws", "GET /other"}));
}

TEST(Refusals, LoggedOncePerClientAddressAndMinute) {
    // The limiter lives as long as the process: a repeated run takes clients it has not seen yet.
    static int run = 0;
    ++run;
    const std::string a = "203.0.113." + std::to_string(2 * run), b = "203.0.113." + std::to_string(2 * run + 1);
    const std::string v6 = "[2001:db8::" + std::to_string(run) + "]";
    lib::testsupport::CapturedLog log;
    for (int port = 1000; port < 1005; ++port)
        LogRefusal(a + ":" + std::to_string(port), 431, "request header too large");
    LogRefusal(b + ":7", 400, "malformed request");
    LogRefusal(v6 + ":443", 501, "transfer coding");
    LogRefusal(v6 + ":444", 501, "transfer coding");
    EXPECT_EQ(log.sink->Count("refused " + a + ": 431"), 1u) << log.sink->Text();
    EXPECT_EQ(log.sink->Count("refused " + b + ": 400"), 1u) << log.sink->Text();
    EXPECT_EQ(log.sink->Count("refused " + v6 + ": 501"), 1u) << log.sink->Text();
}

TEST(Memory, RecorderKeepsTheFirstStatusAndTheHeadersThen) {
    Recorder w;
    w.Headers().Set("A", "1");
    EXPECT_FALSE(w.Started());
    ASSERT_TRUE(w.Write("x"));
    w.Headers().Set("B", "2");
    w.WriteHeader(500);
    EXPECT_EQ(w.Status(), 200);
    EXPECT_EQ(w.StatusCalls(), 1);
    EXPECT_FALSE(w.SentHeaders().Has("B"));
    EXPECT_EQ(w.Body(), "x");

    Header h;
    h.Add("Vary", "a");
    h.Add("vary", "b");
    EXPECT_EQ(h.Values("VARY").size(), 2u);
    h.Set("VARY", "c");
    EXPECT_EQ(h.Values("Vary").size(), 1u);
    EXPECT_EQ(h.Get("vary"), "c");

    TestRequest r("POST", "/p/a%20b?x=1&y", "body");
    EXPECT_EQ(r->path, "/p/a%20b");
    EXPECT_EQ(r->rawQuery, "x=1&y");
    r->maxBodyBytes = 3;
    char buf[10];
    EXPECT_FALSE(r->body->Read(buf));
}

}  // namespace
}  // namespace lib::zvweb::httpserver
