#include "tavro/pkg/event/registrations/registrations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <set>
#include <thread>
#include <tuple>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::registrations {
namespace {

namespace registration = eventmodel::registration;
namespace datetime = eventmodel::datetime;
namespace zone = eventmodel::zone;
using eventmodel::record::FromJSON;
using eventmodel::record::ToJSON;
using eventmodel::variant::RString;
using IDs = std::vector<std::int64_t>;

Element el(std::int64_t id, std::vector<Element> children = {}) {
    Element e{.Type = "Box", .ID = id};
    if (!children.empty()) e.Children = std::move(children);
    return e;
}

registration::Step page(std::int64_t id, std::vector<Element> elements) {
    return {.ID = id, .Elements = std::move(elements)};
}

// The element IDs of the form, depth first across its pages.
IDs elementIDs(const Registration& r) {
    IDs out;
    std::function<void(const Elements&)> walk = [&](const Elements& es) {
        if (!es) return;
        for (const auto& e : *es) {
            out.push_back(e.ID);
            walk(e.Children);
        }
    };
    if (r.Steps)
        for (const auto& s : *r.Steps) walk(s.Elements);
    return out;
}

IDs pageIDs(const Registration& r) {
    IDs out;
    for (const auto& s : *r.Steps) out.push_back(s.ID);
    return out;
}

TEST(Normalise, ElementNumbering) {
    struct Case {
        const char* what;
        std::vector<registration::Step> steps;
        IDs want;
    };
    const Case cases[] = {
        {"all new: 1, 2, 3 depth first across pages",
         {page(0, {el(0, {el(0), el(0)}), el(0)}), page(0, {el(0, {el(0)})})},
         {1, 2, 3, 4, 5, 6}},
        {"a repeated ID gets the next above the highest of the form",
         {page(1, {el(4), el(7)}), page(2, {el(4, {el(7), el(0)})})},
         {4, 7, 8, 9, 10}},
        {"an unused negative ID stays, a repeated one is renumbered", {page(1, {el(-2), el(3, {el(-2)})})}, {-2, 3, 4}},
        {"negative IDs only: numbering starts at 1", {page(1, {el(-1), el(0)})}, {-1, 1}},
        {"one used set for the whole form: the second page repeats the first",
         {page(1, {el(1)}), page(2, {el(1)})},
         {1, 2}},
    };
    for (const auto& c : cases) {
        Registration r{.Steps = c.steps};
        normalise(r);
        EXPECT_EQ(elementIDs(r), c.want) << c.what;
    }
}

TEST(Normalise, PageNumbering) {
    struct Case {
        IDs pages, want;
    };
    for (const auto& c :
         {Case{{3, 0, 0}, {3, 4, 5}}, Case{{0, 2}, {3, 2}}, Case{{-1, 0}, {1, 2}}, Case{{5, 5}, {5, 5}}}) {
        Registration r{.Steps = std::vector<registration::Step>{}};
        for (auto id : c.pages) r.Steps->push_back(page(id, {}));
        normalise(r);
        EXPECT_EQ(pageIDs(r), c.want) << ::testing::PrintToString(c.pages);
    }
}

TEST(Normalise, GroupSizesInOrder) {
    struct G {
        std::int64_t min, max, def, inc;
        bool operator==(const G&) const = default;
    };
    struct Case {
        const char* what;
        G in, want;
    };
    const Case cases[] = {
        {"max and default raised to min, inc at least 1", {5, 2, 1, 0}, {5, 5, 5, 1}},
        {"max 0 means no limit and is never raised", {5, 0, 1, 2}, {5, 0, 5, 2}},
        {"negatives to 0, then default up to min", {-3, -1, -2, -4}, {0, 0, 0, 1}},
        {"default cut to max", {1, 4, 9, 3}, {1, 4, 4, 3}},
        {"default cut after max was raised to min", {6, 3, 9, 1}, {6, 6, 6, 1}},
        {"in order already", {1, 10, 3, 3}, {1, 10, 3, 3}},
    };
    for (const auto& c : cases) {
        Registration r{.GroupMin = c.in.min, .GroupMax = c.in.max, .GroupDefault = c.in.def, .GroupInc = c.in.inc};
        normalise(r);
        EXPECT_EQ((G{r.GroupMin, r.GroupMax, r.GroupDefault, r.GroupInc}), c.want) << c.what;
    }
}

TEST(Normalise, ChangeFormsDropContestAndLimit) {
    for (const auto& [type, cleared] : std::vector<std::pair<std::string, bool>>{
             {"change_group", true}, {"change_single", true}, {"Change_Group", false}, {"group", false}, {"", false}}) {
        Registration r{.Type = type, .Contest = 4, .Limit = 100};
        normalise(r);
        EXPECT_EQ(r.Contest, cleared ? 0 : 4) << type;
        EXPECT_EQ(r.Limit, cleared ? 0 : 100) << type;
    }
}

TEST(ConvertShowIfCurr, MovesFlaggedConditionsOnly) {
    Elements es = std::vector<Element>{
        {.ShowIf = "[A]=1",
         .ShowIfMode = 2,
         .ShowIfCurr = "old",
         .ShowIfCurrMode = 3,
         .ShowIfInitial = true,
         .Children = std::vector<Element>{{.ShowIf = "[B]=1", .ShowIfInitial = true}, {.ShowIf = "[C]=1"}}},
        {.ShowIf = "[D]=1", .ShowIfCurr = "keep"},
        {.ShowIfInitial = true},
    };
    convertShowIfCurr(es);
    const auto& top = *es;
    EXPECT_EQ(top[0].ShowIf, "");
    EXPECT_EQ(top[0].ShowIfCurr, "[A]=1");
    EXPECT_FALSE(top[0].ShowIfInitial);
    EXPECT_EQ(top[0].ShowIfMode, 2) << "modes are untouched";
    EXPECT_EQ(top[0].ShowIfCurrMode, 3);
    EXPECT_EQ((*top[0].Children)[0].ShowIfCurr, "[B]=1") << "children too";
    EXPECT_EQ((*top[0].Children)[1].ShowIf, "[C]=1");
    EXPECT_EQ((*top[0].Children)[1].ShowIfCurr, "");
    EXPECT_EQ(top[1].ShowIf, "[D]=1");
    EXPECT_EQ(top[1].ShowIfCurr, "keep");
    EXPECT_EQ(top[2].ShowIfCurr, "") << "an empty ShowIf moves as well";
    EXPECT_FALSE(top[2].ShowIfInitial);
}

TEST(Translate, TouchesOnlyTheListedTexts) {
    // Every text of the form filled with its own name, so the translated ones show by their marks.
    const auto form = FromJSON<Registration>(R"({
        "Name":"Name","Title":"Title","ChangeIdentityField":"CIField","ChangeIdentityFilter":"CIFilter","CSS":"CSS",
        "Steps":[{"Title":"StepTitle","Elements":[{"Type":"Expression","Label":"Label","ShowIf":"S1","ShowIfCurr":"C1",
            "ClassName":"Class","Styles":[{"Attribute":"A","Value":"V"}],"ValidationRules":[{"Rule":"R1","Msg":"M1"}],
            "Field":{"Name":"FExpr","ControlType":"CT","DefaultValue":"DV","Placeholder":"PH","Special":"SP",
                     "SpecialDetails":"SD1","Values":[{"Value":"val","Label":"VL","ShowIf":"VS"}]},
            "Children":[{"Type":"Field","ShowIf":"S2","Field":{"Name":"FName","SpecialDetails":"SD2"}}]}]}],
        "AdditionalValues":[{"FieldName":"FN","Source":"Expression","Value":"AV1","Filter":"AF","FilterInitial":"AI"},
                            {"Source":"MaxP1","Value":"AV2"},{"Source":"LoginValue","Value":"AV3"},
                            {"Source":"MaxP1Contest","Value":"AV4"},{"Source":"Value","Value":"AV5"},
                            {"Source":"expression","Value":"AV6"}],
        "AfterSave":[{"Type":"SaveValue","Value":"SV1","Destination":"D","Filter":"SF"},{"Type":"SendTemplate","Value":"SV2"}],
        "PaymentMethods":[{"Label":"PL","Filter":"PF"}],"RefundMethods":[{"Label":"RL","Filter":"RF"}],
        "Confirmation":{"Title":"CT","Expression":"CE"},"ErrorMessages":{"RegFull":"EF"}})");
    ASSERT_TRUE(form) << form.error().Text();
    Registration r = *form;
    Translate(r, [](std::string_view s) { return s.empty() ? std::string() : "<" + std::string(s) + ">"; });
    const std::set<std::string> want = {"CIField", "CIFilter", "S1", "C1",  "R1",  "FExpr", "SD1", "VS",  "S2", "SD2",
                                        "AV1",     "AF",       "AI", "AV2", "AV3", "AV4",   "SF",  "SV1", "PF", "CE"};
    // Compare field by field through the JSON: each text is translated exactly when it is listed.
    const std::string before = ToJSON(*form), after = ToJSON(r);
    for (const char* text :
         {"Name",  "Title", "CIField", "CIFilter", "CSS", "StepTitle", "Label", "S1",  "C1",  "Class", "A",   "V",
          "R1",    "M1",    "FExpr",   "CT",       "DV",  "PH",        "SP",    "SD1", "val", "VL",    "VS",  "S2",
          "FName", "SD2",   "FN",      "AV1",      "AF",  "AI",        "AV2",   "AV3", "AV4", "AV5",   "AV6", "SV1",
          "D",     "SF",    "SV2",     "PL",       "PF",  "RL",        "RF",    "CE",  "EF"}) {
        const std::string marked = "\"\\u003c" + std::string(text) + "\\u003e\"";
        EXPECT_EQ(after.find(marked) != std::string::npos, want.contains(text)) << text;
    }
    EXPECT_NE(before, after);
}

TEST(Translate, DirectionChoosesTheTranslationFunction) {
    const auto lang = eventtest::NewTranslation("de", {});
    Registration r{.ChangeIdentityField = "[Bib]"};
    Registration back = r;
    Translate(r, *lang, true);
    Translate(back, *lang, false);
    EXPECT_EQ(r.ChangeIdentityField, lang->TranslateField("[Bib]"));
    EXPECT_EQ(back.ChangeIdentityField, lang->TranslateFieldBack("[Bib]"));
}

TEST(Command, WithoutClientEveryCallFails) {
    struct StandIn final : Command {};  // as callers' tests make one
    StandIn c;
    const std::function<errors::Error()> calls[] = {
        [&] { return errors::ErrorOf(c.Names(true)); },
        [&] { return errors::ErrorOf(c.Exists("A")); },
        [&] { return errors::ErrorOf(c.Get("A", true)); },
        [&] { return errors::ErrorOf(c.GetForReg("A")); },
        [&] { return c.Save({.Name = "A"}); },
        [&] { return c.Delete("A"); },
        [&] { return c.Rename("A", "B"); },
        [&] { return c.Copy("A", "B"); },
        [&] { return errors::ErrorOf(c.Sort({"A"})); },
        [&] { return errors::ErrorOf(c.Components().Names()); },
        [&] { return errors::ErrorOf(c.Components().Get("A")); },
        [&] { return c.Components().Save({.Name = "A"}); },
        [&] { return c.Components().Copy("A", "B"); },
    };
    for (std::size_t i = 0; i < std::size(calls); ++i) {
        const auto err = calls[i]();
        ASSERT_TRUE(err) << i;
        EXPECT_EQ(err.Text(), "not connected") << i;
    }
}

// ---- against the test event ----

const DateTime kNow = datetime::New(2024, 5, 17, 10, 30, 0);  // the injected wall clock, without zone

class Forms : public ::testing::Test {
protected:
    Forms() : forms(ev.Client(), [] { return kNow; }) {}
    void set(std::string_view name, std::string_view json) { ev.SetSetting(name, RString(std::string(json))); }
    std::string stored(std::string_view name) {
        const auto v = ev.Setting(name);
        return v ? eventmodel::variant::ToString(*v) : "<none>";
    }
    Registration storedForm(std::string_view name) {
        auto r = FromJSON<Registration>(stored(std::string("Registration_") + std::string(name)));
        EXPECT_TRUE(r) << name;
        return r ? *r : Registration{};
    }
    eventtest::Event ev;
    Command forms;
};

TEST_F(Forms, UnnestingInsertsComponentsBeforeOwnChildren) {
    set("RegistrationComponent_Address",
        R"({"Name":"Address","Elements":[{"Type":"Field","ID":1},{"Type":"Component","Label":"Phone","ID":2}]})");
    set("RegistrationComponent_Phone", R"({"Name":"Phone","Elements":[{"Type":"Field","ID":1,"Label":"phone"}]})");
    set("Registration_Main", R"({"Name":"Main","Steps":[{"ID":1,"Elements":[
        {"Type":"Component","Label":"Address","ID":5,"Children":[{"Type":"Text","ID":6}]},
        {"Type":"Component","Label":"","ID":7,"Children":[{"Type":"Component","Label":"Phone","ID":8}]}]}]})");
    const auto form = forms.Get("Main", true);
    ASSERT_TRUE(form) << form.error().Text();
    const auto& top = *(*form->Steps)[0].Elements;
    ASSERT_EQ(top.size(), 2U);
    EXPECT_EQ(elementIDs(*form), (IDs{5, 1, 2, 1, 6, 7, 8, 1})) << "components keep their own IDs";
    EXPECT_EQ((*(*top[0].Children)[1].Children)[0].Label, "phone") << "a component inside a component";
    EXPECT_EQ(top[1].Label, "") << "an unnamed component element stays, its children are unnested";
    const auto plain = forms.Get("Main", false);
    ASSERT_TRUE(plain);
    EXPECT_EQ(elementIDs(*plain), (IDs{5, 6, 7, 8}));
    EXPECT_EQ(stored("Registration_Main").find("phone"), std::string::npos) << "the stored form is unchanged";
}

TEST_F(Forms, UnnestingFailures) {
    set("RegistrationComponent_Loop", R"({"Name":"Loop","Elements":[{"Type":"Component","Label":"Loop"}]})");
    // Ten levels below the page are allowed; an element on the eleventh fails even without children.
    std::string deep = R"({"Type":"Box"})";
    for (int i = 0; i < 10; ++i) deep = R"({"Type":"Box","Children":[)" + deep + "]}";
    std::string ok = R"({"Type":"Box"})";
    for (int i = 0; i < 9; ++i) ok = R"({"Type":"Box","Children":[)" + ok + "]}";
    set("Registration_Loop", R"({"Steps":[{"Elements":[{"Type":"Component","Label":"Loop"}]}]})");
    set("Registration_Deep", R"({"Steps":[{"Elements":[)" + deep + "]}]}");
    set("Registration_Ten", R"({"Steps":[{"Elements":[)" + ok + "]}]}");
    set("Registration_Missing", R"({"Steps":[{"Elements":[{"Type":"Component","Label":"Gone"}]}]})");
    struct Case {
        const char* name;
        std::int64_t code;
        std::string message;
    };
    const std::string loop = "too much recursion when unnesting components, possible loop";
    for (const auto& c : {Case{"Loop", 422, loop}, Case{"Deep", 422, loop},
                          Case{"Missing", 404, "registration component Gone not found"}}) {
        const auto form = forms.Get(c.name, true);
        ASSERT_FALSE(form) << c.name;
        EXPECT_EQ(errors::No(form.error()), c.code) << c.name;
        EXPECT_NE(form.error().Text().find(c.message), std::string::npos) << form.error().Text();
        EXPECT_TRUE(forms.Get(c.name, false)) << c.name << ": without unnesting it reads";
    }
    EXPECT_TRUE(forms.Get("Ten", true));
    const auto empty = unnestComponents(Elements{}, kMaxUnnestDepth + 1, forms.Components());
    ASSERT_FALSE(empty) << "the depth is checked first, also for an empty list";
    EXPECT_EQ(errors::No(empty.error()), 422);
}

TEST_F(Forms, TimeWindowsInTheEventZone) {
    const std::string form = R"({"Name":"Z","EnabledFrom":"","EnabledTo":"2024-06-30 23:59:59",
        "Steps":[{"EnabledFrom":"2024-05-01T08:00:00Z","Elements":[{"EnabledTo":"2024-06-01 12:00:00",
            "Field":{"Values":[{"EnabledFrom":"2024-05-02 00:00:00"}]},
            "Children":[{"EnabledFrom":"2024-05-03T09:00:00+02:00"}]}]}],
        "PaymentMethods":[{"EnabledTo":"2024-06-30 22:00:00"}],"RefundMethods":[{"EnabledTo":"2024-06-30 22:00:00"}]})";
    set("Registration_Z", form);
    struct Case {
        const char* what;
        std::string setting;
        zone::Location loc;
    };
    const Case cases[] = {
        {"named", "Europe/Berlin", *zone::Location::Load("Europe/Berlin")},
        {"empty is UTC", "", zone::Location::UTC()},
        {"unknown is the computer's zone", "Nowhere/Atlantis", zone::Location::Local()},
    };
    for (const auto& c : cases) {
        set("EventTimeZone", c.setting);
        ev.Changed();
        const auto r = forms.Get("Z", false);
        ASSERT_TRUE(r) << c.what << ": " << r.error().Text();
        const auto inZone = [&](std::int64_t y, int mo, int d, int h, int mi, int s) {
            return datetime::New(y, mo, d, h, mi, s).WithTimezone(c.loc);
        };
        using namespace std::chrono_literals;
        EXPECT_EQ(r->EnabledFrom, kNow.Add(-24h).WithTimezone(c.loc)) << c.what << ": a zero start is now - 24 h";
        EXPECT_EQ(r->EnabledFrom.ToString().substr(0, 19), "2024-05-16T10:30:00") << c.what;
        EXPECT_EQ(r->EnabledTo, inZone(2024, 6, 30, 23, 59, 59)) << c.what << ": the wall clock kept";
        const auto& step = (*r->Steps)[0];
        EXPECT_EQ(step.EnabledFrom.Unix(), datetime::New(2024, 5, 1, 8, 0, 0).Unix()) << c.what << ": the instant kept";
        EXPECT_EQ(step.EnabledFrom.Loc(), c.loc) << c.what;
        EXPECT_TRUE(step.EnabledTo.IsZero()) << c.what << ": zero stays zero";
        const auto& e = (*step.Elements)[0];
        EXPECT_EQ(e.EnabledTo, inZone(2024, 6, 1, 12, 0, 0)) << c.what;
        EXPECT_EQ((*e.Field->Values)[0].EnabledFrom, inZone(2024, 5, 2, 0, 0, 0)) << c.what << ": choices too";
        EXPECT_EQ((*e.Children)[0].EnabledFrom.Loc(), c.loc) << c.what << ": children too";
        EXPECT_EQ((*r->PaymentMethods)[0].EnabledTo, inZone(2024, 6, 30, 22, 0, 0)) << c.what;
        EXPECT_FALSE((*r->RefundMethods)[0].EnabledTo.HasZone()) << c.what << ": refund methods stay as stored";
    }
}

TEST_F(Forms, ReadErrorsNameTheFormAndChangeNothing) {
    set("Registration_Broken", R"({"Name":"Broken","Steps":[{"ID":"one"}]})");
    set("RegistrationComponent_Broken", R"({"Name":"Broken","Elements":{})");
    const auto form = forms.Get("Broken", false);
    ASSERT_FALSE(form);
    EXPECT_EQ(errors::No(form.error()), 422);
    EXPECT_NE(form.error().Text().find("registration Broken"), std::string::npos) << form.error().Text();
    EXPECT_FALSE(forms.GetForReg("Broken"));
    const auto comp = forms.Components().Get("Broken");
    ASSERT_FALSE(comp);
    EXPECT_EQ(errors::No(comp.error()), 0) << "a component that does not decode has no code (500)";
    EXPECT_NE(comp.error().Text().find("registration component Broken"), std::string::npos) << comp.error().Text();
    EXPECT_EQ(stored("Registration_Broken"), R"({"Name":"Broken","Steps":[{"ID":"one"}]})");

    for (const auto& [name, code, text] : std::vector<std::tuple<std::string, std::int64_t, std::string>>{
             {"", 400, "no name given"}, {"Nope", 404, "registration Nope not found"}}) {
        const auto r = forms.Get(name, true);
        ASSERT_FALSE(r);
        EXPECT_EQ(errors::No(r.error()), code);
        EXPECT_EQ(r.error().Text(), text);
    }
    const auto c = forms.Components().Get("Nope");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().Text(), "registration component Nope not found");
}

TEST_F(Forms, NamesLeaveOutChangeFormsOnRequest) {
    set("Registration_A", R"({"Name":"A","Type":"single"})");
    set("Registration_B", R"({"Name":"B","Type":"change_single"})");
    set("Registration_C", R"({"Name":"C","Type":"Change_Single"})");
    set("Registration_D", R"({"Name":"D","Type":"change_group"})");
    set("RegistrationsOrder", "D\nC");
    ev.Changed();
    EXPECT_EQ(*forms.Names(false), (std::vector<std::string>{"D", "C", "A", "B"}));
    EXPECT_EQ(*forms.Names(true), (std::vector<std::string>{"C", "A"}));
    set("Registration_E", "{broken");
    ev.Changed();
    EXPECT_FALSE(forms.Names(true)) << "a form that cannot be read ends the call";
}

TEST_F(Forms, CopyRenewsKeysRenameAllowsACaseChange) {
    set("Registration_Main", R"({"Name":"Main","Key":"K","ChangeKeySalt":"S","TestModeKey":"T","Steps":[]})");
    set("Registration_Other", R"({"Name":"Other"})");
    set("RegistrationComponent_Box", R"({"Name":"Box","Elements":[]})");
    ev.Changed();

    ASSERT_FALSE(forms.Copy("Main", "Main 2"));
    const Registration copy = storedForm("Main 2");
    EXPECT_EQ(copy.Name, "Main 2");
    EXPECT_EQ(copy.Key.size(), 12U);
    EXPECT_EQ(copy.ChangeKeySalt.size(), 32U);
    EXPECT_EQ(copy.TestModeKey.size(), 32U);
    EXPECT_TRUE(std::ranges::all_of(copy.Key + copy.ChangeKeySalt + copy.TestModeKey,
                                    [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)) != 0; }));
    EXPECT_EQ(storedForm("Main").Key, "K") << "the original keeps its keys";

    struct Case {
        const char* what;
        std::function<errors::Error()> run;
        std::int64_t code;
        std::string message;
    };
    const Case cases[] = {
        {"copy to a case variant", [&] { return forms.Copy("Main", "MAIN"); }, 400,
         "registration MAIN already existing"},
        {"rename onto another form", [&] { return forms.Rename("Main", "other"); }, 400,
         "registration other already existing"},
        {"copy without a name", [&] { return forms.Copy("", "X"); }, 400, "no name given"},
        {"rename without a new name", [&] { return forms.Rename("Main", ""); }, 400, "no newname given"},
        {"component copy to a case variant", [&] { return forms.Components().Copy("Box", "BOX"); }, 400,
         "registration component BOX already existing"},
        {"copy of a missing form", [&] { return forms.Copy("Gone", "New"); }, 404, "registration Gone not found"},
    };
    for (const auto& c : cases) {
        const auto err = c.run();
        ASSERT_TRUE(err) << c.what;
        EXPECT_EQ(errors::No(err), c.code) << c.what;
        EXPECT_EQ(err.Text(), c.message) << c.what;
    }

    ASSERT_FALSE(forms.Rename("Main", "MAIN"));
    EXPECT_EQ(storedForm("MAIN").Key, "K") << "a rename keeps the keys";
    ASSERT_FALSE(forms.Components().Copy("Box", "Box 2"));
    EXPECT_EQ(stored("RegistrationComponent_Box 2"), R"({"Name":"Box 2","Elements":[]})");
}

TEST_F(Forms, SaveNumbersAndStoresUnderTheName) {
    Registration r{.Name = "New",
                   .Type = "change_group",
                   .GroupMin = 5,
                   .GroupMax = 2,
                   .Contest = 4,
                   .Limit = 100,
                   .Steps = std::vector<registration::Step>{page(0, {el(0, {el(0)})}), page(0, {el(0)})}};
    ASSERT_FALSE(forms.Save(r));
    const Registration back = storedForm("New");
    EXPECT_EQ(elementIDs(back), (IDs{1, 2, 3}));
    EXPECT_EQ(pageIDs(back), (IDs{1, 2}));
    EXPECT_EQ(back.GroupMax, 5);
    EXPECT_EQ(back.Contest, 0);
    EXPECT_EQ(back.Limit, 0);

    Component comp{.Name = "C", .Elements = std::vector<Element>{el(3), el(3, {el(0)})}};
    ASSERT_FALSE(forms.Components().Save(comp));
    const auto c = FromJSON<Component>(stored("RegistrationComponent_C"));
    ASSERT_TRUE(c);
    IDs ids;
    for (const auto& e : *c->Elements) {
        ids.push_back(e.ID);
        if (e.Children)
            for (const auto& ch : *e.Children) ids.push_back(ch.ID);
    }
    EXPECT_EQ(ids, (IDs{3, 4, 5}));
}

TEST_F(Forms, GetForRegAnswersFromTheCacheUntilTheSettingsChange) {
    set("Registration_Main", R"({"Name":"Main","Title":"First","Steps":[]})");
    ev.Changed();
    const auto first = forms.GetForReg("Main");
    ASSERT_TRUE(first) << first.error().Text();
    const int reads = ev.Count("settings/getsettings");
    const auto again = forms.GetForReg("Main");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get(), first->get()) << "every caller gets the one cached form";
    EXPECT_EQ(ev.Count("settings/getsettings"), reads) << "a hit asks the event server nothing";

    set("Registration_Main", R"({"Name":"Main","Title":"Second","Steps":[]})");
    EXPECT_EQ((*forms.GetForReg("Main"))->Title, "First") << "until the counter moves";
    ev.Changed();
    const auto fresh = forms.GetForReg("Main");
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh->get(), first->get());
    EXPECT_EQ((*fresh)->Title, "Second");
    EXPECT_EQ((*first)->Title, "First") << "a holder of the old form keeps it";

    EXPECT_FALSE(forms.GetForReg("Later"));
    set("Registration_Later", R"({"Name":"Later"})");
    ev.Changed();
    const auto later = forms.GetForReg("Later");
    ASSERT_TRUE(later) << "an error is not cached";
    EXPECT_TRUE((*later)->EnabledFrom.HasZone()) << "the form is prepared for the registration";
}

TEST_F(Forms, GetForRegSharedByConcurrentCallers) {
    set("Registration_Main", R"({"Name":"Main","Title":"Shared","Steps":[]})");
    ev.Changed();
    const auto first = forms.GetForReg("Main");
    ASSERT_TRUE(first);
    std::vector<const Registration*> seen(8);
    {
        std::vector<std::jthread> callers;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            callers.emplace_back([&, i] {
                for (int n = 0; n < 200; ++n) {
                    const auto got = forms.GetForReg("Main");
                    if (!got || (*got)->Title != "Shared") return;
                    seen[i] = got->get();
                }
            });
        }
    }
    for (const auto* p : seen) EXPECT_EQ(p, first->get());
}

// ---- templates ----

struct Row {
    std::string type, field, label;
    std::int64_t id, common;
    std::string style;
    bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
    *os << r.id << " " << r.type << " " << r.field << " '" << r.label << "' common " << r.common << " " << r.style;
}

std::vector<Row> rows(const Registration& r) {
    std::vector<Row> out;
    std::function<void(const Elements&)> walk = [&](const Elements& es) {
        if (!es) return;
        for (const auto& e : *es) {
            std::string style;
            if (e.Styles)
                for (const auto& s : *e.Styles) style += s.Attribute + ":" + s.Value;
            std::string field;
            if (e.Field) {
                field = e.Field->Name;
                if (e.Field->Mandatory == 1) field += "*";
                if (!e.Field->ControlType.empty()) field += "/" + e.Field->ControlType;
            }
            out.push_back({e.Type, field, e.Label, e.ID, e.Common, style});
            walk(e.Children);
        }
    };
    for (const auto& s : *r.Steps) walk(s.Elements);
    return out;
}

const std::map<std::string, std::string> kTexts = {
    {"registration_template1", "Entry"},     {"REGISTRATION_TEMPLATE2", "Check"}, {"REGISTRATION_TEMPLATE3", "Thanks"},
    {"REGISTRATION_TEMPLATE4", "Address"},   {"REGISTRATION_TEMPLATE5", "Terms"}, {"REGISTRATION_TEMPLATE6", "I agree"},
    {"REGISTRATION_TEMPLATE7", "Your data"}, {"REGISTRATION_TEMPLATE8", "Fees"},  {"REGISTRATION_TEMPLATE9", "Done"},
    {"REGISTRATION_TEMPLATE10", "Member"},
};

TEST_F(Forms, SingleTemplateAfterSave) {
    const auto made = NewRegistration("Run", false, eventtest::NewTranslation("en", kTexts));
    ASSERT_TRUE(made);
    ASSERT_FALSE(forms.Save(*made));
    const Registration r = storedForm("Run");
    const std::vector<Row> want = {
        {"Box", "", "", 1, 0, ""},
        {"Field", "LastName*", "", 2, 0, ""},
        {"Field", "FirstName*", "", 3, 0, ""},
        {"Field", "DateOfBirth*", "", 4, 0, ""},
        {"Field", "Sex*/dropdown", "", 5, 0, ""},
        {"Field", "Nation*", "", 6, 0, ""},
        {"Box", "", "Address", 7, 0, ""},
        {"Field", "Street", "", 8, 0, ""},
        {"Table", "", "", 9, 0, ""},
        {"Field", "ZIP", "", 10, 0, "width:30%"},
        {"Field", "City", "", 11, 0, ""},
        {"Field", "Country", "", 12, 0, ""},
        {"Field", "Club", "", 13, 0, ""},
        {"Field", "Contest*", "", 14, 0, ""},
        {"Field", "Email*", "", 15, 1, ""},
        {"Box", "", "Terms", 16, 0, "font-weight:bold"},
        {"Text", "", "I agree", 17, 0, ""},
        {"Box", "", "Your data", 18, 0, "font-weight:bold"},
        {"Value", "LastName", "", 19, 0, ""},
        {"Value", "FirstName", "", 20, 0, ""},
        {"Value", "DateOfBirth", "", 21, 0, ""},
        {"Value", "Sex", "", 22, 0, ""},
        {"Value", "Nation", "", 23, 0, ""},
        {"Value", "Club", "", 24, 0, ""},
        {"Value", "Contest", "", 25, 0, ""},
        {"Value", "Email", "", 26, 0, ""},
        {"Box", "", "Fees", 27, 0, "font-weight:bold"},
        {"EntryFees", "", "", 28, 0, ""},
    };
    EXPECT_EQ(rows(r), want);
    EXPECT_EQ(pageIDs(r), (IDs{1, 2}));
    EXPECT_EQ((*r.Steps)[0].Title, "Entry");
    EXPECT_EQ((*r.Steps)[1].Title, "Check");
    EXPECT_EQ(r.Type, "single") << "a form of the template takes registrations without further setting";
    EXPECT_EQ(r.Title, "Run");
    EXPECT_FALSE(r.Enabled);
    EXPECT_TRUE(r.CheckSex);
    EXPECT_TRUE(r.CheckDuplicate);
    EXPECT_EQ(r.EnabledFrom.ToString(), "1900-01-01");
    EXPECT_EQ(r.EnabledTo.ToString(), "2100-12-31 23:59:59");
    EXPECT_EQ(r.Confirmation.Title, "Thanks");
    EXPECT_EQ(r.Confirmation.Expression, R"(<p style="text-align: center;">Done</p>)");
    EXPECT_EQ((IDs{r.GroupMin, r.GroupMax, r.GroupDefault, r.GroupInc}), (IDs{0, 0, 0, 1}))
        << "saving normalises the zero group sizes";
}

TEST_F(Forms, GroupTemplateAfterSave) {
    const auto made = NewRegistration("Teams", true, eventtest::NewTranslation("en", kTexts));
    ASSERT_TRUE(made);
    ASSERT_FALSE(forms.Save(*made));
    const Registration r = storedForm("Teams");
    const std::vector<Row> want = {
        {"Field", "Club", "", 1, 1, ""},
        {"Box", "", "Address", 2, 1, ""},
        {"Field", "Street", "", 3, 1, ""},
        {"Table", "", "", 4, 1, ""},
        {"Field", "ZIP", "", 5, 1, "width:30%"},
        {"Field", "City", "", 6, 1, ""},
        {"Field", "Country", "", 7, 1, ""},
        {"Box", "", "", 8, 0, ""},
        {"Text", "", "Member {n}", 9, 0, ""},
        {"Field", "LastName*", "", 10, 0, ""},
        {"Field", "FirstName*", "", 11, 0, ""},
        {"Field", "DateOfBirth*", "", 12, 0, ""},
        {"Field", "Sex*/dropdown", "", 13, 0, ""},
        {"Field", "Nation*", "", 14, 0, ""},
        {"Field", "Contest*", "", 15, 0, ""},
        {"Field", "Email*", "", 16, 0, ""},
        {"Box", "", "Terms", 17, 1, "font-weight:bold"},
        {"Text", "", "I agree", 18, 1, ""},
        {"Box", "", "Your data", 19, 0, "font-weight:bold"},
        {"Value", "LastName", "", 20, 0, ""},
        {"Value", "FirstName", "", 21, 0, ""},
        {"Value", "DateOfBirth", "", 22, 0, ""},
        {"Value", "Sex", "", 23, 0, ""},
        {"Value", "Nation", "", 24, 0, ""},
        {"Value", "Club", "", 25, 0, ""},
        {"Value", "Contest", "", 26, 0, ""},
        {"Value", "Email", "", 27, 0, ""},
        {"Box", "", "Fees", 28, 1, "font-weight:bold"},
        {"EntryFees", "", "", 29, 1, ""},
    };
    EXPECT_EQ(rows(r), want);
    EXPECT_EQ(pageIDs(r), (IDs{1, 2}));
    EXPECT_EQ(r.Type, "group");
    EXPECT_EQ((IDs{r.GroupMin, r.GroupMax, r.GroupDefault, r.GroupInc}), (IDs{1, 0, 3, 3}));
}

TEST(Templates, WithoutTextsAndWithFreshKeys) {
    const auto a = NewRegistration("A", false, nullptr);
    const auto b = NewRegistration("B", false, eventtest::NewTranslation("xx", {}));
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    EXPECT_EQ(a->Confirmation.Expression, R"(<p style="text-align: center;"></p>)");
    EXPECT_EQ(b->Confirmation.Title, "");
    EXPECT_EQ((*b->Steps)[0].Title, "");
    EXPECT_EQ(rows(*b).size(), 28U) << "the form is complete without its texts";
    EXPECT_EQ(a->Key.size(), 12U);
    EXPECT_EQ(a->ChangeKeySalt.size(), 32U);
    EXPECT_EQ(a->TestModeKey.size(), 32U);
    EXPECT_NE(a->Key, b->Key);
    EXPECT_NE(a->ChangeKeySalt, b->ChangeKeySalt);
    EXPECT_NE(a->TestModeKey, b->TestModeKey);
    EXPECT_FALSE(a->PaymentMethods);
    EXPECT_FALSE(a->AfterSave);
}

}  // namespace
}  // namespace tavro::event::registrations
