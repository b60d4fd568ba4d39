#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/testsupport/logcapture.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "lib/zvweb/request/request.h"
#include "lib/zvweb/tokens/tokentest.h"

namespace lib::zvweb::request {
namespace {

namespace errors = lib::log::errors;

std::string seconds(std::int64_t fromNow) {
    return std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        fromNow);
}

tokens::Token bearer(std::string access) {
    tokens::Token t;
    t.TokenType = "Bearer";
    t.AccessToken = std::move(access);
    return t;
}

class Tokens : public testing::Test {
protected:
    void SetUp() override { InitPublicKey(key.line); }
    std::string sign(const std::string& claims) const { return tokentest::Sign(key, claims); }
    tokentest::Key key = tokentest::NewKey();
};

TEST_F(Tokens, UserOfEachSubjectAndEachRefusal) {
    const std::string exp = R"(,"exp":)" + seconds(3600);
    struct Case {
        std::string name, token;
        std::int64_t user = 0, sub = 0;
        std::string err;
    };
    const Case cases[] = {
        {"user", sign(R"({"sub":"17","aud":"zv12")" + exp + "}"), 17, 0, ""},
        {"user and sub-user", sign(R"({"sub":"17-3","aud":"zv12")" + exp + "}"), 17, 3, ""},
        {"audience in a list", sign(R"({"sub":"17","aud":["crm","zv12"]})"), 17, 0, ""},
        {"no exp", sign(R"({"sub":"5","aud":"zv12"})"), 5, 0, ""},
        {"sub as number", sign(R"({"sub":17,"aud":"zv12"})"), 0, 0,
         R"(user ID in JWT not a number: parsing "": invalid syntax)"},
        {"leading hyphen", sign(R"({"sub":"-5","aud":"zv12"})"), 0, 0,
         R"(user ID in JWT not a number: parsing "": invalid syntax)"},
        {"two hyphens", sign(R"({"sub":"1-2-3","aud":"zv12"})"), 0, 0, "user ID in JWT invalid"},
        {"sub-user not a number", sign(R"({"sub":"17-x","aud":"zv12"})"), 0, 0,
         R"(subUser ID in JWT not a number: parsing "x": invalid syntax)"},
        {"other audience", sign(R"({"sub":"17","aud":"crm"})"), 0, 0, "auth token not valid"},
        {"expired", sign(R"({"sub":"17","aud":"zv12","exp":)" + seconds(-10) + "}"), 0, 0,
         "error validating auth token: Token is expired"},
        {"foreign alg", tokentest::Sign(key, R"({"alg":"EdDSA"})", R"({"sub":"17","aud":"zv12"})"), 0, 0,
         "error validating auth token: token has wrong signing method"},
        {"blank header", tokentest::Sign(key, "", R"({"sub":"17","aud":"zv12"})"), 0, 0,
         "error validating auth token: token is malformed: bad header"},
        {"empty access token", "", 0, 0, "error validating auth token: Token is expired"},
    };
    for (const auto& c : cases) {
        lib::testsupport::CapturedLog log;
        const auto t = bearer(c.token);
        auto user = GetUserFromToken(&t, "zv12");
        if (c.err.empty()) {
            ASSERT_TRUE(user) << c.name << ": " << user.error().Text();
            EXPECT_EQ(user->UserID, c.user) << c.name;
            EXPECT_EQ(user->SubUserID, c.sub) << c.name;
        } else {
            ASSERT_FALSE(user) << c.name;
            EXPECT_EQ(user.error().Text(), c.err) << c.name;
            EXPECT_EQ(errors::No(user.error()), 401) << c.name;
        }
        EXPECT_EQ(log.sink->Has("subject type not implemented"), c.name == "sub as number") << c.name;
    }
}

TEST_F(Tokens, ExpiryOfTheTokenOrZero) {
    lib::testsupport::CapturedLog log;
    const auto exp = seconds(3600);
    const auto with = bearer(sign(R"({"sub":"1","aud":"zv12","exp":)" + exp + "}"));
    EXPECT_EQ(GetUserFromToken(&with, "zv12")->Expiry.seconds, std::stoll(exp));
    EXPECT_FALSE(log.sink->Has("expiry type not implemented"));
    const auto without = bearer(sign(R"({"sub":"1","aud":"zv12"})"));
    EXPECT_TRUE(GetUserFromToken(&without, "zv12")->Expiry.IsZero()) << "a token without exp is accepted";
    EXPECT_TRUE(log.sink->Has("expiry type not implemented"));
}

TEST_F(Tokens, ClientIDOnlyFromATextAudience) {
    EXPECT_EQ(GetClientIDFromToken(bearer(sign(R"({"aud":"client-7"})"))).value(), "client-7");
    auto list = GetClientIDFromToken(bearer(sign(R"({"sub":"17","aud":["zv12"]})")));
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().Text(), "Token has no audience");
    EXPECT_EQ(errors::No(list.error()), 401);
    auto forged = GetClientIDFromToken(bearer(tokentest::Sign(tokentest::NewKey(), R"({"aud":"c"})")));
    EXPECT_EQ(forged.error().Text(), "ed25519: verification error");
    EXPECT_EQ(errors::No(forged.error()), 401);
}

TEST_F(Tokens, UndecodableKeyWarnsOnceAndEveryTokenFails) {
    const auto good = bearer(sign(R"({"sub":"1","aud":"zv12"})"));
    for (const std::string& line : {tokentest::KeyLine("ssh-rsa", "\x01\x00\x01"), std::string("garbage")}) {
        lib::testsupport::CapturedLog log;
        InitPublicKey(line);
        EXPECT_EQ(log.sink->Count("error decoding public key"), 1u) << log.sink->Text();
        EXPECT_TRUE(log.sink->Has(R"("log_level":"warn")")) << log.sink->Text();
        for (int i = 0; i < 2; ++i) {
            auto user = GetUserFromToken(&good, "zv12");
            ASSERT_FALSE(user);
            EXPECT_EQ(user.error().Text(), "error validating auth token: key is invalid");
            EXPECT_EQ(GetClientIDFromToken(good).error().Text(), "key is invalid");
        }
        EXPECT_EQ(log.sink->Count("error decoding public key"), 1u) << "validations do not warn again";
    }
}

TEST_F(Tokens, HeaderCookieAndQueryEachReadOnlyTheirOwn) {
    const std::string token = sign(R"({"sub":"9","aud":"zv12"})");
    struct Case {
        std::string name;
        std::vector<httpserver::Header::Field> headers;
        std::string target;
        std::string authErr, cookieErr, queryErr;  // empty: user 9
    };
    const std::string missing = "could not read auth token: missing auth header";
    const std::string noCookie = "could not read auth token: http: named cookie not present";
    const std::string twoParts = "could not read auth token: invalid auth header: expected 2 parts split by a space";
    const Case cases[] = {
        {"nothing", {}, "/", missing, noCookie, missing},
        {"header", {{"Authorization", "Basic " + token}}, "/", "", noCookie, missing},
        {"two blanks", {{"Authorization", "Bearer  " + token}}, "/", twoParts, noCookie, missing},
        {"cookie", {{"Cookie", "lang=de; at=Bearer " + token + "; rt=x"}}, "/", missing, "", missing},
        {"cookie quoted", {{"Cookie", "at=\"Bearer " + token + "\""}}, "/", missing, "", missing},
        {"cookie one part", {{"Cookie", "at=" + token}}, "/", missing, twoParts, missing},
        {"query", {}, "/x?access_token=Bearer%20" + token, missing, noCookie, ""},
    };
    for (const auto& c : cases) {
        httpserver::TestRequest r("GET", c.target);
        const auto q = c.target.find('?');
        r->path = c.target.substr(0, q);
        r->rawQuery = q == std::string::npos ? "" : c.target.substr(q + 1);
        for (const auto& [name, value] : c.headers) r->header.Add(name, value);
        httpserver::Recorder w;
        Request req = NewRequest(w, r.Get());
        const std::pair<Result<User>, std::string> got[] = {{req.GetUserFromAuth("zv12"), c.authErr},
                                                            {req.GetUserFromCookie("zv12"), c.cookieErr},
                                                            {req.GetUserFromQryParam("zv12"), c.queryErr}};
        for (const auto& [user, err] : got) {
            if (err.empty()) {
                ASSERT_TRUE(user) << c.name << ": " << user.error().Text();
                EXPECT_EQ(user->UserID, 9) << c.name;
            } else {
                ASSERT_FALSE(user) << c.name;
                EXPECT_EQ(user.error().Text(), err) << c.name;
                EXPECT_EQ(errors::No(user.error()), 401) << c.name;
            }
        }
    }
}

// ---- the adapters over a socket ----

class ServedRoute {
public:
    explicit ServedRoute(Handle h)
        : server_({}, [h = std::move(h)](httpserver::ResponseWriter& w, httpserver::Request& r) { h(w, r, {}); }) {
        if (auto r = server_.Listen(); !r) throw std::runtime_error(r.error().Text());
        run_ = std::jthread([this] { (void)server_.Run(); });
    }
    ~ServedRoute() { server_.Close(); }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(server_.Port()) + "/api/fonts/addfile"; }

private:
    httpserver::Server server_;
    std::jthread run_;
};

TEST_F(Tokens, HandleWithAuthRunsTheHandlerOnlyForItsAudience) {
    std::atomic<int> runs{0};
    std::atomic<std::int64_t> seen{0};
    ServedRoute s(HandleWithAuth("crm", [&](Request& req, const User& user) -> Error {
        ++runs;
        seen = user.SubUserID;
        if (req.QryBool("fail")) return errors::New("font broken", errors::ErrNo{422});
        return errors::ErrorOf(req.WriteString("ok"));
    }));
    testcurl::Client client;
    const std::string crm = sign(R"({"sub":"4-2","aud":"crm"})"), user = sign(R"({"sub":"4","aud":"zv12"})");
    struct Case {
        std::string name, query;
        std::vector<std::string> headers;
        long status;
        std::string body;
        bool runs;
    };
    const Case cases[] = {
        {"no header", "", {}, 401, R"({"error":"could not read auth token: missing auth header"})", false},
        {"user token", "", {"Authorization: Bearer " + user}, 401, R"({"error":"auth token not valid"})", false},
        {"cookie only",
         "",
         {"Cookie: at=Bearer " + crm},
         401,
         R"({"error":"could not read auth token: missing auth header"})",
         false},
        {"crm token", "", {"Authorization: Bearer " + crm}, 200, "ok", true},
        {"handler error", "?fail=1", {"Authorization: Bearer " + crm}, 422, R"({"error":"font broken"})", true},
    };
    for (const auto& c : cases) {
        const int before = runs;
        auto r = client.Do({.url = s.URL() + c.query, .method = "POST", .body = "x", .headers = c.headers});
        EXPECT_EQ(r.code, CURLE_OK) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.body, c.body) << c.name;
        EXPECT_EQ(runs - before, c.runs ? 1 : 0) << c.name;
        if (c.status != 200) {
            EXPECT_EQ(r.Header("Content-Type"), "application/json") << c.name;
        }
    }
    EXPECT_EQ(seen, 2);
}

TEST(HandleAsRequest, EmptySuccessAndCodedErrors) {
    ServedRoute s(HandleAsRequest([](Request& req) -> Error {
        if (req.QryHas("code")) return errors::New("refused", errors::ErrNo{req.QryInt("code")});
        return {};
    }));
    testcurl::Client c;
    auto empty = c.Do({.url = s.URL()});
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.Header("Cache-Control"), "max-age=0, must-revalidate");
    for (const auto& [code, status] :
         std::vector<std::pair<std::string, long>>{{"422", 422}, {"-404", 404}, {"700", 500}}) {
        auto r = c.Do({.url = s.URL() + "?code=" + code});
        EXPECT_EQ(r.status, status) << code;
        EXPECT_EQ(r.body, R"({"error":"refused"})") << code;
    }
}

}  // namespace
}  // namespace lib::zvweb::request
