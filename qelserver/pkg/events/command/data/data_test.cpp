#include "qelserver/pkg/events/command/data/data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/command/data/internal/datatest.h"

namespace qelserver::events::command::data {
namespace {

using engine::rankings::AutoRankDefinition;

class DataTest : public datatest::DataFixture {
protected:
    // Three participants of contest 1 whose names sort differently with and without letter case.
    void AddNamed() {
        AddContest(1, "10km");
        const char* names[] = {"bea", "Ann", "Cid"};
        for (int i = 0; i < 3; ++i) {
            AddParticipant(i + 1, 1, [&](eventmodel::Participant& p) { p.Lastname = names[i]; });
        }
    }
    // Returns the SIMPLE body of the list.
    std::string Simple(ListRequest r) {
        r.Format = "SIMPLE";
        auto out = data.List(r);
        EXPECT_TRUE(out) << (out ? "" : out.error().Text());
        return out ? out->Body : "";
    }
    // Returns the ID of the existing ranking with exactly this definition (ties on), 0 for none.
    std::int64_t RankingOf(std::vector<std::string> sort, std::vector<bool> desc, std::string filter = "",
                           std::vector<std::string> group = {}) {
        AutoRankDefinition def;
        def.Group = std::move(group);
        def.Sort = std::move(sort);
        def.SortDesc = std::move(desc);
        def.Filter = std::move(filter);
        def.UseTies = true;
        auto r = E().Rankings->GetExistingAutoRank(def, 0);
        return r ? r->ID() : 0;
    }
};

TEST_F(DataTest, CountAndEval) {
    AddContest(1, "10km");
    AddParticipants(5, 1);
    EXPECT_EQ(data.Count(""), 5);
    EXPECT_EQ(data.Count("[Bib]>3"), 2);
    EXPECT_TRUE(data.Eval({}).empty());
    const std::vector<std::string> exprs{"1+2", "\"a\"&\"b\""};
    const std::vector<Variant> got = data.Eval(exprs);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(engine::enginetest::SameValue(got[0], eventmodel::variant::RInt(3)));
    EXPECT_TRUE(engine::enginetest::SameValue(got[1], eventmodel::variant::RString("ab")));
}

TEST_F(DataTest, SortSuffixes) {
    AddNamed();
    const struct {
        std::vector<std::string> sort;
        std::string bibs;
    } cases[] = {
        {{"Lastname"}, "2\r\n1\r\n3"},       // letter case ignored: Ann, bea, Cid
        {{"lastname case"}, "2\r\n3\r\n1"},  // bytes: Ann, Cid, bea
        {{"Lastname Desc"}, "3\r\n1\r\n2"},
        {{"[Bib] DESC CASE"}, "1\r\n2\r\n3"},  // one suffix only: "[Bib] DESC" is no bib sort
        {{"Contest", "[Bib] DESC"}, "3\r\n2\r\n1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Simple({.Columns = {"[Bib]"}, .Sort = c.sort}), c.bibs) << c.sort.back();
}

TEST_F(DataTest, FilterAndFormatOfAList) {
    AddNamed();
    auto out =
        data.List({.Columns = {"Lastname", "[Bib]"}, .Filter = "[Bib]>1", .Sort = {"Lastname"}, .Format = "csv"});
    ASSERT_TRUE(out);
    EXPECT_EQ(out->Code, kResultText);
    EXPECT_EQ(out->Body, "\"Ann\";\"2\"\r\n\"Cid\";\"3\"\r\n");
}

TEST_F(DataTest, Limits) {
    AddContest(1, "10km");
    AddParticipant(1, 1);
    // One record repeated 100 times; limitTo applies before limitFrom.
    const auto rows = [&](std::int64_t from, std::int64_t to) {
        return Simple({.Columns = {"{n}"}, .LimitFrom = from, .LimitTo = to, .Multiplier = "100"});
    };
    EXPECT_EQ(rows(11, 20), "11\r\n12\r\n13\r\n14\r\n15\r\n16\r\n17\r\n18\r\n19\r\n20");
    EXPECT_EQ(rows(100, 0), "100");
    EXPECT_EQ(rows(101, 0), "");
    EXPECT_EQ(rows(0, 3), "1\r\n2\r\n3");
}

TEST_F(DataTest, MultiplierCopies) {
    AddContest(1, "10km");
    AddParticipants(4, 1, 100);
    const std::vector<std::string> columns{"[Bib]", "{n}", "#c{n}"};
    // Bib 100 is multiplied by 0 and left out, 103 listed three times.
    EXPECT_EQ(Simple({.Columns = columns, .Multiplier = "[Bib]-100"}),
              "101;1;c1\r\n102;1;c1\r\n102;2;c2\r\n103;1;c1\r\n103;2;c2\r\n103;3;c3");
    EXPECT_EQ(Simple({.Columns = columns, .LimitTo = 4, .Multiplier = "2"}),
              "100;1;c1\r\n100;2;c2\r\n101;1;c1\r\n101;2;c2");
    // Limits that cut a record's copies apart still number every row right.
    EXPECT_EQ(Simple({.Columns = columns, .LimitFrom = 2, .LimitTo = 5, .Multiplier = "2"}),
              "100;2;c2\r\n101;1;c1\r\n101;2;c2\r\n102;1;c1");
    EXPECT_EQ(Simple({.Columns = columns, .LimitTo = 4, .Multiplier = "3"}),
              "100;1;c1\r\n100;2;c2\r\n100;3;c3\r\n101;1;c1");
}

TEST_F(DataTest, SizeGuardRefusesBeforeEvaluating) {
    AddContest(1, "10km");
    AddParticipant(1, 1);
    // 601 template bytes for a million records.
    auto out = data.List({.Columns = {"[Bib]", "#" + std::string(600, 'x')}, .Format = "CSV", .Multiplier = "1000000"});
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error().Text(), "Canceled list, would create about 573 MB of data.");
    EXPECT_EQ(lib::log::errors::No(out.error()), 0);
}

TEST_F(DataTest, SplitSelectorKinds) {
    ASSERT_TRUE(E().UserFields->Set({{"Legs", "{Selector.Legs}.Decimal", "", ""}}));
    const struct {
        std::string text;
        int kind;
    } cases[] = {
        {"{Selector}.Decimal", 1},
        {"{selector.splits}.Name", 2},
        {"Legs", 3},
        {"[Bib]+[{Selector}.Decimal]", 1},
        {"[Bib]", 0},
        {"{LastSplit}.Decimal", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(data.fieldHasSplitSelector(c.text), c.kind) << c.text;
}

TEST_F(DataTest, AutomaticRankOfAGroupedSortedList) {
    AddNamed();
    AddContest(2, "5km");
    AddParticipant(4, 2, [](eventmodel::Participant& p) { p.Lastname = "Dan"; });
    auto out = data.List({.Columns = {"Contest", "Lastname", "AutoRank"},
                          .Sort = {"Contest", "Lastname DESC", "AutoRank"},
                          .Groups = {"Contest"},
                          .Format = "JSONOBJECT"});
    ASSERT_TRUE(out);
    // Ranked within the contest by name, descending; the walk stopped at "AutoRank".
    EXPECT_EQ(out->Body, R"({"#1_1":[["Cid","1"],["bea","2"],["Ann","3"]],"#2_2":[["Dan","1"]]})");
    EXPECT_EQ(E().Rankings->AutoRankCount(), 1u);
    EXPECT_NE(RankingOf({"LASTNAME"}, {true}, "", {"CONTEST"}), 0);
}

TEST_F(DataTest, AutomaticRankDefinitions) {
    AddNamed();
    eventmodel::Split finish;
    finish.Name = "Finish";
    AddSplit(finish);
    // Keys and filters are stored as the parsed fields print themselves ("[Bib]" as BIB).
    const struct {
        const char* name;
        ListRequest request;
        std::vector<std::string> sort;
        std::vector<bool> desc;
        std::string filter;
    } cases[] = {
        {"the list's filter joins",
         {.Columns = {"AutoRank.P"}, .Filter = "[Bib]>1", .Sort = {"Lastname"}},
         {"LASTNAME"},
         {false},
         "[BIB]>1"},
        {"a split selector defaults to the last split",
         {.Columns = {"AutoRank", "{Selector}.Decimal"}},
         {"{LastSplit}.OrderPos", "{LastSplit}.Decimal"},
         {true, false},
         "[{LastSplit}.TimeSet]=1"},
        {"a named split selector, placeholders in the filter replaced",
         {.Columns = {"AutoRank"}, .Filter = "{Selector}.TimeSet", .Selector = "Finish"},
         {"Finish.Decimal"},
         {false},
         "[Finish.TimeSet]=1 AND (Finish.TimeSet)"},
        {"legs get no default selector", {.Columns = {"AutoRank", "{Selector.Legs}.Decimal"}}, {}, {}, ""},
        {"a split's own automatic rank counts",
         {.Columns = {"Finish.AutoRank"}, .Sort = {"[Bib] DESC"}},
         {"BIB"},
         {true},
         ""},
    };
    for (const auto& c : cases) {
        auto out = data.List(c.request);
        ASSERT_TRUE(out) << c.name;
        EXPECT_NE(RankingOf(c.sort, c.desc, c.filter), 0) << c.name;
    }
    EXPECT_EQ(E().Rankings->AutoRankCount(), std::size(cases));
}

TEST_F(DataTest, NoAutomaticRankWithoutOne) {
    AddNamed();
    EXPECT_EQ(Simple({.Columns = {"Lastname"}, .Sort = {"Lastname"}, .Groups = {"Contest"}}), "Ann\r\nbea\r\nCid");
    auto env = memdb::gen::NewGetValueEnv();
    EXPECT_EQ(data.getAutoRankID({.Columns = {"[Bib]"}, .Filter = "[Bib]>0"}, "", false, env.get()), 0);
    EXPECT_EQ(E().Rankings->AutoRankCount(), 0u);
}

TEST_F(DataTest, SelfReferringUserFieldsEnd) {
    AddNamed();
    ASSERT_TRUE(E().UserFields->Set({{"Me", "[Me]+1", "", ""}, {"A", "[B]+1", "", ""}, {"B", "[A]+AutoRank", "", ""}}));
    EXPECT_FALSE(data.fieldHasAutoRank("Me"));
    EXPECT_EQ(data.fieldHasSplitSelector("Me"), 0);
    EXPECT_TRUE(data.fieldHasAutoRank("A"));
    auto env = memdb::gen::NewGetValueEnv();
    env->Selector = "Finish";
    EXPECT_EQ(data.replaceSelector("Me", env.get()), "[Me]+1");
    auto out = data.List({.Columns = {"Me", "[Bib]"}, .Sort = {"[Bib]"}, .Format = "SIMPLE"});
    ASSERT_TRUE(out);
}

}  // namespace
}  // namespace qelserver::events::command::data
