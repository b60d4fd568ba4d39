#include "tavro/pkg/event/presenters/presenters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "lib/helpers/random.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/lists.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/statistics/statistics.h"

namespace tavro::event::presenters {
namespace {

namespace presenter = eventmodel::presenter;
namespace datetime = eventmodel::datetime;
namespace zone = eventmodel::zone;
using eventmodel::record::FromJSON;
using eventmodel::record::ToJSON;
using eventmodel::variant::RString;
using lib::qelbase::qelclient::clienttest::Reply;
using Json = nlohmann::json;

const zone::Time kNow = zone::Time::FromCivil({2024, 5, 1, 12, 0, 0, 0});

presenter::Window win(std::string type, std::string name = "") {
    return {.ItemType = std::move(type), .ItemName = std::move(name)};
}

Presenter withWindows(std::vector<presenter::Window> windows, bool disabled = false) {
    Presenter p{.Name = "Finish", .Key = "Key123Key123", .Enabled = true};
    p.Screens = std::vector<presenter::Screen>{{.Disabled = disabled, .Windows = std::move(windows)}};
    return p;
}

class Presenters : public ::testing::Test {
protected:
    Presenters()
        : lists(std::make_shared<lists::Command>(ev.Client(), "4711")),
          presenters(ev.Client(), lists, nullptr, "4711", [] { return kNow; }) {}
    void set(std::string_view name, std::string_view json) { ev.SetSetting(name, RString(std::string(json))); }
    std::string stored(std::string_view name) {
        const auto v = ev.Setting(name);
        return v ? eventmodel::variant::ToString(*v) : "<none>";
    }
    // A live handler of the presenter, made without the Command.
    std::shared_ptr<Handler> live(Presenter p) {
        return std::make_shared<Handler>(std::make_shared<const Presenter>(std::move(p)), ev.Client(), lists, nullptr,
                                         "4711");
    }

    eventtest::Event ev;
    std::shared_ptr<lists::Command> lists;
    Command presenters;
    TranslationPtr en = eventtest::NewTranslation("en", {{"GEN_SEX_FEMALE", "wo\"man"},
                                                         {"GEN_SEX_MALE", "man"},
                                                         {"YVK_LIST_FIELD_BIB", "Bib"},
                                                         {"YVK_LIST_FIELD_RANK1", "Rank"}});
};

// ---- definitions ----

TEST_F(Presenters, DefinitionsOnTheNamedObjectPattern) {
    ASSERT_FALSE(presenters.Save(
        {.Name = "Finish", .Key = "Key123Key123", .Screens = std::vector<presenter::Screen>{{.Title = "A"}}}));
    ASSERT_FALSE(presenters.Save({.Name = "Start", .Key = "StartKey1234"}));
    set("PresentersOrder", "Start");
    EXPECT_EQ(*presenters.Names(), (std::vector<std::string>{"Start", "Finish"}));

    EXPECT_FALSE(presenters.Rename("Finish", "FINISH")) << "the same presenter in other letter case";
    EXPECT_EQ(presenters.Rename("FINISH", "start").Text(), "presenter start already existing");
    EXPECT_EQ(presenters.Copy("FINISH", "finish").Text(), "presenter finish already existing");
    ASSERT_FALSE(presenters.Copy("FINISH", "Finish 2"));
    const auto copy = presenters.Get("Finish 2");
    ASSERT_TRUE(copy) << copy.error().Text();
    EXPECT_NE(copy->Key, "Key123Key123");
    EXPECT_EQ(copy->Key.size(), kKeyLength);
    EXPECT_EQ((*copy->Screens)[0].Title, "A");
    EXPECT_EQ(presenters.Get("FINISH")->Key, "Key123Key123");

    for (const auto& [name, code, text] : std::vector<std::tuple<std::string, std::int64_t, std::string>>{
             {"", 400, "no name given"}, {"Gone", 404, "presenter Gone not found"}}) {
        const auto r = presenters.Get(name);
        ASSERT_FALSE(r);
        EXPECT_EQ(errors::No(r.error()), code);
        EXPECT_EQ(r.error().Text(), text);
    }
    set("Presenter_Broken", R"({"Screens":{}})");
    const auto broken = presenters.Get("Broken");
    ASSERT_FALSE(broken);
    EXPECT_EQ(errors::No(broken.error()), 0);
}

TEST_F(Presenters, TimeWindowInTheEventZone) {
    set("Presenter_Z", R"({"Name":"Z","EnabledFrom":"2024-05-01 08:00:00"})");
    for (const auto& [setting, loc] : std::vector<std::pair<std::string, zone::Location>>{
             {"Europe/Berlin", *zone::Location::Load("Europe/Berlin")}, {"", zone::Location::UTC()}}) {
        set("EventTimeZone", setting);
        ev.Changed();
        const auto p = presenters.Get("Z");
        ASSERT_TRUE(p);
        EXPECT_EQ(p->EnabledFrom, datetime::New(2024, 5, 1, 8, 0, 0).WithTimezone(loc)) << setting;
    }
}

TEST(NewPresenter, TitledSwitchedOffWithAFreshKey) {
    const auto p = NewPresenter("Finish");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->Title, "Finish");
    EXPECT_FALSE(p->Enabled);
    EXPECT_EQ(p->Key.find_first_not_of(lib::helpers::kAlphaNumeric), std::string::npos);
    EXPECT_EQ(p->Key.size(), kKeyLength);
    EXPECT_EQ(p->EnabledFrom, datetime::New(1900, 1, 1, 0, 0, 0));
    EXPECT_EQ(p->EnabledTo, datetime::New(2100, 12, 31, 23, 59, 59));
    EXPECT_FALSE(p->Screens);
}

// ---- the live handler ----

TEST_F(Presenters, GetHandlerChecksInOrder) {
    const auto at = [](int h) { return presenter::DateTime(zone::Time::FromCivil({2024, 5, 1, h, 0, 0, 0}), true); };
    struct Case {
        const char* what;
        Presenter stored;
        std::string name, key;
        std::int64_t code;
        std::string text;
    };
    const Case cases[] = {
        {"no name", {}, "", "k", 400, "no name given"},
        {"missing", {}, "Nope", "k", 404, "presenter Nope not found"},
        {"key in other letter case",
         {.Name = "P", .Key = "AbcAbcAbcAbc", .Enabled = true},
         "P",
         "abcabcabcabc",
         403,
         "key invalid"},
        {"wrong key, switched off", {.Name = "P", .Key = "AbcAbcAbcAbc"}, "P", "x", 403, "key invalid"},
        {"switched off",
         {.Name = "P", .Key = "AbcAbcAbcAbc", .EnabledFrom = at(13)},
         "P",
         "AbcAbcAbcAbc",
         404,
         "presenter not enabled"},
        {"before",
         {.Name = "P", .Key = "AbcAbcAbcAbc", .Enabled = true, .EnabledFrom = at(13), .EnabledTo = at(11)},
         "P",
         "AbcAbcAbcAbc",
         404,
         "presenter not yet enabled"},
        {"after",
         {.Name = "P", .Key = "AbcAbcAbcAbc", .Enabled = true, .EnabledTo = at(11)},
         "P",
         "AbcAbcAbcAbc",
         404,
         "presenter not available anymore"},
        {"open window", {.Name = "P", .Key = "AbcAbcAbcAbc", .Enabled = true}, "P", "AbcAbcAbcAbc", 0, ""},
    };
    for (const auto& c : cases) {
        if (!c.stored.Name.empty()) {
            ASSERT_FALSE(presenters.Save(c.stored));
        }
        const auto h = presenters.GetHandler(c.name, c.key);
        if (c.code == 0) {
            EXPECT_TRUE(h) << c.what << ": " << h.error().Text();
            continue;
        }
        ASSERT_FALSE(h) << c.what;
        EXPECT_EQ(errors::No(h.error()), c.code) << c.what;
        EXPECT_EQ(h.error().Text(), c.text) << c.what;
    }
}

TEST_F(Presenters, HandlerKeptPerExactNameConfigRefreshed) {
    ASSERT_FALSE(presenters.Save({.Name = "Finish", .Key = "Key123Key123", .Title = "Old", .Enabled = true}));
    const auto a = presenters.GetHandler("Finish", "Key123Key123");
    ASSERT_TRUE(a);
    const auto old = (*a)->Config();
    ASSERT_FALSE(presenters.Save({.Name = "Finish", .Key = "Key123Key123", .Title = "New", .Enabled = true}));
    const auto b = presenters.GetHandler("Finish", "Key123Key123");
    ASSERT_TRUE(b);
    EXPECT_EQ(a->get(), b->get()) << "one handler per name";
    EXPECT_EQ((*b)->Config()->Title, "New") << "the definition just read";
    EXPECT_EQ(old->Title, "Old") << "a replaced definition stays valid for its holder";
    const auto other = presenters.GetHandler("FINISH", "Key123Key123");
    ASSERT_TRUE(other);
    EXPECT_NE(other->get(), a->get()) << "handlers are kept by the name exactly as given";

    set("PresenterGlobalCSS", "body{color:red}");
    const auto cfg = (*b)->ConfigWithGlobalSettings();
    ASSERT_TRUE(cfg);
    const std::string json = ToJSON(*cfg);
    EXPECT_TRUE(json.starts_with(R"({"Name":"Finish","Key":"Key123Key123","Title":"New")")) << json;
    EXPECT_TRUE(json.ends_with(R"("DisplayDimensions":null,"GlobalCSS":"body{color:red}"})")) << json;
}

TEST_F(Presenters, GetWindowErrors) {
    Presenter p = withWindows({win("html")});
    p.Screens->push_back({.Disabled = true, .Windows = std::vector<presenter::Window>{win("html")}});
    p.Screens->push_back({.Windows = std::nullopt});
    auto h = live(p);
    struct Case {
        std::int64_t screen, window;
        std::string want;
    };
    for (const auto& c :
         {Case{-1, 0, "screenIndex invalid"}, Case{3, 0, "screenIndex invalid"}, Case{1, 0, "screen is disabled"},
          Case{0, 1, "windowIndex invalid"}, Case{0, -1, "windowIndex invalid"}, Case{2, 0, "windowIndex invalid"}}) {
        const auto w = h->getWindow(c.screen, c.window);
        ASSERT_FALSE(w) << c.screen << "/" << c.window;
        EXPECT_EQ(w.error().Text(), c.want);
        EXPECT_EQ(errors::No(w.error()), 400);
        const auto shown = h->Window(c.screen, c.window, "", "", en);
        ASSERT_FALSE(shown);
        EXPECT_EQ(shown.error().Text(), c.want);
    }
    EXPECT_TRUE(h->getWindow(0, 0));
}

TEST_F(Presenters, FiltersAndListFields) {
    set("List_Results",
        R"({"Name":"Results","Filters":[{"Expression1":"[Status]","Operator":"=","Expression2":"0"}],)"
        R"("Fields":[{"Expression":"Bib","DynamicFormat":"df1"},{"Expression":""},{"Expression":"Name"}],)"
        R"("LineDynamicFormat":"ldf"})");
    presenter::Window both = win("lastreads", "Results");
    both.Filter = "[Age]>30";
    both.Contests = std::vector<std::int64_t>{1, 2};
    presenter::Window contestsOnly = win("lastreads", "Gone");
    contestsOnly.Contests = std::vector<std::int64_t>{7};
    presenter::Window listed = win("list", "Results");
    listed.Filter = "[Age]>30";
    auto h = live(withWindows({both, contestsOnly, listed, win("chipcheck")}));

    EXPECT_EQ(*h->getFilter(0, 0, en), R"(([Age]>30) AND inRange([CONTEST];"1,2"))");
    EXPECT_EQ(*h->getFilter(0, 1, en), R"(inRange([CONTEST];"7"))");
    const auto compiled = h->getFilter(0, 2, en);
    ASSERT_TRUE(compiled) << compiled.error().Text();
    EXPECT_NE(compiled->find("[Age]>30"), std::string::npos) << *compiled;
    EXPECT_NE(compiled->find("[Status]"), std::string::npos) << "the list's own filter is compiled in: " << *compiled;

    EXPECT_EQ(*h->getListFields(0, 0, en), (std::vector<std::string>{"ID", "Bib", "", "Name", "ldf", "df1"}));
    const auto own = h->Window(0, 0, "", "", en);
    ASSERT_TRUE(own) << own.error().Text();
    EXPECT_EQ(Json::parse((*own)->JSON)["Fields"].size(), 3U) << "a last-reads window shows its own list";
    EXPECT_TRUE((*own)->useETag);
    const auto fallback = *h->getListFields(0, 1, en);
    ASSERT_EQ(fallback.size(), 9U) << "a deleted list gives the built-in 8 columns";
    EXPECT_EQ(fallback[1], "RANK1.p");
    EXPECT_EQ(fallback[6], R"(translate([Sex];"wo""man";"man"))") << "quotes inside the texts doubled";
    EXPECT_EQ(fallback[8], "InsertTimeText");
    EXPECT_TRUE(h->getListFields(0, 2, en)->empty());
    EXPECT_EQ(h->getListFields(0, 3, en)->size(), 7U) << "the chip check's 6 columns";

    ev.AnswerData("settings/getsettings", "List_Broken", {.Code = -500, .Body = R"({"error":"database busy"})"});
    auto broken = live(withWindows({win("lastreads", "Broken")}));
    EXPECT_FALSE(broken->getListFields(0, 0, en)) << "errors other than 404 are returned";
}

TEST_F(Presenters, BuiltInListsOfLastReads) {
    const auto full = Handler::getDefaultLastReadsList(en, false);
    const auto chip = Handler::getDefaultLastReadsList(en, true);
    ASSERT_TRUE(full.Fields && chip.Fields);
    ASSERT_EQ(full.Fields->size(), 8U);
    ASSERT_EQ(chip.Fields->size(), 6U);
    EXPECT_EQ((*full.Fields)[0].Label, "Rank");
    EXPECT_EQ((*full.Fields)[1].Label, "Bib");
    EXPECT_EQ((*full.Fields)[2].Label, "") << "a missing key gives an empty label";
    // Headed with the lists' column labels in the screen's language, not with the expression names.
    const auto de = eventtest::NewTranslation("de", {{"YVK_LIST_FIELD_RANK1", "Platz"},
                                                     {"YVK_LIST_FIELD_BIB", "Startnummer"},
                                                     {"GEN_LABELS_LASTNAME", "Nachname"},
                                                     {"GEN_LABELS_FIRSTNAME", "Vorname"},
                                                     {"YVK_LIST_FIELD_YEAR", "Jahrgang"},
                                                     {"YVK_LIST_FIELD_SEX", "Geschlecht"},
                                                     {"YVK_LIST_FIELD_CLUB", "Verein"},
                                                     {"YVK_LIST_FIELD_TIMETEXT1", "Zeit"},
                                                     {"GEN_FIELDS_LASTNAME", "LastName"}});
    const auto labels = [](const eventmodel::list::List& l) {
        std::vector<std::string> v;
        for (const auto& f : *l.Fields) v.push_back(f.Label);
        return v;
    };
    EXPECT_EQ(labels(Handler::getDefaultLastReadsList(de, false)),
              (std::vector<std::string>{"Platz", "Startnummer", "Nachname", "Vorname", "Jahrgang", "Geschlecht",
                                        "Verein", "Zeit"}));
    EXPECT_EQ(labels(Handler::getDefaultLastReadsList(de, true)),
              (std::vector<std::string>{"Startnummer", "Nachname", "Vorname", "Jahrgang", "Geschlecht", "Verein"}));
    EXPECT_EQ((*chip.Fields)[0].Expression, "Bib");
    for (const auto& f : *full.Fields) {
        EXPECT_EQ(f.Alignment, 1);
        EXPECT_EQ(f.Line, 1);
    }
    EXPECT_TRUE(full.ColumnHeadsFontBold);
    EXPECT_EQ(full.LineSpacing, eventmodel::decimal::FromInt(1));
}

TEST_F(Presenters, WindowContentByItemType) {
    presenter::Window countdown = win("countdown");
    countdown.Details = eventmodel::variant::VariantMap{};
    (*countdown.Details)["Target"] = RString("12:00");
    auto h = live(withWindows({win("html", "<b>Hi</b>"), win("image", "logo.png"), win("qrcode", "https://x.example"),
                               countdown, win("lastreads"), win("chipcheck", "Gone"), win("detailscertificate", "Cert"),
                               win("HTML", "x"), win("statistics", "Stats")}));
    struct Case {
        std::int64_t index;
        std::string json;
        bool tag;
    };
    for (const auto& c : {Case{0, R"("\u003cb\u003eHi\u003c/b\u003e")", true}, Case{1, R"("logo.png")", true},
                          Case{2, R"("https://x.example")", true}, Case{3, R"({"Target":"12:00"})", true}}) {
        const auto shown = h->Window(0, c.index, "", "", en);
        ASSERT_TRUE(shown) << c.index << ": " << shown.error().Text();
        EXPECT_EQ((*shown)->JSON, c.json);
        EXPECT_EQ((*shown)->useETag, c.tag);
    }
    const auto reads = h->Window(0, 4, "", "", en);
    ASSERT_TRUE(reads);
    EXPECT_EQ(Json::parse((*reads)->JSON)["Fields"].size(), 8U);
    const auto chip = h->Window(0, 5, "", "", en);
    ASSERT_TRUE(chip) << chip.error().Text();
    EXPECT_EQ(Json::parse((*chip)->JSON)["Fields"].size(), 6U);
    for (const auto& [index, text] : std::vector<std::pair<std::int64_t, std::string>>{
             {6, "unknown item type detailscertificate"}, {7, "unknown item type HTML"}}) {
        const auto r = h->Window(0, index, "", "", en);
        ASSERT_FALSE(r);
        EXPECT_EQ(errors::No(r.error()), 422);
        EXPECT_EQ(r.error().Text(), text);
    }
    EXPECT_EQ(errors::No(h->Window(0, 8, "", "", en).error()), 501) << "without statistics feature";
    auto withStatistics = std::make_shared<Handler>(
        h->Config(), ev.Client(), lists, std::make_shared<statistics::Command>(ev.Client(), "4711", lists), "4711");
    const auto missing = withStatistics->Window(0, 8, "", "", en);
    ASSERT_FALSE(missing);
    EXPECT_EQ(errors::No(missing.error()), 404) << missing.error().Text();
}

TEST_F(Presenters, ListWindowsShowingTheComputerTimeAreNeverTagged) {
    set("List_Results", R"({"Name":"Results","Fields":[{"Expression":"Bib"}]})");
    set("List_Now", R"({"Name":"Now","Fields":[{"Expression":"Bib"},{"Expression":"ComputerTime"}]})");
    const std::string rows = R"({"#1_10 km":[["7","Ann"]]})";
    ev.AnswerData("data/list", "JSONObject", {.Code = 1, .Body = rows});
    presenter::Window results = win("list", "Results");
    results.Contests = std::vector<std::int64_t>{1};
    auto h = live(withWindows({results, win("list", "Now"), win("list", "Gone")}));
    const auto a = h->Window(0, 0, "", "", en);
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_TRUE((*a)->useETag);
    const auto j = Json::parse((*a)->JSON);
    ASSERT_TRUE(j.contains("List")) << (*a)->JSON.substr(0, 300);
    EXPECT_EQ(j["Data"], Json::parse(rows));
    const auto b = h->Window(0, 1, "", "", en);
    ASSERT_TRUE(b) << b.error().Text();
    EXPECT_FALSE((*b)->useETag);
    const auto gone = h->Window(0, 2, "", "", en);
    ASSERT_FALSE(gone);
    EXPECT_EQ(errors::No(gone.error()), 404);
    EXPECT_EQ(gone.error().Text(), "list Gone not found");
}

TEST_F(Presenters, ClockCountsCalendarDays) {
    const zone::Location berlin = *zone::Location::Load("Europe/Berlin");
    ev.AnswerData("grouptimes/get", "",
                  {.Code = 1, .Body = R"({"Mode":"","Items":[{"ID":3,"Time":36000},{"ID":"7","Time":1}]})"});
    presenter::Window clock = win("clock", "3");
    clock.Details = eventmodel::variant::VariantMap{};
    (*clock.Details)["ClockBeforeT0"] = RString("hide");
    auto h = live(withWindows({clock, win("clock", "9")}));
    struct Case {
        const char* what;
        std::string tmStart, eventDate;
        zone::Time server;
        std::int64_t days;
    };
    const Case cases[] = {
        {"two days after the event date", "EventDate", "2024-05-01",
         zone::Time::FromCivil({2024, 5, 3, 9, 0, 0, 0}, berlin), 2},
        {"over the change to summer time", "eventdate", "2024-03-29",
         zone::Time::FromCivil({2024, 4, 1, 10, 0, 0, 0}, berlin), 3},
        {"just after midnight of the next day", "2024-03-30", "",
         zone::Time::FromCivil({2024, 3, 31, 0, 5, 0, 0}, berlin), 1},
        {"no start day", "", "2024-05-01", zone::Time::FromCivil({2024, 5, 3, 9, 0, 0, 0}, berlin), 0},
    };
    for (const auto& c : cases) {
        set("TMStartDate", c.tmStart);
        set("EventDate", c.eventDate);
        ev.Changed();
        h->serverTime = [t = c.server]() -> errors::Result<zone::Time> { return t; };
        const auto shown = h->Window(0, 0, "", "", en);
        ASSERT_TRUE(shown) << c.what << ": " << shown.error().Text();
        EXPECT_EQ((*shown)->JSON,
                  R"({"Time":36000,"FullDays":)" + std::to_string(c.days) + R"(,"BeforeT0Option":"hide"})")
            << c.what;
    }
    const auto none = h->Window(0, 1, "", "", en);
    ASSERT_TRUE(none);
    EXPECT_EQ((*none)->JSON, R"({"Time":0,"FullDays":0,"BeforeT0Option":""})");
}

TEST_F(Presenters, EventOverview) {
    ev.SetContests(
        {{.ID = 2, .Name = "10 km", .StartTime = eventmodel::decimal::FromInt(36000)}, {.ID = 1, .Name = "5 km"}});
    ev.AnswerData("data/transformation", "", {.Code = 1, .Body = R"([["",1,2],["Contest 1",3,4]])"});
    presenter::Window w = win("eventoverview");
    w.Contests = std::vector<std::int64_t>{2};
    auto h = live(withWindows({w}));
    const auto shown = h->Window(0, 0, "", "", en);
    ASSERT_TRUE(shown) << shown.error().Text();
    const auto j = Json::parse((*shown)->JSON);
    ASSERT_EQ(j["Contests"].size(), 2U);
    EXPECT_EQ(j["Contests"][0], Json::parse(R"({"ID":2,"StartTime":36000,"Name":"10 km","Inactive":false})"));
    EXPECT_TRUE(j["Data"].is_array());
    bool asked = false;
    for (const auto& r : ev.Log()) {
        if (r.Path != "data/transformation") continue;
        asked = true;
        EXPECT_NE((r.Body + (r.Query.contains("filter") ? r.Query.at("filter") : "")).find(R"(inRange([CONTEST];"2"))"),
                  std::string::npos);
    }
    EXPECT_TRUE(asked);
}

// ---- joined loads ----

TEST(Loader, ConcurrentCallersShareOneComputation) {
    internal::Loader<errors::Result<int>> loader;
    std::atomic<int> runs{0};
    std::latch started(1), release(1);
    const auto slow = [&]() -> errors::Result<int> {
        ++runs;
        started.count_down();
        release.wait();
        return 42;
    };
    errors::Result<int> a, b;
    std::jthread first([&] { a = loader.Load("k", slow); });
    started.wait();
    std::jthread second([&] {
        b = loader.Load("k", [&]() -> errors::Result<int> {
            ++runs;
            return 7;
        });
    });
    while (loader.Waiting("k") != 1) std::this_thread::yield();
    EXPECT_EQ(loader.Waiting(), 1U) << "the waiting callers of every key";
    release.count_down();
    first.join();
    second.join();
    EXPECT_EQ(runs.load(), 1);
    EXPECT_EQ(*a, 42);
    EXPECT_EQ(*b, 42);
    EXPECT_EQ(loader.InFlight(), 0U) << "the key is forgotten once handed out";
    EXPECT_EQ(*loader.Load("k",
                           [&]() -> errors::Result<int> {
                               ++runs;
                               return 8;
                           }),
              8)
        << "a later caller computes again";
    EXPECT_EQ(runs.load(), 2);
}

TEST(Loader, AFailureReachesAllWaitersAndIsNotKept) {
    internal::Loader<errors::Result<int>> loader;
    std::latch started(1), release(1);
    errors::Result<int> a, b;
    std::jthread first([&] {
        a = loader.Load("k", [&]() -> errors::Result<int> {
            started.count_down();
            release.wait();
            return std::unexpected(errors::New("busy"));
        });
    });
    started.wait();
    std::jthread second([&] { b = loader.Load("k", []() -> errors::Result<int> { return 1; }); });
    while (loader.Waiting("k") != 1) std::this_thread::yield();
    release.count_down();
    first.join();
    second.join();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().Text(), "busy");
    ASSERT_FALSE(b) << "the waiting caller gets the same failure";
    EXPECT_EQ(b.error().Text(), "busy");
    EXPECT_EQ(*loader.Load("k", []() -> errors::Result<int> { return 5; }), 5);
    EXPECT_EQ(loader.InFlight(), 0U);
}

TEST_F(Presenters, WindowsJoinByKeyAndLanguage) {
    // Two languages of one window are two computations; the same language asked after the answer is
    // one more.
    ev.AnswerData("data/transformation", "", {.Code = 1, .Body = "[]"});
    auto h = live(withWindows({win("eventoverview")}));
    const auto de = eventtest::NewTranslation("de", {});
    ASSERT_TRUE(h->Window(0, 0, "", "", en));
    ASSERT_TRUE(h->Window(0, 0, "", "", de));
    ASSERT_TRUE(h->Window(0, 0, "", "", en));
    EXPECT_EQ(ev.Count("data/transformation"), 3);
    EXPECT_EQ(h->loadsInFlight(), 0U);
}

// ---- audience actions ----

// Returns the filter of the last "data/list" request.
std::string lastListFilter(eventtest::Event& ev) {
    const auto log = ev.Log();
    for (auto it = log.rbegin(); it != log.rend(); ++it)
        if (it->Path == "data/list") return it->Query.at("filter");
    ADD_FAILURE() << "no data/list request";
    return {};
}

TEST_F(Presenters, ChipCheckByBibOrChip) {
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["1","17","Ann"]])"});
    presenter::Window chip = win("chipcheck");
    chip.Filter = "[Age]>30";
    auto h = live(withWindows({chip, win("html", "x")}));
    struct Case {
        std::string value;
        bool scanner;
        std::int64_t bibToBib;
        std::string want;
    } cases[] = {
        {"17", false, 0, "([Age]>30) AND [Bib]=17"},
        {"-17", false, 0, "([Age]>30) AND [Bib]=-17"},
        {"17", true, 0, "([Age]>30) AND [Bib]=17"},
        {"17", true, 2, R"(([Age]>30) AND hasChip("17"))"},
        {"17", false, 2, "([Age]>30) AND [Bib]=17"},
        {"1 7", false, 0, R"(([Age]>30) AND hasChip("1 7"))"},
        {R"(AB"C)", false, 0, R"(([Age]>30) AND hasChip("AB""C"))"},
        {"", false, 0, R"(([Age]>30) AND hasChip(""))"},
    };
    for (const auto& c : cases) {
        set("ChipFileBibToBib", std::to_string(c.bibToBib));
        ev.Changed();
        const auto rows = h->ChipCheck(0, 0, c.value, c.scanner, en);
        ASSERT_TRUE(rows) << c.value << ": " << rows.error().Text();
        EXPECT_EQ(rows->size(), 1U);
        EXPECT_EQ(lastListFilter(ev), c.want) << c.value;
    }
    const auto other = h->ChipCheck(0, 1, "17", false, en);
    ASSERT_FALSE(other);
    EXPECT_EQ(errors::No(other.error()), 400);
    EXPECT_EQ(other.error().Text(), "window is not of type chip check");
}

TEST_F(Presenters, SearchAndDetailsFilters) {
    set("List_Names",
        R"({"Name":"Names","Fields":[{"Expression":"LastName"},{"Expression":""},{"Expression":"FirstName"}]})");
    ev.AnswerData("data/list", "", {.Code = 1, .Body = "{}"});
    presenter::Window search = win("searchlist", "Names");
    search.Filter = "[Age]>30";
    search.Contests = std::vector<std::int64_t>{2};
    presenter::Window details = search;
    details.ItemType = "detailslist";
    auto h = live(withWindows({search, win("searchlist", "Names"), details}));
    const std::string scope = R"((([Age]>30) AND inRange([CONTEST];"2")))";
    struct Case {
        std::int64_t window;
        std::string text, want;
    } cases[] = {
        {0, "", "0=1"},
        {0, "  ", scope},
        {1, " ", ""},
        {0, R"(Ann O"Neil)",
         scope + R"( AND (match([LastName];"Ann") OR match([FirstName];"Ann")))" +
             R"( AND (match([LastName];"O""Neil") OR match([FirstName];"O""Neil")))"},
        {1, "Lee", R"((match([LastName];"Lee") OR match([FirstName];"Lee")))"},
    };
    for (const auto& c : cases) {
        const auto found = h->Search(0, c.window, c.text, en);
        ASSERT_TRUE(found) << c.text << ": " << found.error().Text();
        EXPECT_EQ(lastListFilter(ev), c.want) << "[" << c.text << "]";
    }
    const auto one = h->DetailsList(0, 2, 5, en);
    ASSERT_TRUE(one) << one.error().Text();
    EXPECT_EQ(lastListFilter(ev), scope + " AND [ID]=5");
    for (const auto& [r, text] : std::vector<std::pair<errors::Error, std::string>>{
             {h->Search(0, 2, "x", en).error(), "window is not of type search list"},
             {h->DetailsList(0, 0, 5, en).error(), "window is not of type details list"},
             {h->DetailsCertificate(0, 0, 5, en).error(), "window is not of type details certificate"}}) {
        EXPECT_EQ(errors::No(r), 400);
        EXPECT_EQ(r.Text(), text);
    }
}

// A presenter with a certificate window whose certificate shows a picture file and a picture field.
struct PresenterPictures : Presenters {
    PresenterPictures() {
        pics = std::make_shared<pictures::Command>(ev.Client(), pictures::Options{.eventID = "4711"});
        certs = std::make_shared<certificates::Command>(ev.Client(), pics);
        eventmodel::certificate::Certificate c;
        c.Name = "Card";
        c.Elements = std::vector<eventmodel::certificate::Element>{
            {.Type = eventmodel::certificate::ElementType::kPictureFile,
             .Data = "Badge.PNG",
             .Width = eventmodel::decimal::FromInt(10),
             .Height = eventmodel::decimal::FromInt(10),
             .Page = 1},
            {.Type = eventmodel::certificate::ElementType::kPictureField, .Data = "[PhotoName]", .Page = 1}};
        ev.SetSetting("Certificate_Card", RString(ToJSON(c)));
    }
    std::shared_ptr<Handler> live(Presenter p) {
        return std::make_shared<Handler>(std::make_shared<const Presenter>(std::move(p)), ev.Client(), lists, nullptr,
                                         "4711", certs);
    }
    std::shared_ptr<pictures::Command> pics;
    std::shared_ptr<certificates::Command> certs;
};

TEST_F(PresenterPictures, DetailsCertificateOnlyWithinTheWindow) {
    presenter::Window card = win("detailscertificate", "Card");
    card.Filter = "[Age]>30";
    Presenter p = withWindows({card});
    p.Name = "Big Screen";
    p.Key = "K&y K&y K&y+";
    auto h = live(p);
    ev.AnswerData("data/count", "", {.Code = 1, .Body = "0"});
    const auto outside = h->DetailsCertificate(0, 0, 5, en);
    ASSERT_FALSE(outside);
    EXPECT_EQ(errors::No(outside.error()), 404);
    const auto log = ev.Log();
    const auto counted = std::find_if(log.rbegin(), log.rend(), [](const auto& r) { return r.Path == "data/count"; });
    ASSERT_NE(counted, log.rend());
    EXPECT_EQ(counted->Query.at("filter"), "([Age]>30) AND [ID]=5");

    ev.AnswerData("data/count", "", {.Code = 1, .Body = "1"});
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["5","5","me.jpg","me.jpg","me.jpg"]])"});
    const auto html = h->DetailsCertificate(0, 0, 5, en);
    ASSERT_TRUE(html) << html.error().Text();
    EXPECT_NE(html->find("/api/presenter/"
                         "picture?eventid=4711&amp;name=Big+Screen&amp;key=K%26y+K%26y+K%26y%2B&amp;picname=Badge.PNG"),
              std::string::npos)
        << html->substr(0, 2000);
}

TEST_F(PresenterPictures, HasPicture) {
    set("List_Photos", R"({"Name":"Photos","Fields":[{"Expression":"[Time{selector.legs}]"}]})");
    ev.AnswerData("splits/get", "",
                  {.Code = 1, .Body = R"([{"Name":"Swim","SplitType":9},{"Name":"Run","SplitType":9}])"});
    ev.AnswerData("data/list", "Swim", {.Code = 1, .Body = R"({"#1_x":[["[img:Swim\\Cap.png|50]"]]})"});
    ev.AnswerData("data/list", "Run", {.Code = 1, .Body = R"({"#1_x":[["[img:A\u0026B.png]"]]})"});
    ev.AnswerData("data/list", "PhotoName", {.Code = 1, .Body = R"([["Lee.jpg"]])"});
    Presenter p = withWindows({win("image", "logo.png"), win("detailscertificate", "Card"), win("lastreads", "Photos"),
                               win("detailslist", "Gone")});
    p.Screens->push_back({.Disabled = true, .BackgroundImage = "hidden.png"});
    auto h = live(p);
    struct Case {
        std::string name;
        bool want;
    } cases[] = {
        {"logo.png", true},      {"LOGO.png", false} /* image windows compare exactly */,
        {"badge.png", true},     {"lee.JPG", true},
        {"swim\\cap.PNG", true}, {"a&b.png", true},
        {"hidden.png", false},   {"", false},
        {"Cap.png", false},
    };
    for (const auto& c : cases) {
        const auto has = h->HasPicture(c.name, en);
        ASSERT_TRUE(has) << c.name << ": " << has.error().Text();
        EXPECT_EQ(*has, c.want) << c.name;
    }
    // Once found, a name stays allowed without any further request.
    Presenter none = withWindows({win("html", "x")});
    h->updateConfig(std::make_shared<const Presenter>(none));
    const auto before = ev.Log().size();
    EXPECT_TRUE(*h->HasPicture("a&b.png", en));
    EXPECT_FALSE(*h->HasPicture("other.png", en));
    EXPECT_EQ(ev.Log().size(), before);
}

}  // namespace
}  // namespace tavro::event::presenters
