#include "data/base/genapi/genapi.h"

#include <mutex>

#include <gtest/gtest.h>

#include "eventmodel/record/fields.h"
#include "lib/zvbase/servicestub/servicestub.h"

namespace data::base::genapi {

struct Place {
    std::string City;
    std::int64_t Country = 0;
    friend bool operator==(const Place&, const Place&) = default;
};
const eventmodel::record::Table& JSONTable(const Place*) {
    static constexpr eventmodel::record::Field kFields[] = {
        eventmodel::record::F<&Place::City>("city"),
        eventmodel::record::F<&Place::Country>("country"),
    };
    static constexpr eventmodel::record::Table kTable{"Place", kFields};
    return kTable;
}
std::span<const ParamField<Place>> ParamFields(const Place*) {
    static const ParamField<Place> kFields[] = {Field<&Place::City>("City"), Field<&Place::Country>("Country")};
    return kFields;
}

struct Person {
    std::string Name;
    Place Home;
};
std::span<const ParamField<Person>> ParamFields(const Person*) {
    static const ParamField<Person> kFields[] = {Field<&Person::Name>("Name"), Field<&Person::Home>("Home")};
    return kFields;
}

namespace {

namespace errors = lib::log::errors;
using lib::zvbase::servicestub::Answer;
using lib::zvbase::servicestub::Recorded;
using lib::zvbase::servicestub::Stub;

class DataClient : public ::testing::Test {
protected:
    void answerWith(Answer a) {
        std::lock_guard lock(mu);
        answer = std::move(a);
    }

    std::mutex mu;
    Answer answer{200, R"({"city":"Graz","country":43})"};
    Stub stub{[this](const Recorded& r) {
        if (r.target == "/token/get")
            return Answer{200, R"({"access_token":"d1","token_type":"Bearer","expiry":"0001-01-01T00:00:00Z"})"};
        std::lock_guard lock(mu);
        return answer;
    }};
    lib::zvbase::servicestub::SettingsScope settings{
        [this](lib::zvbase::Settings& s) { s.DataAuth = stub.AsService("data authentication service"); }};
};

TEST_F(DataClient, QuestionMarkOnlyWithAQuery) {
    auto api = NewAPI({WithServer(stub.URL())});
    ASSERT_TRUE(api->Request("GET", "/info"));
    ASSERT_TRUE(api->Request("GET", "/info", {{"n", std::monostate{}}}));
    ASSERT_TRUE(api->Request("GET", "/info", {{"b", std::string("x")}, {"a", std::int64_t{1}}}));
    ASSERT_TRUE(api->Request("GET", "/geo?mode=v", {{"z", true}}));
    const auto r = stub.Requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].target, "/info");
    EXPECT_EQ(r[1].target, "/info");
    EXPECT_EQ(r[2].target, "/info?a=1&b=x");
    EXPECT_EQ(r[3].target, "/geo?mode=v&z=true");
    for (const auto& one : r) {
        EXPECT_TRUE(one.Has("Authorization"));
        EXPECT_EQ(one.Header("Authorization"), "");
    }
}

TEST_F(DataClient, TakesTheListKindsAndRefusesTheOthers) {
    using eventmodel::decimal::FromString;
    auto values = ToURLValues({{"decs", std::vector<Decimal>{*FromString("1.50"), *FromString("-2")}},
                               {"texts", std::vector<std::string>{"a,b", "c"}},
                               {"empty", std::vector<std::string>{}}});
    ASSERT_TRUE(values) << values.error().Text();
    EXPECT_EQ(zgen::EncodeQuery(*values), "decs=1.5%2C-2&empty=&texts=a%2Cb%2Cc");

    auto api = NewAPI({WithServer(stub.URL())});
    for (ParamValue refused :
         {ParamValue(std::int32_t{1}), ParamValue(std::uint64_t{2}), ParamValue(std::make_shared<const Params>())}) {
        auto got = api->Request("GET", "/x", {{"p", refused}});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), "unsupport param type");
    }
    EXPECT_TRUE(stub.Requests().empty());
}

TEST_F(DataClient, ParamsFromStructUseDeclaredNames) {
    Person p{"Anna", {"Graz", 43}};
    Params params = ParamsFromStruct(&p);
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(std::get<std::string>(params.at("Name")), "Anna");
    const auto& home = std::get<std::shared_ptr<const Params>>(params.at("Home"));
    EXPECT_EQ(std::get<std::int64_t>(home->at("Country")), 43);
    auto values = ToURLValues(ParamsFromStruct(p.Home));
    ASSERT_TRUE(values);
    EXPECT_EQ(zgen::EncodeQuery(*values), "City=Graz&Country=43");
    EXPECT_FALSE(ToURLValues(params));  // a nested record is no parameter kind
    EXPECT_TRUE(ParamsFromStruct(static_cast<const Person*>(nullptr)).empty());
}

TEST_F(DataClient, StreamsBodiesAndAnswers) {
    const std::string big(2 * 1024 * 1024, 'z');
    answerWith({200, big, "application/octet-stream"});
    auto api = NewAPI({WithServer(stub.URL())});
    int chunks = 0;
    auto stream =
        api->requestStream("POST", "/upload", {}, Body::Stream([&](std::span<char> out) -> Result<std::size_t> {
                               if (chunks == 2) return 0;
                               out[0] = char('0' + chunks++);
                               return 1;
                           }));
    ASSERT_TRUE(stream) << stream.error().Text();
    std::size_t total = 0;
    char buffer[65536];
    for (;;) {
        auto n = (*stream)->Read(buffer);
        ASSERT_TRUE(n) << n.error().Text();
        if (*n == 0) break;
        total += *n;
    }
    EXPECT_EQ(total, big.size());
    EXPECT_EQ(stub.Requests().at(0).body, "01");
    EXPECT_FALSE(stub.Requests().at(0).Has("Content-Type"));
}

TEST_F(DataClient, DecodesTheFirstJSONValueOfTheStream) {
    answerWith({200, "  {\"city\":\"G}\\\"raz\",\"country\":43} trailing, never read"});
    auto api = NewAPI({WithServer(stub.URL())});
    Place place;
    auto ok = api->RequestObject("GET", "/p", {}, {}, place);
    ASSERT_TRUE(ok) << ok.error().Text();
    EXPECT_EQ(place, (Place{"G}\"raz", 43}));
    answerWith({200, "[1,"});
    EXPECT_FALSE(api->RequestObject("GET", "/p", {}, {}, place));
}

TEST_F(DataClient, BadAnswersAreCodedErrors) {
    auto api = NewAPI({WithServer(stub.URL())});
    struct Case {
        Answer answer;
        std::string text;
    };
    const Case cases[] = {
        {{201, "{}"}, "{}"},
        {{404, R"({"Error":"no such bank"})"}, "no such bank"},
        {{500, "oops"}, "oops"},
    };
    for (const auto& c : cases) {
        answerWith(c.answer);
        auto got = api->Request("GET", "/banking/checkIBAN", {{"iban", std::string("x")}});
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), c.text);
        EXPECT_EQ(errors::No(got.error()), c.answer.status);
        Place place;
        auto object = api->RequestObject("GET", "/p", {}, {}, place);
        ASSERT_FALSE(object);
        EXPECT_EQ(errors::No(object.error()), c.answer.status);
    }
}

TEST_F(DataClient, TokensComeFromTheDataAuthenticationService) {
    auto api = NewAPI({WithServer(stub.URL()), WithAPIKey("k")});
    ASSERT_TRUE(api->Request("GET", "/a"));
    ASSERT_TRUE(api->Request("GET", "/b"));
    const auto r = stub.Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].target, "/token/get");
    EXPECT_EQ(r[0].body, "apikey=k&pw=&totp=&trusttoken=&user=");
    EXPECT_EQ(r[1].Header("Authorization"), "Bearer d1");
    EXPECT_EQ(r[2].Header("Authorization"), "Bearer d1");
}

TEST_F(DataClient, AnUnconfiguredServiceSendsNothing) {
    auto api = NewAPI({WithServer(lib::zvbase::Service{"reference data service", ""}), WithAPIKey("k")});
    auto got = api->Request("GET", "/info");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "reference data service not configured");
    EXPECT_EQ(stub.Connections(), 0);
}

}  // namespace
}  // namespace data::base::genapi
