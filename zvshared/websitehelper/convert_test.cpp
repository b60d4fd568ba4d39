#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"
#include "zvshared/websitehelper/internal/steps.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace zvshared::websitehelper {
namespace {

namespace record = eventmodel::record;
using eventmodel::datetime::New;
using website::Element;
using website::Tab;

Tab makeTab(std::string urlName, std::string type, std::string config = "null") {
    Tab t;
    t.URLName = std::move(urlName);
    t.Type = std::move(type);
    t.Enabled = true;
    t.ShowInMenu2 = "always";
    t.Config.text = std::move(config);
    return t;
}

website::Website siteOf(std::vector<Tab> tabs) {
    website::Website w;
    w.Tabs.emplace();
    for (auto& t : tabs) w.Tabs->emplace_back(std::move(t));
    return w;
}

std::vector<std::string> tabNames(const website::Website& w) {
    std::vector<std::string> names;
    for (const auto& t : *w.Tabs) names.push_back(t ? t->URLName : "<null>");
    return names;
}

website::Elements parse(std::string_view json) {
    website::TabParticipantviewConfig cfg;
    auto r = record::ReadJSON(std::string("{\"Elements\":") + std::string(json) + "}", cfg);
    EXPECT_TRUE(r) << r.error().Text();
    return cfg.Elements;
}

// The elements as "type(children)" with the IDs left out, for comparing shapes.
std::string shape(const website::Elements& es) {
    if (!es) return "null";
    std::string out;
    for (const auto& e : *es) {
        if (!out.empty()) out += ",";
        if (!e) {
            out += "null";
            continue;
        }
        out += e->Type;
        if (e->Children && !e->Children->empty()) out += "(" + shape(e->Children) + ")";
    }
    return out;
}

TEST(Convert, WebsiteWithHomeTabStaysAsItIs) {
    website::Website w = siteOf({makeTab("d", "details", "not json"), makeTab("home", "text")});
    (*w.Tabs)[1]->ShowInMenu2 = "";
    w.HomeTab.emplace();
    const std::string before = record::ToJSON(w);
    ConvertWebsiteToCurrentFormat(w);
    EXPECT_EQ(record::ToJSON(w), before);
}

TEST(Convert, HomeNamesTakeTheSmallestFreeNumber) {
    struct Case {
        std::vector<std::string> names, want;
    };
    for (const Case& c : {Case{{"Home", "home2"}, {"Home2", "home2"}}, Case{{"home", "home"}, {"home2", "home2"}},
                          Case{{"HOME", "HOME2", "home3"}, {"HOME3", "HOME2", "home3"}}, Case{{"homes"}, {"homes"}}}) {
        std::vector<Tab> tabs;
        for (const auto& n : c.names) tabs.push_back(makeTab(n, "lists"));
        website::Website w = siteOf(tabs);
        internal::convertToHomeTab(w);
        EXPECT_EQ(tabNames(w), c.want);
    }
}

TEST(Convert, InfoTabsMoveIntoTheHomeTab) {
    website::Website w = siteOf({
        makeTab("Info", "text", R"({"InfoText":"Welcome","ShowEventGroups":true})"),
        makeTab("info", "externalcontent", R"({"Data":"https://other","SubType":"iframe"})"),
        makeTab("reviews", "reviews"),
        makeTab("contact", "contact", R"({"ComplaintsDeactivated":true,"ComplaintsEmail":"c@example.com"})"),
        makeTab("results", "lists"),
    });
    (*w.Tabs)[2]->Enabled = false;
    ConvertWebsiteToCurrentFormat(w);
    ASSERT_TRUE(w.HomeTab);
    EXPECT_EQ(record::ToJSON(*w.HomeTab),
              R"({"InfoText":"Welcome","ShowEventGroups":true,"ExternalWebsiteLink":"","ForumDeactivated":true,)"
              R"("ComplaintsDeactivated":true,"ComplaintsEmail":"c@example.com"})");
    EXPECT_EQ(tabNames(w), (std::vector<std::string>{"contact", "results"}));

    // An enabled reviews tab keeps the forum; an info tab hidden from the menu is not converted and stays.
    website::Website v = siteOf({makeTab("info", "text", R"({"InfoText":"x"})"), makeTab("r", "reviews")});
    (*v.Tabs)[0]->ShowInMenu2 = "never";
    ConvertWebsiteToCurrentFormat(v);
    EXPECT_FALSE(v.HomeTab->ForumDeactivated);
    EXPECT_EQ(v.HomeTab->InfoText, "");
    EXPECT_EQ(tabNames(v), (std::vector<std::string>{"info"}));

    // External content without a subtype gives the home tab its link.
    website::Website x =
        siteOf({makeTab("INFO", "externalcontent", R"({"Data":"https://event","ShowEventGroups":true})")});
    ConvertWebsiteToCurrentFormat(x);
    EXPECT_EQ(x.HomeTab->ExternalWebsiteLink, "https://event");
    EXPECT_TRUE(x.HomeTab->ShowEventGroups);
    EXPECT_TRUE(x.Tabs->empty());
}

TEST(Convert, InfoTabChecks) {
    struct Case {
        std::string name, showInMenu2;
        bool showInMenu, enabled;
        eventmodel::datetime::DateTime from, until;
        bool convertible;
    };
    const Case cases[] = {
        {"info", "always", false, true, {}, {}, true},
        {"Info", "", true, true, {}, {}, true},
        {"info", "", false, true, {}, {}, false},
        {"info", "never", true, true, {}, {}, false},
        {"info", "always", false, false, {}, {}, false},
        {"infos", "always", false, true, {}, {}, false},
        {"info", "whenactive", false, true, New(2027, 1, 1, 0, 0, 0), {}, false},
        {"info", "always", false, true, New(2026, 11, 4, 0, 0, 0), {}, true},
        {"info", "always", false, true, {}, New(2099, 6, 30, 0, 0, 0), true},
        {"info", "always", false, true, {}, New(2098, 12, 31, 0, 0, 0), false},
        {"info", "always", false, true, {}, New(2099, 1, 1, 0, 0, 0), false},
    };
    for (const Case& c : cases) {
        Tab t = makeTab(c.name, "text");
        t.ShowInMenu2 = c.showInMenu2;
        t.ShowInMenu = c.showInMenu;
        t.Enabled = c.enabled;
        t.ActiveFrom = c.from;
        t.ActiveUntil = c.until;
        EXPECT_EQ(internal::isConvertibleInfoTab(t), c.convertible)
            << c.name << " " << c.showInMenu2 << " " << c.from.ToString() << " " << c.until.ToString();
    }
}

TEST(Convert, ExternalContentWithSubtypeConvertsNothingButGoes) {
    website::Website w = siteOf({makeTab("info", "externalcontent", R"({"Data":"x","SubType":"iframe"})"),
                                 makeTab("info", "text", R"({"InfoText":"T"})")});
    ConvertWebsiteToCurrentFormat(w);
    EXPECT_EQ(w.HomeTab->ExternalWebsiteLink, "");
    EXPECT_EQ(w.HomeTab->InfoText, "T");
    EXPECT_TRUE(w.Tabs->empty());

    website::Website alone = siteOf({makeTab("info", "externalcontent", R"({"Data":"x","SubType":"iframe"})")});
    ConvertWebsiteToCurrentFormat(alone);
    EXPECT_EQ(tabNames(alone), (std::vector<std::string>{"info"}));
}

TEST(Convert, MenuModesAndDetailsTabs) {
    lib::testsupport::CapturedLog log(lib::log::Level::Warn);
    Tab details = makeTab("details", "details",
                          R"({"Head":" [Name] ","SplitConfig":"01","List":"Detail list","EnableComments":true,)"
                          R"("CertificateSets":[{"Name":"C"}],"PhotographerEventID":"9"})");
    details.Label = "Details";
    details.ShowInMenu2 = "";
    details.ShowInMenu = true;
    details.ActiveFrom = New(2026, 1, 1, 0, 0, 0);
    Tab broken = makeTab("old", "details", "not json");
    broken.ShowInMenu2 = "";
    website::Website w = siteOf({details, broken, makeTab("lists", "lists")});
    (*w.Tabs)[2]->ShowInMenu2 = "";
    w.Tabs->emplace_back(std::nullopt);
    ConvertWebsiteToCurrentFormat(w);

    const Tab& pv = *(*w.Tabs)[0];
    EXPECT_EQ(pv.Type, "participantview");
    EXPECT_EQ(pv.Label, "Details");
    EXPECT_EQ(pv.ShowInMenu2, "always");
    EXPECT_FALSE(pv.ShowInMenu);
    EXPECT_EQ(pv.ActiveFrom, details.ActiveFrom);
    website::TabParticipantviewConfig cfg;
    ASSERT_TRUE(website::DecodeConfig(pv.Config, cfg));
    EXPECT_TRUE(cfg.LiveUpdate);
    EXPECT_EQ(shape(cfg.Elements), "box(field),legs,splits,list,certificates,links,photos");
    website::ElementFieldConfig head;
    ASSERT_TRUE(website::DecodeConfig((*(*cfg.Elements)[0]->Children)[0]->Config, head));
    EXPECT_EQ(head.Field, " [Name] ");  // untrimmed, unlike the legacy settings
    EXPECT_EQ((*cfg.Elements)[1]->Active, "yes");
    EXPECT_EQ((*cfg.Elements)[3]->Active, "yes");
    EXPECT_EQ((*cfg.Elements)[4]->Active, "yes");

    const Tab& kept = *(*w.Tabs)[1];
    EXPECT_EQ(kept.Type, "details");
    EXPECT_EQ(kept.ShowInMenu2, "never");
    EXPECT_TRUE(log.sink->Has("Error converting details to participant view for tab old")) << log.sink->Text();
    EXPECT_EQ((*w.Tabs)[2]->ShowInMenu2, "never");
    EXPECT_FALSE((*w.Tabs)[3]);

    EXPECT_EQ(lib::log::errors::No(ConvertDetailsToParticipantView(nullptr).error()), 400);
    Tab lists = makeTab("x", "lists");
    EXPECT_EQ(ConvertDetailsToParticipantView(&lists).error().Text(), "tab is not a details tab");
    EXPECT_EQ(ConvertDetailsToParticipantView(&broken).error().Text(), "invalid details tab config");
    EXPECT_EQ(internal::getTabDetailsConfig(lists).error().Text(), "tab.Type must be details");
    EXPECT_EQ(lib::log::errors::No(internal::getTabDetailsConfig(lists).error()), 422);
}

TEST(Convert, RemovesFavoriteAndCommentsElements) {
    struct Case {
        std::string name, elements, want;
    };
    const Case cases[] = {
        {"null entries dropped", R"([null,{"Type":"field","Config":{}}])", "field"},
        {"box of a lone comments element", R"([{"Type":"box","Config":{},"Children":[{"Type":"comments"}]}])", ""},
        {"comments with children", R"([{"Type":"comments","Children":[{"Type":"field"},{"Type":"text"}]}])",
         "box(field,text)"},
        {"nested",
         R"([{"Type":"box","Config":{},"Children":[{"Type":"field"},{"Type":"comments"},{"Type":"favorite"}]}])",
         "box(field)"},
        {"unlabelled box of a favorite", R"([{"Type":"box","Config":{"Label":""},"Children":[{"Type":"favorite"}]}])",
         ""},
        {"lone favorite kept", R"([{"Type":"favorite"}])", "favorite"},
        {"favorite beside others", R"([{"Type":"favorite"},{"Type":"field"}])", "field"},
        {"box that does not decode", R"([{"Type":"box","Config":[],"Children":[{"Type":"favorite"}]}])",
         "box(favorite)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shape(internal::removeElementsOfTypes(parse(c.elements), {"favorite", "comments"})), c.want)
            << c.name;
    }

    // A labelled box around a favorite becomes a title field with the box's title styles made bold.
    auto out = internal::removeElementsOfTypes(
        parse(R"([{"ID":"b","Type":"box","Active":"yes","Config":{"Label":"My favourites","LabelPreset":"fav",)"
              R"("TitleStyles":[{"Attribute":"color","Value":"red"}],"TitleDynamicFormat":"[F]"},)"
              R"("Children":[{"ID":"f","Type":"favorite"}]}])"),
        {"favorite", "comments"});
    ASSERT_EQ(shape(out), "box(field)");
    const Element& box = *(*out)[0];
    EXPECT_EQ(box.ID, "b");
    EXPECT_EQ(box.Config.text, R"({"Label":"","LabelPreset":"","TitleStyles":[],"TitleDynamicFormat":"[F]"})");
    const Element& title = *(*box.Children)[0];
    EXPECT_EQ(title.Active, "yes");
    EXPECT_EQ(title.ID.size(), 6u);
    EXPECT_FALSE(title.Children);
    EXPECT_EQ(record::ToJSON(*title.Styles),
              R"([{"Attribute":"color","Value":"red"},{"Attribute":"font-weight","Value":"700"},)"
              R"({"Attribute":"font-size","Value":"1.1em"}])");
    EXPECT_EQ(
        title.Config.text,
        R"({"Field":"My favourites","DisplayMode":"","Title":"","TitleStyles":null,"TitleDynamicFormat":"","Alignment":0})");

    // The plain box that replaces a comments element with children keeps its period and condition.
    out = internal::removeElementsOfTypes(
        parse(
            R"([{"ID":"c","Type":"comments","Active":"no","ShowIf":"[X]","EnabledTo":"2030-01-01 10:00:00",)"
            R"("Styles":[{"Attribute":"a","Value":"b"}],"DynamicFormat":"d","Config":{"k":1},"Children":[{"Type":"field"}]}])"),
        {"favorite", "comments"});
    const Element& plain = *(*out)[0];
    EXPECT_NE(plain.ID, "c");
    EXPECT_EQ(plain.Active, "no");
    EXPECT_EQ(plain.ShowIf, "[X]");
    EXPECT_EQ(plain.EnabledTo.ToString(), "2030-01-01 10:00:00");
    EXPECT_EQ(plain.DynamicFormat, "");
    EXPECT_EQ(record::ToJSON(*plain.Styles),
              R"([{"Attribute":"box-shadow","Value":"none"},{"Attribute":"background-color","Value":"unset"}])");
    EXPECT_EQ(plain.Config.text, R"({"Label":"","LabelPreset":"","TitleStyles":[],"TitleDynamicFormat":""})");
}

TEST(Convert, ParticipantViewsLoseFavoriteElements) {
    lib::testsupport::CapturedLog log(lib::log::Level::Warn);
    website::Website w = siteOf(
        {makeTab("pv", "participantview",
                 R"({"LiveUpdate":true,"Elements":[{"Type":"comments"},{"Type":"field","Config":{"Field":"Bib"}}]})"),
         makeTab("bad", "participantview", "[1]")});
    ConvertWebsiteToCurrentFormat(w);
    website::TabParticipantviewConfig cfg;
    ASSERT_TRUE(website::DecodeConfig((*w.Tabs)[0]->Config, cfg));
    EXPECT_EQ(shape(cfg.Elements), "field");
    EXPECT_EQ((*w.Tabs)[1]->Config.text, "[1]");
    EXPECT_TRUE(log.sink->Has("Error unmarshalling participant view config for tab bad")) << log.sink->Text();
}

}  // namespace
}  // namespace zvshared::websitehelper
