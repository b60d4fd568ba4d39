#include "qelserver/pkg/events/engine/dependencies/dependency/dependency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace qelserver::events::engine::dependencies::dependency {
namespace {

using IDs = std::vector<std::int64_t>;

TEST(Dependency, AddsEachIDOnceInOrderAcrossThePresenceTable) {
    Dependency d = NewDependency();
    for (std::int64_t id = 1; id <= 10; ++id) EXPECT_TRUE(d.AddEntity(id));
    EXPECT_FALSE(d.AddEntity(5));  // ten held: found by searching
    EXPECT_TRUE(d.AddEntity(11));
    EXPECT_FALSE(d.AddEntity(3));   // eleven held: this test builds the table
    EXPECT_FALSE(d.AddEntity(11));  // answered by the table
    EXPECT_TRUE(d.AddEntity(0));
    EXPECT_FALSE(d.AddEntity(0));
    EXPECT_TRUE(d.AddEntity(5000));  // beyond the table: it grows
    EXPECT_FALSE(d.AddEntity(5000));
    EXPECT_TRUE(d.AddEntity(4999));
    EXPECT_TRUE(d.AddEntity(7000));
    EXPECT_FALSE(d.AddEntity(4999));
    IDs want{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 5000, 4999, 7000};
    EXPECT_EQ(d.GetEntityIDs(), want);
    EXPECT_TRUE(d.HasEntityID(4999));
    EXPECT_FALSE(d.HasEntityID(12));
}

TEST(Dependency, AddEntitiesDropsRepeats) {
    for (const IDs& in : {IDs{3, 1, 3, 2, 1}, IDs{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 3, 12, 40, 40}}) {
        Dependency d;
        d.AddEntities(in);
        IDs want;
        for (auto id : in) {
            if (std::find(want.begin(), want.end(), id) == want.end()) want.push_back(id);
        }
        EXPECT_EQ(d.GetEntityIDs(), want);
    }
}

TEST(Dependency, NegativeIDsNeverReachThePresenceTable) {
    Dependency d;
    for (std::int64_t id = 0; id < 12; ++id) d.AddEntity(id);
    EXPECT_TRUE(d.AddEntity(-3));
    EXPECT_FALSE(d.AddEntity(-3));
    EXPECT_FALSE(d.AddEntity(4));
}

}  // namespace
}  // namespace qelserver::events::engine::dependencies::dependency
