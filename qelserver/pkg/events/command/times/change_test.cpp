#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "lib/testsupport/logcapture.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/command/times/internal/random.h"
#include "qelserver/pkg/events/command/times/times.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::times {
namespace change_test {

using eventmodel::decimal::FromInt;

Decimal Sec(std::string_view text) { return eventmodel::decimal::Val(text); }

// Contest 1 starts at 10:00, contest 2 has no start; results 1 and 2 hold stored times at "Finish",
// 9 is a formula. Bibs 1 to 3 run in contest 1, bib 4 in contest 2. Write jobs are counted.
class TimeCommandsTest : public engine::enginetest::EventFixture {
public:
    TimeCommandsTest() {
        job.UserNameForHistory = "anna";
        eventmodel::Contest c;
        c.ID = 1, c.Name = "10 km", c.TimeDifference = FromInt(36000);
        AddContest(c);
        AddContest(2, "5 km");
        AddTimingPoint("Finish");
        AddResult(1, "Finish1", "", "Finish");
        AddResult(2, "Finish2", "", "Finish");
        AddResult(9, "Net", "[T1]-[T0]");
        for (std::int64_t bib = 1; bib <= 3; ++bib) AddParticipant(bib, 1);
        AddParticipant(4, 2);
    }

    PartID Pid(std::int64_t bib) { return E().Participants->PIDByBib(bib).first; }
    std::optional<Decimal> TimeOf(std::int64_t bib, std::int64_t result) {
        const auto t = E().Results->GetTime(Pid(bib), result, false, nullptr);
        return t ? std::optional<Decimal>(t->DecimalTime) : std::nullopt;
    }
    std::string InfoOf(std::int64_t bib, std::int64_t result) {
        const auto t = E().Results->GetTime(Pid(bib), result, false, nullptr);
        return t ? t->InfoText : "<none>";
    }
    // Returns "bib/result=time" of every stored time in results 1 and 2.
    std::vector<std::string> Stored() {
        std::vector<std::string> out;
        for (std::int64_t bib = 1; bib <= 4; ++bib)
            for (std::int64_t r : {1, 2})
                if (const auto t = TimeOf(bib, r))
                    out.push_back(std::to_string(bib) + "/" + std::to_string(r) + "=" + t->ToString());
        return out;
    }

    jobsync::StoreTransaction tx{E().Tables().DB()};
    int writeJobs = 0;
    jobsync::Sync sync{tx, [this](const QELJob&, bool) {
                           ++writeJobs;
                           Solve();
                       }};
    grouptimes::GroupTimes groups{E(), sync, Clock()};
    Times times{E(), sync, groups};
    QELJob job;
};

using Strings = std::vector<std::string>;

// bib 1: result 1 100 "manual", result 2 200; bib 2: result 1 300, result 2 400 "manual"; bib 4:
// result 1 500 "manual".
void DeleteFixture(TimeCommandsTest& t) {
    t.SetTime(t.Pid(1), 1, FromInt(100), "manual");
    t.SetTime(t.Pid(1), 2, FromInt(200));
    t.SetTime(t.Pid(2), 1, FromInt(300));
    t.SetTime(t.Pid(2), 2, FromInt(400), "manual");
    t.SetTime(t.Pid(4), 1, FromInt(500), "manual");
}

struct DeleteCase {
    std::string name;
    std::int64_t bib;  // 0: no participant
    std::int64_t contest, result;
    std::string filter, info;
    Strings left;
    int writeJobs = 1;
};

TEST_F(TimeCommandsTest, DeleteByParticipantFilterContestResultAndInfoText) {
    const std::vector<DeleteCase> cases = {
        {"ResultOfEveryone", 0, 0, 1, "", "", {"1/2=200", "2/2=400"}},
        {"ContestOnly", 0, 2, 0, "", "", {"1/1=100", "1/2=200", "2/1=300", "2/2=400"}},
        {"InfoTextEverywhere", 0, 0, 0, "", "manual", {"1/2=200", "2/1=300"}},
        {"FilterInOneResult", 0, 0, 2, "[Bib]<=2", "", {"1/1=100", "2/1=300", "4/1=500"}},
        {"FilterContestResultInfo", 0, 1, 1, "[Bib]>0", "manual", {"1/2=200", "2/1=300", "2/2=400", "4/1=500"}},
        {"FilterAllResults", 0, 0, 0, "[Bib]=2", "", {"1/1=100", "1/2=200", "4/1=500"}},
        {"FilterAllResultsWithInfo", 0, 0, 0, "[Bib]=2", "manual", {"1/1=100", "1/2=200", "2/1=300", "4/1=500"}},
        {"OneParticipantOneResult", 1, 0, 1, "", "", {"1/2=200", "2/1=300", "2/2=400", "4/1=500"}},
        {"OneParticipantNotPassingTheFilter",
         1,
         0,
         0,
         "[Bib]=2",
         "",
         {"1/1=100", "1/2=200", "2/1=300", "2/2=400", "4/1=500"},
         0},
        {"OneParticipantPassingTheFilter", 1, 0, 0, "[Bib]=1", "", {"2/1=300", "2/2=400", "4/1=500"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(E().Results->DeleteTimes(0, 0, ""));
        DeleteFixture(*this);
        writeJobs = 0;
        const Error err = times.Delete(c.bib ? Pid(c.bib) : 0, c.contest, c.result, c.filter, c.info, job);
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(Stored(), c.left);
        EXPECT_EQ(writeJobs, c.writeJobs);
    }
}

TEST_F(TimeCommandsTest, DeleteWithFilterLogsAndRefusesAFormulaResult) {
    DeleteFixture(*this);
    lib::testsupport::CapturedLog log;
    const Error err = times.Delete(0, 1, 9, "[Bib]>0", "", job);
    EXPECT_EQ(err.Text(), "cannot delete time, result is formula result");
    EXPECT_EQ(lib::log::errors::No(err), -400);
    EXPECT_TRUE(log.sink->Has("Deleting all times for contest 1, result 9, filter: [Bib]>0")) << log.sink->Text();
    EXPECT_EQ(Stored().size(), 5u);
}

TEST_F(TimeCommandsTest, SwapExchangesTimesAndRawDataSwap2OnlyTimesCopyKeepsOrOverwrites) {
    struct Case {
        std::string name;
        std::function<Error(TimeCommandsTest&)> run;
        Strings times;
        std::int64_t rawBib;  // whose raw data the read at 100 s is afterwards
    };
    const std::vector<Case> cases = {
        {"Swap", [](auto& t) { return t.times.Swap(t.Pid(1), t.Pid(2), t.job); }, {"1/2=20", "2/1=10", "2/2=30"}, 2},
        {"Swap2", [](auto& t) { return t.times.Swap2(t.Pid(1), t.Pid(2), t.job); }, {"1/2=20", "2/1=10", "2/2=30"}, 1},
        {"CopyKeepsTheTargets",
         [](auto& t) { return t.times.Copy(t.Pid(1), t.Pid(2), false, t.job); },
         {"1/1=10", "1/2=30", "2/1=10", "2/2=20"},
         1},
        {"CopyOverwrites",
         [](auto& t) { return t.times.Copy(t.Pid(1), t.Pid(2), true, t.job); },
         {"1/1=10", "1/2=30", "2/1=10", "2/2=30"},
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(E().Results->DeleteTimes(0, 0, ""));
        ASSERT_TRUE(E().RawData->Delete({}, {}));
        SetTime(Pid(1), 1, FromInt(10), "own");
        SetTime(Pid(1), 2, FromInt(30));
        SetTime(Pid(2), 2, FromInt(20));
        AddRead(Pid(1), "Finish", FromInt(100));
        const Error err = c.run(*this);
        ASSERT_FALSE(err) << err.Text();
        EXPECT_EQ(Stored(), c.times);
        EXPECT_EQ(InfoOf(2, 1), "own");
        auto rows = E().RawData->GetEntries({}, {}, 0, 0, "ID");
        ASSERT_TRUE(rows);
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ(rows->front()->PID, *E().Participants->IDByPID(Pid(c.rawBib)));
    }
}

TEST_F(TimeCommandsTest, SingleStartSortsDescendingByTheEntryLessDesc) {
    struct Case {
        std::string sort;
        std::string filter;
        std::int64_t contest;
        std::map<std::int64_t, std::string> want;  // bib -> time
    };
    const std::vector<Case> cases = {
        {"Bib DESC", "", 1, {{3, "36000"}, {2, "36030"}, {1, "36060"}}},
        {"[Bib] desc", "[Bib]<3", 0, {{2, "36000"}, {1, "36030"}}},
        {"Contest DESC,Bib", "", 0, {{4, "36000"}, {1, "36030"}, {2, "36060"}, {3, "36090"}}},
        {"Bib", "[Bib]>1", 1, {{2, "36000"}, {3, "36030"}}},
        {"DESC", "[Bib]<3", 0, {{1, "36000"}, {2, "36030"}}},  // not longer than 4: a field named DESC
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sort);
        ASSERT_TRUE(E().Results->DeleteTimes(1, 0, ""));
        const Error err = times.SingleStart(1, c.contest, FromInt(36000), FromInt(30), c.sort, c.filter, false, job);
        ASSERT_FALSE(err) << err.Text();
        std::map<std::int64_t, std::string> got;
        for (std::int64_t bib = 1; bib <= 4; ++bib)
            if (const auto t = TimeOf(bib, 1)) got[bib] = t->ToString();
        EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(InfoOf(1, 1), "");
}

TEST_F(TimeCommandsTest, StartTimeCommandsRefuseResultsBeforeAnyWriteJob) {
    struct Case {
        std::string name;
        std::function<Error(TimeCommandsTest&)> run;
        std::string text;
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"SingleStartOnT0",
         [](auto& t) { return t.times.SingleStart(0, 0, FromInt(1), FromInt(1), "", "", false, t.job); },
         "result 0 not found", -404},
        {"SingleStartOnFormula",
         [](auto& t) { return t.times.SingleStart(9, 0, FromInt(1), FromInt(1), "", "", false, t.job); },
         "cannot insert time, result is formula result", -400},
        {"RandomUnknown",
         [](auto& t) { return t.times.RandomTimes(7, 0, FromInt(1), FromInt(2), -1, "", false, t.job); },
         "result 7 not found", -404},
        {"RandomMaxBelowMin",
         [](auto& t) { return t.times.RandomTimes(1, 0, FromInt(120), FromInt(119), -1, "", false, t.job); },
         "maximum time below minimum time", -400},
        {"InterpolateUnknownHelper", [](auto& t) { return t.times.Interpolate(1, 8, 0, 0, t.job); },
         "result 8 not found", -404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeJobs = 0;
        const Error err = c.run(*this);
        EXPECT_EQ(err.Text(), c.text);
        EXPECT_EQ(lib::log::errors::No(err), c.code);
        EXPECT_EQ(writeJobs, 0);
        EXPECT_TRUE(Stored().empty());
    }
}

TEST_F(TimeCommandsTest, RandomTimesAtMinEqualMaxAddTheOffsetResult) {
    // Offset 0 is T0: 10:00 for contest 1.
    Error err = times.RandomTimes(1, 1, FromInt(120), FromInt(120), 0, "", true, job);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(Stored(), (Strings{"1/1=36120", "2/1=36120", "3/1=36120"}));
    // A negative offset result adds nothing; the filter narrows the contest.
    err = times.RandomTimes(2, 1, FromInt(120), FromInt(120), -1, "[Bib]=2", false, job);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(TimeOf(2, 2), FromInt(120));
    EXPECT_FALSE(TimeOf(1, 2));
}

TEST_F(TimeCommandsTest, RandomTimesDrawWholeUnitsBelowTheMaximumFromTheSeededSource) {
    const auto draw = [&] {
        internal::SeedRandom(42);
        const Error err = times.RandomTimes(1, 0, FromInt(100), Sec("100.0003"), -1, "", false, job);
        EXPECT_FALSE(err) << err.Text();
        std::vector<Decimal> out;
        for (std::int64_t bib = 1; bib <= 4; ++bib) out.push_back(TimeOf(bib, 1).value_or(Decimal{}));
        return out;
    };
    const auto first = draw();
    for (const Decimal t : first) {
        EXPECT_GE(t, FromInt(100));
        EXPECT_LT(t, Sec("100.0003"));
    }
    EXPECT_EQ(draw(), first);
    internal::SeedRandom(std::random_device{}());
}

TEST_F(TimeCommandsTest, InterpolateMeansNeighboursInHelperOrder) {
    // Helper (result 2) order: bib 4, 1, 2, 3 (the added bib 5 has no helper time).
    AddParticipant(5, 1);
    struct Case {
        std::string name;
        std::map<std::int64_t, std::string> helper, dest;
        std::int64_t contest, neighbours;
        std::map<std::int64_t, std::string> want;  // the destination times afterwards
    };
    const std::vector<Case> cases = {
        {"TwoAfterOneBefore",
         {{4, "10"}, {1, "20"}, {2, "30"}, {3, "40"}},
         {{4, "100"}, {2, "110"}, {3, "130"}},
         0,
         0,
         {{4, "100"}, {1, "113.3"}, {2, "110"}, {3, "130"}}},
        {"OneNeighbourEachWay",
         {{4, "10"}, {1, "20"}, {2, "30"}, {3, "40"}},
         {{4, "100"}, {2, "100.1"}, {3, "130"}},
         0,
         1,
         {{4, "100"}, {1, "100.1"}, {2, "100.1"}, {3, "130"}}},
        {"BelowTheHalfRoundsDown",
         {{4, "10"}, {1, "20"}, {2, "30"}},
         {{4, "100.0001"}, {2, "100.0498"}},
         0,
         0,
         {{4, "100.0001"}, {1, "100"}, {2, "100.0498"}}},
        {"NoNeighbourGivesZero", {{1, "20"}}, {}, 0, 0, {{1, "0"}}},
        {"OnlyTheContest", {{4, "10"}, {1, "20"}}, {}, 2, 0, {{4, "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(E().Results->DeleteTimes(0, 0, ""));
        for (const auto& [bib, t] : c.helper) SetTime(Pid(bib), 2, Sec(t));
        for (const auto& [bib, t] : c.dest) SetTime(Pid(bib), 1, Sec(t));
        const Error err = times.Interpolate(1, 2, c.contest, c.neighbours, job);
        ASSERT_FALSE(err) << err.Text();
        std::map<std::int64_t, std::string> got;
        for (std::int64_t bib = 1; bib <= 5; ++bib)
            if (const auto t = TimeOf(bib, 1)) got[bib] = t->ToString();
        EXPECT_EQ(got, c.want);
        for (const auto& [bib, t] : c.want)
            if (!c.dest.contains(bib)) {
                EXPECT_EQ(InfoOf(bib, 1), kInterpolatedInfo) << bib;
            }
    }
}

TEST_F(TimeCommandsTest, CountByParticipantContestFilterAndResult) {
    DeleteFixture(*this);
    struct Case {
        std::string name;
        std::int64_t bib, contest, result;
        std::string filter;
        std::int64_t want;
    };
    const std::vector<Case> cases = {
        {"OneResult", 0, 0, 1, "", 3},      {"AllStoredResults", 0, 0, 0, "", 5},
        {"Contest", 0, 1, 0, "", 4},        {"Filter", 0, 0, 0, "[Bib]>=2", 3},
        {"OneParticipant", 1, 0, 0, "", 2}, {"OneParticipantOtherContest", 1, 2, 0, "", 0},
        {"UnknownResult", 0, 0, 77, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto n = times.Count(c.bib ? Pid(c.bib) : 0, c.contest, c.result, c.filter);
        ASSERT_TRUE(n) << n.error().Text();
        EXPECT_EQ(*n, c.want);
    }
}

TEST_F(TimeCommandsTest, GetListsResultByResultAsJSONOrQuotedCSV) {
    DeleteResults({9});
    SetTime(Pid(2), 2, Sec("3600.5"), "said \"late\"");
    SetTime(Pid(1), 1, FromInt(100));
    SetTime(Pid(2), 1, FromInt(200), "x");
    const auto id = [&](std::int64_t bib) { return std::to_string(*E().Participants->IDByPID(Pid(bib))); };

    auto csv = times.Get(0, 0, true);
    ASSERT_TRUE(csv) << csv.error().Text();
    const auto text = [&](std::int64_t bib, std::int64_t r) {
        return E().Results->GetTime(Pid(bib), r, true, nullptr)->TimeText;
    };
    EXPECT_EQ(*csv, "\"" + id(1) + "\",\"1\",\"100\",\"" + text(1, 1) + "\",\"\"\r\n\"" + id(2) +
                        "\",\"1\",\"200\",\"" + text(2, 1) + "\",\"x\"\r\n\"" + id(2) + "\",\"2\",\"3600.5\",\"" +
                        text(2, 2) + "\",\"said \"\"late\"\"\"");

    auto json = times.Get(Pid(2), 2, false);
    ASSERT_TRUE(json) << json.error().Text();
    EXPECT_EQ(*json, "[{\"PID\":" + id(2) + ",\"Result\":2,\"DecimalTime\":3600.5,\"TimeText\":\"" + text(2, 2) +
                         "\",\"InfoText\":\"said \\\"late\\\"\"}]");

    for (const bool asCSV : {false, true}) {
        auto none = times.Get(Pid(3), 0, asCSV);
        ASSERT_TRUE(none);
        EXPECT_EQ(*none, asCSV ? "" : "[]");
    }
}

TEST_F(TimeCommandsTest, GetDoublesQuotesInTheTimeTextToo) {
    AddResult(3, "Quoted", "", "Finish", "s\"");
    SetTime(Pid(1), 3, FromInt(5));
    const std::string timeText = E().Results->GetTime(Pid(1), 3, true, nullptr)->TimeText;
    ASSERT_NE(timeText.find('"'), std::string::npos) << timeText;
    auto csv = times.Get(Pid(1), 3, true);
    ASSERT_TRUE(csv);
    std::string doubled;
    for (const char ch : timeText) doubled += ch == '"' ? std::string("\"\"") : std::string(1, ch);
    EXPECT_NE(csv->find(",\"" + doubled + "\","), std::string::npos) << *csv;
}

}  // namespace change_test
}  // namespace qelserver::events::command::times
