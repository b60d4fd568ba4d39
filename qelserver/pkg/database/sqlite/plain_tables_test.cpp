// The team-score and table-value rows: every column written and read back, IDs from the file, and the
// forms a foreign writer may leave behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/split.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

using eventmodel::TableValue;
using eventmodel::TeamScore;

class PlainTablesTest : public internal::TestStore {
protected:
    void exec(const std::string& sql) {
        auto r = db().Exec(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().Text();
    }
};

// A definition with a distinct value in every field.
TeamScore plainFullTeamScore() {
    TeamScore t;
    t.Name = "Clubs";
    t.ResultID1 = -1, t.ResultID2 = 2, t.ResultID3 = 3, t.ResultID4 = 4;
    t.ResultMode1 = 5, t.ResultMode2 = 6, t.ResultMode3 = 7, t.ResultMode4 = 8;
    t.SortDesc1 = true, t.SortDesc3 = true, t.RealTime = true;
    t.MinTotal = 3, t.MaxTotal = 5, t.MinFemale = 1, t.MaxFemale = 2, t.MaxTeams = 9;
    t.Filter = "[Contest]=1", t.TimeFormat = "HH:MM:ss", t.LapTimes = 2;
    t.LapTimesLemans = true, t.LapTimesZeroStart = true;
    t.LapModeLocation = "Lap", t.TeamSort = "[Club] DESC";
    t.Assigning1 = "a1", t.Grouping1 = "g1", t.Assigning2 = "a2", t.Grouping2 = "g2";
    t.Assigning3 = "a3", t.Grouping3 = "g3", t.Assigning4 = "a4", t.Grouping4 = "g4";
    t.UseTies = true, t.LapTimesSubtractT0 = true, t.LapTimesCountLemansAsLap = true;
    t.LapTimesPenaltyTimeResult = 11, t.LapTimesPenaltyLapsResult = 12;
    t.LapTimesMinLapTime = eventmodel::Decimal::FromRaw(905000);
    t.LapTimesIgnoreBefore = eventmodel::Decimal::FromRaw(-1);
    t.LapTimesIgnoreAfter = eventmodel::Decimal::FromRaw(INT64_MAX);
    return t;
}

std::string teamScoreJSON(const TeamScore& t) { return eventmodel::record::ToJSON(t); }

TEST_F(PlainTablesTest, TeamScoresRoundTripEveryColumn) {
    TeamScore t = plainFullTeamScore();
    auto id = db().TeamScoreCreateOrUpdate(t);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, 1);
    t.ID = *id;
    auto rows = db().TeamScoresLoad();
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ(teamScoreJSON(*rows->front()), teamScoreJSON(t));

    // An existing ID gets every column anew; none keeps its old value.
    TeamScore blank;
    blank.ID = 1;
    ASSERT_TRUE(db().TeamScoreCreateOrUpdate(blank));
    EXPECT_EQ(teamScoreJSON(*db().TeamScoresLoad()->front()), teamScoreJSON(blank));
}

TEST_F(PlainTablesTest, TeamScoresKeepTheGivenIDAndLoadInIDOrder) {
    TeamScore t;
    t.ID = 40;
    EXPECT_EQ(*db().TeamScoreCreateOrUpdate(t), 40);
    t.ID = 7;
    EXPECT_EQ(*db().TeamScoreCreateOrUpdate(t), 7);
    t.ID = 0;
    EXPECT_EQ(*db().TeamScoreCreateOrUpdate(t), 41);
    std::vector<std::int64_t> ids;
    auto rows = db().TeamScoresLoad();
    for (const auto& r : *rows) ids.push_back(r->ID);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{7, 40, 41}));
    EXPECT_TRUE(db().TeamScoreDelete(999)) << "an ID without a row is no error";
    ASSERT_TRUE(db().TeamScoreDelete(7));
    EXPECT_EQ(db().TeamScoresLoad()->size(), 2u);
}

TEST_F(PlainTablesTest, TeamScoreFlagAboveOneReadsAsTrue) {
    exec("INSERT INTO teamScores (ID, Name, UseTies, RealTime) VALUES (3, 'x', 2, 0)");
    auto rows = db().TeamScoresLoad();
    ASSERT_TRUE(rows) << rows.error().Text();
    EXPECT_TRUE(rows->front()->UseTies);
    EXPECT_FALSE(rows->front()->RealTime);
}

TEST_F(PlainTablesTest, TableValuesTakeTheFileIDs) {
    TableValue v{.ID = 99, .Index1 = "A", .Index2 = "B", .Index3 = "C", .Index4 = "D", .Value = "12.5"};
    ASSERT_TRUE(db().TableValueCreate(v));
    ASSERT_TRUE(db().TableValueCreate(v)) << "the file does not check uniqueness";
    auto rows = db().TableValuesLoad();
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]->ID, 1);
    EXPECT_EQ((*rows)[0]->Index4, "D");
    EXPECT_EQ((*rows)[1]->Value, "12.5");

    ASSERT_TRUE(db().TableValuesClearTable());
    EXPECT_TRUE(db().TableValuesLoad()->empty());
    ASSERT_TRUE(db().TableValueCreate(v));
    EXPECT_EQ(db().TableValuesLoad()->front()->ID, 3) << "clearing keeps the ID sequence";
    EXPECT_TRUE(db().TableValueRemove(42));
    ASSERT_TRUE(db().TableValueRemove(3));
    EXPECT_TRUE(db().TableValuesLoad()->empty());
}

TEST_F(PlainTablesTest, TableValuesIgnoreTheIntegerColumns) {
    exec("INSERT INTO tableValues (ID, Index1, Value) VALUES (5, 7, 8)");
    auto rows = db().TableValuesLoad();
    ASSERT_TRUE(rows);
    const TableValue& v = *rows->front();
    EXPECT_EQ(v.Index1 + v.Index2 + v.Index3 + v.Index4 + v.Value, "");
}

}  // namespace
}  // namespace qelserver::database::sqlite
