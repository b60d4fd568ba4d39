#include "timing/pkg/events/event/exporters/exporter/types/http/http.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <mutex>
#include <thread>

#include "lib/helpers/testserver/testserver.h"
#include "timing/pkg/events/event/exporters/exporter/types/httpget/httpget.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters::exporter::types::http {
namespace {

namespace errors = ::lib::log::errors;
namespace testserver = ::lib::helpers::testserver;

// Stand-in for the outbound check in tests: only connections to the allowed loopback ports.
struct LoopbackOnly {
    std::vector<int> ports;
    static curl_socket_t open(void* data, curlsocktype purpose, curl_sockaddr* address) {
        const auto* self = static_cast<const LoopbackOnly*>(data);
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address->addr);
        const bool allowed =
            purpose == CURLSOCKTYPE_IPCXN && address->family == AF_INET &&
            std::find(self->ports.begin(), self->ports.end(), ntohs(in->sin_port)) != self->ports.end();
        return allowed ? socket(address->family, address->socktype, address->protocol) : CURL_SOCKET_BAD;
    }
    std::shared_ptr<httpclient::Client> client() const {
        return std::make_shared<httpclient::Client>(ClientOptions([this](void* curl) {
            curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &LoopbackOnly::open);
            curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, this);
        }));
    }
    URLCheck check() const {
        return [](std::string_view url) -> Result<std::string> {
            if (url.starts_with("http://127.0.0.1:")) return std::string("127.0.0.1");
            return std::unexpected(errors::New("not the test server"));
        };
    }
};

struct Recorded {
    std::mutex mu;
    std::vector<testserver::Request> requests;
    void add(const testserver::Request& r) {
        std::lock_guard l(mu);
        requests.push_back(r);
    }
    testserver::Request last() {
        std::lock_guard l(mu);
        return requests.back();
    }
};

TEST(API, PostsTheDataAsPlainText) {
    Recorded seen;
    testserver::LoopbackHTTPServer server([&](const testserver::Request& r) {
        seen.add(r);
        return testserver::Response(200, "text/plain", "thanks");
    });
    LoopbackOnly net{{server.Port()}};
    auto sender = New(server.URL("/board?lane=3"), net.client(), net.check());
    ASSERT_TRUE(sender) << sender.error().Text();
    EXPECT_EQ((*sender)->MaxParallel(), 20);
    EXPECT_FALSE((*sender)->CheckConn());
    auto shown = (*sender)->Send(typestest::Message("12;Müller;00:31:02.4\r\n"));
    ASSERT_TRUE(shown) << shown.error().Text();
    EXPECT_EQ(*shown, "12;Müller;00:31:02.4\r\n");
    const auto r = seen.last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/board?lane=3");
    EXPECT_EQ(r.body, "12;Müller;00:31:02.4\r\n");
    EXPECT_NE(r.headers.find("Content-Type: text/plain\r\n"), std::string::npos) << r.headers;
}

// 2xx succeeds; 500 and above is retried; any other status is final: not counted, not retried.
TEST(API, AnswersByStatus) {
    std::atomic<int> status{200};
    testserver::LoopbackHTTPServer server(
        [&](const testserver::Request&) { return testserver::Response(status.load(), "text/plain", "body"); });
    LoopbackOnly net{{server.Port()}};
    const std::string url = server.URL("/x?token=s3cret");
    auto sender = New(url, net.client(), net.check());
    ASSERT_TRUE(sender);
    auto getter = httpget::New(net.client(), net.check());
    struct Case {
        int status;
        bool ok, final;
    };
    for (const Case c : {Case{200, true, false}, Case{201, true, false}, Case{204, true, false}, Case{304, false, true},
                         Case{400, false, true}, Case{401, false, true}, Case{404, false, true}, Case{499, false, true},
                         Case{500, false, false}, Case{503, false, false}}) {
        status = c.status;
        for (Sender* s : {static_cast<Sender*>(sender->get()), static_cast<Sender*>(getter.get())}) {
            auto sent = s->Send(typestest::Message(s == getter.get() ? url : std::string("data")));
            ASSERT_EQ(sent.has_value(), c.ok) << c.status;
            if (c.ok) continue;
            EXPECT_EQ(IsFinal(sent.error()), c.final) << c.status;
            EXPECT_EQ(sent.error().Text(), "url return with status code " + std::to_string(c.status) + " calling " +
                                               server.URL("/x?token=REDACTED"));
        }
    }
}

TEST(API, ASlowAnswerStillCounts) {
    testserver::LoopbackHTTPServer server([&](const testserver::Request&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return testserver::Response(200, "text/plain", "late");
    });
    LoopbackOnly net{{server.Port()}};
    auto sender = New(server.URL("/slow"), net.client(), net.check());
    ASSERT_TRUE(sender);
    auto sent = (*sender)->Send(typestest::Message("x"));
    EXPECT_TRUE(sent) << sent.error().Text();
}

TEST(API, NoAnswerIsRetried) {
    LoopbackOnly net{{}};
    auto gone = [] {
        testserver::LoopbackHTTPServer s([](const testserver::Request&) { return std::string(); });
        return s.URL("/");
    }();
    auto sender = New(gone, net.client(), [](std::string_view) -> Result<std::string> { return std::string(); });
    ASSERT_TRUE(sender);
    auto sent = (*sender)->Send(typestest::Message("x"));
    ASSERT_FALSE(sent);
    EXPECT_FALSE(IsFinal(sent.error()));
}

// Event data chooses the addresses: every one passes the outbound check, every connection too.
TEST(OutboundCheck, AddressesAndConnections) {
    auto lan = CheckFor(urlcheck::Reach::kLAN);
    for (const char* refused :
         {"http://127.0.0.1:8080/board", "http://[::1]/", "http://169.254.169.254/latest/meta-data",
          "http://localhost/", "file:///etc/passwd", "http://user:pw@192.168.1.40/"}) {
        auto s = New(refused, NewClient(urlcheck::Reach::kLAN), lan);
        ASSERT_FALSE(s) << refused;
        EXPECT_EQ(errors::No(s.error()), 400) << refused;
        EXPECT_EQ(s.error().Text().find("pw@"), std::string::npos) << s.error().Text();
    }
    EXPECT_TRUE(New("http://192.168.1.40/board", NewClient(urlcheck::Reach::kLAN), lan)) << "a scoreboard on the LAN";
    EXPECT_FALSE(
        New("http://192.168.1.40/board", NewClient(urlcheck::Reach::kPublic), CheckFor(urlcheck::Reach::kPublic)));

    // The client's own guard refuses the loopback server even when the address check was passed.
    testserver::LoopbackHTTPServer server(
        [](const testserver::Request&) { return testserver::Response(200, "text/plain", ""); });
    const auto anything = [](std::string_view) -> Result<std::string> { return std::string(); };
    auto guarded = New(server.URL("/"), NewClient(urlcheck::Reach::kLAN), anything);
    ASSERT_TRUE(guarded);
    auto sent = (*guarded)->Send(typestest::Message("x"));
    ASSERT_FALSE(sent);
    EXPECT_FALSE(IsFinal(sent.error()));
    auto got = httpget::New(NewClient(urlcheck::Reach::kLAN), anything)->Send(typestest::Message(server.URL("/")));
    EXPECT_FALSE(got);
    EXPECT_EQ(server.Connections(), 0);

    // A GET address the check refuses is final and no request is made.
    auto refusedGet = httpget::New(NewClient(urlcheck::Reach::kLAN), lan)->Send(typestest::Message(server.URL("/")));
    ASSERT_FALSE(refusedGet);
    EXPECT_TRUE(IsFinal(refusedGet.error()));
    EXPECT_EQ(server.Connections(), 0);
}

TEST(OutboundCheck, ARedirectIsCheckedAgain) {
    testserver::LoopbackHTTPServer inside(
        [](const testserver::Request&) { return testserver::Response(200, "text/plain", ""); });
    testserver::LoopbackHTTPServer outside([&](const testserver::Request&) {
        return testserver::Response(302, "text/plain", "", "Location: " + inside.URL("/secret") + "\r\n");
    });
    LoopbackOnly net{{outside.Port()}};
    auto sender = New(outside.URL("/go"), net.client(), net.check());
    ASSERT_TRUE(sender);
    EXPECT_FALSE((*sender)->Send(typestest::Message("x")));
    EXPECT_EQ(inside.Connections(), 0);
    LoopbackOnly both{{outside.Port(), inside.Port()}};
    auto followed = New(outside.URL("/go"), both.client(), both.check());
    EXPECT_TRUE((*followed)->Send(typestest::Message("x")));
    EXPECT_EQ(inside.Connections(), 1);
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types::http
