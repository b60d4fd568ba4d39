#include <gtest/gtest.h>

#include "lib/zvbase/settings.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "data/base/infoapi/infoapi.h"
#include "lib/helpers/httpparams.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/zvbase/payapi/payapi.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/reghandler/internal/payment.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"
#include "tavro/pkg/event/registrations/reghandler/reghandler.h"

namespace tavro::event::registrations::reghandler::paytest {
namespace {

namespace reg = eventmodel::registration;
namespace variant = eventmodel::variant;
namespace zone = eventmodel::zone;
namespace testserver = lib::helpers::testserver;
using eventmodel::datetime::DateTime;
using eventmodel::decimal::Decimal;
using json = nlohmann::json;

Decimal dec(std::string_view s) { return *eventmodel::decimal::FromString(s); }
DateTime at(std::int64_t unix) { return DateTime(zone::Time::FromUnix(unix), true); }
constexpr std::int64_t kNow = 1'750'000'000;

reg::Element textField(std::int64_t id, std::string name) {
    reg::Element e{.Type = "Field", .Label = name, .Enabled = true};
    e.Field = reg::Field{.Name = std::move(name), .ControlType = "textfield", .Mandatory = 1};
    e.ID = id;
    return e;
}

reg::PaymentMethod method(std::int64_t id, std::string label = "", std::string filter = "") {
    return {.ID = id, .Label = std::move(label), .Enabled = true, .Filter = std::move(filter)};
}

// A single form with online payment: last name on page 1, first name and e-mail on page 2.
Registration payForm(std::vector<reg::PaymentMethod> methods) {
    Registration f;
    f.Name = "Main";
    f.Key = "formkey12345";
    f.Enabled = true;
    f.Type = "single";
    f.OnlinePayment = true;
    f.OnlinePaymentButtonText = "{de:Jetzt zahlen|en:Pay now}";
    reg::Step p1{.ID = 1, .Title = "Page1", .Enabled = true};
    p1.Elements = {textField(1, "Lastname")};
    reg::Step p2{.ID = 2, .Title = "Page2", .Enabled = true};
    p2.Elements = {textField(2, "Firstname"), textField(3, "Email")};
    f.Steps = std::vector<reg::Step>{p1, p2};
    f.PaymentMethods = std::move(methods);
    return f;
}

// Query parameters of a request target, decoded.
std::string param(std::string_view target, std::string_view name) {
    const auto q = target.find('?');
    lib::helpers::HTTPParams p;
    p.Parse(q == std::string_view::npos ? "" : target.substr(q + 1), false);
    return p.GetString(name);
}

// One event with payment and bank-check services on loopback.
struct Pay {
    eventtest::Event ev;
    lib::zvbase::servicestub::SettingsScope salts{[](lib::zvbase::Settings& s) {
        s.PaymentSaltA = "salt-a";
        s.PaymentSaltB = "salt-b";
    }};
    std::shared_ptr<const Translation> tr =
        eventtest::NewTranslation("en", {{"REGISTRATION_FORM_BTNNEXT", "Next"},
                                         {"REGISTRATION_FORM_BTNFINISH", "Finish"},
                                         {"REGISTRATION_FORM_PAY_LABEL1", "To pay"},
                                         {"REGISTRATION_FORM_PAY_LABEL2", "Method"},
                                         {"MAIN_42_PAYMENTMETHOD", "Payment method "},
                                         {"MAIN_42_REFUNDMETHOD", "Refund method "},
                                         {"GEN_DIGITSEP", ","},
                                         {"GEN_DATEFORMAT", "dd.mm.yyyy"},
                                         {"REG_PAY_LABEL6", "Amount"},
                                         {"REG_PAY_LABEL13b", "Click [ButtonText] to finish"},
                                         {"REG_LABEL21", "Redirecting"},
                                         {"REG_PAY_LABEL5a", "I allow the collection."},
                                         {"REG_PAY_LABEL5b", "Collected soon."},
                                         {"REG_PAY_LABEL5c", "Collected from [DATE]."},
                                         {"REG_LABEL16", "I allow [name] to collect."},
                                         {"REGISTRATION_FORM_ERROR1", "E1"},
                                         {"REGISTRATION_FORM_ERROR4", "E4"},
                                         {"REGISTRATION_FORM_ERROR6", "E6"},
                                         {"REG_PAY_ALLOWDEBIT", "CONSENT"},
                                         {"REG_PAY_LABEL14", "Pay cash"},
                                         {"REG_PAY_LABEL25", "Refund"}});
    std::mutex mu;
    std::vector<testserver::Request> asked;  // payment service
    std::string methods = "[]", sum = "0", created = R"({"paymentToken":"PT-9","confirmDetails":{"Ref":"R1"}})";
    int createStatus = 200;
    testserver::LoopbackHTTPServer pay{[this](const testserver::Request& r) {
        std::lock_guard lock(mu);
        asked.push_back(r);
        if (r.target.starts_with("/methods?")) return testserver::Response(200, "application/json", methods);
        if (r.target.starts_with("/sum?")) return testserver::Response(200, "application/json", sum);
        if (r.target.starts_with("/create?")) return testserver::Response(createStatus, "application/json", created);
        return testserver::Response(404, "text/plain", r.target);
    }};
    std::vector<std::string> checked;  // bank checks
    std::string bank = R"({"Result":true,"Error":""})";
    testserver::LoopbackHTTPServer info{[this](const testserver::Request& r) {
        std::lock_guard lock(mu);
        checked.push_back(r.target);
        return testserver::Response(200, "application/json", bank);
    }};

    Pay() {
        SetDataTokenSecret("test secret");
        ev.SetSetting("CustMD5", variant::RString("4711_abc"));
        ev.SetSetting("EventCurrency", variant::RString("EUR"));
        ev.SetSetting("EventName", variant::RString("City Run"));
        ev.SetSetting("PortalCashSurcharge", variant::RString("2.00"));
        ev.SetSetting("CreditorID", variant::RString("DE98ZZZ09999999999"));
        ev.SetSetting("AccountOwner", variant::RString("City Run e.V."));
        ev.SetSetting("eventmd5", variant::RString("md5-of-event"));
        lines(1, "10.005");
    }
    // The event server's answer to the test and save jobs: n records with the fee each, filters F_YES
    // true and F_NO false.
    void lines(int n, std::string_view fee) {
        json recs = json::array();
        for (int i = 0; i < n; ++i) {
            recs.push_back({{"Expressions", {{"ID", i + 1}, {"F_YES", true}, {"F_NO", false}}},
                            {"EntryFees", {{{"ID", 1}, {"Name", "Entry"}, {"Fee", json::parse(fee)}}}}});
        }
        ev.AnswerData("registration/request2", "", {.Code = 1, .Body = json{{"Records", recs}}.dump()});
    }
    std::shared_ptr<Handler> handler(Registration f, std::string eventID = "17") {
        auto h = NewHandler(std::make_shared<const Registration>(std::move(f)), ev.Client(), nullptr, nullptr, nullptr,
                            nullptr, std::move(eventID), nullptr, "");
        h->clock = [] { return zone::Time::FromUnix(kNow); };
        h->paymentService = [this] {
            return lib::zvbase::payapi::NewPublicAPI({lib::zvbase::genapi::WithServer(pay.URL(""))});
        };
        h->infoService = [this] {
            return data::base::infoapi::PublicAPI(
                data::base::genapi::NewAPI({data::base::genapi::WithServer(info.URL(""))}));
        };
        return h;
    }
    errors::Result<std::unique_ptr<Response>> run(const Registration& f, reghandler::Request req) {
        return handler(f)->Request(tr, "", std::move(req));
    }
    // Fills the form pages and goes on to the payment method page.
    errors::Result<std::unique_ptr<Response>> toPay1(const Registration& f) {
        return run(f, {.Values = {{"1_0", variant::RString("Muster")},
                                  {"2_0", variant::RString("Anna")},
                                  {"3_0", variant::RString("anna@example.org")}},
                       .StepID = "2",
                       .Proceed = true,
                       .URL = "https://reg.example/form?b=2&a=1&token=x#top"});
    }
    // The exchange that leaves "Pay1" with the method as the browser names it.
    reghandler::Request choose(const Response& pay1, MethodOption m) {
        RegState state = *pay1.State;
        state.PaymentMethod = std::move(m);
        return {.RegID = pay1.RegID,
                .StepID = "Pay1",
                .Proceed = true,
                .URL = "https://reg.example/form?b=2&a=1&token=x#top",
                .State = state};
    }
    std::vector<testserver::Request> requests(std::string_view prefix) {
        std::lock_guard lock(mu);
        std::vector<testserver::Request> out;
        for (const auto& r : asked) {
            if (r.target.starts_with(prefix)) out.push_back(r);
        }
        return out;
    }
};

const Element* child(const Step& page, std::string_view type) {
    for (const auto& box : page.Elements) {
        for (const auto& c : box.Children) {
            if (c.Type == type) return &c;
        }
    }
    return nullptr;
}

std::vector<std::int64_t> shownIDs(const Step& page) {
    std::vector<std::int64_t> ids;
    if (const Element* e = child(page, "PaymentMethods")) {
        for (const auto& m : json::parse(e->ShowValue.text)) ids.push_back(m["ID"]);
    }
    return ids;
}

TEST(PaymentMethods, FilteredOrderedAndNamedByTheForm) {
    Pay fx;
    auto def = [](std::int64_t id, auto change) {
        reg::PaymentMethod m = method(id);
        change(m);
        return m;
    };
    Registration f = payForm({
        method(7, "{de:Karte|en:Card}"),
        method(5),
        def(9, [](auto& m) { m.Enabled = false; }),
        def(11, [](auto& m) { m.EnabledTo = at(kNow - 60); }),
        def(12, [](auto& m) { m.EnabledFrom = at(kNow + 60); }),
        def(13, [](auto& m) { m.Filter = "F_NO"; }),
        def(14, [](auto& m) { m.Filter = "F_YES"; }),
        method(3),
    });
    // The service answers in its own order, with a method the form does not list.
    fx.methods =
        R"([{"ID":3,"Name":"Invoice","EntryFee":10.01},{"ID":99,"Name":"Other"},{"ID":5,"Name":"Cash","EntryFee":10.01},
                     {"ID":14,"Name":"Wallet"},{"ID":7,"Name":"Provider card","EntryFee":10.01,"Token":"tok7"}])";
    auto r = fx.toPay1(f);
    ASSERT_TRUE(r) << r.error().Text();
    const Response& resp = **r;
    EXPECT_EQ(resp.StepIndex, 2);
    const Step& page = resp.Steps[2];
    EXPECT_EQ(shownIDs(page), (std::vector<std::int64_t>{7, 5, 14, 3}));
    const auto shown = json::parse(child(page, "PaymentMethods")->ShowValue.text);
    EXPECT_EQ(shown[0]["Name"], "Card");              // the form's label wins
    EXPECT_EQ(shown[1]["Name"], "Payment method 5");  // an empty label gets the default
    EXPECT_EQ(shown[1]["UserFee"], 2);                // cash: one record times the surcharge
    EXPECT_EQ(shown[2]["UserFee"], 0);
    EXPECT_TRUE(page.HideNextButton);
    ASSERT_EQ(page.Elements.size(), 2u);
    EXPECT_EQ(page.Elements[0].Label, "To pay");
    EXPECT_EQ(json::parse(child(page, "EntryFees")->ShowValue.text)["SumWithTax"], 10.005);

    const auto asked = fx.requests("/methods?");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(param(asked[0].target, "amount"), "10.01");  // rounded before it is asked
    EXPECT_EQ(param(asked[0].target, "methods"), lib::zvbase::payapi::methodMask({7, 5, 14, 3}));
    EXPECT_EQ(param(asked[0].target, "custNo"), "4711");
    EXPECT_EQ(param(asked[0].target, "dataToken"), resp.State->DataToken);
    EXPECT_EQ(param(asked[0].target, "currency"), "EUR");
}

TEST(PaymentMethods, NothingToPayShowsTheFinishButton) {
    Pay fx;
    fx.lines(1, "0");
    fx.methods = R"([{"ID":0,"Name":"none"}])";
    auto r = fx.toPay1(payForm({method(7)}));
    ASSERT_TRUE(r) << r.error().Text();
    const Step& page = (*r)->Steps[2];
    EXPECT_FALSE(page.HideNextButton);
    EXPECT_EQ(page.ButtonText, "Pay now");
    EXPECT_EQ(page.Elements.size(), 1u);  // the bill only
    ASSERT_TRUE((*r)->State->PaymentMethod);
    EXPECT_EQ((*r)->State->PaymentMethod->ID, 0);

    // Going on creates the payment of nothing at once and saves.
    auto saved = fx.run(payForm({method(7)}), fx.choose(**r, *(*r)->State->PaymentMethod));
    ASSERT_TRUE(saved) << saved.error().Text();
    EXPECT_EQ((*saved)->StepIndex, 4);
    EXPECT_EQ((*saved)->Confirmation.IDs, (std::vector<std::int64_t>{1}));
    EXPECT_EQ((*saved)->paymentToken, "PT-9");
    const auto create = fx.requests("/create?");
    ASSERT_EQ(create.size(), 1u);
    const auto body = json::parse(create[0].body);
    EXPECT_EQ(body["Method"], 0);
    EXPECT_TRUE(body["PaymentData"].is_null());
}

TEST(PaymentMethods, Refusals) {
    struct Case {
        std::string name;
        std::function<void(Pay&, Registration&)> setup;
        std::string eventID = "17";
        std::int64_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no method left", [](Pay& fx, Registration&) { fx.methods = "[]"; }, "17", 422,
         "no active payment methods found"},
        {"no customer", [](Pay& fx, Registration&) { fx.ev.SetSetting("CustMD5", variant::RString("")); }, "17", 0,
         "event is not linked to customer account"},
        {"event ID", [](Pay&, Registration&) {}, "E17", 0, "eventID is not numeric"},
        {"service down", [](Pay& fx, Registration&) { fx.methods = "{"; }, "17", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pay fx;
        fx.methods = R"([{"ID":7}])";
        Registration f = payForm({method(7)});
        c.setup(fx, f);
        auto r = fx.handler(f, c.eventID)
                     ->Request(fx.tr, "",
                               {.Values = {{"1_0", variant::RString("M")},
                                           {"2_0", variant::RString("A")},
                                           {"3_0", variant::RString("a@b.de")}},
                                .StepID = "2",
                                .Proceed = true});
        ASSERT_FALSE(r);
        if (c.code) {
            EXPECT_EQ(errors::No(r.error()), c.code);
        }
        EXPECT_TRUE(r.error().Text().starts_with(c.message)) << r.error().Text();
    }
}

// The method page of a change registration whose participants have paid before.
TEST(PaymentMethods, AlreadyPaidAndRefunds) {
    struct Case {
        std::string name;
        bool onlineRefund;
        std::string sum;
        std::string amount;  // asked of the service
        std::int64_t shown;  // the method offered
    };
    for (const auto& c : std::vector<Case>{{"more to pay", false, "4", "6", 7},
                                           {"refund online", true, "15", "-5", 8},
                                           {"no refund online", false, "15", "0", 7}}) {
        SCOPED_TRACE(c.name);
        Pay fx;
        fx.sum = c.sum;
        fx.methods = R"([{"ID":7},{"ID":8}])";
        Registration f = payForm({method(7)});
        f.OnlineRefund = c.onlineRefund;
        f.RefundMethods = std::vector<reg::PaymentMethod>{method(8)};
        auto h = fx.handler(f);
        Response resp;
        resp.Steps = {Step{.ID = "1"}, Step{.ID = "Pay1"}, Step{.ID = "Pay2"}};
        resp.settings.custNo = 4711;
        resp.settings.eventmd5 = "md5-of-event";
        resp.Currency = "EUR";
        resp.changeData = {VariantMap{{"ID", variant::RInt(31)}}, VariantMap{{"ID", variant::RInt(32)}}};
        resp.entryFees = {{EntryFeeItem{.ID = 1, .Name = "Entry", .Fee = dec("10")}}};
        auto err = internal::fillPaymentSelectorPage(*h, resp, "tok", {0, 1}, fx.tr.get(), "card declined", 31);
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(shownIDs(resp.Steps[1]), (std::vector<std::int64_t>{c.shown}));
        EXPECT_EQ(child(resp.Steps[1], "PaymentMethods")->Errors, (std::vector<std::string>{"card declined"}));
        const auto bill = json::parse(child(resp.Steps[1], "EntryFees")->ShowValue.text);
        EXPECT_EQ(bill["AlreadyPaid"], std::stod(c.sum));
        EXPECT_EQ(bill["OnlineRefund"], c.onlineRefund);
        const auto sums = fx.requests("/sum?");
        ASSERT_EQ(sums.size(), 1u);
        EXPECT_EQ(param(sums[0].target, "eventMD5"), "md5-of-event");
        EXPECT_NE(sums[0].target.find("31"), std::string::npos);
        EXPECT_NE(sums[0].target.find("32"), std::string::npos);
        const auto asked = fx.requests("/methods?");
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(param(asked[0].target, "amount"), c.amount);
        EXPECT_EQ(param(asked[0].target, "changeID"), "31");
        EXPECT_EQ(param(asked[0].target, "regs"), "2");
    }
    Pay fx;
    fx.sum = "{";  // the service answers nonsense
    Registration f = payForm({method(7)});
    auto h = fx.handler(f);
    Response resp;
    resp.Steps = {Step{.ID = "1"}, Step{.ID = "Pay1"}, Step{.ID = "Pay2"}};
    resp.settings.custNo = 4711;
    resp.changeData = {VariantMap{{"ID", variant::RInt(31)}}};
    auto err = internal::fillPaymentSelectorPage(*h, resp, "tok", {0}, fx.tr.get(), "", 31);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with("could not load amount already paid")) << err.Text();
}

TEST(PaymentPage, CashInAGroupShowsTheSurchargeButDoesNotSendIt) {
    Pay fx;
    fx.lines(3, "10");
    fx.methods = R"([{"ID":5,"Name":"Cash","EntryFee":30,"Currency":"EUR","Token":"cash-token"}])";
    Registration f = payForm({method(5)});
    f.Type = "group";
    f.GroupMin = 1;
    f.GroupDefault = 3;
    f.GroupInc = 1;
    VariantMap values;
    for (int l = 0; l < 3; ++l) {
        values["1_" + std::to_string(l)] = variant::RString("Muster");
        values["2_" + std::to_string(l)] = variant::RString("Name" + std::to_string(l));
        values["3_" + std::to_string(l)] = variant::RString("m@example.org");
    }
    auto pay1 = fx.run(f, {.Values = values, .StepID = "2", .Lines = 3, .Proceed = true});
    ASSERT_TRUE(pay1) << pay1.error().Text();
    ASSERT_EQ((*pay1)->StepIndex, 2);
    const auto shown = json::parse(child((*pay1)->Steps[2], "PaymentMethods")->ShowValue.text);
    EXPECT_EQ(shown[0]["UserFee"], 6);

    reghandler::Request req = fx.choose(**pay1, MethodOption{.ID = 5});
    req.Lines = 3;
    auto pay2 = fx.run(f, req);
    ASSERT_TRUE(pay2) << pay2.error().Text();
    EXPECT_EQ((*pay2)->StepIndex, 3);  // shown, not yet complete
    const Step& page = (*pay2)->Steps[3];
    ASSERT_EQ(page.Elements.size(), 1u);
    const auto& div = page.Elements[0];
    ASSERT_EQ(div.Children.size(), 4u);
    EXPECT_EQ(div.Children[2].ShowValue.text, "\"36,00 EUR\"");
    EXPECT_EQ(div.Children[3].Label, "Click Pay now to finish");
    EXPECT_TRUE(fx.requests("/create?").empty());

    req.StepID = "Pay2";
    auto done = fx.run(f, req);
    ASSERT_TRUE(done) << done.error().Text();
    EXPECT_EQ((*done)->StepIndex, 4);
    EXPECT_EQ((*done)->Confirmation.PaymentDetails, (std::map<std::string, std::string>{{"Ref", "R1"}}));
    const auto create = fx.requests("/create?");
    ASSERT_EQ(create.size(), 1u);
    const auto body = json::parse(create[0].body);
    EXPECT_EQ(body["UserFees"], 0);
    EXPECT_EQ(body["Amount"], 30);
    EXPECT_EQ(body["CustNo"], 4711);
    EXPECT_EQ(body["Event"], 17);
    EXPECT_EQ(body["RegName"], "Main");
    EXPECT_EQ(body["RegKey"], "formkey12345");
    EXPECT_EQ(body["PaymentMethodToken"], "cash-token");
    EXPECT_EQ(body["PaymentData"], json::object());
    EXPECT_EQ(body["EntryFeeDetails"].size(), 3u);
    EXPECT_EQ(body["DataToken"], (*pay1)->State->DataToken);
    EXPECT_EQ(body["Data"].get<std::string>().find("PaymentValues"), std::string::npos);
}

TEST(PaymentPage, MethodAndAmountsComeFromTheService) {
    Pay fx;
    fx.methods =
        R"([{"ID":7,"Name":"Card","EntryFee":10.01,"PaymentFee":0.3,"KB":0.1,"Currency":"EUR","ExchangeRate":1,"Token":"t7"}])";
    fx.created = R"({"redirect":"https://provider.example/pay","redirectParams":{"session":"s1"}})";
    const Registration f = payForm({method(7)});
    auto pay1 = fx.toPay1(f);
    ASSERT_TRUE(pay1) << pay1.error().Text();

    // A forged amount and token in the browser's state change nothing that is sent.
    auto r = fx.run(f, fx.choose(**pay1, MethodOption{.ID = 7, .EntryFee = dec("0.01"), .Token = "forged"}));
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ((*r)->StepIndex, 3);
    const Step& page = (*r)->Steps[3];
    EXPECT_EQ(page.Redirect.URL, "https://provider.example/pay");
    EXPECT_EQ(page.Redirect.Params, (std::map<std::string, std::string>{{"session", "s1"}}));
    EXPECT_TRUE(page.HideBackButton);
    const auto create = fx.requests("/create?");
    ASSERT_EQ(create.size(), 1u);
    const auto body = json::parse(create[0].body);
    EXPECT_EQ(body["Amount"], 10.01);
    EXPECT_EQ(body["Fees"], 0.3);
    EXPECT_EQ(body["Kickback"], 0.1);
    EXPECT_EQ(body["PaymentMethodToken"], "t7");
    EXPECT_EQ(body["PaymentData"]["ReturnURL"], "https://reg.example/form?a=1&b=2");
    EXPECT_EQ(body["PaymentData"]["EventName"], "City Run");
    EXPECT_EQ(body["PaymentData"]["Email"], "anna@example.org");
    EXPECT_EQ(body["Lang"], "en");
    EXPECT_EQ(body["TestMode"], false);

    for (const auto& [name, m] : std::vector<std::pair<std::string, std::optional<MethodOption>>>{
             {"not offered", MethodOption{.ID = 8}}, {"none chosen", std::nullopt}}) {
        SCOPED_TRACE(name);
        auto req = fx.choose(**pay1, MethodOption{});
        req.State->PaymentMethod = m;
        auto refused = fx.run(f, req);
        ASSERT_FALSE(refused);
        EXPECT_EQ(errors::No(refused.error()), 400);
    }

    fx.created = R"({"confirmDetails":{"a":"b"}})";
    auto odd = fx.run(f, fx.choose(**pay1, MethodOption{.ID = 7}));
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().Text(), "unexpected response from payapi/create");
}

// ---- The forms of the payment page ----

// A response holding the payer's form values, and the payment page.
struct FormPage {
    Pay fx;
    std::shared_ptr<Handler> h = fx.handler(payForm({}));
    Response resp;
    FormPage() {
        resp.settings.eventName = "City Run";
        resp.settings.sepaDataCreditorID = "DE98ZZZ09999999999";
        resp.settings.sepaDataAccountOwner = "City Run e.V.";
        Step form{.ID = "1"};
        int id = 0;
        for (const auto& [name, v] :
             std::vector<std::pair<std::string, Variant>>{{"Firstname", variant::RString("Anna ")},
                                                          {"Lastname", variant::RString("Muster")},
                                                          {"Email", variant::RString("anna@example.org")},
                                                          {"Street", variant::RString("Hauptstr. 1")},
                                                          {"City", variant::RString("Köln")},
                                                          {"ZIP", variant::RInt(50667)},
                                                          {"Country", variant::RInt(276)},
                                                          {"CellPhone", variant::RString("+49 170 1")}}) {
            Element e{.ID = std::to_string(++id) + "_0", .Type = "Field", .Field = Field{.Name = name, .Value = v}};
            e.RecordIndexes = {0};
            form.Elements.push_back(std::move(e));
        }
        resp.Steps = {form, Step{.ID = "Pay1"}, Step{.ID = "Pay2", .ButtonText = "Pay"}};
        resp.StepIndex = 3;
    }
    errors::Result<internal::PaymentForm> build(const MethodOption& m, const VariantMap* values) {
        resp.Steps[2].Elements.clear();
        reghandler::Request req{.URL = "https://reg.example/f?x=1&authToken=secret"};
        return internal::buildPaymentForm(*h, resp, req, values, resp.Steps[2], m, fx.tr.get());
    }
    // The payment field of the ID on the page; null when there is none.
    const Element* field(std::string_view id) {
        for (const auto& d : resp.Steps[2].Elements) {
            for (const auto& c : d.Children) {
                if (c.ID == id) return &c;
            }
        }
        return nullptr;
    }
    std::string errorsOf(std::string_view id) {
        const Element* e = field(id);
        std::string out;
        if (e) {
            for (const auto& m : e->Errors) out += (out.empty() ? "" : " ") + m;
        }
        return out;
    }
};

json dataOf(const internal::PaymentForm& f) {
    if (!f.data) return nullptr;
    std::string out;
    f.data->AppendJSON(out);
    return json::parse(out);
}

TEST(PaymentForms, ByMethod) {
    const VariantMap none{};
    struct Case {
        std::string name;
        MethodOption m;
        std::optional<VariantMap> values;
        bool complete;
        json data;  // null: no payment data
    };
    const VariantMap badMail{{"Pay_Email", variant::RString("no address")}};
    const VariantMap goodMail{{"Pay_Email", variant::RString("pay@example.org")}};
    const std::vector<Case> cases = {
        {"nothing to pay", {.ID = 0}, std::nullopt, true, nullptr},
        {"provider",
         {.ID = 2, .EntryFee = dec("10")},
         std::nullopt,
         true,
         {{"returnURL", "https://reg.example/f?x=1"},
          {"EventName", "City Run"},
          {"Email", "anna@example.org"},
          {"Street", "Hauptstr. 1"},
          {"State", ""},
          {"ZIP", "50667"},
          {"City", "Köln"},
          {"Country", 276}}},
        {"provider refund shown", {.ID = 17, .EntryFee = dec("-5")}, std::nullopt, false, json::object()},
        {"provider refund sent", {.ID = 3, .EntryFee = dec("-5")}, none, true, json::object()},
        {"wire transfer shown", {.ID = 4}, std::nullopt, false, nullptr},
        {"wire transfer bad e-mail", {.ID = 8}, badMail, false, nullptr},
        {"wire transfer", {.ID = 10}, goodMail, true, {{"PaymentEmail", "pay@example.org"}}},
        {"wire transfer without e-mail", {.ID = 22}, none, true, nullptr},
        {"cash shown", {.ID = 5}, std::nullopt, false, json::object()},
        {"cash", {.ID = 5}, none, true, json::object()},
        {"card",
         {.ID = 7, .EntryFee = dec("1")},
         std::nullopt,
         true,
         {{"ReturnURL", "https://reg.example/f?x=1"}, {"EventName", "City Run"}, {"Email", "anna@example.org"}}},
        {"card refund", {.ID = 14, .EntryFee = dec("-1")}, none, true, json::object()},
        {"phone provider",
         {.ID = 29},
         std::nullopt,
         true,
         {{"returnURL", "https://reg.example/f?x=1"},
          {"EventName", "City Run"},
          {"Email", "anna@example.org"},
          {"Name", "Anna  Muster"},
          {"Phone", "+49 170 1"}}},
        {"named provider",
         {.ID = 41},
         std::nullopt,
         true,
         {{"ReturnURL", "https://reg.example/f?x=1"},
          {"EventName", "City Run"},
          {"Email", "anna@example.org"},
          {"Name", "Anna  Muster"}}},
        {"any other",
         {.ID = 77},
         std::nullopt,
         true,
         {{"ReturnURL", "https://reg.example/f?x=1"}, {"EventName", "City Run"}, {"Email", "anna@example.org"}}},
        {"payer form shown",
         {.ID = 42},
         std::nullopt,
         false,
         {{"Name", "Anna  Muster"}, {"Email", "anna@example.org"}, {"Country", 276}}},
        {"payer form",
         {.ID = 42},
         VariantMap{{"Pay_Name", variant::RString("Anna")},
                    {"Pay_Email", variant::RString("a@example.org")},
                    {"Pay_Country", variant::RInt(276)}},
         true,
         {{"ReturnURL", "https://reg.example/f?x=1"},
          {"EventName", "City Run"},
          {"Name", "Anna"},
          {"Email", "a@example.org"},
          {"Country", 276}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FormPage p;
        auto f = p.build(c.m, c.values ? &*c.values : nullptr);
        ASSERT_TRUE(f) << f.error().Text();
        EXPECT_EQ(f->complete, c.complete);
        EXPECT_EQ(dataOf(*f), c.data);
    }

    FormPage p;
    ASSERT_TRUE(p.build({.ID = 0}, nullptr));
    EXPECT_TRUE(p.resp.Steps[2].Elements.empty());
    EXPECT_EQ(p.resp.StepIndex, 4);  // one page on

    ASSERT_TRUE(p.build({.ID = 2}, nullptr));
    EXPECT_TRUE(p.resp.Steps[2].HideNextButton);
    ASSERT_EQ(p.resp.Steps[2].Elements.size(), 1u);
    EXPECT_EQ(p.resp.Steps[2].Elements[0].Children.at(0).ClassName, "ZVReg_Redirect");

    // The wire-transfer field shows the form's e-mail until the payer sent one, then the payer's.
    ASSERT_TRUE(p.build({.ID = 4}, nullptr));
    EXPECT_EQ(p.field("Pay_Email")->Field->Value.toString(), "anna@example.org");
    ASSERT_TRUE(p.build({.ID = 4}, &badMail));
    EXPECT_EQ(p.field("Pay_Email")->Field->Value.toString(), "no address");
    EXPECT_EQ(p.errorsOf("Pay_Email"), "E4");

    const VariantMap badPayer{
        {"Pay_Name", variant::RString("@@@")}, {"Pay_Email", variant::RString("x")}, {"Pay_Country", variant::RInt(0)}};
    auto taza = p.build({.ID = 42}, &badPayer);
    ASSERT_TRUE(taza);
    EXPECT_FALSE(taza->complete);
    EXPECT_EQ(p.errorsOf("Pay_Name"), "E6");
    EXPECT_EQ(p.errorsOf("Pay_Email"), "E4");
    EXPECT_EQ(p.errorsOf("Pay_Country"), "E1");
}

TEST(PaymentForms, DirectDebitMandate) {
    SetServiceCreditorID("DE00ZZZ00000000001");
    FormPage p;
    const MethodOption own{.ID = 16, .EntryFee = dec("10"), .Currency = "EUR"};
    auto first = p.build(own, nullptr);
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_FALSE(first->complete);
    const std::string mandate = (*first->data)["MandateID"].toString();
    EXPECT_EQ(mandate.size(), 17u);
    EXPECT_EQ(mandate.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ((*first->data)["CreditorID"].toString(), "DE00ZZZ00000000001");
    EXPECT_EQ((*first->data)["PaymentEmail"].toString(), "anna@example.org");
    EXPECT_EQ(p.field("Pay_MandateID")->Field->Value.toString(), mandate);
    EXPECT_EQ(p.field("Pay_MandateID")->Field->ControlType, "hidden");
    EXPECT_EQ(p.field("Pay_AllowDD")->Label, "I allow the collection.\nCollected soon.");
    EXPECT_EQ(p.field("Pay_IBAN")->Field->Name, "Pay_IBAN");
    EXPECT_EQ(p.field("Pay_AccountOwner")->Field->Name, "");
    // The same moment once more: the reference moves on.
    auto again = p.build(own, nullptr);
    ASSERT_TRUE(again);
    EXPECT_GT((*again->data)["MandateID"].toString(), mandate);
    EXPECT_EQ((*again->data)["MandateID"].toString().size(), 17u);
    // Without one given, the web server's setting names the creditor.
    {
        const lib::zvbase::Settings before = lib::zvbase::Current();
        lib::zvbase::Settings s = before;
        s.SEPACreditorID = "DE11ZZZ00000000002";
        lib::zvbase::Set(s);
        SetServiceCreditorID("");
        auto configured = p.build(own, nullptr);
        ASSERT_TRUE(configured);
        EXPECT_EQ((*configured->data)["CreditorID"].toString(), "DE11ZZZ00000000002");
        lib::zvbase::Set(before);
        SetServiceCreditorID("DE00ZZZ00000000001");
    }

    MethodOption later = own;
    later.SEPANotBefore = "2026-06-01";
    ASSERT_TRUE(p.build(later, nullptr));
    EXPECT_EQ(p.field("Pay_AllowDD")->Label, "I allow the collection.\nCollected from 01.06.2026.");

    const VariantMap good{
        {"Pay_AccountOwner", variant::RString("Anna Müller")}, {"Pay_IBAN", variant::RString("DE89370400440532013000")},
        {"Pay_BIC", variant::RString("COBADEFFXXX")},          {"Pay_Email", variant::RString("anna@example.org")},
        {"Pay_MandateID", variant::RString(mandate)},          {"Pay_AllowDD", variant::RBool(true)}};
    struct Case {
        std::string name;
        std::function<void(VariantMap&)> change;
        std::string field, want;
    };
    for (const auto& c : std::vector<Case>{
             {"no owner", [](VariantMap& v) { v["Pay_AccountOwner"] = variant::RString(""); }, "Pay_AccountOwner",
              "E1 E6"},
             {"owner outside the set", [](VariantMap& v) { v["Pay_AccountOwner"] = variant::RString("王@"); },
              "Pay_AccountOwner", "E6"},
             {"no IBAN", [](VariantMap& v) { v.erase("Pay_IBAN"); }, "Pay_IBAN", "E1"},
             {"no BIC", [](VariantMap& v) { v["Pay_BIC"] = variant::RString(""); }, "Pay_BIC", "E1"},
             {"bad e-mail", [](VariantMap& v) { v["Pay_Email"] = variant::RString("x@"); }, "Pay_Email", "E4"},
             {"no consent", [](VariantMap& v) { v["Pay_AllowDD"] = variant::RBool(false); }, "Pay_AllowDD", "CONSENT"},
         }) {
        SCOPED_TRACE(c.name);
        VariantMap v = good;
        c.change(v);
        auto f = p.build(own, &v);
        ASSERT_TRUE(f) << f.error().Text();
        EXPECT_FALSE(f->complete);
        EXPECT_EQ(p.errorsOf(c.field), c.want);
    }
    EXPECT_TRUE(p.fx.checked.empty());  // no bank check while a field fails

    auto ok = p.build(own, &good);
    ASSERT_TRUE(ok) << ok.error().Text();
    EXPECT_TRUE(ok->complete);
    ASSERT_EQ(p.fx.checked.size(), 1u);
    EXPECT_TRUE(p.fx.checked[0].starts_with("/banking/checkSEPA?")) << p.fx.checked[0];
    EXPECT_EQ(param(p.fx.checked[0], "iban"), "DE89370400440532013000");
    const json data = dataOf(*ok);
    EXPECT_EQ(data["CreditorID"], "DE00ZZZ00000000001");
    EXPECT_EQ(data["MandateID"], mandate);  // as handed out
    EXPECT_EQ(data["EventName"], "City Run");
    EXPECT_EQ(data["AccountOwner"], "Anna Müller");

    for (const auto& [answer, field] : std::vector<std::pair<std::string, std::string>>{
             {"The Bic is unknown", "Pay_BIC"}, {"checksum wrong", "Pay_IBAN"}}) {
        p.fx.bank = json{{"Result", false}, {"Error", answer}}.dump();
        auto refused = p.build(own, &good);
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->complete);
        EXPECT_EQ(p.errorsOf(field), answer);
    }
    p.fx.bank = "{";
    EXPECT_FALSE(p.build(own, &good));  // the check failing ends the exchange

    // The organiser's own collection: its creditor, its mandate text, no e-mail.
    p.fx.bank = R"({"Result":true})";
    VariantMap noMail = good;
    noMail.erase("Pay_Email");
    auto event = p.build({.ID = 19, .EntryFee = dec("10")}, &noMail);
    ASSERT_TRUE(event) << event.error().Text();
    EXPECT_TRUE(event->complete);
    EXPECT_EQ(dataOf(*event)["CreditorID"], "DE98ZZZ09999999999");
    EXPECT_FALSE(dataOf(*event).contains("PaymentEmail"));
    EXPECT_EQ(p.field("Pay_Email"), nullptr);
    EXPECT_EQ(p.field("Pay_AllowDD")->Label, "I allow City Run e.V. to collect.");

    // A refund by direct debit needs no mandate.
    VariantMap noConsent = good;
    noConsent["Pay_AllowDD"] = variant::RBool(false);
    auto refund = p.build({.ID = 16, .EntryFee = dec("-3")}, &noConsent);
    ASSERT_TRUE(refund);
    EXPECT_TRUE(refund->complete);
    EXPECT_EQ(p.field("Pay_MandateID"), nullptr);
    EXPECT_EQ(p.field("Pay_AllowDD"), nullptr);
}

TEST(PaymentForms, Amounts) {
    Pay fx;
    auto comma = fx.tr.get();
    auto point = eventtest::NewTranslation("en", {{"GEN_DIGITSEP", "."}});
    struct Case {
        std::string amount, currency;
        const Translation* t;
        std::string want;
    };
    for (const auto& c : std::vector<Case>{{"1234.5678", "EUR", comma, "1234,56 EUR"},
                                           {"12.5", "USD", point.get(), "$12.50"},
                                           {"-3", "EUR", comma, "-3,00 EUR"},
                                           {"0.009", "CHF", point.get(), "0.00 CHF"},
                                           {"-0.5", "USD", point.get(), "$-0.50"}}) {
        EXPECT_EQ(internal::formatAmount(dec(c.amount), c.currency, c.t), c.want) << c.amount;
    }
}

TEST(PaymentForms, ReturnAddress) {
    struct Case {
        std::string_view in, want;
    };
    for (const auto& c : std::initializer_list<Case>{
             {"https://reg.example/f?b=2&a=1&token=x#top", "https://reg.example/f?a=1&b=2"},
             {"https://reg.example/f?token=x&b=2", "https://reg.example/f"},
             {"https://reg.example/f?b=2&authToken=s&a=1", "https://reg.example/f?b=2"},
             {"https://reg.example/f?authToken=s", "https://reg.example/f"},
             {"https://reg.example/f?name=A%20B&x=2&x=1", "https://reg.example/f?name=A+B&x=2&x=1"},
             {"https://reg.example/f?q=a+b&e=%C3%A4", "https://reg.example/f?e=%C3%A4&q=a+b"},
             {"https://reg.example/f#frag", "https://reg.example/f"},
             {"https://reg.example/f%zz?b=1&a=2", "https://reg.example/f%zz?b=1&a=2"},  // does not parse: kept
             {"", ""},
         }) {
        EXPECT_EQ(internal::reduceReturnURL(c.in), c.want) << c.in;
    }
    EXPECT_FALSE(internal::normalizeURL("https://x/\n"));
}

TEST(Vouchers, Validity) {
    Pay fx;
    fx.ev.SetSetting("EventTimeZone", variant::RString("Europe/Berlin"));
    auto h = fx.handler(payForm({}));
    // 12:00 UTC on 2025-06-15, 14:00 in Berlin.
    const DateTime now(zone::Time::FromUnix(1'749'988'800), true);
    const auto wall = [](std::int64_t unix) { return DateTime(zone::Time::FromUnix(unix), false); };
    struct Case {
        std::string name;
        eventmodel::Voucher v;
        std::int64_t blocked, lines;
        bool want;
    };
    for (const auto& c : std::vector<Case>{
             {"three uses, one used, two lines", {.Reusable = 3, .UseCounter = 1}, 0, 2, true},
             {"three uses, two used, two lines", {.Reusable = 3, .UseCounter = 2}, 0, 2, false},
             {"reserved in this registration", {.Reusable = 3, .UseCounter = 1}, 1, 2, false},
             {"below two stored uses", {.Reusable = -2, .UseCounter = 1}, 5, 40, true},
             {"two stored uses", {.Reusable = -2, .UseCounter = 2}, 0, 1, false},
             {"no limit", {.Reusable = 0, .UseCounter = 1000}, 9, 9, true},
             // Without zone, 13:00 and 15:00 are wall clocks in Berlin: 11:00 and 13:00 UTC.
             {"ended in the event's zone", {.ValidUntil = wall(1'749'988'800 + 3600)}, 0, 1, false},
             {"ends later today", {.ValidUntil = wall(1'749'988'800 + 3 * 3600)}, 0, 1, true},
             {"starts later today", {.ValidFrom = wall(1'749'988'800 + 3 * 3600)}, 0, 1, false},
             {"started in the event's zone", {.ValidFrom = wall(1'749'988'800 + 3600)}, 0, 1, true},
         }) {
        SCOPED_TRACE(c.name);
        auto valid = internal::voucherValid(*h, now, c.blocked, c.lines, c.v);
        ASSERT_TRUE(valid) << valid.error().Text();
        EXPECT_EQ(*valid, c.want);
    }
}

}  // namespace
}  // namespace tavro::event::registrations::reghandler::paytest
