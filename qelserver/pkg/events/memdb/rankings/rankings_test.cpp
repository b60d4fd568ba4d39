#include "qelserver/pkg/events/memdb/rankings/rankings.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::rankings {
namespace {

namespace errors = lib::log::errors;
using eventmodel::Ranking;

class RankingsTest : public entitytable::TestEvent<> {};

TEST_F(RankingsTest, MaxIDAndReplace) {
    Rankings r(db(), aug(), clock());
    EXPECT_EQ(*r.MaxID(), 0);
    Ranking def;
    def.Name = "Overall";
    def.ID = 8;
    ASSERT_EQ(*r.InsertChange(def), 8);
    def.ID = 3;
    ASSERT_EQ(*r.InsertChange(def), 3);
    EXPECT_EQ(*r.MaxID(), 8);
    def.Name = "Gender";
    ASSERT_EQ(*r.InsertChange(def), 3);
    EXPECT_EQ((*r.GetByID(3))->Name, "Gender");
    EXPECT_EQ(r.Get()->size(), 2u);
    def.ID = 0;
    EXPECT_EQ(*r.InsertChange(def), 9);

    auto missing = r.Delete(4);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "ranking 4 not found");
    EXPECT_EQ(errors::No(missing.error()), -400);
    EXPECT_EQ(errors::No(r.GetByID(4).error()), -404);
}

}  // namespace
}  // namespace qelserver::events::memdb::rankings
