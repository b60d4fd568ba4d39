#include "timing/pkg/lib/encryption/encryption.h"

#include <gtest/gtest.h>

#include "timing/pkg/lib/encryption/encryptiontest.h"

namespace timing::lib::encryption {
namespace {

std::string hex(std::string_view h) {
    std::string out;
    for (std::size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(char(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
    return out;
}

// NIST SP 800-38A, F.3.18 (CFB128-AES256.Decrypt), all four blocks.
TEST(CFB, KnownVector) {
    const CFB cfb{hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4")};
    const std::string in = hex("000102030405060708090a0b0c0d0e0f") + hex("dc7e84bfda79164b7ecd8486985d3860"
                                                                         "39ffed143b28b1c832113c6331e5407b"
                                                                         "df10132415e54b92a13ed0a8267ae2f9"
                                                                         "75a385741ab9cef82031623d55b1e471");
    auto out = cfb.Decrypt(in);
    ASSERT_TRUE(out) << out.error().Text();
    EXPECT_EQ(*out, hex("6bc1bee22e409f96e93d7e117393172a"
                        "ae2d8a571e03ac9c9eb76fac45af8e51"
                        "30c81c46a35ce411e5fbc1191a0a52ef"
                        "f69f2445df4f9b17ad2b417be66c3710"));
    // Not a whole block: CFB needs no padding.
    auto part = cfb.Decrypt(in.substr(0, 16 + 5));
    ASSERT_TRUE(part);
    EXPECT_EQ(*part, hex("6bc1bee22e"));
}

TEST(CFB, ShortInputsAndKeys) {
    const CFB cfb{std::string(32, 'k')};
    auto tooShort = cfb.Decrypt(std::string(15, 'x'));
    ASSERT_FALSE(tooShort);
    EXPECT_EQ(tooShort.error().Text(), "ciphertext too short");
    auto ivOnly = cfb.Decrypt(std::string(16, 'x'));
    ASSERT_TRUE(ivOnly);
    EXPECT_EQ(*ivOnly, "");
    for (std::size_t n : {0u, 15u, 31u, 33u}) {
        auto bad = CFB{std::string(n, 'k')}.Decrypt(std::string(40, 'x'));
        ASSERT_FALSE(bad) << n;
        EXPECT_EQ(bad.error().Text(), "invalid key size " + std::to_string(n));
    }
}

TEST(CFB, RoundTripOfAPEMText) {
    const std::string pem =
        "-----BEGIN PRIVATE KEY-----\nMIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQg\n-----END PRIVATE KEY-----\n";
    for (std::size_t n : {16u, 24u, 32u}) {
        const std::string key(n, 'A');
        auto out = CFB{key}.Decrypt(encryptiontest::Encrypt(key, "0123456789abcdef", pem));
        ASSERT_TRUE(out) << n;
        EXPECT_EQ(*out, pem) << n;
    }
}

}  // namespace
}  // namespace timing::lib::encryption
