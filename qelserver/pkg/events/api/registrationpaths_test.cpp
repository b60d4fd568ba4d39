// The registration and information paths through the dispatcher.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "lib/information/information.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/api/internal/pathtest.h"

namespace qelserver::events::api {
namespace {

using lib::qelbase::job::JobResult;
using nlohmann::json;

class RegistrationPathsTest : public internal::PathTest {};

TEST_F(RegistrationPathsTest, RequestAnswersTheRecordsRequest2TheWholeAnswer) {
    AddContest(1, "10 km");
    AddParticipant(4, 1);
    const std::string body = R"({"Records":[{"PID":0,"Record":{"Lastname":"Neu"},"Expressions":["Contest"]}]})";
    for (const char* path : {"registration/request", "registration/request2?save=1"})
        EXPECT_EQ(Answer(path, "{not json"), "-400 {\"error\":\"no regID given\"}") << path;

    JobResult r = Run("registration/request?regID=Web1", body);
    ASSERT_EQ(r.Result, 1) << r.Data;
    EXPECT_EQ(json::parse(r.Data),
              json::parse(R"([{"Expressions":{"Contest":1},"EntryFees":[],"HasDuplicate":false}])"));
    r = Run("registration/request2?regid=Web2&save=1", body);
    ASSERT_EQ(r.Result, 1) << r.Data;
    EXPECT_EQ(json::parse(r.Data)["PaymentTerms"], nullptr);
    EXPECT_EQ(json::parse(r.Data)["Records"].size(), 1u);
    EXPECT_EQ(E().Participants->Count(), 2);

    EXPECT_EQ(Answer("registration/count"), "1 2");
    EXPECT_EQ(Answer("registration/count?contest=1&countDummies=1"), "1 3");  // Web1's temporary record
    EXPECT_EQ(Answer("registration/count?contest=1&countdummies=1&stopatregid=Web"), "1 2");
    EXPECT_EQ(Answer("registration/countpartanddummies?contest=2"), "1 {\"Participants\":0,\"Dummies\":0}");
    EXPECT_EQ(Answer("registration/countpartanddummies"), "1 {\"Participants\":2,\"Dummies\":1}");

    r = Run("registration/request2?regID=Web3&save=1", R"({"Records":[{"PID":99,"Record":{}}]})");
    EXPECT_EQ(r.Result, -400);
    EXPECT_EQ(r.Data, "{\"error\":\"Bib not found\"}");
    r = Run("registration/request?regID=Web3", "[1,2]");
    EXPECT_EQ(r.Result, -400);
    EXPECT_EQ(r.Data.rfind("{\"error\":\"could not unmarshall JSON: ", 0), 0u) << r.Data;
}

TEST_F(RegistrationPathsTest, InformationFromTheReferenceData) {
    lib::testsupport::ReferenceData keep;
    lib::testsupport::TempDir dir("information");
    ASSERT_TRUE(dir.Write("Names2.csv", "Kim;3;2\nAlex;2;2\nKira;0;4\n"));
    ASSERT_TRUE(dir.Write("Cities276.csv", "1;80331;München;5\n1;80331;Minga;2\n"));
    ASSERT_TRUE(dir.Write("Banks276.csv", "37040044;Kölner Testbank;TESTDEKKXXX\n"));
    lib::information::Bind(nullptr, lib::information::NewCitiesFile(dir.Path().string()),
                           lib::information::NewNamesFile(dir.Path().string()),
                           lib::information::NewBanksFile(dir.Path().string()));
    struct Case {
        std::string request, want;
    };
    for (const Case& c :
         {Case{"information/getsex?name=Kim", "2 m"}, Case{"information/getsex?name=alex", "2 f"},
          Case{"information/getsex?name=Kira", "2 f"}, Case{"information/getsex?name=Nobody", "2 "},
          Case{"information/addfirstname?name=4you&sex=m", "0 "},
          Case{"information/addfirstname?name=Alex&sex=m", "0 "}, Case{"information/getsex?name=Alex", "2 m"},
          Case{"information/addfirstname?name=Neo&sex=x", "0 "}, Case{"information/getsex?name=Neo", "2 "},
          Case{"information/frequentnames?prefix=Ki&maxNo=1", "1 [\"Kim\"]"},
          Case{"information/frequentnames?prefix=", "1 []"}, Case{"information/getzip?city=&country=276", "2 "},
          Case{"information/getcity?zip=80331&country=276", "2 München"},
          Case{"information/getcities?zip=80331&country=276", "1 [\"München\",\"Minga\"]"},
          Case{"information/getcities?zip=99999&country=276", "1 null"},
          Case{"information/getbanks?branchno=37040044&country=276", "1 [\"Kölner Testbank\"]"}}) {
        EXPECT_EQ(Answer(c.request), c.want) << c.request;
    }
    auto four = lib::information::GetName("4you");
    ASSERT_TRUE(four);
    EXPECT_FALSE(four->has_value());
    JobResult countries = Run("information/countries");
    EXPECT_EQ(countries.Result, 1);
    EXPECT_TRUE(json::parse(countries.Data).is_array()) << countries.Data;
}

}  // namespace
}  // namespace qelserver::events::api
