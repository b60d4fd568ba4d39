#include "eventmodel/website/website.h"

#include <gtest/gtest.h>

namespace eventmodel::website {
namespace {

TEST(WebsiteJSON, EmptySite) {
    EXPECT_EQ(record::ToJSON(Website{}),
              R"({"Label":"","Publish":false,"CoverPicture":"","CoverPictureMobile":"","HideEventLogo":false,)"
              R"("AdditionalCode":"","AdditionalFeatures":null,"BrandColorDark":"","ApplyContestColor":"",)"
              R"("PortalTestKey":"","CommentsMinimumAge":0,)"
              R"("Organizer":{"Name":"","Mail":"","Web":"","Picture":"","DataProtection":""},)"
              R"("Timer":{"Name":"","Mail":"","Web":"","Picture":"","DataProtection":""},)"
              R"("PayProc":{"Name":"","Mail":"","Web":"","Picture":"","DataProtection":""},)"
              R"("Tabs":null,"HomeTab":null})");
}

// A stored site passes through reading and writing unchanged: raw settings byte for byte (blanks and
// unknown keys kept), null entries of tab and element lists, times in their forms, [] apart from null.
TEST(WebsiteJSON, RoundTripKeepsRawSettings) {
    const std::string stored =
        R"({"Label":"default","Publish":true,"CoverPicture":"c.jpg","CoverPictureMobile":"","HideEventLogo":false,)"
        R"("AdditionalCode":"\u003cscript\u003e","AdditionalFeatures":[{"Type":"chat","ID":"x","Active":true}],)"
        R"("BrandColorDark":"#123","ApplyContestColor":"","PortalTestKey":"k","CommentsMinimumAge":14,)"
        R"("Organizer":{"Name":"Org","Mail":"o@example.com","Web":"","Picture":"","DataProtection":""},)"
        R"("Timer":{"Name":"","Mail":"","Web":"","Picture":"","DataProtection":""},)"
        R"("PayProc":{"Name":"","Mail":"","Web":"","Picture":"","DataProtection":""},)"
        R"("Tabs":[null,{"Label":"Results","URLName":"results","Enabled":true,"ShowInMenu":false,"ShowInMenu2":"always",)"
        R"("ActiveFrom":"2024-05-01 10:00:00","ActiveUntil":"2024-05-02T00:00:00+02:00","Type":"lists",)"
        R"("Config":{ "Lists" : [ {"Name":"A","Unknown":[1, 2]} ],"Extra":true }},)"
        R"({"Label":"","URLName":"pv","Enabled":true,"ShowInMenu":false,"ShowInMenu2":"never","ActiveFrom":"",)"
        R"("ActiveUntil":"","Type":"participantview","Config":null}],)"
        R"("HomeTab":{"InfoText":"Hi","ShowEventGroups":true,"ExternalWebsiteLink":"","ForumDeactivated":true,)"
        R"("ComplaintsDeactivated":false,"ComplaintsEmail":""}})";
    auto site = record::FromJSON<Website>(stored);
    ASSERT_TRUE(site) << site.error().Text();
    ASSERT_TRUE(site->Tabs);
    ASSERT_EQ(site->Tabs->size(), 3u);
    EXPECT_FALSE((*site->Tabs)[0]);
    EXPECT_EQ((*site->Tabs)[1]->Config.text, R"({ "Lists" : [ {"Name":"A","Unknown":[1, 2]} ],"Extra":true })");
    EXPECT_EQ((*site->Tabs)[2]->Config.text, "null");
    EXPECT_EQ(record::ToJSON(*site), stored);
}

TEST(WebsiteJSON, KeysWithoutCaseAndNullAsEmpty) {
    auto site = record::FromJSON<Website>(
        R"({"label":"x","TABS":[],"homeTab":null,"additionalfeatures":null,"Other":{"a":1}})");
    ASSERT_TRUE(site) << site.error().Text();
    EXPECT_EQ(site->Label, "x");
    ASSERT_TRUE(site->Tabs);
    EXPECT_TRUE(site->Tabs->empty());
    EXPECT_FALSE(site->HomeTab);
    EXPECT_FALSE(site->AdditionalFeatures);
    EXPECT_FALSE(record::FromJSON<Website>(R"({"Tabs":{}})"));
    EXPECT_FALSE(record::FromJSON<Website>(R"({"Label":"x")"));
}

TEST(WebsiteJSON, ConfigListLeavesOutEmptyKeys) {
    ConfigList l{.Name = "Results", .Mode = "", .Contest = record::RawJSON::Int(0)};
    EXPECT_EQ(record::ToJSON(l), R"({"Name":"Results","Mode":"","Contest":0,"ShowAs":"","Format":""})");
    EXPECT_EQ(record::ToJSON(ConfigList{}), R"({"Name":"","Mode":"","Contest":null,"ShowAs":"","Format":""})");
    auto back = record::FromJSON<ConfigList>(
        R"({"Name":"R","Contest":"1,2","Live":false,"Sortable":0,"Leader":{"n":3},"Details":"details1","ID":"ABC123","HideProfilePictures":true})");
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(record::ToJSON(*back),
              R"({"Name":"R","Mode":"","Contest":"1,2","ShowAs":"","Format":"","Live":false,)"
              R"("Sortable":0,"Leader":{"n":3},"Details":"details1","ID":"ABC123","HideProfilePictures":true})");
    // A null any-value is no value and is left out again.
    back = record::FromJSON<ConfigList>(R"({"Live":null})");
    EXPECT_EQ(record::ToJSON(*back), R"({"Name":"","Mode":"","Contest":null,"ShowAs":"","Format":""})");
}

TEST(WebsiteJSON, TabSettingsRecords) {
    TabRegistrationConfig reg;
    reg.RegistrationForms.emplace().push_back({.Form = "Main", .IfLoggedIn = 2});
    EXPECT_EQ(
        record::ToJSON(reg),
        R"({"InfoText":"","RegTestModeUntil":"","RegistrationLogin":{"Enabled":false,"InfoText":"","LoginNameField":"",)"
        R"("Fields":null},"RegistrationForms":[{"Form":"Main","InfoText":"","ShowContests":false,"HideEntryFees":false,)"
        R"("ButtonText":"","IfLoggedIn":2}]})");
    EXPECT_EQ(record::ToJSON(TabFavoritesConfig{}),
              R"({"Participantview":"","Search":{"Filter":"","Fields":null,"SortedField":"","SortAsc":false},)"
              R"("SearchResultElements":null,"FavoriteElements":null,"ListSortedField":"","ListSortAsc":false})");
    EXPECT_EQ(record::ToJSON(TabExternalContentConfig{.Data = "https://x", .SubType = "iframe"}),
              R"({"Data":"https://x","ShowEventGroups":false,"ShowEventNews":false,"ShowExternalWebsiteLink":false,)"
              R"("ExternalWebsiteLink":"","SubType":"iframe","Config":null})");
    TabDetailsConfig d{.Head = "[Name]"};
    d.Links.emplace().push_back({.URL = "https://x/[Bib]", .Label = "L"});
    EXPECT_EQ(record::ToJSON(d),
              R"({"Head":"[Name]","HeadText":"","SplitConfig":"","PortalPhotographer":"","PhotographerEventID":"",)"
              R"("PortalPhotographerBib":"","CertificateSets":null,"Links":[{"Disabled":false,"URL":"https://x/[Bib]",)"
              R"("Filter":"","Picture":"","Label":"L"}],"CertificatesShowFrom":"","CertificatesShowUntil":"",)"
              R"("EnableComments":false,"List":""})");
}

TEST(ElementJSON, NestedElementsAndRawSettings) {
    const std::string stored =
        R"({"ID":"box1","Type":"box","Active":"yes","EnabledFrom":"","EnabledTo":"2030-01-01 10:30:00","ShowIf":"[Finished]",)"
        R"("Styles":[{"Attribute":"margin","Value":"0"}],"DynamicFormat":"","Children":[null,{"ID":"f1","Type":"field",)"
        R"("Active":"no","EnabledFrom":"","EnabledTo":"","ShowIf":"","Styles":[],"DynamicFormat":"","Children":null,)"
        R"("Config":{"Field":"Bib","Custom":"kept"}}],"Config":{"Label":"Box"}})";
    auto e = record::FromJSON<Element>(stored);
    ASSERT_TRUE(e) << e.error().Text();
    ASSERT_TRUE(e->Children);
    ASSERT_EQ(e->Children->size(), 2u);
    const Element& f = *(*e->Children)[1];
    ElementFieldConfig cfg;
    ASSERT_TRUE(DecodeConfig(f.Config, cfg));
    EXPECT_EQ(cfg.Field, "Bib");
    EXPECT_EQ(record::ToJSON(*e), stored);

    // Missing settings do not decode; null gives the empty record.
    Element missing;
    EXPECT_FALSE(DecodeConfig(missing.Config, cfg));
    EXPECT_EQ(record::ToJSON(missing),
              R"({"ID":"","Type":"","Active":"","EnabledFrom":"","EnabledTo":"","ShowIf":"","Styles":null,)"
              R"("DynamicFormat":"","Children":null,"Config":null})");
    cfg.Field = "x";
    EXPECT_TRUE(DecodeConfig(RawConfig{{"null"}}, cfg));
    EXPECT_EQ(cfg.Field, "");
    EXPECT_FALSE(DecodeConfig(RawConfig{{"[]"}}, cfg));
}

TEST(ElementJSON, MapSettingsKeys) {
    const ElementMapConfig m{.ShowFavorites = true, .MarkerLabels = "[Bib]", .MarkerWait = true, .EmbedInBox = true};
    EXPECT_EQ(record::ToJSON(m),
              R"({"MapShowFavorites":true,"MapMarkerLabels":"[Bib]","MapMarkerTooltips":"",)"
              R"("MapMarkerFilter":"","MapMarkerWait":true,"MapMarkerHideIcon":false,"EmbedInBox":true})");
    auto back = record::FromJSON<ElementMapConfig>(R"({"ShowFavorites":true,"mapmarkerhideicon":true})");
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->ShowFavorites);
    EXPECT_TRUE(back->MarkerHideIcon);
    EXPECT_EQ(record::ToJSON(ElementSplitsConfig{.ShowPace = true}),
              R"({"EmbedInBox":false,"ShowTOD":false,"ShowGunTime":false,"ShowChipTime":false,"ShowSectorTime":false,)"
              R"("ShowPace":true,"ShowOverallRank":false,"ShowGenderRank":false,"ShowAgeGroupRank":false,)"
              R"("ShowMaxRank":false,"HidePrediction":false})");
}

TEST(RegistrationJSON, OverviewAndLogin) {
    RegistrationConfig rc;
    Registration r{.Name = "Main", .SlotsLeft = 0};
    r.EnabledFrom = *record::ParseRFC3339("2026-03-01T08:00:00+01:00");
    auto& c = r.Contests.emplace().emplace_back();
    c.ID = 3;
    c.AgeStart = date::New(1950, 1, 1);
    c.EntryFees.emplace().push_back({.RegStart = *record::ParseRFC3339("2026-03-01T00:00:00.5Z"),
                                     .Fee = *decimal::FromString("25.5"),
                                     .Currency = "EUR"});
    rc.Registrations.emplace().push_back(r);
    EXPECT_EQ(
        record::ToJSON(rc),
        R"({"Registrations":[{"Name":"Main","Title":"","Key":"","Type":"","TestModeKey":"",)"
        R"("EnabledFrom":"2026-03-01T08:00:00+01:00","EnabledTo":"0001-01-01T00:00:00Z","InfoText":"",)"
        R"("ShowContests":false,"HideEntryFees":false,"ButtonText":"","SlotsLeft":0,"Contests":[{"ID":3,)"
        R"("EnabledFrom":"0001-01-01T00:00:00Z","EnabledTo":"0001-01-01T00:00:00Z","Start":"0001-01-01T00:00:00Z",)"
        R"("Name":"","Sex":"","AgeStart":"1950-01-01","AgeEnd":"","EntryFees":[{"DateStart":"","DateEnd":"",)"
        R"("RegStart":"2026-03-01T00:00:00.5Z","RegEnd":"0001-01-01T00:00:00Z","Fee":25.5,"Currency":"EUR"}],)"
        R"("SlotsLeft":0}],"IfLoggedIn":0}],"Login":{"Enabled":false,"InfoText":"","LoginNameField":"","Fields":null}})");

    RegistrationLoginResponse login{
        .ID = 17, .ChangeKeys = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}}, .LoginName = "Anna"};
    EXPECT_EQ(record::ToJSON(login), R"({"ID":17,"ChangeKeys":{"a":"1","b":"2"},"LoginName":"Anna"})");
    EXPECT_EQ(record::ToJSON(RegistrationLoginResponse{}), R"({"ID":0,"ChangeKeys":null,"LoginName":""})");
    auto back = record::FromJSON<RegistrationLoginResponse>(R"({"id":5,"changekeys":{"x":"y"}})");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->ID, 5);
    EXPECT_EQ(back->ChangeKeys->at("x"), "y");
}

TEST(TabTest, ActiveTimeFrameAndMenu) {
    const DateTime now = datetime::New(2026, 5, 1, 12, 0, 0);
    const DateTime before = datetime::New(2026, 4, 30, 0, 0, 0);
    const DateTime after = datetime::New(2026, 5, 2, 0, 0, 0);
    struct Case {
        DateTime from, until;
        bool active;
    };
    for (const Case& c : {Case{{}, {}, true}, Case{now, {}, true}, Case{{}, now, true}, Case{after, {}, false},
                          Case{{}, before, false}, Case{before, after, true}}) {
        Tab t{.ActiveFrom = c.from, .ActiveUntil = c.until};
        EXPECT_EQ(t.IsWithinActiveTimeFrame(now), c.active) << c.from.ToString() << " " << c.until.ToString();
    }
    struct Menu {
        std::string mode;
        bool flag;
        DateTime until;
        bool visible;
    };
    for (const Menu& m :
         {Menu{"never", true, {}, false}, Menu{"always", false, {}, true}, Menu{"Always", false, {}, false},
          Menu{"", true, {}, true}, Menu{"whenactive", true, before, false}, Menu{"whenactive", false, after, true}}) {
        Tab t{.ShowInMenu = m.flag, .ShowInMenu2 = m.mode, .ActiveUntil = m.until};
        EXPECT_EQ(t.IsVisibleInMenu(now), m.visible) << m.mode;
    }
}

}  // namespace
}  // namespace eventmodel::website
