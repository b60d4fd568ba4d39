#include "tavro/pkg/webserver/security/security.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/helpers/procinfo.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/webserver/security/internal/users.h"
#include "tavro/pkg/webserver/security/ownhosts.h"

namespace tavro::webserver::security {
namespace {

using httpserver::Recorder;
using httpserver::TestRequest;

TEST(Security, AttackPaths) {
    const struct {
        std::string path;
        bool attack;
    } cases[] = {
        {"/.env", true},
        {"/app/.env", true},
        {"/wp-content/x.php", true},
        {"/blog/wp-includes/a.js", true},
        {"/%2eenv", true},
        {"/app/%2Eenv", true},
        {"/wp%2Dcontent/x", true},
        {"/.env.bak", false},
        {"/wp-content", false},
        {"/WP-CONTENT/x", false},
        {"/.ENV", false},
        {"/", false},
        {"/x%zz/.env", true},  // a malformed escape: the path as sent
    };
    for (const auto& c : cases) EXPECT_EQ(isAttack(c.path), c.attack) << c.path;
}

TEST(Security, ExemptAddresses) {
    for (const char* a : {"10.1.2.3", "192.168.0.9", "127.0.0.1", "127.8.9.10", "::1"}) EXPECT_TRUE(IsExempt(a)) << a;
    for (const char* a : {"172.16.0.5", "192.0.2.1", "2001:db8::1", "100.1.2.3", "1.10.0.1"})
        EXPECT_FALSE(IsExempt(a)) << a;
}

// A layer over a table on a test clock, with a tarpit short enough to wait for.
struct Fixture {
    std::atomic<std::int64_t> now{1'000'000};
    std::shared_ptr<Users> users = std::make_shared<Users>(Options{.now = [this] { return now.load(); },
                                                                   .sweepEvery = {},
                                                                   .maxRecords = 8,
                                                                   .maxTarpits = 2,
                                                                   .tarpitTotal = 12,
                                                                   .tarpitChunk = 5,
                                                                   .tarpitDelay = std::chrono::milliseconds(1)});
    Middleware layer = LayerOver(users);
    std::atomic<int> served{0};

    // Sends the request from the peer; returns the answer.
    Recorder Ask(std::string peer, std::string path, std::vector<std::pair<std::string, std::string>> headers = {}) {
        TestRequest r("GET", path);
        r->path = path;
        r->remoteAddr = peer + ":4000";
        for (auto& [k, v] : headers) r->header.Set(k, v);
        Recorder w;
        layer(w, r.Get(), [this](httpserver::ResponseWriter& w2, httpserver::Request&) {
            ++served;
            w2.WriteHeader(204);
        });
        return w;
    }
    static bool Tarpitted(const Recorder& w) { return w.Status() == 200 && w.Body().starts_with("\"A\":{"); }
};

TEST(Security, MarksOnFirstAttackAndTarpitsEverything) {
    Fixture f;
    EXPECT_EQ(f.Ask("192.0.2.1", "/").Status(), 204);
    const Recorder attack = f.Ask("192.0.2.1", "/app/.env");
    EXPECT_TRUE(Fixture::Tarpitted(attack));
    EXPECT_EQ(attack.Body(), "\"A\":{\"A\":{\"A\":{");  // 12 bytes asked: three chunks of one fragment
    EXPECT_EQ(attack.SentHeaders().Get("Content-Type"), "application/json");
    EXPECT_TRUE(Fixture::Tarpitted(f.Ask("192.0.2.1", "/")));
    EXPECT_TRUE(Fixture::Tarpitted(f.Ask("192.0.2.1", "/api/version")));
    EXPECT_EQ(f.Ask("192.0.2.2", "/").Status(), 204);
    EXPECT_EQ(f.served, 2);
}

TEST(Security, ExemptAndLoopbackPeersPassWithoutRecord) {
    Fixture f;
    for (const char* peer : {"10.1.2.3", "192.168.0.9", "127.0.0.1"})
        EXPECT_EQ(f.Ask(peer, "/.env").Status(), 204) << peer;
    EXPECT_EQ(f.users->Count(), 0u);
    EXPECT_TRUE(Fixture::Tarpitted(f.Ask("172.16.0.5", "/.env")));
}

TEST(Security, ForgedForwardingHeadersChangeNothing) {
    Fixture f;
    // A stranger claiming to be loopback is still judged by its socket address...
    EXPECT_TRUE(Fixture::Tarpitted(
        f.Ask("192.0.2.7", "/.env", {{"X-Forwarded-For", "127.0.0.1"}, {"X-Client-IP", "10.0.0.1"}})));
    // ...and cannot get another address marked.
    EXPECT_EQ(f.Ask("192.0.2.8", "/.env", {{"X-Forwarded-For", "192.0.2.9"}}).Status(), 200);
    EXPECT_EQ(f.Ask("192.0.2.9", "/").Status(), 204);
    EXPECT_EQ(f.Ask("127.0.0.1", "/", {{"X-Forwarded-For", "192.0.2.7"}}).Status(), 204);
}

TEST(Security, SweepForgetsOnlyAfterMoreThanTheLimit) {
    Fixture f;
    const std::int64_t t0 = f.now;
    f.Ask("192.0.2.1", "/");      // known
    f.Ask("192.0.2.2", "/.env");  // marked
    f.now = t0 + 1800;
    f.users->reduce();
    EXPECT_EQ(f.users->Count(), 2u);
    f.now = t0 + 1801;
    f.users->reduce();
    EXPECT_EQ(f.users->Count(), 1u);
    f.now = t0 + 86'400;
    f.users->reduce();
    EXPECT_TRUE(Fixture::Tarpitted(f.Ask("192.0.2.2", "/")));  // renews it
    f.now = t0 + 86'400 + 86'401;
    f.users->reduce();
    EXPECT_EQ(f.users->Count(), 0u);
    EXPECT_EQ(f.Ask("192.0.2.2", "/").Status(), 204);  // forgotten: served again
}

TEST(Security, TableKeepsMarkedAndRecentRecordsWhenFull) {
    Fixture f;  // room for 8
    f.Ask("192.0.2.100", "/.env");
    for (int i = 0; i < 20; ++i) {
        f.now += 1;
        f.Ask("198.51.100." + std::to_string(i), "/");
    }
    EXPECT_LE(f.users->Count(), 8u);
    EXPECT_TRUE(Fixture::Tarpitted(f.Ask("192.0.2.100", "/")));
}

TEST(Security, TarpitsBeyondTheCapCloseAtOnce) {
    Fixture f;
    f.users->tarpits = 2;  // two running elsewhere
    const Recorder w = f.Ask("192.0.2.3", "/.env");
    EXPECT_TRUE(w.Aborted());
    EXPECT_EQ(w.Body(), "");
    f.users->tarpits = 0;
    EXPECT_TRUE(Fixture::Tarpitted(f.Ask("192.0.2.3", "/")));
    EXPECT_EQ(f.users->tarpits.load(), 0);
}

TEST(Security, ConcurrentRequestsShareOneRecordPerAddress) {
    Fixture f;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&f, t] {
            for (int i = 0; i < 200; ++i)
                f.Ask("203.0.113." + std::to_string((i + t) % 5), i == 150 && t == 0 ? "/.env" : "/");
        });
    }
    threads.clear();
    EXPECT_EQ(f.users->Count(), 5u);
}

// Reads from the socket until the text has arrived; false after the time limit or the end.
bool readUntil(int fd, std::string_view text, std::string& got) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (got.find(text) == std::string::npos) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) return false;
        char buf[4096];
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, std::size_t(n));
    }
    return true;
}

TEST(Security, TarpitsOnTheServerHoldNoThreadOfTheirOwn) {
    // The test's connections come from loopback: a trusted proxy names the addresses.
    lib::zvweb::request::Configure({.trustedProxies = {"127.0.0.1"}});
    auto layer = Layer({.now = {}, .sweepEvery = {}, .tarpitDelay = std::chrono::milliseconds(50)});
    httpserver::Server srv(
        {.address = "127.0.0.1", .port = 0}, [&](httpserver::ResponseWriter& w, httpserver::Request& r) {
            layer(w, r, [](httpserver::ResponseWriter& w2, httpserver::Request&) { w2.WriteHeader(204); });
        });
    ASSERT_TRUE(srv.Listen());
    std::jthread run([&] { (void)srv.Run(); });
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(srv.Port()));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    // One plain request first, so that the server's standing threads (its handler and watcher) are
    // running before they are counted.
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        const std::string req = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
        std::string got;
        EXPECT_TRUE(readUntil(fd, "\r\n\r\n", got)) << got;
        EXPECT_TRUE(got.starts_with("HTTP/1.1 204")) << got;
        ::close(fd);
    }
    const int before = lib::helpers::RunningTasks();
    std::vector<int> socks;
    for (int i = 0; i < 200; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        const std::string req =
            "GET /.env HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: 198.51.100." + std::to_string(i) + "\r\n\r\n";
        ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), ssize_t(req.size()));
        socks.push_back(fd);
    }
    for (int fd : socks) {
        std::string got;
        EXPECT_TRUE(readUntil(fd, "\"A\":{", got)) << got;
        EXPECT_TRUE(got.starts_with("HTTP/1.1 200 OK\r\n")) << got;
    }
    // Every connection's own thread has left; one shared thread sends all of them.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (lib::helpers::RunningTasks() > before + 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_LE(lib::helpers::RunningTasks(), before + 1);
    // They go on dripping.
    std::string more;
    EXPECT_TRUE(readUntil(socks.back(), "\"A\":{\"A\":{", more));
    for (int fd : socks) ::close(fd);
    srv.Close();
    lib::zvweb::request::Configure({});
}

TEST(OwnHosts, AddressesReadAgainOnRefresh) {
    std::vector<std::string> now{"10.211.0.1"};
    auto own = OwnHosts::New({.addresses = [&] { return now; }, .watch = false});
    EXPECT_TRUE(own->Contains("10.211.0.1"));
    EXPECT_FALSE(own->Contains("10.211.0.5"));
    now = {"10.211.0.5"};
    own->Refresh();
    EXPECT_TRUE(own->Contains("10.211.0.5"));
    EXPECT_FALSE(own->Contains("10.211.0.1"));
    EXPECT_FALSE(own->Contains(""));
    EXPECT_EQ(SplitHostList(" a, ,b.example ,"), (std::vector<std::string>{"a", "b.example"}));
    // Requests check while the list is read again.
    {
        std::atomic<bool> stop{false};
        std::jthread reader([&] {
            // Two look-ups may straddle a refresh, so each alone is checked: the list is always whole
            // and never holds the address that went.
            while (!stop) {
                (void)own->Contains("10.211.0.5");
                (void)own->Contains("10.211.0.6");
                EXPECT_FALSE(own->Contains("10.211.0.1"));
            }
        });
        std::vector<std::string> a{"10.211.0.5"}, b{"10.211.0.6"};
        for (int i = 0; i < 200; ++i) {
            now = i % 2 ? a : b;
            own->Refresh();
        }
        stop = true;
    }
    // The system's own list holds loopback in both forms a Host names it.
    const auto system = InterfaceAddresses();
    EXPECT_NE(std::find(system.begin(), system.end(), "127.0.0.1"), system.end());
}

}  // namespace
}  // namespace tavro::webserver::security
