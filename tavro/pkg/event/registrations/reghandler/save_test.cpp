#include <gtest/gtest.h>

#include <chrono>
#include <list>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "data/base/mainapi/mainapi.h"
#include "lib/helpers/testserver/testserver.h"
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
    std::shared_ptr<const Translation> tr = eventtest::NewTranslation(
        "en", {{"REG_MSG23", "taken"}, {"REG_MSG24", "twice"}, {"REGISTRATION_FORM_ERROR6", "rule failed"},
               {"REGISTRATION_FORM_ERROR10", "duplicate"}});
    Registration form;
    std::list<reg::Element> stored;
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
            out.push_back(r["Expressions"].is_null() ? std::vector<std::string>{} : r["Expressions"].get<std::vector<std::string>>());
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
        bool contestField;  // a "Contest" field on line 1 with 7
        std::vector<std::vector<std::string>> want;  // per record
    };
    const std::vector<Case> cases = {
        {"global, new line, quote doubled", "GLOBAL", {0}, {}, 0, false,
         {{R"x(DCountValue("[Email]"; "a""b"; "([ID]=0 OR [ID]<>0)"; true))x"}, {}}},
        {"global, shared field: first line only", "GLOBAL", {0, 1}, {VariantMap{{"ID", variant::RInt(17)}}}, 0, false,
         {{R"x(DCountValue("[Email]"; "a""b"; "([ID]=0 OR [ID]<>17)"; true))x"}, {}}},
        {"contest, shared field: every line, field, form or stored contest", "CONTEST", {0, 1},
         {VariantMap{{"ID", variant::RInt(17)}, {"Contest", variant::RInt(4)}}}, 0, true,
         {{R"x(DCountValue("[Email]"; "a""b"; "[Contest]=4 AND ([ID]=0 OR [ID]<>17)"; true))x"},
          {R"x(DCountValue("[Email]"; "a""b"; "[Contest]=7 AND ([ID]=0 OR [ID]<>0)"; true))x"}}},
        {"contest of the form beats the stored one", "CONTEST", {0}, {VariantMap{{"Contest", variant::RInt(4)}}}, 2, false,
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
        EXPECT_EQ(jobs[0].second["Records"][0]["PID"], c.changeData.empty() ? 0 : c.changeData[0].contains("ID") ? 17 : 0);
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
                           {{.Rule = "[Age]>10", .Msg = "{de:zu jung|en:too young}"}, {.Rule = "[Age]<99", .Msg = ""},
                            {.Rule = "[Age]>0", .Msg = "never"}});
    Element& later = x.add(1, "Field", "Code", variant::RString("x"), {0}, "", {{.Rule = "false", .Msg = "not yet"}});
    Element& current = x.add(1, "Expression", "[Fee] & \" EUR\"", Variant{}, {1});
    Element& ahead = x.add(2, "Expression", "[Later]", Variant{}, {0});
    Element& last0 = x.add(0, "Field", "LastName", variant::RString("Muster"), {0});
    Element& last1 = x.add(0, "Field", "LastName", variant::RString("Muster"), {1});
    x.answer(false, Json({{"Records",
                           {{{"Expressions", {{"[Age]>10", false}, {"[Age]>0", true}}},
                             {"EntryFees", {{{"ID", 3}, {"Name", "Run"}, {"Fee", 25}}}},
                             {"HasDuplicate", true}},
                            {{"Expressions", {{"[Fee] & \" EUR\"", "{de:x|en:<b>25 EUR</b><script>alert(1)</script>}"}}},
                             {"HasDuplicate", false}}}}})
                         .dump());
    auto h = x.handler();
    ASSERT_FALSE(internal::qelRequest(*h, x.resp, x.tr.get(), false));
    EXPECT_EQ(x.expressions(), (std::vector<std::vector<std::string>>{{"[Age]>10", "[Age]<99", "[Age]>0"},
                                                                       {"[Fee] & \" EUR\""}}));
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
        return data::base::mainapi::NewAPI({data::base::genapi::WithServer(main.URL()), data::base::genapi::WithToken("Key " + key)});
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

}  // namespace
}  // namespace tavro::event::registrations::reghandler
