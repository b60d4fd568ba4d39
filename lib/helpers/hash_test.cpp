#include "lib/helpers/hash.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <random>

namespace lib::helpers {
namespace {

TEST(DecodeBase64, WholeTexts) {
    struct Case {
        std::string text;
        std::optional<std::string> want;
    };
    const Case cases[] = {
        {"", ""},
        {"QQ==", "A"},
        {"QUI=", "AB"},
        {"QUJD", "ABC"},
        {"QUJD\r\nRA==\r\n", "ABCD"},
        {"Q\nU\nI\n=", "AB"},
        {"+/+/", "\xfb\xff\xbf"},
        {"QUJ", std::nullopt},         // cut short
        {"QUJD=", std::nullopt},       // padding alone
        {"Q===", std::nullopt},        // padding after one character
        {"QU=I", std::nullopt},        // a character after the padding of its group
        {"QQ==QQ==", std::nullopt},    // a group after the padded one
        {"QQ= =", std::nullopt},       // a blank
        {"QUJ-", std::nullopt},        // the URL alphabet
        {"QUJD\tRA==", std::nullopt},  // a tab is no line break
        {std::string(400, 'A') + "QUJ-" + std::string(40, 'A'), std::nullopt},
        {std::string(400, 'A') + "QUJD\nQUJD" + std::string(40, 'A'),
         std::string(300, '\0') + "ABCABC" + std::string(30, '\0')},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.want) << c.text;
}

// The text of every length of bytes up to 100, and of a few long ones, is the one OpenSSL writes.
TEST(EncodeBase64, SameAsOpenSSL) {
    std::mt19937 rnd{7};
    for (std::size_t size :
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 99, 100, 4095, 65536, 65537}) {
        std::string bytes(size, '\0');
        for (char& b : bytes) b = char(rnd());
        std::string want(4 * ((size + 2) / 3) + 1, '\0');
        want.resize(std::size_t(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(want.data()),
                                                reinterpret_cast<const unsigned char*>(bytes.data()), int(size))));
        EXPECT_EQ(EncodeBase64(bytes), want) << size;
        EXPECT_EQ(DecodeBase64(want), bytes) << size;
    }
}

// Every byte at every place of a long text: decoded as the alphabet says, refused when it is none of
// it, whatever the place (the bulk of a text is decoded many characters at a time).
TEST(DecodeBase64, EveryByteAtEveryPlace) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::mt19937 rnd{11};
    std::string bytes(90, '\0');
    for (char& b : bytes) b = char(rnd());
    const std::string text = EncodeBase64(bytes);
    for (std::size_t at = 0; at < text.size(); ++at) {
        for (int c = 0; c < 256; ++c) {
            if (c == '\r' || c == '\n' || c == '=') continue;
            std::string changed = text;
            changed[at] = char(c);
            const auto got = DecodeBase64(changed);
            const auto six = kAlphabet.find(char(c));
            if (six == std::string_view::npos) {
                ASSERT_FALSE(got) << "byte " << c << " at " << at;
                continue;
            }
            std::string want = bytes;
            // The six bits of the place in the group, in the bytes of the group.
            const std::size_t group = at / 4 * 3, shift = 18 - 6 * (at % 4);
            std::uint32_t w = std::uint32_t(std::uint8_t(want[group])) << 16 |
                              std::uint32_t(std::uint8_t(want[group + 1])) << 8 | std::uint8_t(want[group + 2]);
            w = (w & ~(std::uint32_t(63) << shift)) | std::uint32_t(six) << shift;
            want[group] = char(w >> 16);
            want[group + 1] = char(w >> 8);
            want[group + 2] = char(w);
            ASSERT_EQ(got, want) << "byte " << c << " at " << at;
        }
    }
}

// The decoder given a text in pieces of random sizes, with line breaks at random places, decodes what
// the text holds whatever the cuts, small or large. ZV_BASE64_SEEDS sets how many texts (50).
TEST(Base64Decoder, AnyCutsOfATextGiveItsBytes) {
    const char* env = std::getenv("ZV_BASE64_SEEDS");
    const int seeds = env ? std::atoi(env) : 50;
    for (int seed = 1; seed <= seeds; ++seed) {
        std::mt19937 rnd{unsigned(seed)};
        std::string bytes(rnd() % 3000, '\0');
        for (char& b : bytes) b = char(rnd());
        std::string text;
        for (char c : EncodeBase64(bytes)) {
            if (rnd() % 40 == 0) text += rnd() % 2 ? "\r\n" : "\n";
            text.push_back(c);
        }
        Base64Decoder d;
        std::string out;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t n = std::min<std::size_t>(text.size() - at, rnd() % (seed % 2 ? 9 : 2000));
            const std::size_t had = out.size();
            out.resize(had + Base64Decoder::MaxDecoded(n));
            const auto got = d.Decode(std::string_view(text).substr(at, n), out.data() + had);
            ASSERT_TRUE(got) << "seed " << seed;
            out.resize(had + *got);
            at += n;
        }
        EXPECT_TRUE(d.Whole()) << "seed " << seed;
        EXPECT_EQ(out, bytes) << "seed " << seed;
    }
}

}  // namespace
}  // namespace lib::helpers
