#include <gtest/gtest.h>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/event/websites/websites.h"

namespace tavro::event::websites {
namespace {

namespace record = eventmodel::record;
namespace reg = eventmodel::registration;
namespace date = eventmodel::date;
using eventmodel::datetime::New;
using eventmodel::decimal::FromInt;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;

reg::Value choice(std::int64_t contest, bool enabled, std::int64_t capacity = 0, bool asText = false) {
    reg::Value v;
    v.Value = asText ? record::RawJSON::Text(std::to_string(contest)) : record::RawJSON::Int(contest);
    v.Enabled = enabled;
    v.MaxCapacity = capacity;
    if (contest == 1) v.EnabledFrom = New(2025, 2, 1, 8, 0, 0);
    return v;
}

reg::Registration form(std::string name, std::int64_t contest, std::int64_t limit) {
    reg::Registration f;
    f.Name = name;
    f.Key = "key-" + name;
    f.Title = "Title " + name;
    f.Enabled = true;
    f.EnabledFrom = New(2025, 3, 1, 10, 0, 0);
    f.TestModeKey = "test-" + name;
    f.Type = "single";
    f.Contest = contest;
    f.Limit = limit;
    // The "Contest" field sits inside a box on the second page.
    reg::Field field{.Name = "contest"};
    field.Values = std::vector<reg::Value>{choice(1, true, 5), choice(2, true, 0, true), choice(5, false)};
    reg::Element box{.Type = "Box"};
    box.Children = std::vector<reg::Element>{reg::Element{.Type = "field", .Field = reg::Field{.Name = "Contest"}},
                                             reg::Element{.Type = "Field", .Field = field}};
    f.Steps = std::vector<reg::Step>{reg::Step{}, reg::Step{.Elements = std::vector<reg::Element>{box}}};
    return f;
}

class RegistrationTab : public ::testing::Test {
protected:
    RegistrationTab() {
        ev.SetSetting("EventCurrency", RString("EUR"));
        ev.SetSetting("EventDate", RString("2025-06-01"));
        ev.SetSetting("EventTimeZone", RString("Europe/Berlin"));
        ev.SetContests({{.ID = 1, .Name = "10 km", .Sex = "MF", .Day = 0, .StartTime = FromInt(9 * 3600 + 1800)},
                        {.ID = 2, .Name = "Half", .Day = 3, .StartTime = FromInt(10 * 3600)},
                        {.ID = 3, .Name = "Old", .Inactive = true},
                        {.ID = 4, .Name = "Kids", .Day = 1},
                        {.ID = 5, .Name = "Closed"}});
        const auto d = [](int m, int day) { return date::New(2025, m, day); };
        std::vector<eventmodel::EntryFee> fees{
            {.ID = 1, .Contest = 1, .RegStart = d(1, 1), .RegEnd = d(5, 31), .Fee = FromInt(20)},
            {.ID = 2, .Contest = 1, .Field = "[Age]", .Value = "30", .Fee = FromInt(5)},
            {.ID = 3,
             .Contest = 1,
             .DateStart = d(1, 1),
             .Field = "[Club]",
             .Fee = FromInt(15),
             .ShowAsBasicFee = true},
            {.ID = 4, .Contest = 1, .Fee = FromInt(2), .IsMultiplicator = true},
            {.ID = 5, .Contest = 0, .Fee = FromInt(1)},
            {.ID = 6, .Contest = 2, .Fee = FromInt(3), .Multiplication = "[Nights]"},
        };
        ev.AnswerData("entryfees/get", "", {.Code = 1, .Body = record::ToJSON(fees)});
        ev.AnswerData("registration/count", "", {.Code = 1, .Body = "12"});
        ev.AnswerData("registration/count", "contest=1\n", {.Code = 1, .Body = "3"});
        storeForm(form("Main", 0, 10));
        storeForm(form("Second", 2, 0));
        auto closed = form("Closed", 0, 0);
        closed.Enabled = false;
        storeForm(closed);
    }
    void storeForm(const reg::Registration& f) { ev.SetSetting("Registration_" + f.Name, RString(record::ToJSON(f))); }
    void storeTab(const website::TabRegistrationConfig& cfg, std::string urlName = "registration") {
        Website w{.Label = "default", .Tabs = website::Tabs{}, .HomeTab = website::HomeTab{}};
        w.Tabs->push_back(website::Tab{
            .URLName = "registration", .Type = "lists", .Config = website::EncodeConfig(website::TabListsConfig{})});
        w.Tabs->push_back(
            website::Tab{.URLName = std::move(urlName), .Type = "registration", .Config = website::EncodeConfig(cfg)});
        ev.SetSetting("Website_default", RString(record::ToJSON(w)));
        ev.Changed();
    }
    static website::TabRegistrationConfig tab(std::vector<std::string> forms, std::vector<std::string> login) {
        website::TabRegistrationConfig cfg;
        cfg.RegistrationForms.emplace();
        for (auto& f : forms)
            cfg.RegistrationForms->push_back(
                {.Form = f, .InfoText = "about " + f, .ShowContests = true, .IfLoggedIn = 2});
        cfg.RegistrationLogin = {
            .Enabled = true, .LoginNameField = "FLName", .Fields = std::vector<website::RegLoginField>{}};
        for (auto& l : login) cfg.RegistrationLogin.Fields->push_back({.Name = l, .Label = l});
        return cfg;
    }
    eventtest::Event ev;
    std::shared_ptr<registrations::Command> forms = std::make_shared<registrations::Command>(ev.Client());
    Command cmd{ev.Client(), forms, "428001"};
};

TEST_F(RegistrationTab, Overview) {
    storeTab(tab({"Main", "Closed", "Second"}, {"Bib", "Password"}));
    auto cfg = cmd.RegistrationConfig("", "registration");
    ASSERT_TRUE(cfg) << cfg.error().Text();
    EXPECT_TRUE(cfg->Login.Enabled);
    ASSERT_EQ(cfg->Registrations->size(), 2u) << "the disabled form is left out";
    const auto& main = (*cfg->Registrations)[0];
    EXPECT_EQ(main.Name, "Main");
    EXPECT_EQ(main.InfoText, "about Main");
    EXPECT_EQ(main.IfLoggedIn, 2);
    EXPECT_EQ(record::FormatRFC3339(main.EnabledFrom), "2025-03-01T10:00:00+01:00");
    EXPECT_TRUE(main.EnabledTo.IsZero());
    EXPECT_EQ(main.SlotsLeft, 0) << "limit 10, 12 counted";

    // Contest 3 is inactive, 5 disabled in the form; 4 has no choice and so no bounds.
    std::string ids;
    for (const auto& c : *main.Contests) ids += std::to_string(c.ID) + ":" + std::to_string(c.SlotsLeft) + " ";
    EXPECT_EQ(ids, "1:2 2:-1 4:-1 ");
    const auto& c1 = (*main.Contests)[0];
    EXPECT_EQ(record::FormatRFC3339(c1.Start), "2025-06-01T09:30:00+02:00");
    EXPECT_EQ(record::FormatRFC3339(c1.EnabledFrom), "2025-02-01T08:00:00+01:00");
    EXPECT_EQ(record::FormatRFC3339((*main.Contests)[1].Start), "2025-06-03T10:00:00+02:00") << "day 3";
    EXPECT_EQ(record::FormatRFC3339((*main.Contests)[2].Start), "2025-06-01T00:00:00+02:00");
    EXPECT_TRUE((*main.Contests)[2].EnabledFrom.IsZero());

    // Basic fees only: without condition or shown as basic, neither multiplying nor for all contests.
    ASSERT_EQ(c1.EntryFees->size(), 2u);
    const auto& fee = (*c1.EntryFees)[0];
    EXPECT_EQ(fee.Fee, FromInt(20));
    EXPECT_EQ(fee.Currency, "EUR");
    EXPECT_EQ(record::FormatRFC3339(fee.RegStart), "2025-01-01T00:00:00+01:00");
    EXPECT_EQ(record::FormatRFC3339(fee.RegEnd), "2025-05-31T00:00:00+02:00");
    EXPECT_EQ((*c1.EntryFees)[1].Fee, FromInt(15));
    EXPECT_TRUE((*c1.EntryFees)[1].RegStart.IsZero());
    EXPECT_TRUE((*main.Contests)[1].EntryFees->empty());

    const auto& second = (*cfg->Registrations)[1];
    EXPECT_EQ(second.SlotsLeft, -1);
    ASSERT_EQ(second.Contests->size(), 1u) << "a form of contest 2 lists only it";
    EXPECT_EQ((*second.Contests)[0].ID, 2);
}

TEST_F(RegistrationTab, Errors) {
    struct Case {
        std::string name, site, tab;
        std::int64_t code;
        std::string text;
    };
    storeTab(tab({"Main"}, {"Bib", "Password"}));
    for (const Case& c : {Case{"case counts", "", "Registration", 400, "tab not found"},
                          Case{"only registration tabs", "", "lists", 400, "tab not found"},
                          Case{"no website", "Other", "registration", 404, "website Other not found"}}) {
        auto r = cmd.RegistrationConfig(c.site, c.tab);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(errors::No(r.error()), c.code) << c.name;
        EXPECT_EQ(r.error().Text(), c.text) << c.name;
    }
    storeTab(tab({"Main", "Missing"}, {}));
    auto missing = cmd.Registrations("", "registration");
    ASSERT_FALSE(missing);
    EXPECT_EQ(errors::No(missing.error()), 404) << missing.error().Text();
}

TEST_F(RegistrationTab, LoginOfOneFieldIsDisabled) {
    storeTab(tab({"Main"}, {"Bib"}));
    auto cfg = cmd.RegistrationConfig("default", "registration");
    ASSERT_TRUE(cfg);
    EXPECT_FALSE(cfg->Login.Enabled);
    auto login = cmd.RegistrationLogin("", "registration", {{"Bib", RInt(12)}});
    ASSERT_FALSE(login);
    EXPECT_EQ(login.error().Text(), "login not enabled");
    EXPECT_EQ(errors::No(login.error()), 400);
    EXPECT_EQ(ev.Count("data/list"), 0);
}

TEST_F(RegistrationTab, Login) {
    storeTab(tab({"Main", "Second"}, {"Bib", "Password", "Lastname"}));
    ev.AnswerData("data/list", "",
                  {.Code = 1,
                   .Body = R"([[17,"Anna Muster","https://reg.example/?a=1&changeKey=k%2B1&changeKey=k2",)"
                           R"("https://reg.example/change"]])"});
    auto r = cmd.RegistrationLogin("", "registration",
                                   {{"Bib", RInt(12)},
                                    {"Password", RString(R"(se"cret)")},
                                    {"Lastname", RString("O'Neil")},
                                    {"Extra", RString("x")}});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(record::ToJSON(*r), R"({"ID":17,"ChangeKeys":{"Main":"k+1","Second":""},"LoginName":"Anna Muster"})");
    const auto req = ev.Log().back();
    ASSERT_EQ(req.Path, "data/list");
    std::string all = req.Body;
    for (const auto& [k, v] : req.Query) all += "\n" + k + "=" + v;
    EXPECT_NE(all.find(R"([Bib]="12" AND [Password]=encryptPassword("se""cret") AND [Lastname]="O'Neil")"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find(R"(ChangeLink(\"Second\"))"), std::string::npos) << all;

    struct Case {
        std::string name, body;
        eventmodel::variant::VariantMap values;
        std::int64_t code;
        std::string text;
    };
    const Case cases[] = {
        {"missing", "[]", {{"Bib", RInt(12)}, {"Password", RString("x")}}, 400, "no Lastname given"},
        {"empty value",
         "[]",
         {{"Bib", RString("")}, {"Password", RString("x")}, {"Lastname", RString("y")}},
         400,
         "no Bib given"},
        {"name case",
         "[]",
         {{"bib", RInt(12)}, {"Password", RString("x")}, {"Lastname", RString("y")}},
         400,
         "no Bib given"},
        {"nobody",
         "[]",
         {{"Bib", RInt(12)}, {"Password", RString("x")}, {"Lastname", RString("y")}},
         401,
         "login failed"},
        {"two",
         R"([[1,"a",""],[2,"b",""]])",
         {{"Bib", RInt(12)}, {"Password", RString("x")}, {"Lastname", RString("y")}},
         401,
         "login invalid"},
    };
    for (const Case& c : cases) {
        ev.AnswerData("data/list", "", {.Code = 1, .Body = c.body});
        auto bad = cmd.RegistrationLogin("", "registration", c.values);
        ASSERT_FALSE(bad) << c.name;
        EXPECT_EQ(errors::No(bad.error()), c.code) << c.name;
        EXPECT_EQ(bad.error().Text(), c.text) << c.name;
    }
}

}  // namespace
}  // namespace tavro::event::websites
