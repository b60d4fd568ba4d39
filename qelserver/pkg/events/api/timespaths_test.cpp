// The times and raw-data paths through the dispatcher.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/api/internal/pathtest.h"

namespace qelserver::events::api {
namespace timespaths_test {

using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;
using lib::qelbase::job::JobResult;
using memdb::gen::PartID;

// Result 1 "Finish1" takes the passings at "Finish"; bib 123 ("Ahn") runs in contest 1, which has no
// start time; bib 7 in contest 1 too.
class TimesPathsTest : public internal::PathTest {
protected:
    TimesPathsTest() {
        AddContest(1, "10 km");
        AddTimingPoint("Finish");
        AddTimingPoint("Start");
        AddResult(1, "Finish1", "", "Finish");
        AddParticipant(123, 1, [](auto& p) { p.Lastname = "Ahn"; });
        AddParticipant(7, 1, [](auto& p) { p.Lastname = "Berg"; });
    }
    PartID Pid(std::int64_t bib) { return E().Participants->PIDByBib(bib).first; }
    std::int64_t StoredID(std::int64_t bib) { return *E().Participants->IDByPID(Pid(bib)); }
    std::vector<eventmodel::RawData> Rows() {
        auto rows = E().RawData->GetEntries({}, {}, 0, 0, "ID");
        EXPECT_TRUE(rows);
        std::vector<eventmodel::RawData> out;
        if (rows)
            for (const auto& r : *rows) out.push_back(*r);
        return out;
    }
    std::int64_t ModJobID() { return E().ModJobIDs->GetMIDGeneral(); }
};

TEST_F(TimesPathsTest, AddNewReadsTabSeparatedLinesAndAnswersOneLineEach) {
    struct Case {
        std::string name;
        std::string query;
        std::string body;
        // The answer with {id1}, {id2} standing for the raw-data IDs of the lines.
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"FiveFields", "", "Finish\t0\t123\t\t36000.5", "2 0\t36000.5\t1\tFinish1\t{id1}"},
        {"TimingPointMode", "?tpm=1", "Finish\t0\t123\t\t36000.5", "2 0\t36000.5\t1\tFinish1\tFinish"},
        {"TpmOtherThanOne", "?tpm=11", "Finish\t0\t123\t\t36000.5", "2 0\t36000.5\t1\tFinish1\t{id1}"},
        {"ReturnFields", "?returnfields=Lastname,Bib", "Finish\t0\t123\t\t36000.5",
         "2 0\t36000.5\t1\tFinish1\t{id1}\tAhn\t123"},
        {"CRLFLines", "", "Finish\t0\t123\t\t36000\r\n\r\nFinish\t0\t7\t\t36001\r\n",
         "2 0\t36000\t1\tFinish1\t{id1}\r\n0\t36001\t1\tFinish1\t{id2}"},
        {"LFLines", "", "Finish\t0\t123\t\t36000\nFinish\t0\t7\t\t36001\n",
         "2 0\t36000\t1\tFinish1\t{id1}\r\n0\t36001\t1\tFinish1\t{id2}"},
        {"Marker", "", "Finish\t0\t0\t_____127\t36000\t\t\t\t\t0\t0", "2 11\t36000\t0\t\t0"},
        {"FourFields", "", "Finish\t0\t123\t", "-400 {\"error\":\"line too short\"}"},
        {"ShortLineAfterAGoodOne", "", "Finish\t0\t123\t\t36000\nFinish", "-400 {\"error\":\"line too short\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(E().RawData->Delete({}, {}));
        ASSERT_TRUE(E().Results->DeleteTimes(0, 0, ""));
        std::string got = Answer("times/addnew" + c.query, c.body);
        const auto rows = Rows();
        std::string want = c.answer;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::string key = "{id" + std::to_string(i + 1) + "}";
            if (const auto at = want.find(key); at != std::string::npos)
                want.replace(at, key.size(), std::to_string(rows[i].ID));
        }
        EXPECT_EQ(got, want);
        if (c.answer.starts_with("-400")) {
            EXPECT_TRUE(rows.empty());
        }
    }
}

TEST_F(TimesPathsTest, AddNewColumnsBeyondTheFifth) {
    // InfoText, InternalData (not stored), DeviceID, DeviceName, Hits, RSSI, LoopID, Channel, OrderID, WakeupCounter,
    // Battery (tenths), Temperature (+100), StatusFlags, Latitude, Longitude, Port, and one more ignored.
    const std::string line =
        "Finish\t0\t123\tABC\t36000\tinfo\tint\tD-1\tMat\t3\t-60\t257\t258\t12\t4\t37\t125\t64\t47.5\t8.25\t3000\tx";
    ASSERT_EQ(Run("times/addnew", line).Result, 2);
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    const auto& p = rows[0].Passing;
    EXPECT_EQ(p.Transponder, "ABC");
    EXPECT_EQ(p.DeviceID, "D-1");
    EXPECT_EQ(p.DeviceName, "Mat");
    EXPECT_EQ(p.Hits, 3);
    EXPECT_EQ(p.RSSI, -60);
    EXPECT_EQ(p.LoopID, 1);
    EXPECT_EQ(p.Channel, 2);
    EXPECT_EQ(p.OrderID, 12);
    EXPECT_EQ(p.WakeupCounter, 4);
    EXPECT_EQ(p.Battery, eventmodel::decimal::Val("3.7"));
    EXPECT_EQ(p.Temperature, 25);
    EXPECT_EQ(p.StatusFlags, 64);
    EXPECT_DOUBLE_EQ(p.Position.Latitude, 47.5);
    EXPECT_DOUBLE_EQ(p.Position.Longitude, 8.25);
    EXPECT_EQ(p.Port, 3000);
    EXPECT_FALSE(p.IsMarker);
    auto t = E().Results->GetTime(Pid(123), 1, false, nullptr);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->InfoText, "info");

    // Below 100 the temperature stays; a column that does not convert gives 0; one hit of a "U-" device
    // without order ID and RSSI is a marker.
    ASSERT_TRUE(E().RawData->Delete({}, {}));
    ASSERT_EQ(Run("times/addnew", "Start\t0\t7\t\t100\t\t\tU-9\t\t1\t0\t\t\t0\t\tx\t99").Result, 2);
    const auto second = Rows();
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].Passing.Temperature, 99);
    EXPECT_EQ(second[0].Passing.Battery, Decimal{});
    EXPECT_TRUE(second[0].Passing.IsMarker);
}

TEST_F(TimesPathsTest, AddTakesJSONRecordsAndAnswersNullForNone) {
    const std::int64_t before = ModJobID();
    EXPECT_EQ(Answer("times/add", "[]"), "1 null");
    EXPECT_EQ(ModJobID(), before) << "no write job";
    const JobResult bad = Run("times/add", "[{\"Bib\":");
    EXPECT_EQ(bad.Result, -400);
    EXPECT_EQ(bad.Data.rfind("{\"error\":\"could not unmarshall JSON: ", 0), 0u) << bad.Data;
    EXPECT_EQ(Answer("times/add", R"([{"Bib":7,"InfoText":"[n,"},null])"),
              "-400 {\"error\":\"could not unmarshall JSON: passing 1 is null\"}");
    EXPECT_TRUE(Rows().empty());

    const JobResult r = Run("times/add?returnfields=Lastname", R"([{"Bib":7,"TimingPoint":"Finish","Time":36000}])");
    ASSERT_EQ(r.Result, 1) << r.Data;
    EXPECT_NE(r.Data.find("\"Status\":0"), std::string::npos) << r.Data;
    EXPECT_NE(r.Data.find("\"Lastname\":\"Berg\""), std::string::npos) << r.Data;
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(TimesPathsTest, AddEndsAtAPassingWhoseOwnResultTakesNoTimes) {
    AddResult(9, "Net", "[T1]-[T0]");
    struct Case {
        std::string name;
        std::int64_t resultID;
        std::string answer;
    };
    const Case cases[] = {
        {"formula result", 9, "-400 {\"error\":\"cannot insert time, result is formula result\"}"},
        {"unknown result", 77, "-400 {\"error\":\"result unknown\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(E().RawData->Delete({}, {}));
        ASSERT_TRUE(E().Results->DeleteTimes(0, 0, ""));
        const std::string batch =
            R"([{"Bib":7,"TimingPoint":"Finish","Time":36000},{"Bib":123,"TimingPoint":"Finish","Time":36001,"ResultID":)" +
            std::to_string(c.resultID) + R"(},{"Bib":123,"TimingPoint":"Finish","Time":36002}])";
        EXPECT_EQ(Answer("times/add", batch), c.answer);
        const auto rows = Rows();
        ASSERT_EQ(rows.size(), 1u) << "the passing before it stays stored, none after it";
        EXPECT_EQ(rows[0].PID, StoredID(7));
        EXPECT_TRUE(E().Results->GetTime(Pid(7), 1, false, nullptr));
        EXPECT_FALSE(E().Results->GetTime(Pid(123), 1, false, nullptr));
    }
}

TEST_F(TimesPathsTest, AddFilesAPassingTheEventHasOnlyOnce) {
    // A batch sent again after its answer was lost (the sender died before it saw it): bib 7, a chip
    // that makes a new participant, and a marker.
    const std::string batch =
        R"([{"Bib":7,"TimingPoint":"Finish","Time":36000,"Passing":{"DeviceID":"D1","FileNo":1,"PassingNo":1}},)"
        R"({"Bib":0,"TimingPoint":"Finish","Time":36010,"Passing":{"Transponder":"KX99","DeviceID":"D1","FileNo":1,"PassingNo":2}},)"
        R"({"Bib":0,"TimingPoint":"Finish","Time":36020,"Passing":{"DeviceID":"D1","IsMarker":true,"FileNo":1,"PassingNo":3}}])";
    const JobResult first = Run("times/add", batch);
    ASSERT_EQ(first.Result, 1) << first.Data;
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    const std::int64_t participants = E().Participants->Count();
    const auto before = E().Results->GetTime(Pid(7), 1, false, nullptr);
    ASSERT_TRUE(before);
    const Decimal stored = before->DecimalTime;

    for (int round = 0; round < 2; ++round) {
        const JobResult again = Run("times/add", batch);
        ASSERT_EQ(again.Result, 1) << again.Data;
        std::size_t dropped = 0;
        for (std::size_t at = again.Data.find("\"Status\":12"); at != std::string::npos;
             at = again.Data.find("\"Status\":12", at + 1))
            ++dropped;
        EXPECT_EQ(dropped, 3u) << again.Data;
        for (const auto& r : rows)
            EXPECT_NE(again.Data.find("\"RawDataID\":" + std::to_string(r.ID)), std::string::npos) << again.Data;
    }
    EXPECT_EQ(Rows().size(), 3u);
    EXPECT_EQ(E().Participants->Count(), participants) << "no second participant for the chip";
    const auto after = E().Results->GetTime(Pid(7), 1, false, nullptr);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->DecimalTime, stored);

    // A passing of the same chip at another time is a new one.
    const JobResult later = Run(
        "times/add",
        R"([{"Bib":0,"TimingPoint":"Finish","Time":36500,"Passing":{"Transponder":"KX99","DeviceID":"D1","FileNo":1,"PassingNo":4}}])");
    ASSERT_EQ(later.Result, 1) << later.Data;
    EXPECT_EQ(later.Data.find("\"Status\":12"), std::string::npos) << later.Data;
    EXPECT_EQ(Rows().size(), 4u);
}

TEST_F(TimesPathsTest, ParticipantsByBibOrPid) {
    SetTime(Pid(7), 1, FromInt(100));
    SetTime(Pid(123), 1, FromInt(200));
    const std::string id7 = std::to_string(StoredID(7));
    struct Case {
        std::string request;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"times/count?bib=7&pid=" + id7, "-400 {\"error\":\"both bib and pid given\"}"},
        {"times/count?bib=999", "-400 {\"error\":\"bib not found\"}"},
        {"times/delete?pid=99999", "-400 {\"error\":\"pid not found\"}"},
        {"times/swap2?bib1=7", "-400 {\"error\":\"neither bib nor pid given\"}"},
        {"times/copy?bibfrom=7&bibto=999", "-400 {\"error\":\"bib not found\"}"},
        {"times/count", "1 2"},
        {"times/count?pid=" + id7, "1 1"},
        {"times/count?bib=7&result=5", "1 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(Answer(c.request), c.answer) << c.request;
    EXPECT_EQ(Rows().size(), 0u);

    EXPECT_EQ(Answer("times/swap?bib1=7&pid2=" + std::to_string(StoredID(123))), "0 ");
    EXPECT_EQ(E().Results->GetTime(Pid(7), 1, false, nullptr)->DecimalTime, FromInt(200));
    EXPECT_EQ(Answer("times/delete?bib=7&result=1"), "0 ");
    EXPECT_FALSE(E().Results->GetTime(Pid(7), 1, false, nullptr));
    EXPECT_EQ(Answer("times/copy?bibfrom=123&bibto=7"), "0 ");
    EXPECT_EQ(E().Results->GetTime(Pid(7), 1, false, nullptr)->DecimalTime, FromInt(100));
}

TEST_F(TimesPathsTest, GetAnswersJSONOrCSVByFormatInAnyCase) {
    SetTime(Pid(7), 1, FromInt(100), "a\"b");
    const std::string id7 = std::to_string(StoredID(7));
    const JobResult csv = Run("times/get?bib=7&format=CSV");
    EXPECT_EQ(csv.Result, 2);
    EXPECT_EQ(csv.Data.rfind("\"" + id7 + "\",\"1\",\"100\",", 0), 0u) << csv.Data;
    EXPECT_TRUE(csv.Data.ends_with(",\"a\"\"b\"")) << csv.Data;
    const JobResult json = Run("times/get?bib=7");
    EXPECT_EQ(json.Result, 1);
    EXPECT_EQ(json.Data.rfind("[{\"PID\":" + id7 + ",\"Result\":1,\"DecimalTime\":100,", 0), 0u) << json.Data;
    EXPECT_EQ(Answer("times/get?bib=123"), "1 []");
}

TEST_F(TimesPathsTest, StartTimePathsPassTheirParameters) {
    EXPECT_EQ(Answer("times/singlestart?result=1&firsttime=36000&interval=30&sort=Bib+DESC"), "0 ");
    EXPECT_EQ(E().Results->GetTime(Pid(123), 1, false, nullptr)->DecimalTime, FromInt(36000));
    EXPECT_EQ(E().Results->GetTime(Pid(7), 1, false, nullptr)->DecimalTime, FromInt(36030));
    EXPECT_EQ(Answer("times/randomtimes?result=1&mintime=50&maxtime=50&offsetresult=-1&filter=[Bib]=7"), "0 ");
    EXPECT_EQ(E().Results->GetTime(Pid(7), 1, false, nullptr)->DecimalTime, FromInt(50));
    EXPECT_EQ(Answer("times/randomtimes?result=1&mintime=50&maxtime=40"),
              "-400 {\"error\":\"maximum time below minimum time\"}");
    EXPECT_EQ(Answer("times/interpolate?destid=1&helperid=9"), "-404 {\"error\":\"result 9 not found\"}");
}

}  // namespace timespaths_test
}  // namespace qelserver::events::api
