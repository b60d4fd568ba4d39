#include "qelserver/pkg/events/memdb/teamscores/teamscores.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::teamscores {
namespace {

namespace errors = lib::log::errors;
using eventmodel::TeamScore;

class FailingSave : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool fail = false;
    Result<std::int64_t> TeamScoreCreateOrUpdate(const TeamScore& t) override {
        if (fail) return std::unexpected(errors::New("disk full"));
        return SQLite::TeamScoreCreateOrUpdate(t);
    }
};

class TeamScoresTest : public entitytable::TestEvent<FailingSave> {};

TEST_F(TeamScoresTest, NewDefinitionsTakeFileIDsInOrder) {
    TeamScores ts(db(), aug(), clock());
    TeamScore t;
    t.ID = 9;
    t.Name = "nine";
    ASSERT_EQ(*ts.InsertChange(t), 9);
    t.ID = 0;
    t.Name = "new";
    ASSERT_EQ(*ts.InsertChange(t), 10);
    t.ID = 2;
    ASSERT_EQ(*ts.InsertChange(t), 2);
    std::vector<std::int64_t> ids;
    auto all = ts.Get();
    for (const auto& r : *all) ids.push_back(r->ID);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{2, 9, 10}));

    db().fail = true;
    t.Name = "changed";
    EXPECT_FALSE(ts.InsertChange(t));
    EXPECT_EQ((*ts.GetByID(2))->Name, "new");

    auto missing = ts.Delete(5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "team score 5 not found");
    EXPECT_EQ(errors::No(missing.error()), -400);
    ASSERT_TRUE(ts.Delete(9));
    TeamScores fresh(db(), aug(), clock());
    EXPECT_EQ(fresh.Get()->size(), 2u);
}

}  // namespace
}  // namespace qelserver::events::memdb::teamscores
