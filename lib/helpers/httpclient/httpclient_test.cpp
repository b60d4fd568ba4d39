#include "lib/helpers/httpclient/httpclient.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "lib/helpers/testserver/testserver.h"
#include "lib/zvweb/httpserver/httpserver.h"

namespace lib::helpers::httpclient {
namespace {

using namespace std::chrono_literals;
namespace testserver = lib::helpers::testserver;

PoolOptions small() { return {.maxIdle = 1, .idleTimeout = 15s, .timeout = 10s, .followRedirects = false}; }

Request make(std::string method, std::string url, std::optional<std::string> body = {},
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.body = std::move(body);
    r.headers = std::move(headers);
    return r;
}

TEST(Client, SendsExactlyTheGivenHeadersAndBody) {
    testserver::Request seen;
    testserver::LoopbackHTTPServer server([&](const testserver::Request& r) {
        seen = r;
        return testserver::Response(200, "text/plain", "ok");
    });
    Client client(small());
    auto answer =
        client.Do(make("POST", server.URL("/p?a=1"), std::string(2000, 'b'), {{"Authorization", ""}, {"X-One", "v"}}));
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "ok");
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.target, "/p?a=1");
    EXPECT_EQ(seen.body, std::string(2000, 'b'));
    EXPECT_NE(seen.headers.find("Authorization:"), std::string::npos) << seen.headers;  // sent, empty
    EXPECT_NE(seen.headers.find("X-One: v\r\n"), std::string::npos);
    EXPECT_EQ(seen.headers.find("Content-Type"), std::string::npos) << seen.headers;
    EXPECT_EQ(seen.headers.find("Expect"), std::string::npos) << seen.headers;
}

TEST(Client, MethodsWithAndWithoutBody) {
    std::vector<testserver::Request> seen;
    testserver::LoopbackHTTPServer server([&](const testserver::Request& r) {
        seen.push_back(r);
        return testserver::Response(204, "text/plain", "");
    });
    Client client(small());
    ASSERT_TRUE(client.Do(make("GET", server.URL("/g"))));
    ASSERT_TRUE(client.Do(make("POST", server.URL("/p"))));
    ASSERT_TRUE(client.Do(make("PUT", server.URL("/u"), "{}")));
    ASSERT_TRUE(client.Do(make("DELETE", server.URL("/d"))));
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[1].method, "POST");
    EXPECT_NE(seen[1].headers.find("Content-Length: 0"), std::string::npos);
    EXPECT_EQ(seen[2].method, "PUT");
    EXPECT_EQ(seen[2].body, "{}");
    EXPECT_EQ(seen[3].method, "DELETE");
}

TEST(Client, IgnoresProxyVariables) {
    testserver::LoopbackHTTPServer server(
        [](const testserver::Request&) { return testserver::Response(200, "text/plain", "direct"); });
    // A proxy that does not exist: a client that used it would fail.
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"})
        setenv(v, "http://127.0.0.1:1", 1);
    Client client(small());
    auto answer = client.Do(make("GET", server.URL("/")));
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) unsetenv(v);
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ(answer->body, "direct");
}

TEST(Client, RefusesLineBreaksInHeaders) {
    Client client(small());
    auto answer = client.Do(make("GET", "http://127.0.0.1:1/", {}, {{"Authorization", "Bearer x\r\nX-Evil: 1"}}));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().Text(), "invalid header Authorization");
}

TEST(Client, FailuresKeepSecretsOutOfTheirText) {
    Client client(small());
    // Nothing listens on port 1.
    auto answer = client.Do(make("GET", "http://127.0.0.1:1/x?apikey=s3cret&n=1"));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().Text().find("s3cret"), std::string::npos) << answer.error().Text();
    EXPECT_NE(answer.error().Text().find("GET http://127.0.0.1:1/x?apikey=REDACTED&n=1: "), std::string::npos)
        << answer.error().Text();
}

TEST(Client, BodyCutShortIsAReadError) {
    testserver::LoopbackHTTPServer server([](const testserver::Request&) {
        return std::string("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part");
    });
    Client client(small());
    auto answer = client.Open(make("GET", server.URL("/")));
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ((*answer)->Status(), 200);
    auto body = (*answer)->ReadAll();
    EXPECT_FALSE(body);
}

TEST(Client, StreamsLargeAnswers) {
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    testserver::Request seen;
    testserver::LoopbackHTTPServer server([&](const testserver::Request& r) {
        seen = r;
        return testserver::Response(200, "application/octet-stream", big, "X-Extra: yes\r\n");
    });
    Client client(small());
    auto answer = client.Open(make("GET", server.URL("/s")));
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_EQ((*answer)->Header("x-extra"), "yes");
    std::string got;
    char buffer[10000];
    for (;;) {
        auto n = (*answer)->Read(buffer);
        ASSERT_TRUE(n) << n.error().Text();
        if (*n == 0) break;
        got.append(buffer, *n);
    }
    EXPECT_EQ(got, big);
}

TEST(EncodeForm, SortsByNameAndEscapes) {
    EXPECT_EQ(EncodeForm({{"user", "a b"}, {"apikey", ""}, {"pw", "ä&=+"}}), "apikey=&pw=%C3%A4%26%3D%2B&user=a+b");
}

}  // namespace
}  // namespace lib::helpers::httpclient

namespace lib::helpers::httpclient {
namespace {

namespace httpserver = lib::zvweb::httpserver;

// A server that keeps connections, records bodies and client addresses, and holds each answer
// until `release` says so.
struct KeptServer {
    std::mutex mu;
    std::condition_variable cv;
    std::set<std::string> peers;
    std::vector<std::string> bodies;
    int waiting = 0;
    int release = 0;
    httpserver::Server server{httpserver::Options{.address = "127.0.0.1", .port = 0},
                              [this](httpserver::ResponseWriter& w, httpserver::Request& r) {
                                  std::string body;
                                  char buffer[4096];
                                  while (r.body) {
                                      auto n = r.body->Read(buffer);
                                      if (!n || *n == 0) break;
                                      body.append(buffer, *n);
                                  }
                                  std::unique_lock lock(mu);
                                  peers.insert(r.remoteAddr);
                                  bodies.push_back(body);
                                  ++waiting;
                                  cv.notify_all();
                                  cv.wait(lock, [&] { return waiting >= release; });
                                  lock.unlock();
                                  (void)w.Write("ok");
                              }};
    std::jthread run;
    KeptServer() {
        if (!server.Listen()) throw std::runtime_error("cannot listen");
        run = std::jthread([this] { (void)server.Run(); });
    }
    ~KeptServer() { server.Close(); }
    std::string URL(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(server.Port()) + std::string(path);
    }
};

TEST(Client, StreamsRequestBodiesInChunks) {
    KeptServer server;
    Client client(small());
    Request r = make("POST", server.URL("/s"));
    int chunks = 0;
    r.bodyStream = [&](std::span<char> out) -> Result<std::size_t> {
        if (chunks == 3) return 0;
        out[0] = char('a' + chunks++);
        return 1;
    };
    auto answer = client.Do(std::move(r));
    ASSERT_TRUE(answer) << answer.error().Text();
    std::lock_guard lock(server.mu);
    EXPECT_EQ(server.bodies, std::vector<std::string>{"abc"});
}

TEST(Client, KeepsAtMostItsIdleConnections) {
    KeptServer server;
    {
        std::lock_guard lock(server.mu);
        server.release = 3;  // three requests at once, each on a connection of its own
    }
    Client client({.maxIdle = 2, .idleTimeout = 15s, .timeout = 10s, .followRedirects = false});
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 3; ++i)
            callers.emplace_back([&] { EXPECT_TRUE(client.Do(make("GET", server.URL("/a")))); });
    }
    EXPECT_EQ(client.Idle(), 2u);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(client.Do(make("GET", server.URL("/b"))));
    std::lock_guard lock(server.mu);
    EXPECT_EQ(server.peers.size(), 3u);  // the later requests went over a kept connection
}

}  // namespace
}  // namespace lib::helpers::httpclient
