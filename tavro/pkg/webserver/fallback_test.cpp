#include "tavro/pkg/webserver/fallback.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver {
namespace {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;

// The registry of the test events, refusing callers that send "Authorization: expired".
class Refusing final : public sessions::Sessions {
public:
    explicit Refusing(sessions::Sessions& s) : inner(s) {}
    std::shared_ptr<sessions::Session> GetLocalSession() const override { return inner.GetLocalSession(); }
    errors::Result<std::shared_ptr<sessions::Session>> GetSessionFromAuthString(
        std::string_view a, const std::vector<std::string>& ids) override {
        return inner.GetSessionFromAuthString(a, ids);
    }
    errors::Result<std::shared_ptr<sessions::Session>> GetSessionFromWR(lib::zvweb::request::Request& req,
                                                                        const std::vector<std::string>& ids) override {
        if (req.AuthHeader() == "expired") return std::unexpected(errors::New("session not found", errors::ErrNo{440}));
        return inner.GetSessionFromWR(req, ids);
    }
    std::shared_ptr<sessions::ConnectionPool> GetLocalPool() const override { return inner.GetLocalPool(); }
    errors::Result<std::shared_ptr<sessions::Session>> GetSession(std::string_view id) override {
        return inner.GetSession(id);
    }
    errors::Result<std::shared_ptr<sessions::Session>> Login(const sessions::Token& t, std::string_view ip,
                                                             bool st) override {
        return inner.Login(t, ip, st);
    }
    errors::Error Logout(std::string_view id) override { return inner.Logout(id); }
    void SetCookies(lib::zvweb::request::Request& req, const sessions::Token* t) override { inner.SetCookies(req, t); }
    int Count() const override { return inner.Count(); }
    int CountEventConns() const override { return inner.CountEventConns(); }
    errors::Result<void> Close() override { return {}; }
    sessions::Sessions& inner;
};

class Fallback : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("XDG_DATA_HOME", (home_.Path() / "data").c_str(), 1);
        ASSERT_TRUE(lib::helpers::resources::Init(home_.Path().string(), "TAVRO"));
        fs::create_directories(home_.Path() / "www");
        std::ofstream(home_.Path() / "www/indexOffline.htm") << "start page";
        std::ofstream(home_.Path() / "www/index.htm") << "event page";
        ev_.server.Answer("data/list", {.Code = 1, .Body = "[1,2]"});
        ev_.server.Answer("data/set", {.Code = 2, .Body = "stored"});
        ev_.server.Answer("settings/getsettings", {.Code = 1, .Body = R"({"ApiTable":""})"});  // no simple-API links
        server_ = std::make_unique<lib::zvweb::httpserver::Server>(
            lib::zvweb::httpserver::Options{},
            NewNotFoundHandler(
                [](const lib::zvweb::httpserver::Request& r) {
                    return r.header.Get("Origin") == "http://evil.example";
                },
                genapi::API{.sessions = &refusing_}, event::API{.sessions = &refusing_},
                staticfiles::NewStaticFiles(nullptr, false, false)));
        ASSERT_TRUE(server_->Listen());
        run_ = std::jthread([this] { (void)server_->Run(); });
    }
    void TearDown() override {
        if (server_) server_->Close();
    }
    // The paths of the path-addressed jobs the event server got.
    std::vector<std::string> jobs() const { return ev_.server.Paths(); }

    lib::testsupport::TempDir home_{"fallback"};
    eventtest::Events ev_;
    Refusing refusing_{*ev_.sessions};
    std::unique_ptr<lib::zvweb::httpserver::Server> server_;
    std::jthread run_;
};

TEST_F(Fallback, Decisions) {
    const std::string key32(32, 'k'), key31(31, 'k');
    struct Case {
        std::string method, target, body;
        std::vector<std::string> headers;
        long status;
        std::string answer;  // part of the body
        std::string job;     // the job's path and query; "-" for none
        std::string jobBody;
    };
    const std::vector<Case> cases = {
        {"GET", "/api/", "", {}, 500, "this server cannot create tokens", "-", ""},  // the local session has no login
        {"GET", "/api/x", "", {"Authorization: expired"}, 440, "session not found", "-", ""},
        {"GET", "/api", "", {}, 404, "file not found", "-", ""},
        {"GET", "/API/x", "", {}, 404, "file not found", "-", ""},
        {"GET", "/", "", {}, 200, "start page", "-", ""},
        {"GET", "/_ev1/", "", {}, 200, "event page", "-", ""},
        {"GET", "/_ev1/api", "", {}, 404, "file not found", "-", ""},
        {"GET", "/_ev1/apix/y", "", {}, 404, "file not found", "-", ""},
        {"GET", "/_ev1/api/", "", {}, 404, "command unknown", "", ""},  // the event server's own error
        {"GET", "/_ev1/api/data/list?a=1", "", {}, 200, "[1,2]", "data/list?a=1", ""},
        {"GET", "/_ev1/api/" + key32, "", {}, 404, "not found", "settings/getsettings?name=ApiTable", ""},
        {"GET", "/_ev1/api/" + key31, "", {}, 404, "command unknown", key31, ""},
        {"GET", "/_ev1/api/" + key32 + "/more", "", {}, 404, "command unknown", key32 + "/more", ""},
        {"POST", "/_ev1/api/data/set", "{\"v\":1}", {}, 200, "stored", "data/set", "{\"v\":1}"},
        {"GET", "/_ev1/api/data/list", "", {"Origin: http://evil.example"}, 403, "origin not allowed", "-", ""},
        {"GET", "/api/x", "", {"Origin: http://evil.example"}, 403, "origin not allowed", "-", ""},
        {"GET", "/_ev1/api/data/list", "", {"Authorization: expired"}, 440, "session not found", "-", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        const std::size_t before = jobs().size();
        lib::zvweb::testcurl::Client client;
        auto r = client.Do({.url = "http://127.0.0.1:" + std::to_string(server_->Port()) + c.target,
                            .method = c.method,
                            .body = c.body,
                            .headers = c.headers});
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_NE(r.body.find(c.answer), std::string::npos) << r.body;
        const auto after = jobs();
        if (c.job == "-") {
            EXPECT_EQ(after.size(), before);
        } else {
            ASSERT_EQ(after.size(), before + 1);
            EXPECT_EQ(after.back(), c.job);
            EXPECT_EQ(ev_.server.Requests().back().Body, c.jobBody);
        }
    }
}

}  // namespace
}  // namespace tavro::webserver
