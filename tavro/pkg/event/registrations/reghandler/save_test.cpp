#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "data/base/mainapi/mainapi.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/testsupport/logcapture.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler {
namespace {

namespace reg = eventmodel::registration;
namespace variant = eventmodel::variant;
namespace testserver = lib::helpers::testserver;
using Json = nlohmann::json;

// A running form built by hand: stored elements kept alive, running elements pointing at them.
struct Exchange {
    eventtest::Event ev;
    std::shared_ptr<const Translation> tr =
        eventtest::NewTranslation("en", {{"REG_MSG23", "taken"},
                                         {"REG_MSG24", "twice"},
                                         {"REGISTRATION_FORM_ERROR6", "rule failed"},
                                         {"REGISTRATION_FORM_ERROR10", "duplicate"}});
    Registration form;
    std::list<reg::Element> stored;
    std::list<reg::Value> storedOptions;
    Response resp;

    Exchange() {
        form.Name = "Spring";
        resp.RegID = "abc123def456";
        resp.Name = form.Name;
        resp.translation = tr.get();
        resp.language = "en";
        resp.Steps = {Step{.ID = "1"}, Step{.ID = "2"}, Step{.ID = "3"}};
        resp.StepIndex = 1;
        for (auto& s : resp.Steps) s.Elements.reserve(16);  // tests hold on to the elements they add
    }
    std::shared_ptr<Handler> handler() {
        return NewHandler(std::make_shared<const Registration>(form), ev.Client(), nullptr, nullptr, nullptr, nullptr,
                          "17", nullptr, "");
    }
    // Adds a running element on the page for the lines; unique and rules go to its stored definition.
    Element& add(std::size_t page, std::string type, std::string name, Variant value, std::vector<std::int64_t> lines,
                 std::string unique = "", std::vector<reg::ValidationRule> rules = {}) {
        reg::Element& s = stored.emplace_back(reg::Element{.Type = type, .Enabled = true});
        s.Field = reg::Field{.Name = name, .ControlType = "textfield", .Unique = unique};
        if (!rules.empty()) s.ValidationRules = rules;
        Element& e = resp.Steps[page].Elements.emplace_back();
        e.ID = std::to_string(stored.size()) + "_" + std::to_string(lines.front());
        e.Type = type;
        e.RecordIndexes = std::move(lines);
        e.source = &s;
        if (type == "Field") e.Field = reghandler::Field{.Name = name, .ControlType = "textfield", .Value = value};
        return e;
    }
    // Adds an option with its stored definition to a field element.
    void option(Element& e, Variant value, std::string label, std::string showIf, std::int64_t max = 0) {
        reg::Value& v = storedOptions.emplace_back(
            reg::Value{.Label = label, .Enabled = true, .MaxCapacity = max, .ShowIf = showIf});
        e.Field->Values.push_back({.Value = std::move(value), .Label = std::move(label), .source = &v});
    }
    // Scripts the answer of the test job (save=0) or the save job (save=1).
    void answer(bool save, std::string body, std::int64_t code = 1) {
        ev.AnswerData("registration/request2", save ? "save=1" : "save=0", {.Code = code, .Body = std::move(body)});
    }
    // The bodies of the registration jobs sent, with their query.
    std::vector<std::pair<std::map<std::string, std::string>, Json>> jobs() const {
        std::vector<std::pair<std::map<std::string, std::string>, Json>> out;
        for (const auto& q : ev.Log()) {
            if (q.Path == "registration/request2") out.emplace_back(q.Query, Json::parse(q.Body));
        }
        return out;
    }
    // The expressions sent for each record of the only test job.
    std::vector<std::vector<std::string>> expressions() const {
        auto all = jobs();
        EXPECT_EQ(all.size(), 1u);
        std::vector<std::vector<std::string>> out;
        if (all.empty()) return out;
        for (const auto& r : all[0].second["Records"]) {
            out.push_back(r["Expressions"].is_null() ? std::vector<std::string>{}
                                                     : r["Expressions"].get<std::vector<std::string>>());
        }
        return out;
    }
};

TEST(RegistrationJob, ExpressionTextsOfUniqueFields) {
    struct Case {
        std::string name;
        std::string unique;
        std::vector<std::int64_t> lines;  // of the element: one line, or all lines when shared
        std::vector<VariantMap> changeData;
        std::int64_t formContest;
        bool contestField;                           // a "Contest" field on line 1 with 7
        std::vector<std::vector<std::string>> want;  // per record
    };
    const std::vector<Case> cases = {
        {"global, new line, quote doubled",
         "GLOBAL",
         {0},
         {},
         0,
         false,
         {{R"x(DCountValue("[Email]"; "a""b"; "([ID]=0 OR [ID]<>0)"; true))x"}, {}}},
        {"global, shared field: first line only",
         "GLOBAL",
         {0, 1},
         {VariantMap{{"ID", variant::RInt(17)}}},
         0,
         false,
         {{R"x(DCountValue("[Email]"; "a""b"; "([ID]=0 OR [ID]<>17)"; true))x"}, {}}},
        {"contest, shared field: every line, field, form or stored contest",
         "CONTEST",
         {0, 1},
         {VariantMap{{"ID", variant::RInt(17)}, {"Contest", variant::RInt(4)}}},
         0,
         true,
         {{R"x(DCountValue("[Email]"; "a""b"; "[Contest]=4 AND ([ID]=0 OR [ID]<>17)"; true))x"},
          {R"x(DCountValue("[Email]"; "a""b"; "[Contest]=7 AND ([ID]=0 OR [ID]<>0)"; true))x"}}},
        {"contest of the form beats the stored one",
         "CONTEST",
         {0},
         {VariantMap{{"Contest", variant::RInt(4)}}},
         2,
         false,
         {{R"x(DCountValue("[Email]"; "a""b"; "[Contest]=2 AND ([ID]=0 OR [ID]<>0)"; true))x"}, {}}},
        {"other modes send nothing", "global", {0, 1}, {}, 0, false, {{}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange x;
        x.form.Contest = c.formContest;
        x.resp.Lines = 2;
        x.resp.changeData = c.changeData;
        x.add(0, "Field", "Email", variant::RString("a\"b"), c.lines, c.unique);
        x.add(0, "Field", "Lastname", variant::RString("x"), {1});  // line 1 has a record
        if (c.contestField) x.add(0, "Field", "Contest", variant::RInt(7), {1});
        x.answer(false, R"({"Records":[{},{}]})");
        auto h = x.handler();
        ASSERT_FALSE(internal::qelRequest(*h, x.resp, x.tr.get(), false));
        EXPECT_EQ(x.expressions(), c.want);
        auto jobs = x.jobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].first.at("regID"), "abc123def456");
        EXPECT_EQ(jobs[0].first.at("save"), "0");
        EXPECT_EQ(jobs[0].second["RegName"], "");
        EXPECT_EQ(jobs[0].second["PaymentToken"], "");
        EXPECT_EQ(jobs[0].second["Records"][0]["PID"], c.changeData.empty()             ? 0
                                                       : c.changeData[0].contains("ID") ? 17
                                                                                        : 0);
        EXPECT_EQ(jobs[0].second["Records"][0]["Record"]["Email"], "a\"b");
    }
}

TEST(RegistrationJob, CountsAgainstTheAllowedOne) {
    struct Case {
        std::string name;
        bool change;  // participant 17 changed
        int count;
        bool taken;
    };
    for (const auto& c : std::vector<Case>{{"new, only its own temporary record", false, 1, false},
                                           {"new, one participant holds it", false, 2, true},
                                           {"change, unchanged value", true, 0, false},
                                           {"change, another holds it", true, 1, true}}) {
        SCOPED_TRACE(c.name);
        Exchange x;
        if (c.change) x.resp.changeData = {VariantMap{{"ID", variant::RInt(17)}}};
        Element& e = x.add(0, "Field", "Email", variant::RString("a@b.c"), {0}, "GLOBAL");
        const std::string sent = std::string(R"x(DCountValue("[Email]"; "a@b.c"; "([ID]=0 OR [ID]<>)x") +
                                 (c.change ? "17" : "0") + R"x()"; true))x";
        x.answer(false, Json({{"Records", {{{"Expressions", {{sent, c.count}}}}}}}).dump());
        auto h = x.handler();
        ASSERT_FALSE(internal::qelRequest(*h, x.resp, x.tr.get(), false));
        EXPECT_EQ(e.Errors, c.taken ? std::vector<std::string>{"taken"} : std::vector<std::string>{});
    }
}

TEST(RegistrationJob, RulesExpressionsAndDuplicates) {
    Exchange x;
    x.form.CheckDuplicate = true;
    x.resp.Lines = 2;
    Element& ruled = x.add(0, "Field", "Age", variant::RInt(9), {0}, "",
                           {{.Rule = "[Age]>10", .Msg = "{de:zu jung|en:too young}"},
                            {.Rule = "[Age]<99", .Msg = ""},
                            {.Rule = "[Age]>0", .Msg = "never"}});
    Element& later = x.add(1, "Field", "Code", variant::RString("x"), {0}, "", {{.Rule = "false", .Msg = "not yet"}});
    Element& current = x.add(1, "Expression", "[Fee] & \" EUR\"", Variant{}, {1});
    Element& ahead = x.add(2, "Expression", "[Later]", Variant{}, {0});
    Element& last0 = x.add(0, "Field", "LastName", variant::RString("Muster"), {0});
    Element& last1 = x.add(0, "Field", "LastName", variant::RString("Muster"), {1});
    x.answer(false,
             Json({{"Records",
                    {{{"Expressions", {{"[Age]>10", false}, {"[Age]>0", true}}},
                      {"EntryFees", {{{"ID", 3}, {"Name", "Run"}, {"Fee", 25}}}},
                      {"HasDuplicate", true}},
                     {{"Expressions", {{"[Fee] & \" EUR\"", "{de:x|en:<b>25 EUR</b><script>alert(1)</script>}"}}},
                      {"HasDuplicate", false}}}}})
                 .dump());
    auto h = x.handler();
    lib::testsupport::CapturedLog log(lib::log::Level::Info);
    ASSERT_FALSE(internal::qelRequest(*h, x.resp, x.tr.get(), false));
    // The organiser learns of the refused duplicate too: one line, the registration's first person.
    EXPECT_EQ(log.sink->Count("registered already"), 1u) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("participant 1 of the registration")) << log.sink->Text();
    EXPECT_EQ(x.expressions(),
              (std::vector<std::vector<std::string>>{{"[Age]>10", "[Age]<99", "[Age]>0"}, {"[Fee] & \" EUR\""}}));
    // False shows its message in the language, a missing result the standard text.
    EXPECT_EQ(ruled.Errors, (std::vector<std::string>{"too young", "rule failed"}));
    EXPECT_TRUE(later.Errors.empty());  // the current page is not checked yet
    EXPECT_EQ(Json::parse(current.ShowValue.text), "<b>25 EUR</b>");
    EXPECT_TRUE(ahead.ShowValue.IsEmpty());
    EXPECT_EQ(last0.Errors, std::vector<std::string>{"duplicate"});
    EXPECT_TRUE(last1.Errors.empty());
    ASSERT_EQ(x.resp.entryFees.size(), 2u);
    ASSERT_EQ(x.resp.entryFees[0].size(), 1u);
    EXPECT_EQ(x.resp.entryFees[0][0].Name, "Run");
    EXPECT_TRUE(x.resp.entryFees[1].empty());

    // Without CheckDuplicate the answer's flag is ignored.
    Exchange y;
    y.add(0, "Field", "LastName", variant::RString("Muster"), {0});
    y.answer(false, R"({"Records":[{"HasDuplicate":true}]})");
    auto hy = y.handler();
    ASSERT_FALSE(internal::qelRequest(*hy, y.resp, y.tr.get(), false));
    EXPECT_TRUE(y.resp.Steps[0].Elements[0].Errors.empty());
}

TEST(RegistrationJob, SameValueTwiceInTheRegistration) {
    Exchange x;
    x.resp.Lines = 3;
    Element& a = x.add(0, "Field", "Email", variant::RString("a@b.c"), {0}, "REG");
    Element& b = x.add(0, "Field", "Email", variant::RString("other"), {1}, "REG");
    Element& c = x.add(0, "Field", "Email", variant::RString("a@b.c"), {2}, "REG");
    Element& empty = x.add(0, "Field", "Email", variant::RString(""), {2}, "REG");
    x.answer(false, R"({"Records":[{},{},{}]})");
    auto h = x.handler();
    ASSERT_FALSE(internal::qelRequest(*h, x.resp, x.tr.get(), false));
    EXPECT_TRUE(a.Errors.empty());
    EXPECT_TRUE(b.Errors.empty());
    EXPECT_EQ(c.Errors, std::vector<std::string>{"twice"});
    EXPECT_TRUE(empty.Errors.empty());
    EXPECT_EQ(x.expressions(), (std::vector<std::vector<std::string>>{{}, {}, {}}));  // nothing for the server
}

TEST(RegistrationJob, FailedJobEndsTheExchange) {
    Exchange x;
    x.add(0, "Field", "Email", variant::RString("a@b.c"), {0}, "GLOBAL");
    x.answer(false, R"({"error":"no regID given"})", -500);
    auto h = x.handler();
    auto err = internal::qelRequest(*h, x.resp, x.tr.get(), false);
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("no regID given"), std::string::npos) << err.Text();
}

TEST(RegistrationJob, StoredDataOnlySendsNoRecords) {
    Exchange x;
    x.resp.Lines = 2;
    x.add(0, "Field", "Lastname", variant::RString("x"), {0, 1});
    x.answer(false, R"({"Records":[{"Expressions":{"[A]":5}},{"Expressions":{"[A]":6}}]})");
    std::vector<std::vector<expressionCheck>> checks(2);
    std::vector<Variant> got;
    for (auto& l : checks) {
        l.push_back({"[A]", [&](const Variant& v) { got.push_back(v); }});
        l.push_back({"[A]", [&](const Variant& v) { got.push_back(v); }});
    }
    auto h = x.handler();
    auto r = internal::doExpressionChecks(*h, x.resp, checks, x.tr.get(), true);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->size(), 2u);
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[1].toInt(), 5);  // one result serves both checks of the line
    EXPECT_EQ(got[3].toInt(), 6);
    auto jobs = x.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    for (const auto& rec : jobs[0].second["Records"]) {
        EXPECT_TRUE(rec["Record"].is_null());
        EXPECT_EQ(rec["Expressions"], Json({"[A]", "[A]"}));
    }
}

TEST(SaveJob, ConfirmsTheSavedParticipants) {
    struct Case {
        std::string name;
        bool testMode;
        std::string wantToken;
    };
    for (const auto& c : std::vector<Case>{{"with payment", false, "PT-1"}, {"test mode", true, ""}}) {
        SCOPED_TRACE(c.name);
        Exchange x;
        x.form.Confirmation.Expression = "<p>Thanks</p>";
        x.resp.paymentToken = "PT-1";
        x.resp.State = RegState{.DataToken = "0123456789abcdef0123456789abcdef"};
        x.answer(true, R"({"Records":[{"Expressions":{"ID":41}},{"Expressions":{"ID":42}}],"PaymentTerms":null})");
        const std::vector<VariantMap> records = {VariantMap{{"Lastname", variant::RString("A")}},
                                                 VariantMap{{"Lastname", variant::RString("B")}}};
        auto h = x.handler();
        ASSERT_FALSE(internal::save(*h, x.resp, records, x.tr.get(), c.testMode));
        EXPECT_EQ(x.resp.Confirmation.IDs, (std::vector<std::int64_t>{41, 42}));
        EXPECT_EQ(x.resp.Confirmation.Text, "<p>Thanks</p>");
        EXPECT_EQ(x.resp.StepIndex, 3);
        auto jobs = x.jobs();
        ASSERT_EQ(jobs.size(), 1u);
        EXPECT_EQ(jobs[0].first.at("save"), "1");
        const Json& body = jobs[0].second;
        EXPECT_EQ(body["PaymentToken"], c.wantToken);
        EXPECT_EQ(body["DataToken"], "0123456789abcdef0123456789abcdef");
        EXPECT_EQ(body["RegName"], "Spring");
        ASSERT_EQ(body["Records"].size(), 2u);
        EXPECT_EQ(body["Records"][1]["Record"]["Lastname"], "B");
        EXPECT_EQ(body["Records"][1]["Expressions"], Json({"ID"}));
        EXPECT_EQ(body["Records"][1]["PID"], 0);
    }
}

TEST(SaveJob, NothingSavedIsNoConfirmation) {
    struct Case {
        std::string name, body;
        std::int64_t code;
        std::string message;
    };
    for (const auto& c : std::vector<Case>{
             {"error answer", R"({"error":"timeout"})", -500, "timeout"},
             {"answer without records", R"({"Records":[]})", 1, "without participants"},
             {"null records", R"({"Records":null})", 1, "without participants"},
             {"answer that does not decode", R"({"Records":7})", 1, ""},
         }) {
        SCOPED_TRACE(c.name);
        Exchange x;
        x.answer(true, c.body, c.code);
        auto h = x.handler();
        auto err = internal::save(*h, x.resp, {VariantMap{}}, x.tr.get(), false);
        ASSERT_TRUE(err);
        EXPECT_NE(err.Text().find(c.message), std::string::npos) << err.Text();
        EXPECT_TRUE(x.resp.Confirmation.IDs.empty());
        EXPECT_EQ(x.resp.StepIndex, 1);  // the form stays where it was, to be sent again
    }
}

TEST(SaveJob, FailedAfterSaveStepIsShownAndReported) {
    std::mutex mu;
    std::vector<std::string> bodies;
    testserver::LoopbackHTTPServer main([&](const testserver::Request& r) {
        std::lock_guard lock(mu);
        bodies.push_back(r.body);
        return testserver::Response(200, "application/json", "{}");
    });
    Exchange x;
    auto h = x.handler();
    h->crmSystemAPIKey = "crm-key";
    h->mainService = [&](std::string key) {
        return data::base::mainapi::NewAPI(
            {data::base::genapi::WithServer(main.URL()), data::base::genapi::WithToken("Key " + key)});
    };
    internal::afterSaveFailed(*h, x.resp, 41, errors::New("mail failed"));
    EXPECT_EQ(x.resp.Confirmation.Errors, std::vector<std::string>{"mail failed"});
    for (int i = 0; i < 500; ++i) {
        {
            std::lock_guard lock(mu);
            if (!bodies.empty()) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mu);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("ID 41"), std::string::npos) << bodies[0];
    EXPECT_NE(bodies[0].find("mail failed"), std::string::npos);
}

std::string labels(const Element& e) {
    std::string out;
    for (const auto& o : e.Field->Values) out += (out.empty() ? "" : "|") + o.Label + (o.SoldOut ? "*" : "");
    return out;
}

TEST(ShowIf, ModesOverThreeLines) {
    struct Case {
        std::int64_t mode;
        std::vector<bool> results;  // per line; false is sent as a missing result on line 2
        bool shown;
    };
    for (const auto& c : std::vector<Case>{{1, {false, true, false}, true},
                                           {1, {false, false, false}, false},
                                           {2, {false, true, false}, false},
                                           {2, {true, true, true}, true},
                                           {0, {false, true, false}, false},
                                           {0, {true, false, false}, true},
                                           {5, {true, false, false}, true}}) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " shown " << c.shown);
        Exchange x;
        x.resp.Lines = 3;
        Element& box = x.add(0, "Box", "", Variant{}, {0, 1, 2});
        const_cast<reg::Element*>(box.source)->ShowIf = "[Age]>10";
        const_cast<reg::Element*>(box.source)->ShowIfMode = c.mode;
        box.Children.push_back(Element{.ID = "child", .Type = "Text"});
        x.add(0, "Field", "Lastname", variant::RString("x"), {0, 1, 2});
        Json records = Json::array();
        for (std::size_t i = 0; i < 3; ++i) {
            records.push_back(i == 2 && !c.results[i] ? Json::object()
                                                      : Json{{"Expressions", {{"[Age]>10", c.results[i]}}}});
        }
        x.answer(false, Json{{"Records", records}}.dump());
        auto h = x.handler();
        ASSERT_FALSE(internal::checkShowIfs(*h, x.resp, x.tr.get()));
        const auto& page = x.resp.Steps[0].Elements;
        ASSERT_EQ(page.size(), c.shown ? 2u : 1u);
        EXPECT_EQ(page.back().Type, "Field");  // the other element stays in place
        const std::size_t sent = c.mode == 1 || c.mode == 2 ? 3 : 1;
        auto exprs = x.expressions();
        std::size_t n = 0;
        for (const auto& l : exprs) n += l.size();
        EXPECT_EQ(n, sent);
    }
}

TEST(ShowIf, OptionsConditionsAndCapacities) {
    struct Case {
        std::string name;
        int withProgress, withoutProgress;
        bool soldOut;
    };
    for (const auto& c : std::vector<Case>{{"99 and one in progress", 100, 99, false},
                                           {"100 participants", 100, 100, true},
                                           {"99 and two in progress", 101, 99, true}}) {
        SCOPED_TRACE(c.name);
        Exchange x;
        Element& e = x.add(0, "Field", "Contest", variant::RInt(3), {0});
        x.option(e, variant::RInt(3), "Run", "", 100);
        x.option(e, variant::RString("a\"b"), "Walk", "", 5);
        x.option(e, variant::RInt(4), "Kids", "[Age]<14");
        const std::string runAll = R"x(DCountValue("[Contest]"; 3; ""; true))x";
        const std::string runSaved = R"x(DCountValue("[Contest]"; 3))x";
        x.answer(
            false,
            Json{{"Records", {{{"Expressions", {{runAll, c.withProgress}, {runSaved, c.withoutProgress}}}}}}}.dump());
        auto h = x.handler();
        ASSERT_FALSE(internal::checkShowIfs(*h, x.resp, x.tr.get()));
        EXPECT_EQ(labels(e), c.soldOut ? "Run*|Walk" : "Run|Walk");
        EXPECT_EQ(
            x.expressions(),
            (std::vector<std::vector<std::string>>{{runAll, runSaved, R"x(DCountValue("[Contest]"; "a""b"; ""; true))x",
                                                    R"x(DCountValue("[Contest]"; "a""b"))x", "[Age]<14"}}));
    }

    // The stored choice of a change is exempt from its condition and its capacity.
    Exchange x;
    x.resp.changeData = {VariantMap{{"ID", variant::RInt(17)}, {"Contest", variant::RInt(4)}}};
    Element& e = x.add(0, "Field", "Contest", variant::RInt(4), {0});
    x.option(e, variant::RInt(3), "Run", "[Age]>18");
    x.option(e, variant::RInt(4), "Kids", "[Age]<14", 1);
    x.answer(false, R"({"Records":[{}]})");
    auto h = x.handler();
    ASSERT_FALSE(internal::checkShowIfs(*h, x.resp, x.tr.get()));
    EXPECT_EQ(labels(e), "Kids");
    EXPECT_EQ(x.expressions(), (std::vector<std::vector<std::string>>{{"[Age]>18"}}));
}

TEST(ShowIf, ConditionsMarkFieldsOfTheCurrentPage) {
    Exchange x;
    x.resp.StepIndex = 1;
    Element& before = x.add(0, "Field", "Contest", Variant{}, {0});
    Element& here = x.add(1, "Field", "contest", Variant{}, {0});
    Element& other = x.add(1, "Field", "Age", Variant{}, {0});
    Element& age = x.add(2, "Field", "Age", Variant{}, {0});
    Element& cond = x.add(1, "Text", "", Variant{}, {0});
    const_cast<reg::Element*>(cond.source)->ShowIf = "[[Contest]]=1 AND []";
    Element& later = x.add(2, "Text", "", Variant{}, {0});
    const_cast<reg::Element*>(later.source)->ShowIf = "[Age]>1";
    x.answer(false, R"({"Records":[{"Expressions":{"[[Contest]]=1 AND []":true,"[Age]>1":true}}]})");
    auto h = x.handler();
    ASSERT_FALSE(internal::checkShowIfs(*h, x.resp, x.tr.get()));
    EXPECT_TRUE(here.Field->ForceUpdate);
    EXPECT_FALSE(before.Field->ForceUpdate);
    EXPECT_FALSE(other.Field->ForceUpdate);  // a later page's condition marks nothing
    EXPECT_FALSE(age.Field->ForceUpdate);
    EXPECT_EQ(x.resp.Steps[1].Elements.size(), 3u);
}

TEST(ShowIf, StoredDataOfAChange) {
    Exchange x;
    Element& e = x.add(0, "Text", "", Variant{}, {0});
    const_cast<reg::Element*>(e.source)->ShowIfCurr = "[Paid]=0";
    x.add(0, "Field", "Lastname", variant::RString("x"), {0});
    x.answer(false, R"({"Records":[{"Expressions":{"[Paid]=0":false}}]})");
    auto h = x.handler();
    ASSERT_FALSE(internal::checkInitialShowIfs(*h, x.resp, x.tr.get()));
    EXPECT_TRUE(x.jobs().empty());  // no change: nothing to ask
    x.resp.changeData = {VariantMap{{"ID", variant::RInt(17)}}};
    ASSERT_FALSE(internal::checkInitialShowIfs(*h, x.resp, x.tr.get()));
    ASSERT_EQ(x.resp.Steps[0].Elements.size(), 1u);
    auto jobs = x.jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(jobs[0].second["Records"][0]["Record"].is_null());
    EXPECT_EQ(jobs[0].second["Records"][0]["PID"], 17);
}

TEST(ShowValues, ValuesOfEarlierFields) {
    Exchange x;
    x.resp.DateFormat = "dd.mm.yyyy";
    Element& early = x.add(0, "Value", "Contest", Variant{}, {0});
    Element& contest = x.add(0, "Field", "Contest", variant::RInt(3), {0});
    x.option(contest, variant::RInt(3), "Run", "");
    contest.Field->ControlType = "dropdown";
    x.add(0, "Field", "Paid", variant::RBool(true), {0});
    x.add(0, "Field", "Nation", variant::RInt(999), {0}).Field->ControlType = "country";  // no such country
    x.add(0, "Field", "Born", variant::RDate(eventmodel::date::New(2001, 2, 3)), {0});
    struct Case {
        std::string name, shown, controlType;
    };
    std::vector<Element*> values;
    const std::vector<Case> cases = {{"Contest", R"("Run")", "dropdown"},
                                     {"Paid", R"("yes")", "textfield"},
                                     {"Nation", R"("")", "country"},
                                     {"Born", R"("03.02.2001")", "textfield"},
                                     {"Missing", "null", ""}};
    for (const auto& c : cases) values.push_back(&x.add(1, "Value", c.name, Variant{}, {0}));
    x.add(1, "EntryFees", "", Variant{}, {0});
    x.resp.entryFees = {{EntryFeeItem{.ID = 1, .Name = "Run", .Fee = eventmodel::decimal::FromInt(25)}}};
    x.tr = eventtest::NewTranslation("en", {{"GEN_YES", "yes"}, {"GEN_NO", "no"}});
    auto h = x.handler();
    ASSERT_FALSE(internal::setShowValues(*h, x.resp, x.tr.get()));
    EXPECT_EQ(early.ShowValue.text, "");  // nothing before it on its line
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(values[i]->ShowValue.text, cases[i].shown);
        EXPECT_EQ(values[i]->ShowValueControlType, cases[i].controlType);
    }
    const auto fees = Json::parse(x.resp.Steps[1].Elements.back().ShowValue.text);
    EXPECT_EQ(fees["Fees"][0]["Name"], "Run");
}

TEST(AdditionalValues, ComputedInTheWebServer) {
    Exchange x;
    x.form.Type = "group";
    x.form.Contest = 2;
    x.form.AdditionalValues = std::vector<reg::AdditionalValue>{
        {.FieldName = "Source", .Source = "Value", .Value = "web"},
        {.FieldName = "Club", .Source = "URLParam", .Value = "club"},
        {.FieldName = "Ref", .Source = "URLParam", .Value = "ref"},
        {.FieldName = "Lang", .Source = "Language"},
        {.FieldName = "Form", .Source = "RegistrationName"},
        {.FieldName = "Size", .Source = "GroupRegCount"},
        {.FieldName = "Source", .Source = "URL"},
        {.FieldName = "Contest", .Source = "Value", .Value = "9"},
    };
    x.resp.Lines = 3;
    x.add(0, "Field", "Lastname", variant::RString("x"), {0, 1, 2});
    auto h = x.handler();
    const std::string url = "https://127.0.0.1/reg?club=A&club=B";
    ASSERT_FALSE(internal::addAdditionalValues(*h, x.resp, {0, 1, 2}, url, x.tr.get()));
    ASSERT_EQ(x.resp.addValues.size(), 3u);
    for (const auto& m : x.resp.addValues) {
        EXPECT_EQ(m.at("Source").toString(), url);  // the later definition wins
        EXPECT_EQ(m.at("Club").toString(), "A");
        EXPECT_EQ(m.at("Ref").getType(), variant::kTypeString);
        EXPECT_EQ(m.at("Ref").toString(), "");
        EXPECT_EQ(m.at("Lang").toString(), "en");
        EXPECT_EQ(m.at("Form").toString(), "Spring");
        EXPECT_EQ(m.at("Size").toInt(), 3);
        EXPECT_EQ(m.at("Contest").getType(), variant::kTypeInt);
        EXPECT_EQ(m.at("Contest").toInt(), 2);
    }
    EXPECT_TRUE(x.jobs().empty());

    struct Case {
        std::string name;
        std::function<void(Registration&)> form;
        std::string url;
        std::function<void(const std::vector<VariantMap>&)> check;
        std::int64_t code = 0;
    };
    const std::vector<Case> cases = {
        {"contest alone",
         [](Registration& f) {
             f.Contest = 4;
             f.AdditionalValues.reset();
         },
         "",
         [](const auto& v) {
             ASSERT_EQ(v.size(), 1u);
             EXPECT_EQ(v[0].size(), 1u);
             EXPECT_EQ(v[0].at("Contest").toInt(), 4);
         }},
        {"nothing at all", [](Registration& f) { f.AdditionalValues.reset(); }, "",
         [](const auto& v) { EXPECT_TRUE(v.empty()); }},
        {"single form has no group size",
         [](Registration& f) {
             f.AdditionalValues = std::vector<reg::AdditionalValue>{{.FieldName = "Size", .Source = "GroupRegCount"}};
         },
         "",
         [](const auto& v) {
             ASSERT_EQ(v.size(), 1u);
             EXPECT_EQ(v[0].at("Size").toInt(), 0);
         }},
        {"address that does not parse",
         [](Registration& f) {
             f.AdditionalValues =
                 std::vector<reg::AdditionalValue>{{.FieldName = "Club", .Source = "URLParam", .Value = "club"}};
         },
         "https://127.0.0.1/a b?club=A",
         [](const auto& v) {
             ASSERT_EQ(v.size(), 1u);
             EXPECT_FALSE(v[0].contains("Club"));
         }},
        {"source in another case",
         [](Registration& f) {
             f.AdditionalValues = std::vector<reg::AdditionalValue>{{.FieldName = "U", .Source = "url"}};
         },
         "", nullptr, 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Exchange y;
        y.form.Type = "single";
        c.form(y.form);
        y.add(0, "Field", "Lastname", variant::RString("x"), {0});
        auto hy = y.handler();
        auto err = internal::addAdditionalValues(*hy, y.resp, {0}, c.url, y.tr.get());
        if (c.code) {
            ASSERT_TRUE(err);
            EXPECT_EQ(errors::No(err), c.code);
            EXPECT_EQ(err.Text(), "unknown additional value source url");
            continue;
        }
        ASSERT_FALSE(err) << err.Text();
        c.check(y.resp.addValues);
    }
}

TEST(AdditionalValues, ComputedOnTheEventServer) {
    const std::string maxp1 = R"x(val(DMax("[Bib]"))+1)x";
    const std::string maxp1c = R"x(val(DMax("[RegNo]"; "[Contest]=" & [Contest]))+1)x";
    for (bool change : {false, true}) {
        SCOPED_TRACE(change ? "change" : "new");
        Exchange x;
        x.form.Type = change ? "change_group" : "group";
        x.form.Contest = 3;
        x.form.AdditionalValues = std::vector<reg::AdditionalValue>{
            {.FieldName = "Bib", .Source = "MaxP1"},
            {.FieldName = "No", .Source = "MaxP1Contest", .Value = "RegNo"},
            {.FieldName = "Team", .Source = "Value", .Value = "T", .Filter = "[Age]>18"},
            {.FieldName = "Mark", .Source = "Value", .Value = "M", .FilterInitial = "[Paid]=0"},
        };
        x.resp.Lines = 2;
        if (change) x.resp.changeData = {VariantMap{{"ID", variant::RInt(17)}}};
        x.add(0, "Field", "Lastname", variant::RString("x"), {0, 1});
        x.answer(false, Json{{"Records",
                              {{{"Expressions", {{maxp1, 5}, {maxp1c, 8}, {"[Age]>18", true}}}},
                               {{"Expressions", {{maxp1, 6}, {"[Age]>18", false}}}}}}}
                            .dump());
        if (change) {
            x.ev.AnswerData("registration/request2", "[Paid]=0\"]",
                            {.Code = 1, .Body = R"({"Records":[{"Expressions":{"[Paid]=0":false}}]})"});
        }
        auto h = x.handler();
        ASSERT_FALSE(internal::addAdditionalValues(*h, x.resp, {0, 1}, "", x.tr.get()));
        auto jobs = x.jobs();
        ASSERT_EQ(jobs.size(), change ? 2u : 1u);
        if (change) {
            EXPECT_TRUE(jobs[0].second["Records"][0]["Record"].is_null());
            EXPECT_EQ(jobs[0].second["Records"][0]["PID"], 17);
            EXPECT_EQ(jobs[0].second["Records"][0]["Expressions"], Json({"[Paid]=0"}));
        }
        const Json& body = jobs.back().second;
        EXPECT_EQ(body["Records"][1]["Expressions"], Json({maxp1, maxp1c, "[Age]>18"}));
        EXPECT_EQ(body["Records"][1]["Record"]["Contest"], 3);
        ASSERT_EQ(x.resp.addValues.size(), 2u);
        const auto& a = x.resp.addValues;
        EXPECT_EQ(a[0].at("Bib").toInt(), 5);
        EXPECT_EQ(a[0].at("No").toInt(), 8);
        EXPECT_EQ(a[0].at("Team").toString(), "T");
        EXPECT_EQ(a[1].at("Bib").toInt(), 6);
        EXPECT_EQ(a[1].at("No").getType(), variant::kTypeEmpty);  // missing result
        EXPECT_FALSE(a[1].contains("Team"));
        EXPECT_EQ(a[0].contains("Mark"), !change);  // the stored participant fails the initial filter
        EXPECT_TRUE(a[1].contains("Mark"));         // a new line has no stored participant
        EXPECT_EQ(a[1].at("Contest").toInt(), 3);
    }
}

}  // namespace
}  // namespace tavro::event::registrations::reghandler
