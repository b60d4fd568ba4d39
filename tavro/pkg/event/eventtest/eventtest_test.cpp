#include "tavro/pkg/event/eventtest/eventtest.h"

#include <gtest/gtest.h>

namespace tavro::event::eventtest {
namespace {

using eventmodel::variant::RInt;
using eventmodel::variant::RString;

TEST(Event, SettingsWithoutRegardToCase) {
    Event ev;
    ev.SetSetting("List_Results", RString("{}"));
    auto& s = ev.Client()->Settings();
    auto got = s.Get({"list_results", "Missing"});
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->at("list_results").toString(), "{}");
    // An unset setting answers an empty text, as the event server does.
    ASSERT_TRUE(got->contains("Missing"));
    EXPECT_EQ(got->at("Missing").toString(), "");

    // A save replaces the stored name's value and is seen at once, past the client's cache.
    ASSERT_FALSE(s.SaveValue("LIST_RESULTS", RString("[]")));
    ASSERT_FALSE(s.SaveValue("List_Times", RInt(3)));
    EXPECT_EQ(ev.SettingNames(), (std::vector<std::string>{"List_Results", "List_Times"}));
    EXPECT_EQ(s.GetValue("list_results")->toString(), "[]");
    EXPECT_EQ(*s.NamesByPrefix("list_"), (std::vector<std::string>{"Results", "Times"}));
    ASSERT_FALSE(s.Delete("list_times"));
    EXPECT_FALSE(ev.Setting("List_Times"));
    EXPECT_EQ(*s.NamesByPrefix("List_"), (std::vector<std::string>{"Results"}));
    EXPECT_EQ(ev.Count("settings/getsettings"), 2);
}

TEST(Event, ScriptedDataAndLog) {
    Event ev;
    ev.AnswerData("data/eval", "", {.Code = 1, .Body = R"(["any"])"});
    ev.AnswerData("data/eval", "[Bib]", {.Code = 1, .Body = R"([5])"});
    EXPECT_EQ(ev.Client()->Data().Eval({"[Bib]+1"})->front().toString(), "5");
    EXPECT_EQ(ev.Client()->Data().Eval({"1"})->front().toString(), "any");
    EXPECT_FALSE(ev.Client()->Data().Counter("", RInt(1)));  // no script: "command unknown"
    const auto log = ev.Log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Body, R"(["[Bib]+1"])");
    EXPECT_EQ(log[2].Path, "data/count");
    EXPECT_EQ(log[2].Query.at("filterContest"), "1");
}

}  // namespace
}  // namespace tavro::event::eventtest
