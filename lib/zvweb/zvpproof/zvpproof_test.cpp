#include "lib/zvweb/zvpproof/zvpproof.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "lib/log/log.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "lib/zvweb/request/request.h"
#include "lib/zvweb/tokens/tokentest.h"

namespace lib::zvweb::zvpproof {
namespace {

using testing::HasSubstr;

[[gnu::noinline]] int ProfiledFunction(int x) { return x * 3 + 1; }

class Profiler : public testing::Test {
protected:
    void SetUp() override {
        lib::log::SetDefaultWriter({lib::log::Level::Fatal});
        request::InitPublicKey(key_.line);
        Set(router_);
        server_ = std::make_unique<httpserver::Server>(httpserver::Options{},
                                                       [this](auto& w, auto& r) { router_.ServeHTTP(w, r); });
        ASSERT_TRUE(server_->Listen());
        run_ = std::jthread([this] { (void)server_->Run(); });
    }
    void TearDown() override {
        server_->Close();
        lib::log::SetDefaultWriter();
    }
    testcurl::Reply ask(const std::string& method, const std::string& path, const std::string& audience,
                        std::string body = {}) {
        testcurl::Call call{.url = "http://127.0.0.1:" + std::to_string(server_->Port()) + path,
                            .method = method,
                            .body = std::move(body)};
        if (!audience.empty()) {
            call.headers.push_back(
                "Authorization: Bearer " +
                tokentest::Sign(key_, R"({"alg":"ed25519"})", R"({"sub":"17","aud":")" + audience + R"("})"));
        }
        return client_.Do(call);
    }

    tokentest::Key key_ = tokentest::NewKey();
    router::HTTPRouter router_;
    std::unique_ptr<httpserver::Server> server_;
    std::jthread run_;
    testcurl::Client client_;
};

TEST_F(Profiler, OnlyForCRMTokensAndByName) {
    struct Case {
        std::string method, path, audience;
        long status;
        std::string body;  // a part of it
    } const cases[] = {
        {"GET", "/dev/debug/pprof/", "", 401, R"({"error":)"},
        {"GET", "/dev/debug/pprof/", "zv12", 401, R"({"error":"auth token not valid"})"},
        {"GET", "/dev/debug/pprof/", "crm", 200, "Threads:"},
        {"GET", "/dev/debug/pprof/heap", "crm", 200, "in use:"},
        {"POST", "/dev/debug/pprof/heap", "crm", 200, "in use:"},
        {"GET", "/dev/debug/pprof/threads", "crm", 200, "threads: "},
        {"GET", "/dev/debug/pprof/cmdline", "crm", 404, "Unknown profile"},
        {"GET", "/dev/debug/pprof/trace", "crm", 404, "Unknown profile"},
        {"GET", "/dev/debug/pprof/profile?seconds=0", "crm", 400, "seconds must be"},
        {"GET", "/dev/debug/pprof", "", 301, ""},  // the router's redirect comes before the check
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.audience);
        const auto r = ask(c.method, c.path, c.audience);
        ASSERT_EQ(r.code, CURLE_OK);
        EXPECT_EQ(r.status, c.status);
        EXPECT_THAT(r.body, HasSubstr(c.body));
        if (c.status == 301) {
            EXPECT_EQ(r.Header("Location"), "/dev/debug/pprof/");
        }
    }
}

TEST_F(Profiler, SymbolNamesPostedAddresses) {
    const auto address = reinterpret_cast<std::uintptr_t>(&ProfiledFunction);
    const auto r = ask("POST", "/dev/debug/pprof/symbol", "crm", fmt::format("{:#x}+0x1", address));
    ASSERT_EQ(r.status, 200);
    EXPECT_THAT(r.body, HasSubstr("num_symbols: 1\n"));
    EXPECT_THAT(r.body, HasSubstr(fmt::format("{:#x} ", address) +
                                  "lib::zvweb::zvpproof::(anonymous namespace)::ProfiledFunction"));
    EXPECT_EQ(ProfiledFunction(1), 4);
}

TEST(Pproof, PathRewrittenInPlace) {
    httpserver::TestRequest r("GET", "/dev/debug/pprof/nosuch?x=1");
    r->rawQuery = "x=1";
    r->path = "/dev/debug/pprof/nosuch";
    httpserver::Recorder w;
    pproof(w, r.Get());
    EXPECT_EQ(r->path, "/debug/pprof/nosuch");
    EXPECT_EQ(r->target, "/debug/pprof/nosuch?x=1");
    EXPECT_EQ(w.Status(), 404);
}

}  // namespace
}  // namespace lib::zvweb::zvpproof
