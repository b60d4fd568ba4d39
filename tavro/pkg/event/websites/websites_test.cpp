#include "tavro/pkg/event/websites/websites.h"

#include <gtest/gtest.h>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/testsupport/logcapture.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::websites {
namespace {

namespace record = eventmodel::record;
using eventmodel::variant::RString;

class Websites : public ::testing::Test {
protected:
    std::string value(std::string_view name) {
        const auto v = ev.Setting(name);
        return v ? eventmodel::variant::ToString(*v) : "<none>";
    }
    void store(const Website& w) { ev.SetSetting("Website_" + w.Label, RString(record::ToJSON(w))); }
    int saves() { return ev.Count("settings/savesettings"); }

    eventtest::Event ev;
    Command cmd{ev.Client(), nullptr, "428001"};
};

TEST_F(Websites, DefaultIsBuiltFromLegacySettingsOnce) {
    ev.SetSetting("PortalOrganizerName", RString("Club"));
    ev.SetSetting("PortalTestKey", RString("legacykey"));
    auto site = cmd.Get("DEFAULT");
    ASSERT_TRUE(site) << site.error().Text();
    EXPECT_EQ(site->Label, "default");
    EXPECT_EQ(site->Organizer.Name, "Club");
    EXPECT_EQ(site->PortalTestKey, "legacykey");
    ASSERT_TRUE(site->HomeTab);
    EXPECT_EQ(saves(), 1);
    auto stored = record::FromJSON<Website>(value("Website_default"));
    ASSERT_TRUE(stored) << value("Website_default");
    EXPECT_EQ(record::ToJSON(*stored), record::ToJSON(*site));

    // The second read finds the stored text and saves nothing.
    auto again = cmd.Get("default");
    ASSERT_TRUE(again);
    EXPECT_EQ(record::ToJSON(*again), record::ToJSON(*site));
    EXPECT_EQ(saves(), 1);
    EXPECT_TRUE(*cmd.Exists("Default"));
}

TEST_F(Websites, DefaultKeptWhenItsSaveFails) {
    lib::testsupport::CapturedLog log(lib::log::Level::Warn);
    ev.AnswerData("settings/savesettings", "", {.Code = -500, .Body = R"({"error":"disk full"})"});
    auto site = cmd.Get("default");
    ASSERT_TRUE(site) << site.error().Text();
    EXPECT_TRUE(log.sink->Has("Error saving website after conversion")) << log.sink->Text();

    // A failed settings read passes through; building "default" from it fails as a conversion.
    ev.Changed();
    ev.AnswerData("settings/getsettings", "Portal", {.Code = -500, .Body = R"({"error":"gone"})"});
    auto failed = cmd.Get("default");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "Error during website conversion");
    EXPECT_EQ(errors::No(failed.error()), 400);
}

TEST_F(Websites, ReadErrors) {
    ev.SetSetting("Website_Broken", RString(R"({"Label":"Broken","Tabs":{}})"));
    struct Case {
        std::string name;
        std::int64_t code;
        std::string text;
    };
    for (const Case& c : {Case{"", 400, "no name given"}, Case{"Other", 404, "website Other not found"}}) {
        auto r = cmd.Get(c.name);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(errors::No(r.error()), c.code);
        EXPECT_EQ(r.error().Text(), c.text);
    }
    // A stored text that does not read names the website, has no code and is never written over.
    auto broken = cmd.Get("Broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(errors::No(broken.error()), 0);
    EXPECT_TRUE(broken.error().Text().starts_with("website Broken could not be read: ")) << broken.error().Text();
    EXPECT_FALSE(cmd.IsPublished("Broken"));
    EXPECT_TRUE(cmd.Copy("Broken", "Fixed"));
    EXPECT_EQ(value("Website_Broken"), R"({"Label":"Broken","Tabs":{}})");
    EXPECT_EQ(value("Website_Fixed"), "<none>");
    EXPECT_EQ(saves(), 0);

    ev.AnswerData("settings/getsettings", "Website_X", {.Code = -500, .Body = R"({"error":"event closed"})"});
    EXPECT_TRUE(cmd.Get("X").error().Text().ends_with(": event closed")) << cmd.Get("X").error().Text();
}

TEST_F(Websites, GetConvertsWithoutStoring) {
    const std::string old =
        R"({"Label":"Old","Publish":true,"Tabs":[{"URLName":"home","Type":"lists","ShowInMenu":true,"Config":{}},)"
        R"({"URLName":"reviews","Type":"reviews","Enabled":true}]})";
    ev.SetSetting("Website_Old", RString(old));
    auto site = cmd.Get("Old");
    ASSERT_TRUE(site) << site.error().Text();
    ASSERT_TRUE(site->HomeTab);
    EXPECT_FALSE(site->HomeTab->ForumDeactivated);
    ASSERT_EQ(site->Tabs->size(), 1u);
    EXPECT_EQ((*site->Tabs)[0]->URLName, "home2");
    EXPECT_EQ((*site->Tabs)[0]->ShowInMenu2, "always");
    EXPECT_EQ(value("Website_Old"), old);
    EXPECT_TRUE(*cmd.IsPublished("Old"));
    EXPECT_EQ(cmd.IsPublished("").error().Text(), "no name given");
}

TEST_F(Websites, NewStoresAnEmptyWebsite) {
    auto site = cmd.New("Portal", "Org", "org@example.com", "https://org", "logo.png", "https://org/privacy");
    ASSERT_TRUE(site) << site.error().Text();
    const std::string stored = value("Website_Portal");
    EXPECT_NE(stored.find(R"("AdditionalFeatures":[])"), std::string::npos) << stored;
    EXPECT_NE(stored.find(R"("Tabs":[],"HomeTab":null)"), std::string::npos) << stored;
    EXPECT_NE(
        stored.find(R"("Organizer":{"Name":"Org","Mail":"org@example.com","Web":"https://org","Picture":"logo.png",)"
                    R"("DataProtection":"https://org/privacy"})"),
        std::string::npos)
        << stored;
    EXPECT_FALSE(site->Publish);
    EXPECT_EQ(site->PortalTestKey.size(), 32u);
    EXPECT_EQ(site->PortalTestKey.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"),
              std::string::npos);
    EXPECT_NE(Command::NewWebsite("a", "", "", "", "", "").PortalTestKey, site->PortalTestKey);

    for (auto [name, text] : {std::pair{"portal", "website already existing"}, std::pair{"", "no name given"}}) {
        auto r = cmd.New(name, "", "", "", "", "");
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().Text(), text);
        EXPECT_EQ(errors::No(r.error()), 400);
    }
    EXPECT_EQ(cmd.Save(Website{}).error().Text(), "no name given");
}

TEST_F(Websites, NamedOperations) {
    Website web = Command::NewWebsite("Web", "", "", "", "", "");
    web.PortalTestKey = "key";
    store(web);
    store(Command::NewWebsite("default", "", "", "", "", ""));
    store(Command::NewWebsite("Other", "", "", "", "", ""));
    ev.SetSetting("OUT_CSOrder", RString("Other\nWeb"));
    EXPECT_EQ(*cmd.Names(), (std::vector<std::string>{"Other", "Web", "default"}));

    struct Case {
        const char* what;
        std::function<errors::Error()> op;
        std::string text;
    };
    const Case refused[] = {
        {"delete default", [&] { return cmd.Delete("DEFAULT"); }, "deleting default website is not allowed"},
        {"delete empty", [&] { return cmd.Delete(""); }, "no name given"},
        {"rename default", [&] { return cmd.Rename("Default", "x"); }, "renaming default website is not allowed"},
        {"rename empty", [&] { return cmd.Rename("", "x"); }, "no name given"},
        {"rename to empty", [&] { return cmd.Rename("default", ""); }, "no newname given"},
        {"rename taken", [&] { return cmd.Rename("Web", "other"); }, "newName already existing"},
        {"copy taken", [&] { return cmd.Copy("Web", "WEB"); }, "newName already existing"},
        {"copy to empty", [&] { return cmd.Copy("Web", ""); }, "no newname given"},
    };
    const auto before = ev.SettingNames();
    for (const Case& c : refused) {
        const auto err = c.op();
        ASSERT_TRUE(err) << c.what;
        EXPECT_EQ(errors::No(err), 400) << c.what;
        EXPECT_EQ(err.Text(), c.text) << c.what;
        EXPECT_EQ(ev.SettingNames(), before) << c.what;
    }

    // A change of letter case only is a rename; one website, labelled as asked (and no longer a line of
    // the order text).
    ASSERT_FALSE(cmd.Rename("Web", "WEB"));
    EXPECT_EQ(*cmd.Names(), (std::vector<std::string>{"Other", "default", "WEB"}));
    EXPECT_EQ(cmd.Get("web")->Label, "WEB");

    // The copy equals the website as read but for its label; the test key stays.
    ASSERT_FALSE(cmd.Copy("default", "copy"));
    auto original = cmd.Get("default");
    auto copy = cmd.Get("copy");
    ASSERT_TRUE(original && copy);
    EXPECT_EQ(copy->Label, "copy");
    copy->Label = "default";
    EXPECT_EQ(record::ToJSON(*copy), record::ToJSON(*original));

    ASSERT_FALSE(cmd.Delete("copy"));
    EXPECT_EQ(value("Website_copy"), "<none>");
}

TEST_F(Websites, RenameKeepsTheWebsiteWhenTheSaveFails) {
    store(Command::NewWebsite("Summer", "", "", "", "", ""));
    const std::string before = value("Website_Summer");
    ev.AnswerData("settings/savesettings", "", {.Code = -500, .Body = R"({"error":"disk full"})"});
    const auto err = cmd.Rename("Summer", "Winter");
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "disk full");
    EXPECT_EQ(value("Website_Summer"), before);
    EXPECT_EQ(value("Website_Winter"), "<none>");
}

website::Tab tab(std::string urlName, std::string type, std::string config) {
    website::Tab t;
    t.URLName = std::move(urlName);
    t.Type = std::move(type);
    t.Config.text = std::move(config);
    return t;
}

TEST_F(Websites, ValidateTabsAndElements) {
    struct Case {
        const char* what;
        website::Tab tab;
        std::string prefix;  // "" passes
    };
    const Case cases[] = {
        {"text", tab("t", "text", R"({"InfoText":1})"), "error unmarshalling text config for tab t: "},
        {"lists", tab("l", "lists", R"({"Lists":{}})"), "error unmarshalling lists config for tab l: "},
        {"registration missing", tab("r", "registration", ""), "error unmarshalling registration config for tab r: "},
        {"external", tab("e", "externalcontent", "[]"), "error unmarshalling external content config for tab e: "},
        {"participant view", tab("p", "participantview", "3"),
         "error unmarshalling participant view config for tab p: "},
        {"favorites", tab("f", "favorites", R"({"Search":[]})"), "error unmarshalling favorites config for tab f: "},
        {"favorite elements", tab("f", "favorites", R"({"FavoriteElements":[{"ID":"x","Type":"box","Config":[]}]})"),
         "error checking favorite elements config for tab f: error unmarshalling box config for element x: "},
        {"search result elements",
         tab("f", "favorites", R"({"SearchResultElements":[{"ID":"m","Type":"map","Config":{"MapMarkerWait":"no"}}]})"),
         "error checking search result elements config for tab f: error unmarshalling map config for element m: "},
        {"nested element",
         tab("pv", "participantview",
             R"({"Elements":[{"ID":"a","Type":"field","Config":{}},{"ID":"b","Type":"columns","Children":[null,)"
             R"({"ID":"c","Type":"field","Config":[]}]}]})"),
         "error checking elements config for tab pv: error unmarshalling field config for element c: "},
        {"missing element settings", tab("pv", "participantview", R"({"Elements":[{"ID":"d","Type":"photos"}]})"),
         "error checking elements config for tab pv: error unmarshalling photos config for element d: "},
        {"null element settings",
         tab("pv", "participantview", R"({"Elements":[{"ID":"d","Type":"photos","Config":null}]})"), ""},
        {"unchecked element type",
         tab("pv", "participantview", R"({"Elements":[{"ID":"d","Type":"chart","Config":5}]})"), ""},
        {"null settings", tab("t", "text", "null"), ""},
        {"contact is not checked", tab("c", "contact", "not json"), ""},
        {"good lists", tab("l", "lists", R"({"Lists":[{"Name":"R","Contest":0}],"Unknown":1})"), ""},
    };
    for (const Case& c : cases) {
        Website site;
        site.Tabs.emplace();
        site.Tabs->emplace_back(std::nullopt);
        site.Tabs->emplace_back(c.tab);
        const auto err = cmd.Validate(site);
        if (c.prefix.empty()) {
            EXPECT_FALSE(err) << c.what << ": " << err.Text();
            continue;
        }
        ASSERT_TRUE(err) << c.what;
        EXPECT_EQ(errors::No(err), 400) << c.what;
        EXPECT_TRUE(err.Text().starts_with(c.prefix)) << c.what << ": " << err.Text();
    }
}

TEST_F(Websites, ValidateEveryCheckedElementType) {
    for (const char* type : {"box", "map", "html", "list", "legs", "text", "field", "links", "photos", "splits",
                             "picture", "inlineblock", "certificates"}) {
        Website site;
        site.Tabs.emplace();
        site.Tabs->emplace_back(
            tab("pv", "participantview",
                std::string(R"({"Elements":[{"ID":"e1","Type":")") + type + R"(","Config":"x"}]})"));
        const auto err = cmd.Validate(site);
        ASSERT_TRUE(err) << type;
        EXPECT_TRUE(
            err.Text().starts_with(std::string("error checking elements config for tab pv: error unmarshalling ") +
                                   type + " config for element e1: "))
            << err.Text();
        // The same settings in the current form pass.
        (*site.Tabs)[0]->Config.text =
            std::string(R"({"Elements":[{"ID":"e1","Type":")") + type + R"(","Config":{}}]})";
        EXPECT_FALSE(cmd.Validate(site)) << type;
    }
}

TEST_F(Websites, ValidateContactFromTheEventID) {
    Website site = Command::NewWebsite("default", "Org", "not-a-mail", "", "", "");
    site.Publish = true;
    struct Case {
        std::string eventID;
        bool publish;
        std::string timerName, timerMail;
        bool fails;
    };
    for (const Case& c :
         {Case{"427999", true, "", "", false}, Case{"428000", true, "", "", true}, Case{"abc", true, "", "", false},
          Case{"428000x", true, "", "", false}, Case{"500000", false, "", "", false},
          Case{"500000", true, "Timer", "t@example.com", false}, Case{"500000", true, "", "t@example.com", true}}) {
        Command other(ev.Client(), nullptr, c.eventID);
        site.Publish = c.publish;
        site.Timer = {c.timerName, c.timerMail, "", "", ""};
        const auto err = other.Validate(site);
        EXPECT_EQ(static_cast<bool>(err), c.fails) << c.eventID << " " << c.timerName;
        if (err) {
            EXPECT_EQ(err.Text(),
                      "Invalid contact information. Please fill at least organizer or timer name and mail.");
        }
    }
}

TEST(TabConfigs, TypedReaders) {
    website::Tab lists = tab("results", "lists", R"({"Subtype":"boxes","Lists":[{"Name":"R"}]})");
    auto cfg = getTabListsConfig(lists);
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->Subtype, "boxes");
    EXPECT_EQ((*cfg->Lists)[0].Name, "R");
    EXPECT_EQ(getTabParticipantviewConfig(lists).error().Text(), "tab.Type must be participantview");
    EXPECT_EQ(errors::No(getTabRegistrationConfig(lists).error()), 422);
    EXPECT_EQ(getTabRegistrationConfig(lists).error().Text(), "tab.Type must be registration");
    website::Tab bad = tab("results", "lists", R"({"Lists":1})");
    EXPECT_EQ(errors::No(getTabListsConfig(bad).error()), 0);
    website::Tab reg = tab("registration", "registration", R"({"RegistrationForms":[{"Form":"Main"}]})");
    EXPECT_EQ((*getTabRegistrationConfig(reg)->RegistrationForms)[0].Form, "Main");
    EXPECT_EQ(getTabListsConfig(reg).error().Text(), "tab.Type must be lists");
}

}  // namespace
}  // namespace tavro::event::websites
