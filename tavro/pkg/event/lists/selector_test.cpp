#include <gtest/gtest.h>

#include "eventmodel/record/record.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {
namespace {

using eventmodel::list::Field;
using eventmodel::list::SelectorResult;
using V = ValueWithLabel;

// An event with splits of two contests: ordinary ones, an internal one, legs, and a name twice.
struct Selector : ::testing::Test {
    void SetUp() override {
        const std::vector<eventmodel::Split> splits = {
            {.ID = 1, .Contest = 1, .Name = "KM5", .Label = "5 km"},
            {.ID = 2, .Contest = 1, .Name = "Hidden", .SplitType = eventmodel::split::kInternal},
            {.ID = 3, .Contest = 1, .Name = "Swim", .SplitType = eventmodel::split::kLeg},
            {.ID = 4, .Contest = 2, .Name = "KM5", .Label = "second label"},
            {.ID = 5, .Contest = 2, .Name = "Half"},
            {.ID = 6, .Contest = 2, .Name = "Bike", .SplitType = eventmodel::split::kLeg, .Label = "Bike leg"},
        };
        ev.AnswerData("splits/get", "", {.Code = 1, .Body = eventmodel::record::ToJSON(splits)});
    }
    List WithField(std::string expression) {
        List l = NewList("L");
        l.Fields = std::vector<Field>{{.Expression = std::move(expression)}};
        return l;
    }

    eventtest::Event ev;
    std::shared_ptr<const tavro::translator::Translation> lang = eventtest::NewTranslation(
        "en", {{"PART_2_LBLLABEL12", "Splits"}, {"PART_2_LBLLABEL13", "Legs"}, {"OUT_SELECTORLASTRESULT", "Last"}});
    Command cmd{ev.Client(), "ev1"};
};

TEST_F(Selector, SplitPlaceholders) {
    const SelectorValueCategory splitsAll{"Splits", {{"", "<Last>"}, {"KM5", "5 km"}, {"Half", "Half"}}};
    const SelectorValueCategory legsAll{"Legs", {{"Swim", "Swim"}, {"Bike", "Bike leg"}}};
    struct Case {
        std::string name, expression, selected;
        std::vector<std::int64_t> contests;
        std::vector<SelectorValueCategory> want;
        std::string value;
    } cases[] = {
        {"all, nothing chosen", "[Time{Selector}]", "", {}, {splitsAll, legsAll}, ""},
        {"all, a split chosen", "[Time{selector}]", "Half", {}, {splitsAll, legsAll}, "Half"},
        {"all, a leg chosen", "[Time{selector}]", "Bike", {}, {splitsAll, legsAll}, "Bike"},
        {"all, unknown choice", "[Time{selector}]", "Nope", {}, {splitsAll, legsAll}, ""},
        {"names compare exactly", "[Time{selector}]", "half", {}, {splitsAll, legsAll}, ""},
        {"internal split never offered", "[Time{selector}]", "Hidden", {}, {splitsAll, legsAll}, ""},
        {"splits only", "[Time{selector.splits}]", "KM5", {}, {splitsAll}, "KM5"},
        {"legs only, nothing chosen", "[Time{SELECTOR.legs}]", "", {}, {{"Legs", legsAll.Values}}, "Swim"},
        {"legs only, a split named", "[Time{selector.legs}]", "KM5", {}, {{"Legs", legsAll.Values}}, "Swim"},
        {"contest 2 only",
         "[Time{selector}]",
         "",
         {2},
         {{"Splits", {{"", "<Last>"}, {"KM5", "second label"}, {"Half", "Half"}}}, {"Legs", {{"Bike", "Bike leg"}}}},
         ""},
        {"legs only of a contest without legs", "[Time{selector.legs}]", "x", {7}, {{"Legs", {}}}, ""},
        {"no placeholder", "[Time]", "KM5", {}, {}, ""},
        {"selector without braces", "[selectorX]", "KM5", {}, {}, ""},
    };
    for (const auto& c : cases) {
        auto got = cmd.CreateSelectorValues(WithField(c.expression), c.selected, c.contests, lang);
        ASSERT_TRUE(got) << c.name << ": " << got.error().Text();
        EXPECT_EQ(got->categories, c.want) << c.name;
        EXPECT_EQ(got->value, c.value) << c.name;
    }
}

TEST_F(Selector, ResultSelector) {
    List l = WithField("[selectorTime.Rank]");
    l.SelectorResults = std::vector<SelectorResult>{
        {.ResultID = -1}, {.ResultID = 3, .ShowAs = "{de:Ziel|en:Finish}"}, {.ResultID = -1, .ShowAs = "Best"}};
    const std::vector<SelectorValueCategory> want = {{"", {{"-1", "Last"}, {"3", "3: Finish"}, {"-1", "Best"}}}};
    for (const auto& [selected, value] :
         std::vector<std::pair<std::string, std::string>>{{"", "-1"}, {"3", "3"}, {"9", "-1"}}) {
        auto got = cmd.CreateSelectorValues(l, selected, {}, lang);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->categories, want) << selected;
        EXPECT_EQ(got->value, value) << selected;
    }
    EXPECT_EQ(ev.Count("splits/get"), 0);

    l.SelectorResults = std::vector<SelectorResult>{};
    auto none = cmd.CreateSelectorValues(l, "3", {}, lang);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->categories.empty());
    EXPECT_EQ(none->value, "");
}

TEST_F(Selector, SplitsReadErrorReturned) {
    ev.AnswerData("splits/get", "", {.Code = 1, .Body = "not json"});
    EXPECT_FALSE(cmd.CreateSelectorValues(WithField("{selector}"), "", {}, lang));
}

TEST(ListHasExpressionPart, EveryPlace) {
    struct Case {
        std::string name;
        List l;
        bool want;
    } cases[] = {
        {"order", {.Orders = std::vector<eventmodel::list::Order>{{.Expression = "A{SELECTOR}"}}}, true},
        {"field dynamic format",
         {.Fields = std::vector<Field>{{.Expression = "x", .DynamicFormat = "{selector}"}}},
         true},
        {"filter second expression",
         {.Filters = std::vector<eventmodel::list::Filter>{{.Expression1 = "x", .Expression2 = "[T{Selector}]"}}},
         true},
        {"line dynamic format", {.LineDynamicFormat = "iif({selector};1;0)"}, true},
        {"label does not count", {.Fields = std::vector<Field>{{.Expression = "x", .Label = "{selector}"}}}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(listHasExpressionPart(c.l, "{Selector}"), c.want) << c.name;
}

TEST(AppendCSVCell, Quoting) {
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain", R"("plain")"},
        {"say \"hi\"\nnow\r\n", "\"say \"\"hi\"\" now  \""},
        {"=1+2", R"("=1+2")"},  // written as it stands: importers read these bytes
    };
    for (const auto& [in, want] : cases) {
        std::string out = "x;";
        AppendCSVCell(out, in);
        EXPECT_EQ(out, "x;" + want) << in;
    }
}

}  // namespace
}  // namespace tavro::event::lists
