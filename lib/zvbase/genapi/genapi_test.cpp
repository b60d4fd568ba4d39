#include "lib/zvbase/genapi/genapi.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "eventmodel/record/fields.h"
#include "lib/zvbase/servicestub/servicestub.h"

namespace lib::zvbase::genapi {

// A record to send and to decode.
struct Item {
    std::int64_t ID = 0;
    std::string Name;
    friend bool operator==(const Item&, const Item&) = default;
};
const eventmodel::record::Table& JSONTable(const Item*) {
    static constexpr eventmodel::record::Field kFields[] = {
        eventmodel::record::F<&Item::ID>("ID"),
        eventmodel::record::F<&Item::Name>("Name"),
    };
    static constexpr eventmodel::record::Table kTable{"Item", kFields};
    return kTable;
}

namespace {

namespace errors = lib::log::errors;
using servicestub::Answer;
using servicestub::Recorded;
using servicestub::Stub;

class Client : public ::testing::Test {
protected:
    std::vector<Recorded> serviceRequests() const {
        std::vector<Recorded> out;
        for (auto& r : stub.Requests()) {
            if (r.target != "/token/get") out.push_back(r);
        }
        return out;
    }
    int tokenRequests() const { return int(stub.Requests().size() - serviceRequests().size()); }

    std::mutex mu;
    Answer answer{200, R"({"ID":7,"Name":"x"})"};
    Answer tokenAnswer{200, R"({"access_token":"t1","token_type":"Bearer","expiry":"0001-01-01T00:00:00Z"})"};
    Stub stub{[this](const Recorded& r) {
        std::lock_guard lock(mu);
        return r.target == "/token/get" ? tokenAnswer : answer;
    }};
    servicestub::SettingsScope settings{[this](Settings& s) { s.Auth = stub.AsService("authentication service"); }};
};

TEST_F(Client, AddressesAlwaysHoldAQuestionMark) {
    auto api = NewAPI({WithServer(stub.URL())});
    ASSERT_TRUE(api->Get("/info"));
    ASSERT_TRUE(
        api->Get("/info", {{"b", std::string("x y")}, {"a", std::int64_t{-3}}, {"n", std::monostate{}}, {"Z", true}}));
    ASSERT_TRUE(api->Post("/emails/send", {}, Body()));
    const auto r = stub.Requests();
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(stub.Connections(), 1);  // kept between requests
    EXPECT_EQ(r[0].method, "GET");
    EXPECT_EQ(r[0].target, "/info?");
    EXPECT_EQ(r[1].target, "/info?Z=true&a=-3&b=x+y");
    EXPECT_EQ(r[2].method, "POST");
    EXPECT_EQ(r[2].target, "/emails/send?");
    for (const auto& one : r) {
        EXPECT_TRUE(one.Has("Authorization")) << one.target;  // sent empty
        EXPECT_EQ(one.Header("Authorization"), "");
        EXPECT_FALSE(one.Has("Content-Type"));
        EXPECT_FALSE(one.Has("Expect"));
    }
}

TEST_F(Client, ParameterKinds) {
    using eventmodel::decimal::FromString;
    struct Case {
        const char* name;
        ParamValue value;
        const char* query;  // nullptr: refused
    };
    const Case cases[] = {
        {"text", std::string("a,b&c"), "text=a%2Cb%26c"},
        {"bool", false, "bool=false"},
        {"time", Timestamp{1'700'000'000, 999'000'000, 3600}, "time=2023-11-14T23%3A13%3A20%2B01%3A00"},
        {"utc", Timestamp{0, 0, 0}, "utc=1970-01-01T00%3A00%3A00Z"},
        {"west", Timestamp{0, 0, -(9 * 3600 + 30 * 60)}, "west=1969-12-31T14%3A30%3A00-09%3A30"},
        {"bools", std::vector<bool>{true, false, true}, "bools=1%2C0%2C1"},
        {"nobools", std::vector<bool>{}, "nobools="},
        {"int", std::int64_t{9'007'199'254'740'993}, "int=9007199254740993"},
        {"dec", *FromString("12.5000"), "dec=12.5"},
        {"ints", std::vector<std::int64_t>{1, -2}, "ints=1%2C-2"},
        {"million", 1e6, "million=1000000"},
        {"tiny", 1e-7, "tiny=0.0000001"},
        {"third", 1.0 / 3, "third=0.3333333333333333"},
        {"none", std::monostate{}, ""},
        {"int32", std::int32_t{1}, nullptr},
        {"unsigned", std::uint64_t{1}, nullptr},
        {"nested", std::make_shared<const Params>(), nullptr},
        {"decs", std::vector<Decimal>{}, nullptr},
        {"texts", std::vector<std::string>{"a"}, nullptr},
    };
    auto api = NewAPI({WithServer(stub.URL())});
    for (const auto& c : cases) {
        stub.Clear();
        auto body = api->Get("/p", {{c.name, c.value}});
        if (c.query == nullptr) {
            ASSERT_FALSE(body) << c.name;
            EXPECT_EQ(body.error().Text(), "unsupport param type");
            EXPECT_EQ(errors::No(body.error()), 0);
            EXPECT_TRUE(stub.Requests().empty()) << c.name;
            continue;
        }
        ASSERT_TRUE(body) << c.name << ": " << body.error().Text();
        ASSERT_EQ(stub.Requests().size(), 1u);
        EXPECT_EQ(stub.Requests()[0].target, std::string("/p?") + c.query) << c.name;
    }
    // A refused kind among accepted ones still sends nothing.
    stub.Clear();
    EXPECT_FALSE(api->Get("/p", {{"a", std::string("x")}, {"b", 5}}));
    EXPECT_TRUE(stub.Requests().empty());
    EXPECT_EQ(stub.Connections(), 0);
}

TEST_F(Client, BodiesAreSentUntypedAndAsThemselves) {
    auto api = NewAPI({WithServer(stub.URL())});
    ASSERT_TRUE(api->Post("/t", {}, Body(std::string("plain \"text\""))));
    ASSERT_TRUE(api->Post("/r", {}, Body(Item{3, "ä"})));
    ASSERT_TRUE(api->Post("/b", {}, Body(std::vector<std::uint8_t>{0, 1, 255})));
    ASSERT_TRUE(api->Request("PUT", "/l", {}, Body(std::vector<Item>{{1, "a"}})));
    EXPECT_FALSE(api->Post("/f", {}, Body::Failed(errors::New("cannot encode"))));
    const auto r = stub.Requests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].body, "plain \"text\"");
    EXPECT_EQ(r[1].body, R"({"ID":3,"Name":"ä"})");
    EXPECT_EQ(r[2].body, std::string("\0\1\xff", 3));
    EXPECT_EQ(r[3].method, "PUT");
    EXPECT_EQ(r[3].body, R"([{"ID":1,"Name":"a"}])");
    for (const auto& one : r) EXPECT_FALSE(one.Has("Content-Type")) << one.target;
}

TEST_F(Client, ObjectsAreDecodedAndBadAnswersAreCodedErrors) {
    auto api = NewAPI({WithServer(stub.URL())});
    Item item;
    ASSERT_TRUE(api->GetObject("/i", {}, item));
    EXPECT_EQ(item, (Item{7, "x"}));

    struct Case {
        Answer answer;
        std::string text;
        std::int64_t code;
    };
    const Case cases[] = {
        {{201, R"({"ID":1})"}, R"({"ID":1})", 201},
        {{204, ""}, "", 204},
        {{403, R"({"ERROR":"no right"})"}, "no right", 403},
        {{400, R"({"Error":17})"}, R"({"Error":17})", 400},
        {{502, "<html>bad gateway</html>"}, "<html>bad gateway</html>", 502},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mu);
            answer = c.answer;
        }
        auto got = api->GetObject("/i", {}, item);
        ASSERT_FALSE(got) << c.answer.status;
        EXPECT_EQ(got.error().Text(), c.text);
        EXPECT_EQ(errors::No(got.error()), c.code);
        EXPECT_TRUE(got.error().HasStack());
    }
    {
        std::lock_guard lock(mu);
        answer = {200, "not json"};
    }
    auto got = api->GetObject("/i", {}, item);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().HasStack());
    auto text = api->Get("/i");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "not json");
    {
        std::lock_guard lock(mu);
        answer.drop = true;
    }
    stub.Clear();
    auto dropped = api->Get("/i");  // on the kept connection
    ASSERT_FALSE(dropped);
    EXPECT_NE(dropped.error().Text().find("connection closed before an answer"), std::string::npos)
        << dropped.error().Text();
    EXPECT_EQ(stub.Requests().size(), 1u);  // not sent again
    stub.Clear();
    EXPECT_FALSE(api->Post("/i", {}, Body("once")));  // on a new connection
    EXPECT_EQ(stub.Requests().size(), 1u);
}

TEST_F(Client, FixedTokenIsSentAsItIs) {
    auto api = NewAPI({WithServer(stub.URL()), WithAPIKey("k"), WithToken("Bearer fixed")});
    ASSERT_TRUE(api->Get("/i"));
    EXPECT_EQ(tokenRequests(), 0);
    EXPECT_EQ(serviceRequests().at(0).Header("Authorization"), "Bearer fixed");
}

Timestamp testNow{1'700'000'000, 0, 0};
Timestamp testClock() { return testNow; }

TEST_F(Client, TokensAreCachedUntilTenSecondsBeforeTheyExpire) {
    const auth::Clock before = auth::SetTimeNow(&testClock);
    auto api = NewAPI({WithServer(stub.URL()), WithAPIKey("key")});
    auto tokenExpiringIn = [&](std::int64_t seconds, const char* access) {
        std::lock_guard lock(mu);
        tokenAnswer.body = std::string(R"({"access_token":")") + access + R"(","token_type":"Bearer","expiry":")" +
                           FormatTime(Timestamp{testNow.seconds + seconds, 0, 0}) + "\"}";
    };
    tokenExpiringIn(5, "near");
    ASSERT_TRUE(api->Get("/i"));
    tokenExpiringIn(60, "far");
    ASSERT_TRUE(api->Get("/i"));  // "near" has less than 10 s left: replaced
    ASSERT_TRUE(api->Get("/i"));  // "far" reused
    testNow.seconds += 49;        // 11 s left
    ASSERT_TRUE(api->Get("/i"));
    auto r = serviceRequests();
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].Header("Authorization"), "Bearer near");
    EXPECT_EQ(r[1].Header("Authorization"), "Bearer far");
    EXPECT_EQ(r[3].Header("Authorization"), "Bearer far");
    EXPECT_EQ(tokenRequests(), 2);
    EXPECT_EQ(stub.Requests().at(0).body, "apikey=key&hash=&pw=&signinas=&totp=&trusttoken=&user=&zvuser_token=");

    // A failed token request empties the cache and sends nothing; the next call asks again.
    testNow.seconds += 5;
    {
        std::lock_guard lock(mu);
        tokenAnswer = {401, R"({"error":"api key unknown"})"};
    }
    stub.Clear();
    auto failed = api->Get("/i");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "api key unknown");
    EXPECT_EQ(errors::No(failed.error()), 401);
    EXPECT_TRUE(serviceRequests().empty());
    {
        std::lock_guard lock(mu);
        tokenAnswer = {200, R"({"access_token":"forever","token_type":"Bearer","expiry":"0001-01-01T00:00:00Z"})"};
    }
    ASSERT_TRUE(api->Get("/i"));
    testNow.seconds += 10LL * 365 * 86400;  // a token without expiry is reused for ever
    ASSERT_TRUE(api->Get("/i"));
    EXPECT_EQ(tokenRequests(), 2);
    EXPECT_EQ(serviceRequests().back().Header("Authorization"), "Bearer forever");
    auth::SetTimeNow(before);
}

TEST_F(Client, ConcurrentCallersWaitForOneTokenRequest) {
    auto api = NewAPI({WithServer(stub.URL()), WithAPIKey("key")});
    std::atomic<int> ok{0};
    {
        std::vector<std::jthread> callers;
        for (int i = 0; i < 8; ++i) callers.emplace_back([&] { ok += api->Get("/i").has_value(); });
    }
    EXPECT_EQ(ok.load(), 8);
    EXPECT_EQ(tokenRequests(), 1);
    for (const auto& r : serviceRequests()) EXPECT_EQ(r.Header("Authorization"), "Bearer t1");
}

TEST_F(Client, AnUnconfiguredServiceSendsNothing) {
    Service none{"messaging service", ""};
    auto api = NewAPI({WithServer(none), WithAPIKey("key")});
    auto got = api->Get("/emails/send");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "messaging service not configured");
    EXPECT_EQ(stub.Connections(), 0);
    // The caller's own address wins over the service's.
    api = NewAPI({WithServer(none), WithServer(stub.URL())});
    EXPECT_TRUE(api->Get("/x"));
}

TEST_F(Client, SecretsStayOutOfErrorTexts) {
    auto api = NewAPI({WithServer("http://127.0.0.1:1"), WithToken("Bearer s3cret")});
    auto got = api->Get("/x", {{"apikey", std::string("s3cret")}});
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text().find("s3cret"), std::string::npos) << got.error().Text();
}

}  // namespace
}  // namespace lib::zvbase::genapi
