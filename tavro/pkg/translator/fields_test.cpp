#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::translator {
namespace {

enum Way { To, Back };

// A German table, and "fr" with a key for the dotted name as a whole.
class Fields : public ::testing::Test {
protected:
    void SetUp() override {
        std::string de;
        for (auto [k, v] : {std::pair{"FIRSTNAME", "Vorname"},
                            {"LASTNAME", "Nachname"},
                            {"RANK", "Platz"},
                            {"CONTEST", "Wettbewerb"},
                            {"NAME", "Name"},
                            {"TIME", "Zeit"},
                            {"SIZE", "Größe"},
                            {"TIMETEXT", "Zeittext"},
                            {"CONTESTNAME", "Wettbewerbsname"}}) {
            de += std::string("2024-05-01 10:00:00\tu\tGEN_FIELDS_") + k + "\t" + v + "\n";
        }
        ASSERT_TRUE(dir_.Write("de.translation", de));
        ASSERT_TRUE(dir_.Write("fr.translation",
                               "2024-05-01 10:00:00\tu\tGEN_FIELDS_CONTEST.NAME\tNom de la course\n"
                               "2024-05-01 10:00:00\tu\tGEN_FIELDS_CONTEST\tCourse\n"));
        Options o;
        o.translationsDir = dir_.Path().string();
        tr_ = std::make_unique<Translator>(o);
    }
    lib::testsupport::TempDir dir_{"fields"};
    std::unique_ptr<Translator> tr_;
};

TEST_F(Fields, ExpressionTable) {
    struct Case {
        const char* lang;
        Way way;
        std::string in, want;
    };
    const Case cases[] = {
        {"de", To, "Firstname", "Vorname"},
        {"de", Back, "Vorname", "FIRSTNAME"},
        {"de", Back, "vorname", "FIRSTNAME"},
        {"de", To, "Lastname DESC", "Nachname DESC"},
        {"de", To, "Lastname desc", "Nachname DESC"},
        {"de", Back, "Nachname desc", "LASTNAME DESC"},
        {"de", To, "[Firstname] & \" \" & [Lastname]", "[Vorname] & \" \" & [Nachname]"},
        {"de", Back, "[Vorname] & \" \" & [Nachname]", "[FIRSTNAME] & \" \" & [LASTNAME]"},
        {"de", To, "Firstname & [Lastname]", "Firstname & [Nachname]"},
        {"de", To, "Rank1p", "Platz1p"},
        {"de", To, "RANK12", "Platz12"},
        {"de", Back, "Platz3", "RANK3"},
        {"de", Back, "Zeit12P", "TIME12p"},
        {"de", To, "Rank1x", "Rank1x"},
        {"de", To, "Rankp", "Rankp"},
        {"de", To, "Name3", "Name3"},  // not a numbered family
        {"de", To, "[Contest.Name]", "[Wettbewerb.Name]"},
        {"de", To, "Contest.Name", "Wettbewerb.Name"},
        {"fr", To, "[Contest.Name]", "[Nom de la course]"},
        {"de", To, "DCOUNT(\"[Firstname]=1\")", "DCOUNT(\"[Vorname]=1\")"},
        {"de", Back, "dsum(\"[Vorname]=1 AND [Platz3]<4\";\"[Nachname]\")",
         "dsum(\"[FIRSTNAME]=1 AND [RANK3]<4\";\"[LASTNAME]\")"},
        {"de", To, "left(\"[Firstname]=1\";3)", "left(\"[Firstname]=1\";3)"},
        {"de", To, "#Hello [Firstname]", "#Hello [Vorname]"},
        {"de", To, "  #Hi \"[Firstname]\" (Lastname) [Lastname]", "  #Hi \"[Vorname]\" (Lastname) [Nachname]"},
        {"de", To, "left(#abc [Firstname];3)", "left(#abc [Vorname];3)"},
        {"de", To, "<a href=\"[Firstname]\">Firstname</a>", "<a href=\"[Vorname]\">Firstname</a>"},
        {"de", To, "[Firstname]+\"x\"+Lastname", "[Vorname]+\"x\"+Lastname"},
        {"de", To, "ucase([Firstname]) & [Contest.Name]", "ucase([Vorname]) & [Wettbewerb.Name]"},
        {"de", To, "[Size]", "[Größe]"},
        {"de", Back, "[Größe]", "[SIZE]"},
        {"de", Back, "[GRÖSSE]", "[SIZE]"},                  // accents removed before the lookup
        {"de", Back, "Zeittext", "Zeittext"},                // TIMETEXT has no back key
        {"de", Back, "Wettbewerbsname", "Wettbewerbsname"},  // nor a continuation of a group key
        {"de", To, "", ""},
        {"de", To, "[Firstname", "[Vorname"},
        {"de", To, "(Firstname", "(Firstname"},
        {"de", To, "Firstname]", "Vorname]"},
        {"de", To, "\"Firstname", "\"Firstname"},
        {"de", To, "[Vorname]", "[Vorname]"},
        {"de", To, "[Fïrstnäme] ü€", "[Fïrstnäme] ü€"},
    };
    for (const auto& c : cases) {
        auto t = tr_->GetOrLoadTranslation(c.lang, false);
        const std::string got = c.way == To ? t->TranslateField(c.in) : t->TranslateFieldBack(c.in);
        EXPECT_EQ(got, c.want) << (c.way == To ? "to " : "back ") << c.lang << ": " << c.in;
    }
    // The bound forms keep their table.
    auto to = BindTranslateField(tr_->GetOrLoadTranslation("de", false));
    auto back = BindTranslateFieldBack(tr_->GetOrLoadTranslation("de", false));
    EXPECT_EQ(back(to("[Firstname]&[Rank2]")), "[FIRSTNAME]&[RANK2]");
}

std::size_t countOf(std::string_view s, char c) { return std::size_t(std::count(s.begin(), s.end(), c)); }

TEST_F(Fields, RandomAndUnbalancedInputsEndKeepingEveryCharacter) {
    const std::string pieces[] = {
        "[", "]", "(", ")", "\"",           "#",       ".",     "<",         ">",     ";",    ":", " ", "\t", "\n",
        "x", "y", "1", "ü", "\xE2\x80\xA8", "DCOUNT(", "<a b=", "Firstname", "Rank2", "\xFF", "="};
    std::mt19937 rng(131);
    auto empty = tr_->GetOrLoadTranslation("it", false);  // no names at all: everything is copied
    auto de = tr_->GetOrLoadTranslation("de", false);
    for (int n = 0; n < 3000; ++n) {
        std::string in;
        const int len = int(rng() % 40);
        for (int i = 0; i < len; ++i) in += pieces[rng() % std::size(pieces)];
        EXPECT_EQ(empty->TranslateField(in), in);
        EXPECT_EQ(empty->TranslateFieldBack(in), in);
        for (const std::string& out : {de->TranslateField(in), de->TranslateFieldBack(in)}) {
            for (char c : std::string_view("[]()\"#.<>;:\t\n=")) ASSERT_EQ(countOf(out, c), countOf(in, c)) << in;
        }
    }
    // Deep nesting ends without running the stack out, every character kept.
    for (const std::string unit : {"#[", "DCOUNT(\"[", "<a b=\"[", "[(", "(\"#["}) {
        std::string in;
        for (int i = 0; i < 20000; ++i) in += unit;
        EXPECT_EQ(empty->TranslateField(in), in) << unit;
        EXPECT_EQ(de->TranslateField(in).size(), in.size()) << unit;
    }
}

}  // namespace
}  // namespace tavro::translator
