#include "lib/zvweb/tokens/tokens.h"

#include <gtest/gtest.h>

#include <chrono>

#include "lib/testsupport/logcapture.h"
#include "lib/zvweb/tokens/tokentest.h"

namespace lib::zvweb::tokens {
namespace {

namespace errors = lib::log::errors;

std::string unhex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(char(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::int64_t now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

TEST(TokenFromHeader, TwoPartsOfAnyType) {
    struct Case {
        std::string value;
        std::string type, access;
        std::string err;
        std::int64_t code = 0;
    };
    const Case cases[] = {
        {"Bearer abc.def.ghi", "Bearer", "abc.def.ghi", "", 0},
        {"Basic abc", "Basic", "abc", "", 0},
        {"Bearer ", "Bearer", "", "", 0},
        {"", "", "", "missing auth header", 0},
        {"Bearer  abc", "", "", "invalid auth header: expected 2 parts split by a space", 400},
        {"abc", "", "", "invalid auth header: expected 2 parts split by a space", 400},
        {"a b c", "", "", "invalid auth header: expected 2 parts split by a space", 400},
    };
    for (const auto& c : cases) {
        auto t = TokenFromHeader(c.value);
        if (c.err.empty()) {
            ASSERT_TRUE(t) << c.value;
            EXPECT_EQ(t->TokenType, c.type);
            EXPECT_EQ(t->AccessToken, c.access);
            EXPECT_TRUE(t->Expiry.IsZero());
        } else {
            ASSERT_FALSE(t) << c.value;
            EXPECT_EQ(t.error().Text(), c.err);
            EXPECT_EQ(errors::No(t.error()), c.code);
        }
    }
}

TEST(DecodePublicKey, OnlyEd25519Lines) {
    const auto key = tokentest::NewKey();
    auto ok = DecodePublicKey(key.line);
    ASSERT_TRUE(ok) << ok.error().Text();
    EXPECT_EQ(ok->Raw(), key.publicKey.Raw());
    EXPECT_EQ(key.line.size(), 89u) << "the service's line: type, 68 base64 characters, an 8-character comment";

    struct Case {
        std::string line, err;
    };
    const Case cases[] = {
        {tokentest::KeyLine("ssh-rsa", "\x01\x00\x01"), "eddsa: invalid key type: 'ssh-rsa'"},
        {"", "ssh: no key found"},
        {"ssh-ed25519", "ssh: no key found"},
        {"ssh-ed25519 !!notbase64!! c", "ssh: no key found"},
        {tokentest::KeyLine("ssh-ed25519", std::string(31, 'k')), "ssh: invalid size 31 for Ed25519 public key"},
    };
    for (const auto& c : cases) {
        auto r = DecodePublicKey(c.line);
        ASSERT_FALSE(r) << c.line;
        EXPECT_EQ(r.error().Text(), c.err);
    }
}

TEST(SigningMethodEd25519, SignsAsTheStandardAndVerifies) {
    // The first example of RFC 8032: an empty message.
    const PrivateKey priv{
        unhex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"
              "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")};
    const auto pub = PublicKey::FromRaw(unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
    ASSERT_TRUE(pub);
    const auto sig = SigningMethodEd25519.Sign("", priv);
    ASSERT_TRUE(sig);
    EXPECT_EQ(*sig,
              lib::helpers::EncodeBase64URL(unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
                                                  "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b")));
    EXPECT_EQ(SigningMethodEd25519.Alg(), "ed25519");
    EXPECT_TRUE(SigningMethodEd25519.Verify("", *sig, *pub));

    auto other = SigningMethodEd25519.Verify("x", *sig, *pub);
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), ErrEdDSAVerification());
    EXPECT_FALSE(SigningMethodEd25519.Verify("", *sig + "=", *pub)) << "padding is no base64url";
    EXPECT_EQ(SigningMethodEd25519.Verify("", *sig, PublicKey()).error().Text(), "key is invalid");
    EXPECT_EQ(SigningMethodEd25519.Sign("", PrivateKey{"short"}).error().Text(), "key is invalid");
    EXPECT_FALSE(PublicKey::FromRaw("short"));
}

// Claims with a list of audiences nested `levels` arrays deep.
std::string nestedClaims(int levels) {
    return R"({"sub":"17","aud":)" + std::string(std::size_t(levels - 1), '[') + R"("zv12")" +
           std::string(std::size_t(levels - 1), ']') + "}";
}

TEST(ParseJWT, ChecksFormMethodTimesAndSignature) {
    const auto key = tokentest::NewKey();
    const auto other = tokentest::NewKey();
    const auto t = std::to_string(now());
    const auto past = std::to_string(now() - 100), later = std::to_string(now() + 100);
    const std::string good = tokentest::Sign(key, R"({"sub":"17","aud":"zv12","exp":)" + later + "}");
    struct Case {
        std::string name, token, err;
    };
    const Case cases[] = {
        {"good", good, ""},
        {"no exp", tokentest::Sign(key, R"({"sub":"17"})"), ""},
        {"fraction of exp", tokentest::Sign(key, R"({"exp":)" + later + ".75}"), ""},
        {"iat and nbf now", tokentest::Sign(key, R"({"iat":)" + t + R"(,"nbf":)" + t + "}"), ""},
        {"two segments", good.substr(0, good.rfind('.')), "token contains an invalid number of segments"},
        {"four segments", good + ".x", "token contains an invalid number of segments"},
        {"header no JSON", tokentest::Sign(key, "nope", "{}"), "token is malformed: bad header"},
        {"claims a list", tokentest::Sign(key, "[1]"), "token is malformed: bad claims"},
        {"claims a few levels deep", tokentest::Sign(key, nestedClaims(8)), ""},
        {"claims nested deeper", tokentest::Sign(key, nestedClaims(9)), "token is malformed: bad claims"},
        {"claims 24,000 levels deep", tokentest::Sign(key, nestedClaims(24'000)), "token is malformed: bad claims"},
        {"unsigned claims 24,000 levels deep", tokentest::Sign(other, nestedClaims(24'000)),
         "ed25519: verification error"},
        {"unsigned and expired", tokentest::Sign(other, R"({"exp":)" + past + "}"), "ed25519: verification error"},
        {"standard EdDSA", tokentest::Sign(key, R"({"alg":"EdDSA"})", "{}"), "token has wrong signing method"},
        {"upper case", tokentest::Sign(key, R"({"alg":"ED25519"})", "{}"), "signing method (alg) is unavailable"},
        {"no alg", tokentest::Sign(key, R"({"typ":"JWT"})", "{}"), "signing method (alg) is unspecified"},
        {"expired", tokentest::Sign(key, R"({"exp":)" + past + "}"), "Token is expired"},
        {"expires this second", tokentest::Sign(key, R"({"exp":)" + t + "}"), "Token is expired"},
        {"exp as text", tokentest::Sign(key, R"({"exp":")" + later + R"("})"), "Token is expired"},
        {"issued later", tokentest::Sign(key, R"({"iat":)" + later + "}"), "Token used before issued"},
        {"not yet", tokentest::Sign(key, R"({"nbf":)" + later + "}"), "Token is not valid yet"},
        {"other key", tokentest::Sign(other, R"({"sub":"17"})"), "ed25519: verification error"},
        {"claims changed",
         good.substr(0, good.find('.') + 1) + lib::helpers::EncodeBase64URL(R"({"sub":"18"})") +
             good.substr(good.rfind('.')),
         "ed25519: verification error"},
    };
    for (const auto& c : cases) {
        auto r = ParseJWT(c.token, key.publicKey);
        if (c.err.empty()) {
            ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
            EXPECT_TRUE(r->Valid);
        } else {
            ASSERT_FALSE(r) << c.name;
            EXPECT_EQ(r.error().Text(), c.err) << c.name;
            EXPECT_EQ(errors::No(r.error()), 401) << c.name;
        }
    }
    EXPECT_EQ(ParseJWT(good, PublicKey()).error().Text(), "key is invalid") << "an undecodable key verifies nothing";
}

TEST(ValidateJWT, AudienceExactlyAsTextOrInList) {
    const auto key = tokentest::NewKey();
    struct Case {
        std::string aud;
        bool valid;
    };
    const Case cases[] = {
        {R"("zv12")", true}, {R"(["crm","zv12"])", true}, {R"("ZV12")", false}, {R"("zv1")", false}, {R"("")", false},
        {R"([])", false},    {R"(["zv12",3])", false},    {"17", false},        {R"(null)", false},
    };
    for (const auto& c : cases) {
        auto r = ValidateJWT(tokentest::Sign(key, R"({"sub":"1","aud":)" + c.aud + "}"), key.publicKey, "zv12");
        ASSERT_TRUE(r) << c.aud;
        EXPECT_EQ(r->second, c.valid) << c.aud;
    }
    auto none = ValidateJWT(tokentest::Sign(key, R"({"sub":"1"})"), key.publicKey, "zv12");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->second) << "a missing audience fails";
}

TEST(ValidateToken, ExpiredOrEmptyTokensBeforeTheSignature) {
    const auto key = tokentest::NewKey();
    Token t;
    t.AccessToken = tokentest::Sign(key, R"({"aud":"zv12"})");
    t.TokenType = "Bearer";
    ASSERT_TRUE(ValidateToken(&t, key.publicKey, "zv12"));
    EXPECT_TRUE(ValidateToken(&t, key.publicKey, "zv12")->second);

    Token stale = t;
    stale.Expiry = eventmodel::record::Timestamp::Now();
    stale.Expiry.seconds += 5;  // less than the 10 s margin
    Token empty = t;
    empty.AccessToken.clear();
    for (const Token* bad :
         {static_cast<const Token*>(nullptr), static_cast<const Token*>(&empty), static_cast<const Token*>(&stale)}) {
        auto r = ValidateToken(bad, key.publicKey, "zv12");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "Token is expired");
        EXPECT_EQ(errors::No(r.error()), 401);
    }
}

TEST(Claims, SubjectAndExpiryOfTheKindsGiven) {
    lib::testsupport::CapturedLog log;
    const auto key = tokentest::NewKey();
    const auto exp = now() + 3600;
    auto parse = [&](const std::string& claims) { return *ParseJWT(tokentest::Sign(key, claims), key.publicKey); };

    const auto full = parse(R"({"sub":"17-3","exp":)" + std::to_string(exp) + ".9}");
    EXPECT_EQ(GetSubject(full), "17-3");
    const auto expiry = GetExpiry(full);
    EXPECT_EQ(expiry.seconds, exp) << "the fraction is dropped";
    EXPECT_EQ(expiry.ToSysTime(), std::chrono::sys_seconds(std::chrono::seconds(exp)));
    EXPECT_FALSE(log.sink->Has("not implemented"));

    EXPECT_EQ(GetSubject(parse(R"({"sub":17})")), "");
    EXPECT_TRUE(log.sink->Has("subject type not implemented"));
    EXPECT_TRUE(GetExpiry(parse(R"({"sub":"1"})")).IsZero());
    EXPECT_TRUE(log.sink->Has("expiry type not implemented"));
    EXPECT_EQ(log.sink->Count(R"("log_level":"error")"), 2u) << log.sink->Text();
}

}  // namespace
}  // namespace lib::zvweb::tokens
