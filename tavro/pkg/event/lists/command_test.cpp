#include <gtest/gtest.h>

#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {
namespace {

namespace list = eventmodel::list;
using eventmodel::variant::RString;

class ListsCommand : public ::testing::Test {
protected:
    ListsCommand() : cmd(ev.Client(), "ev1") {
        ev.SetSetting("OUT_ListOrder", RString(""));
        ev.AnswerData("settings/getsettings", "List_None", {.Code = 0, .Body = R"({"List_None":""})"});
    }
    std::string value(std::string_view name) {
        const auto v = ev.Setting(name);
        return v ? eventmodel::variant::ToString(*v) : "<none>";
    }
    eventtest::Event ev;
    Command cmd;
};

TEST_F(ListsCommand, NewPaperByCountry) {
    struct Case {
        const char* what;
        std::optional<std::int64_t> country;
        eventmodel::page::Size want;
    };
    const Case cases[] = {
        {"unreadable A4", std::nullopt, NewList("x").PageSize},  // first: the event lacks the setting
        {"840 Letter", 840, eventmodel::page::Size::kLetter},
        {"276 A4", 276, NewList("x").PageSize},
    };
    int n = 0;
    for (const auto& c : cases) {
        if (c.country) ev.SetSetting("EventCountry", RString(std::to_string(*c.country)));
        const std::string name = "L" + std::to_string(n++);
        const auto l = cmd.New(name);
        ASSERT_TRUE(l) << c.what << ": " << l.error().Text();
        EXPECT_EQ(l->PageSize, c.want) << c.what;
        const auto stored = cmd.Get(name, nullptr);
        ASSERT_TRUE(stored) << c.what;
        EXPECT_EQ(stored->PageSize, c.want) << c.what;
    }
}

TEST_F(ListsCommand, OwnTextsAndNothingChanged) {
    ev.SetSetting("List_Results", RString(R"({"listname":"Results"})"));
    ev.SetSetting("List_Other", RString(R"({"listname":"Other"})"));
    const auto before = ev.SettingNames();
    struct Case {
        const char* what;
        std::function<errors::Error()> op;
        std::int64_t code;
        std::string text;
    };
    const Case cases[] = {
        {"new taken", [&] { return ErrorOf(cmd.New("results")); }, 400, "list already existing"},
        {"new empty", [&] { return ErrorOf(cmd.New("")); }, 400, "no name given"},
        {"get missing", [&] { return ErrorOf(cmd.Get("None", nullptr)); }, 404, "list None not found"},
        {"rename taken", [&] { return cmd.Rename("Results", "OTHER"); }, 400, "newName already existing"},
        {"copy to own name other case", [&] { return cmd.Copy("Results", "RESULTS"); }, 400,
         "newName already existing"},
        {"rename missing", [&] { return cmd.Rename("None", "Free"); }, 404, "list None not found"},
    };
    for (const auto& c : cases) {
        const auto err = c.op();
        ASSERT_TRUE(err) << c.what;
        EXPECT_EQ(errors::No(err), c.code) << c.what;
        EXPECT_EQ(err.Text(), c.text) << c.what;
        EXPECT_EQ(ev.SettingNames(), before) << c.what;
    }
    ASSERT_FALSE(cmd.Rename("Results", "RESULTS"));
    const auto got = cmd.Get("RESULTS", nullptr);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->Name, "RESULTS");
}

TEST_F(ListsCommand, ExpressionsTranslatedBothWays) {
    const auto de = eventtest::NewTranslation("de", {{"GEN_FIELDS_BIB", "Startnr"}});
    List l = NewList("T");
    l.Orders = std::vector<list::Order>{{.Expression = "[Startnr]"}};
    l.Filters = std::vector<list::Filter>{{.Expression1 = "[Startnr]", .Operator = "=", .Expression2 = "Startnr"},
                                          {.Expression1 = "Startnr", .Operator = "=", .Expression2 = "[Startnr]"}};
    l.Fields = std::vector<list::Field>{{.Expression = "[Startnr]+1", .Label = "Startnr"}};
    ASSERT_FALSE(cmd.Save(l, de));
    const auto raw = cmd.Get("T", nullptr);
    ASSERT_TRUE(raw) << raw.error().Text();
    EXPECT_EQ((*raw->Orders)[0].Expression, "[BIB]");
    EXPECT_EQ((*raw->Filters)[0].Expression2, "Startnr");  // a plain value is no field
    EXPECT_EQ((*raw->Filters)[1].Expression1, "BIB");
    EXPECT_EQ((*raw->Filters)[1].Expression2, "[BIB]");
    EXPECT_EQ((*raw->Fields)[0].Expression, "[BIB]+1");
    EXPECT_EQ((*raw->Fields)[0].Label, "Startnr");  // printed texts stay
    const auto shown = cmd.Get("T", de);
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown->Filters)[1].Expression2, "[Startnr]");
    EXPECT_EQ((*shown->Fields)[0].Expression, "[Startnr]+1");
}

TEST_F(ListsCommand, EmptyNameStoredUnderBarePrefixNeverListed) {
    ev.SetSetting("List_A", RString(R"({"listname":"A"})"));
    ASSERT_FALSE(cmd.Save(NewList(""), nullptr));
    EXPECT_NE(value("List_"), "<none>");
    const auto names = cmd.Names();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"A"});
}

TEST(HasField, Table) {
    List l = NewList("x");
    l.Fields = std::vector<list::Field>{{.Expression = "[ComputerTime]+1"}, {.Expression = "Lastname"}};
    l.Filters = std::vector<list::Filter>{{.Expression1 = "computertime", .Operator = ">", .Expression2 = "[Bib]"}};
    l.Orders = std::vector<list::Order>{{.Expression = "[Club]"}};
    struct Case {
        List l;
        std::string field;
        bool want;
    };
    List filterOnly = l;
    filterOnly.Fields = std::vector<list::Field>{};
    const Case cases[] = {
        {l, "ComputerTime", true},
        {l, "[[computertime]]", true},
        {filterOnly, "COMPUTERTIME", true},
        {l, "LASTNAME", true},
        {l, "Club", false},
        {l, "Bib", false},  // orders, right sides not looked at
        {l, "Computer", false},
    };
    for (const auto& c : cases) EXPECT_EQ(HasField(c.l, c.field), c.want) << c.field;
}

TEST_F(ListsCommand, ReplaceHeaderFooterFieldsOutsideAPage) {
    List l = NewList("x");
    l.ListFooterText = "[page] of [pages]";
    l.ListHeaderText = "[Records] finishers";
    l.HeadLine1 = "Results";
    ASSERT_FALSE(cmd.ReplaceHeaderFooterFields(l, 42, {}, "", "", "", nullptr));
    EXPECT_EQ(l.ListFooterText, "");
    EXPECT_EQ(l.ListHeaderText, "42 finishers");
    EXPECT_EQ(l.HeadLine1, "Results");
}

}  // namespace
}  // namespace tavro::event::lists
