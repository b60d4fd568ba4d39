#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/api/internal/pathtest.h"

namespace qelserver::events::api {
namespace {

using eventmodel::decimal::FromInt;

class StatisticsPathsTest : public internal::PathTest {
protected:
    // Contest 1 with a finisher (bib 1, result 1) and a runner without time (bib 2); result 2 a formula.
    void AddRace() {
        AddContest({.ID = 1, .Name = "10km", .FinishResult = 1});
        AddResult(1, "Finish");
        AddResult(2, "Net", "[T1]");
        const auto a = AddParticipant(1, 1, [](eventmodel::Participant& p) { p.Sex = "f"; });
        AddParticipant(2, 1, [](eventmodel::Participant& p) { p.Sex = "m"; });
        SetTime(a, 1, FromInt(3600));
        Solve();
    }
};

TEST_F(StatisticsPathsTest, StatisticsAnswers) {
    const JobResult empty = Run("statistics/resultsstatistic");
    EXPECT_EQ(empty.Result, 2);  // a text, also when it is empty
    EXPECT_EQ(empty.Data, "");

    AddRace();
    const struct {
        const char* request;
        std::int64_t result;
        const char* body;
    } cases[] = {
        // Without "result" the entry of result 0, the finishers.
        {"statistics/conteststatistic?contest=1", 1,
         R"([{"ID":1,"Name":"10km","Male":1,"Female":1,"Adults":0,"Children":2,"MeanAge":0,"Finished":1,)"
         R"("Results":[{"ID":0,"Male":0,"Female":1,"isFormula":false}]}])"},
        {"statistics/conteststatistic?contest=1&result=-1&filter=%5BBib%5D%3D2", 1,
         R"([{"ID":1,"Name":"10km","Male":1,"Female":0,"Adults":0,"Children":1,"MeanAge":0,"Finished":0,)"
         R"("Results":[{"ID":1,"Male":0,"Female":0,"isFormula":false},{"ID":2,"Male":0,"Female":0,"isFormula":true}]}])"},
        {"statistics/conteststatistic?contest=5", -404, R"({"error":"contest 5 not found"})"},
        {"statistics/resultstatistic", 1, R"({"R1":1})"},
        {"statistics/resultsstatistic", 2, "1|1:1\r\n2|1:1\r\n"},
        {"statistics/entryfeestatistic?colfield=Sex&mode=1", 1, R"([["1"],["f"],["m"],[""]])"},
        {"statistics/splitsreadrates?filter=%5BBib%5D%3D1", 1, R"([{"ID":1,"Name":"10km","Splits":[]}])"},
        {"statistics/splitsminmax", 1, R"([{"ID":1,"Name":"10km","Splits":[]}])"},
    };
    for (const auto& c : cases) {
        const JobResult r = Run(c.request);
        EXPECT_EQ(r.Result, c.result) << c.request;
        EXPECT_EQ(r.Data, c.body) << c.request;
    }
}

TEST_F(StatisticsPathsTest, OverwriteValues) {
    AddRace();
    const struct {
        const char* request;
        std::int64_t result;
        const char* body;
    } cases[] = {
        {"overwritevalues/save?bib=1&result=2&value=12.5", 0, ""},
        {"overwritevalues/save?pid=2&result=0&value=1", 0, ""},
        {"overwritevalues/count", 1, "1"},  // without "result": result 0 only
        {"overwritevalues/count?result=-1", 1, "2"},
        {"overwritevalues/count?result=-1&bib=1", 1, "1"},
        {"overwritevalues/count?result=-1&filter=%5BBib%5D%3D9", 1, "0"},
        {"overwritevalues/count?bib=1&pid=1", -400, R"({"error":"both bib and pid given"})"},
        {"overwritevalues/count?bib=9", -400, R"({"error":"bib not found"})"},
        {"overwritevalues/delete?pid=9", -400, R"({"error":"pid not found"})"},
        {"overwritevalues/save?result=2&value=3", -500, ""},  // no participant: the table's error
        {"overwritevalues/delete?result=-1&contest=2", 0, ""},
        {"overwritevalues/count?result=-1", 1, "2"},
        {"overwritevalues/delete?result=2&contest=1", 0, ""},
        {"overwritevalues/count?result=-1", 1, "1"},
    };
    for (const auto& c : cases) {
        const JobResult r = Run(c.request);
        if (c.result == -500) {
            EXPECT_LT(r.Result, 0) << c.request;
            continue;
        }
        EXPECT_EQ(r.Result, c.result) << c.request;
        EXPECT_EQ(r.Data, c.body) << c.request;
    }
    // The saved value is what the formula result reads now.
    EXPECT_TRUE(engine::enginetest::SameValue(Value("T2", All()[0]), eventmodel::variant::RDecimal(FromInt(3600))));
}

}  // namespace
}  // namespace qelserver::events::api
