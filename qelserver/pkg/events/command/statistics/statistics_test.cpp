#include "qelserver/pkg/events/command/statistics/statistics.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventmodel/record/record.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"

namespace qelserver::events::command::statistics {
namespace {

using eventmodel::decimal::Decimal;
using eventmodel::decimal::FromInt;
using memdb::gen::PartID;

class StatisticsTest : public engine::enginetest::EventFixture {
protected:
    StatisticsTest() : EventFixture({.eventDate = "2024-06-01"}) {}

    // Contest 1 finishes in result 2; result 3 is a formula. Participants: a woman of 18 with both
    // times, a capital-F "man" of 17 with the first, one without contest, sex or birth date, and a man
    // of 44 in contest 7, which the event does not have.
    void AddRunners() {
        AddContest({.ID = 1, .Name = "10km", .FinishResult = 2});
        AddContest(2, "5km");
        AddResult(1, "Half");
        AddResult(2, "Finish");
        AddResult(3, "Net", "[T2]-[T1]");
        const auto person = [](const char* sex, int year) {
            return [=](eventmodel::Participant& p) {
                p.Sex = sex;
                if (year) p.DateOfBirth = eventmodel::date::New(year, 1, 1);
            };
        };
        const PartID a = AddParticipant(1, 1, person("f", 2006));
        const PartID b = AddParticipant(2, 1, person("F", 2007));
        AddParticipant(3, 0, person("", 0));
        AddParticipant(4, 7, person("m", 1980));
        SetTime(a, 1, FromInt(1800));
        SetTime(a, 2, FromInt(3600));
        SetTime(b, 1, FromInt(2000));
        Solve();
    }

    // Returns the contest statistic as JSON, or the error text.
    std::string Contests(std::int64_t contest, std::int64_t result, std::string_view filter = "") {
        auto got = stats.ContestStatistic(contest, result, filter);
        return got ? eventmodel::record::ToJSON(*got) : "error: " + got.error().Text();
    }

    jobsync::NoTransaction tx;
    jobsync::Sync sync{tx, [](const lib::qelbase::job::QELJob&, bool) {}};
    Statistics stats{E(), sync};
};

TEST_F(StatisticsTest, ContestStatisticCountsBySexAgeAndFinish) {
    AddRunners();
    // Only "f" is female; 18 is adult; no birth date counts as age 0; participants without a contest or
    // in an unknown one get records without name; the formula result is marked.
    EXPECT_EQ(
        Contests(0, -1),
        "[{\"ID\":0,\"Name\":\"\",\"Male\":1,\"Female\":0,\"Adults\":0,\"Children\":1,\"MeanAge\":0,\"Finished\":0,"
        "\"Results\":[{\"ID\":1,\"Male\":0,\"Female\":0,\"isFormula\":false},"
        "{\"ID\":2,\"Male\":0,\"Female\":0,\"isFormula\":false},{\"ID\":3,\"Male\":0,\"Female\":0,\"isFormula\":true}]}"
        ","
        "{\"ID\":1,\"Name\":\"10km\",\"Male\":1,\"Female\":1,\"Adults\":1,\"Children\":1,\"MeanAge\":17.5,\"Finished\":"
        "1,"
        "\"Results\":[{\"ID\":1,\"Male\":1,\"Female\":1,\"isFormula\":false},"
        "{\"ID\":2,\"Male\":0,\"Female\":1,\"isFormula\":false},{\"ID\":3,\"Male\":0,\"Female\":1,\"isFormula\":true}]}"
        ","
        "{\"ID\":2,\"Name\":\"5km\",\"Male\":0,\"Female\":0,\"Adults\":0,\"Children\":0,\"MeanAge\":0,\"Finished\":0,"
        "\"Results\":[{\"ID\":1,\"Male\":0,\"Female\":0,\"isFormula\":false},"
        "{\"ID\":2,\"Male\":0,\"Female\":0,\"isFormula\":false},{\"ID\":3,\"Male\":0,\"Female\":0,\"isFormula\":true}]}"
        ","
        "{\"ID\":7,\"Name\":\"\",\"Male\":1,\"Female\":0,\"Adults\":1,\"Children\":0,\"MeanAge\":44,\"Finished\":0,"
        "\"Results\":[{\"ID\":1,\"Male\":0,\"Female\":0,\"isFormula\":false},"
        "{\"ID\":2,\"Male\":0,\"Female\":0,\"isFormula\":false},{\"ID\":3,\"Male\":0,\"Female\":0,\"isFormula\":true}]}"
        "]");
}

TEST_F(StatisticsTest, ContestStatisticOfOneContestAndResult) {
    AddRunners();
    // Result 0 counts the finishers; result -1 is needed for all results.
    EXPECT_EQ(Contests(1, 0),
              "[{\"ID\":1,\"Name\":\"10km\",\"Male\":1,\"Female\":1,\"Adults\":1,\"Children\":1,\"MeanAge\":17.5,"
              "\"Finished\":1,\"Results\":[{\"ID\":0,\"Male\":0,\"Female\":1,\"isFormula\":false}]}]");
    EXPECT_EQ(Contests(1, 1, "[Bib]=2"),
              "[{\"ID\":1,\"Name\":\"10km\",\"Male\":1,\"Female\":0,\"Adults\":0,\"Children\":1,\"MeanAge\":17,"
              "\"Finished\":0,\"Results\":[{\"ID\":1,\"Male\":1,\"Female\":0,\"isFormula\":false}]}]");
    auto missing = stats.ContestStatistic(9, -1, "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "contest 9 not found");
    EXPECT_EQ(lib::log::errors::No(missing.error()), -404);
}

TEST_F(StatisticsTest, ResultStatisticLeavesOutFormulas) {
    AddRunners();
    const struct {
        std::int64_t contest;
        const char* filter;
        const char* want;
    } cases[] = {
        {0, "", "{\"R1\":2,\"R2\":1}"},
        {1, "[Bib]>1", "{\"R1\":1,\"R2\":0}"},
        {2, "", "{\"R1\":0,\"R2\":0}"},
    };
    for (const auto& c : cases) {
        auto got = stats.ResultStatistic(c.contest, c.filter);
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ(got->MarshalJSON(), c.want) << c.contest << " " << c.filter;
    }
}

TEST_F(StatisticsTest, ResultsStatisticText) {
    auto empty = stats.ResultsStatistic("");
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");  // no results

    AddContest(1, "10km");
    AddContest(4, "Kids");
    AddResult(1, "Finish");
    AddResult(2, "Lap");
    const std::vector<PartID> ones = AddParticipants(3, 1);
    const PartID kid = AddParticipant(10, 4);
    const PartID zero = AddParticipant(11, 1);
    // A contest ID far beyond the others is counted without a slot for every ID below it.
    const PartID huge = AddParticipant(12, 2'000'000'000);
    const PartID negative = AddParticipant(13, -3);
    for (PartID p : ones) SetTime(p, 1, FromInt(100));
    SetTime(kid, 1, FromInt(200));
    SetTime(zero, 1, Decimal{});  // a time of 0 is no finish
    SetTime(huge, 1, FromInt(300));
    SetTime(negative, 1, FromInt(300));
    Solve();
    auto got = stats.ResultsStatistic("");
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, "1|1:3;4:1;2000000000:1\r\n2|\r\n");
    got = stats.ResultsStatistic("[Contest]=4");
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, "1|4:1\r\n2|\r\n");
}

class EntryFeeStatisticTest : public StatisticsTest {
protected:
    // Three participants in Bern, BERN and Zug paying 30, 20 and 25.0001 under one fee name.
    void SetUp() override {
        AddContest(1, "10km");
        const char* cities[] = {"Bern", "BERN", "Zug"};
        for (int i = 0; i < 3; ++i) AddParticipant(i + 1, 1, [&](eventmodel::Participant& p) { p.City = cities[i]; });
    }
    void AddFees() {
        const auto rule = [](int bib, Decimal fee) {
            eventmodel::EntryFee r{
                .Name = "Start", .Field = "Bib", .Operator = "=", .Value = std::to_string(bib), .Fee = fee};
            r.DateStart = eventmodel::date::New(1900, 1, 1), r.DateEnd = eventmodel::date::New(2100, 1, 1);
            r.RegStart = eventmodel::date::ZeroDate, r.RegEnd = eventmodel::date::New(2100, 1, 1);
            return r;
        };
        auto saved = E().EntryFees->InsertChange(
            {rule(1, FromInt(30)), rule(2, FromInt(20)), rule(3, Decimal::FromRaw(250001))});
        ASSERT_TRUE(saved) << saved.error().Text();
    }
    // Returns the rows as "cell;cell" lines joined by "|".
    std::string Table(std::int64_t mode, std::string_view filter = "") {
        auto got = stats.EntryFeeStatistic("City", filter, mode);
        if (!got) return "error: " + got.error().Text();
        std::string out;
        for (const auto& row : *got) {
            if (!out.empty()) out += "|";
            for (std::size_t k = 0; k < row.size(); ++k) out += (k ? ";" : "") + eventmodel::variant::ToString(row[k]);
        }
        return out;
    }
};

TEST_F(EntryFeeStatisticTest, PerMode) {
    AddFees();
    const struct {
        std::int64_t mode;
        const char* want;
    } cases[] = {
        {1, "1;Start|Bern;2|Zug;1|;3"},
        {2, "1;Start|Bern;20|Zug;25.0001|;20"},
        {3, "1;Start|Bern;30|Zug;25.0001|;30"},
        {4, "1;Start|Bern;25|Zug;25.0001|;25"},  // 75.0001 / 3, truncated to 25
        {5, "1;Start|Bern;50|Zug;25.0001|;75.0001"},
        {0, "1;Start|Bern;0|Zug;0|;0"},  // counted only
    };
    for (const auto& c : cases) {
        const std::string got = Table(c.mode);
        // Which spelling names the column of Bern and BERN is open.
        std::string norm = got;
        if (auto at = norm.find("BERN;"); at != std::string::npos) norm.replace(at, 4, "Bern");
        EXPECT_EQ(norm, c.want) << c.mode;
    }
    auto counts = stats.EntryFeeStatistic("City", "", 1);
    ASSERT_TRUE(counts);
    EXPECT_EQ(eventmodel::variant::GetType((*counts)[1][1]), eventmodel::variant::kTypeInt);
    auto sums = stats.EntryFeeStatistic("City", "", 5);
    ASSERT_TRUE(sums);
    EXPECT_EQ(eventmodel::variant::GetType((*sums)[1][1]), eventmodel::variant::kTypeDecimal);
    EXPECT_EQ(Table(5, "[Bib]<>2"), "1;Start|Bern;30|Zug;25.0001|;55.0001");
}

TEST_F(EntryFeeStatisticTest, WithoutFeesEveryRowHasOneCell) {
    EXPECT_EQ(Table(5), Table(5).find("BERN") != std::string::npos ? "1|BERN|Zug|" : "1|Bern|Zug|");
    EXPECT_EQ(Table(5, "[Bib]=99"), "1|");
}

}  // namespace
}  // namespace qelserver::events::command::statistics
