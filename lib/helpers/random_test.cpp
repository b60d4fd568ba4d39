#include "lib/helpers/random.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "lib/helpers/internal/random_internal.h"

namespace lib::helpers::random_test {

TEST(RandomStringWithCharset, LengthAndSet) {
    EXPECT_EQ(RandomStringWithCharset(0, "ab").value(), "");
    EXPECT_EQ(RandomStringWithCharset(0, "").value(), "");
    const std::string text = RandomStringWithCharset(5000, "ab").value();
    ASSERT_EQ(text.size(), 5000u);
    EXPECT_EQ(text.find_first_not_of("ab"), std::string::npos);
    EXPECT_NE(text.find('a'), std::string::npos);
    EXPECT_NE(text.find('b'), std::string::npos);
    EXPECT_FALSE(RandomStringWithCharset(1, ""));
}

TEST(RandomStringWithCharset, FailingSourceIsAnError) {
    auto text = internal::RandomStringFrom(8, "abc", [](unsigned char*, std::size_t) { return false; });
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().Text(), "reading the random source failed");
}

// With three characters, 2^32 draws cannot split evenly: the one draw above the last full round
// (0xffffffff) would favour 'a' and must be skipped, not folded onto the set.
TEST(RandomStringWithCharset, DrawsWithoutModuloBias) {
    std::vector<std::uint32_t> values = {0xffffffffu, 0xfffffffeu, 1, 2, 3};
    std::size_t next = 0;
    auto fill = [&](unsigned char* bytes, std::size_t size) {
        for (std::size_t at = 0; at + 4 <= size; at += 4) {
            const std::uint32_t v = next < values.size() ? values[next++] : 0;
            std::memcpy(bytes + at, &v, 4);
        }
        return true;
    };
    // 0xfffffffe % 3 == 2 -> 'c'; 1 -> 'b'; 2 -> 'c'; 3 -> 'a'
    EXPECT_EQ(internal::RandomStringFrom(4, "abc", fill).value(), "cbca");
}

TEST(RandomStringWithCharset, RoughlyUniform) {
    const std::string set = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    const std::string text = RandomStringWithCharset(62 * 2000, set).value();
    std::map<char, int> counts;
    for (char c : text) ++counts[c];
    ASSERT_EQ(counts.size(), set.size());
    for (const auto& [c, n] : counts) {
        EXPECT_GT(n, 1600) << c;  // expected 2000, sd ~44
        EXPECT_LT(n, 2400) << c;
    }
}

}  // namespace lib::helpers::random_test
