// The running elements and fields of a form: instancing over the lines, IDs, labels, and the fields
// built from known names, custom fields, stored options and special functions.
#include <gtest/gtest.h>

#include <re2/re2.h>
#include <list>

#include "eventmodel/variant/json.h"
#include "lib/information/information.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/reghandler/internal/fields.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler {
namespace {

namespace reg = eventmodel::registration;
namespace variant = eventmodel::variant;
namespace zone = eventmodel::zone;
using eventmodel::CustomField;
using eventmodel::CustomFieldType;
using eventmodel::datetime::DateTime;

constexpr std::int64_t kNow = 1'750'000'000;  // 2025-06-15

DateTime moment(std::int64_t unix) { return DateTime(zone::Time::FromUnix(unix), true); }

reg::Element item(std::int64_t id, std::int64_t common, std::vector<reg::Element> children = {},
                  std::string type = "Box", std::string label = "") {
    reg::Element e{.Type = std::move(type), .Label = std::move(label), .Enabled = true};
    e.ID = id;
    e.Common = common;
    if (!children.empty()) e.Children = std::move(children);
    return e;
}

reg::Element fieldItem(std::int64_t id, reg::Field f, std::string label = "", std::string type = "Field") {
    reg::Element e = item(id, 0, {}, std::move(type), std::move(label));
    e.Field = std::move(f);
    return e;
}

// "ID[lines]" per element in order, children in braces.
std::string shape(const std::vector<Element>& elements) {
    std::string out;
    for (const auto& e : elements) {
        if (!out.empty()) out += ' ';
        out += e.ID + "[";
        for (std::size_t i = 0; i < e.RecordIndexes.size(); ++i)
            out += (i ? "," : "") + std::to_string(e.RecordIndexes[i]);
        out += "]";
        if (!e.Children.empty()) out += "{" + shape(e.Children) + "}";
    }
    return out;
}

std::string json(const Variant& v) { return variant::MarshalJSON(v); }

std::string optionValues(const std::vector<SelectValue>& options) {
    std::string out;
    for (std::size_t i = 0; i < options.size(); ++i) out += (i ? "|" : "") + options[i].Value.toString();
    return out;
}

std::string optionLabels(const std::vector<SelectValue>& options) {
    std::string out;
    for (std::size_t i = 0; i < options.size(); ++i) out += (i ? "|" : "") + options[i].Label;
    return out;
}

// One event with contests, custom fields and age groups, and a handler building elements at kNow.
struct Form {
    eventtest::Event ev;
    std::shared_ptr<const Translation> tr = eventtest::NewTranslation("en", {{"GEN_LABELS_EMAIL", "E-mail"},
                                                                             {"GEN_LABELS_NATION", "Nation"},
                                                                             {"GEN_LABELS_AGEGROUP2", "Group"},
                                                                             {"GEN_LABELS_STREET", "Street"},
                                                                             {"GEN_LABELS_HOUSENUMBER", "No."},
                                                                             {"GEN_SEX_MALE2", "male"},
                                                                             {"GEN_SEX_FEMALE2", "female"},
                                                                             {"GEN_SEX_AGENDER2", "diverse"},
                                                                             {"PART_1_STATUS3", "DNF"},
                                                                             {"GEN_LABELS_TRANSPONDER1", "Chip"}});
    std::shared_ptr<Handler> h = NewHandler(std::make_shared<const Registration>(), ev.Client(), nullptr, nullptr,
                                            nullptr, nullptr, "17", nullptr, "");
    std::list<Elements> kept;  // running elements point into their stored ones
    std::list<reg::Field> keptFields;

    Form() {
        ev.SetContests({{.ID = 1, .Name = "{de:Lauf|en:Run}", .Sex = "m/f"},
                        {.ID = 2, .Name = "Old", .Inactive = true},
                        {.ID = 3, .Name = "Walk", .Sex = "f"}});
        ev.SetSetting("EventCountry", variant::RInt(276));
        setCustomFields({
            {.ID = 1,
             .Name = "Shirt",
             .FieldType = CustomFieldType::kDropDown,
             .Config = "S;{de:Mittel|en:Medium};",
             .Default = "S",
             .Label = "{de:Hemd|en:Shirt size}"},
            {.ID = 2,
             .Name = "Member",
             .AltName = "Verein_Mitglied",
             .FieldType = CustomFieldType::kCheckBox,
             .Default = "ja"},
            {.ID = 3, .Name = "Km", .FieldType = CustomFieldType::kInteger, .Default = "x"},
            {.ID = 4, .Name = "Weight", .FieldType = CustomFieldType::kDecimal, .Default = "72,5"},
            {.ID = 5,
             .Name = "Since",
             .FieldType = CustomFieldType::kDate,
             .Config = "1990-2010",
             .Default = "2001-02-03"},
            {.ID = 6, .Name = "Donation", .FieldType = CustomFieldType::kCurrency, .Default = "5"},
            {.ID = 7, .Name = "Home", .FieldType = CustomFieldType::kCountry, .Default = "756"},
            {.ID = 8, .Name = "Mail2", .FieldType = CustomFieldType::kEmail, .Default = "a@b.c"},
            {.ID = 9, .Name = "Mobile", .FieldType = CustomFieldType::kMobile},
            {.ID = 10, .Name = "Chip", .FieldType = CustomFieldType::kTransponder, .Default = "AB"},
            {.ID = 11, .Name = "Best", .FieldType = CustomFieldType::kTime, .Config = "HH:MM"},
            {.ID = 12, .Name = "Split", .FieldType = CustomFieldType::kTime},
            {.ID = 13,
             .Name = "State",
             .FieldType = CustomFieldType::kText,
             .Placeholder = "{de:Land|en:Region}",
             .MinLen = 2,
             .MaxLen = 30},
            {.ID = 14, .Name = "Email", .FieldType = CustomFieldType::kInteger},
            {.ID = 15, .Name = "member", .FieldType = CustomFieldType::kInteger},
            {.ID = 16, .Name = "Odd", .FieldType = static_cast<CustomFieldType>(42), .Default = "z"},
        });
        ev.AnswerData("agegroups/get", "",
                      {.Code = 1,
                       .Body = eventmodel::record::ToJSON(
                           std::vector<eventmodel::AgeGroup>{{.ID = 11, .Name = "M20", .AGSet = 1},
                                                             {.ID = 12, .Name = "W20", .AGSet = 2},
                                                             {.ID = 13, .Name = "W30", .AGSet = 2}})});
    }
    void setCustomFields(const std::vector<CustomField>& fields) {
        ev.AnswerData("fields/get", "", {.Code = 1, .Body = eventmodel::record::ToJSON(fields)});
        ev.Changed();
    }

    errors::Result<std::vector<Element>> build(std::vector<std::int64_t> lines, std::vector<reg::Element> stored,
                                               std::int64_t contest = 0, bool change = false, std::string url = "") {
        kept.emplace_back(std::move(stored));
        return internal::createElements(*h, lines, kept.back(), contest, nullptr, {}, tr.get(), moment(kNow), url, "",
                                        change);
    }
    errors::Result<internal::BuiltField> field(reg::Field f, std::int64_t contest = 0, bool change = false,
                                               std::string url = "") {
        keptFields.push_back(std::move(f));
        return internal::createField(*h, keptFields.back(), contest, nullptr, tr.get(), moment(kNow), url, change);
    }
    // The field of a stored field that must build.
    Field built(reg::Field f, std::int64_t contest = 0) {
        auto r = field(std::move(f), contest);
        if (!r) {
            ADD_FAILURE() << r.error().Text();
            return {};
        }
        return std::move(r->field);
    }
};

TEST(FormElements, InstancesOverTheLines) {
    Form fx;
    struct Case {
        std::string name;
        std::vector<std::int64_t> lines;
        std::vector<reg::Element> stored;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"none without lines", {}, {item(1, 0), item(2, 1)}, ""},
        {"per line, line by line", {0, 1, 2}, {item(1, 0), item(2, 0)}, "1_0[0] 2_0[0] 1_1[1] 2_1[1] 1_2[2] 2_2[2]"},
        {"shared once, its line children per line",
         {0, 1, 2},
         {item(5, 1, {item(2, 0)})},
         "5_0[0,1,2]{2_0[0] 2_1[1] 2_2[2]}"},
        {"any positive Common is shared", {0, 1}, {item(5, 7)}, "5_0[0,1]"},
        {"blocks of two over five lines", {0, 1, 2, 3, 4}, {item(3, -2)}, "3_0[0,1] 3_2[2,3] 3_4[4]"},
        {"blocks of two over three lines", {0, 1, 2}, {item(3, -2)}, "3_0[0,1] 3_2[2]"},
        {"blocks and lines in one run", {0, 1, 2}, {item(1, 0), item(2, -2)}, "1_0[0] 2_0[0,1] 1_1[1] 1_2[2] 2_2[2]"},
        {"runs keep their order", {0, 1}, {item(1, 0), item(2, 1), item(3, 0)}, "1_0[0] 1_1[1] 2_0[0,1] 3_0[0] 3_1[1]"},
        {"shared children of a line element only on line 0",
         {0, 1},
         {item(1, 0, {item(2, 1)})},
         "1_0[0]{2_0[0]} 1_1[1]"},
        {"element on line 3", {0, 1, 2, 3}, {item(12, 0)}, "12_0[0] 12_1[1] 12_2[2] 12_3[3]"},
        {"components prefix their children",
         {0},
         {item(5, 0, {item(12, 0), item(7, 0, {item(3, 0)}, "Component")}, "Component")},
         "5_0[0]{5_12_0[0] 5_7_0[0]{7_5_3_0[0]}}"},
        {"other types keep the prefix",
         {0},
         {item(5, 0, {item(12, 0, {item(3, 0)}, "Box")}, "Component")},
         "5_0[0]{5_12_0[0]{5_3_0[0]}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = fx.build(c.lines, c.stored);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(shape(*r), c.want);
    }
}

TEST(FormElements, SwitchedOffElementsAndTheirChildrenAreLeftOut) {
    Form fx;
    auto off = item(2, 0, {item(3, 0)});
    off.Enabled = false;
    auto closed = item(4, 0, {item(5, 0)});
    closed.EnabledTo = moment(kNow - 60);
    auto later = item(6, 0);
    later.EnabledFrom = moment(kNow + 60);
    auto open = item(7, 0);
    open.EnabledFrom = moment(kNow - 60);
    open.EnabledTo = moment(kNow + 60);
    auto r = fx.build({0}, {item(1, 0), off, closed, later, open});
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(shape(*r), "1_0[0] 7_0[0]");
}

TEST(FormElements, LabelsClassesAndStyles) {
    Form fx;
    struct Case {
        std::string name;
        std::vector<std::int64_t> lines;
        std::vector<reg::Element> stored;
        std::vector<std::string> labels;  // depth first
    };
    auto repeated = item(9, 0, {}, "Text", "Line {n} #{m1} of {m2} {m3} {m} {m0}");
    const std::vector<Case> cases = {
        {"line and counters",
         {0, 1},
         {item(1, 1, {repeated}, "Box", "{m1}")},
         {"1", "Line 1 #1 of 1 {m3} {m} {m0}", "Line 2 #2 of 1 {m3} {m} {m0}"}},
        {"counters of the instances of one element",
         {0, 1, 2},
         {item(1, 0, {}, "Text", "No. {m1}/{n}")},
         {"No. 1/1", "No. 2/2", "No. 3/3"}},
        {"placeholders before the language",
         {0, 1},
         {item(1, 0, {}, "Text", "{de:Läufer {n}|en:Runner {n}}")},
         {"Runner 1", "Runner 2"}},
        {"no placeholder", {0}, {item(1, 0, {}, "Text", "{de:Hallo|en:Hello}")}, {"Hello"}},
        {"organiser HTML is sanitised",
         {0},
         {item(1, 0, {}, "HTML", "<b>Hi</b><script>alert(1)</script>")},
         {"<b>Hi</b>"}},
        {"other types keep their HTML",
         {0},
         {item(1, 0, {}, "Text", "<b>Hi</b><script>x</script>")},
         {"<b>Hi</b><script>x</script>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = fx.build(c.lines, c.stored);
        ASSERT_TRUE(r) << r.error().Text();
        std::vector<std::string> labels;
        iterateElements(*r, [&](Element& e) {
            labels.push_back(e.Label);
            return true;
        });
        EXPECT_EQ(labels, c.labels);
    }

    auto styled = item(3, 0);
    styled.Styles = std::vector<reg::Style>{{"color", "red"}};
    auto named = item(4, 0);
    named.ClassName = "Mine";
    auto r = fx.build({0}, {styled, named});
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->size(), 2u);
    EXPECT_EQ((*r)[0].ClassName, "ZVReg_3_0");
    ASSERT_EQ((*r)[0].Styles.size(), 1u);
    EXPECT_EQ((*r)[0].Styles[0].Value, "red");
    EXPECT_EQ((*r)[1].ClassName, "Mine");
    EXPECT_EQ((*r)[0].source, &(*fx.kept.back())[0]);
}

TEST(FormElements, FieldLabelsAndValueElements) {
    Form fx;
    auto r = fx.build({0}, {
                               fieldItem(1, {.Name = "email"}),                          // the field's label
                               fieldItem(2, {.Name = "email"}, "-"),                     // no label
                               fieldItem(3, {.Name = "email"}, "Mail"),                  // its own label
                               fieldItem(4, {.Name = "email"}, "", "Value"),             // label only
                               fieldItem(5, {.Name = "NoSuchField"}, "Fixed", "Value"),  // nothing built
                               fieldItem(6, {.Name = "NoSuchField"}, "", "Text"),  // fields of other types ignored
                           });
    ASSERT_TRUE(r) << r.error().Text();
    ASSERT_EQ(r->size(), 6u);
    const std::vector<std::string> labels = {"E-mail", "", "Mail", "E-mail", "Fixed", ""};
    for (std::size_t i = 0; i < labels.size(); ++i) EXPECT_EQ((*r)[i].Label, labels[i]) << i;
    for (std::size_t i : {0, 1, 2}) EXPECT_TRUE((*r)[i].Field) << i;
    for (std::size_t i : {3, 4, 5}) EXPECT_FALSE((*r)[i].Field) << i;

    // A bad field fails the whole form, and the error names the element.
    auto bad = fx.build({0, 1}, {item(1, 0, {fieldItem(8, {.Name = "NoSuchField"})}, "Component")});
    ASSERT_FALSE(bad);
    EXPECT_EQ(errors::No(bad.error()), 422);
    EXPECT_EQ(bad.error().Text(), "field NoSuchField not found");
    EXPECT_EQ(errors::GetFields(bad.error()).at("elementID"), errors::Value("1_8_0"));
}

TEST(FormFields, KnownNames) {
    Form fx;
    struct Case {
        std::string name, control;
        std::int64_t maxLen;
        std::string values, labels, defaultLabel;
    };
    const std::vector<Case> cases = {
        {"Email", "textfield", 100, "", "", "E-mail"},
        {"EMAIL", "textfield", 100, "", "", "E-mail"},
        {"zip", "textfield", 10, "", "", ""},
        {"Age", "integer", 3, "", "", ""},
        {"bib", "integer", 0, "", "", ""},
        {"BIC", "textfield", 11, "", "", ""},
        {"IBAN", "textfield", 36, "", "", ""},
        {"Year", "integer", 4, "", "", ""},
        {"City", "textfield", 50, "", "", ""},
        {"Club", "textfield", 100, "", "", ""},
        {"RegNo", "integer", 0, "", "", ""},
        {"Title", "dropdown", 0, "|Dr.|Prof. Dr.|Prof. ", "|Dr.|Prof. Dr.|Prof.", ""},
        {"Phone", "phonenumber", 50, "", "", ""},
        {"Nation", "country", 0, "", "", "Nation"},
        {"Country", "country", 0, "", "", ""},
        {"Street", "textfield", 100, "", "", "Street"},
        {"State2", "textfield", 50, "", "", ""},
        {"Status", "dropdown", 0, "0|1|2|3|4|5", "|||DNF||", ""},
        {"License", "textfield", 25, "", "", ""},
        {"Voucher", "textfield", 20, "", "", ""},
        {"Comment", "textarea", 0, "", "", ""},
        {"Contest", "dropdown", 0, "0|1|3", "|Run|Walk", ""},
        {"LastName", "textfield", 50, "", "", ""},
        {"Password", "password", 0, "", "", ""},
        {"AgeGroup2", "dropdown", 0, "0|12|13", "|W20|W30", "Group"},
        {"Cellphone", "phonenumber", 255, "", "", ""},
        {"FirstName", "textfield", 50, "", "", ""},
        {"DateOfBirth", "date", 0, "", "", ""},
        {"AccountOwner", "textfield", 70, "", "", ""},
        {"Transponder1", "textfield", 20, "", "", "Chip"},
        {"Transponder2", "textfield", 20, "", "", ""},
        {"Sex", "dropdown", 0, "|f|m|a", "|female|male|diverse", ""},
        {"State", "textfield", 30, "", "", "State"},  // not known: the custom field
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = fx.field({.Name = c.name});
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->field.Name, c.name);
        EXPECT_EQ(r->field.ControlType, c.control);
        EXPECT_EQ(r->field.MaxLen, c.maxLen);
        EXPECT_EQ(optionValues(r->field.Values), c.values);
        EXPECT_EQ(optionLabels(r->field.Values), c.labels);
        EXPECT_EQ(r->defaultLabel, c.defaultLabel);
    }
    EXPECT_EQ(fx.built({.Name = "dateofbirth"}).YearTo, 2025);
    EXPECT_EQ(fx.built({.Name = "State", .Placeholder = "Kanton"}).Placeholder, "Kanton");
    EXPECT_EQ(fx.built({.Name = "State"}).Placeholder, "Region");
    EXPECT_EQ(fx.built({.Name = "State"}).MinLen, 2);

    // A fixed contest offers only itself, without the empty choice.
    EXPECT_EQ(optionValues(fx.built({.Name = "contest"}, 3).Values), "3");
    // The agender choice can be switched off.
    fx.ev.SetSetting("PartAgenderDisabled", variant::RString("1"));
    fx.ev.Changed();
    EXPECT_EQ(optionValues(fx.built({.Name = "sex"}).Values), "|f|m");

    auto empty = fx.field({.Name = ""});
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().Text(), "no field selected");
    EXPECT_EQ(errors::No(empty.error()), 0);
}

TEST(FormFields, CustomFieldKinds) {
    Form fx;
    struct Case {
        std::string name, control, values, labels, value, defaultLabel;
        std::int64_t yearFrom = 0, yearTo = 0;
    };
    const std::vector<Case> cases = {
        {"shirt", "dropdown", "S|{de:Mittel|en:Medium}|", "S|Medium|", R"("S")", "Shirt size"},
        {"Member", "checkbox", "", "", "true", "Member"},
        {"verein_mitglied", "checkbox", "", "", "true", "Member"},  // by the other name, the first match
        {"Km", "integer", "", "", "0", "Km"},
        {"Weight", "decimal", "", "", "72.5", "Weight"},
        {"Since", "date", "", "", R"("2001-02-03")", "Since", 1990, 2010},
        {"Donation", "currency", "", "", R"("5")", "Donation"},
        {"Home", "country", "", "", "276", "Home"},  // always the proposed country
        {"Mail2", "textfield", "", "", "null", "Mail2"},
        {"Mobile", "phonenumber", "", "", "null", "Mobile"},
        {"Chip", "textfield", "", "", R"("AB")", "Chip"},
        {"Best", "time:HH:MM", "", "", "null", "Best"},
        {"Split", "time:hh:mm:ss", "", "", "null", "Split"},
        {"Odd", "textfield", "", "", R"("z")", "Odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = fx.field({.Name = c.name});
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->field.ControlType, c.control);
        EXPECT_EQ(optionValues(r->field.Values), c.values);
        EXPECT_EQ(optionLabels(r->field.Values), c.labels);
        EXPECT_EQ(json(r->field.Value), c.value);
        EXPECT_EQ(r->defaultLabel, c.defaultLabel);
        EXPECT_EQ(r->field.YearFrom, c.yearFrom);
        EXPECT_EQ(r->field.YearTo, c.yearTo);
    }
    // A stored default stays where the kind sets none.
    EXPECT_EQ(json(fx.built({.Name = "Mobile", .DefaultValue = "0171"}).Value), R"("0171")");
    EXPECT_EQ(json(fx.built({.Name = "Shirt", .DefaultValue = "M"}).Value), R"("S")");
}

TEST(FormFields, DefaultsMandatoryAndControlType) {
    Form fx;
    struct Case {
        std::string name;
        reg::Field stored;
        bool change = false;
        std::string url;
        std::string value, control;
        std::int64_t mandatory = 0;
    };
    const std::string url = "https://reg.example.com/form?x=1&club=Harriers&club=Other#top";
    const std::vector<Case> cases = {
        {"text default", {.Name = "Club", .DefaultValue = "Runners"}, false, "", R"("Runners")", "textfield"},
        {"from the address",
         {.Name = "Club", .DefaultValue = "club", .DefaultValueType = 1},
         false,
         url,
         R"("Harriers")",
         "textfield"},
        {"escaped in the address",
         {.Name = "Club", .DefaultValue = "club", .DefaultValueType = 1},
         false,
         "/form?club=A%2fB+C",
         R"("A/B C")",
         "textfield"},
        {"missing in the address",
         {.Name = "Club", .DefaultValue = "team", .DefaultValueType = 1},
         false,
         url,
         R"("")",
         "textfield"},
        {"names are exact",
         {.Name = "Club", .DefaultValue = "Club", .DefaultValueType = 1},
         false,
         url,
         R"("")",
         "textfield"},
        {"address that does not read",
         {.Name = "Club", .DefaultValue = "club", .DefaultValueType = 1},
         false,
         "/form\x01?club=x",
         "null",
         "textfield"},
        {"other default types",
         {.Name = "Club", .DefaultValue = "x", .DefaultValueType = 2},
         false,
         "",
         "null",
         "textfield"},
        {"mandatory 2 is optional outside change forms",
         {.Name = "City", .Mandatory = 2},
         false,
         "",
         "null",
         "textfield",
         0},
        {"mandatory 2 stays in change forms", {.Name = "City", .Mandatory = 2}, true, "", "null", "textfield", 2},
        {"mandatory", {.Name = "City", .Mandatory = 1}, false, "", "null", "textfield", 1},
        {"a choice takes the stored control", {.Name = "Sex", .ControlType = "radio"}, false, "", "null", "radio"},
        {"a text field keeps its control", {.Name = "City", .ControlType = "textarea"}, false, "", "null", "textfield"},
        {"a custom choice takes it too", {.Name = "Shirt", .ControlType = "radio"}, false, "", R"("S")", "radio"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = fx.field(c.stored, 0, c.change, c.url);
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(json(r->field.Value), c.value);
        EXPECT_EQ(r->field.ControlType, c.control);
        EXPECT_EQ(r->field.Mandatory, c.mandatory);
    }
}

TEST(FormFields, CountryDefaults) {
    lib::testsupport::ReferenceData keep;
    lib::testsupport::TempDir dir("countries");
    ASSERT_TRUE(
        dir.Write("Countries.csv",
                  "\"isono\";\"isoalpha2\";\"isoalpha3\";\"ioccode\";\"ucicode\";\"name\";\"decisep\";\"areacode\";"
                  "\"currency\";\"currencyname\";\"currencyfracname\";\"eu\";\"used\";\"EN\"\n"
                  "\"756\";\"CH\";\"CHE\";\"SUI\";\"SUI\";\"Schweiz\";\".\";\"+41\";\"CHF\";\"Franken\";"
                  "\"Rappen\";\"0\";\"1\";\"Switzerland\"\n"));
    ASSERT_TRUE(lib::information::InitWithDir(dir.Path().string()));
    Form fx;
    struct Case {
        std::string name;
        std::optional<Variant> propose;  // PartProposeCountryNation; none: unset
        std::string defaultValue, want;
    };
    const std::vector<Case> cases = {
        {"event country", std::nullopt, "", "276"},
        {"proposal on", variant::RString("1"), "", "276"},
        {"proposal setting empty", variant::RString(""), "", "276"},
        {"proposal off", variant::RString("0"), "", "0"},
        {"proposal off as a number", variant::RInt(0), "", "0"},
        {"country by code", variant::RString("0"), "che", "756"},
        {"country by English name", std::nullopt, "Switzerland", "756"},
        {"unknown country keeps the text", std::nullopt, "Atlantis", R"("Atlantis")"},
        {"a number stays a text", std::nullopt, "40", R"("40")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fx.ev.SetSetting("PartProposeCountryNation", c.propose.value_or(variant::RString("")));
        fx.ev.Changed();
        for (std::string name : {"Nation", "country"}) {
            auto r = fx.field({.Name = name, .DefaultValue = c.defaultValue});
            ASSERT_TRUE(r) << r.error().Text();
            EXPECT_EQ(json(r->field.Value), c.want) << name;
        }
    }
    fx.ev.AnswerData("settings/getsettings", "PartProposeCountryNation", {.Code = -500, .Body = R"({"error":"gone"})"});
    fx.ev.Changed();
    EXPECT_FALSE(internal::defaultCountry(*fx.h));
    EXPECT_FALSE(fx.field({.Name = "Nation"}));
    EXPECT_FALSE(fx.field({.Name = "Home"}));
    EXPECT_TRUE(fx.field({.Name = "Nation", .DefaultValue = "756"}));
}

TEST(FormFields, StoredOptions) {
    Form fx;
    auto opt = [](std::string json, std::string label, bool enabled = true) {
        return reg::Value{.Value = {std::move(json)}, .Label = std::move(label), .Enabled = enabled};
    };
    reg::Field sex{.Name = "Sex"};
    sex.Values = std::vector<reg::Value>{opt(R"("m")", "{de:Mann|en:Man}"), opt(R"("m")", "Second"),
                                         opt(R"("a")", "", false), opt(R"("F")", "Upper"), opt(R"("x")", "None")};
    auto r = fx.field(sex);
    ASSERT_TRUE(r) << r.error().Text();
    const Field& f = r->field;
    EXPECT_EQ(optionValues(f.Values), "|f|m");
    EXPECT_EQ(optionLabels(f.Values), "|female|Man");  // texts match with their case
    EXPECT_EQ(optionValues(f.optionsBeforeStored), "|f|m|a");
    EXPECT_EQ(optionLabels(f.optionsBeforeStored), "|female|Man|diverse");
    EXPECT_EQ(f.Values[2].source, &(*fx.keptFields.back().Values)[0]);
    EXPECT_EQ(f.Values[1].source, nullptr);

    // Numbers match numbers; time windows switch options off.
    reg::Field status{.Name = "Status"};
    auto later = opt("4", "");
    later.EnabledFrom = moment(kNow + 60);
    auto past = opt("5", "");
    past.EnabledTo = moment(kNow - 60);
    auto open = opt("2", "Two");
    open.EnabledTo = moment(kNow + 60);
    status.Values = std::vector<reg::Value>{opt("3", "Three"), later, past, open, opt(R"("1")", "One")};
    const Field st = fx.built(status);
    EXPECT_EQ(optionValues(st.Values), "0|1|2|3");
    EXPECT_EQ(optionLabels(st.Values), "|One|Two|Three");
    EXPECT_EQ(optionValues(st.optionsBeforeStored), "0|1|2|3|4|5");
}

TEST(FormFields, SpecialFunctions) {
    Form fx;
    struct Case {
        std::string special, name;
        std::string control;  // "" when refused
        std::string message = "";
    };
    const std::string notText = " is not a text field and therefore cannot be used for ";
    const std::vector<Case> cases = {
        {"FILE", "City", "file"},
        {"FILE", "Sex", "", "the field Sex" + notText + "file upload"},
        {"PICTURE", "City", "picture"},
        {"PICTURE", "Year", "", "the field Year" + notText + "picture upload"},
        {"SIGNATURE", "Shirt", "", "the field Shirt" + notText + "picture upload"},
        {"SIGNATURE", "Club", "signature"},
        {"BIBWISH", "Bib", "dropdown"},
        {"BIBWISH", "City", "dropdown"},
        {"BIBWISH", "Shirt", "dropdown"},
        {"BIBWISH", "DateOfBirth", "",
         "the field DateOfBirth is not a text, choice or number field and therefore "
         "cannot be used for bib wishes"},
        {"BIBWISH2", "City", "integer"},
        {"BIBWISH2", "Weight", "",
         "the field Weight is not a text, choice or number field and therefore cannot be "
         "used for bib wishes"},
        {"SELECT", "City", "dropdown"},
        {"PROPOSE", "City", "propose"},
        {"TIME_HHMM", "Sex", "time_hhmm"},
        {"TIME_HHMMSS", "City", "time_hhmmss"},
        {"STREETANDNUMBER", "Street", "streetAndNumber"},
        {"file", "City", "", "unknown special function \"file\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.special + " on " + c.name);
        auto r = fx.field({.Name = c.name, .Special = c.special, .SpecialDetails = ".pdf"});
        if (c.control.empty()) {
            ASSERT_FALSE(r);
            EXPECT_EQ(errors::No(r.error()), 422);
            EXPECT_EQ(r.error().Text(), c.message);
            continue;
        }
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(r->field.ControlType, c.control);
        EXPECT_EQ(r->field.SpecialDetails, c.special == "FILE" ? ".pdf" : "");
    }
    EXPECT_EQ(fx.field({.Name = "Street", .Special = "STREETANDNUMBER"})->defaultLabel, "Street/No.");
    // A choice made by a special function takes the stored control like any other.
    EXPECT_EQ(fx.built({.Name = "City", .ControlType = "radio", .Special = "SELECT"}).ControlType, "radio");
}

TEST(FormFields, TestValues) {
    Form fx;
    struct Case {
        reg::Field stored;
        std::string want;  // a pattern of the JSON of the value
    };
    const std::vector<Case> cases = {
        {{.Name = "Sex"}, R"("m")"},
        {{.Name = "zip"}, R"("12345")"},
        {{.Name = "Age"}, "50"},
        {{.Name = "Bib"}, "([1-9][0-9]{0,2}|1000)"},
        {{.Name = "RegNo"}, "([1-9][0-9]{0,2}|1000)"},
        {{.Name = "Year"}, "2000"},
        {{.Name = "City"}, R"("Test-[a-z]{7}01")"},
        {{.Name = "Title"}, R"("Dr\.")"},
        {{.Name = "Email"}, R"("[a-z]{7}@[a-z]{7}\.com")"},
        {{.Name = "Nation"}, "276"},
        {{.Name = "Status"}, "1"},  // 0 counts as empty
        {{.Name = "Contest"}, "1"},
        {{.Name = "AgeGroup1"}, "11"},
        {{.Name = "FirstName"}, R"("John")"},
        {{.Name = "DateOfBirth"}, R"("2000-01-01")"},
        {{.Name = "Transponder2"}, R"("[ABCDEFGHIJKMNLOPQRSTUVWXYZ]{5}01")"},
        {{.Name = "Shirt"}, R"("S")"},
        {{.Name = "Member"}, "true"},
        {{.Name = "Km"}, "50"},
        {{.Name = "Weight"}, "12.34"},
        {{.Name = "Since"}, R"("2000-01-01")"},
        {{.Name = "Donation"}, "12.34"},
        {{.Name = "Home"}, R"("Test-[a-z]{7}01")"},
        {{.Name = "Mail2"}, R"("[a-z]{7}@[a-z]{7}\.com")"},
        {{.Name = "Best"}, R"("11:22")"},
        {{.Name = "Split"}, R"("11:22:33")"},
        {{.Name = "Street", .Special = "STREETANDNUMBER"}, R"("Test-[a-z]{7} 123")"},
        {{.Name = "City", .Special = "FILE"}, "null"},
        {{.Name = "City", .Special = "SIGNATURE"}, "null"},
    };
    for (const auto& c : cases) {
        reg::Field stored = c.stored;
        stored.Mandatory = 1;
        SCOPED_TRACE(stored.Name + " " + stored.Special);
        Field f = fx.built(stored);
        f.Value = {};
        Response resp;
        f.createTestData(resp);
        EXPECT_TRUE(RE2::FullMatch(json(f.Value), c.want)) << json(f.Value);
    }
    // Options added later count, sold-out ones do not.
    Field sex = fx.built({.Name = "Sex", .Mandatory = 1});
    sex.Values[2].SoldOut = true;
    Response resp;
    sex.createTestData(resp);
    EXPECT_EQ(json(sex.Value), R"("f")");
}

TEST(FormFields, TestDataFillsOnlyEmptyMandatoryFieldsAndCopiesConfirmations) {
    eventtest::Event ev;
    ev.AnswerData("registration/request2", "", {.Code = 1, .Body = R"({"Records":[{}]})"});
    Registration f;
    f.Name = "Main";
    f.Enabled = true;
    f.Type = "single";
    auto mail = fieldItem(1, {.Name = "Email", .Mandatory = 1}, "Mail");
    mail.Children = std::vector<reg::Element>{fieldItem(2, {.Name = "Email", .Mandatory = 1}, "Again")};
    reg::Step page{.ID = 1, .Title = "Page", .Enabled = true};
    page.Elements = std::vector<reg::Element>{mail, fieldItem(3, {.Name = "City", .Mandatory = 1}, "City"),
                                              fieldItem(4, {.Name = "Club"}, "Club"),
                                              fieldItem(5, {.Name = "Zip", .Mandatory = 1}, "Zip")};
    f.Steps = std::vector<reg::Step>{page};
    auto h = NewHandler(std::make_shared<const Registration>(f), ev.Client(), nullptr, nullptr, nullptr, nullptr, "17",
                        nullptr, "");
    h->clock = [] { return zone::Time::FromUnix(kNow); };
    const auto tr = eventtest::NewTranslation("en", {});
    for (bool sent : {false, true}) {
        SCOPED_TRACE(sent);
        reghandler::Request req{.CreateTestData = true};
        if (sent) req.Values = {{"1_0", variant::RString("me@example.com")}, {"3_0", variant::RString("Bern")}};
        auto r = h->Request(tr, "", req);
        ASSERT_TRUE(r) << r.error().Text();
        const auto& els = (*r)->Steps[0].Elements;
        ASSERT_EQ(els.size(), 4u);
        const std::string first = els[0].Field->Value.toString();
        EXPECT_EQ(first == "me@example.com", sent);
        EXPECT_EQ(els[0].Children.at(0).Field->Value.toString(), first);
        EXPECT_EQ(els[1].Field->Value.toString().starts_with("Test-"), !sent);
        EXPECT_TRUE(variantIsEmpty(els[2].Field->Value));  // optional: never filled
        EXPECT_EQ(els[3].Field->Value.toString(), "12345");
    }
}

}  // namespace
}  // namespace tavro::event::registrations::reghandler
