#include "lib/helpers/hash.h"

#include <gtest/gtest.h>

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
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeBase64(c.text), c.want) << c.text;
}

// The decoder given a text in pieces of random sizes, with line breaks at random places, decodes what
// the text holds whatever the cuts. ZV_BASE64_SEEDS sets how many texts (50).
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
            const std::size_t n = std::min<std::size_t>(text.size() - at, rnd() % 9);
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
