#include <gtest/gtest.h>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/websites/websites.h"

namespace tavro::event::websites {
namespace {

namespace record = eventmodel::record;
using eventmodel::variant::RString;
using website::Element;

website::Tab listsTab(std::vector<website::ConfigList> lists) {
    website::TabListsConfig cfg{.Lists = std::move(lists)};
    return {.URLName = "lists", .Type = "lists", .Config = website::EncodeConfig(cfg)};
}

Element element(std::string type, website::RawConfig cfg, std::vector<Element> children = {}) {
    Element e{.ID = "e", .Type = std::move(type), .Active = "yes", .Config = std::move(cfg)};
    if (!children.empty()) {
        e.Children.emplace();
        for (auto& c : children) e.Children->emplace_back(std::move(c));
    }
    return e;
}

Element listElement(std::string name) {
    return element("list",
                   website::EncodeConfig(website::ElementListConfig{.EmbedInBox = true, .List = std::move(name)}));
}

Element certificates(std::vector<website::PublishedCertificateSet> sets) {
    return element("certificates",
                   website::EncodeConfig(website::ElementCertificatesConfig{.CertificateSets = std::move(sets)}));
}

website::Tab viewTab(std::vector<Element> elements) {
    website::TabParticipantviewConfig cfg{.LiveUpdate = true, .Elements = website::Elements(std::in_place)};
    for (auto& e : elements) cfg.Elements->emplace_back(std::move(e));
    return {.URLName = "details", .Type = "participantview", .Config = website::EncodeConfig(cfg)};
}

website::Tab registrationTab(std::vector<std::string> forms) {
    website::TabRegistrationConfig cfg{.RegistrationForms = std::vector<website::RegConfig>{}};
    for (auto& f : forms) cfg.RegistrationForms->push_back({.Form = std::move(f)});
    return {.URLName = "registration", .Type = "registration", .Config = website::EncodeConfig(cfg)};
}

website::RawConfig raw(std::string text) {
    website::RawConfig r;
    r.text = std::move(text);
    return r;
}

class Published : public ::testing::Test {
protected:
    void store(std::string label, std::vector<website::Tab> tabs) {
        Website w{.Label = std::move(label), .Tabs = website::Tabs{}, .HomeTab = website::HomeTab{}};
        for (auto& t : tabs) w.Tabs->emplace_back(std::move(t));
        ev.SetSetting("Website_" + w.Label, RString(record::ToJSON(w)));
    }
    std::string stored(std::string_view label) {
        const auto v = ev.Setting("Website_" + std::string(label));
        return v ? eventmodel::variant::ToString(*v) : "<none>";
    }
    // The names of the first lists tab and the List of every "list" element, depth first.
    std::string lists(std::string_view label) {
        auto site = cmd.Get(label);
        if (!site) return site.error().Text();
        std::string out;
        for (const auto& tab : *site->Tabs) {
            if (tab->Type == "lists") {
                const auto cfg = getTabListsConfig(*tab);
                if (!cfg || !cfg->Lists) return "<unreadable>";
                for (const auto& l : *cfg->Lists) out += l.Name + ",";
            } else if (tab->Type == "participantview") {
                auto cfg = getTabParticipantviewConfig(*tab);
                iteratePVElements(
                    cfg->Elements, [](const Element& e) { return e.Type == "list"; },
                    [&](Element& e) {
                        website::ElementListConfig c;
                        out += website::DecodeConfig(e.Config, c) ? "[" + c.List + "]" : "[?]";
                        return true;
                    });
            }
        }
        return out;
    }
    int saves() { return ev.Count("settings/savesettings"); }

    void twoWebsites() {
        // A "list" element three levels down, one whose settings do not read, and one of another case.
        store("A",
              {listsTab({{.Name = "Results", .Format = "V"},
                         {.Name = "results", .Format = "V"},
                         {.Name = "Other", .Format = "V"}}),
               viewTab(
                   {element("box", raw("{}"),
                            {element("columns", raw("{}"), {element("columns", raw("{}"), {listElement("Results")})})}),
                    element("list", raw(R"({"List":5})")), listElement("RESULTS")})});
        store("B", {listsTab({{.Name = "Results", .Format = "VP"}})});
        store("C", {listsTab({{.Name = "Starters", .Format = "V"}})});
    }

    eventtest::Event ev;
    Command cmd{ev.Client(), nullptr, "428001"};
};

TEST_F(Published, RenameIsExactAndRemoveIgnoresCase) {
    twoWebsites();
    const std::string untouched = stored("C");
    ASSERT_FALSE(cmd.PublishedListsRename("Results", "Final"));
    EXPECT_EQ(lists("A"), "Final,results,Other,[Final][?][RESULTS]");
    EXPECT_EQ(lists("B"), "Final,");
    EXPECT_EQ(saves(), 2) << "a website without the name is not saved";
    EXPECT_EQ(stored("C"), untouched);
    // The element whose settings do not read keeps them byte for byte.
    EXPECT_NE(stored("A").find(R"("Config":{"List":5})"), std::string::npos) << stored("A");

    ASSERT_FALSE(cmd.PublishedListsRemove("rEsUlTs"));
    EXPECT_EQ(lists("A"), "Final,Other,[Final][?][]") << "every match dropped, the element kept empty";
    EXPECT_EQ(lists("B"), "Final,");
}

TEST_F(Published, CertificateSetsAndForms) {
    store(
        "A",
        {viewTab({element("box", raw("{}"), {certificates({{.Name = "Cert"}, {.Name = "cert"}, {.Name = "Other"}})})}),
         registrationTab({"Main", "Other", "MAIN"})});
    ASSERT_FALSE(cmd.PublishedCertificateSetsRename("Cert", "Diploma"));
    ASSERT_FALSE(cmd.PublishedRegistrationsRename("Main", "Spring"));
    auto site = cmd.Get("A");
    ASSERT_TRUE(site);
    const auto sets = [&] {
        std::string out;
        auto cfg = getTabParticipantviewConfig(*(*site->Tabs)[0]);
        for (const auto& n : getPublishedCCSFromElement(*(*cfg->Elements)[0])) out += n + ",";
        return out;
    };
    const auto forms = [&] {
        std::string out;
        const auto cfg = getTabRegistrationConfig(*(*site->Tabs)[1]);
        if (!cfg || !cfg->RegistrationForms) return std::string("<unreadable>");
        for (const auto& f : *cfg->RegistrationForms) out += f.Form + ",";
        return out;
    };
    EXPECT_EQ(sets(), "Diploma,cert,Other,");
    EXPECT_EQ(forms(), "Spring,Other,MAIN,");

    ASSERT_FALSE(cmd.PublishedCertificateSetsRemove("DIPLOMA"));
    ASSERT_FALSE(cmd.PublishedRegistrationsRemove("spring"));
    ASSERT_FALSE(cmd.PublishedRegistrationsRemove("main"));
    site = cmd.Get("A");
    EXPECT_EQ(sets(), "cert,Other,");
    EXPECT_EQ(forms(), "Other,");
}

TEST_F(Published, ReaderErrorEndsTheWalk) {
    store("A", {listsTab({{.Name = "Results"}})});
    store("B", {website::Tab{.URLName = "bad", .Type = "lists", .Config = raw(R"({"Lists":5})")}});
    const std::string before = stored("B");
    EXPECT_TRUE(cmd.PublishedListsRename("Results", "Final"));
    EXPECT_EQ(lists("A"), "Final,") << "websites saved before the failure stay changed";
    EXPECT_EQ(stored("B"), before);

    ev.AnswerData("settings/savesettings", "", {.Code = -500, .Body = R"({"error":"disk full"})"});
    EXPECT_TRUE(cmd.PublishedListsRemove("Final").Text().ends_with("disk full"));
}

TEST_F(Published, PublishedNamesOncePerName) {
    store("A", {listsTab({{.Name = "Results", .Format = "V"},
                          {.Name = "Hidden", .Mode = "hidden", .Format = "V"},
                          {.Name = "NoFormat"},
                          {.Name = "Starters", .Format = "VP"}}),
                viewTab({element("columns", raw("{}"), {listElement("Results"), listElement("Live")}), listElement(""),
                         element("list", raw("[1]"), {listElement("Nested")}),
                         certificates({{.Name = "Cert"}, {.Mode = "hidden", .Name = "Secret"}, {.Name = ""}})})});
    store("B",
          {listsTab({{.Name = "results", .Format = "V"}}), viewTab({certificates({{.Name = ""}, {.Name = "Cert2"}})})});
    ev.SetSetting("Website_Broken", RString("{"));
    auto names = cmd.GetPublishedLists();
    ASSERT_TRUE(names) << names.error().Text();
    EXPECT_EQ(*names, (std::vector<std::string>{"Results", "Starters", "Live", "Nested", "results"}));
    auto sets = cmd.GetPublishedCertificateSets();
    ASSERT_TRUE(sets);
    EXPECT_EQ(*sets, (std::vector<std::string>{"Cert", "", "Cert2"}));

    ev.AnswerData("settings/settingnamesbyprefix", "", {.Code = -500, .Body = R"({"error":"closed"})"});
    ev.Changed();
    EXPECT_FALSE(cmd.GetPublishedLists());
}

TEST_F(Published, LegacyListsSetting) {
    ASSERT_FALSE(cmd.LegacySavePublishedLists("2", {{.Name = "Starters", .Format = "V", .ID = "AB12CD"}}));
    const auto v = ev.Setting("PortalLists2JSON");
    ASSERT_TRUE(v);
    EXPECT_EQ(eventmodel::variant::ToString(*v),
              record::ToJSON(std::vector<website::ConfigList>{{.Name = "Starters", .Format = "V", .ID = "AB12CD"}}));
}

}  // namespace
}  // namespace tavro::event::websites
