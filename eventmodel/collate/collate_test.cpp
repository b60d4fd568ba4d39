#include "eventmodel/collate/collate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace eventmodel::collate {
namespace {

std::vector<std::string> Sorted(const Collator& c, std::vector<std::string> v) {
    std::sort(v.begin(), v.end(), [&](const std::string& a, const std::string& b) { return c.Less(a, b); });
    return v;
}

TEST(Collator, GermanSortsUmlautsWithTheirBaseLetters) {
    auto de = Collator::ForLanguage("de");
    ASSERT_TRUE(de.has_value()) << de.error();
    EXPECT_EQ(Sorted(*de, {"Zebra", "Österreich", "Ofen", "Äpfel", "Bär", "apfel", "Pan"}),
              (std::vector<std::string>{"apfel", "Äpfel", "Bär", "Ofen", "Österreich", "Pan", "Zebra"}));
}

TEST(Collator, SwedishSortsRingAndUmlautsAfterZ) {
    auto sv = Collator::ForLanguage("sv-SE");
    ASSERT_TRUE(sv.has_value()) << sv.error();
    EXPECT_EQ(Sorted(*sv, {"Östersund", "Åre", "Zinkgruvan", "Älmhult", "Arvika"}),
              (std::vector<std::string>{"Arvika", "Zinkgruvan", "Åre", "Älmhult", "Östersund"}));
    // The same words in German order: the umlauts join their base letters.
    auto de = Collator::ForLanguage("de");
    ASSERT_TRUE(de.has_value());
    EXPECT_LT(de->Compare("Älmhult", "Zinkgruvan"), 0);
    EXPECT_GT(sv->Compare("Älmhult", "Zinkgruvan"), 0);
}

TEST(Collator, CaseIsIgnoredAndTheBytesBreakTies) {
    auto de = Collator::ForLanguage("de");
    ASSERT_TRUE(de.has_value());
    struct Case {
        std::string_view a, b;
        int sign;
    };
    const Case cases[] = {
        {"anna", "Anna", 1},                            // tie under the collator; 'a' (0x61) after 'A' (0x41)
        {"Anna", "anna", -1},     {"Anna", "Anna", 0},  // only identical bytes compare equal
        {"anna", "BERT", -1},                           // case does not count before the tie
        {"Müller", "Mueller", 1},                       // accents count: ü is not ue
        {"Muller", "Müller", -1}, {"", "a", -1},
        {"\xff", "\xfe", 1},  // invalid bytes: the collator ties them, the bytes decide
    };
    for (const Case& c : cases) {
        const int r = de->Compare(c.a, c.b);
        EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
    }
}

TEST(Collator, SortKeysThenBytesOrderAsCompare) {
    auto de = Collator::ForLanguage("de");
    ASSERT_TRUE(de.has_value());
    const std::vector<std::string> words = {"anna",  "Anna",  "BERT",   "Müller", "Mueller", "Muller",
                                            "",      "a",     "\xff",   "\xfe",   "Äpfel",   "apfel",
                                            "Zebra", "zebra", "Straße", "Strasse"};
    for (const auto& a : words) {
        for (const auto& b : words) {
            std::string ka, kb;
            de->AppendSortKey(a, ka);
            de->AppendSortKey(b, kb);
            EXPECT_EQ(ka.find('\0'), std::string::npos) << a;
            const auto byKey = std::pair(ka, a) <=> std::pair(kb, b);
            const int r = de->Compare(a, b);
            EXPECT_EQ(byKey < 0, r < 0) << a << " vs " << b;
            EXPECT_EQ(byKey > 0, r > 0) << a << " vs " << b;
        }
    }
}

TEST(Collator, UnknownOrEmptyTagsGetTheRootOrder) {
    for (std::string_view tag : {"", "xx-unknown", "not a tag!!"}) {
        auto c = Collator::ForLanguage(tag);
        ASSERT_TRUE(c.has_value()) << tag;
        EXPECT_LT(c->Compare("a", "B"), 0) << tag;
    }
}

TEST(Collator, ClonesServeTasksInParallel) {
    auto de = Collator::ForLanguage("de");
    ASSERT_TRUE(de.has_value());
    std::vector<std::thread> tasks;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t) {
        tasks.emplace_back([&, t, c = de->Clone()] {
            for (int i = 0; i < 2000; ++i) {
                if (!(c.Compare("Äpfel", "Bär") < 0 && c.Compare("bär", "Bär") > 0)) ++failures[t];
            }
        });
    }
    for (auto& t : tasks) t.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(CaseMapping, UpperAndSimpleFolding) {
    struct Case {
        std::string_view in, upper, upperSimple, folded;
    };
    const Case cases[] = {
        {"Anna", "ANNA", "ANNA", "anna"},
        {"straße", "STRASSE", "STRAßE", "straße"},  // full upper-casing lengthens ß, the simple one keeps it
        {"Ærø", "ÆRØ", "ÆRØ", "ærø"},
        {"ΣΊΣΥΦΟΣ", "ΣΊΣΥΦΟΣ", "ΣΊΣΥΦΟΣ", "σίσυφοσ"},           // final sigma folds to σ
        {"\xe2\x84\xaa", "\xe2\x84\xaa", "\xe2\x84\xaa", "k"},  // KELVIN SIGN folds to k
        {"a\xffz", "A\xffZ", "A\xffZ", "a\xffz"},               // invalid bytes stay
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToUpper(c.in), c.upper) << c.in;
        EXPECT_EQ(ToUpperSimple(c.in), c.upperSimple) << c.in;
        EXPECT_EQ(FoldCase(c.in), c.folded) << c.in;
    }
}

TEST(CaseMapping, EqualFold) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"Anna", "ANNA", true},
        {"Ärger", "äRGER", true},
        {"STRASSE", "straße", false},
        {"\xe2\x84\xaa", "K", true},
        {"Anna", "Ann", false},
        {"", "", true},
        {"a\xff", "A\xff", true},
        {"a\xff", "a\xfe", false},
        {"\xef\xbf\xbd", "\xff", false},
        {"Kelvin",
         "\xe2\x84\xaa"
         "ELVIN",
         true},
        {"[@", "{`", false},  // only letters differ by case
    };
    for (const Case& c : cases) {
        EXPECT_EQ(EqualFold(c.a, c.b), c.equal) << c.a << " vs " << c.b;
        EXPECT_EQ(FoldCase(c.a) == FoldCase(c.b), c.equal) << c.a << " vs " << c.b;
    }
}

TEST(ToUpperWithOrigin, MapsEveryUpperCasedByteBackToItsCharacter) {
    struct Case {
        std::string in, upper;
        std::vector<std::size_t> origin;
    };
    const std::vector<Case> cases = {
        {"ab", "AB", {0, 1, 2}},
        {"\xc3\x9f.x", "SS.X", {0, 0, 2, 3, 4}},         // ß lengthens to SS
        {"\xc4\xb1.x", "I.X", {0, 2, 3, 4}},             // dotless ı shortens to I
        {"\xc3\xa4\xff", "\xc3\x84\xff", {0, 0, 2, 3}},  // ä to Ä; an invalid byte kept
    };
    for (const Case& c : cases) {
        std::vector<std::size_t> origin;
        EXPECT_EQ(ToUpperWithOrigin(c.in, origin), c.upper) << c.in;
        EXPECT_EQ(origin, c.origin) << c.in;
        EXPECT_EQ(ToUpperWithOrigin(c.in, origin), ToUpper(c.in)) << c.in;
    }
}

}  // namespace
}  // namespace eventmodel::collate
