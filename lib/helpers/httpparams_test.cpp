#include "lib/helpers/httpparams.h"

#include <gtest/gtest.h>

namespace lib::helpers {
namespace {

TEST(HTTPParams, ParseAndGet) {
    HTTPParams p;
    p.Parse("Name=A%20b&x=1&x=2&empty=&flag&a+b=c+d&bad=%zz&semi=1;2&&%41%42=ok", false);
    EXPECT_EQ(p.GetString("name"), "A b");
    EXPECT_EQ(p.GetString("NAME"), "A b");
    EXPECT_EQ(p.GetInt("X"), 1);  // the first value counts
    EXPECT_FALSE(p.Exists("y"));
    EXPECT_EQ(p.GetInt("y"), 0);
    EXPECT_EQ(p.GetString("y"), "");
    EXPECT_TRUE(p.Exists("empty"));
    EXPECT_TRUE(p.Exists("flag"));  // no "=": empty value
    EXPECT_EQ(p.GetString("a b"), "c d");
    EXPECT_FALSE(p.Exists("bad"));  // malformed escape: pair skipped
    EXPECT_FALSE(p.Exists("semi"));
    EXPECT_EQ(p.GetString("ab"), "ok");

    // Escapes cut short at the end of a value, or with a bad second digit, skip their pair.
    p.Parse("t1=%4&t2=1%&t3=%41&t4=b%2&t5=%4g&t6=%%41&t7=+%2B+", false);
    for (const char* cut : {"t1", "t2", "t4", "t5", "t6"}) EXPECT_FALSE(p.Exists(cut)) << cut;
    EXPECT_EQ(p.GetString("t3"), "A");
    EXPECT_EQ(p.GetString("t7"), " + ");

    p.Parse("z=1", false);  // replaces everything
    EXPECT_FALSE(p.Exists("name"));
    EXPECT_EQ(p.GetInt("z"), 1);
}

TEST(HTTPParams, ManyPairsAndCopies) {
    std::string query;
    for (int i = 0; i < 20; ++i) query += "k" + std::to_string(i) + "=v" + std::to_string(i) + "&";
    query += "K3=later&%6B19=escaped&K%C3%84=%C3%A4+x";
    HTTPParams p;
    p.Parse(query, false);
    query.assign(query.size(), '#');  // the parameters keep their own text
    EXPECT_EQ(p.GetString("k0"), "v0");
    EXPECT_EQ(p.GetString("K19"), "v19");
    EXPECT_EQ(p.GetString("k3"), "v3");  // the first value counts, also beyond the first pairs
    EXPECT_EQ(p.GetString("kä"), "ä x");
    HTTPParams copy = p;
    HTTPParams moved = std::move(p);
    EXPECT_EQ(copy.GetString("k12"), "v12");
    EXPECT_EQ(moved.GetString("KÄ"), "ä x");
}

TEST(HTTPParams, KeysAreUnicodeLowerCased) {
    HTTPParams p;
    p.Parse("%C3%84RGER=1&K=first&k=second", false);
    EXPECT_EQ(p.GetInt("ärger"), 1);
    EXPECT_EQ(p.GetInt("ÄRGER"), 1);
    EXPECT_EQ(p.GetString("k"), "first");
}

TEST(HTTPParams, Windows1252Values) {
    HTTPParams p;
    p.Parse("v=%E4&k%E4=1", true);
    EXPECT_EQ(p.GetString("v"), "ä");
    p.Parse("v=%E4", false);
    EXPECT_EQ(p.GetString("v"), "\xE4");
}

TEST(HTTPParams, Numbers) {
    const struct {
        const char* value;
        std::int64_t wantInt;
        std::int64_t wantRaw;  // GetDecimal in ten-thousandths
        bool wantBool;
    } cases[] = {
        {"12", 12, 120000, false},
        {"%2B12", 12, 120000, false},
        {"+12", 0, 0, false},  // "+" is a blank in a query
        {"-7", -7, -70000, false},
        {"12a", 0, 0, false},
        {"%2012", 0, 0, false},  // blank before: not a number
        {"9223372036854775807", INT64_MAX, 0, false},
        {"9223372036854775808", 0, 0, false},  // out of range
        {"1.5", 0, 15000, false},
        {"1,5", 0, 0, false},
        {"1", 1, 10000, true},
        {"-1", -1, -10000, true},
        {"true", 0, 0, true},
        {"Yes", 0, 0, true},
        {"ja", 0, 0, true},
        {"WAHR", 0, 0, true},
        {"no", 0, 0, false},
        {"truee", 0, 0, false},
        {"", 0, 0, false},
    };
    for (const auto& c : cases) {
        HTTPParams p;
        p.Parse(std::string("v=") + c.value, false);
        EXPECT_EQ(p.GetInt("v"), c.wantInt) << c.value;
        EXPECT_EQ(p.GetDecimal("v").Raw(), c.wantRaw) << c.value;
        EXPECT_EQ(p.GetBool("v"), c.wantBool) << c.value;
    }
    HTTPParams none;
    EXPECT_FALSE(none.GetBool("v"));
    EXPECT_EQ(none.GetDecimal("v").Raw(), 0);
}

}  // namespace
}  // namespace lib::helpers
