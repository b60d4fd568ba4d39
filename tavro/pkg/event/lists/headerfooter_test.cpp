#include <gtest/gtest.h>

#include "eventmodel/date/date.h"
#include "eventmodel/decimal/decimal.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"

namespace tavro::event::lists {
namespace {

namespace decimal = eventmodel::decimal;
using eventmodel::variant::RDate;
using eventmodel::variant::RString;

// An event with its name, place and dates, and two contests.
struct Texts : ::testing::Test {
    void SetUp() override {
        ev.SetSetting("EventName", RString("{de:Stadtlauf|en:City Run}"));
        ev.SetSetting("EventLocation", RString("Berlin"));
        ev.SetSetting("EventDate", RDate(eventmodel::date::New(2024, 5, 1)));
        ev.SetSetting("EventDate2", RDate(eventmodel::date::New(2024, 5, 3)));
        ev.SetContests({{.ID = 1,
                         .Name = "{de:Zehn|en:Ten}",
                         .NameShort = "10k",
                         .StartTime = decimal::FromInt(9 * 3600 + 5 * 60)},
                        {.ID = 2, .Name = "Late", .StartTime = decimal::FromInt(25 * 3600 + 30 * 60)}});
        def.Name = "Results|Men";
    }
    HeaderFooterText Make(std::vector<std::int64_t> contests, const List* l = nullptr) {
        auto h = NewHeaderFooterText(ev.Client(), "ev1", l ? l : &def, std::move(contests), "", "", "", lang);
        EXPECT_TRUE(h) << h.error().Text();
        return std::move(*h);
    }

    eventtest::Event ev;
    std::shared_ptr<const tavro::translator::Translation> lang =
        eventtest::NewTranslation("en", {{"GEN_DATEFORMAT", "dd.mm.yyyy"}});
    List def = NewList("x");
};

TEST_F(Texts, Placeholders) {
    ev.SetSetting("SpecialDateFormat", RString("dd/mm/yy"));  // another letter case than asked
    auto one = Make({1});
    auto two = Make({1, 2});
    auto late = Make({2});
    struct Case {
        std::string text;
        int page;
        std::string one, two;
    };
    for (const Case& c : std::vector<Case>{
             {"[Event.Name] / [EVENTNAME]", 1, "City Run / City Run", "City Run / City Run"},
             {"[EventLocation] [event.id]", 1, "Berlin ev1", "Berlin ev1"},
             {"[Event.Date1]|[eventdate2]|[EventDate]", 0, "01/05/24|03/05/24|01/05/24-03/05/24",
              "01/05/24|03/05/24|01/05/24-03/05/24"},
             {"[ListName]", 0, "Results > Men", "Results > Men"},
             {"[ContestName] [Contest.NameShort] [ContestStart]", 1, "Ten 10k 09:05", "  "},
             {"[Page]/[Pages] of [Records]", 2, "2/5 of 120", "2/5 of 120"},
             {"[Page]/[Pages]", 0, "", ""},
             {"[pages] total", 0, "", ""},
             {"[Records] records", 0, "120 records", "120 records"},
             {"[not a placeholder] x", 1, "[not a placeholder] x", "[not a placeholder] x"},
             {"", 1, "", ""},
         }) {
        EXPECT_EQ(one.Create(c.text, c.page, 5, 120), c.one) << c.text;
        EXPECT_EQ(two.Create(c.text, c.page, 5, 120), c.two) << c.text;
    }
    EXPECT_EQ(late.Create("[Contest.Start] [contestname]", 1, 1, 1), "01:30 Late");
    EXPECT_EQ(ev.Count("contests/get"), 2);  // each output reads its one contest once
}

TEST_F(Texts, DateFormatFallsBack) {
    auto fromTranslation = Make({});
    EXPECT_EQ(fromTranslation.Create("[EventDate1]", 1, 1, 1), "01.05.2024");
    auto h = NewHeaderFooterText(ev.Client(), "ev1", nullptr, {}, "", "", "", eventtest::NewTranslation("fr", {}));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Create("[EventDate1] [ListName]", 1, 1, 1), "2024-05-01 ");
    auto noLang = NewHeaderFooterText(ev.Client(), "ev1", nullptr, {}, "", "", "", nullptr);
    ASSERT_TRUE(noLang);
    EXPECT_EQ(noLang->Create("[EventName] [EventDate]", 1, 1, 1), "Stadtlauf 2024-05-01-2024-05-03");

    ev.AnswerData("settings/getsettings", "", {.Code = -500, .Body = R"({"error":"broken"})"});
    ev.Changed();
    const auto failed = NewHeaderFooterText(ev.Client(), "ev1", nullptr, {}, "", "", "", lang);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "error executing settings/getsettings: broken");
}

TEST_F(Texts, ServerTime) {
    ev.Server().Answer("file/servertime", {.Code = 1, .Body = "2024-05-01 07:08:09.00"});
    auto h = Make({});
    EXPECT_EQ(h.Create("[Date] [Time] | [DateTime]", 1, 1, 1), "01.05.2024 07:08:09 | 01.05.2024 07:08:09");
}

TEST_F(Texts, LeftoverBracketsAskTheFirstRecordOnce) {
    def.Filters->push_back({.Expression1 = "Sex", .Operator = "=", .Expression2 = "f"});
    def.Orders->push_back({.Expression = "Contest", .Grouping2 = 1, .FontSize = 10});
    def.Orders->push_back({.Expression = "Time", .FontSize = 10});
    def.MultiplierField = "[Laps]";
    ev.AnswerData("data/list", "Winner", {.Code = 1, .Body = R"([["Winner: Muster"]])"});
    auto h = NewHeaderFooterText(ev.Client(), "ev1", &def, {1}, "[Rank]", "[Bib]>0", "2:Finish", lang);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Create("Winner: [Lastname]", 1, 3, 9), "Winner: Muster");
    EXPECT_EQ(h->Create("Winner: [Lastname]", 2, 3, 9), "Winner: Muster");
    ASSERT_EQ(ev.Count("data/list"), 1);
    EXPECT_EQ(ev.Count("data/eval"), 0);
    const auto asked = ev.Log().back();
    EXPECT_EQ(asked.Query.at("fields"), R"(["#Winner: [Lastname]"])");
    EXPECT_EQ(asked.Query.at("filter"), R"(([Sex]="f") AND ([Bib]>0))");
    EXPECT_EQ(asked.Query.at("sort"), R"(["Contest","[Rank]","Time"])");
    EXPECT_EQ(asked.Query.at("groups"), R"(["Contest"])");
    EXPECT_EQ(asked.Query.at("filterContest"), "1");
    EXPECT_EQ(asked.Query.at("limitFrom"), "1");
    EXPECT_EQ(asked.Query.at("limitto"), "1");
    EXPECT_EQ(asked.Query.at("multiplierField"), "[Laps]");
    EXPECT_EQ(asked.Query.at("selectorResult"), "2:Finish");

    // An unknown bracket word makes the whole text, page number filled, an expression.
    ev.AnswerData("data/list", "[Unknown]", {.Code = 1, .Body = "[]"});
    ev.AnswerData("data/eval", "[Unknown]", {.Code = 1, .Body = R"(["evaluated"])"});
    EXPECT_EQ(h->Create("Page [Page] [Unknown]", 4, 9, 9), "evaluated");
    EXPECT_EQ(h->Create("Page [Page] [Unknown]", 4, 9, 9), "evaluated");
    EXPECT_EQ(ev.Count("data/list"), 2);
    EXPECT_EQ(ev.Count("data/eval"), 1);
    EXPECT_EQ(ev.Log().back().Body, R"(["#Page 4 [Unknown]"])");

    // Both failing: the text with what is known filled in.
    ev.AnswerData("data/list", "Broken", {.Code = -500, .Body = R"({"error":"x"})"});
    ev.AnswerData("data/eval", "Broken", {.Code = -500, .Body = R"({"error":"x"})"});
    EXPECT_EQ(h->Create("[Page] [Broken]", 7, 9, 9), "7 [Broken]");
}

TEST_F(Texts, WithoutListNoConditionIsSent) {
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["2024-05-01"]])"});
    auto h = NewHeaderFooterText(ev.Client(), "ev1", nullptr, {}, "[Rank]", "[Bib]>0", "", lang);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Create("[Start]", 1, 1, 1), "2024-05-01");
    const auto asked = ev.Log().back();
    EXPECT_EQ(asked.Query.at("filter"), "");
    EXPECT_EQ(asked.Query.at("sort"), "[]");
    EXPECT_FALSE(asked.Query.contains("filterContest"));
}

}  // namespace
}  // namespace tavro::event::lists
