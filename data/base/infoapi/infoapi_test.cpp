#include "data/base/infoapi/infoapi.h"

#include <gtest/gtest.h>

#include "lib/zvbase/servicestub/servicestub.h"

namespace data::base::infoapi {
namespace {

namespace errors = lib::log::errors;
namespace servicestub = lib::zvbase::servicestub;
using servicestub::Answer;
using servicestub::Recorded;

class Info : public ::testing::Test {
protected:
    std::mutex mu;
    Answer answer{200, R"({"Result":false,"Error":"checksum wrong"})"};
    servicestub::Stub stub{[this](const Recorded&) {
        std::lock_guard lock(mu);
        return answer;
    }};
    servicestub::SettingsScope settings{
        [this](lib::zvbase::Settings& s) { s.Info = stub.AsService("reference data service"); }};
    void answerWith(Answer a) {
        std::lock_guard lock(mu);
        answer = std::move(a);
    }
};

TEST_F(Info, BankChecks) {
    auto api = NewPublicAPI();
    for (auto r :
         {api.BankingCheckSEPA("DE02 1203", "BYLADEM1001"), api.BankingCheckIBAN("DE02&x"), api.BankingCheckBIC("")}) {
        ASSERT_TRUE(r) << r.error().Text();  // a refusal is an answer, not an error
        EXPECT_FALSE(r->Result);
        EXPECT_EQ(r->Error, "checksum wrong");
    }
    const auto r = stub.Requests();
    EXPECT_EQ(r.at(0).target, "/banking/checkSEPA?bic=BYLADEM1001&iban=DE02+1203");
    EXPECT_EQ(r.at(1).target, "/banking/checkIBAN?iban=DE02%26x");
    EXPECT_EQ(r.at(2).target, "/banking/checkBIC?bic=");
    for (const auto& one : r) {
        EXPECT_EQ(one.method, "GET");
        EXPECT_EQ(one.Header("Authorization"), "");
    }
}

TEST_F(Info, GeoLocationSendsEveryKey) {
    answerWith({200, R"({"Latitude":48.1,"Longitude":11.5,"TimezoneName":"Europe/Berlin","TimezoneOffset":3600,)"
                     R"("Bounds":{"Longitude1":1,"Latitude1":2,"Longitude2":3,"Latitude2":4},)"
                     R"("TimeStamp":"2026-05-01T10:00:00.5+02:00","Source":"cache"})"});
    auto g = NewPublicAPI().GeoLocationValidated({.City = "München", .Country = 276});
    ASSERT_TRUE(g) << g.error().Text();
    EXPECT_DOUBLE_EQ(g->Latitude, 48.1);
    EXPECT_EQ(g->TimezoneOffset, 3600);
    EXPECT_DOUBLE_EQ(g->Bounds.Latitude2, 4);
    EXPECT_EQ(eventmodel::record::FormatRFC3339(g->TimeStamp), "2026-05-01T10:00:00.5+02:00");
    EXPECT_EQ(stub.Requests().at(0).target,
              "/geolocateValidated?City=M%C3%BCnchen&Company=&Country=276&EORI=&FirstName=&LastName=&State=&Street=&"
              "Street2=&VATID=&ZIP=");
}

TEST_F(Info, ErrorsPassedOn) {
    answerWith({404, R"({"Error":"unknown address"})"});
    auto g = NewPublicAPI().GeoLocationValidated({});
    ASSERT_FALSE(g);
    EXPECT_EQ(g.error().Text(), "unknown address");
    EXPECT_EQ(errors::No(g.error()), 404);
    answerWith({200, R"({"Result":"yes"})"});
    EXPECT_FALSE(NewPublicAPI().BankingCheckIBAN("x"));
}

}  // namespace
}  // namespace data::base::infoapi
