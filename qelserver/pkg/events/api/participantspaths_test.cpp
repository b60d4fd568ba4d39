// The participant and age-group paths through the dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "qelserver/pkg/events/api/internal/pathtest.h"
#include "qelserver/pkg/events/memdb/history/history.h"

namespace qelserver::events::api {
namespace participantspaths_test {

using lib::qelbase::job::JobResult;
using memdb::gen::PartID;
using nlohmann::json;

// Bib 123 "Ahn" and bib 7 "Berg", both in contest 1.
class PartPathsTest : public internal::PathTest {
protected:
    PartPathsTest() {
        AddContest(1, "10 km");
        AddParticipant(123, 1, [](auto& p) { p.Lastname = "Ahn", p.City = "Ulm"; });
        AddParticipant(7, 1, [](auto& p) { p.Lastname = "Berg", p.City = "Ulm"; });
    }
    PartID Pid(std::int64_t bib) { return E().Participants->PIDByBib(bib).first; }
    bool Has(std::int64_t bib) { return E().Participants->PIDByBib(bib).second; }
    std::string ID(std::int64_t bib) { return std::to_string(*E().Participants->IDByPID(Pid(bib))); }
    std::string Text(std::string_view field, std::int64_t bib) { return Value(field, Pid(bib)).toString(); }
};

TEST_F(PartPathsTest, RefusedRequestsChangeNothing) {
    struct Case {
        std::string request, body, answer;
    };
    const std::vector<Case> cases = {
        {"part/search?term=%20%20", "", R"(-400 {"error":"no term given"})"},
        {"part/search", "", R"(-400 {"error":"no term given"})"},
        {"part/freebibinrange?rangeid=0", "", R"(-400 {"error":"no valid rangeid given"})"},
        {"part/entryfee", "", R"(-400 {"error":"no bibs or pids given"})"},
        {"part/entryfee?bibs=7,999", "", R"(-400 {"error":"bib not found"})"},
        {"part/savevalue?fieldname=City&value=X", "", R"(-400 {"error":"neither bib nor pid given"})"},
        {"part/savevalue?bib=7&pid=1&fieldname=City&value=X", "", R"(-400 {"error":"both bib and pid given"})"},
        {"part/saveexpression?pid=999&fieldname=City&value=1", "", R"(-400 {"error":"pid not found"})"},
        {"part/swapbibs?bib1=7", "", R"(-400 {"error":"neither bib nor pid given"})"},
        // Every object is checked before the first is saved.
        {"part/savefields", R"([{"Bib":123,"City":"X"},{"City":"X"}])", R"(-400 {"error":"no bib or ID given"})"},
        {"part/savefields", R"([{"ID":999,"City":"X"}])", R"(-400 {"error":"pid not found"})"},
        {"part/savevaluearray",
         R"([{"Bib":7,"FieldName":"City","Value":"X"},{"Bib":8,"FieldName":"City","Value":"X"}])",
         R"(-400 {"error":"bib not found"})"},
        {"part/savevaluearray", R"([{"Bib":"7","FieldName":"City","Value":"X"}])", ""},
        {"part/savefields", R"({"Bib":123,"City":)", ""},
        {"part/datamanipulation", R"({"City":5})", ""},
        {"part/import", R"([["Bib"],"x"])", ""},
        {"agegroups/save", R"([{"Name":5}])", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request + " " + c.body);
        const std::string got = Answer(c.request, c.body);
        if (c.answer.empty()) {
            EXPECT_TRUE(got.starts_with(R"(-400 {"error":"could not unmarshall JSON: )")) << got;
        } else {
            EXPECT_EQ(got, c.answer);
        }
        EXPECT_EQ(Text("City", 123), "Ulm");
        EXPECT_EQ(Text("City", 7), "Ulm");
        EXPECT_EQ(E().Participants->Count(), 2);
    }
}

TEST_F(PartPathsTest, GetFieldsFromQueryAndBody) {
    EXPECT_EQ(Answer("part/getfields?bib=123&fields=Bib"), R"(1 {"Bib":123})");
    EXPECT_EQ(Answer("part/getfields?pid=" + ID(7), R"(["Lastname","Bib"])"), R"(1 {"Lastname":"Berg","Bib":7})");
    EXPECT_EQ(Answer("part/getfields?bib=7&fields=Lastname,", "City"), R"(1 {"Lastname":"Berg","City":"Ulm"})");
    EXPECT_EQ(Answer("part/getfieldswithchanges?bib=7&fields=Lastname,City", R"({"City":"Graz"})"),
              R"(1 {"Lastname":"Berg","City":"Graz"})");
    EXPECT_EQ(Answer("part/getfieldswithchanges?bib=7&fields=City"), R"(1 {"City":"Ulm"})");
    EXPECT_EQ(Text("City", 7), "Ulm");
}

TEST_F(PartPathsTest, SaveFieldsTakesOneObjectOrAList) {
    struct Case {
        std::string request, body;
        std::int64_t bib;  // whose City is then the text
        std::string city;
    };
    const std::vector<Case> cases = {
        {"part/savefields", R"({"Bib":5000,"City":"Wien"})", 5000, "Wien"},  // a free bib: added
        {"part/savefields", R"( [{"bib":123,"City":"Bern"},{"id":)" + ID(7) + R"(,"City":"Graz"}])", 7, "Graz"},
        {"part/savefields?bib=7", R"({"City":"Linz"})", 7, "Linz"},
        {"part/savefields?bib=123&username=otto", R"([{"City":"Chur"},{"City":"Thun"}])", 123, "Thun"},
        {"part/savefields", "", 7, "Linz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request + " " + c.body);
        EXPECT_EQ(Answer(c.request, c.body), "0 ");
        EXPECT_EQ(Text("City", c.bib), c.city);
    }
    auto rows = E().History().GetByPID(std::stoll(ID(123)));
    ASSERT_TRUE(rows);
    ASSERT_FALSE(rows->empty());
    EXPECT_EQ(rows->back()->User, "otto");
    EXPECT_EQ(rows->front()->User, "anna");
}

TEST_F(PartPathsTest, SaveValueArrayGroupsConsecutiveItemsOfOneParticipant) {
    // A, A, B, A: three records, the first with the later of its two City values.
    const std::string body = R"([{"Bib":123,"FieldName":"City","Value":"One"},
                               {"bib":123,"fieldname":"City","value":"Two"},
                               {"PID":)" +
                             ID(7) + R"(,"FieldName":"Club","Value":"TV"},
                               {"Bib":123,"FieldName":"Club","Value":"SC"}])";
    EXPECT_EQ(Answer("part/savevaluearray", body), "0 ");
    EXPECT_EQ(Text("City", 123), "Two");
    EXPECT_EQ(Text("Club", 123), "SC");
    EXPECT_EQ(Text("Club", 7), "TV");
    auto rows = E().History().GetByPID(std::stoll(ID(123)));
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 2u);  // City once, Club once
    EXPECT_EQ(Answer("part/savevaluearray?nohistory=1", R"([{"Bib":123,"FieldName":"City","Value":"Three"}])"), "0 ");
    EXPECT_EQ(E().History().GetByPID(std::stoll(ID(123)))->size(), 2u);
}

TEST_F(PartPathsTest, SwapBibsAndNewParticipants) {
    const std::string id123 = ID(123), id7 = ID(7);
    EXPECT_EQ(Answer("part/swapbibs?bib1=123&pid2=" + id7), "0 ");
    EXPECT_EQ(ID(7), id123);
    EXPECT_EQ(ID(123), id7);
    EXPECT_FALSE(Has(124));  // the bib above the highest is only used in between

    EXPECT_EQ(Answer("part/new?bib=40&contest=1"), "1 40");
    const JobResult v2 = Run("part/new?contest=1&v2=1&firstfree=1");
    ASSERT_EQ(v2.Result, 1);
    const auto created = nlohmann::ordered_json::parse(v2.Data);
    EXPECT_EQ(created.begin().key(), "ID");
    EXPECT_EQ(created["Bib"], 1);
    EXPECT_EQ(std::to_string(created["ID"].get<std::int64_t>()), ID(1));
    EXPECT_EQ(Answer("part/new?bib=41&copyOf=" + ID(40)), "1 41");
    EXPECT_EQ(Text("Contest", 41), "1");
}

TEST_F(PartPathsTest, EntryFeesKeyedByBibAlsoForPIDs) {
    eventmodel::EntryFee fee;
    fee.Name = "Entry", fee.Fee = eventmodel::decimal::FromInt(25);
    fee.DateStart = eventmodel::date::New(1900, 1, 1), fee.DateEnd = eventmodel::date::New(2100, 1, 1);
    fee.RegStart = eventmodel::date::ZeroDate, fee.RegEnd = eventmodel::date::New(2100, 1, 1);
    ASSERT_TRUE(E().EntryFees->InsertChange({fee}));
    Solve();
    const JobResult byPID = Run("part/entryfee?pids=" + ID(7));
    ASSERT_EQ(byPID.Result, 1) << byPID.Data;
    const json one = json::parse(byPID.Data);
    ASSERT_EQ(one.size(), 1u);
    ASSERT_TRUE(one.contains("7")) << byPID.Data;
    EXPECT_EQ(one["7"][0]["Name"], "Entry");
    const json both = json::parse(Run("part/entryfee?bibs=7,123&pids=1").Data);
    EXPECT_EQ(both.size(), 2u);
    EXPECT_TRUE(both.contains("123"));
}

TEST_F(PartPathsTest, DataManipulationQueryPairsWinOverTheBody) {
    EXPECT_EQ(Answer("part/datamanipulation?filter=%5BBib%5D%3D123&field1=City&value1=%22Query%22",
                     R"({"City":"\"Body\"","Club":"[Lastname]"})"),
              "0 ");
    EXPECT_EQ(Text("City", 123), "Query");
    EXPECT_EQ(Text("Club", 123), "Ahn");
    EXPECT_EQ(Text("City", 7), "Ulm");  // outside the filter
    // Without a body the query alone; an empty field name is no pair.
    EXPECT_EQ(Answer("part/datamanipulation?field2=Club&value2=%22X%22&field3=&value3=%22Y%22"), "0 ");
    EXPECT_EQ(Text("Club", 7), "X");
}

TEST_F(PartPathsTest, ReadsThatAnswerNullForNothing) {
    struct Case {
        std::string request, answer;
    };
    const std::vector<Case> cases = {
        {"part/search?term=ahn&returnfields=Bib,Lastname", R"(1 [[123,"Ahn"]])"},
        {"part/search?term=%20ber%20%20ulm%20&returnfields=Bib", R"(1 [[7]])"},
        {"part/search?term=nobody&returnfields=Bib", "1 null"},
        {"part/forbiddenbibs", "1 null"},
        {"part/bibranges?pid=0", "1 null"},
        {"part/freebib", "1 1"},
        {"part/freebib?maxbibplus1=1", "1 124"},
        {"part/frequentclubs?wildcard=x", "1 []"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        EXPECT_EQ(Answer(c.request), c.answer);
    }
}

TEST_F(PartPathsTest, BlanksImportAndDelete) {
    EXPECT_EQ(Answer("part/createblanks?from=6&to=9&contest=1"), "0 ");
    EXPECT_TRUE(Has(6) && Has(8) && Has(9));
    EXPECT_EQ(E().Participants->Count(), 5);
    EXPECT_EQ(Answer("part/delete?contest=1&filter=%5BBib%5D%3C10"), "0 ");
    EXPECT_EQ(E().Participants->Count(), 1);
    const JobResult imported =
        Run("part/import?addParticipants=1&identityCols=0", R"([["Bib","Lastname"],[50,"Cole"]])");
    EXPECT_EQ(imported.Result, 1) << imported.Data;
    EXPECT_EQ(Text("Lastname", 50), "Cole");
}

TEST_F(PartPathsTest, AgeGroupPaths) {
    const JobResult saved =
        Run("agegroups/save", R"([{"Name":"Old","AGSet":2,"DateStart":"1900-01-01","DateEnd":"1979-12-31"},
                                {"Name":"Young","AGSet":2,"DateStart":"1980-01-01","DateEnd":"2020-12-31"}])");
    ASSERT_EQ(saved.Result, 1) << saved.Data;
    const json ids = json::parse(saved.Data);
    ASSERT_EQ(ids.size(), 2u);
    const json set2 = json::parse(Run("agegroups/get?agegroupset=1&set=1").Data);
    ASSERT_EQ(set2.size(), 2u);
    EXPECT_EQ(set2[1]["Name"], "Young");
    EXPECT_EQ(json::parse(Run("agegroups/get?set=1").Data).size(), 0u);

    auto born = [&](std::int64_t bib, int year) {
        const lib::qelbase::job::QELJob none;
        return E()
            .Participants
            ->UpdateParticipant(Pid(bib),
                                {{memdb::participants::participant::kDateOfBirth,
                                  eventmodel::variant::RDate(eventmodel::date::New(year, 1, 1))}},
                                true, false, none)
            .error;
    };
    ASSERT_FALSE(born(7, 1990));
    ASSERT_FALSE(born(123, 1970));
    // Neither bib nor pid: everyone.
    EXPECT_EQ(Answer("agegroups/reassign?AGSet=2"), "0 ");
    EXPECT_EQ(Value("AgeGroup2", Pid(7)).toInt(), ids[1].get<std::int64_t>());
    EXPECT_EQ(Value("AgeGroup2", Pid(123)).toInt(), ids[0].get<std::int64_t>());
    EXPECT_EQ(Answer("agegroups/reassign?bib=999"), R"(-400 {"error":"bib not found"})");

    EXPECT_EQ(Answer("agegroups/delete?id=" + std::to_string(ids[0].get<std::int64_t>())), "0 ");
    EXPECT_EQ(json::parse(Run("agegroups/get?set=2").Data).size(), 1u);
    EXPECT_EQ(Answer("agegroups/delete"), "0 ");
    EXPECT_EQ(Answer("agegroups/get"), "1 []");
}

}  // namespace participantspaths_test
}  // namespace qelserver::events::api
