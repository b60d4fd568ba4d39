#include "data/base/authapi/authapi.h"

#include <gtest/gtest.h>

#include "lib/zvbase/servicestub/servicestub.h"

namespace data::base::authapi {
namespace {

namespace errors = lib::log::errors;
using lib::zvbase::servicestub::Answer;
using lib::zvbase::servicestub::Recorded;
using lib::zvbase::servicestub::Stub;

class DataAuthService : public ::testing::Test {
protected:
    Answer answer{200, R"({"access_token":"d","token_type":"Bearer","expiry":"2031-05-06T07:08:09Z"})"};
    Stub stub{[this](const Recorded&) { return answer; }};
    lib::zvbase::servicestub::SettingsScope settings{[this](lib::zvbase::Settings& s) {
        s.DataAuth = stub.AsService("data authentication service");
        s.Auth = {"authentication service", ""};  // the other service is not asked
    }};
};

TEST_F(DataAuthService, PostsEveryFieldInByteOrder) {
    auto token = TokenGet({WithCredentials("u", "p w"), WithAPIKey("k")});
    ASSERT_TRUE(token) << token.error().Text();
    EXPECT_EQ(token->AccessToken, "d");
    answer.body = "trust-me";
    auto trust = TokenTrustToken("u", "p", "42");
    ASSERT_TRUE(trust) << trust.error().Text();
    EXPECT_EQ(*trust, "trust-me");
    const auto r = stub.Requests();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].method, "POST");
    EXPECT_EQ(r[0].target, "/token/get");
    EXPECT_EQ(r[0].body, "apikey=k&pw=p+w&totp=&trusttoken=&user=u");
    EXPECT_EQ(r[0].Header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_FALSE(r[0].Has("Authorization"));
    EXPECT_EQ(r[1].target, "/token/trusttoken");
    EXPECT_EQ(r[1].body, "pw=p&totp=42&user=u");
}

TEST_F(DataAuthService, ErrorsAndAnUnconfiguredService) {
    answer = {401, R"({"error":"unknown user"})"};
    auto token = TokenGet({WithAPIKey("k")});
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Text(), "unknown user");
    EXPECT_EQ(errors::No(token.error()), 401);

    auto s = lib::zvbase::Current();
    s.DataAuth.Address.clear();
    lib::zvbase::Set(s);
    stub.Clear();
    token = TokenGet({WithAPIKey("k")});
    ASSERT_FALSE(token);
    EXPECT_EQ(token.error().Text(), "data authentication service not configured");
    EXPECT_TRUE(stub.Requests().empty());
}

}  // namespace
}  // namespace data::base::authapi
