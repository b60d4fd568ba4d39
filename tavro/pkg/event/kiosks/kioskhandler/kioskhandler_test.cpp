#include "tavro/pkg/event/kiosks/kioskhandler/kioskhandler.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/certificates/certificates.h"
#include "tavro/pkg/event/emailtemplates/emailtemplates.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/eventtest/smtpsink.h"
#include "tavro/pkg/event/pictures/pictures.h"

namespace tavro::event::kiosks::kioskhandler {
namespace {

namespace kiosk = eventmodel::kiosk;
namespace variant = eventmodel::variant;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using lib::qelbase::qelclient::clienttest::Reply;
using Json = nlohmann::json;

std::string jsonOf(const Variant& v) {
    std::string out;
    variant::AppendJSON(out, v);
    return out;
}

const Reply kDone{.Code = 0, .Body = ""};
const Reply kFailed{.Code = -500, .Body = R"({"error":"database busy"})"};

// Certificates and e-mails as the after-save actions ask for them.
class FakeDocuments final : public Documents {
public:
    errors::Result<std::string> CertificatePDF(std::string_view name, std::int64_t pid,
                                               const std::shared_ptr<const Translation>& t) override {
        calls.push_back("pdf " + std::string(name) + " " + std::to_string(pid) + " " + (t ? t->Name() : "-"));
        return "%PDF " + std::string(name);
    }
    errors::Error SendTemplate(std::string_view name, const std::shared_ptr<const Translation>& t,
                               std::string_view filter, std::string_view description) override {
        calls.push_back("mail " + std::string(name) + " " + (t ? t->Name() : "") + " " + std::string(filter) + " " +
                        std::string(description));
        return {};
    }
    std::vector<std::string> calls;
};

class FakePictures final : public pictures::Command {
public:
    explicit FakePictures(QELClientPtr c) : pictures::Command(std::move(c), {}) {}
    errors::Result<std::string> AddUpload(std::string_view name, std::string_view bytes) override {
        uploads.push_back(std::string(name) + " " + std::to_string(bytes.size()));
        return "/upload/4711/KEY" + std::to_string(uploads.size());
    }
    std::vector<std::string> uploads;
};

kiosk::EditField edit(std::string field, bool mandatory = false, std::string rule = "", std::string msg = "") {
    return {.Field = std::move(field),
            .Mandatory = mandatory,
            .ValidationRule = std::move(rule),
            .ValidationMsg = std::move(msg)};
}

kiosk::Step editStep(std::vector<kiosk::EditField> fields, std::string onlyShowIf = "") {
    return {.Type = "edit", .OnlyShowIf = std::move(onlyShowIf), .EditFields = std::move(fields)};
}

class Engine : public ::testing::Test {
protected:
    Engine() {
        ev.SetSetting("EventName", RString("City Run"));
        ev.SetSetting("EventCurrency", RString("EUR"));
        ev.Server().AnswerJob(1, 15, {.Code = 0, .Body = ""});  // no public server
        ev.AnswerData("fields/get", "", {.Code = 1, .Body = "[]"});
        ev.AnswerData("part/savefields", "", kDone);
        ev.AnswerData("part/datamanipulation", "", kDone);
        ev.AnswerData("agegroups/reassign", "", kDone);
        ev.AnswerData("part/bibranges", "", {.Code = 1, .Body = "[]"});
        ev.AnswerData("part/getfields", "bib=", {.Code = -400, .Body = R"({"error":"participant not found"})"});
        ev.AnswerData("data/count", "", {.Code = 1, .Body = "0"});
        ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["v1","v2","v3","v4","v5"]])"});
    }

    // The engine of the kiosk as the public endpoints make it, with fake documents and pictures.
    std::shared_ptr<Handler> engine(Kiosk k) {
        k.Enabled = true;
        auto h =
            NewHandler(std::make_shared<const Kiosk>(std::move(k)), ev.Client(), pics, nullptr, nullptr, translation);
        if (!h) {
            ADD_FAILURE() << h.error().Text();
            return nullptr;
        }
        (*h)->documents = docs;
        return *h;
    }

    // The requests of the path, in order.
    std::vector<eventtest::Request> sent(std::string_view path) {
        std::vector<eventtest::Request> out;
        for (auto& r : ev.Log()) {
            if (r.Path == path) out.push_back(r);
        }
        return out;
    }
    std::vector<std::string> writes() {
        std::vector<std::string> out;
        for (auto& r : ev.Log()) {
            if (r.Path == "part/savefields" || r.Path == "part/datamanipulation" || r.Path == "agegroups/reassign") {
                out.push_back(r.Path);
            }
        }
        return out;
    }
    static std::vector<std::string> errorsOf(const Response& resp, std::size_t step) {
        std::vector<std::string> out;
        for (const auto& e : resp.Steps.at(step).EditFields) out.push_back(e.Error);
        return out;
    }

    eventtest::Event ev;
    std::shared_ptr<const Translation> translation =
        eventtest::NewTranslation("en", {{"GEN_LABELS_SEX", "Sex"},
                                         {"GEN_LABELS_LICSENSE", "Licence"},
                                         {"GEN_SEX_FEMALE", "female"},
                                         {"GEN_SEX_MALE", "male"},
                                         {"GEN_SEX_AGENDER", "diverse"},
                                         {"GEN_LABELS_AGEGROUP2", "Class"},
                                         {"PART_1_STATUS0", "regular"},
                                         {"GEN_DATEFORMAT", "dd.mm.yyyy"},
                                         {"KIO_ERROR1", "unknown chip"},
                                         {"KIO_ERROR2", "bib out of range"},
                                         {"KIO_ERROR3", "bib taken"},
                                         {"KIO_ERROR4", "at least [x]"},
                                         {"KIO_ERROR5", "at most [x]"},
                                         {"KIO_ERROR6", "required"},
                                         {"KIO_ERROR7", "chip taken"}});
    std::shared_ptr<FakeDocuments> docs = std::make_shared<FakeDocuments>();
    std::shared_ptr<FakePictures> pics = std::make_shared<FakePictures>(ev.Client());
};

// ---- the screen as the definition builds it ----

TEST_F(Engine, EditFieldTable) {
    ev.SetContests({{.ID = 3, .Name = "10 km"}, {.ID = 1, .Name = "5 km"}});
    ev.AnswerData("agegroups/get", "",
                  {.Code = 1,
                   .Body = R"([{"ID":11,"Name":"M20","AGSet":1},{"ID":12,"Name":"W20","AGSet":2},)"
                           R"({"ID":13,"Name":"M30","AGSet":2}])"});
    ev.AnswerData("fields/get", "",
                  {.Code = 1,
                   .Body = R"([{"ID":1,"Name":"Shirt","Type":1,"Config":" S; M ;L","Label":"Size","MaxLen":3},)"
                           R"({"ID":2,"Name":"Note","Type":0,"Config":"","Placeholder":"any","MinLen":2},)"
                           R"({"ID":3,"Name":"Pace","Type":11,"Config":"m:ss","Label":""},)"
                           R"({"ID":4,"Name":"Chip","Type":10}])"});
    Kiosk k{.Steps = std::vector<kiosk::Step>{editStep({})}};
    struct Case {
        std::string field, label;
        std::int64_t type, maxLen;
        std::string wantLabel;
        std::vector<std::pair<std::string, std::string>> values;  // JSON value, label; none: null
        std::string format = "";
    };
    const Case cases[] = {
        {"Sex",
         "Gender",
         kTypeChoice,
         0,
         "Gender",
         {{R"("")", ""}, {R"("f")", "female"}, {R"("m")", "male"}, {R"("a")", "diverse"}}},
        {"sex",
         "",
         kTypeChoice,
         0,
         "Sex",
         {{R"("")", ""}, {R"("f")", "female"}, {R"("m")", "male"}, {R"("a")", "diverse"}}},
        {"BIB", "", kTypeBib, 0, "", {}},
        {"Title", "", kTypePlain, 15, "", {}},
        {"License", "", kTypePlain, 25, "Licence", {}},
        {"Nation", "", kTypeCountry, 0, "", {}},
        {"Transponder2", "", kTypePlain, 20, "", {}},
        {"Status", "", kTypeChoice, 0, "", {{"0", "regular"}, {"1", ""}, {"2", ""}, {"3", ""}, {"4", ""}, {"5", ""}}},
        {"Contest", "", kTypeChoice, 0, "", {{"0", ""}, {"3", "10 km"}, {"1", "5 km"}}},
        {"AgeGroup2", "", kTypeChoice, 0, "Class", {{"0", ""}, {"12", "W20"}, {"13", "M30"}}},
        {"shirt", "", kTypeChoice, 3, "Size", {{R"("S")", "S"}, {R"("M")", "M"}, {R"("L")", "L"}}},
        {"Note", "", kTypePlain, 0, "Note", {{R"("")", ""}}},
        {"Pace", "", kTypeFormatted, 0, "Pace", {}, "m:ss"},
        {"Chip", "", kTypeTransponder, 0, "Chip", {{R"("")", ""}}},
    };
    auto& fields = *(*k.Steps)[0].EditFields;
    for (const auto& c : cases) fields.push_back({.Label = c.label, .Field = c.field});
    auto resp = engine(k)->createResponse();
    ASSERT_TRUE(resp) << resp.error().Text();
    ASSERT_EQ(resp->Steps.size(), 1U);
    const auto& got = resp->Steps[0].EditFields;
    ASSERT_EQ(got.size(), std::size(cases));
    for (std::size_t i = 0; i < got.size(); ++i) {
        const Case& c = cases[i];
        const EditField& e = got[i];
        EXPECT_EQ(e.Field, c.field);
        EXPECT_EQ(e.Type, c.type) << c.field;
        EXPECT_EQ(e.MaxLen, c.maxLen) << c.field;
        EXPECT_EQ(e.Label, c.wantLabel) << c.field;
        EXPECT_EQ(e.Format, c.format) << c.field;
        if (c.values.empty()) {
            EXPECT_FALSE(e.Values) << c.field;
            continue;
        }
        ASSERT_TRUE(e.Values) << c.field;
        std::vector<std::pair<std::string, std::string>> values;
        for (const auto& v : *e.Values) values.emplace_back(jsonOf(v.Value), v.Label);
        EXPECT_EQ(values, c.values) << c.field;
    }
    EXPECT_EQ(got[11].MinLen, 2);
    EXPECT_EQ(got[11].Placeholder, "any");

    const auto json = Json::parse(EncodeResponse(*resp));
    EXPECT_EQ(json["EventName"], "City Run");
    EXPECT_EQ(json["EventCurrency"], "EUR");
    EXPECT_TRUE(json["PrintActions"].is_null());
    const auto& pace = json["Steps"][0]["EditFields"][12];
    EXPECT_EQ(pace["Format"], "m:ss");
    EXPECT_FALSE(pace.contains("Error"));
    EXPECT_FALSE(pace.contains("validationRule"));
    EXPECT_FALSE(json["Steps"][0]["EditFields"][0].contains("Format"));
    EXPECT_FALSE(json["Steps"][0].contains("onlyShowIf"));
    EXPECT_TRUE(pace["Value"].is_null());
}

TEST_F(Engine, UnknownFieldRefusesTheScreen) {
    auto h = engine({.Steps = std::vector<kiosk::Step>{editStep({edit("Bib"), edit("Shoe")})}});
    const auto resp = h->createResponse();
    ASSERT_FALSE(resp);
    EXPECT_EQ(errors::No(resp.error()), 422);
    EXPECT_EQ(resp.error().Text(), "Unknown field Shoe");
    EXPECT_FALSE(h->Request({.PartID = 5, .Step = 1}));
    EXPECT_TRUE(writes().empty());
}

TEST_F(Engine, KioskWithoutStepsFinishesAtOnce) {
    auto h = engine(
        {.Name = "Desk",
         .AfterSave = std::vector<kiosk::AfterSave>{{.Type = "SaveValue", .Value = "now()", .Destination = "Seen"}}});
    const auto start = h->createResponse();
    ASSERT_TRUE(start);
    EXPECT_EQ(EncodeResponse(*start).find(R"("Steps":[],"CurrStep":0)") != std::string::npos, true);

    const auto none = h->Request({.PartID = 0, .Step = 0});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "no partID given");
    EXPECT_EQ(errors::No(none.error()), 0);

    ev.AnswerData("part/getfields", "now()", {.Code = 1, .Body = R"x({"now()":"12:00"})x"});
    const auto done = h->Request({.PartID = 5, .Step = 0});
    ASSERT_TRUE(done) << done.error().Text();
    const auto saves = sent("part/savefields");
    ASSERT_EQ(saves.size(), 1U) << "no entries, only the action's value";
    EXPECT_EQ(saves[0].Body, R"({"Seen":"12:00"})");
    EXPECT_EQ(saves[0].Query.at("username"), "Desk");
}

// ---- search ----

TEST_F(Engine, SearchFilterAndSortTexts) {
    kiosk::Step search{
        .Type = "search",
        .SearchFields = std::vector<kiosk::SearchField>{{.Field = "Bib"},
                                                        {.Field = "LastName", .Function = "SearchOnly"},
                                                        {.Field = "Contest.Name", .Function = "ShowOnly"}}};
    kiosk::Step filtered = search;
    filtered.Settings =
        std::map<std::string, eventmodel::record::RawJSON>{{"Filter", eventmodel::record::RawJSON::Text("[Status]=0")}};
    struct Case {
        const char* what;
        kiosk::Step step;
        std::string text, filter, sort;
    };
    const Case cases[] = {
        {"two words over the searched fields", search, "ab  12",
         R"((match([Bib];"ab") OR match([LastName];"ab")) AND (match([Bib];"12") OR match([LastName];"12")))",
         R"(["if([Bib]=\"ab\";3;0)+if([LastName]=\"ab\";2;0)+if([Bib]=\"12\";3;0)+if([LastName]=\"12\";2;0) DESC","Bib"])"},
        {"the step's filter first, quotes doubled", filtered, R"(O"Neil)",
         R"(([Status]=0) AND (match([Bib];"O""Neil") OR match([LastName];"O""Neil")))",
         R"(["if([Bib]=\"O\"\"Neil\";3;0)+if([LastName]=\"O\"\"Neil\";2;0) DESC","Bib"])"},
        {"no words", search, " ", "", R"([" DESC","Bib"])"},
    };
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([[5,"12","10 km"]])"});
    for (const auto& c : cases) {
        auto rows = engine({.Steps = std::vector<kiosk::Step>{editStep({}, "x"), c.step}})->Search(c.text);
        ASSERT_TRUE(rows) << c.what << ": " << rows.error().Text();
        ASSERT_EQ(rows->size(), 1U);
        EXPECT_EQ(variant::ToInt((*rows)[0][0]), 5);
        const auto q = sent("data/list").back().Query;
        EXPECT_EQ(q.at("fields"), R"(["ID","Bib","Contest.Name"])") << c.what;
        EXPECT_EQ(q.at("filter"), c.filter) << c.what;
        EXPECT_EQ(q.at("sort"), c.sort) << c.what;
        EXPECT_EQ(q.at("limitto"), "200") << c.what;
        EXPECT_FALSE(q.contains("filterContest")) << c.what;
    }
    const auto none = engine({.Steps = std::vector<kiosk::Step>{{.Type = "Search"}}})->Search("x");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "No search step found");
}

// ---- the step walk ----

TEST_F(Engine, ConditionalStepsAreHiddenSkippedAndNeverChecked) {
    ev.AnswerData("part/getfieldswithchanges", "[Adult]", {.Code = 1, .Body = R"({"[Adult]":false})"});
    ev.AnswerData("part/getfields", "[Adult]", {.Code = 1, .Body = R"({"[Adult]":false})"});
    const Kiosk k{
        .Name = "Desk",
        .Steps = std::vector<kiosk::Step>{editStep({edit("City", true)}), editStep({edit("Club", true)}, "[Adult]"),
                                          editStep({edit("Comment")})}};
    auto h = engine(k);
    const auto jumped = h->Request({.PartID = 5, .Step = 1, .Data = {{"City", RString("Bern")}}});
    ASSERT_TRUE(jumped) << jumped.error().Text();
    EXPECT_TRUE(jumped->Steps[1].Hide);
    EXPECT_EQ(jumped->CurrStep, 2) << "the hidden step asked for is skipped";
    const auto q = sent("part/getfieldswithchanges").back();
    EXPECT_EQ(q.Body, R"({"City":"Bern"})") << "the condition sees the entries of the steps before it";

    const auto start = h->Request({.PartID = 0, .Step = 0});
    ASSERT_TRUE(start);
    EXPECT_TRUE(start->Steps[1].Hide) << "without participant every conditional step is hidden";
    EXPECT_EQ(start->CurrStep, 0);

    const auto saved =
        h->Request({.PartID = 5, .Step = 3, .Data = {{"City", RString("Bern")}, {"Comment", RString("hi")}}});
    ASSERT_TRUE(saved) << saved.error().Text();
    const auto saves = sent("part/savefields");
    ASSERT_EQ(saves.size(), 1U) << "the hidden step's empty mandatory field is never checked";
    EXPECT_EQ(saves[0].Body, R"({"City":"Bern","Comment":"hi"})") << "nor saved";
    EXPECT_EQ(saved->CurrStep, 0);
    EXPECT_TRUE(saved->saved);
    EXPECT_FALSE(jumped->saved);
    EXPECT_FALSE(start->saved);
}

TEST_F(Engine, CurrStepStopsAtTheFirstStepWithErrors) {
    const Kiosk k{.Steps = std::vector<kiosk::Step>{editStep({edit("City", true)}),
                                                    editStep({edit("Email", true), edit("Club", true)}),
                                                    editStep({edit("Comment", true)})}};
    auto h = engine(k);
    const auto resp =
        h->Request({.PartID = 5, .Step = 3, .Data = {{"City", RString("Bern")}, {"Email", RString("x@")}}});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->CurrStep, 1);
    EXPECT_EQ(errorsOf(*resp, 1), (std::vector<std::string>{"Email invalid", "required"}))
        << "all fields of the step are checked";
    EXPECT_EQ(errorsOf(*resp, 2), (std::vector<std::string>{""})) << "later steps are not";
    EXPECT_TRUE(writes().empty()) << "nothing is saved while a step has errors";
    EXPECT_FALSE(resp->saved);

    const auto back = h->Request({.PartID = 5, .Step = 1, .Data = {{"City", RString("Bern")}}});
    ASSERT_TRUE(back);
    EXPECT_EQ(back->CurrStep, 1) << "the requested step itself is shown, not checked";
    EXPECT_EQ(errorsOf(*back, 1), (std::vector<std::string>{"", ""}));

    for (const std::int64_t bad : {-1, 4}) {
        const auto r = h->Request({.PartID = 5, .Step = bad});
        ASSERT_FALSE(r);
        EXPECT_EQ(errors::No(r.error()), 400);
        EXPECT_EQ(r.error().Text(), "step not found");
    }
}

TEST_F(Engine, FieldChecks) {
    ev.AnswerData("fields/get", "",
                  {.Code = 1, .Body = R"([{"Name":"Code","Type":0,"MinLen":3,"MaxLen":5},{"Name":"Agree","Type":2}])"});
    struct Case {
        const char* what;
        kiosk::EditField field;
        Variant value;
        std::string want;
    };
    const Case cases[] = {
        {"empty e-mail passes its format check", edit("email"), RString(""), ""},
        {"empty mandatory e-mail", edit("Email", true), Variant{}, "required"},
        {"invalid e-mail", edit("EMAIL"), RString("a@b"), "Email invalid"},
        {"valid e-mail", edit("Email"), RString("first.last@mail.example.com"), ""},
        {"below the minimum, also when empty", edit("Code"), RString(""), "at least 3"},
        {"above the maximum", edit("Code"), RString("abcdef"), "at most 5"},
        {"within the limits, counted in characters", edit("Code"), RString("äöüß"), ""},
        {"mandatory and too short: the later message stays", edit("Code", true), RString(""), "at least 3"},
        {"a yes/no field must be true", edit("Agree", true), variant::RBool(false), "required"},
        {"a yes/no field set", edit("Agree", true), variant::RBool(true), ""},
        {"rule met", edit("City", false, "ok1"), RString("Bern"), ""},
        {"rule not met: its message", edit("City", false, "no1", "Bern only"), RString("Biel"), "Bern only"},
        {"rule not met without message", edit("City", false, "no1"), RString("Biel"), "validation failed"},
        {"rule whose answer holds nothing", edit("City", false, "none1", "Bern only"), RString("Bern"), "Bern only"},
    };
    ev.AnswerData("part/getfieldswithchanges", "ok1", {.Code = 1, .Body = R"({"ok1":true})"});
    ev.AnswerData("part/getfieldswithchanges", "no1", {.Code = 1, .Body = R"({"no1":0})"});
    ev.AnswerData("part/getfieldswithchanges", "none1", {.Code = 1, .Body = R"({})"});
    for (const auto& c : cases) {
        auto h = engine({.Steps = std::vector<kiosk::Step>{editStep({c.field}), editStep({edit("Comment")})}});
        VariantMap data;
        if (!variant::IsEmpty(c.value)) data[c.field.Field] = c.value;
        const auto resp = h->Request({.PartID = 5, .Step = 1, .Data = data});
        ASSERT_TRUE(resp) << c.what << ": " << resp.error().Text();
        EXPECT_EQ(resp->Steps[0].EditFields[0].Error, c.want) << c.what;
        EXPECT_EQ(resp->CurrStep, c.want.empty() ? 1 : 0) << c.what;
    }
}

TEST_F(Engine, BibChecks) {
    ev.AnswerData("part/getfields", "bib=7", {.Code = 1, .Body = R"({"ID":9})"});
    ev.AnswerData("part/getfields", "bib=8", {.Code = 1, .Body = R"({"ID":5})"});
    ev.AnswerData("part/getfields", "bib=13", {.Code = -500, .Body = R"({"error":"database busy"})"});
    ev.AnswerData("part/bibranges", "",
                  {.Code = 1, .Body = R"([{"BibStart":1,"BibEnd":100},{"BibStart":500,"BibEnd":10000000}])"});
    struct Case {
        Variant bib;
        bool ignoreRanges;
        std::string want;
    };
    const Case cases[] = {
        {RInt(0), false, "Bib invalid"},
        {RInt(-5), false, "Bib invalid"},
        {RInt(10000001), false, "Bib invalid"},
        {RString(""), false, "Bib invalid"},
        {RInt(10000000), false, ""},
        {RString("8"), false, "" /* held by the same participant */},
        {RInt(7), false, "bib taken"},
        {RInt(200), false, "bib out of range"},
        {RInt(200), true, ""},
    };
    for (const auto& c : cases) {
        auto h =
            engine({.IgnoreBibRanges = c.ignoreRanges, .Steps = std::vector<kiosk::Step>{editStep({edit("Bib")})}});
        const auto resp = h->Request({.PartID = 5, .Step = 1, .Data = {{"Bib", c.bib}}});
        ASSERT_TRUE(resp) << c.bib.toString() << ": " << resp.error().Text();
        EXPECT_EQ(resp->Steps[0].EditFields[0].Error, c.want) << c.bib.toString();
    }
    const auto ranges = sent("part/bibranges").back();
    EXPECT_EQ(ranges.Query.at("pid"), "5");
    EXPECT_EQ(ranges.Body, R"({"Bib":200})") << "the ranges are asked with the entered data";

    auto h = engine({.Steps = std::vector<kiosk::Step>{editStep({edit("Bib")})}});
    const auto before = writes().size();
    const auto failed = h->Request({.PartID = 5, .Step = 1, .Data = {{"Bib", RInt(13)}}});
    ASSERT_FALSE(failed) << "an error of the lookup other than 400 ends the exchange";
    EXPECT_EQ(failed.error().Text(), "database busy");
    EXPECT_EQ(writes().size(), before);
}

TEST_F(Engine, TransponderChecksPerMode) {
    ev.AnswerData("fields/get", "", {.Code = 1, .Body = R"([{"Name":"Chip3","Type":10}])"});
    ev.AnswerData("data/count", "T-1", {.Code = 1, .Body = "1"});
    struct Case {
        std::int64_t mode;
        std::string value, want;
        bool counted;
    };
    const Case cases[] = {
        {0, "T-1", "chip taken", true}, {0, "T-2", "", true},  {0, "", "", false},
        {1, "T-1", "", false},          {2, "T-1", "", false},
    };
    for (const auto& c : cases) {
        const int before = ev.Count("data/count");
        auto h = engine({.TransponderMode = c.mode, .Steps = std::vector<kiosk::Step>{editStep({edit("Chip3")})}});
        const auto resp = h->Request({.PartID = 5, .Step = 1, .Data = {{"Chip3", RString(c.value)}}});
        ASSERT_TRUE(resp) << resp.error().Text();
        EXPECT_EQ(resp->Steps[0].EditFields[0].Error, c.want) << c.mode << " " << c.value;
        EXPECT_EQ(ev.Count("data/count") - before, c.counted ? 1 : 0) << c.mode << " " << c.value;
    }
    EXPECT_EQ(sent("data/count").back().Query.at("filter"),
              R"([ID]<>5 AND ([Transponder1]="T-2" OR [Transponder2]="T-2" OR [Chip3]="T-2"))");
}

TEST_F(Engine, TranspondersOfTheChipFileInItsDirection) {
    ev.AnswerData("chipfile/get", "", {.Code = 1, .Body = "AB12;777\r\nCD34;888"});
    struct Case {
        bool searchTransponder;
        std::string value, want;
    };
    const Case cases[] = {
        {false, "ab12", ""},  // a code, any letter case
        {false, "777", "unknown chip"},
        {true, "777", ""},  // an identification
        {true, "AB12", "unknown chip"},
    };
    for (const auto& c : cases) {
        ev.SetSetting("ChipFileSearchTransponder", variant::RBool(c.searchTransponder));
        ev.Changed();
        auto h = engine({.TransponderMode = 2,
                         .AcceptedTransponders = 1,
                         .Steps = std::vector<kiosk::Step>{editStep({edit("Transponder1")})}});
        const auto resp = h->Request({.PartID = 5, .Step = 1, .Data = {{"Transponder1", RString(c.value)}}});
        ASSERT_TRUE(resp) << resp.error().Text();
        EXPECT_EQ(resp->Steps[0].EditFields[0].Error, c.want) << c.searchTransponder << " " << c.value;
    }
}

// ---- filling the current step ----

TEST_F(Engine, CurrentStepShowsTheParticipantsValues) {
    ev.SetSetting("EventDate", RString("2024-05-01"));
    ev.SetSetting("EventDate2", RString("2024-05-03"));
    ev.SetSetting("Place", RString("Bern"));
    ev.AnswerData("data/list", "[ID]=5", {.Code = 1, .Body = R"([["Anna Muster","f.png",756,"12","secret"]])"});
    kiosk::Step show = editStep({edit("Nation"), edit("Bib"), {.Field = "Comment", .Special = "HideValue"}});
    show.DisplayFields = std::vector<kiosk::DisplayField>{{.Type = "setting", .Value = "eventdate"},
                                                          {.Type = "field", .Value = "[FirstName] & [LastName]"},
                                                          {.Type = "setting", .Value = "Place"},
                                                          {.Type = "datadependentimage", .Value = "[Sex] & \".png\""},
                                                          {.Type = "picture", .Value = "logo.png"}};
    auto h = engine({.Steps = std::vector<kiosk::Step>{show}});
    const auto resp = h->Request({.PartID = 5, .Step = 0});
    ASSERT_TRUE(resp) << resp.error().Text();
    const auto& d = *resp->Steps[0].DisplayFields;
    EXPECT_EQ(d[0].Value, "01.-03.05.2024");
    EXPECT_EQ(d[1].Value, "Anna Muster");
    EXPECT_EQ(d[2].Value, "Bern");
    EXPECT_EQ(d[3].Value, "f.png");
    EXPECT_EQ(d[4].Value, "logo.png");
    const auto& e = resp->Steps[0].EditFields;
    EXPECT_EQ(variant::ToInt(e[0].Value), 756);
    EXPECT_EQ(variant::ToString(e[1].Value), "12");
    EXPECT_TRUE(variant::IsEmpty(e[2].Value)) << "a hidden value stays out";
    EXPECT_EQ(Json::parse(sent("data/list").back().Query.at("fields")),
              Json::parse(R"(["[FirstName] & [LastName]","[Sex] & \".png\"","Nation.IsoNumber","Bib","Comment"])"));
    EXPECT_EQ(sent("data/list").back().Query.at("filter"), "[ID]=5");

    const auto start = h->Request({.PartID = 0, .Step = 0});
    ASSERT_TRUE(start);
    EXPECT_EQ((*start->Steps[0].DisplayFields)[1].Value, "[FirstName] & [LastName]")
        << "without participant the expression stays";

    ev.AnswerData("data/list", "[ID]=6", {.Code = 1, .Body = "[]"});
    const auto gone = h->Request({.PartID = 6, .Step = 0});
    ASSERT_FALSE(gone);
    EXPECT_EQ(errors::No(gone.error()), 400);
    EXPECT_EQ(gone.error().Text(), "participant not found");
}

// ---- saving ----

TEST_F(Engine, SaveThenStartScreenWithPrintActions) {
    ev.AnswerData("part/getfields", "[Paid]=1", {.Code = 1, .Body = R"({"[Paid]=1":true})"});
    ev.AnswerData("part/getfields", "[Paid]=0", {.Code = 1, .Body = R"({"[Paid]=0":false})"});
    ev.AnswerData("part/getfields", "now()", {.Code = 1, .Body = R"x({"now()":"10:15"})x"});
    kiosk::Step search{.Type = "search", .SearchFields = std::vector<kiosk::SearchField>{{.Field = "Bib"}}};
    const Kiosk k{.Name = "Desk \"A\"",
                  .Steps = std::vector<kiosk::Step>{search, editStep({edit("Bib"), edit("Sex"), edit("Email", true)})},
                  .AfterSave = std::vector<kiosk::AfterSave>{
                      {.Type = "PrintCert",
                       .Value = "Receipt",
                       .Filter = "[Paid]=1",
                       .Printer = "Desk",
                       .Flags = std::vector<std::string>{"NoAutoRotate"}},
                      {.Type = "PrintCert", .Value = "Skipped", .Filter = "[Paid]=0"},
                      {.Type = "PrintCert", .Value = "Badge", .Printer = "Front"},
                      {.Type = "SaveCert", .Value = "Cert/2024", .Destination = "CertFile"},
                      {.Type = "SaveValue", .Value = "now()", .Destination = "CheckedIn"},
                      {.Type = "SendTemplate", .Value = "Welcome"},
                      {.Type = "savevalue", .Value = "ignored"},
                  }};
    auto h = engine(k);
    const VariantMap data{{"Bib", RInt(12)}, {"Sex", RString("f")}, {"Email", RString("anna@mail.example.com")}};

    const auto invalid = h->Request({.PartID = 5, .Step = 2, .Data = {{"Bib", RInt(12)}}});
    ASSERT_TRUE(invalid);
    EXPECT_EQ(invalid->CurrStep, 1) << "an invalid entry in step 1";
    EXPECT_EQ(errorsOf(*invalid, 1), (std::vector<std::string>{"", "", "required"}));
    EXPECT_TRUE(writes().empty());
    EXPECT_TRUE(docs->calls.empty());

    const auto resp = h->Request({.PartID = 5, .Step = 2, .Data = data});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->CurrStep, 0) << "the start screen";
    EXPECT_EQ(resp->Steps[1].EditFields[0].Error, "");
    ASSERT_TRUE(resp->PrintActions);
    ASSERT_EQ(resp->PrintActions->size(), 2U);
    const auto& p = (*resp->PrintActions)[0];
    EXPECT_EQ(std::string(p.Data->begin(), p.Data->end()), "%PDF Receipt");
    EXPECT_EQ(p.Printer, "Desk");
    EXPECT_EQ(p.Name, "Receipt");
    EXPECT_FALSE(p.AutoRotate);
    EXPECT_TRUE((*resp->PrintActions)[1].AutoRotate);
    EXPECT_NE(EncodeResponse(*resp).find(R"("PrintActions":[{"Data":"JVBERiBSZWNlaXB0","Printer":"Desk")"),
              std::string::npos);

    EXPECT_EQ(writes(), (std::vector<std::string>{"part/savefields", "agegroups/reassign", "part/savefields",
                                                  "part/savefields"}));
    const auto saves = sent("part/savefields");
    EXPECT_EQ(saves[0].Body, R"({"Bib":12,"Email":"anna@mail.example.com","Sex":"f"})");
    EXPECT_EQ(saves[0].Query.at("pid"), "5");
    EXPECT_EQ(saves[0].Query.at("username"), "Desk \"A\"") << "the history names the kiosk";
    EXPECT_EQ(saves[1].Body, R"({"CertFile":"/upload/4711/KEY1"})");
    EXPECT_EQ(saves[2].Body, R"({"CheckedIn":"10:15"})");
    const auto reassign = sent("agegroups/reassign")[0].Query;
    EXPECT_EQ(reassign.at("pid"), "5");
    EXPECT_EQ(reassign.at("contest"), "0");
    EXPECT_EQ(pics->uploads, (std::vector<std::string>{"Cert2024.pdf 14"}));
    EXPECT_EQ(docs->calls,
              (std::vector<std::string>{"pdf Receipt 5 en", "pdf Badge 5 en", "pdf Cert/2024 5 en",
                                        "mail Welcome en [ID]=5 AfterSave actions of kiosk \"Desk \"A\"\", ID 5"}));
    EXPECT_TRUE(sent("part/datamanipulation").empty()) << "mode 0 takes no transponder from anybody";
}

TEST_F(Engine, PrintActionsCarryTheCertificatesFeaturesPDF) {
    ev.SetSetting("Certificate_Plain", RString(R"({"CertificateName":"Plain","PageSize":"A4"})"));
    auto certs = std::make_shared<certificates::Command>(ev.Client(), pics, certificates::Options{});
    Kiosk k{.Enabled = true,
            .AfterSave = std::vector<kiosk::AfterSave>{{.Type = "PrintCert", .Value = "Plain"},
                                                       {.Type = "SendTemplate", .Value = "Welcome"}}};
    auto h = NewHandler(std::make_shared<const Kiosk>(k), ev.Client(), pics, certs, nullptr, translation);
    ASSERT_TRUE(h) << h.error().Text();
    const auto resp = (*h)->Request({.PartID = 5, .Step = 0});
    ASSERT_FALSE(resp) << "no e-mail templates feature";
    EXPECT_EQ(errors::No(resp.error()), 501);

    k.AfterSave->pop_back();
    h = NewHandler(std::make_shared<const Kiosk>(k), ev.Client(), pics, certs, nullptr, translation);
    const auto printed = (*h)->Request({.PartID = 5, .Step = 0});
    ASSERT_TRUE(printed) << printed.error().Text();
    ASSERT_TRUE(printed->PrintActions);
    const auto& pdf = *(*printed->PrintActions)[0].Data;
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 5), "%PDF-");
}

// The check-in's e-mail goes out through the e-mail templates feature, here by the event's own SMTP
// server, a real one on loopback.
TEST_F(Engine, SendTemplateMailsTheParticipantThroughTheTemplatesFeature) {
    eventtest::SMTPSink sink("../../eventtest/testdata/smtpsink.py");
    ASSERT_GT(sink.Port(), 0) << "python3-aiosmtpd is needed";
    ev.SetSetting("SMTP_Mode", RString("Own"));
    ev.SetSetting("SMTP_Server", RString("127.0.0.1"));
    ev.SetSetting("SMTP_Port", RInt(sink.Port()));
    ev.SetSetting(
        "EmailTemplate_Welcome",
        RString(R"({"Name":"Welcome","Type":0,"Sender":"desk@club.example","Subject":"Welcome","Text":"See you"})"));
    ev.AnswerData(
        "data/list", "[ID]=5",
        {.Code = 1, .Body = R"([[12,5,"en","anna@mail.example.com","Welcome to City Run","See you at the start"]])"});
    auto templates = std::make_shared<emailtemplates::Command>(ev.Client(), "17", pics, nullptr, nullptr);
    const Kiosk k{.Name = "Desk",
                  .Enabled = true,
                  .AfterSave = std::vector<kiosk::AfterSave>{{.Type = "SendTemplate", .Value = "Welcome"}}};
    auto h = NewHandler(std::make_shared<const Kiosk>(k), ev.Client(), pics, nullptr, templates, translation);
    ASSERT_TRUE(h) << h.error().Text();
    const auto resp = (*h)->Request({.PartID = 5, .Step = 0});
    ASSERT_TRUE(resp) << resp.error().Text();

    const auto got = sink.Messages();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0]["to"], Json({"anna@mail.example.com"}));
    EXPECT_EQ(got[0]["from"], "desk@club.example");
    EXPECT_EQ(got[0]["headers"]["subject"], "Welcome to City Run");
    EXPECT_EQ(got[0]["body"].get<std::string>().rfind("See you at the start", 0), 0u) << got[0]["body"];
    const auto lists = sent("data/list");
    ASSERT_FALSE(lists.empty());
    EXPECT_EQ(lists.back().Query.at("filter"), "[ID]=5") << "at most the checked-in participant";

    // A template that is not there: the check-in is saved, the exchange tells why nothing went out.
    const Kiosk missing{.Name = "Desk",
                        .Enabled = true,
                        .AfterSave = std::vector<kiosk::AfterSave>{{.Type = "SendTemplate", .Value = "Gone"}}};
    h = NewHandler(std::make_shared<const Kiosk>(missing), ev.Client(), pics, nullptr, templates, translation);
    ASSERT_TRUE(h);
    const auto failed = (*h)->Request({.PartID = 5, .Step = 0});
    ASSERT_FALSE(failed);
    EXPECT_EQ(errors::No(failed.error()), 404) << failed.error().Text();
    EXPECT_EQ(sink.Messages().size(), 1u);
}

TEST_F(Engine, AFailingActionEndsTheActions) {
    ev.AnswerData("part/getfields", "boom()", kFailed);
    const Kiosk k{.AfterSave =
                      std::vector<kiosk::AfterSave>{{.Type = "SaveValue", .Value = "boom()", .Destination = "X"},
                                                    {.Type = "SendTemplate", .Value = "Welcome"}}};
    const auto resp = engine(k)->Request({.PartID = 5, .Step = 0});
    ASSERT_FALSE(resp);
    EXPECT_EQ(resp.error().Text(), "database busy");
    EXPECT_TRUE(docs->calls.empty());
}

TEST_F(Engine, TransponderMovesToTheParticipantSavedFirst) {
    ev.AnswerData("fields/get", "", {.Code = 1, .Body = R"([{"Name":"Chip3","Type":10}])"});
    const Kiosk k{
        .TransponderMode = 1,
        .Steps = std::vector<kiosk::Step>{editStep({edit("Transponder1"), edit("Chip3"), edit("Transponder2")})}};
    const VariantMap data{{"Transponder1", RString("T\"1")}, {"Chip3", RString("T2")}, {"Transponder2", RString("")}};

    const auto moved = engine(k)->Request({.PartID = 5, .Step = 1, .Data = data});
    ASSERT_TRUE(moved) << moved.error().Text();
    EXPECT_EQ(writes(), (std::vector<std::string>{"part/savefields", "part/datamanipulation", "part/datamanipulation",
                                                  "part/datamanipulation"}));
    const auto clears = sent("part/datamanipulation");
    EXPECT_EQ(clears[0].Query.at("filter"), R"(([transponder1]="T""1" OR [transponder1]="T2") AND [ID]<>5)");
    EXPECT_EQ(clears[0].Body, R"({"transponder1":"\"\""})");
    EXPECT_EQ(clears[2].Query.at("filter"), R"(([chip3]="T""1" OR [chip3]="T2") AND [ID]<>5)");
    EXPECT_EQ(clears[0].Query.at("nohistory"), "0");

    // The clearing fails: the participant holds the transponder already.
    ev.AnswerData("part/datamanipulation", "", kFailed);
    const auto half = engine(k)->Request({.PartID = 5, .Step = 1, .Data = data});
    ASSERT_FALSE(half);
    EXPECT_EQ(half.error().Text(), "database busy");
    EXPECT_EQ(sent("part/savefields").size(), 2U);

    // The participant's save fails: nobody loses a transponder.
    ev.AnswerData("part/savefields", "", kFailed);
    const int clearsBefore = ev.Count("part/datamanipulation");
    EXPECT_FALSE(engine(k)->Request({.PartID = 5, .Step = 1, .Data = data}));
    EXPECT_EQ(ev.Count("part/datamanipulation"), clearsBefore);
}

// ---- the engine's guards, pictures and uploads ----

TEST_F(Engine, NewHandlerChecksInOrder) {
    using eventmodel::zone::Time;
    const Time now = Time::FromCivil({2024, 5, 1, 12, 0, 0, 0});
    const auto at = [](int h) { return kiosk::DateTime(Time::FromCivil({2024, 5, 1, h, 0, 0, 0}), true); };
    const auto withEdits = std::vector<kiosk::Step>{{.Type = "search"}, editStep({edit("Bib")})};
    struct Case {
        const char* what;
        Kiosk kiosk;
        bool publicServer, checkedOut;
        std::string want;
    };
    const Case cases[] = {
        {"off", {.Enabled = false, .EnabledFrom = at(13)}, false, false, "kiosk not enabled"},
        {"before its window",
         {.Enabled = true, .EnabledFrom = at(13), .EnabledTo = at(11)},
         false,
         false,
         "kiosk not yet enabled"},
        {"after its window",
         {.Enabled = true, .EnabledFrom = at(11), .EnabledTo = at(11)},
         false,
         false,
         "kiosk not available anymore"},
        {"within its window", {.Enabled = true, .EnabledFrom = at(11), .EnabledTo = at(13)}, false, false, ""},
        {"open window", {.Enabled = true, .Steps = withEdits}, false, true, ""},
        {"checked out from a public server",
         {.Enabled = true, .Steps = withEdits},
         true,
         true,
         "event is checked out, kiosk not available"},
        {"public, not checked out", {.Enabled = true, .Steps = withEdits}, true, false, ""},
        {"checked out, no edit fields",
         {.Enabled = true, .Steps = std::vector<kiosk::Step>{{.Type = "search"}}},
         true,
         true,
         ""},
    };
    for (const auto& c : cases) {
        eventtest::Event e;
        e.Server().AnswerJob(1, 15, {.Code = c.publicServer ? 1 : 0, .Body = ""});
        e.AnswerData("synchronization/ischeckedout", "", {.Code = 1, .Body = c.checkedOut ? "true" : "false"});
        auto h =
            NewHandler(std::make_shared<const Kiosk>(c.kiosk), e.Client(), nullptr, nullptr, nullptr, nullptr, now);
        if (c.want.empty()) {
            EXPECT_TRUE(h) << c.what << ": " << h.error().Text();
            continue;
        }
        ASSERT_FALSE(h) << c.what;
        EXPECT_EQ(h.error().Text(), c.want) << c.what;
        EXPECT_EQ(errors::No(h.error()), 404) << c.what;
    }
}

TEST_F(Engine, HasPicture) {
    kiosk::Step s{
        .Type = "edit",
        .DisplayFields = std::vector<kiosk::DisplayField>{{.Type = "picture", .Value = "logo.png"},
                                                          {.Type = "datadependentimage", .Value = "[Sex] & \".png\""}}};
    ev.AnswerData("part/getfields", "pid=5", {.Code = 1, .Body = R"({"[Sex] & \".png\"":"f.png"})"});
    auto h = engine({.Steps = std::vector<kiosk::Step>{s}});
    struct Case {
        std::string name;
        std::int64_t pid;
        bool want;
    };
    for (const auto& c : {Case{"logo.png", 0, true}, Case{"Logo.png", 0, false}, Case{"f.png", 5, true},
                          Case{"f.png", 0, false}, Case{"m.png", 5, false}}) {
        const auto has = h->HasPicture(c.name, c.pid);
        ASSERT_TRUE(has) << has.error().Text();
        EXPECT_EQ(*has, c.want) << c.name << " " << c.pid;
    }
    ev.AnswerData("part/getfields", "pid=6", kFailed);
    EXPECT_FALSE(h->HasPicture("f.png", 6));
}

TEST_F(Engine, UploadSizes) {
    auto h = engine({});
    const std::string five(5 * 1000 * 1000, 'x');
    const std::string big(kMaxUploadBytes + 1, 'x');
    struct Case {
        std::string name;
        const std::string* bytes;
        std::string want;  // error text; empty: stored
    };
    const Case cases[] = {
        {"Passport.PNG", &five, ""},
        {"scan.pdf", &five, "max file size is 4MB"},
        {"photo.png", &big, "max file size is 25MB"},
        {"small.pdf", nullptr, ""},
    };
    const std::string small(kMaxDocumentBytes, 'x');
    for (const auto& c : cases) {
        const auto r = h->Upload(c.name, c.bytes ? *c.bytes : small);
        if (c.want.empty()) {
            EXPECT_TRUE(r) << c.name << ": " << r.error().Text();
            continue;
        }
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().Text(), c.want);
        EXPECT_EQ(errors::No(r.error()), 400);
    }
    EXPECT_EQ(pics->uploads, (std::vector<std::string>{"Passport.PNG 5000000", "small.pdf 4194304"}));
}

TEST(Records, RequestKeysWithoutCaseUnknownOnesIgnored) {
    const auto req =
        DecodeRequest(R"({"partid":5,"STEP":2,"Extra":[1],"data":{"Bib":12,"city":"Bern"},"ServerConn":"x"})");
    ASSERT_TRUE(req) << req.error().Text();
    EXPECT_EQ(req->PartID, 5);
    EXPECT_EQ(req->Step, 2);
    EXPECT_EQ(req->ServerConn, "x");
    EXPECT_EQ(variant::ToInt(req->Data.at("Bib")), 12);
    EXPECT_TRUE(req->Data.contains("city")) << "data keys stay as sent";
    for (const char* bad : {R"({"PartID":"five"})", R"({"Data":[1]})", "{"}) {
        const auto r = DecodeRequest(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(errors::No(r.error()), 400);
    }
    EXPECT_EQ(EncodeRequest({.PartID = 1, .Data = {{"Bib", RInt(3)}}}),
              R"({"PartID":1,"Step":0,"ServerConn":"","Data":{"Bib":3}})");
}

}  // namespace
}  // namespace tavro::event::kiosks::kioskhandler
