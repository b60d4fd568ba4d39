// openURL against a loopback server, with an address check that lets that server's addresses pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "lib/helpers/testserver/testserver.h"
#include "lib/helpers/urlcheck/urlcheck.h"
#include "qelserver/pkg/events/engine/fields/functions/builtins.h"
#include "qelserver/pkg/events/engine/fields/functions/internal/testfixture.h"

namespace qelserver::events::engine::fields::functions {
namespace {

namespace vt = eventmodel::variant;
namespace testserver = lib::helpers::testserver;
using internal::fixture::BuiltinsTest;

// The loopback server passes; everything else goes through the real check.
lib::log::errors::Result<std::string> loopbackToo(std::string_view url) {
    if (url.starts_with("http://127.0.0.1:")) return std::string("127.0.0.1");
    return lib::helpers::urlcheck::checkURL(url);
}
void noGuard(void*) {}  // the connection guard would refuse the loopback server
std::atomic<std::int64_t> fakeMillis{0};
std::chrono::steady_clock::time_point fakeNow() {
    return std::chrono::steady_clock::time_point(std::chrono::milliseconds(fakeMillis.load()));
}

class OpenURLTest : public BuiltinsTest {
protected:
    OpenURLTest() { fakeMillis = 0; }
    // Returns the call's values for the addresses given per handle.
    std::string fetch(const FuncOpenURL& f, const std::vector<std::string>& urls) {
        std::map<PartID, Variant> byHandle;
        PartIDList pids;
        for (std::size_t i = 0; i < urls.size(); ++i) {
            pids.push_back(static_cast<PartID>(i + 1));
            byHandle[pids.back()] = vt::RString(urls[i]);
        }
        const std::string name = "U" + std::to_string(++calls_);
        probes->Set(name, byHandle);
        return rows(f.GetValueMulti(pids, FieldParams({reg.GetField(name, nullptr)}), nullptr));
    }
    const FuncOpenURL loopback{{.check = &loopbackToo, .guard = &noGuard, .now = &fakeNow}};
    int calls_ = 0;
};

TEST_F(OpenURLTest, OneRequestPerAddressAnyStatusAndTheSizeCap) {
    testserver::LoopbackHTTPServer server([](const testserver::Request& r) {
        if (r.target == "/missing") return testserver::Response(404, "text/plain", "not here");
        if (r.target == "/big") return testserver::Response(200, "text/plain", std::string(kOpenURLMaxBody + 1, 'x'));
        return testserver::Response(200, "text/plain", "hello " + r.target);
    });
    EXPECT_EQ(fetch(loopback, std::vector<std::string>(50, server.URL("/same"))), [] {
        std::string s = "hello /same";
        for (int i = 1; i < 50; ++i) s += "|hello /same";
        return s;
    }());
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(fetch(loopback, {server.URL("/missing")}), "not here");
    EXPECT_EQ(fetch(loopback, {server.URL("/big"), server.URL("/after")}), "~|hello /after");
    EXPECT_EQ(rows(loopback.GetValueMulti({1, 2}, FieldParams({}), nullptr)), "~|~");
}

TEST_F(OpenURLTest, RefusedAddressesAndRedirectsMakeNoRequest) {
    testserver::LoopbackHTTPServer server([&](const testserver::Request& r) {
        if (r.target == "/away")
            return testserver::Response(302, "text/plain", "", "Location: http://10.1.2.3/inside\r\n");
        if (r.target == "/hop")
            return testserver::Response(302, "text/plain", "", "Location: " + server.URL("/landed") + "\r\n");
        return testserver::Response(200, "text/plain", "at " + r.target);
    });
    // The real check: loopback, private, credentials, other schemes and bare names never leave.
    const FuncOpenURL checked({.check = nullptr, .guard = nullptr, .now = &fakeNow});
    EXPECT_EQ(fetch(checked, {server.URL("/x"), "http://user:pw@example.com/", "http://10.0.0.1/", "http://localhost/",
                              "ftp://example.com/", "http://intranet/", ""}),
              "~|~|~|~|~|~|~");
    EXPECT_EQ(server.Connections(), 0);
    // A redirect is followed only to an address that passes.
    EXPECT_EQ(fetch(loopback, {server.URL("/away"), server.URL("/hop")}), "~|at /landed");
    EXPECT_EQ(server.Connections(), 3);
}

TEST_F(OpenURLTest, TheBudgetEndsTheCall) {
    testserver::LoopbackHTTPServer server([](const testserver::Request& r) {
        fakeMillis += 4'000;  // each answer takes four seconds of the call's clock
        return testserver::Response(200, "text/plain", r.target);
    });
    EXPECT_EQ(fetch(loopback, {server.URL("/a"), server.URL("/b"), server.URL("/a"), server.URL("/c"), server.URL("/d"),
                               server.URL("/a")}),
              "/a|/b|/a|/c|<Timeout exceeded>|<Timeout exceeded>");
    EXPECT_EQ(server.Connections(), 3);
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions
