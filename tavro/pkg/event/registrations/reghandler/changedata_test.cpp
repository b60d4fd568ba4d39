#include <gtest/gtest.h>

#include "lib/helpers/hash.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler {
namespace {

namespace reg = eventmodel::registration;

TEST(ChangeData, ChangeKeyInEitherCase) {
    std::string key = lib::helpers::GetMD5Hash("5_salt_17");
    EXPECT_TRUE(internal::checkChangeKey(5, key, "salt", "17"));
    for (auto& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(internal::checkChangeKey(5, key, "salt", "17"));
    EXPECT_FALSE(internal::checkChangeKey(6, key, "salt", "17"));
    EXPECT_FALSE(internal::checkChangeKey(5, key, "salt", "18"));
    EXPECT_FALSE(internal::checkChangeKey(5, key.substr(0, 31), "salt", "17"));
}

TEST(ChangeData, ParticipantsOfTheChange) {
    struct Case {
        std::string name;
        std::string type, identityField, identityFilter, notAllowed;
        std::vector<std::pair<std::string, std::string>> scripts;  // match, rows; the latest fitting wins
        std::string wantFilter;                                    // of the last list request
        std::string want;                                          // IDs joined by ",", or "!" + error
    };
    const std::string twoRows = R"([[5,1,"Muster"],[6,1,"Other"]])";
    const std::vector<Case> cases = {
        {"one participant", "change_single", "", "", "", {{"", R"([[5,1,"Muster"]])"}}, "[ID]=5", "5"},
        {"group by identity, quotes doubled",
         "change_group",
         "Team",
         "",
         "",
         {{"", R"([["Blue \"A\""]])"}, {R"([Team]="Blue ""A""")", twoRows}},
         R"([Team]="Blue ""A""")",
         "5,6"},
        {"group by group ID", "change_group", "", "", "", {{"", twoRows}}, "[GroupID]=5", "5,6"},
        {"extra condition",
         "change_single",
         "",
         "[Paid]=0",
         "",
         {{"", R"([[5,1,"Muster"]])"}},
         "[ID]=5 AND ([Paid]=0)",
         "5"},
        {"identity of an unknown participant",
         "change_group",
         "Team",
         "",
         "",
         {{"", "[]"}},
         "",
         "!400 changeID unknown"},
        {"nobody qualifies", "change_single", "", "[Paid]=0", "", {{"", "[]"}}, "", "!400 changeID unknown"},
        {"nobody qualifies, organiser's text",
         "change_single",
         "",
         "[Paid]=0",
         "{de:Nein|en:<b>Paid already</b><script>x()</script>}",
         {{"", "[]"}},
         "",
         "!400 CUSTOMERROR:<b>Paid already</b>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eventtest::Event ev;
        for (const auto& [match, rows] : c.scripts) ev.AnswerData("data/list", match, {.Code = 1, .Body = rows});
        Registration f;
        f.Type = c.type;
        f.ChangeIdentityField = c.identityField;
        f.ChangeIdentityFilter = c.identityFilter;
        f.ErrorMessages.ChangeNotAllowed = c.notAllowed;
        reg::Element last{.Type = "Field", .Enabled = true};
        last.Field = reg::Field{.Name = "Lastname"};
        reg::Element box{.Type = "Box", .Enabled = true};
        box.Children = std::vector<reg::Element>{last, reg::Element{.Type = "Text", .Label = "hi"}};
        reg::Step s{.ID = 1, .Enabled = false};
        s.Elements = std::vector<reg::Element>{box};
        f.Steps = std::vector<reg::Step>{s};
        auto h = NewHandler(std::make_shared<const Registration>(f), ev.Client(), nullptr, nullptr, nullptr, nullptr,
                            "17", nullptr, "");
        auto r = internal::loadChangeData(*h, 5, "en");
        if (c.want.starts_with('!')) {
            ASSERT_FALSE(r);
            EXPECT_EQ(std::to_string(errors::No(r.error())) + " " + r.error().Text(), c.want.substr(1));
            EXPECT_EQ(r.error().Text().find("script"), std::string::npos);
            continue;
        }
        ASSERT_TRUE(r) << r.error().Text();
        std::string ids;
        for (const auto& rec : *r) {
            if (!ids.empty()) ids += ',';
            ids += rec.at("ID").toString();
            EXPECT_TRUE(rec.contains("Contest"));
            EXPECT_TRUE(rec.contains("Lastname"));
        }
        EXPECT_EQ(ids, c.want);
        std::string last_request;
        for (const auto& q : ev.Log()) {
            if (q.Path != "data/list") continue;
            last_request = q.Body;
            for (const auto& [k, v] : q.Query) last_request += " " + v;
        }
        EXPECT_NE(last_request.find(c.wantFilter), std::string::npos) << last_request;
    }
}

TEST(ChangeData, NoChangeIDAsksNothing) {
    eventtest::Event ev;
    auto h = NewHandler(std::make_shared<const Registration>(), ev.Client(), nullptr, nullptr, nullptr, nullptr, "17",
                        nullptr, "");
    auto r = internal::loadChangeData(*h, 0, "en");
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->empty());
    EXPECT_EQ(ev.Count("data/list"), 0);
}

}  // namespace
}  // namespace tavro::event::registrations::reghandler
