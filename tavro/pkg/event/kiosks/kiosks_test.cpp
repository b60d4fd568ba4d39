#include "tavro/pkg/event/kiosks/kiosks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/random.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::kiosks {
namespace {

namespace kiosk = eventmodel::kiosk;
namespace datetime = eventmodel::datetime;
namespace zone = eventmodel::zone;
using eventmodel::record::FromJSON;
using eventmodel::variant::RString;
using lib::qelbase::qelclient::clienttest::Reply;

class Kiosks : public ::testing::Test {
protected:
    Kiosks() : kiosks(ev.Client()) {}
    void set(std::string_view name, std::string_view json) { ev.SetSetting(name, RString(std::string(json))); }
    std::string stored(std::string_view name) {
        const auto v = ev.Setting(name);
        return v ? eventmodel::variant::ToString(*v) : "<none>";
    }
    Kiosk storedKiosk(std::string_view name) {
        auto k = FromJSON<Kiosk>(stored(std::string("Checkin_") + std::string(name)));
        EXPECT_TRUE(k) << name;
        return k ? *k : Kiosk{};
    }
    eventtest::Event ev;
    Command kiosks;
};

TEST_F(Kiosks, GetMarksHiddenSearchFieldsSearchOnly) {
    set("Checkin_Desk", R"({"Name":"Desk","Key":"k","Steps":[{"Type":"search","SearchFields":[
        {"Field":"Bib","Hide":true,"Function":"ShowOnly"},{"Field":"Club","Hide":false,"Function":"ShowOnly"},
        {"Field":"City","Hide":true,"Function":""}]},{"Type":"edit","SearchFields":null}]})");
    const auto k = kiosks.Get("Desk");
    ASSERT_TRUE(k) << k.error().Text();
    const auto& fields = *(*k->Steps)[0].SearchFields;
    EXPECT_EQ(fields[0].Function, kiosk::kSearchOnly) << "hidden wins over ShowOnly";
    EXPECT_EQ(fields[1].Function, kiosk::kShowOnly);
    EXPECT_EQ(fields[2].Function, kiosk::kSearchOnly);
    EXPECT_NE(stored("Checkin_Desk").find("ShowOnly\"},{\"Field\":\"Club"), std::string::npos)
        << "the stored kiosk is unchanged";
}

TEST_F(Kiosks, TimeWindowInTheEventZone) {
    set("Checkin_Z", R"({"Name":"Z","EnabledFrom":"2024-05-01 08:00:00","EnabledTo":"2024-05-01T18:00:00Z"})");
    const zone::Location berlin = *zone::Location::Load("Europe/Berlin");
    struct Case {
        const char* what;
        std::string setting;
        zone::Location loc;
    };
    for (const auto& c : {Case{"named", "Europe/Berlin", berlin}, Case{"empty is UTC", "", zone::Location::UTC()}}) {
        set("EventTimeZone", c.setting);
        ev.Changed();
        const auto k = kiosks.Get("Z");
        ASSERT_TRUE(k) << c.what << ": " << k.error().Text();
        EXPECT_EQ(k->EnabledFrom, datetime::New(2024, 5, 1, 8, 0, 0).WithTimezone(c.loc))
            << c.what << ": wall clock kept";
        EXPECT_TRUE(k->EnabledFrom.HasZone()) << c.what;
        EXPECT_EQ(k->EnabledTo.ToTime().Unix(), zone::Time::FromCivil({2024, 5, 1, 18, 0, 0, 0}).Unix())
            << c.what << ": a time with zone keeps its instant";
    }
    set("Checkin_Open", R"({"Name":"Open","EnabledFrom":"","EnabledTo":""})");
    const auto open = kiosks.Get("Open");
    ASSERT_TRUE(open);
    EXPECT_TRUE(open->EnabledFrom.IsZero());
    EXPECT_TRUE(open->EnabledTo.IsZero());
}

TEST_F(Kiosks, ReadErrors) {
    set("Checkin_Broken", R"({"Name":"Broken","Steps":{}})");
    set("Checkin_Empty", "");
    struct Case {
        std::string name;
        std::int64_t code;
        std::string text;
    };
    for (const auto& c : {Case{"", 400, "no name given"}, Case{"Nope", 404, "kiosk Nope not found"},
                          Case{"Empty", 404, "kiosk Empty not found"}}) {
        const auto k = kiosks.Get(c.name);
        ASSERT_FALSE(k) << c.name;
        EXPECT_EQ(errors::No(k.error()), c.code) << c.name;
        EXPECT_EQ(k.error().Text(), c.text);
    }
    const auto broken = kiosks.Get("Broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(errors::No(broken.error()), 0) << "a kiosk that does not decode has no code (500)";
    EXPECT_EQ(errors::No(kiosks.Delete("")), 400);
}

TEST_F(Kiosks, NamesOrderedByTheOrderSetting) {
    for (const char* n : {"checkin_Exit", "Checkin_Entrance", "Checkin_Bar"}) set(n, R"({"Name":"x"})");
    set("CheckinOther", "{}");
    set("KiosksOrder", "Exit\nBar");
    const auto names = kiosks.Names();
    ASSERT_TRUE(names) << names.error().Text();
    EXPECT_EQ(*names, (std::vector<std::string>{"Exit", "Bar", "Entrance"}));
    EXPECT_TRUE(*kiosks.Exists("ENTRANCE"));
    EXPECT_FALSE(*kiosks.Exists("Other"));
}

TEST_F(Kiosks, RenameKeepsTheKeyCopyDrawsANewOne) {
    ASSERT_FALSE(kiosks.Save({.Name = "Desk", .Key = "Abcdefghijkl", .Enabled = true}));
    ASSERT_FALSE(kiosks.Save({.Name = "Bar", .Key = "Barbarbarbar"}));

    EXPECT_FALSE(kiosks.Rename("Desk", "DESK")) << "a change of letter case only";
    EXPECT_EQ(storedKiosk("DESK").Name, "DESK");
    EXPECT_EQ(storedKiosk("DESK").Key, "Abcdefghijkl");

    const auto taken = kiosks.Rename("DESK", "bar");
    EXPECT_EQ(errors::No(taken), 400);
    EXPECT_EQ(taken.Text(), "kiosk bar already existing");
    EXPECT_EQ(kiosks.Copy("DESK", "desk").Text(), "kiosk desk already existing") << "copying refuses its own name";
    EXPECT_EQ(kiosks.Copy("", "x").Text(), "no name given");
    EXPECT_EQ(kiosks.Copy("DESK", "").Text(), "no newname given");

    ASSERT_FALSE(kiosks.Copy("DESK", "Desk 2"));
    const Kiosk copy = storedKiosk("Desk 2");
    EXPECT_EQ(copy.Name, "Desk 2");
    EXPECT_TRUE(copy.Enabled);
    EXPECT_EQ(copy.Key.size(), kKeyLength);
    EXPECT_NE(copy.Key, "Abcdefghijkl");

    ASSERT_FALSE(kiosks.Rename("Desk 2", "Front"));
    EXPECT_EQ(stored("Checkin_Desk 2"), "<none>");
    EXPECT_EQ(storedKiosk("Front").Key, copy.Key);
}

TEST_F(Kiosks, AFailedRenameKeepsTheKioskUnderItsOldName) {
    ASSERT_FALSE(kiosks.Save({.Name = "Desk", .Key = "Abcdefghijkl"}));
    ev.AnswerData("settings/savesettings", "Checkin_Front", Reply{.Code = -500, .Body = R"({"error":"disk full"})"});
    EXPECT_TRUE(kiosks.Rename("Desk", "Front"));
    EXPECT_EQ(storedKiosk("Desk").Key, "Abcdefghijkl");
    EXPECT_EQ(stored("Checkin_Front"), "<none>");
}

TEST(NewKiosk, SwitchedOffWithAnOpenWindowAndAFreshKey) {
    const auto a = NewKiosk("Desk");
    const auto b = NewKiosk("Desk");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Name, "Desk");
    EXPECT_FALSE(a->Enabled);
    EXPECT_EQ(a->Key.size(), kKeyLength);
    EXPECT_NE(a->Key, b->Key);
    EXPECT_EQ(a->Key.find_first_not_of(lib::helpers::kAlphaNumeric), std::string::npos);
    EXPECT_EQ(a->EnabledFrom, datetime::New(1900, 1, 1, 0, 0, 0));
    EXPECT_EQ(a->EnabledTo, datetime::New(2100, 12, 31, 23, 59, 59));
    EXPECT_FALSE(a->EnabledFrom.HasZone());
    EXPECT_FALSE(a->Steps);
    EXPECT_FALSE(a->AfterSave);
}

TEST(Translate, OnlyTheExpressionsOfEachStepType) {
    auto k = FromJSON<Kiosk>(R"({"Steps":[
        {"Type":"search","OnlyShowIf":"s","Settings":{"Filter":"f","Other":"o"},"SearchFields":[{"Field":"sf"}],
         "EditFields":[{"Field":"ef","ValidationRule":"sv"}],"DisplayFields":[{"Type":"field","Value":"d1"}]},
        {"Type":"edit","OnlyShowIf":"e","Settings":{"Filter":"ef"},"SearchFields":[{"Field":"esf"}],
         "EditFields":[{"Field":"Bib","ValidationRule":"ev"}],
         "DisplayFields":[{"Type":"link","Value":"d2"},{"Type":"datadependentimage","Value":"d3"},
                          {"Type":"setting","Value":"d4"},{"Type":"Field","Value":"d5"}]},
        {"Type":"Edit","OnlyShowIf":"E","EditFields":[{"ValidationRule":"Ev"}]},
        {"Type":"search","Settings":{"Filter":7}}],
      "AfterSave":[{"Type":"SaveValue","Value":"v","Filter":"a"},{"Type":"SaveCert","Value":"Cert","Filter":"b"}]})");
    ASSERT_TRUE(k) << k.error().Text();
    std::set<std::string> seen;
    Translate(*k, [&](std::string_view s) {
        seen.insert(std::string(s));
        return "<" + std::string(s) + ">";
    });
    const auto& st = *k->Steps;
    EXPECT_EQ(st[0].Settings->at("Filter").text, R"("\u003cf\u003e")");
    EXPECT_EQ(st[0].Settings->at("Other").text, R"("o")");
    EXPECT_EQ((*st[0].SearchFields)[0].Field, "<sf>");
    EXPECT_EQ(st[0].OnlyShowIf, "s") << "conditions of search steps stay";
    EXPECT_EQ((*st[0].EditFields)[0].ValidationRule, "sv");
    EXPECT_EQ((*st[0].DisplayFields)[0].Value, "<d1>");
    EXPECT_EQ(st[1].OnlyShowIf, "<e>");
    EXPECT_EQ(st[1].Settings->at("Filter").text, R"("ef")") << "filters of other steps stay";
    EXPECT_EQ((*st[1].SearchFields)[0].Field, "esf");
    EXPECT_EQ((*st[1].EditFields)[0].ValidationRule, "<ev>");
    EXPECT_EQ((*st[1].EditFields)[0].Field, "Bib") << "edited field names are never translated";
    EXPECT_EQ((*st[1].DisplayFields)[0].Value, "<d2>");
    EXPECT_EQ((*st[1].DisplayFields)[1].Value, "<d3>");
    EXPECT_EQ((*st[1].DisplayFields)[2].Value, "d4");
    EXPECT_EQ((*st[1].DisplayFields)[3].Value, "d5") << "types compare with case";
    EXPECT_EQ(st[2].OnlyShowIf, "E");
    EXPECT_EQ(st[3].Settings->at("Filter").text, "7") << "a filter that is no text stays";
    EXPECT_EQ((*k->AfterSave)[0].Value, "<v>");
    EXPECT_EQ((*k->AfterSave)[0].Filter, "<a>");
    EXPECT_EQ((*k->AfterSave)[1].Value, "Cert");
    EXPECT_EQ((*k->AfterSave)[1].Filter, "<b>");
}

}  // namespace
}  // namespace tavro::event::kiosks
