// The raw-data paths through the dispatcher.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "qelserver/pkg/events/api/internal/pathtest.h"

namespace qelserver::events::api {
namespace rawdatapaths_test {

using eventmodel::decimal::FromInt;
using lib::qelbase::job::JobResult;
using memdb::gen::PartID;

// Contest 1 starts at 09:00, contest 2 has no participants; bibs 1 and 2 in contest 1; timing points
// "Start" and "Finish".
class RawDataPathsTest : public internal::PathTest {
protected:
    RawDataPathsTest() {
        eventmodel::Contest c;
        c.ID = 1, c.Name = "10 km", c.TimeDifference = FromInt(32400);
        AddContest(c);
        AddContest(2, "5 km");
        AddTimingPoint("Start");
        AddTimingPoint("Finish");
        AddParticipant(1, 1);
        AddParticipant(2, 1);
    }
    PartID Pid(std::int64_t bib) { return E().Participants->PIDByBib(bib).first; }
    std::string StoredID(std::int64_t bib) { return std::to_string(*E().Participants->IDByPID(Pid(bib))); }
    std::vector<eventmodel::RawData> Rows() {
        auto rows = E().RawData->GetEntries({}, {}, 0, 0, "ID");
        EXPECT_TRUE(rows);
        std::vector<eventmodel::RawData> out;
        if (rows)
            for (const auto& r : *rows) out.push_back(*r);
        return out;
    }
};

TEST_F(RawDataPathsTest, RefusalsBeforeAnyChange) {
    AddRead(Pid(1), "Finish", FromInt(40000));
    const std::int64_t before = E().ModJobIDs->GetMIDGeneral();
    struct Case {
        std::string request;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"rawdata/setinvalid?id=0&invalid=1", "-400 {\"error\":\"no id given\"}"},
        {"rawdata/deleteid", "-400 {\"error\":\"no id given\"}"},
        {"rawdata/settimingpointbatch?filter=[Bib]=1", "-400 {\"error\":\"no timingPoint given\"}"},
        {"rawdata/settimingpointbatch?timingPoint=Lap", "-404 {\"error\":\"timing point \\\"Lap\\\" not found\"}"},
        {"rawdata/addmanual?timingPoint=Finish&time=1&bib=1&pid=" + StoredID(1),
         "-400 {\"error\":\"both bib and pid given\"}"},
        {"rawdata/addmanual?timingPoint=Finish&time=1", "-400 {\"error\":\"neither bib nor pid given\"}"},
        {"rawdata/copy?bibFrom=1&bibTo=9", "-400 {\"error\":\"bib not found\"}"},
        {"rawdata/swap?bib1=1&pid2=9999", "-400 {\"error\":\"pid not found\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(Answer(c.request), c.answer) << c.request;

    const JobResult bad = Run("rawdata/settimingpointbatch?timingPoint=Start&rdFilter=%7B%22ID%22%3A");
    EXPECT_EQ(bad.Result, -400);
    EXPECT_EQ(bad.Data.rfind("{\"error\":\"could not unmarshal JSON: ", 0), 0u) << bad.Data;
    const JobResult badGet = Run("rawdata/get?rdFilter=%7B%22ID%22%3A");
    EXPECT_EQ(badGet.Result, -400);
    EXPECT_EQ(badGet.Data.rfind("{\"error\":\"could not unmarshall JSON: ", 0), 0u) << badGet.Data;
    EXPECT_EQ(E().ModJobIDs->GetMIDGeneral(), before);
    EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(RawDataPathsTest, GetIsNullForNobodyAndEmptyForNoRecords) {
    AddRead(Pid(1), "Finish", FromInt(40000));
    AddRead(Pid(2), "Finish", FromInt(41000));
    EXPECT_EQ(Answer("rawdata/get?filter=[Contest]=2"), "1 null");
    EXPECT_EQ(Answer("rawdata/get?filter=[Contest]=1&rdFilter=%7B%22TimingPoint%22%3A%5B%22Start%22%5D%7D"), "1 []");
    EXPECT_EQ(Answer("rawdata/count?filter=[Contest]=2"), "1 0");
    EXPECT_EQ(Answer("rawdata/count?bib=2"), "1 1");
    EXPECT_EQ(Answer("rawdata/count?filter=[Bib]>0&pid=" + StoredID(1)), "1 1");
    const JobResult one = Run("rawdata/get?bib=2&addfields=Bib");
    ASSERT_EQ(one.Result, 1);
    EXPECT_NE(one.Data.find("\"Bib\":2,\"Fields\":{\"Bib\":2}"), std::string::npos) << one.Data;
}

TEST_F(RawDataPathsTest, ExportWritesTheDefaultFieldsInIDOrder) {
    AddRead(Pid(2), "Finish", FromInt(41000));
    AddRead(Pid(1), "Finish", FromInt(40000));
    const JobResult all = Run("rawdata/export");
    ASSERT_EQ(all.Result, 1) << all.Data;
    const auto rows = nlohmann::json::parse(all.Data);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 28u);
    EXPECT_EQ(rows[0][0], Rows()[0].ID);  // RD_ID
    EXPECT_EQ(rows[0][1], 2);             // RD_Bib
    EXPECT_EQ(rows[0][2], "Finish");      // RD_TimingPoint
    EXPECT_EQ(rows[1][1], 1);
    EXPECT_EQ(Answer("rawdata/export?fields=RD_Time,[Bib]&sortby=time"), "1 [[40000,1],[41000,2]]");
}

TEST_F(RawDataPathsTest, ManualPassingsMarkersAndIntervals) {
    EXPECT_EQ(Answer("rawdata/addmanual?timingPoint=Start&time=100&bib=-1&pid=77&addT0=1"), "0 ");
    EXPECT_EQ(Answer("rawdata/addmanual?timingPoint=Finish&time=3600&bib=1&addT0=1"), "0 ");
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].PID, -1);
    EXPECT_EQ(rows[0].Result, -11);
    EXPECT_EQ(rows[0].Time, FromInt(100));
    EXPECT_EQ(rows[1].Result, -255);
    EXPECT_EQ(rows[1].Time, FromInt(36000));

    AddRead(Pid(2), "Finish", FromInt(37000));
    AddRead(Pid(2), "Start", FromInt(32400));
    EXPECT_EQ(Answer("rawdata/getintervals"), "1 [[1,32400,37000]]");
    EXPECT_EQ(Answer("rawdata/getintervals?timingpoint=Finish&QuantileStart=50"), "1 [[1,37000,37000]]");
}

TEST_F(RawDataPathsTest, ChangesOfOneRecordAndOfTwoParticipants) {
    AddRead(Pid(1), "Finish", FromInt(40000));
    const std::string id = std::to_string(Rows()[0].ID);
    EXPECT_EQ(Answer("rawdata/setinvalid?id=" + id + "&invalid=1"), "0 ");
    EXPECT_TRUE(Rows()[0].Invalid);
    EXPECT_EQ(Answer("rawdata/setinvalidbatch?invalid=0&filter=[Bib]=1"), "0 ");
    EXPECT_FALSE(Rows()[0].Invalid);
    EXPECT_EQ(Answer("rawdata/settimingpointbatch?timingPoint=Start&filter=[Bib]=1"), "0 ");
    EXPECT_EQ(Rows()[0].TimingPoint, "Start");
    EXPECT_EQ(Answer("rawdata/swap?bib1=1&bib2=2"), "0 ");
    EXPECT_EQ(std::to_string(Rows()[0].PID), StoredID(2));
    EXPECT_EQ(Answer("rawdata/copy?bibFrom=2&pidTo=" + StoredID(1)), "0 ");
    EXPECT_EQ(Rows().size(), 2u);
    EXPECT_EQ(Answer("rawdata/delete?bib=2"), "0 ");
    ASSERT_EQ(Rows().size(), 1u);
    EXPECT_EQ(Answer("rawdata/deleteid?id=" + std::to_string(Rows()[0].ID)), "0 ");
    EXPECT_TRUE(Rows().empty());
    EXPECT_EQ(Answer("rawdata/distinctvalues").rfind("1 {", 0), 0u);
}

}  // namespace rawdatapaths_test
}  // namespace qelserver::events::api
