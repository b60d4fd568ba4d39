#include "timing/pkg/lib/zv12token/zv12token.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "eventmodel/record/record.h"
#include "lib/zvbase/servicestub/servicestub.h"

namespace timing::lib::zv12token {
namespace {

namespace auth = ::lib::zvbase::auth;
namespace errors = ::lib::log::errors;
namespace servicestub = ::lib::zvbase::servicestub;
using auth::Timestamp;

Timestamp testNow{.seconds = 1'800'000'000, .nanos = 0, .offsetSeconds = 0};
Timestamp testClock() { return testNow; }

std::string expiryIn(std::int64_t seconds) {
    return eventmodel::record::FormatRFC3339(Timestamp{testNow.seconds + seconds, 0, 0});
}

// An authentication service whose refresh answers a new token (or refuses), counting the refreshes.
class Service : public ::testing::Test {
protected:
    void SetUp() override { before_ = auth::SetTimeNow(&testClock); }
    void TearDown() override { auth::SetTimeNow(before_); }

    std::atomic<int> refreshes{0};
    std::atomic<bool> refuse{false};
    std::atomic<int> refreshDelayMs{0};
    servicestub::Stub stub{[this](const servicestub::Recorded& r) -> servicestub::Answer {
        if (r.target == "/token/get") {
            if (r.body.find("pw=wrong") != std::string::npos) return {401, R"({"error":"wrong password"})"};
            return {200, R"({"access_token":"at1","token_type":"Bearer","refresh_token":"rt1","expiry":")" +
                             expiryIn(3600) + "\"}"};
        }
        ++refreshes;
        std::this_thread::sleep_for(std::chrono::milliseconds(refreshDelayMs.load()));
        if (refuse || r.body == "refresh_token=") return {400, R"({"error":"invalid refresh token"})"};
        return {200, R"({"access_token":"at2","token_type":"Bearer","refresh_token":"rt2","expiry":")" +
                         expiryIn(7200) + "\"}"};
    }};
    servicestub::SettingsScope settings{
        [this](::lib::zvbase::Settings& s) { s.Auth = stub.AsService("authentication service"); }};
    auth::Clock before_ = nullptr;
};

std::shared_ptr<Token> tokenExpiringIn(std::int64_t seconds) {
    return std::make_shared<Token>(auth::Token{.AccessToken = "at0",
                                               .TokenType = "Bearer",
                                               .RefreshToken = "rt0",
                                               .Expiry = Timestamp{testNow.seconds + seconds, 0, 0}});
}

TEST_F(Service, NewSendsTheCredentialsAndPassesARefusalOn) {
    auto token = New("anna", "pw&1", "123456", "17");
    ASSERT_TRUE(token) << token.error().Text();
    EXPECT_EQ((*token)->AuthString(), "Bearer at1");
    const auto sent = stub.Requests().at(0);
    EXPECT_EQ(sent.target, "/token/get");
    EXPECT_EQ(sent.body, "apikey=&hash=&pw=pw%261&signinas=17&totp=123456&trusttoken=&user=anna&zvuser_token=");
    EXPECT_EQ(refreshes, 0);

    auto refused = New("anna", "wrong", "", "");
    ASSERT_FALSE(refused);
    EXPECT_EQ(errors::No(refused.error()), 401);
    EXPECT_EQ(refused.error().Text(), "wrong password");
}

TEST_F(Service, RenewedTenSecondsBeforeExpiry) {
    auto soon = tokenExpiringIn(5);
    EXPECT_EQ(soon->AuthString(), "Bearer at2");
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(stub.Requests().back().body, "refresh_token=rt0");
    EXPECT_EQ(soon->AuthString(), "Bearer at2") << "renewed once";
    EXPECT_EQ(refreshes, 1);

    auto later = tokenExpiringIn(15);
    EXPECT_EQ(later->AuthString(), "Bearer at0");
    auto never = std::make_shared<Token>(
        auth::Token{.AccessToken = "at0", .TokenType = "Bearer", .RefreshToken = "", .Expiry = {}});
    EXPECT_EQ(never->AuthString(), "Bearer at0");
    EXPECT_TRUE(never->JSONString());
    EXPECT_EQ(refreshes, 1) << "neither is renewed";
}

TEST_F(Service, TwoCallersOneRefresh) {
    refreshDelayMs = 300;
    auto token = tokenExpiringIn(-60);
    Result<std::string> a, b;
    {
        std::jthread first([&] { a = token->AuthString(); });
        std::jthread second([&] { b = token->AuthString(); });
    }
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(a, "Bearer at2");
    EXPECT_EQ(b, "Bearer at2");
}

TEST_F(Service, AFailedRefreshKeepsTheToken) {
    refuse = true;
    auto token = tokenExpiringIn(1);
    const auto before = token->MarshalJSON();
    auto auth = token->AuthString();
    ASSERT_FALSE(auth);
    EXPECT_EQ(auth.error().Text(), "invalid refresh token");
    EXPECT_EQ(auth.error().Text().find("rt0"), std::string::npos);
    EXPECT_FALSE(token->JSONString());
    EXPECT_EQ(token->MarshalJSON(), before);
    EXPECT_EQ(refreshes, 2) << "each use tries again";
    refuse = false;
    EXPECT_EQ(token->AuthString(), "Bearer at2");
}

TEST_F(Service, TextFormsRoundTripAndMarshalNeverRenews) {
    auto expired = tokenExpiringIn(-5);
    auto json = expired->MarshalJSON();
    ASSERT_TRUE(json);
    EXPECT_EQ(*json,
              R"({"access_token":"at0","token_type":"Bearer","refresh_token":"rt0","expiry":")" + expiryIn(-5) + "\"}");
    EXPECT_EQ(refreshes, 0);

    auto text = expired->JSONString();  // renewed first
    ASSERT_TRUE(text);
    auto back = Parse(*text);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ((*back)->MarshalJSON(), text);
    EXPECT_EQ((*back)->AuthString(), "Bearer at2");
    EXPECT_EQ(refreshes, 1);

    // Without an access token it is renewed at its first use; without a refresh token that fails.
    auto bare = Parse(R"({"refresh_token":"rt9","expiry":"0001-01-01T00:00:00Z"})");
    ASSERT_TRUE(bare) << bare.error().Text();
    EXPECT_EQ((*bare)->AuthString(), "Bearer at2");
    EXPECT_EQ(refreshes, 2);
    EXPECT_EQ(stub.Requests().back().body, "refresh_token=rt9");

    auto empty = Parse(R"({"access_token":""})");
    ASSERT_TRUE(empty);
    EXPECT_FALSE((*empty)->AuthString()) << "nothing to renew it with";

    EXPECT_FALSE(Parse("not json"));
    EXPECT_FALSE(Parse(R"(["access_token"])"));
}

}  // namespace
}  // namespace timing::lib::zv12token
