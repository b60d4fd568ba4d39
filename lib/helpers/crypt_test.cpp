#include "lib/helpers/crypt.h"
#include "lib/helpers/hash.h"

#include <gtest/gtest.h>

#include <string>

namespace lib::helpers::crypt_test {

const std::string kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

TEST(GetMD5Hash, KnownDigests) {
    EXPECT_EQ(GetMD5Hash(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(GetMD5Hash("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
    EXPECT_EQ(GetMD5Hash("Zürich"), "103a821a3a6a0b923c9f74a39662bb51") << "UTF-8 bytes are hashed";
}

TEST(Base64URL, RoundTripsAndRefusesWhatIsNotOne) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes.push_back(char(i));
    for (std::size_t n : {0u, 1u, 2u, 3u, 64u, 256u}) {
        const std::string text = EncodeBase64URL(bytes.substr(0, n));
        EXPECT_EQ(text.find_first_of("+/="), std::string::npos) << text;
        std::string back;
        ASSERT_TRUE(DecodeBase64URL(text, back)) << text;
        EXPECT_EQ(back, bytes.substr(0, n));
    }
    EXPECT_EQ(EncodeBase64URL("\xfb\xff"), "-_8");
    std::string out;
    for (std::string_view bad : {"-_8=", "ab+c", "a", "ab/", "-_9"}) EXPECT_FALSE(DecodeBase64URL(bad, out)) << bad;
}

TEST(EqualConstantTime, EqualOnlyForTheSameBytes) {
    EXPECT_TRUE(EqualConstantTime("", ""));
    EXPECT_TRUE(EqualConstantTime("k3y", "k3y"));
    EXPECT_FALSE(EqualConstantTime("k3y", "K3y")) << "letter case counts";
    EXPECT_FALSE(EqualConstantTime("k3y", "k3y0"));
    EXPECT_FALSE(EqualConstantTime("", "x"));
}

TEST(StringEncrypt, RoundTripWithFreshNonce) {
    for (const std::string& plain : {std::string(), std::string("secret"), std::string(1000, 'p')}) {
        auto a = StringEncrypt(plain, kKey);
        auto b = StringEncrypt(plain, kKey);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->size(), 2 * (12 + plain.size() + 16));
        EXPECT_NE(*a, *b);
        EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(StringDecrypt(*a, kKey).value(), plain);
        EXPECT_EQ(StringDecrypt(*b, kKey).value(), plain);
    }
}

TEST(StringEncrypt, OtherKeyLengthsSelectOtherAES) {
    for (std::size_t digits : {32u, 48u}) {
        const std::string key = kKey.substr(0, digits);
        EXPECT_EQ(StringDecrypt(StringEncrypt("x", key).value(), key).value(), "x");
    }
}

TEST(StringDecrypt, RefusesAlteredTextAndOtherKey) {
    const std::string sealed = StringEncrypt("secret", kKey).value();
    for (std::size_t at : {std::size_t(0), std::size_t(30), sealed.size() - 1}) {
        std::string altered = sealed;
        altered[at] = altered[at] == '0' ? '1' : '0';
        auto plain = StringDecrypt(altered, kKey);
        ASSERT_FALSE(plain) << at;
        EXPECT_EQ(plain.error().Text(), "cipher: message authentication failed");
    }
    std::string otherKey = kKey;
    otherKey[0] = '1';
    EXPECT_FALSE(StringDecrypt(sealed, otherKey));
}

TEST(StringEncrypt, KeyAndTextErrors) {
    struct Case {
        const char* name;
        std::string text;
        std::string key;
        bool encrypt;
        std::string message;
    };
    const Case cases[] = {
        {"63 digits", "x", kKey.substr(0, 63), true, "error hex-decoding key: encoding/hex: odd length hex string"},
        {"not hex", "x", "zz" + kKey.substr(2), true,
         "error hex-decoding key: encoding/hex: invalid byte at position 0"},
        {"31 bytes", "x", kKey.substr(0, 62), true, "crypto/aes: invalid key size 31"},
        {"decrypt 63 digits", "00", kKey.substr(0, 63), false,
         "error hex-decoding key: encoding/hex: odd length hex string"},
        {"text not hex", "xyz", kKey, false, "error hex-decoding string: encoding/hex: invalid byte at position 0"},
        {"shorter than nonce", std::string(22, 'a'), kKey, false, "ciphertext too short"},
        {"nonce without tag", std::string(24, 'a'), kKey, false, "cipher: message authentication failed"},
        {"decrypt 31 bytes", std::string(60, 'a'), kKey.substr(0, 62), false, "crypto/aes: invalid key size 31"},
    };
    for (const Case& c : cases) {
        auto result = c.encrypt ? StringEncrypt(c.text, c.key) : StringDecrypt(c.text, c.key);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().Text(), c.message) << c.name;
    }
}

}  // namespace lib::helpers::crypt_test
