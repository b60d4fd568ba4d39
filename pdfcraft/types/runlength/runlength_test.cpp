#include "pdfcraft/types/runlength/runlength.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace pdfcraft::types::runlength {
namespace {

std::string Bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

std::string Repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out.append(s);
    return out;
}

TEST(RunLength, EncodeTable) {
    const std::string abTimes100 = Repeat("AB", 100);
    std::string literals =
        Bytes({0x7E}) + abTimes100.substr(0, 127) + Bytes({0x48}) + abTimes100.substr(127) + Bytes({0x80});
    const struct {
        std::string in, want;
    } cases[] = {
        {"", ""},
        {"ABC", Bytes({0x02, 'A', 'B', 'C', 0x80})},
        {"AAB", Bytes({0xFF, 'A', 0x00, 'B', 0x80})},
        {"ABB", Bytes({0x00, 'A', 0xFF, 'B', 0x80})},
        {"X", Bytes({0x00, 'X', 0x80})},
        {std::string(300, 'v'), Bytes({0x82, 'v', 0x82, 'v', 0xD3, 'v', 0x80})},
        {abTimes100, literals},
        // A run of exactly 127 ends with n at 0: nothing more is written for it.
        {std::string(127, 'q'), Bytes({0x82, 'q', 0x80})},
        {std::string(128, 'q'), Bytes({0x82, 'q', 0x00, 'q', 0x80})},
    };
    for (const auto& c : cases) EXPECT_EQ(Encode(c.in), c.want) << c.in.size() << " bytes";
}

TEST(RunLength, Decode) {
    EXPECT_EQ(Decode(Bytes({0x02, 'A', 'B', 'C', 0x80})).value(), "ABC");
    EXPECT_EQ(Decode(Bytes({0x02, 'A', 'B', 'C', 0x80, 'j', 'u', 'n', 'k'})).value(), "ABC");
    EXPECT_EQ(Decode(Bytes({0xFE, 'z', 0x80})).value(), "zzz");
    for (const std::string& cut : {Bytes({0x02, 'A', 'B', 'C'}), Bytes({0x02, 'A'}), Bytes({0xFE}), std::string()}) {
        auto r = Decode(cut);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().Text(), "EOF");
    }
    auto big = Decode(Bytes({0x81, 'x', 0x81, 'x', 0x80}), 200);
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().Text(), "decoded stream larger than 200 bytes");
    EXPECT_EQ(Decode(Bytes({0x81, 'x', 0x80}), 128).value(), std::string(128, 'x'));
}

TEST(RunLength, RandomRoundTrip) {
    std::mt19937 rng(7);
    for (int round = 0; round < 500; ++round) {
        std::string data;
        const int len = 1 + static_cast<int>(rng() % 700);  // empty data encodes to nothing, without the marker
        while (static_cast<int>(data.size()) < len) {
            // Runs and literal stretches of any length, so block limits and boundaries are crossed.
            const auto c = static_cast<char>(rng() % 4);
            data.append(rng() % 3 == 0 ? rng() % 300 : 1, c);
        }
        const std::string packed = Encode(data);
        for (std::size_t i = 0; i + 1 < packed.size();) {
            const auto len8 = static_cast<unsigned char>(packed[i]);
            ASSERT_NE(len8, 0x80) << "end marker before the end";
            ASSERT_NE(len8, 0x81) << "block of 128";
            i += len8 < 128 ? len8 + 2u : 2u;
        }
        auto back = Decode(packed);
        ASSERT_TRUE(back.has_value());
        ASSERT_EQ(*back, data);
    }
}

}  // namespace
}  // namespace pdfcraft::types::runlength
