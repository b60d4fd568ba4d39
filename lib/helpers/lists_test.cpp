#include "lib/helpers/lists.h"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/log/log.h"
#include "lib/log/writers.h"
#include "lib/testsupport/logcapture.h"

namespace lib::helpers {
namespace {

using Ints = std::vector<std::int64_t>;
using Texts = std::vector<std::string>;

TEST(SplitFieldList, Forms) {
    const struct {
        const char* text;
        Texts want;
    } cases[] = {
        {"", {}},
        {"[]", {}},
        {R"(["A","B"])", {"A", "B"}},
        {R"(["A",null,"B"])", {"A", "", "B"}},
        {R"(["A",1,"B"])", {}},  // not an array of texts
        {R"(["A" "B"])", {}},    // not JSON
        {R"(A,"B,C",D)", {"A", "\"B,C\"", "D"}},
        {" A ,,B,", {" A ", "", "B", ""}},
        {"A", {"A"}},
        {"<Field>Name</Field>", {}},  // old XML form
        {"<field>", {"<field>"}},     // exactly the tag: an ordinary text
        {"[", {"["}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitFieldList(c.text), c.want) << c.text;
}

TEST(SplitFieldList, OldXMLListIsLogged) {
    auto sink = std::make_shared<lib::testsupport::LogCapture>();
    lib::log::SetDefaultWriter({lib::log::FormatJSON, lib::log::WithOutput(sink)});
    const auto got = SplitFieldList("<field>Name</field>");
    lib::log::SetDefaultWriter({});
    EXPECT_TRUE(got.empty());
    EXPECT_NE(sink->Text().find(R"("log_level":"info")"), std::string::npos) << sink->Text();
    EXPECT_NE(sink->Text().find(R"("msg":"Warning, xml field lists not supported anymore.")"), std::string::npos)
        << sink->Text();
}

TEST(SplitToInts, ReadsOrFails) {
    EXPECT_EQ(SplitToInts(" 1, 2,,3 ").value(), (Ints{1, 2, 3}));
    EXPECT_EQ(SplitToInts("  ").value(), Ints{});
    EXPECT_EQ(SplitToInts("-4,+5").value(), (Ints{-4, 5}));
    EXPECT_EQ(SplitToInts("\u00A07,\u30008\u2003").value(), (Ints{7, 8}));

    auto bad = SplitToInts("1,x");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().Text(), "parsing \"x\": invalid syntax");
    auto big = SplitToInts("1,99999999999999999999");
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error().Text(), "parsing \"99999999999999999999\": value out of range");
    EXPECT_FALSE(SplitToInts("1 2").has_value());
}

TEST(IntLists, JoinFindCompare) {
    EXPECT_EQ(JoinInts(Ints{1, -2, 3}, ", "), "1, -2, 3");
    EXPECT_EQ(JoinInts(Ints{}, ","), "");
    EXPECT_EQ(JoinBytes(std::vector<std::uint8_t>{0, 7, 255}, ";"), "0;7;255");

    EXPECT_EQ(IndexOfNotNumber("123abc", 0), 3u);
    EXPECT_EQ(IndexOfNotNumber("123abc", 6), 6u);
    EXPECT_EQ(IndexOfNotNumber("123abc", 9), 6u);
    EXPECT_EQ(IndexOfNotNumber("123", 1), 3u);
    EXPECT_EQ(IndexOfNotNumber("a1", 0), 0u);

    EXPECT_TRUE(ContainsInt(3, Ints{1, 3}));
    EXPECT_FALSE(ContainsInt(2, Ints{}));
    EXPECT_TRUE(ContainsString("b", Texts{"a", "b"}));
    EXPECT_FALSE(ContainsString("B", Texts{"a", "b"}));
    EXPECT_TRUE(ContainsByte(9, std::vector<std::uint8_t>{9}));

    EXPECT_TRUE(IntSlicesIdentical(Ints{1, 2}, Ints{1, 2}));
    EXPECT_FALSE(IntSlicesIdentical(Ints{1, 2}, Ints{2, 1}));
    EXPECT_FALSE(IntSlicesIdentical(Ints{1}, Ints{1, 1}));
    EXPECT_TRUE(IntSlicesIdentical(Ints{}, Ints{}));

    EXPECT_EQ(IntersectInt(Ints{3, 1, 3}, Ints{3, 2}), (Ints{3, 3}));
    EXPECT_EQ(IntersectInt(Ints{3}, Ints{}), Ints{});

    UniqueIntList u = NewUniqueList();
    for (std::int64_t v : {5, 1, 5, -2, 1}) u.Add(v);
    Ints got = u.Get();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (Ints{-2, 1, 5}));
}

}  // namespace
}  // namespace lib::helpers
