#include "tavro/pkg/gui/newfilewnd/newfilewnd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>

#include "lib/desktop/desktop.h"
#include "lib/information/information.h"
#include "lib/testsupport/testsupport.h"

namespace tavro::gui::newfilewnd {
namespace {

using eventmodel::date::Date;

// The shipped country table, bound for the test's life.
class NewFile : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(lib::information::LoadCountriesFromFile(ZV_COUNTRIES_DIR)); }
    lib::testsupport::ReferenceData keep_;
};

std::function<std::string(std::string_view)> texts(std::map<std::string, std::string> m) {
    return [m = std::move(m)](std::string_view k) {
        auto it = m.find(std::string(k));
        return it == m.end() ? std::string() : it->second;
    };
}

const std::map<std::string, std::string> kTexts{
    {"YVK_NEW_TYPENAME1", "Run"},    {"YVK_NEW_TYPENAME7", "Relay"},
    {"YVK_NEW_TYPENAME6", "Laps"},   {"YVK_NEW_TYPENAME3", "Tri"},
    {"YVK_NEW_TYPENAME4", "Ski"},    {"YVK_NEW_TYPENAME5", "Bike"},
    {"YVK_NEW_TYPENAME8", "Other"},  {"YVK_NEW_MODE0", "Classic"},
    {"YVK_NEW_MODE1", "Skating"},    {"YVK_NEW_DEFAULTEVENTNAME", "My event"},
    {"GEN_DATEFORMAT", "dd.mm.yyyy"}};

Options opts(std::string lang, std::map<std::string, std::string> t = kTexts) {
    return {.text = texts(std::move(t)), .lang = std::move(lang), .today = [] {
                return eventmodel::zone::CivilDate{2026, 3, 5};
            }};
}

TEST_F(NewFile, TemplatesInTheirOrder) {
    std::vector<std::int64_t> ids;
    std::vector<std::string> names;
    for (const auto& t : getTemplates(texts(kTexts))) {
        ids.push_back(t.ID);
        names.push_back(t.Name);
    }
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 7, 6, 3, 4, 5, 8}));
    EXPECT_EQ(names, (std::vector<std::string>{"Run", "Relay", "Laps", "Tri", "Ski", "Bike", "Other"}));
}

TEST_F(NewFile, OKAtOnceGivesTheDefaultsOfTheLanguage) {
    struct Case {
        const char* lang;
        std::int64_t country;
    };
    const std::int64_t austria = lib::information::FindCountry("AT")->IsoNo;
    const std::int64_t germany = lib::information::FindCountry("de")->IsoNo;
    for (const Case& c : {Case{"de-AT", austria}, Case{"de", germany}, Case{"xx-zz", 840}, Case{"", 840}}) {
        std::promise<std::shared_ptr<Dialog>> shown;
        auto answer = std::async(std::launch::async, [&] {
            return GetNewFileSettings([&](std::shared_ptr<Dialog> d) { shown.set_value(std::move(d)); }, opts(c.lang));
        });
        shown.get_future().get()->OK();
        const auto [s, ok] = answer.get();
        EXPECT_TRUE(ok) << c.lang;
        EXPECT_EQ(s, (NewEventSettings{.Template = 1,
                                       .EventName = "My event",
                                       .EventDate = eventmodel::date::New(2026, 3, 5),
                                       .Country = c.country,
                                       .Mode = 0,
                                       .Laps = 20}))
            << c.lang;
    }
}

TEST_F(NewFile, TemplateChoiceShowsItsGroup) {
    Dialog d(opts("en"));
    struct Step {
        const char* name;
        bool mode, laps;
        std::int64_t id;
    };
    for (const Step& s : {Step{"Ski", true, false, 4}, Step{"Laps", false, true, 6}, Step{"Tri", false, false, 3},
                          Step{"none of them", false, false, 3}, Step{"Run", false, false, 1}}) {
        d.ChooseTemplate(s.name);
        EXPECT_EQ(d.ModeShown(), s.mode) << s.name;
        EXPECT_EQ(d.LapsShown(), s.laps) << s.name;
    }
    d.ChooseTemplate("Laps");
    d.ChooseMode("Skating");  // delivered although its group is hidden
    d.SetLaps("-3");
    d.OK();
    const auto r = d.Wait();
    EXPECT_EQ(r.settings.Template, 6);
    EXPECT_EQ(r.settings.Mode, 1);
    EXPECT_EQ(r.settings.Laps, -3);
}

TEST_F(NewFile, TypedTextsThatDoNotParse) {
    struct Case {
        const char* date;
        const char* laps;
        bool leaveDate;
        Date want;
        std::int64_t laps_;
    };
    const Case cases[] = {
        {"2026-03-07", "abc", false, Date{}, 0},
        {"5.3.2026", "12x", false, Date{}, 0},
        {"garbage", "7", true, eventmodel::date::New(2026, 3, 5), 7},  // leaving the field puts today
        {"31.12.2025", "", false, eventmodel::date::New(2025, 12, 31), 0},
    };
    for (const auto& c : cases) {
        Dialog d(opts("en"));
        d.SetDate(c.date);
        d.SetLaps(c.laps);
        if (c.leaveDate) d.DateFocusLost();
        d.OK();
        const auto r = d.Wait();
        EXPECT_TRUE(r.settings.EventDate.Equal(c.want)) << c.date;
        EXPECT_EQ(r.settings.Laps, c.laps_) << c.laps;
    }
}

TEST_F(NewFile, RepeatedTextsPickTheFirst) {
    auto t = kTexts;
    t.erase("YVK_NEW_MODE0");
    t.erase("YVK_NEW_MODE1");
    t["YVK_NEW_TYPENAME3"] = "Ski";  // template 3 comes before 4
    Dialog d(opts("en", t));
    d.ChooseTemplate("Ski");
    EXPECT_FALSE(d.ModeShown());
    d.ChooseMode("");
    d.OK();
    const auto r = d.Wait();
    EXPECT_EQ(r.settings.Template, 3);
    EXPECT_EQ(r.settings.Mode, 1) << "both modes read the same";
}

// Brazil has several zones and none of its own: the dialog offers them and proposes the computer's own
// zone when it lies there; from elsewhere it proposes none and makes no event until one is picked,
// saying why. A country with a zone of its own offers none and answers none. The test runs with TZ
// set for the process: Europe/Berlin, and again America/Sao_Paulo and America/Manaus (CMakeLists.txt).
TEST_F(NewFile, ACountryOfSeveralZonesProposesTheComputersOwn) {
    const std::map<std::string, std::string> kProposed{
        {"America/Sao_Paulo", "America/Sao_Paulo"}, {"America/Manaus", "America/Manaus"}, {"Europe/Berlin", ""}};
    const std::string local(eventmodel::zone::Location::LocalName());
    const auto want = kProposed.find(local);
    if (want == kProposed.end()) GTEST_SKIP() << "TZ " << local << " is none of the cases";
    std::string germany;
    for (const auto& c : lib::information::GetCountriesSorted("pt-BR")) {  // as the dialog names them
        if (c.IsoNo == 276) germany = c.Name;
    }
    auto t = kTexts;
    t["YVK_NEW_ZONENEEDED"] = "Pick the zone";
    Dialog d(opts("pt-BR", t));
    const auto zones = d.ZonesOffered();
    ASSERT_GT(zones.size(), 10u);
    EXPECT_NE(std::find(zones.begin(), zones.end(), "America/Sao_Paulo"), zones.end());
    EXPECT_EQ(d.ZoneChoice(), want->second);
    lib::desktop::Screen screen;
    lib::desktop::VBox root({});
    if (want->second.empty()) {
        EXPECT_EQ(d.Blocked(), "Pick the zone");
        d.OK();
        EXPECT_TRUE(d.Open()) << "no event without a zone";
        EXPECT_GT(screen.Frame({800, 600}, root, [&] { d.Draw(); }), 0u);
        d.ChooseZone("Europe/Berlin");  // not Brazil's: ignored
        EXPECT_EQ(d.ZoneChoice(), "");
        d.ChooseZone("America/Sao_Paulo");
    }
    EXPECT_EQ(d.Blocked(), "");
    EXPECT_GT(screen.Frame({800, 600}, root, [&] { d.Draw(); }), 0u);
    d.OK();
    auto r = d.Wait();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.settings.Country, 76);
    EXPECT_EQ(r.settings.TimeZone, want->second.empty() ? "America/Sao_Paulo" : want->second);

    Dialog de(opts("pt-BR"));
    de.ChooseCountry(germany);
    EXPECT_TRUE(de.ZonesOffered().empty());
    EXPECT_EQ(de.Blocked(), "");
    de.OK();
    r = de.Wait();
    EXPECT_EQ(r.settings.Country, 276);
    EXPECT_EQ(r.settings.TimeZone, "");
}

TEST_F(NewFile, CancelAnswersZerosOnceAndDrawsHeadless) {
    Dialog d(opts("de-CH"));
    lib::desktop::Screen screen;
    lib::desktop::VBox root({});
    d.ChooseTemplate("Ski");
    EXPECT_GT(screen.Frame({800, 600}, root, [&] { d.Draw(); }), 0u);
    d.SetEventName("Changed");
    d.Cancel();
    d.OK();
    const auto r = d.Wait();
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.settings, NewEventSettings{});
    EXPECT_FALSE(d.Open());
}

}  // namespace
}  // namespace tavro::gui::newfilewnd
