#include "qelserver/pkg/server/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "lib/log/log.h"
#include "lib/testsupport/testhttp.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/server/connections/internal/testclient.h"
#include "qelserver/pkg/server/internal/debugimpl.h"
#include "qelserver/pkg/server/internal/static.h"

namespace qelserver::server {
namespace {

namespace fs = std::filesystem;
namespace testhttp = lib::testsupport::testhttp;
using http = boost::beast::http::field;
using testhttp::Bearer;

// A public folder beside a secret file, with links that lead out and in.
class PublicFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_.Path() / "public" / "sub");
        fs::create_directories(dir_.Path() / "public" / "empty");
        ASSERT_TRUE(dir_.Write("public/a.txt", "A"));
        ASSERT_TRUE(dir_.Write("public/sub/index.html", "<p>sub</p>"));
        ASSERT_TRUE(dir_.Write("secret.txt", "S"));
        fs::create_symlink(dir_.Path() / "secret.txt", dir_.Path() / "public" / "out.txt");
        fs::create_directory_symlink(dir_.Path(), dir_.Path() / "public" / "up");
        fs::create_symlink(dir_.Path() / "public" / "a.txt", dir_.Path() / "public" / "in.txt");
    }
    fs::path Public() const { return dir_.Path() / "public"; }
    lib::testsupport::TempDir dir_{"debugpublic"};
};

TEST_F(PublicFolder, ServesOnlyFilesInside) {
    const struct {
        std::string path;
        std::string want;  // file name under public, empty: refused
    } cases[] = {
        {"/a.txt", "a.txt"},
        {"/sub/", "sub/index.html"},
        {"/sub", "sub/index.html"},
        {"/./a.txt", "a.txt"},
        {"/in.txt", "a.txt"},
        {"/empty/", ""},
        {"/missing", ""},
        {"/../secret.txt", ""},
        {"/sub/../../secret.txt", ""},
        {"/sub/../a.txt", ""},  // ".." is refused, not resolved
        {"/out.txt", ""},
        {"/up/secret.txt", ""},
        {"/up/public/a.txt", "a.txt"},  // a way round that ends inside
        {"a.txt", ""},
        {"/..\\secret.txt", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto f = internal::StaticFile(Public(), c.path);
        if (c.want.empty()) {
            EXPECT_FALSE(f) << *f;
        } else {
            ASSERT_TRUE(f);
            EXPECT_EQ(*f, fs::canonical(Public() / c.want));
        }
    }
    EXPECT_FALSE(internal::StaticFile(dir_.Path() / "none", "/a.txt"));
}

TEST(CrashLayer, AnswersPanicWithBoundedStack) {
    testing::internal::CaptureStdout();
    internal::Request req{boost::beast::http::verb::get, "/x", 11};
    const internal::Response res =
        internal::Recover(req, []() -> internal::Response { throw std::logic_error("boom"); });
    EXPECT_EQ(res.result_int(), 500);
    EXPECT_EQ(res[http::content_type], "text/plain; charset=utf-8");
    EXPECT_TRUE(res.body().starts_with("PANIC: boom\n")) << res.body();
    EXPECT_LE(res.body().size(), std::string_view("PANIC: boom\n").size() + internal::kCrashStackLimit);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), res.body());
}

std::string eventIDOf(connections::testclient::Client& c, const std::string& path) {
    auto created = c.Call({.Category = 1, .SubCategory = 8, .Param = {path, "0", "", "", "", "1"}});
    if (created.Result != 0) throw std::runtime_error(created.Data);
    return created.Data;
}

// A job server and its debug interface on free ports of 127.0.0.1.
class DebugTest : public ::testing::Test {
protected:
    void SetUp() override {
        lib::log::SetDefaultWriter({lib::log::Level::Fatal});
        ASSERT_TRUE(dir_.Write("log.txt", "line one\nline two\n"));
    }
    void TearDown() override { lib::log::SetDefaultWriter(); }
    std::unique_ptr<Server> Make(std::string address = "127.0.0.1") {
        auto s = NewServer({.port = 0,
                            .debugPort = -1,
                            .address = std::move(address),
                            .jobKey = "job-k3y-of-this-test",
                            .apiKey = kKey,
                            .logFilePath = dir_.File("log.txt"),
                            .version = "v14.0.24"},
                           registry_);
        if (auto r = s->Start(); !r) throw std::runtime_error(r.error().Text());
        return s;
    }
    static constexpr const char* kKey = "s3cr3t-key";
    lib::testsupport::LogWriters keep_;
    lib::testsupport::TempDir dir_{"debughttp"};
    events::Registry registry_;
};

TEST_F(DebugTest, Routes) {
    auto s = Make();
    connections::testclient::Client jobs(s->Connections().Port());
    const std::string id = eventIDOf(jobs, dir_.File("run.qel"));
    testhttp::Client c(s->Debug()->Port());

    struct Case {
        std::string target;
        bool key;
        int status;
        std::string body;  // a regular expression
    };
    const std::vector<Case> cases = {
        {"/version", false, 200, "v14\\.0\\.24"},
        {"/logfile", false, 200, "line one\nline two\n"},
        {"/events", false, 200,
         "\\[\\{\"EventName\":\"\",\"FileID\":\"" + id + "\",\"FileName\":\".*run\\.qel\"\\}\\]"},
        {"/events/" + id, false, 200, "\\{\"EventName\":\"\",\"FileID\":\"" + id + "\".*\\}"},
        {"/events/XXXXX", false, 404, "event not found"},
        {"/events/XXXXX/data/count", true, 404, "event not found"},
        {"/events/" + id + "/nosuch/thing", true, 200, "\\{\"error\":\"command unknown\"\\}"},
        {"/events/" + id + "/nosuch", true, 200, "\\{\"error\":\"command unknown\"\\}"},
        {"/events/" + id + "/part/delete", false, 401, "unauthorized"},
        {"/connections", false, 200,
         "\\[\\{\"ID\":1,\"Host\":\"127\\.0\\.0\\.1:[0-9]+\",.*\"EventID\":\"" + id + "\"\\}\\]"},
        {"/debug/pprof/", false, 200, ".*Threads:.*"},
        {"/debug/pprof/nosuch", false, 404, "Unknown profile"},
        {"/nothing", false, 404, "404 page not found"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.target);
        auto r = k.key ? c.Get(k.target, {Bearer(kKey)}) : c.Get(k.target);
        EXPECT_EQ(r.status, k.status);
        EXPECT_THAT(r.body, testing::MatchesRegex(k.body));
    }
    auto wrong = c.Get("/events/" + id + "/data/count", {Bearer("s3cr3t-kex")});
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(wrong.Header(http::www_authenticate), "Bearer");

    auto redirect = c.Get("/version/");
    EXPECT_EQ(redirect.status, 301);
    EXPECT_EQ(redirect.Header(http::location), "/version");
    auto post = c.Do(boost::beast::http::verb::post, "/version");
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(post.Header(http::allow), "GET, OPTIONS");
    auto options = c.Do(boost::beast::http::verb::options, "/events");
    EXPECT_EQ(options.status, 200);
    EXPECT_EQ(options.Header(http::allow), "GET, OPTIONS");
}

TEST_F(DebugTest, EventsWithoutOpenFile) {
    auto s = Make();
    auto ev = registry_.GetOrCreateEvent(dir_.File("never.qel"), "", nullptr);
    testhttp::Client c(s->Debug()->Port());
    auto all = c.Get("/events");
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.body, "");
    auto one = c.Get("/events/" + std::string(events::kNoEventID));
    EXPECT_EQ(one.status, 500);
    EXPECT_EQ(one.body, "Marshalling event failed");
    registry_.Release(ev, 0, false);
}

TEST_F(DebugTest, HostAndKeyChecks) {
    const std::string fromPage = "evil.example:80";
    {
        auto s = Make();
        testhttp::Client c(s->Debug()->Port());
        EXPECT_EQ(c.Get("/version", {{http::host, fromPage}}).status, 403);
        EXPECT_EQ(c.Get("/version", {{http::host, "localhost:11023"}}).status, 200);
        EXPECT_EQ(c.Get("/version", {{http::host, "[::1]:11023"}}).status, 200);
    }
    // Another loopback address stands for serving other computers: every request needs the key.
    auto s = Make("127.0.0.2");
    boost::asio::io_context io;
    auto get = [&](std::vector<std::pair<http, std::string>> headers) {
        boost::asio::ip::tcp::socket so(io);
        so.connect({boost::asio::ip::make_address("127.0.0.2"), std::uint16_t(s->Debug()->Port())});
        boost::beast::http::request<boost::beast::http::string_body> req{boost::beast::http::verb::get, "/version", 11};
        for (auto& [f, v] : headers) req.set(f, v);
        boost::beast::http::write(so, req);
        boost::beast::flat_buffer buf;
        boost::beast::http::response<boost::beast::http::string_body> res;
        boost::beast::http::read(so, buf, res);
        return int(res.result_int());
    };
    EXPECT_EQ(get({}), 401);
    EXPECT_EQ(get({{http::authorization, "Bearer wrong"}}), 401);
    EXPECT_EQ(get({{http::authorization, std::string("bearer ") + kKey}, {http::host, fromPage}}), 200);

    events::Registry other;
    connections::Connections conns({.port = 0}, other);
    DebugHandler noKey({.port = 0, .address = "127.0.0.2"}, conns, other);
    EXPECT_FALSE(noKey.Listen());
}

TEST_F(DebugTest, StaticFilesStayInsidePublic) {
    fs::create_directories(dir_.Path() / "public");
    ASSERT_TRUE(dir_.Write("public/index.html", "<h1>hi</h1>"));
    events::Registry reg;
    connections::Connections conns({.port = 0}, reg);
    DebugHandler h({.port = 0, .apiKey = kKey, .publicDir = (dir_.Path() / "public").string()}, conns, reg);
    ASSERT_TRUE(h.Listen());
    std::jthread run([&] { (void)h.Run(); });
    testhttp::Client c(h.Port());
    auto index = c.Get("/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body, "<h1>hi</h1>");
    EXPECT_EQ(index.Header(http::content_type), "text/html; charset=utf-8");
    for (const char* target : {"/../log.txt", "/%2e%2e/log.txt", "/%2E%2E%2Flog.txt", "/..%5clog.txt"}) {
        SCOPED_TRACE(target);
        auto r = c.Get(target);
        EXPECT_NE(r.body, "line one\nline two\n");
        EXPECT_NE(r.status, 200);
    }
    h.Stop();
}

TEST_F(DebugTest, ServerObject) {
    {
        auto plain = NewServer({.port = 0}, registry_);
        EXPECT_EQ(plain->Debug(), nullptr);
        EXPECT_GE(plain->ServerID(), 0);
    }
    auto s = Make();
    EXPECT_NE(s->Debug(), nullptr);
    EXPECT_THAT(
        s->StatusLine(),
        testing::MatchesRegex("[0-9]+ MB mem used, [1-9][0-9]* tasks running, 0 events running, 0 connections open"));
}

TEST_F(DebugTest, ShutDownWaitsForEventsUpToItsLimit) {
    auto s = NewServer(
        {.port = 0, .shutDownLimit = std::chrono::milliseconds(150), .shutDownStep = std::chrono::milliseconds(20)},
        registry_);
    ASSERT_TRUE(s->Start());
    auto ev = registry_.GetOrCreateEvent(dir_.File("held.qel"), "", nullptr);
    auto t0 = std::chrono::steady_clock::now();
    s->ShutDown();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(150));
    registry_.Release(ev, 0, false);
    // Nothing open: one step only.
    auto again = NewServer({.port = 0, .shutDownStep = std::chrono::milliseconds(20)}, registry_);
    ASSERT_TRUE(again->Start());
    t0 = std::chrono::steady_clock::now();
    again->ShutDown();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace qelserver::server
