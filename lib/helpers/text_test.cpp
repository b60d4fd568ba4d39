#include "lib/helpers/text.h"

#include <gtest/gtest.h>

#include <string>

namespace lib::helpers {
namespace {

struct TextCase {
    const char* text;
    const char* lang;
    const char* want;
};

TEST(Text, PicksLanguagePart) {
    const TextCase cases[] = {
        {"{de:Hallo|en:Hello}", "en", "Hello"},
        {"{de:Hallo|en:Hello}", "fr", "Hello"},  // "en" is the fallback
        {"{de:Hallo|en:Hello}", "", "Hallo"},    // default language de
        {"{de:Hallo|en:Hello}", "EN", "Hello"},
        {"{de:Hallo|ch:Grüezi}", "de-CH", "Grüezi"},  // last piece first
        {"{de:Hallo|fr:Salut}", "fr-CH", "Salut"},    // then the next piece
        {"{cz:Ahoj|en:Hello}", "cs", "Ahoj"},         // cz answers cs
        {"{cz:Ahoj|en:Hello}", "cz", "Hello"},        // but not cz
        {"{de:|fr:Salut}", "it", "Salut"},            // an empty value is no fallback
        {"{fr:Salut|de:Hallo}", "it", "Salut"},       // no en: the first non-empty part
        {"{Hallo}", "de", ""},                        // braces without a code
        {"{\"de\":\"x\"}", "de", "{\"de\":\"x\"}"},   // JSON object stays
        {"Hallo", "de", "Hallo"},
        {"{", "de", "{"},
        {"{}", "de", ""},
        {"{de:a||b|en:c}", "de", "a|b"},  // escaped bar
        {"{de:a|||en:b}", "de", "a"},     // odd run separates; escaped bar before it is lost
        {"{de:a|||en:b}", "en", "b"},
        {"{de:a||en:b}", "de", "a|en:b"},                // even run stays in the value
        {"{de:a|b}", "de", "a|b"},                       // a bar not followed by a code stays
        {"{de:x|toolong:y}", "toolong", "x|toolong:y"},  // seven letters are no code
        {"{Hallo|en:Hello}", "de", "Hello"},             // text before the first code belongs to no part
        {"{de:Zeit: 1:00|en:Time}", "de", "Zeit: 1:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Text(c.text, c.lang), c.want) << c.text << " / " << c.lang;
        std::string scratch;
        EXPECT_EQ(TextView(c.text, c.lang, scratch), c.want) << c.text << " / " << c.lang;
    }
}

TEST(ReduceChars, KeepsAllowedASCIIOnly) {
    EXPECT_EQ(ReduceChars("+49 (0) 171 234-567", "0123456789"),
              "4901712345"
              "67");
    EXPECT_EQ(ReduceChars("ä1", "0123456789ä"), "1");
    EXPECT_EQ(ReduceChars("", "abc"), "");
}

TEST(ReplaceForSmartSearch, FoldsListedLetters) {
    EXPECT_EQ(ReplaceForSmartSearch("Müller café Straße"), "Muller kafe Strase");
    EXPECT_EQ(ReplaceForSmartSearch("àáâä èéê ìíî òóôö ùúûü"), "aaaa eee iii oooo uuuu");
    // Upper case and the letters not listed stay.
    EXPECT_EQ(ReplaceForSmartSearch("CÄÖÜ ãåëïõ"), "CÄÖÜ ãåëïõ");
    EXPECT_EQ(ReplaceForSmartSearch("a\xC3"), "a\xC3");
}

TEST(ReplaceAll, ReplacesLeftToRightWithoutRescanning) {
    struct Case {
        const char* text;
        const char* what;
        const char* with;
        const char* want;
    };
    for (const Case& c : {Case{"[v] and [v]", "[v]", "14.2", "14.2 and 14.2"}, Case{"aaa", "a", "aa", "aaaaaa"},
                          Case{"abc", "", "x", "abc"}, Case{"", "a", "b", ""}}) {
        EXPECT_EQ(ReplaceAll(c.text, c.what, c.with), c.want) << c.text << " / " << c.what;
    }
}

TEST(ValidFileName, DropsForbiddenCharacters) {
    EXPECT_EQ(ValidFileName("Ergebnis: Lauf 1/2.pdf"), "Ergebnis Lauf 12.pdf");
    EXPECT_EQ(ValidFileName("Zürich (Ø) *x_y-z?"), "Zurich (O) x_y-z");
    EXPECT_EQ(ValidFileName("Ĳssel × 中"), "IJssel  ");
}

TEST(IsEmailValid, Cases) {
    const struct {
        const char* text;
        bool want;
    } cases[] = {
        {"a@", false},                          // too short
        {"first.last@mail.example.com", true},  // dotted local part, three labels
        {"user@localhost", false},              // no dot in the domain
        {"user@example.com.", false},           // ends in a dot
        {"user@example.c0m", true},             // digits inside the last label
        {"user@example.c0", false},             // last label ends with a digit
        {"user@-example.com", false},
        {"us er@example.com", false},
        {"o'brien+tag@example.co.uk", true},
        {"jürgen@müller.de", true},  // letters beyond ASCII
        {"a..b@example.com", false},
        {"@example.com", false},
        {"user@example..com", false},
        {"user@exa\xFFmple.com", false},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(IsEmailValid(c.text), c.want) << c.text;

    std::string longLocal(250, 'a');
    EXPECT_FALSE(IsEmailValid(longLocal + "@x.de"));  // 255 bytes
    EXPECT_TRUE(IsEmailValid(longLocal.substr(0, 249) + "@x.de"));
}

TEST(IsEmailValidList, EveryItemMustPass) {
    EXPECT_TRUE(IsEmailValidList("a@example.com; b@example.org"));
    EXPECT_TRUE(IsEmailValidList("a@example.com"));
    EXPECT_TRUE(IsEmailValidList("a@example.com;\u00A0b@example.org\u2028"));
    EXPECT_FALSE(IsEmailValidList("a@example.com; b@example.org;"));
    EXPECT_FALSE(IsEmailValidList("a@example.com;;b@example.org"));
    EXPECT_FALSE(IsEmailValidList("a@example.com; nope"));
    EXPECT_FALSE(IsEmailValidList(""));
}

TEST(URLEscape, EscapesAllButUnreserved) {
    EXPECT_EQ(URLEscape("a b+c"), "a%20b%2Bc");
    EXPECT_EQ(URLEscape("A-z_0.9~"), "A-z_0.9~");
    EXPECT_EQ(URLEscape("ä/?"), "%C3%A4%2F%3F");
}

TEST(ExpressionString, DoublesInnerQuotes) {
    EXPECT_EQ(ExpressionString(""), "\"\"");
    EXPECT_EQ(ExpressionString("M\u00fcller"), "\"M\u00fcller\"");
    EXPECT_EQ(ExpressionString("12\"x\" OR 1=1"), "\"12\"\"x\"\" OR 1=1\"");
}

TEST(QueryEscape, BlankAsPlus) {
    EXPECT_EQ(QueryEscape("Box 1+2"), "Box+1%2B2");
    EXPECT_EQ(QueryEscape("A-z_0.9~&="), "A-z_0.9~%26%3D");
}

TEST(Ordinal, Suffixes) {
    const struct {
        std::int64_t n;
        const char* want;
    } cases[] = {
        {1, "1st"},     {2, "2nd"},       {3, "3rd"},
        {4, "4th"},     {11, "11th"},     {12, "12th"},
        {13, "13th"},   {21, "21st"},     {22, "22nd"},
        {23, "23rd"},   {101, "101st"},   {111, "111th"},
        {112, "112th"}, {1002, "1002nd"}, {0, "0th"},
        {-1, "-1th"},   {-22, "-22th"},   {INT64_MIN, "-9223372036854775808th"},
    };
    for (const auto& c : cases) EXPECT_EQ(Ordinal(c.n), c.want) << c.n;
}

}  // namespace
}  // namespace lib::helpers
