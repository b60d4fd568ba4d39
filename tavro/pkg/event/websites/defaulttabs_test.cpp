#include "tavro/pkg/event/websites/defaulttabs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "eventmodel/record/record.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace tavro::event::websites {
namespace {

namespace record = eventmodel::record;

// The JSON of the tab with every element ID of 6 letters and digits written as "*".
std::string masked(const website::Tab& t) {
    const std::string json = record::ToJSON(t);
    constexpr std::string_view kKey = R"("ID":")";
    std::string out;
    std::size_t at = 0;
    for (std::size_t hit; (hit = json.find(kKey, at)) != std::string::npos; at = hit + kKey.size() + 6) {
        out.append(json, at, hit + kKey.size() - at).append("*");
        EXPECT_EQ(json.substr(hit + kKey.size() + 6, 1), "\"") << json.substr(hit, 20);
    }
    return out.append(json, at);
}

// Every key the builders look up, its text naming it.
const std::vector<std::string> kKeys = {
    "YVK_NEW_SWIM",        "YVK_NEW_BIKE",     "YVK_NEW_RUN",         "YVK_NEW_TRANSITION1",
    "YVK_NEW_TRANSITION2", "YVK_NEW_TNTOTAL2", "YVK_NEW_TNPENALTY",   "YVK_LIST_FIELD_TIMETEXT1",
    "YVK_LIST_LAPS",       "YVK_NEW_NUMBER",   "YVK_NEW_TNSTART",     "YVK_NEW_TNPOINTS",
    "GEN_CHIPTIME",        "GEN_GUNTIME",      "YVK_NEW_TNFINISH",    "YVK_LIST_SUM",
    "YVK_LIST_MIN",        "YVK_LIST_GROSS",   "YVK_NEW_TNNET",       "GEN_FIELDS_PACE",
    "YVK_NEW_TOTAL",       "YVK_NEW_RANKINGS", "YVK_NEW_TOTALRANK",   "YVK_NEW_UFSEX2",
    "YVK_NEW_MFRANK",      "YVK_NEW_AGRANK",   "YVK_LIST_FIELD_RANK1"};

class DefaultTabs : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        std::map<std::string, std::string> items;
        for (const auto& k : kKeys) items[k] = "~" + k;
        lang = eventtest::NewTranslation("en", items);
    }
    static void TearDownTestSuite() { lang.reset(); }

    // Compares with testdata/tabs/NAME.json; ZV_UPDATE_GOLDEN=1 writes the file instead.
    static void golden(const std::string& name, const website::Tab& tab) {
        const std::filesystem::path path = "testdata/tabs/" + name + ".json";
        const std::string got = masked(tab) + "\n";
        if (std::getenv("ZV_UPDATE_GOLDEN") != nullptr) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << got;
            return;
        }
        std::ifstream in(path);
        ASSERT_TRUE(in) << path;
        const std::string want((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, want) << name;
    }
    static std::shared_ptr<const Translation> lang;
};
std::shared_ptr<const Translation> DefaultTabs::lang;

TEST_F(DefaultTabs, GoldenParticipantViews) {
    struct Case {
        std::string name;
        std::int64_t type;
        bool legs;
        std::string list;
    };
    for (const Case& c : {Case{"participantview1", 1, true, "Results"}, Case{"participantview3", 3, false, "Results"},
                          Case{"participantview4", 4, false, ""}, Case{"participantview5", 5, false, "Teams"},
                          Case{"participantview6", 6, false, ""}, Case{"participantview7", 7, true, "Results"},
                          Case{"participantview8", 8, false, ""}}) {
        golden(c.name, NewParticipantviewTab("Details", "details", c.type, c.legs, c.list, lang.get()));
    }
    golden("teamparticipantview", NewTeamParticipantviewTab("Team", "details2", "Team results", lang.get()));
}

TEST_F(DefaultTabs, GoldenFavourites) {
    for (std::int64_t type : {1, 3, 4, 5, 6, 7, 8})
        golden("favorites" + std::to_string(type), NewFavoritesTab(type, lang.get()));
}

TEST_F(DefaultTabs, GoldenSimpleTabs) {
    golden("registration", NewRegistrationTab({{.Form = "Main", .ShowContests = true}}));
    golden("contact", NewContactTab());
    golden("lists", NewListsTab("results",
                                {{.Name = "Results", .Format = "V"},
                                 {.Name = "Starters", .Contest = record::RawJSON::Int(2), .Format = "VP"}},
                                eventmodel::datetime::New(2025, 6, 1, 0, 0, 0),
                                eventmodel::datetime::New(2025, 6, 30, 12, 0, 0), "details"));
}

TEST_F(DefaultTabs, ElementCounts) {
    // Team events leave the rankings out; the finish block of type 3 is a total and a flexbox of five.
    const auto elements = [](const website::Tab& t) {
        website::TabParticipantviewConfig cfg;
        EXPECT_TRUE(website::DecodeConfig(t.Config, cfg));
        return cfg.Elements.value_or(website::Elements::value_type{});
    };
    EXPECT_EQ(elements(NewParticipantviewTab("D", "d", 5, false, "", lang.get())).size(), 10u);
    EXPECT_EQ(elements(NewParticipantviewTab("D", "d", 1, false, "", lang.get())).size(), 11u);
    const auto finish3 = buildPVFinishChildrenByEventType(3, lang.get());
    ASSERT_EQ(finish3->size(), 2u);
    EXPECT_EQ((*finish3)[1]->Children->size(), 5u);
}

TEST_F(DefaultTabs, ListsTab) {
    const auto lists = [](const website::Tab& t) {
        website::TabListsConfig cfg;
        EXPECT_TRUE(website::DecodeConfig(t.Config, cfg));
        return cfg.Lists.value_or(std::vector<website::ConfigList>{});
    };
    const auto empty = NewListsTab("live", {}, {}, {}, "");
    EXPECT_FALSE(empty.Enabled);
    EXPECT_EQ(empty.ShowInMenu2, "never");
    EXPECT_TRUE(lists(empty).empty());

    const auto one = NewListsTab("results", {{.Name = "Results", .Format = "V"}}, {}, {}, "details");
    EXPECT_TRUE(one.Enabled);
    EXPECT_EQ(one.ShowInMenu2, "always");
    std::vector<website::ConfigList> want{{.Name = "Results", .Format = "V"}};
    zvshared::websitehelper::SetListIDs({&want});
    ASSERT_EQ(lists(one).size(), 1u);
    EXPECT_EQ(lists(one)[0].ID, want[0].ID);
    EXPECT_EQ(want[0].ID.size(), 6u);
}

TEST_F(DefaultTabs, FreshIDsAndEscapedTexts) {
    const auto a = NewParticipantviewTab("D", "d", 1, true, R"(Results "A")", lang.get());
    const auto b = NewParticipantviewTab("D", "d", 1, true, R"(Results "A")", lang.get());
    EXPECT_NE(record::ToJSON(a), record::ToJSON(b));
    EXPECT_EQ(masked(a), masked(b));
    EXPECT_NE(masked(a).find(R"("Config":{"EmbedInBox":true,"List":"Results \"A\""})"), std::string::npos);
    // Without translation the texts are empty, the rankings box has no label.
    const auto bare = masked(NewParticipantviewTab("D", "d", 1, true, "", nullptr));
    EXPECT_NE(bare.find(R"("Config":{"Label":"","TitleStyles":[]})"),
              bare.rfind(R"("Config":{"Label":"","TitleStyles":[]})"));
}

}  // namespace
}  // namespace tavro::event::websites
