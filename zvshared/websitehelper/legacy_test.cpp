#include <gtest/gtest.h>

#include "lib/helpers/hash.h"
#include "zvshared/websitehelper/internal/steps.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace zvshared::websitehelper {
namespace {

namespace record = eventmodel::record;
namespace variant = eventmodel::variant;
using website::Element;
using website::Tab;

template <class T>
T config(const website::RawConfig& raw) {
    T cfg;
    auto r = website::DecodeConfig(raw, cfg);
    EXPECT_TRUE(r) << r.error().Text() << " in " << raw.text;
    return cfg;
}

std::vector<std::string> urlNames(const website::Website& w) {
    std::vector<std::string> names;
    for (const auto& t : *w.Tabs) names.push_back(t->URLName);
    return names;
}

const Tab& tab(const website::Website& w, std::string_view urlName) {
    for (const auto& t : *w.Tabs) {
        if (t && t->URLName == urlName) return *t;
    }
    throw std::runtime_error("no tab " + std::string(urlName));
}

std::vector<Element> elements(const Tab& t) {
    std::vector<Element> out;
    const auto cfg = config<website::TabParticipantviewConfig>(t.Config);
    for (const auto& e : *cfg.Elements) out.push_back(*e);
    return out;
}

bool allOf(std::string_view s, std::string_view charset) {
    return s.find_first_not_of(charset) == std::string_view::npos;
}

constexpr std::string_view kAlnum = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

TEST(Legacy, ReadsTheSixtyEightSettings) {
    const auto& names = LegacySettingNames();
    EXPECT_EQ(names.size(), 68u);
    std::set<std::string> distinct(names.begin(), names.end());
    EXPECT_EQ(distinct.size(), names.size());
}

TEST(Legacy, EmptySettings) {
    const website::Website w = GetWebsiteDefaultFromLegacySettings({});
    EXPECT_EQ(w.Label, "default");
    EXPECT_FALSE(w.Publish);
    EXPECT_EQ(w.PortalTestKey.size(), 32u);
    EXPECT_TRUE(allOf(w.PortalTestKey, kAlnum));
    EXPECT_FALSE(w.AdditionalFeatures);
    ASSERT_TRUE(w.HomeTab);
    EXPECT_TRUE(w.HomeTab->ShowEventGroups);
    EXPECT_EQ(w.HomeTab->InfoText, "");
    EXPECT_FALSE(w.HomeTab->ForumDeactivated);
    EXPECT_EQ(urlNames(w),
              (std::vector<std::string>{"registration", "participants", "live", "results", "contact", "details"}));

    const Tab& reg = tab(w, "registration");
    EXPECT_EQ(reg.ShowInMenu2, "never");
    EXPECT_EQ(reg.ActiveFrom.ToString(), "2001-01-01");
    EXPECT_EQ(reg.ActiveUntil.ToString(), "2100-12-31 23:59:59");
    EXPECT_EQ(record::ToJSON(reg),
              R"({"Label":"","URLName":"registration","Enabled":true,"ShowInMenu":false,"ShowInMenu2":"never",)"
              R"("ActiveFrom":"2001-01-01","ActiveUntil":"2100-12-31 23:59:59","Type":"registration",)"
              R"("Config":{"InfoText":"","RegTestModeUntil":"","RegistrationLogin":{"Enabled":false,"InfoText":"",)"
              R"("LoginNameField":"","Fields":null},"RegistrationForms":[]}})");

    struct Lists {
        std::string_view urlName, from, until, standard;
    };
    for (const Lists& l :
         {Lists{"participants", "", "", ""}, Lists{"live", "2001-01-01", "2100-12-31 23:59:59", "details"},
          Lists{"results", "", "", "details"}}) {
        const Tab& t = tab(w, l.urlName);
        EXPECT_FALSE(t.Enabled) << l.urlName;
        EXPECT_EQ(t.ShowInMenu2, "always");
        EXPECT_EQ(t.Type, "lists");
        EXPECT_TRUE(t.ActiveFrom.IsZero() == l.from.empty()) << l.urlName;
        if (!l.from.empty()) {
            EXPECT_EQ(t.ActiveFrom.ToString(), l.from);
        }
        if (!l.until.empty()) {
            EXPECT_EQ(t.ActiveUntil.ToString(), l.until);
        }
        EXPECT_TRUE(t.ActiveUntil.IsZero() == l.until.empty()) << l.urlName;
        const auto cfg = config<website::TabListsConfig>(t.Config);
        EXPECT_EQ(cfg.Subtype, "boxes");
        EXPECT_EQ(cfg.StandardDetails, l.standard) << l.urlName;
        EXPECT_FALSE(cfg.Lists);
    }
    EXPECT_TRUE(tab(w, "contact").Enabled);
    EXPECT_EQ(tab(w, "contact").Config.text, R"({"ComplaintsDeactivated":false,"ComplaintsEmail":""})");

    const Tab& details = tab(w, "details");
    EXPECT_EQ(details.Label, "Details");
    EXPECT_EQ(details.ShowInMenu2, "never");
    EXPECT_TRUE(config<website::TabParticipantviewConfig>(details.Config).LiveUpdate);
    std::vector<std::string> types;
    for (const Element& e : elements(details)) {
        types.push_back(e.Type);
        EXPECT_EQ(e.Active, "no") << e.Type;
        EXPECT_EQ(e.ID.size(), 6u);
        EXPECT_TRUE(allOf(e.ID, kAlnum));
        ASSERT_TRUE(e.Styles && e.Children);
        EXPECT_TRUE(e.Styles->empty() && e.Children->empty());
    }
    EXPECT_EQ(types, (std::vector<std::string>{"legs", "splits", "list", "certificates", "links", "photos"}));
    // An empty split config shows every rank but the maximum, and every time column with the pace.
    const auto all = elements(details);
    EXPECT_EQ(all[0].Config.text,
              R"({"EmbedInBox":true,"ShowOverallRank":true,"ShowGenderRank":true,"ShowAgeGroupRank":true,)"
              R"("ShowMaxRank":false,"ShowPace":true,"HidePrediction":false})");
    EXPECT_EQ(all[1].Config.text,
              R"({"EmbedInBox":true,"ShowTOD":true,"ShowGunTime":true,"ShowChipTime":true,"ShowSectorTime":true,)"
              R"("ShowPace":true,"ShowOverallRank":true,"ShowGenderRank":true,"ShowAgeGroupRank":true,)"
              R"("ShowMaxRank":false,"HidePrediction":false})");
    EXPECT_EQ(all[2].Config.text, R"({"EmbedInBox":true,"List":""})");
    EXPECT_EQ(all[3].Config.text, R"({"EmbedInBox":true,"CertificateSets":null})");
    EXPECT_TRUE(all[3].EnabledFrom.IsZero() && all[3].EnabledTo.IsZero());
    EXPECT_EQ(all[5].Config.text,
              R"({"EmbedInBox":true,"PortalPhotographer":"","PhotographerEventID":"","PortalPhotographerBib":""})");
}

TEST(Legacy, SplitConfigPositions) {
    struct Case {
        std::string split;
        std::string active;
        bool maxRank, overall, tod, pace;
    };
    for (const Case& c :
         {Case{"", "no", false, true, true, true}, Case{"05", "yes", false, true, true, true},
          Case{"11000000000", "yes", false, false, false, false}, Case{"0010000001", "no", true, false, false, true},
          Case{"00", "no", false, true, true, true}}) {
        const auto splits = config<website::ElementSplitsConfig>(splitsElementFromDetails(c.split)->Config);
        const auto legs = config<website::ElementLegsConfig>(legsElementFromDetails(c.split)->Config);
        EXPECT_EQ(splitsElementFromDetails(c.split)->Active, c.active) << c.split;
        EXPECT_EQ(legsElementFromDetails(c.split)->Active, c.active) << c.split;
        EXPECT_EQ(splits.ShowMaxRank, c.maxRank) << c.split;
        EXPECT_EQ(legs.ShowMaxRank, c.maxRank) << c.split;
        EXPECT_EQ(splits.ShowOverallRank, c.overall) << c.split;
        EXPECT_EQ(legs.ShowOverallRank, c.overall) << c.split;
        EXPECT_EQ(splits.ShowTOD, c.tod) << c.split;
        EXPECT_EQ(splits.ShowPace, c.pace) << c.split;
        EXPECT_EQ(legs.ShowPace, c.pace) << c.split;
        EXPECT_TRUE(splits.EmbedInBox && !splits.HidePrediction);
    }
}

TEST(Legacy, SetListIDs) {
    const auto id = [](std::string_view text) {
        std::string h = lib::helpers::GetMD5Hash(text).substr(0, 6);
        for (char& c : h) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return h;
    };
    std::vector<website::ConfigList> a{{.Name = "Results"}, {.Name = "Results", .Contest = record::RawJSON::Int(3)}};
    std::vector<website::ConfigList> b{{.Name = "Club", .Contest = record::RawJSON::Text("1,2"), .ID = "OLD"},
                                       {.Name = "Club", .Contest = record::RawJSON::Text("")},
                                       {.Name = "X", .Contest = record::RawJSON{"[1,2]"}}};
    SetListIDs({&a, nullptr, &b});
    EXPECT_EQ(a[0].ID, id("0_Results"));
    EXPECT_EQ(a[1].ID, id("3_Results"));
    EXPECT_EQ(b[0].ID, id("1,2_Club"));
    EXPECT_EQ(b[1].ID, id("0_Club"));
    EXPECT_EQ(b[2].ID, id("0_X"));
    EXPECT_EQ(a[0].ID.size(), 6u);
}

// Every setting given: website fields, home tab, registration, three lists tabs with details lists, and
// the participant views they number by first appearance over results, participants and live.
TEST(Legacy, FullSettings) {
    using variant::RString;
    variant::VariantMap m{
        {"PortalPublishEvent", variant::RBool(true)},
        {"PortalCoverPicture", RString("cover.jpg")},
        {"PortalTestKey", RString("fixedkey")},
        {"PortalOrganizerName", RString("Org")},
        {"PortalOrganizerMail", RString("org@example.com")},
        {"PortalOrganizerDataProtection", RString("https://org/privacy")},
        {"PortalTimerName", RString("Timer")},
        {"PortalPayProcWeb", RString("https://pay")},
        {"PortalAddCode", RString("<b>x</b>")},
        {"PortalBrandColorDark", RString("#003")},
        {"PortalDisableComments", RString("1")},
        {"PortalComplaintsDeactivated", variant::RBool(true)},
        {"PortalComplaintsEmail", RString("c@example.com")},
        {"PortalOverviewMode", variant::RInt(1)},
        {"PortalOverviewText", RString("not used")},
        {"PortalOverviewURL", RString("https://event.example")},
        {"PortalRegEnabled", RString("true")},
        {"PortalRegFrom", RString("2026-01-01 08:00:00")},
        {"PortalInfoText", RString("Sign up")},
        {"PortalRegTestModeUntil", RString("2025-12-31 00:00:00")},
        {"PortalRegs", RString(R"([{"Form":"Main","ShowContests":true},{"Form":"Team","IfLoggedIn":"bad"}])")},
        {"PortalLogin", RString("1")},
        {"PortalLoginFields", RString(R"([{"Name":"Bib","Label":"Bib"}])")},
        {"PortalListsJSON",
         RString(R"([{"Name":"R1","Contest":1,"Details":"X"},{"Name":"R2","Details":"X"},{"Name":"R3"}])")},
        {"PortalLists2JSON", RString(R"([{"Name":"P1","Details":"Y"}])")},
        {"PortalLists4JSON", RString(R"([{"Name":"L1","Details":"Y"},{"Name":"L2","Details":"Z"}])")},
        {"PortalListSelector", RString("dropdown")},
        {"PortalListSelector4", RString("tabs")},
        {"PortalShowFrom1", RString("2026-05-01 09:00:00")},
        {"PortalShowUntil2", RString("2026-06-01 00:00:00")},
        {"PortalLinkCertificates1", RString("0")},
        {"PortalLinkCertificates2", RString("1")},
        {"PortalInfoText4", RString("Live!")},
        {"PortalLeaderboardHideCount1", variant::RBool(true)},
        {"PortalSplitConfig", RString("01")},
        {"PortalShowFrom3", RString("2001-01-01 00:00:00")},
        {"PortalShowUntil3", RString("2026-12-31 12:00:00")},
        {"PortalDetailsHead", RString("  [DisplayName]  ")},
        {"PortalDetailsHeadText", RString(" ")},
        {"PortalLinksJSON", RString(R"([{"URL":"https://x/[Bib]","Label":"Video"}])")},
        {"PortalCertificateSetsJSON", RString(R"([{"Name":"Cert","Contest":"0"}])")},
        {"PortalSportografID", RString("777")},
        {"PortalPhotographerBib", RString(" [Bib] ")},
    };
    const website::Website w = GetWebsiteDefaultFromLegacySettings(m);
    EXPECT_TRUE(w.Publish);
    EXPECT_EQ(w.PortalTestKey, "fixedkey");
    EXPECT_EQ(
        record::ToJSON(w.Organizer),
        R"({"Name":"Org","Mail":"org@example.com","Web":"","Picture":"","DataProtection":"https://org/privacy"})");
    EXPECT_EQ(w.Timer.Name, "Timer");
    EXPECT_EQ(w.PayProc.Web, "https://pay");
    EXPECT_EQ(w.AdditionalCode, "<b>x</b>");
    EXPECT_EQ(record::ToJSON(*w.HomeTab),
              R"({"InfoText":"","ShowEventGroups":true,"ExternalWebsiteLink":"https://event.example",)"
              R"("ForumDeactivated":true,"ComplaintsDeactivated":true,"ComplaintsEmail":"c@example.com"})");
    EXPECT_EQ(urlNames(w), (std::vector<std::string>{"registration", "participants", "live", "results", "contact",
                                                     "details", "details1", "details2", "details3"}));

    const Tab& reg = tab(w, "registration");
    EXPECT_EQ(reg.ShowInMenu2, "always");
    EXPECT_EQ(reg.ActiveFrom.ToString(), "2026-01-01 08:00:00");
    const auto regCfg = config<website::TabRegistrationConfig>(reg.Config);
    EXPECT_EQ(regCfg.InfoText, "Sign up");
    EXPECT_EQ(regCfg.RegTestModeUntil.ToString(), "2025-12-31");
    // The second form's bad value stops the reading; what was read stays.
    ASSERT_TRUE(regCfg.RegistrationForms);
    ASSERT_GE(regCfg.RegistrationForms->size(), 1u);
    EXPECT_EQ((*regCfg.RegistrationForms)[0].Form, "Main");
    EXPECT_TRUE(regCfg.RegistrationLogin.Enabled);
    ASSERT_TRUE(regCfg.RegistrationLogin.Fields);
    EXPECT_EQ((*regCfg.RegistrationLogin.Fields)[0].Name, "Bib");

    // Details lists X (results), Y (participants, live) and Z (live) get views 1, 2 and 3.
    EXPECT_EQ(tab(w, "details1").Label, "X");
    EXPECT_EQ(tab(w, "details2").Label, "Y");
    EXPECT_EQ(tab(w, "details3").Label, "Z");
    const auto results = config<website::TabListsConfig>(tab(w, "results").Config);
    EXPECT_EQ(results.Subtype, "dropdown");
    EXPECT_TRUE(results.LeaderboardHideCount);
    EXPECT_EQ(results.StandardDetails, "");  // link flag 1 given as "0"
    for (const auto& l : *results.Lists) EXPECT_EQ(l.Details, "") << l.Name;
    EXPECT_EQ((*results.Lists)[0].ID.size(), 6u);
    EXPECT_EQ(tab(w, "results").ActiveFrom.ToString(), "2026-05-01 09:00:00");
    EXPECT_TRUE(tab(w, "results").Enabled);
    const auto participants = config<website::TabListsConfig>(tab(w, "participants").Config);
    EXPECT_EQ(participants.StandardDetails, "details");
    EXPECT_EQ((*participants.Lists)[0].Details, "details2");
    EXPECT_EQ(tab(w, "participants").ActiveUntil.ToString(), "2026-06-01");
    const auto live = config<website::TabListsConfig>(tab(w, "live").Config);
    EXPECT_EQ(live.Subtype, "tabs");
    EXPECT_EQ(live.InfoText, "Live!");
    EXPECT_EQ((*live.Lists)[0].Details, "details2");
    EXPECT_EQ((*live.Lists)[1].Details, "details3");

    // The standard view: header box from the trimmed head, no head-text box, active legs and splits.
    const auto standard = elements(tab(w, "details"));
    std::vector<std::string> types;
    for (const auto& e : standard) types.push_back(e.Type);
    EXPECT_EQ(types, (std::vector<std::string>{"box", "legs", "splits", "list", "certificates", "links", "photos"}));
    const Element& header = standard[0];
    EXPECT_EQ(record::ToJSON(*header.Styles),
              R"j([{"Attribute":"background-color","Value":"#e7e7e7"},{"Attribute":"margin","Value":"0"},)j"
              R"j({"Attribute":"border-left","Value":"10px solid var(--brandColorDark)"}])j");
    EXPECT_EQ(header.Config.text, R"({"Label":"","LabelPreset":"","TitleStyles":[],"TitleDynamicFormat":""})");
    const Element& field = *(*header.Children)[0];
    EXPECT_EQ(field.Type, "field");
    EXPECT_EQ(config<website::ElementFieldConfig>(field.Config).Field, "[DisplayName]");
    EXPECT_EQ(standard[1].Active, "yes");
    EXPECT_EQ(standard[2].Active, "yes");
    EXPECT_EQ(standard[4].Active, "yes");
    EXPECT_TRUE(standard[4].EnabledFrom.IsZero());  // the open start counts as none
    EXPECT_EQ(standard[4].EnabledTo.ToString(), "2026-12-31 12:00:00");
    EXPECT_EQ(standard[5].Active, "yes");
    EXPECT_EQ(standard[6].Active, "yes");
    EXPECT_EQ(config<website::ElementPhotosConfig>(standard[6].Config).PortalPhotographerBib, "[Bib]");

    // An extra view shares the standard view's elements but for its list element.
    const auto extra = elements(tab(w, "details1"));
    ASSERT_EQ(extra.size(), standard.size());
    for (std::size_t i = 0; i < extra.size(); ++i) {
        if (extra[i].Type == "list") {
            EXPECT_NE(extra[i].ID, standard[i].ID);
            EXPECT_EQ(extra[i].Active, "yes");
            EXPECT_EQ(config<website::ElementListConfig>(extra[i].Config).List, "X");
        } else {
            EXPECT_EQ(extra[i], standard[i]);
        }
    }
}

TEST(Legacy, OverviewModeAndLinkDefaults) {
    using variant::RString;
    const auto home = [](variant::VariantMap m) { return *GetWebsiteDefaultFromLegacySettings(m).HomeTab; };
    EXPECT_EQ(home({{"PortalOverviewText", RString("T")}, {"PortalOverviewURL", RString("U")}}).InfoText, "T");
    const auto two = home({{"PortalOverviewMode", variant::RInt(2)},
                           {"PortalOverviewText", RString("T")},
                           {"PortalOverviewURL", RString("U")}});
    EXPECT_EQ(two.InfoText, "");
    EXPECT_EQ(two.ExternalWebsiteLink, "");

    // Link flags 1 and 4 missing mean linked, 2 missing means not linked.
    const auto w =
        GetWebsiteDefaultFromLegacySettings({{"PortalListsJSON", RString(R"([{"Name":"R","Details":"X"}])")},
                                             {"PortalLists2JSON", RString(R"([{"Name":"P","Details":"X"}])")},
                                             {"PortalLists4JSON", RString("not json")}});
    EXPECT_EQ((*config<website::TabListsConfig>(tab(w, "results").Config).Lists)[0].Details, "details1");
    EXPECT_EQ((*config<website::TabListsConfig>(tab(w, "participants").Config).Lists)[0].Details, "");
    EXPECT_EQ(config<website::TabListsConfig>(tab(w, "participants").Config).StandardDetails, "");
    EXPECT_FALSE(config<website::TabListsConfig>(tab(w, "live").Config).Lists);
    EXPECT_FALSE(tab(w, "live").Enabled);
}

}  // namespace
}  // namespace zvshared::websitehelper
