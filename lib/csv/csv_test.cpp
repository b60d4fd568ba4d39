#include "lib/csv/csv.h"

#include <gtest/gtest.h>

namespace lib::csv {
namespace {

TEST(Read, StrictForms) {
    struct Case {
        const char* what;
        std::string_view text;
        char sep;
        Rows want;
    } cases[] = {
        {"CR LF and LF ends, last line without end", "a,b\r\nc,d\ne,f", ',', {{"a", "b"}, {"c", "d"}, {"e", "f"}}},
        {"empty lines skipped, blanks kept", "\r\n a , b\n\n\r\nc,\n", ',', {{" a ", " b"}, {"c", ""}}},
        {"quotes hold separators, doubled quotes and line breaks",
         "\"x;y\";\"say \"\"hi\"\"\"\r\n\"1\r\n2\";\"\"\r\n",
         ';',
         {{"x;y", "say \"hi\""}, {"1\n2", ""}}},
        {"a lone CR inside a field stays, a final CR goes", "a\rb\tc\r", '\t', {{"a\rb", "c"}}},
        {"nothing", "", ',', {}},
        {"only line ends", "\r\n\n\r\n", ',', {}},
    };
    for (const auto& c : cases) {
        auto rows = Read(c.text, c.sep);
        ASSERT_TRUE(rows) << c.what << ": " << rows.error().Text();
        EXPECT_EQ(*rows, c.want) << c.what;
    }
}

TEST(Read, ErrorsNameTheLine) {
    struct Case {
        std::string_view text;
        const char* message;
    } cases[] = {
        {"a,b\nc,d\ne\n", "record on line 3: wrong number of fields"},
        {"a,b\nc,d,e\n", "record on line 2: wrong number of fields"},
        {"a,b\nc,d\"x\n", "parse error on line 2, column 4: bare \" in non-quoted field"},
        {"a,\"b\"x\n", "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
        {"a,b\n\"open\nc,d\n", "parse error on line 4, column 1: extraneous or missing \" in quoted-field"},
        // The record began on line 2, the count is checked against the first.
        {"a,b\n\"1\n2\"\n", "record on line 2: wrong number of fields"},
    };
    for (const auto& c : cases) {
        auto rows = Read(c.text, ',');
        ASSERT_FALSE(rows) << c.text;
        EXPECT_EQ(rows.error().Text(), c.message) << c.text;
    }
}

TEST(Read, RowsKnowTheLineTheyBeginOn) {
    std::vector<std::size_t> lines{99};
    auto rows = Read("\nBib,Name\r\n\r\n7,\"Ann\r\nB\"\n\n8,Eva\n", ',', SIZE_MAX, &lines);
    ASSERT_TRUE(rows) << rows.error().Text();
    EXPECT_EQ(*rows, (Rows{{"Bib", "Name"}, {"7", "Ann\nB"}, {"8", "Eva"}}));
    EXPECT_EQ(lines, (std::vector<std::size_t>{2, 4, 7}));
}

TEST(Read, TablesThatTakeMoreThanTheBoundAreRefused) {
    // Every field is a string of its own: a line of separators becomes a string for each.
    std::string longFields;
    for (int i = 0; i < 1200; ++i) longFields += std::string(1000, 'x') + "\n";
    std::string fits;
    for (int i = 0; i < 800; ++i) fits += std::string(1000, 'x') + "\n";
    struct Case {
        const char* what;
        std::string text;
        bool refused;
    } cases[] = {
        {"one line of 100,000 empty fields", std::string(100000, ','), true},
        {"rows of many empty fields",
         [] {
             std::string t;
             for (int i = 0; i < 2000; ++i) t += std::string(20, ',') + "\n";
             return t;
         }(),
         true},
        {"long fields", longFields, true},
        {"long fields within the bound", fits, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto rows = Read(c.text, ',', 1 << 20);
        if (!c.refused) {
            ASSERT_TRUE(rows) << rows.error().Text();
            EXPECT_EQ(rows->size(), 800u);
            continue;
        }
        ASSERT_FALSE(rows);
        EXPECT_EQ(lib::log::errors::No(rows.error()), 413);
        EXPECT_EQ(rows.error().Text(), "the table takes more than 1 MiB");
    }
}

TEST(NeedsQuotes, SeparatorQuoteLineBreakOrLeadingSpace) {
    struct Case {
        std::string_view field;
        bool want;
    } cases[] = {
        {"plain", false},
        {"", false},
        {"a,b", true},
        {"a;b", false},
        {"q\"", true},
        {"a\rb", true},
        {"a\nb", true},
        {" lead", true},
        {"\tlead", true},
        {"\xC2\xA0nbsp", true},
        {"\xE2\x80\x83"
         "em",
         true},
        {"trail ", false},
        {"\xC3\xA4", false},
    };
    for (const auto& c : cases) EXPECT_EQ(NeedsQuotes(c.field, ','), c.want) << c.field;
}

TEST(Writer, QuotesRowsAndPassesBytesInBufferSizedPieces) {
    std::vector<std::string> pieces;
    Writer w(
        ';',
        [&](std::string_view b) {
            pieces.emplace_back(b);
            return true;
        },
        8);
    w.Raw("\xEF\xBB\xBF");
    w.Row({"a;b", "x", " y", "say \"hi\"", "1\n2\r\n3\r4"});
    w.Field("");
    w.Field("last");
    for (int i = 0; i < 3; ++i) w.Field("");
    w.EndRow();
    ASSERT_TRUE(w.Flush());
    std::string all;
    for (const auto& p : pieces) {
        EXPECT_LE(p.size(), 8u);
        all += p;
    }
    EXPECT_EQ(all, "\xEF\xBB\xBF\"a;b\";x;\" y\";\"say \"\"hi\"\"\";\"1\r\n2\r\n3\r\n4\"\r\n;last;;;\r\n");
    // What it writes reads back.
    auto back = Read(all.substr(3), ';');
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, (Rows{{"a;b", "x", " y", "say \"hi\"", "1\n2\n3\n4"}, {"", "last", "", "", ""}}));
}

TEST(Writer, RefusingSinkStopsTheWriting) {
    int calls = 0;
    Writer w(
        ',', [&](std::string_view) { return ++calls < 2; }, 4);
    for (int i = 0; i < 10; ++i) w.Row({"abcdef"});
    EXPECT_FALSE(w.Flush());
    EXPECT_TRUE(w.Failed());
    EXPECT_EQ(calls, 2) << "nothing more is handed over after a refusal";
}

}  // namespace
}  // namespace lib::csv
