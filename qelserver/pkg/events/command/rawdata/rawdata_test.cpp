#include "qelserver/pkg/events/command/rawdata/rawdata.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "eventmodel/variant/json.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::rawdata {
namespace {

using eventmodel::decimal::FromInt;
using Ints = std::vector<std::int64_t>;

// Contest 1 starts at 09:00, contest 2 at 10:00 and contest 3 (no participants) has none. Bibs 1 and 2
// run in contest 1, bib 3 in contest 2. Timing points "Start" and "Finish". Write jobs are counted.
class RawDataTest : public engine::enginetest::EventFixture {
public:
    RawDataTest() {
        eventmodel::Contest c;
        c.ID = 1, c.Name = "10 km", c.TimeDifference = FromInt(32400);
        AddContest(c);
        c.ID = 2, c.Name = "5 km", c.TimeDifference = FromInt(36000);
        AddContest(c);
        AddContest(3, "Kids");
        AddTimingPoint("Start");
        AddTimingPoint("Finish");
        AddParticipant(1, 1, [](auto& p) { p.Lastname = "Ahn"; });
        AddParticipant(2, 1, [](auto& p) { p.Lastname = "Berg"; });
        AddParticipant(3, 2, [](auto& p) { p.Lastname = "Chu"; });
    }

    PartID Pid(std::int64_t bib) { return E().Participants->PIDByBib(bib).first; }
    std::int64_t StoredID(std::int64_t bib) { return *E().Participants->IDByPID(Pid(bib)); }
    // Stores a read without participant.
    void AddLoose(std::string tp, std::int64_t seconds) {
        eventmodel::RawData rd;
        rd.PID = eventmodel::RawData::kNoParticipant, rd.TimingPoint = std::move(tp), rd.Time = FromInt(seconds);
        ASSERT_TRUE(E().RawData->Add(rd));
    }
    std::vector<eventmodel::RawData> Rows() {
        auto rows = E().RawData->GetEntries({}, {}, 0, 0, "ID");
        EXPECT_TRUE(rows) << rows.error().Text();
        std::vector<eventmodel::RawData> out;
        if (rows)
            for (const auto& r : *rows) out.push_back(*r);
        return out;
    }
    // Returns the IDs of the rows, in ID order, that pass the test.
    Ints IDsWhere(const std::function<bool(const eventmodel::RawData&)>& test) {
        Ints out;
        for (const auto& r : Rows())
            if (test(r)) out.push_back(r.ID);
        return out;
    }
    // bib 1: Finish 40000 and 41000; bib 2: Finish 42000; a read at Finish without participant.
    void Reads() {
        AddRead(Pid(1), "Finish", FromInt(40000));
        AddRead(Pid(1), "Finish", FromInt(41000));
        AddRead(Pid(2), "Finish", FromInt(42000));
        AddLoose("Finish", 43000);
    }

    jobsync::StoreTransaction tx{E().Tables().DB()};
    int writeJobs = 0;
    jobsync::Sync sync{tx, [this](const QELJob&, bool) {
                           ++writeJobs;
                           Solve();
                       }};
    RawData rd{E(), sync};
    QELJob job;
};

TEST_F(RawDataTest, ParticipantFilterChoosingNobodyMeansNoneAndNoWriteJob) {
    Reads();
    RawDataFilter all;
    auto none = rd.Get("[Contest]=3", {}, 0, 0, "", all);
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_FALSE(none->has_value());
    auto empty = rd.Get("[Contest]=2", {}, 0, 0, "", all);
    ASSERT_TRUE(empty && empty->has_value());
    EXPECT_TRUE((*empty)->empty());
    auto count = rd.Count("[Contest]=3", all);
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 0);
    auto exported = rd.Export("[Contest]=3", {"RD_ID"}, "", all);
    ASSERT_TRUE(exported);
    EXPECT_FALSE(exported->has_value());

    EXPECT_FALSE(rd.Delete("[Contest]=3", job, all));
    EXPECT_FALSE(rd.SetInvalidBatch(true, "[Contest]=3", job, all));
    EXPECT_FALSE(rd.SetTimingPointBatch("Start", "[Contest]=3", job, all));
    EXPECT_EQ(writeJobs, 0);
    EXPECT_EQ(Rows().size(), 4u);
}

TEST_F(RawDataTest, CountAndBatchChangesByParticipantAndRecordFilter) {
    RawDataFilter late;
    late.MinTime = FromInt(41000);
    struct Case {
        std::string name;
        std::string participants;
        RawDataFilter records;
        std::int64_t count;
    };
    const std::vector<Case> cases = {
        {"Everything", "", {}, 4},
        {"OneParticipant", "[Bib]=1", {}, 2},
        {"RecordsOnly", "", late, 3},  // the read without participant counts
        {"Both", "[Contest]=1", late, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(E().RawData->Delete({}, {}));
        Reads();
        const Ints chosen = IDsWhere([&](const eventmodel::RawData& r) {
            const bool who =
                c.participants.empty() ||
                (c.participants == "[Bib]=1" ? r.PID == StoredID(1) : r.PID == StoredID(1) || r.PID == StoredID(2));
            return who && (!c.records.MinTime.Raw() || r.Time >= c.records.MinTime);
        });
        auto n = rd.Count(c.participants, c.records);
        ASSERT_TRUE(n) << n.error().Text();
        EXPECT_EQ(*n, c.count);
        ASSERT_EQ(chosen.size(), static_cast<std::size_t>(c.count));

        ASSERT_FALSE(rd.SetInvalidBatch(true, c.participants, job, c.records));
        EXPECT_EQ(IDsWhere([](auto& r) { return r.Invalid; }), chosen);
        ASSERT_FALSE(rd.SetTimingPointBatch("start", c.participants, job, c.records));
        EXPECT_EQ(IDsWhere([](auto& r) { return r.TimingPoint != "Finish"; }), chosen);
        ASSERT_FALSE(rd.Delete(c.participants, job, c.records));
        EXPECT_EQ(Rows().size(), 4u - chosen.size());
    }
}

TEST_F(RawDataTest, SingleRecordChangesAndTheirRefusals) {
    Reads();
    const std::int64_t id = Rows()[1].ID;
    ASSERT_FALSE(rd.SetInvalid(id, true, job));
    EXPECT_EQ(IDsWhere([](auto& r) { return r.Invalid; }), Ints{id});
    ASSERT_FALSE(rd.SetInvalid(id, false, job));
    EXPECT_TRUE(IDsWhere([](auto& r) { return r.Invalid; }).empty());
    ASSERT_FALSE(rd.DeleteID(id, job));
    EXPECT_TRUE(IDsWhere([&](auto& r) { return r.ID == id; }).empty());

    const Error missing = rd.DeleteID(id, job);
    EXPECT_EQ(lib::log::errors::No(missing), -400) << missing.Text();

    writeJobs = 0;
    const Error unknown = rd.SetTimingPointBatch("Lap", "", job, {});
    EXPECT_EQ(unknown.Text(), "timing point \"Lap\" not found");
    EXPECT_EQ(lib::log::errors::No(unknown), -404);
    EXPECT_EQ(writeJobs, 0);
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(RawDataTest, GetAddsTheBibAndFieldsEvenWithoutParticipant) {
    Reads();
    RawDataFilter finish;
    finish.TimingPoint = std::vector<std::string>{"Finish"};
    auto got = rd.Get("", {"Lastname", "Bib"}, 2, 2, "time DESC", finish);
    ASSERT_TRUE(got && got->has_value()) << (got ? "" : got.error().Text());
    const auto& list = **got;
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].Time, FromInt(42000));
    EXPECT_EQ(list[0].Bib, 2);
    ASSERT_TRUE(list[0].Fields.has_value());
    EXPECT_EQ(list[0].Fields->at("Lastname").text, "\"Berg\"");
    EXPECT_EQ(list[1].Bib, 1);

    auto loose = rd.Get("", {"Lastname"}, 1, 1, "time DESC", finish);
    ASSERT_TRUE(loose && loose->has_value());
    ASSERT_EQ((*loose)->size(), 1u);
    const auto& first = (**loose)[0];
    EXPECT_EQ(first.Bib, 0);
    EXPECT_EQ(first.PID, eventmodel::RawData::kNoParticipant);
    EXPECT_EQ(first.Fields->at("Lastname").text, "\"\"");

    auto bare = rd.Get("[Bib]=1", {}, 0, 0, "", {});
    ASSERT_TRUE(bare && bare->has_value());
    ASSERT_EQ((*bare)->size(), 2u);
    EXPECT_FALSE((**bare)[0].Fields.has_value());
}

TEST_F(RawDataTest, ManualPassingsAndMarkers) {
    ASSERT_FALSE(rd.AddManual("Finish", Pid(1), FromInt(3600), true, job));
    ASSERT_FALSE(rd.AddManual("Finish", Pid(3), FromInt(3600), false, job));
    ASSERT_FALSE(rd.AddMarkerManual("Start", FromInt(100), job));
    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    struct Want {
        std::int64_t pid, result;
        std::string tp;
        Decimal time;
        bool marker;
    };
    const std::vector<Want> want = {{StoredID(1), -255, "Finish", FromInt(36000), false},
                                    {StoredID(3), -255, "Finish", FromInt(3600), false},
                                    {-1, -11, "Start", FromInt(100), true}};
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].PID, want[i].pid);
        EXPECT_EQ(rows[i].Result, want[i].result);
        EXPECT_EQ(rows[i].TimingPoint, want[i].tp);
        EXPECT_EQ(rows[i].Time, want[i].time);
        EXPECT_EQ(rows[i].Passing.DeviceID, "Manual");
        EXPECT_EQ(rows[i].Passing.IsMarker, want[i].marker);
    }
    EXPECT_TRUE(rd.AddManual("Finish", 9999, FromInt(1), false, job));
    EXPECT_EQ(Rows().size(), 3u);
}

TEST_F(RawDataTest, CopyAndSwapMoveWholeRawData) {
    AddRead(Pid(1), "Finish", FromInt(40000));
    AddRead(Pid(2), "Finish", FromInt(42000));
    const auto timesOf = [&](std::int64_t bib) {
        Ints out;
        for (const auto& r : Rows())
            if (r.PID == StoredID(bib)) out.push_back(r.Time.ToInt());
        return out;
    };
    ASSERT_FALSE(rd.Swap(Pid(1), Pid(2), job));
    EXPECT_EQ(timesOf(1), Ints{42000});
    EXPECT_EQ(timesOf(2), Ints{40000});
    ASSERT_FALSE(rd.Copy(Pid(1), Pid(3), job));
    EXPECT_EQ(timesOf(3), Ints{42000});
    EXPECT_EQ(timesOf(1), Ints{42000});
}

TEST_F(RawDataTest, ExportEvaluatesFieldsWithTheRecordAsCurrentEntryInIDOrder) {
    AddRead(Pid(2), "Finish", FromInt(42000));
    AddRead(Pid(1), "Finish", FromInt(40000));
    AddLoose("Start", 100);
    auto rows = rd.Export("", {"RD_ID", "RD_Time", "Lastname", "[Bib]*10"}, "", {});
    ASSERT_TRUE(rows && rows->has_value()) << (rows ? "" : rows.error().Text());
    ASSERT_EQ((*rows)->size(), 3u);
    std::vector<std::string> got;
    for (const auto& row : **rows) {
        std::string line;
        for (const auto& v : row) line += eventmodel::variant::MarshalJSON(v) + " ";
        got.push_back(line);
    }
    const auto ids = IDsWhere([](auto&) { return true; });
    EXPECT_EQ(got, (std::vector<std::string>{std::to_string(ids[0]) + " 42000 \"Berg\" 20 ",
                                             std::to_string(ids[1]) + " 40000 \"Ahn\" 10 ",
                                             std::to_string(ids[2]) + " 100 \"\" 0 "}));
    auto byTime = rd.Export("[Bib]>0", {"RD_Time"}, "time", {});
    ASSERT_TRUE(byTime && byTime->has_value());
    ASSERT_EQ((*byTime)->size(), 2u);
    EXPECT_EQ(eventmodel::variant::MarshalJSON((**byTime)[0][0]), "40000");
}

TEST_F(RawDataTest, IntervalsAreQuantilesOfEachContestsValidReadsInItsWindow) {
    // Contest 1 (T0 09:00): bib 1 reads at 20 times 09:00:01 ... 09:00:20, one before T0 and one invalid.
    for (std::int64_t i = 1; i <= 20; ++i) AddRead(Pid(1), "Finish", FromInt(32400 + i));
    AddRead(Pid(2), "Finish", FromInt(32000));
    AddRead(Pid(2), "Finish", FromInt(30000), [](auto& r) { r.Invalid = true; });
    // Contest 2 (T0 10:00) only before its start, and a read without participant.
    AddRead(Pid(3), "Finish", FromInt(35000));
    AddLoose("Finish", 33000);
    AddRead(Pid(1), "Start", FromInt(32400));

    RawDataFilter finish;
    finish.TimingPoint = std::vector<std::string>{"Finish"};
    struct Case {
        std::int64_t start, end;
        std::int64_t from, to;
    };
    const std::vector<Case> cases = {
        {0, 100, 32401, 32420},
        {10, 90, 32403, 32419},
        {-5, 0, 32401, 32420},
        {250, 100, 32420, 32420},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + "-" + std::to_string(c.end));
        auto rows = rd.GetIntervals(c.start, c.end, finish);
        ASSERT_TRUE(rows) << rows.error().Text();
        ASSERT_EQ(rows->size(), 1u);  // contest 2 has no read in its window
        EXPECT_EQ((*rows)[0].Contest, 1);
        EXPECT_EQ((*rows)[0].From, FromInt(c.from));
        EXPECT_EQ((*rows)[0].To, FromInt(c.to));
    }
    auto everywhere = rd.GetIntervals(0, 100, {});
    ASSERT_TRUE(everywhere);
    ASSERT_EQ(everywhere->size(), 1u);
    EXPECT_EQ((*everywhere)[0].From, FromInt(32400));
}

TEST_F(RawDataTest, IntervalsStopAtTheFinishTimeLimit) {
    auto contest = E().Contests->GetByID(2);
    ASSERT_TRUE(contest);
    eventmodel::Contest c = (*contest)->Model();
    c.FinishTimeLimit = FromInt(39600);  // 11:00
    ASSERT_TRUE(E().Contests->InsertChange(c.ID, c));
    Solve();
    const Decimal limit = Value("FinishTimeLimit", Pid(3)).toDecimal();
    ASSERT_GT(limit, FromInt(36000));
    AddRead(Pid(3), "Finish", FromInt(36100));
    AddRead(Pid(3), "Finish", limit);
    AddRead(Pid(3), "Finish", limit + FromInt(1));
    auto rows = rd.GetIntervals(0, 100, {});
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].Contest, 2);
    EXPECT_EQ((*rows)[0].From, FromInt(36100));
    EXPECT_EQ((*rows)[0].To, limit);
}

}  // namespace
}  // namespace qelserver::events::command::rawdata
