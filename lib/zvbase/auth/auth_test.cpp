#include "lib/zvbase/auth/auth.h"

#include <gtest/gtest.h>

#include "lib/zvbase/servicestub/servicestub.h"

namespace lib::zvbase::auth {
namespace {

namespace errors = lib::log::errors;
using servicestub::Answer;
using servicestub::Recorded;
using servicestub::Stub;

// Points the authentication service at a stub for the test and puts the settings back afterwards.
class AuthService : public ::testing::Test {
protected:
    Answer answer{
        200, R"({"access_token":"at","token_type":"Bearer","refresh_token":"rt","expiry":"2030-01-02T03:04:05.5Z"})"};
    Stub stub{[this](const Recorded&) { return answer; }};
    servicestub::SettingsScope settings{[this](Settings& s) { s.Auth = stub.AsService("authentication service"); }};
};

TEST_F(AuthService, GetNewTokenSendsEveryFieldInByteOrder) {
    auto token = GetNewToken({WithAPIKey("k 1")});
    ASSERT_TRUE(token) << token.error().Text();
    EXPECT_EQ(token->AccessToken, "at");
    EXPECT_EQ(token->TokenType, "Bearer");
    EXPECT_EQ(token->RefreshToken, "rt");
    EXPECT_EQ(token->Expiry.nanos, 500000000);

    token = GetNewToken({WithCredentials("anna", "pw&1"), WithSignInAs("17"), WithTOTP("123456"), WithTrustToken("tt"),
                         WithZVUserToken("zu"), WithAPIKey("k")});
    ASSERT_TRUE(token) << token.error().Text();
    const auto requests = stub.Requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.target, "/token/get");
        EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
        EXPECT_FALSE(r.Has("Authorization"));
        EXPECT_FALSE(r.Has("Expect"));
    }
    EXPECT_EQ(requests[0].body, "apikey=k+1&hash=&pw=&signinas=&totp=&trusttoken=&user=&zvuser_token=");
    EXPECT_EQ(requests[1].body,
              "apikey=k&hash=&pw=pw%261&signinas=17&totp=123456&trusttoken=tt&user=anna&zvuser_token=zu");
}

TEST_F(AuthService, TheOtherPostsSendTheirFields) {
    struct Case {
        std::function<bool()> call;
        const char* target;
        const char* body;
    };
    const Case cases[] = {
        {[] { return RefreshToken("r 1", "").has_value(); }, "/token/refresh", "refresh_token=r+1"},
        {[] { return RefreshToken("r", "crm").has_value(); }, "/token/refresh?aud=crm", "refresh_token=r"},
        {[] { return TokenTrustToken("u", "p", "").has_value(); }, "/token/trusttoken", "pw=p&totp=&user=u"},
        {[] { return RevokeRefresh("r").has_value(); }, "/token/revokerefresh", "refresh_token=r"},
    };
    for (const auto& c : cases) {
        stub.Clear();
        EXPECT_TRUE(c.call()) << c.target;
        const auto requests = stub.Requests();
        ASSERT_EQ(requests.size(), 1u) << c.target;
        EXPECT_EQ(requests[0].target, c.target);
        EXPECT_EQ(requests[0].body, c.body);
        EXPECT_FALSE(requests[0].Has("Authorization"));
    }
}

TEST_F(AuthService, TrustTokenAndRevokeTakeTheBodyAsItIs) {
    answer = {200, "not json at all"};
    auto trust = TokenTrustToken("u", "p", "1");
    ASSERT_TRUE(trust) << trust.error().Text();
    EXPECT_EQ(*trust, "not json at all");
    EXPECT_TRUE(RevokeRefresh("r"));
}

TEST_F(AuthService, AnswersOtherThan200AreCodedErrors) {
    struct Case {
        Answer answer;
        std::string text;
        std::int64_t code;
    };
    const Case cases[] = {
        {{401, R"({"eRRor":"refresh token revoked"})"}, "refresh token revoked", 401},
        {{403, "forbidden, plainly"}, "forbidden, plainly", 403},
        {{201, R"({"access_token":"at"})"}, R"({"access_token":"at"})", 201},
        {{204, ""}, "", 204},
        {{500, R"({"error":""})"}, R"({"error":""})", 500},
    };
    for (const auto& c : cases) {
        answer = c.answer;
        auto token = GetNewToken({WithAPIKey("k")});
        ASSERT_FALSE(token) << c.answer.status;
        EXPECT_EQ(token.error().Text(), c.text);
        EXPECT_EQ(errors::No(token.error()), c.code);
        auto revoked = RevokeRefresh("r");
        ASSERT_FALSE(revoked);
        EXPECT_EQ(errors::No(revoked.error()), c.code);
    }
}

TEST_F(AuthService, BadTokensAndDroppedConnectionsFail) {
    answer = {200, "<html>"};
    auto token = RefreshToken("r", "");
    ASSERT_FALSE(token);
    EXPECT_EQ(errors::No(token.error()), 0);

    answer.drop = true;
    stub.Clear();
    token = GetNewToken({WithCredentials("u", "s3cret-pw"), WithAPIKey("s3cret-key")});
    ASSERT_FALSE(token);
    EXPECT_EQ(stub.Requests().size(), 1u);  // not repeated
    EXPECT_EQ(token.error().Text().find("s3cret"), std::string::npos) << token.error().Text();
}

TEST_F(AuthService, AnUnconfiguredServiceSendsNothing) {
    Settings s = Current();
    s.Auth.Address.clear();
    Set(s);
    auto token = GetNewToken({WithAPIKey("k")});
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Text(), "authentication service not configured");
    EXPECT_FALSE(RefreshToken("r", "x"));
    EXPECT_FALSE(TokenTrustToken("u", "p", "1"));
    EXPECT_FALSE(RevokeRefresh("r"));
    EXPECT_TRUE(stub.Requests().empty());
    EXPECT_EQ(stub.Connections(), 0);
}

Timestamp testNow;
Timestamp testClock() { return testNow; }

TEST(Token, ExpiresTenSecondsEarlyOnTheReplaceableClock) {
    const Clock before = SetTimeNow(&testClock);
    testNow = Timestamp{.seconds = 1'700'000'000, .nanos = 0, .offsetSeconds = 0};
    auto at = [](std::int64_t ahead, std::int32_t nanos = 0) {
        return Token{
            .AccessToken = "a", .TokenType = "", .RefreshToken = "", .Expiry = {testNow.seconds + ahead, nanos, 3600}};
    };
    EXPECT_TRUE(at(9).expired());
    EXPECT_TRUE(at(9, 999'999'999).expired());
    EXPECT_FALSE(at(10).expired());
    EXPECT_FALSE(at(11).expired());
    EXPECT_TRUE(at(-100).expired());
    Token never = at(0);
    never.Expiry = {};
    EXPECT_FALSE(never.expired());
    EXPECT_TRUE(never.Valid());
    never.AccessToken.clear();
    EXPECT_FALSE(never.Valid());
    Token empty = at(60);
    empty.AccessToken.clear();
    EXPECT_FALSE(empty.Valid());
    EXPECT_TRUE(at(60).Valid());
    EXPECT_FALSE(at(5).Valid());
    EXPECT_FALSE(Valid(nullptr));
    SetTimeNow(before);
}

TEST(Token, JSONRoundTrip) {
    Token bare{.AccessToken = "a<b", .TokenType = "", .RefreshToken = "", .Expiry = {}};
    EXPECT_EQ(eventmodel::record::ToJSON(bare), R"({"access_token":"a\u003cb","expiry":"0001-01-01T00:00:00Z"})");
    Token full{
        .AccessToken = "a", .TokenType = "Bearer", .RefreshToken = "r", .Expiry = {1'700'000'000, 250'000'000, 7200}};
    const std::string json = eventmodel::record::ToJSON(full);
    EXPECT_EQ(
        json,
        R"({"access_token":"a","token_type":"Bearer","refresh_token":"r","expiry":"2023-11-15T00:13:20.25+02:00"})");
    auto back = eventmodel::record::FromJSON<Token>(json);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, full);
    auto fromBare = eventmodel::record::FromJSON<Token>(R"({"access_token":"a","expiry":"0001-01-01T00:00:00Z"})");
    ASSERT_TRUE(fromBare);
    EXPECT_TRUE(fromBare->Expiry.IsZero());
}

}  // namespace
}  // namespace lib::zvbase::auth
