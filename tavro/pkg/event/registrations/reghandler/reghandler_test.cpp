#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "data/base/mainapi/mainapi.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/zvbase/payapi/payapi.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler {
namespace {

namespace reg = eventmodel::registration;
namespace variant = eventmodel::variant;
namespace zone = eventmodel::zone;
namespace testserver = lib::helpers::testserver;
using eventmodel::datetime::DateTime;

constexpr std::string_view kTestKey = "abcdefghijklmnopqrstuvwxyz012345";

reg::Element textField(std::int64_t id, std::string name, std::int64_t mandatory = 1) {
    reg::Element e{.Type = "Field", .Label = name, .Enabled = true};
    e.Field = reg::Field{.Name = std::move(name), .ControlType = "textfield", .Mandatory = mandatory};
    e.ID = id;
    return e;
}

reg::Step page(std::int64_t id, std::vector<reg::Element> elements, bool enabled = true, std::string title = "") {
    reg::Step s{.ID = id, .Title = title.empty() ? "Page" + std::to_string(id) : title, .Enabled = enabled};
    s.Elements = std::move(elements);
    return s;
}

Registration singleForm() {
    Registration f;
    f.Name = "Main";
    f.Title = "{de:Anmeldung|en:Entry}";
    f.Enabled = true;
    f.Type = "single";
    f.TestModeKey = std::string(kTestKey);
    f.CSS = "p { color: red }";
    f.Steps = std::vector<reg::Step>{page(1, {textField(1, "Lastname")}), page(2, {textField(2, "Firstname")})};
    f.Confirmation.Title = "Done";
    return f;
}

Registration groupForm() {
    Registration f = singleForm();
    f.Type = "group";
    f.GroupMin = 1;
    f.GroupDefault = 3;
    f.GroupInc = 1;
    f.GroupMax = 0;
    return f;
}

// One event, its client and a handler factory with a fixed clock.
struct Fixture {
    eventtest::Event ev;
    std::shared_ptr<const Translation> tr = eventtest::NewTranslation("en", {{"REGISTRATION_FORM_BTNNEXT", "Next"},
                                                                             {"REGISTRATION_FORM_BTNFINISH", "Finish"},
                                                                             {"REGISTRATION_FORM_NAV_PAY1", "Method"},
                                                                             {"REGISTRATION_FORM_NAV_PAY2", "Pay"}});
    zone::Time clock = zone::Time::FromUnix(1'750'000'000);

    // The registration job answers one participant with ID 1 unless a test scripts it.
    Fixture() {
        SetDataTokenSecret("test secret");
        ev.AnswerData("registration/request2", "", {.Code = 1, .Body = R"({"Records":[{"Expressions":{"ID":1}}]})"});
    }

    std::shared_ptr<Handler> handler(Registration f) {
        auto h = NewHandler(std::make_shared<const Registration>(std::move(f)), ev.Client(), nullptr, nullptr, nullptr,
                            nullptr, "17", nullptr, "");
        h->clock = [this] { return clock; };
        return h;
    }
    errors::Result<std::unique_ptr<Response>> run(Registration f, reghandler::Request req,
                                                  std::string_view token = "") {
        return handler(std::move(f))->Request(tr, token, std::move(req));
    }
};

DateTime at(std::int64_t unix) { return DateTime(zone::Time::FromUnix(unix), true); }

TEST(RegHandler, Availability) {
    Fixture fx;
    const std::int64_t now = 1'750'000'000;
    struct Case {
        std::string name;
        std::function<void(Registration&)> form;
        std::string testKey;
        std::int64_t code;
        std::string message;  // prefix
    };
    const std::vector<Case> cases = {
        {"open", [](Registration&) {}, "", 0, ""},
        {"disabled", [](Registration& f) { f.Enabled = false; }, "", 400, "registration not enabled"},
        {"disabled with test key", [](Registration& f) { f.Enabled = false; }, std::string(kTestKey), 400,
         "registration not enabled"},
        {"wrong test key on an open form", [](Registration&) {}, "wrong", 404, "testKey invalid"},
        {"not yet open", [&](Registration& f) { f.EnabledFrom = at(now + 3600); }, "", 400, "registration opens "},
        {"organiser's text",
         [&](Registration& f) {
             f.EnabledFrom = at(now + 3600);
             f.ErrorMessages.BeforRegStart = "{de:Bald|en:<b>Soon</b><script>x()</script>}";
         },
         "", 400, "CUSTOMERROR:<b>Soon</b>"},
        {"closed", [&](Registration& f) { f.EnabledTo = at(now - 1); }, "", 400, "registration closed"},
        {"test key skips the window", [&](Registration& f) { f.EnabledTo = at(now - 1); }, std::string(kTestKey), 0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Registration f = singleForm();
        c.form(f);
        auto r = fx.run(f, {.TestKey = c.testKey});
        if (c.code == 0) {
            ASSERT_TRUE(r) << r.error().Text();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(errors::No(r.error()), c.code);
        EXPECT_TRUE(r.error().Text().starts_with(c.message)) << r.error().Text();
        EXPECT_EQ(r.error().Text().find("script"), std::string::npos);
    }
}

TEST(RegHandler, FirstExchangeOfASingleForm) {
    Fixture fx;
    fx.ev.SetSetting("EventCurrency", variant::RString("EUR"));
    fx.ev.SetSetting("EventCountry", variant::RInt(276));
    Registration f = singleForm();
    f.Steps->push_back(page(3, {textField(3, "City")}, false));
    auto r = fx.run(f, {});
    ASSERT_TRUE(r) << r.error().Text();
    const Response& resp = **r;
    EXPECT_EQ(resp.StepIndex, 0);
    EXPECT_EQ(resp.Lines, 0);
    EXPECT_EQ(resp.Title, "Entry");
    EXPECT_EQ(resp.Currency, "EUR");
    EXPECT_EQ(resp.CSS.find(".ZVReg"), 0u) << resp.CSS;
    ASSERT_EQ(resp.RegID.size(), kRegIDLength);
    EXPECT_EQ(resp.RegID.find_first_not_of(kRegIDCharset), std::string::npos);
    ASSERT_EQ(resp.Steps.size(), 2u);
    EXPECT_EQ(resp.Steps[0].ID, "1");
    EXPECT_TRUE(resp.Steps[0].HideBackButton);
    EXPECT_FALSE(resp.Steps[1].HideBackButton);
    EXPECT_EQ(resp.Steps[0].CSSClass, "ZVReg_Page_Page1");
    EXPECT_EQ(resp.Steps[0].ButtonText, "Next");
    EXPECT_EQ(resp.Steps[1].ButtonText, "Finish");

    const std::string json = EncodeResponse(resp);
    for (const char* key :
         {"\"Name\"", "\"Title\"", "\"StepIndex\"", "\"Lines\"", "\"Steps\"", "\"Confirmation\"", "\"CSS\"",
          "\"CheckSex\"", "\"ProposeGender\"", "\"DateFormat\"", "\"Currency\"", "\"AreaCode\"", "\"State\":null",
          "\"RegID\"", "\"Redirect\":{}", "\"RecordIndexes\":[0]"}) {
        EXPECT_NE(json.find(key), std::string::npos) << key;
    }
    EXPECT_EQ(json.find("valueSetByUser"), std::string::npos);
}

TEST(RegHandler, PagesOfOnlinePaymentAndAHiddenFirstPage) {
    Fixture fx;
    Registration f = singleForm();
    f.OnlinePayment = true;
    f.OnlinePaymentButtonText = "Pay now";
    (*f.Steps)[0].Enabled = false;
    f.Steps->push_back(page(3, {textField(3, "City")}, true, "{de:Ort|en:Town}"));
    auto r = fx.run(f, {});
    ASSERT_TRUE(r) << r.error().Text();
    const auto& steps = (*r)->Steps;
    ASSERT_EQ(steps.size(), 4u);
    for (const auto& s : steps) EXPECT_FALSE(s.HideBackButton) << s.ID;
    EXPECT_EQ(steps[1].CSSClass, "ZVReg_Page_3");  // a multi-language title gives the position
    EXPECT_EQ(steps[2].ID, "Pay1");
    EXPECT_TRUE(steps[2].HideNextButton);
    EXPECT_EQ(steps[2].CSSClass, "ZVReg_Page_PaymentMethod");
    EXPECT_EQ(steps[3].ID, "Pay2");
    EXPECT_EQ(steps[3].ButtonText, "Pay now");

    Registration none = singleForm();
    for (auto& s : *none.Steps) s.Enabled = false;
    auto empty = fx.run(none, {});
    ASSERT_FALSE(empty);
    EXPECT_EQ(errors::No(empty.error()), 422);
}

TEST(RegHandler, TestDateMovesTheMomentOfThePages) {
    Fixture fx;
    Registration f = singleForm();
    (*f.Steps)[1].EnabledFrom = at(1'750'000'000 + 86400);  // page 2 opens tomorrow
    auto today = fx.run(f, {});
    ASSERT_TRUE(today) << today.error().Text();
    EXPECT_EQ((*today)->Steps.size(), 1u);
    auto tomorrow = fx.run(f, {.TestKey = std::string(kTestKey), .TestDate = at(1'750'000'000 + 2 * 86400)});
    ASSERT_TRUE(tomorrow) << tomorrow.error().Text();
    EXPECT_EQ((*tomorrow)->Steps.size(), 2u);
    // The test date does not open the form itself: that needs the test key, which skips the window.
    f.EnabledFrom = at(1'750'000'000 + 86400);
    auto closed = fx.run(f, {.TestDate = at(1'750'000'000 + 2 * 86400)});
    ASSERT_FALSE(closed);
    EXPECT_TRUE(closed.error().Text().starts_with("registration opens ")) << closed.error().Text();
}

TEST(RegHandler, Limits) {
    struct Case {
        std::int64_t participants, dummies;
        std::string regFull, message;
    };
    for (const auto& c : std::vector<Case>{{4, 0, "", ""},
                                           {5, 0, "", "registration limit reached"},
                                           {5, 0, "<p>Full</p>", "CUSTOMERROR:<p>Full</p>"},
                                           {3, 2, "<p>Full</p>", "registration queue full"}}) {
        SCOPED_TRACE(c.message);
        Fixture fx;
        fx.ev.AnswerData("registration/countpartanddummies", "",
                         {.Code = 1,
                          .Body = R"({"Participants":)" + std::to_string(c.participants) + R"(,"Dummies":)" +
                                  std::to_string(c.dummies) + "}"});
        Registration f = singleForm();
        f.Limit = 5;
        f.Contest = 2;
        f.ErrorMessages.RegFull = c.regFull;
        auto r = fx.run(f, {});
        if (c.message.empty()) {
            EXPECT_TRUE(r) << r.error().Text();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(errors::No(r.error()), 400);
        EXPECT_EQ(r.error().Text(), c.message);
        ASSERT_EQ(fx.ev.Count("registration/countpartanddummies"), 1);
        const auto log = fx.ev.Log();
        for (const auto& q : log) {
            if (q.Path == "registration/countpartanddummies") {
                EXPECT_EQ(q.Query.at("contest"), "2");
            }
        }
    }
}

TEST(RegHandler, RegistrationIDs) {
    Fixture fx;
    auto own = fx.run(singleForm(), {.RegID = "abc123def456"});
    ASSERT_TRUE(own) << own.error().Text();
    EXPECT_EQ((*own)->RegID, "abc123def456");
    for (std::string bad : {"ABC123DEF456", "abc", "abc123def4567", "abc123def45;"}) {
        auto r = fx.run(singleForm(), {.RegID = bad});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(errors::No(r.error()), 400);
    }
}

TEST(RegHandler, TooManyJobsWaitingRefusesOnlyNewRegistrations) {
    Fixture fx;
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    fx.ev.Server().OnRequest([&](const lib::qelbase::qelclient::clienttest::Recorded& r) {
        if (r.Text().rfind("hold", 0) != 0) return;
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return release; });
    });
    auto h = fx.handler(singleForm());
    (void)h->Request(fx.tr, "", {});  // settings come from the cache afterwards
    std::vector<std::jthread> waiting;
    for (int i = 0; i < 402; ++i) {
        waiting.emplace_back([&] { (void)fx.ev.Client()->NewRequest("hold").Exec(); });
    }
    for (int i = 0; i < 500 && fx.ev.Client()->JobsRunning() <= kMaxJobsRunning; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(fx.ev.Client()->JobsRunning(), kMaxJobsRunning);
    auto refused = h->Request(fx.tr, "", {});
    // A registration in progress goes on; its own job waits behind the held ones.
    errors::Result<std::unique_ptr<Response>> known = std::unexpected(errors::New("not run"));
    std::jthread goesOn([&] { known = h->Request(fx.tr, "", {.RegID = "abc123def456"}); });
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    waiting.clear();
    goesOn.join();
    ASSERT_FALSE(refused);
    EXPECT_EQ(errors::No(refused.error()), 429);
    EXPECT_EQ(refused.error().Text(), "too many registrations in progress, please try again later");
    EXPECT_TRUE(known) << known.error().Text();
}

TEST(RegHandler, LinesOfGroupAndChangeForms) {
    Fixture fx;
    struct Case {
        std::string name;
        std::function<void(Registration&)> form;
        reghandler::Request req;
        std::int64_t lines;  // -1: an error of code
        std::int64_t code = 0;
    };
    const std::vector<Case> cases = {
        {"default", [](Registration&) {}, {}, 3},
        {"add up to max", [](Registration& f) { f.GroupInc = 2, f.GroupMax = 5; }, {.Lines = 4, .AddLines = true}, 5},
        {"remove not below min", [](Registration& f) { f.GroupMin = 2; }, {.Lines = 2, .RemoveLines = true}, 2},
        {"remove", [](Registration&) {}, {.Lines = 3, .RemoveLines = true}, 2},
        {"no limit, 1000 lines", [](Registration&) {}, {.Lines = 1000}, 1000},
        {"no limit, 1001 lines", [](Registration&) {}, {.Lines = 1001}, -1, 400},
        {"huge", [](Registration&) {}, {.Lines = INT64_MAX, .AddLines = true}, -1, 400},
        {"huge within max", [](Registration& f) { f.GroupMax = 4; }, {.Lines = INT64_MAX, .AddLines = true}, 4},
        {"bad default", [](Registration& f) { f.GroupDefault = 0; }, {}, -1, 0},
        {"change ID on a group form", [](Registration& f) { f.ChangeKeySalt = "s"; }, {.ChangeID = 5}, -1, 403},
        {"change form without ID", [](Registration& f) { f.Type = "change_single"; }, {}, -1, 400},
        {"unknown type", [](Registration& f) { f.Type = "relay"; }, {}, -1, 422},
        {"no type", [](Registration& f) { f.Type.clear(); }, {}, -1, 422},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Registration f = groupForm();
        c.form(f);
        auto r = fx.run(f, c.req);
        if (c.lines < 0) {
            ASSERT_FALSE(r);
            EXPECT_EQ(errors::No(r.error()), c.code) << r.error().Text();
            continue;
        }
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ((*r)->Lines, c.lines);
        // Each line has its own element of page 1.
        EXPECT_EQ((*r)->Steps[0].Elements.size(), static_cast<std::size_t>(c.lines));
    }
}

TEST(RegHandler, ChangeKeysAndForeignForms) {
    Fixture fx;
    Registration f = singleForm();
    auto noSalt = fx.run(f, {.ChangeID = 5, .ChangeKey = "x"});
    ASSERT_FALSE(noSalt);
    EXPECT_EQ(errors::No(noSalt.error()), 422);
    f.ChangeKeySalt = "salt";
    const std::string key = lib::helpers::GetMD5Hash("5_salt_17");
    // The stored records are read before the form's type is looked at.
    fx.ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([[5,1,"Muster","Anna"]])"});
    auto notChange = fx.run(f, {.ChangeID = 5, .ChangeKey = key});
    ASSERT_FALSE(notChange);
    EXPECT_EQ(notChange.error().Text(), "this is not a change form");
    std::string upper = key;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_TRUE(internal::checkChangeKey(5, upper, "salt", "17"));
    EXPECT_FALSE(internal::checkChangeKey(6, key, "salt", "17"));
}

TEST(RegHandler, RepeatedExchangeForUnfilledLinesEnds) {
    Fixture fx;
    struct Case {
        std::int64_t groupMin;
        VariantMap values;
        std::int64_t lines;
    };
    const std::vector<Case> cases = {
        {0, {}, 1},                                                                // line 0 empty: one line kept
        {1, {{"1_0", variant::RString("A")}}, 1},                                  // cut at line 1
        {1, {{"1_0", variant::RString("A")}, {"1_1", variant::RString("B")}}, 2},  // cut at line 2
        {1, {{"1_0", variant::RString("A")}, {"1_1", variant::RString("B")}, {"1_2", variant::RString("C")}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        Registration f = groupForm();
        f.GroupMin = c.groupMin;
        auto r = fx.run(f, {.Values = c.values, .StepID = "1", .Lines = 3, .Proceed = true});
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ((*r)->Lines, c.lines);
    }
}

TEST(RegHandler, PagesByStepIDProceedAndEmptyPages) {
    Fixture fx;
    Registration f = singleForm();
    f.Steps->insert(f.Steps->begin() + 1, page(5, {}));  // empty numeric page between 1 and 2
    const VariantMap filled = {{"1_0", variant::RString("Muster")}, {"2_0", variant::RString("Anna")}};
    struct Case {
        std::string stepID;
        bool proceed;
        std::int64_t index;
    };
    for (const auto& c : std::vector<Case>{
             {"", false, 0}, {"nope", false, 0}, {"nope", true, 2}, {"1", true, 2}, {"2", false, 2}, {"5", false, 0}}) {
        SCOPED_TRACE(c.stepID + (c.proceed ? "+" : ""));
        auto r = fx.run(f, {.Values = filled, .StepID = c.stepID, .Proceed = c.proceed});
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ((*r)->StepIndex, c.index);
    }
    // Forward from the last page saves.
    auto done = fx.run(f, {.Values = filled, .StepID = "2", .Proceed = true});
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)->StepIndex, 3);
    // A mandatory field left empty shows its page again.
    done = fx.run(f, {.Values = {{"1_0", variant::RString("Muster")}}, .StepID = "2", .Proceed = true});
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)->StepIndex, 2);
}

TEST(RegHandler, FirstPageWithAnErrorIsShown) {
    Fixture fx;
    auto h = fx.handler(singleForm());
    Response resp;
    resp.Steps = {Step{.ID = "1"}, Step{.ID = "2"}};
    resp.Steps[0].Elements.push_back(Element{.ID = "1_0", .Type = "Field", .Field = Field{.Name = "Lastname"}});
    auto& f = *resp.Steps[0].Elements[0].Field;
    int ran = 0;
    f.errorChecks.push_back([&](Response&, Element& e) -> errors::Error {
        ++ran;
        e.Errors.push_back("required");
        return {};
    });
    f.errorChecks.push_back([](Response&, Element&) -> errors::Error { return errors::New("server gone"); });
    resp.StepIndex = 0;
    EXPECT_FALSE(h->checkErrors(resp));  // page 0 is not before page 0
    EXPECT_EQ(ran, 0);
    resp.StepIndex = 1;
    auto err = h->checkErrors(resp);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "server gone");
    EXPECT_EQ(ran, 1);
}

TEST(RegHandler, PaymentPages) {
    Fixture fx;
    Registration f = singleForm();
    f.OnlinePayment = true;
    f.PaymentMethods = std::vector<reg::PaymentMethod>{{.ID = 7, .Enabled = true}};
    fx.ev.SetSetting("CustMD5", variant::RString("4711_x"));
    lib::zvbase::servicestub::SettingsScope salts([](lib::zvbase::Settings& s) {
        s.PaymentSaltA = "a";
        s.PaymentSaltB = "b";
    });
    // The payment service offers the method and sends the browser on to the provider.
    testserver::LoopbackHTTPServer pay([](const testserver::Request& r) {
        if (r.target.starts_with("/methods?")) return testserver::Response(200, "application/json", R"([{"ID":7}])");
        return testserver::Response(200, "application/json", R"({"redirect":"https://provider.example/"})");
    });
    auto run = [&](const Registration& form, reghandler::Request req) {
        auto h = fx.handler(form);
        h->paymentService = [&] {
            return lib::zvbase::payapi::NewPublicAPI({lib::zvbase::genapi::WithServer(pay.URL(""))});
        };
        return h->Request(fx.tr, "", std::move(req));
    };
    auto pay1 = run(f, {.Values = {{"1_0", variant::RString("Muster")}, {"2_0", variant::RString("Anna")}},
                        .StepID = "2",
                        .Proceed = true});
    ASSERT_TRUE(pay1) << pay1.error().Text();
    EXPECT_EQ((*pay1)->StepIndex, 2);
    ASSERT_TRUE((*pay1)->State);
    RegState state = *(*pay1)->State;
    state.PaymentMethod = MethodOption{.ID = 7};
    ASSERT_EQ(state.Records.size(), 1u);
    EXPECT_EQ(state.Records[0].at("Lastname").toString(), "Muster");
    EXPECT_EQ(state.DataToken.size(), 32u);

    // The state as the browser sends it back, through JSON.
    reghandler::Request back{.RegID = (*pay1)->RegID, .StepID = "Pay1", .Proceed = true, .State = state};
    auto decoded = DecodeRequest(EncodeRequest(back));
    ASSERT_TRUE(decoded) << decoded.error().Text();
    auto pay2 = run(f, *decoded);
    ASSERT_TRUE(pay2) << pay2.error().Text();
    EXPECT_EQ((*pay2)->StepIndex, 3);

    auto forged = *decoded;
    forged.State->Records[0]["Lastname"] = variant::RString("Other");
    auto r = run(f, forged);
    ASSERT_FALSE(r);
    EXPECT_EQ(errors::No(r.error()), 400);
    EXPECT_EQ(r.error().Text(), "data token invalid");

    auto noState = *decoded;
    noState.State.reset();
    auto n = run(f, noState);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().Text(), "no state given");
}

TEST(RegHandler, ReturnFromThePaymentProvider) {
    Fixture fx;
    Registration f = singleForm();
    f.OnlinePayment = true;
    f.EnabledTo = at(1'750'000'000 - 60);  // closed a minute ago

    RegState state;
    state.Records = {VariantMap{{"Lastname", variant::RString("Muster")}}};
    state.DataToken = *internal::calcDataToken(state.Records, state.EntryFees, "17");
    reghandler::Request handed{.RegID = "abc123def456", .StepID = "Pay1", .State = state};
    std::atomic<int> finishes{0};
    std::string token = "PT-1";
    testserver::LoopbackHTTPServer pay([&](const testserver::Request& r) {
        if (r.target.find("/finish?") == std::string::npos) return testserver::Response(404, "text/plain", r.target);
        ++finishes;
        eventmodel::pay::FinishResult fin{.PaymentToken = token, .RefusalReason = "", .Data = EncodeRequest(handed)};
        return testserver::Response(200, "application/json", record::ToJSON(fin));
    });
    auto run = [&](Registration form, reghandler::Request req, std::string_view query = "") {
        auto h = fx.handler(std::move(form));
        h->paymentService = [&] {
            return lib::zvbase::payapi::NewPublicAPI({lib::zvbase::genapi::WithServer(pay.URL())});
        };
        return h->Request(fx.tr, query, std::move(req));
    };

    auto saved = run(f, {.PaymentProviderToken = "pp", .AuthToken = "auth"});
    ASSERT_TRUE(saved) << saved.error().Text();
    EXPECT_EQ(finishes.load(), 1);
    EXPECT_EQ((*saved)->RegID, "abc123def456");
    EXPECT_EQ((*saved)->StepIndex, 4);  // saved
    EXPECT_EQ((*saved)->paymentToken, "PT-1");

    // A form switched off stays off, also for a genuine payment.
    Registration off = f;
    off.Enabled = false;
    auto r = run(off, {.PaymentProviderToken = "pp"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "registration not enabled");

    // A token in the address alone does not reopen a closed form.
    auto q = run(f, {.RegID = "abc123def456", .StepID = "Pay1", .Proceed = true, .State = state}, "made-up");
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().Text(), "registration closed");

    // A refused payment leaves the browser where it was handed over, and the window counts again.
    token.clear();
    auto refused = run(f, {.PaymentProviderToken = "pp"});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().Text(), "registration closed");
}

TEST(RegHandler, ConfirmationText) {
    Fixture fx;
    fx.ev.AnswerData(
        "part/getfields", "",
        {.Code = 1, .Body = R"({"#Thanks [Lastname]":"Thanks <i>Muster</i><img src=x onerror=alert(1)>"})"});
    struct Case {
        std::string expression, want;
    };
    for (const auto& c : std::vector<Case>{
             {"{de:Danke|en:<b>Thank you</b><script>alert(1)</script>}", "<b>Thank you</b>"},
             {"#Thanks [Lastname]", "Thanks <i>Muster</i>"},
         }) {
        SCOPED_TRACE(c.expression);
        Registration f = singleForm();
        f.Confirmation.Expression = c.expression;
        const std::string text = createConfirmationText(12, f, *fx.ev.Client(), fx.tr.get());
        EXPECT_TRUE(text.starts_with(c.want)) << text;
        EXPECT_EQ(text.find("script"), std::string::npos) << text;
        EXPECT_EQ(text.find("onerror"), std::string::npos) << text;
    }
}

TEST(RegHandler, ErrorReport) {
    Fixture fx;
    std::mutex mu;
    std::vector<testserver::Request> got;
    int status = 200;
    testserver::LoopbackHTTPServer main([&](const testserver::Request& r) {
        std::lock_guard lock(mu);
        got.push_back(r);
        return testserver::Response(status, "application/json", "{}");
    });
    auto h = fx.handler(singleForm());
    h->mainService = [&](std::string key) {
        return data::base::mainapi::NewAPI(
            {data::base::genapi::WithServer(main.URL()), data::base::genapi::WithToken("Key " + key)});
    };
    h->reportError(42, errors::New("mail failed"));
    EXPECT_TRUE(got.empty());  // no key: no report

    h->crmSystemAPIKey = "crm-key";
    h->reportError(42, errors::New("mail failed"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].target.find("/events/errorreport?eventID=17"), std::string::npos) << got[0].target;
    EXPECT_NE(got[0].headers.find("Key crm-key"), std::string::npos);
    EXPECT_NE(got[0].body.find(R"(AfterSave actions of registration \"Main\", ID 42)"), std::string::npos)
        << got[0].body;
    EXPECT_NE(got[0].body.find("mail failed"), std::string::npos);
    status = 500;
    h->reportError(42, errors::New("mail failed"));  // logged, nothing else
    EXPECT_EQ(got.size(), 2u);
}

TEST(RegHandler, RequestCodec) {
    auto bad = DecodeRequest(R"({"Lines":"many"})");
    ASSERT_FALSE(bad);
    EXPECT_EQ(errors::No(bad.error()), 400);
    ASSERT_FALSE(DecodeRequest("{"));
    auto ip = DecodeRequest(R"({"IP":"1.2.3.4","RegID":"abc123def456"})");
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->IP, "");
    EXPECT_EQ(EncodeRequest(reghandler::Request{}), "{}");
    EXPECT_EQ(EncodeRequest(reghandler::Request{.StepID = "2", .Proceed = true}), R"({"StepID":"2","Proceed":true})");
}

// ---- The running form ----

Element fieldEl(std::string id, std::string name, Variant v, std::vector<std::int64_t> lines, bool user = false,
                std::string type = "Field") {
    Element e{.ID = std::move(id), .Type = std::move(type), .Field = Field{.Name = std::move(name), .Value = v}};
    e.RecordIndexes = std::move(lines);
    e.valueSetByUser = user;
    return e;
}

TEST(RunningForm, WalksInOrderAndStop) {
    Response r;
    r.Steps = {Step{.ID = "1"}, Step{.ID = "Pay1"}, Step{.ID = "2"}};
    Element box{.ID = "a"};
    box.Children = {Element{.ID = "a1"}, Element{.ID = "a2"}};
    r.Steps[0].Elements = {box, Element{.ID = "b"}};
    r.Steps[1].Elements = {Element{.ID = "pay"}};
    r.Steps[2].Elements = {Element{.ID = "c"}};
    std::string seen;
    r.iterateElements([&](Element& e, std::size_t page) {
        seen += e.ID + std::to_string(page) + " ";
        return true;
    });
    EXPECT_EQ(seen, "a0 a10 a20 b0 c2 ");
    seen.clear();
    r.iterateElements([&](Element& e, std::size_t) {
        seen += e.ID + " ";
        return e.ID != "a1";
    });
    EXPECT_EQ(seen, "a a1 ");
    EXPECT_FALSE(iterateElements(r.Steps[0].Elements, [](Element& e) { return e.ID != "a2"; }));

    auto kept = removeElementRec(r.Steps[0].Elements, &r.Steps[0].Elements[0].Children[0]);
    ASSERT_EQ(kept.size(), 2u);
    ASSERT_EQ(kept[0].Children.size(), 1u);
    EXPECT_EQ(kept[0].Children[0].ID, "a2");
}

TEST(RunningForm, EmptyValues) {
    struct Case {
        Variant v;
        bool empty;
    };
    const std::vector<Case> cases = {
        {Variant{}, true},
        {variant::RBool(false), true},
        {variant::RBool(true), false},
        {variant::RString(""), true},
        {variant::RString("0"), false},
        {variant::RInt(0), true},
        {variant::RInt(-1), false},
        {variant::RFloat(0), true},
        {variant::RDecimal({}), true},
        {variant::RDateTimeAsIs(DateTime{}), true},
        {variant::RDateTimeAsIs(eventmodel::datetime::ZeroDate()), true},
        {variant::RDateTimeAsIs(at(0)), false},
        {variant::RDateAsIs(Date{}), true},
        {variant::RDateAsIs(eventmodel::date::ZeroDate), true},
        {variant::RDateAsIs(eventmodel::date::ZeroDateVB), true},
        {variant::RDateAsIs(Date(1)), false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(variantIsEmpty(cases[i].v), cases[i].empty) << i;
}

TEST(RunningForm, ValuesInAndRecordsOut) {
    Response r;
    r.Name = "Main";
    r.RegID = "abc123def456";
    r.language = "en";
    r.now = at(1'750'000'000);
    r.Steps = {Step{.ID = "1"}, Step{.ID = "2"}};
    r.Steps[0].Elements = {fieldEl("1_0", "LastName", variant::RString("Default"), {0}),
                           fieldEl("2_0", "bib", variant::RString(""), {0}), fieldEl("3_0", "Bib", Variant{}, {0})};
    r.Steps[1].Elements = {fieldEl("4_0", "LastName", Variant{}, {0}), fieldEl("5_1", "City", Variant{}, {1})};
    reghandler::Request req{.Values = {{"4_0", variant::RString("Typed")}, {"3_0", variant::RInt(17)}}};
    r.setRequestValues(&req);
    auto recs = r.getRecords(nullptr);
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0].at("LastName").toString(), "Typed");  // only the later one came from the user
    EXPECT_EQ(recs[0].at("Bib").toInt(), 17);
    EXPECT_FALSE(recs[0].contains("bib"));
    EXPECT_EQ(recs[0].at("RegID").toString(), "abc123def456");
    EXPECT_FALSE(recs[1].contains("RegID"));
    for (const auto& rec : recs) {
        EXPECT_EQ(rec.at("CreatedBy").toString(), "Main");
        EXPECT_EQ(rec.at("Language").toString(), "en");
        EXPECT_EQ(rec.at("Created").getType(), variant::kTypeDateTime);
        EXPECT_FALSE(rec.contains("GroupRegPos"));  // Lines 0: no group
        EXPECT_FALSE(rec.contains("ForeignKey"));
    }

    // Both set by the user: the first in walk order stays.
    req.Values["1_0"] = variant::RString("First");
    r.setRequestValues(&req);
    EXPECT_EQ(r.getRecords(nullptr)[0].at("LastName").toString(), "First");

    // Group with a portal user and one change record: that line gets no default keys, RegID still.
    r.Lines = 2;
    r.userID = "u-9";
    r.changeData = {VariantMap{{"City", variant::RString("Stored")}}};
    recs = r.getRecords(nullptr);
    EXPECT_EQ(recs[0].at("RegID").toString(), "abc123def456");
    for (const char* k : {"Created", "Language", "CreatedBy", "GroupRegPos", "ForeignKey"})
        EXPECT_FALSE(recs[0].contains(k)) << k;
    EXPECT_EQ(recs[1].at("GroupRegPos").toInt(), 2);
    EXPECT_EQ(recs[1].at("ForeignKey").toString(), "u-9");

    r.addValues = {VariantMap{{"Source", variant::RString("web")}, {"LastName", variant::RString("add")}}};
    recs = r.getRecordsWithAddValues(nullptr);
    EXPECT_EQ(recs[0].at("Source").toString(), "web");
    EXPECT_EQ(recs[0].at("LastName").toString(), "First");  // entered values win
    EXPECT_FALSE(recs[1].contains("Source"));

    EXPECT_EQ(r.getAnyValue("lastname").first.toString(), "First");
    EXPECT_FALSE(r.getAnyValue("Nope").second);
    EXPECT_EQ(r.getValue("CITY", 1).second, true);
    EXPECT_EQ(r.getElement("City", 0), nullptr);
}

TEST(RunningForm, StateValuesAndChangeData) {
    Response r;
    r.Steps = {Step{.ID = "1"}};
    r.Steps[0].Elements = {fieldEl("1_0", "LastName", Variant{}, {0}), fieldEl("2_0", "City", Variant{}, {0})};
    r.Steps[0].Elements[1].Field->Mandatory = 2;
    r.Steps[0].Elements.push_back(fieldEl("3_0", "Email", Variant{}, {0}));
    r.Steps[0].Elements[2].Field->Mandatory = 2;
    r.setChangeDataValues({VariantMap{{"LastName", variant::RString("Stored")}, {"Email", variant::RString("a@b")}}});
    EXPECT_EQ(r.Steps[0].Elements[0].Field->Value.toString(), "Stored");
    EXPECT_FALSE(r.Steps[0].Elements[0].valueSetByUser);
    EXPECT_EQ(r.Steps[0].Elements[1].Field->Mandatory, 0);  // stored value empty: optional
    EXPECT_EQ(r.Steps[0].Elements[2].Field->Mandatory, 2);

    RegState st;
    st.Values = VariantMap{{"1_0", variant::RString("FromState")}};
    reghandler::Request req{.Values = {{"1_0", variant::RString("FromBrowser")}}, .State = st};
    r.setRequestValues(&req);
    EXPECT_EQ(r.Steps[0].Elements[0].Field->Value.toString(), "FromState");
}

TEST(RunningForm, PortalPrefill) {
    auto make = [] {
        Response r;
        r.Steps = {Step{.ID = "1"}};
        for (const char* n : {"Sex", "City", "Email", "State", "LastName", "FirstName", "Year", "Nation", "Country",
                              "DateOfBirth", "lastname", "Club"}) {
            r.Steps[0].Elements.push_back(fieldEl(std::string(n) + "_0", n, Variant{}, {0}));
        }
        r.Steps[0].Elements.push_back(fieldEl("LastName_1", "LastName", Variant{}, {1}));
        return r;
    };
    MyZVUser user{.Email = "a@b",
                  .FirstName = "Anna",
                  .LastName = "Muster",
                  .DateOfBirth = Date(7305),
                  .Sex = "f",
                  .City = "Ulm",
                  .State = "BW",
                  .Country = 276};
    struct Case {
        std::string name;
        Variant want;  // empty: untouched
    };
    Response r = make();
    reghandler::Request req{.MyZVUser = user};
    r.setRequestValues(&req);
    const std::vector<Case> cases = {
        {"Sex", variant::RString("f")},
        {"City", variant::RString("Ulm")},
        {"Email", variant::RString("a@b")},
        {"State", variant::RString("BW")},
        {"LastName", variant::RString("Muster")},
        {"FirstName", variant::RString("Anna")},
        {"Year", variant::RInt(1990)},
        {"Nation", variant::RInt(276)},
        {"Country", variant::RInt(276)},
        {"lastname", Variant{}},
        {"Club", Variant{}},
    };
    for (const auto& c : cases) {
        Element* e = nullptr;
        for (auto& el : r.Steps[0].Elements) {
            if (el.ID == c.name + "_0") e = &el;
        }
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_EQ(e->Field->Value.toString(), c.want.toString()) << c.name;
        EXPECT_EQ(e->valueSetByUser, !variant::IsEmpty(c.want)) << c.name;
    }
    EXPECT_EQ(r.getElement("DateOfBirth", 0)->Field->Value.asDate().Year(), 1990);
    EXPECT_TRUE(variant::IsEmpty(r.Steps[0].Elements.back().Field->Value));  // line 1 untouched

    // Unknown birth date: an empty date and no year; a change registration is never pre-filled.
    Response u = make();
    user.DateOfBirth = Date{};
    reghandler::Request noDate{.MyZVUser = user};
    u.setRequestValues(&noDate);
    EXPECT_TRUE(variantIsEmpty(u.getElement("DateOfBirth", 0)->Field->Value));
    EXPECT_EQ(u.getElement("Year", 0)->Field->Value.toInt(), 0);
    Response c = make();
    reghandler::Request change{.ChangeID = 5, .MyZVUser = user};
    c.setRequestValues(&change);
    EXPECT_TRUE(variant::IsEmpty(c.getElement("City", 0)->Field->Value));
}

TEST(RunningForm, LineFilled) {
    Response r;
    r.Steps = {Step{.ID = "1"}, Step{.ID = "2"}};
    auto mand = [](std::string id, Variant v, std::vector<std::int64_t> lines) {
        Element e = fieldEl(std::move(id), "LastName", v, std::move(lines));
        e.Field->ControlType = "textfield";
        e.Field->Mandatory = 1;
        return e;
    };
    r.Steps[0].Elements = {mand("a", variant::RString("x"), {0}), mand("b", Variant{}, {2}),
                           mand("s", Variant{}, {0, 1, 2})};
    r.Steps[1].Elements = {mand("c", Variant{}, {0})};
    r.StepIndex = 1;
    EXPECT_TRUE(r.lineFilled(0));
    EXPECT_TRUE(r.lineFilled(1));  // no mandatory text field of its own
    EXPECT_FALSE(r.lineFilled(2));
    r.StepIndex = 0;
    EXPECT_TRUE(r.lineFilled(2));  // its page not passed yet
}

TEST(RunningForm, LineButtons) {
    struct Case {
        std::string name;
        bool tab;  // a shared Tab holding line elements before them
        bool add, remove;
        bool pageFlag, tabAdd, tabRemove;
    };
    for (const auto& c : std::vector<Case>{
             {"page gets add", false, true, true, true, false, false},
             {"no add, no page flag", false, false, true, false, false, false},
             {"tab gets both", true, true, true, false, true, true},
             {"tab gets remove only", true, false, true, false, false, true},
         }) {
        SCOPED_TRACE(c.name);
        Response r;
        r.Steps = {Step{.ID = "1"}, Step{.ID = "2"}};
        r.Steps[0].Elements = {Element{.ID = "shared", .Common = 1}};
        Element line{.ID = "l", .Common = 0};
        if (c.tab) {
            Element tab{.ID = "t", .Type = "Tab", .Common = 1};
            tab.Children = {line};
            r.Steps[1].Elements = {tab};
        } else {
            r.Steps[1].Elements = {line};
        }
        r.setShowAddLines(c.add, c.remove);
        EXPECT_FALSE(r.Steps[0].ShowAddLines);
        EXPECT_EQ(r.Steps[1].ShowAddLines, c.pageFlag);
        if (c.tab) {
            EXPECT_EQ(r.Steps[1].Elements[0].ShowAddLines, c.tabAdd);
            EXPECT_EQ(r.Steps[1].Elements[0].RemoveAddLines, c.tabRemove);
        }
    }
}

TEST(RunningForm, ActionsRunUpToTheCurrentPage) {
    Fixture fx;
    auto h = fx.handler(singleForm());
    Response r;
    r.Steps = {Step{.ID = "1"}, Step{.ID = "2"}, Step{.ID = "3"}};
    std::string ran;
    for (int i = 0; i < 3; ++i) {
        Element e = fieldEl(std::to_string(i), "F", Variant{}, {0});
        e.Field->afterSetValueActions.push_back([&ran, i](Response&, Element&) -> errors::Error {
            ran += std::to_string(i);
            return {};
        });
        r.Steps[static_cast<std::size_t>(i)].Elements.push_back(std::move(e));
    }
    r.StepIndex = 1;
    EXPECT_FALSE(h->afterSetValueActions(r));
    EXPECT_EQ(ran, "01");
}

}  // namespace
}  // namespace tavro::event::registrations::reghandler
