#include <gtest/gtest.h>

#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {
namespace {

namespace list = eventmodel::list;
using Map = std::map<std::string, std::string>;
using Strings = std::vector<std::string>;

list::Order GOrd(std::string exp, std::int64_t grouping = 0, std::int64_t def = 0) {
    return {.Expression = std::move(exp), .Grouping2 = grouping, .GroupFilterDefault = def};
}

List WithOrders(std::vector<list::Order> orders) {
    List l = NewList("x");
    l.Orders = std::move(orders);
    return l;
}

Strings valuesOf(const GroupFilter& gf) {
    Strings out;
    for (const auto& v : gf.Values) out.push_back(v.Value);
    return out;
}

TEST(GroupFilterValues, FromLegacyFormat) {
    const List l = WithOrders({GOrd("Contest", 2), GOrd("Bib"), GOrd("AgeGroup", 3), GOrd("Sex", 1)});
    struct Case {
        const char* what;
        std::string text;
        Strings ignores, showAll;
        std::optional<Map> filters;
    };
    const Case cases[] = {
        {"no form feed changes nothing", "Men", {}, {}, std::nullopt},
        {"value then ignore in lower case", "Men\f<ignore>", {"AgeGroup"}, {}, Map{{"Contest", "Men"}}},
        {"empty part shows all; sort orders skipped", "\fM30\f", {}, {"Contest", "Sex"}, Map{{"AgeGroup", "M30"}}},
        {"parts beyond the orders unused", "\f\f\f\fX", {}, {"Contest", "AgeGroup", "Sex"}, std::nullopt},
    };
    for (const auto& c : cases) {
        GroupFilterValues v;
        v.FromLegacyFormat(l, c.text);
        EXPECT_EQ(v.Ignores, c.ignores) << c.what;
        EXPECT_EQ(v.ShowAll, c.showAll) << c.what;
        EXPECT_EQ(v.Filters, c.filters) << c.what;
    }
}

class GroupFilters : public ::testing::Test {
protected:
    GroupFilters() : cmd(ev.Client(), "ev1") {
        ev.SetContests({{.ID = 1, .Name = "5 km"}, {.ID = 2, .Name = "10 KM"}, {.ID = 3, .Name = "10 km"}});
    }
    eventtest::Event ev;
    Command cmd;
};

TEST_F(GroupFilters, ApplyTable) {
    struct Case {
        const char* what;
        std::vector<list::Order> orders;
        Map filters;
        std::string filter;
        std::vector<std::int64_t> contests;
        std::string wantCond;
        std::vector<std::int64_t> wantContests;
    };
    const Case cases[] = {
        {"contest name narrows the given contests",
         {GOrd("Contest.Name", 2)},
         {{"Contest.Name", "10 km"}},
         "",
         {1, 3, 2},
         "",
         {3, 2}},
        {"no given contest bears it", {GOrd("contest.name", 2)}, {{"contest.name", "10 km"}}, "", {1}, "", {-99999}},
        {"no contests given: the found ones",
         {GOrd("CONTEST.NAME", 3)},
         {{"CONTEST.NAME", "10 km"}},
         "",
         {},
         "",
         {2, 3}},
        {"quotes doubled",
         {GOrd("Club", 2)},
         {{"Club", R"(A" OR "1"="1)"}},
         "",
         {},
         R"([Club]="A"" OR ""1""=""1")",
         {}},
        {"expression forms joined after the filter",
         {GOrd("#Team", 2), GOrd("[A]&[B]", 3), GOrd("left(Name;1)", 2), GOrd("Sex", 1)},
         {{"#Team", "T"}, {"[A]&[B]", "x"}, {"left(Name;1)", "M"}, {"Sex", "m"}},
         "[Bib]>0 OR [Bib]<-5",
         {},
         R"([Bib]>0 OR [Bib]<-5 AND [#Team]="T" AND [A]&[B]="x" AND left(Name;1)="M")",
         {}},
    };
    for (const auto& c : cases) {
        List l = WithOrders(c.orders);
        GroupFilterValues v{.Filters = c.filters};
        const auto got = v.Apply(l, *ev.Client(), c.filter, c.contests);
        ASSERT_TRUE(got) << c.what << ": " << got.error().Text();
        EXPECT_EQ(got->first, c.wantCond) << c.what;
        EXPECT_EQ(got->second, c.wantContests) << c.what;
    }
}

TEST_F(GroupFilters, ApplyMarksIgnoredLevelWithItsSortOrders) {
    List l =
        WithOrders({GOrd("Bib"), GOrd("Contest", 2), GOrd("Name"), GOrd("Time"), GOrd("AgeGroup", 3), GOrd("Sex", 3)});
    const GroupFilterValues v{.Ignores = {"AgeGroup", "Contest"}};
    ASSERT_TRUE(v.Apply(l, *ev.Client(), "", {}));
    std::vector<bool> ignored;
    for (const auto& o : *l.Orders) ignored.push_back(o.Ignore);
    // Contest has grouping 2, so it cannot be left out.
    EXPECT_EQ(ignored, (std::vector<bool>{false, false, true, true, true, false}));
}

// Columns of the transformation answer: the expression first, then the values of the distinct rows.
std::string Columns(const std::vector<Strings>& cols) {
    std::string out = "[";
    for (const auto& c : cols) {
        out += out.size() > 1 ? ",[" : "[";
        for (std::size_t i = 0; i < c.size(); ++i) out += (i ? ",\"" : "\"") + c[i] + "\"";
        out += "]";
    }
    return out + "]";
}

class Offered : public GroupFilters {
protected:
    Offered() {
        l = WithOrders({GOrd("Contest", 2, 1), GOrd("AgeGroup", 3, 0), GOrd("Bib")});
        ev.AnswerData(
            "data/transformation", "",
            {.Code = 1, .Body = Columns({{"Contest", "10 km", "10 km", "5 km"}, {"AgeGroup", "M30", "W30", "M40"}})});
    }
    List l;
    const TranslationPtr lang =
        eventtest::NewTranslation("en", {{"MYZV_ZVPublish_FilterAll", "all"}, {"MAIN_GEN_IGNORE", "ignore"}});
};

TEST_F(Offered, DefaultsAndNarrowing) {
    GroupFilterValues v;
    const auto got = cmd.createGroupFilters(l, v, "[Bib]>0", {1, 2}, "", lang);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 2u);
    const auto& contest = (*got)[0];
    EXPECT_EQ(contest.Values.front(), (ValueWithLabel{"", "<all>"}));
    EXPECT_EQ(valuesOf(contest), (Strings{"", "10 km", "5 km"}));
    EXPECT_EQ(contest.Value, "10 km");
    const auto& age = (*got)[1];
    EXPECT_EQ(age.Level, 1);
    EXPECT_EQ(age.Values[1], (ValueWithLabel{"<Ignore>", "ignore"}));
    EXPECT_EQ(valuesOf(age), (Strings{"", "<Ignore>", "M30", "W30"}));  // M40 is not in 10 km
    EXPECT_EQ(age.Value, "");
    EXPECT_EQ(v.Filters, (Map{{"Contest", "10 km"}}));
    // The request: rows cut after the last level offered, the contests added to the condition.
    const auto log = ev.Log();
    const auto req = std::ranges::find_if(log, [](const auto& r) { return r.Path == "data/transformation"; });
    ASSERT_NE(req, log.end());
    EXPECT_EQ(req->Query.at("rowfield"), R"(["Contest","AgeGroup"])");
    EXPECT_EQ(req->Query.at("filter"), R"(([Bib]>0) AND [Contest] IN "1;2")");
}

TEST_F(Offered, AChoiceMadeKeepsDefaultsAway) {
    GroupFilterValues v{.Ignores = {"AgeGroup"}};
    const auto got = cmd.createGroupFilters(l, v, "", {}, "", lang);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0].Value, "");
    EXPECT_EQ((*got)[1].Value, "<Ignore>");
    EXPECT_EQ(valuesOf((*got)[1]), (Strings{"", "<Ignore>", "M30", "W30", "M40"}));
    EXPECT_FALSE(v.Filters);
}

TEST_F(Offered, ChoicesNoLongerOfferedAreReplaced) {
    GroupFilterValues v{.Filters = Map{{"Contest", "Gone"}, {"AgeGroup", "W99"}}};
    const auto got = cmd.createGroupFilters(l, v, "", {}, "", lang);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)[0].Value, "10 km");  // default 1: the first value
    EXPECT_EQ((*got)[1].Value, "");       // default 0: all
    EXPECT_EQ(v.Filters, (Map{{"Contest", "10 km"}}));
}

TEST_F(Offered, FailedRequestKeepsTheChoices) {
    ev.AnswerData("data/transformation", "", {.Code = -500, .Body = R"({"error":"busy"})"});
    GroupFilterValues v{.ShowAll = {"Contest"}};
    EXPECT_FALSE(cmd.createGroupFilters(l, v, "", {}, "", lang));
    EXPECT_EQ(v.ShowAll, Strings{"Contest"});
    EXPECT_FALSE(v.Filters);
}

TEST_F(GroupFilters, RepeatedValuesReSortedByGermanOrder) {
    const List l = WithOrders({GOrd("Contest", 2), GOrd("Club", 2)});
    // Club values repeat under different contests: b, Ä, b, a as the rows come.
    ev.AnswerData("data/transformation", "",
                  {.Code = 1, .Body = Columns({{"Contest", "1", "2", "3", "4"}, {"Club", "b", "Ä", "b", "a"}})});
    GroupFilterValues v{.ShowAll = {"Contest"}};
    const auto got = cmd.createGroupFilters(l, v, "", {}, "", nullptr);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(valuesOf((*got)[0]), (Strings{"", "1", "2", "3", "4"}));
    EXPECT_EQ(valuesOf((*got)[1]), (Strings{"", "a", "Ä", "b"}));
}

TEST_F(GroupFilters, NoChoosableLevelAsksNothing) {
    GroupFilterValues v{.ShowAll = {"x"}};
    const auto got = cmd.createGroupFilters(WithOrders({GOrd("Contest", 1)}), v, "", {}, "", nullptr);
    ASSERT_TRUE(got);
    EXPECT_TRUE(got->empty());
    EXPECT_EQ(ev.Count("data/transformation"), 0);
}

}  // namespace
}  // namespace tavro::event::lists
