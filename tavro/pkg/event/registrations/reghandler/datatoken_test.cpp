#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/stat.h>

#include <cstdlib>

#include "eventmodel/decimal/decimal.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"
#include "lib/log/writers.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler {
namespace {

namespace reg = eventmodel::registration;
namespace variant = eventmodel::variant;
namespace decimal = eventmodel::decimal;
namespace resources = lib::helpers::resources;
using eventmodel::datetime::DateTime;

std::string token(const std::vector<VariantMap>& records, const std::vector<std::vector<EntryFeeItem>>& fees = {},
                  std::string_view eventID = "17") {
    auto t = internal::calcDataToken(records, fees, eventID);
    EXPECT_TRUE(t) << t.error().Text();
    return t.value_or("");
}

std::string hmacHex(std::string_view key, std::string_view text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), mac, &len);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < 16; ++i) {
        out += kHex[mac[i] >> 4];
        out += kHex[mac[i] & 0xf];
    }
    return out;
}

std::vector<VariantMap> sampleRecords() {
    return {VariantMap{{"Lastname", variant::RString("Mu\"ster")},
                       {"Contest", variant::RInt(2)},
                       {"Fee", variant::RDecimal(decimal::FromString("12.50").value())},
                       {"Speed", variant::RFloat(3.25)},
                       {"DateOfBirth", variant::RDate(eventmodel::date::New(1990, 5, 17))},
                       {"Paid", variant::RBool(true)}}};
}

std::vector<std::vector<EntryFeeItem>> sampleFees() {
    return {{{.ID = 4, .Name = "Run", .Fee = decimal::FromString("12.50").value(), .ContestID = 2}}};
}

TEST(DataToken, CanonicalAndKeyed) {
    SetDataTokenSecret("first secret");
    const auto records = sampleRecords();
    const auto fees = sampleFees();
    const std::string base = token(records, fees);
    ASSERT_EQ(base.size(), 32u);
    EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), std::string::npos) << base;

    // The signed text is the compact JSON of records, fees and event, keys in byte order.
    std::string text;
    internal::appendDataTokenText(text, {VariantMap{{"b", variant::RInt(1)}, {"A", variant::RString("x")}}}, {}, "17");
    EXPECT_EQ(text, R"([[{"A":"x","b":1}],[],"17"])");
    SetDataTokenSecret("k");
    EXPECT_EQ(token({VariantMap{{"b", variant::RInt(1)}, {"A", variant::RString("x")}}}), hmacHex("k", text));

    // Keys inserted in another order give the same token.
    SetDataTokenSecret("first secret");
    VariantMap reversed;
    for (auto it = records[0].rbegin(); it != records[0].rend(); ++it) reversed.insert(*it);
    EXPECT_EQ(token({reversed}, fees), base);

    struct Case {
        std::string name;
        std::function<void(std::vector<VariantMap>&, std::vector<std::vector<EntryFeeItem>>&, std::string&)> change;
    };
    const std::vector<Case> cases = {
        {"a value", [](auto& r, auto&, auto&) { r[0]["Contest"] = variant::RInt(3); }},
        {"a field added", [](auto& r, auto&, auto&) { r[0]["Bib"] = variant::RInt(1); }},
        {"a kind", [](auto& r, auto&, auto&) { r[0]["Contest"] = variant::RString("2"); }},
        {"a fee", [](auto&, auto& f, auto&) { f[0][0].Fee = decimal::FromString("0.01").value(); }},
        {"a fee dropped", [](auto&, auto& f, auto&) { f[0].clear(); }},
        {"the event", [](auto&, auto&, auto& e) { e = "18"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = records;
        auto f = fees;
        std::string e = "17";
        c.change(r, f, e);
        EXPECT_NE(token(r, f, e), base);
    }
    SetDataTokenSecret("second secret");
    EXPECT_NE(token(records, fees), base);
}

TEST(DataToken, SurvivesTheBrowsersRoundTrip) {
    SetDataTokenSecret("round trip");
    Request req;
    req.State = RegState{.Records = sampleRecords(), .EntryFees = sampleFees()};
    req.State->Records[0]["Start"] =
        variant::RDateTime(DateTime(eventmodel::zone::Time::FromUnix(1'750'000'000), true));
    const std::string before = token(req.State->Records, req.State->EntryFees);
    auto back = DecodeRequest(EncodeRequest(req));
    ASSERT_TRUE(back) << back.error().Text();
    ASSERT_TRUE(back->State);
    EXPECT_EQ(token(back->State->Records, back->State->EntryFees), before) << EncodeRequest(*back);
}

TEST(DataToken, SecretKeptInTheDataFolder) {
    lib::testsupport::TempDir home("datatoken-home");
    ASSERT_EQ(::setenv("XDG_DATA_HOME", home.Path().c_str(), 1), 0);
    ASSERT_TRUE(resources::Init(home.Path().string(), "TokenTest"));
    SetDataTokenSecret("");
    auto first = internal::dataTokenSecret();
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->size(), 64u);
    const std::string path = resources::DynamicDir() + "/" + std::string(kDataTokenSecretFile);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string t = token(sampleRecords());

    // A restarted server reads the same secret back.
    SetDataTokenSecret("");
    EXPECT_EQ(internal::dataTokenSecret().value_or(""), *first);
    EXPECT_EQ(token(sampleRecords()), t);
    // A configured secret wins over the file.
    SetDataTokenSecret("shared by the servers of the event");
    const std::string shared = token(sampleRecords());
    EXPECT_NE(shared, t);
    // So does the one of the web server's settings, read when no secret was given.
    SetDataTokenSecret("");
    lib::zvbase::Settings settings = lib::zvbase::Current();
    settings.RegistrationTokenSecret = "shared by the servers of the event";
    lib::zvbase::Set(settings);
    EXPECT_EQ(token(sampleRecords()), shared);
    settings.RegistrationTokenSecret.clear();
    lib::zvbase::Set(settings);
    SetDataTokenSecret("");
    EXPECT_EQ(token(sampleRecords()), t);
    SetDataTokenSecret("");
    ::unsetenv("XDG_DATA_HOME");
}

class Capture final : public lib::log::ByteSink {
public:
    errors::Result<void> Write(std::string_view data) override {
        text += data;
        return {};
    }
    std::string text;
};

TEST(DataToken, MismatchIsRefusedAndLoggedWithoutRequestValues) {
    SetDataTokenSecret("log test");
    eventtest::Event ev;
    Registration f;
    f.Name = "Main";
    f.Enabled = true;
    f.Type = "single";
    f.OnlinePayment = true;
    reg::Element e{.Type = "Field", .Label = "Lastname", .Enabled = true};
    e.Field = reg::Field{.Name = "Lastname", .ControlType = "textfield"};
    e.ID = 1;
    reg::Step s{.ID = 1, .Title = "Page", .Enabled = true};
    s.Elements = std::vector<reg::Element>{e};
    f.Steps = std::vector<reg::Step>{s};
    auto h = NewHandler(std::make_shared<const Registration>(f), ev.Client(), nullptr, nullptr, nullptr, nullptr, "17",
                        nullptr, "");
    h->clock = [] { return eventmodel::zone::Time::FromUnix(1'750'000'000); };

    RegState state{.Records = {VariantMap{{"Lastname", variant::RString("Secretname")}}}};
    state.DataToken = token(state.Records);
    state.Records[0]["Lastname"] = variant::RString("Forgedname");
    Request req{.RegID = "abc123def456",
                .StepID = "Pay1",
                .Proceed = true,
                .State = state,
                .AuthToken = "AUTHTOKEN-XYZ",
                .TestKey = ""};
    req.PaymentValues = {{"IBAN", variant::RString("DE02120300000000202051")}};

    lib::testsupport::LogWriters keep;
    auto cap = std::make_shared<Capture>();
    lib::log::SetDefaultWriter({lib::log::Level::Debug, lib::log::FormatJSON, lib::log::WithOutput(cap)});
    auto tr = eventtest::NewTranslation("en", {});
    auto r = h->Request(tr, "", req);
    ASSERT_FALSE(r);
    EXPECT_EQ(errors::No(r.error()), 400);
    EXPECT_EQ(r.error().Text(), "data token invalid");
    EXPECT_NE(cap->text.find("data token invalid for event 17"), std::string::npos) << cap->text;
    EXPECT_NE(cap->text.find("abc123def456"), std::string::npos) << cap->text;
    EXPECT_NE(cap->text.find("tokenLength"), std::string::npos) << cap->text;
    for (std::string_view secret : {"DE02120300000000202051", "AUTHTOKEN-XYZ", "Forgedname", state.DataToken.c_str()}) {
        EXPECT_EQ(cap->text.find(secret), std::string::npos) << secret;
    }
    EXPECT_EQ(cap->text.find("log test"), std::string::npos);
}

// ---- login values ------------------------------------------------------------------------------------

constexpr std::string_view kKey = "0123456789abcdef0123456789abcdef";

TEST(LoginValue, OnlyTheWholeKeyOfTheLinkLogsIn) {
    SetDataTokenSecret("login");
    const std::string link = "https://reg.example/17/ch?changeKey=" + std::string(kKey) + "&x=1";
    using Keys = std::map<std::string, std::string>;
    struct Case {
        std::string name;
        std::optional<Keys> keys;
        std::string rows;  // the event server's answer
        std::string want;  // value, or "!" + error
    };
    const std::vector<Case> cases = {
        {"genuine key", Keys{{"ch", std::string(kKey)}}, "", "Anna"},
        {"upper-case key", Keys{{"ch", "0123456789ABCDEF0123456789ABCDEF"}}, "", "Anna"},
        {"no keys", std::nullopt, "", "!400 changeKey invalid"},
        {"empty keys", Keys{{"ch", ""}, {"other", ""}}, "", "!400 changeKey invalid"},
        {"one letter of the link", Keys{{"ch", "h"}}, "", "!400 changeKey invalid"},
        {"short prefix of the key", Keys{{"ch", std::string(kKey.substr(0, 8))}}, "", "!400 changeKey invalid"},
        {"key found elsewhere in the link", Keys{{"ch", "fedcba9876543210fedcba9876543210"}},
         R"([["Anna","https://reg.example/fedcba9876543210fedcba9876543210?changeKey=)" + std::string(kKey) + R"("]])",
         "!400 changeKey invalid"},
        {"link without key", Keys{{"ch", std::string(kKey)}}, R"([["Anna","https://reg.example/?a=1"]])",
         "!400 changeKey invalid"},
        {"first well-formed key by form name",
         Keys{{"a", "x"}, {"b", "fedcba9876543210fedcba9876543210"}, {"c", std::string(kKey)}}, "",
         "!400 changeKey invalid"},
        {"short keys skipped", Keys{{"a", "x"}, {"b", std::string(kKey)}}, "", "Anna"},
        {"no participant", Keys{{"ch", std::string(kKey)}}, "[]", "!400 changeID not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        eventtest::Event ev;
        ev.AnswerData("data/list", "",
                      {.Code = 1, .Body = c.rows.empty() ? R"([["Anna",")" + link + R"("]])" : c.rows});
        auto h = NewHandler(std::make_shared<const Registration>(), ev.Client(), nullptr, nullptr, nullptr, nullptr,
                            "17", nullptr, "");
        eventmodel::website::RegistrationLoginResponse login{.ID = 42, .ChangeKeys = c.keys, .LoginName = "anna"};
        auto v = internal::getLoginValue(*h, "Firstname", &login);
        if (c.want.starts_with('!')) {
            ASSERT_FALSE(v);
            EXPECT_EQ(std::to_string(errors::No(v.error())) + " " + v.error().Text(), c.want.substr(1));
            continue;
        }
        ASSERT_TRUE(v) << v.error().Text();
        EXPECT_EQ(v->toString(), c.want);
    }
}

TEST(LoginValue, AsksForTheParticipantAndTheLinkOfTheForm) {
    eventtest::Event ev;
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["Anna","?changeKey=)" + std::string(kKey) + R"("]])"});
    auto h = NewHandler(std::make_shared<const Registration>(), ev.Client(), nullptr, nullptr, nullptr, nullptr, "17",
                        nullptr, "");
    EXPECT_EQ(errors::No(internal::getLoginValue(*h, "Firstname", nullptr).error()), 400);
    eventmodel::website::RegistrationLoginResponse login{
        .ID = 42, .ChangeKeys = std::map<std::string, std::string>{{"my \"form\"", std::string(kKey)}}};
    ASSERT_TRUE(internal::getLoginValue(*h, "Firstname", &login));
    bool seen = false;
    for (const auto& q : ev.Log()) {
        if (q.Path != "data/list") continue;
        std::string all = q.Body;
        for (const auto& [k, v] : q.Query) all += " " + v;
        EXPECT_NE(all.find("[ID]=42"), std::string::npos) << all;
        // The form name in double quotes, the quotes inside doubled (the text may travel JSON-escaped).
        const bool quoted = all.find(R"x(ChangeLink("my ""form"""))x") != std::string::npos ||
                            all.find(R"x(ChangeLink(\"my \"\"form\"\"\"))x") != std::string::npos;
        EXPECT_TRUE(quoted) << all;
        seen = true;
    }
    EXPECT_TRUE(seen);
}

TEST(LoginValue, ComesFromTheLoginDataTheBrowserSendsBack) {
    SetDataTokenSecret("login");
    Registration f;
    f.Name = "Main";
    f.Type = "single";
    f.Enabled = true;
    f.AdditionalValues = std::vector<reg::AdditionalValue>{{.FieldName = "Firstname", .Source = "LoginValue"}};
    reg::Element e{.Type = "Field", .Label = "Lastname", .Enabled = true};
    e.ID = 1;
    e.Field = reg::Field{.Name = "Lastname", .ControlType = "textfield"};
    reg::Step one{.ID = 1, .Title = "One", .Enabled = true}, two{.ID = 2, .Title = "Two", .Enabled = true};
    one.Elements = std::vector<reg::Element>{e};
    two.Elements = std::vector<reg::Element>{};
    f.Steps = std::vector<reg::Step>{one, two};
    const std::string body = R"({"RegID":"abc123def456","StepID":"1","Proceed":true,"Values":{"1_0":"Muster"})";
    struct Case {
        std::string name, loginData;
        std::string want;  // the value sent to the event server, or "!" + error
    };
    for (const auto& c : std::vector<Case>{
             {"logged in",
              R"(,"LoginData":{"ID":42,"ChangeKeys":{"ch":")" + std::string(kKey) + R"("},"LoginName":"anna"})",
              "Anna"},
             {"not logged in", "", "!400 no login data given"},
         }) {
        SCOPED_TRACE(c.name);
        eventtest::Event ev;
        ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["Anna","?changeKey=)" + std::string(kKey) + R"("]])"});
        ev.AnswerData("registration/request2", "", {.Code = 1, .Body = R"({"Records":[{"Expressions":{}}]})"});
        auto h = NewHandler(std::make_shared<const Registration>(f), ev.Client(), nullptr, nullptr, nullptr, nullptr,
                            "17", nullptr, "");
        auto req = DecodeRequest(body + c.loginData + "}");
        ASSERT_TRUE(req) << req.error().Text();
        auto r = h->Request(eventtest::NewTranslation("en", {}), "", std::move(*req));
        if (c.want.starts_with('!')) {
            ASSERT_FALSE(r);
            EXPECT_EQ(std::to_string(errors::No(r.error())) + " " + r.error().Text(), c.want.substr(1));
            continue;
        }
        ASSERT_TRUE(r) << r.error().Text();
        std::string sent;
        for (const auto& q : ev.Log()) {
            if (q.Path == "registration/request2") sent = q.Body;
        }
        EXPECT_NE(sent.find(R"("Firstname":"Anna")"), std::string::npos) << sent;
    }
}

}  // namespace
}  // namespace tavro::event::registrations::reghandler
