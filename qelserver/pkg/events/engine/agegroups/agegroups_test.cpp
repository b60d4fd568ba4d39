// The age-groups entity over an open event: saves and deletes mark it for all, the table follows a
// deleted or renumbered contest without marking it.
#include "qelserver/pkg/events/engine/agegroups/agegroups.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/engine/contests/contests.h"
#include "qelserver/pkg/events/engine/enginetest/enginetest.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"

namespace qelserver::events::engine::agegroups {
namespace {

using enginetest::Lines;

class AgeGroupsEntity : public enginetest::EngineEvent {
protected:
    void SetUp() override {
        EngineEvent::SetUp();
        if (HasFatalFailure()) return;
        contests = std::make_unique<contests::Contests>(mdb().Contests(), graph());
        groups = std::make_unique<AgeGroups>(mdb().AgeGroups(), graph());
        // Groups belong to single contests.
        ASSERT_TRUE(mdb().Settings().SaveValue("contestAgeGroups", eventmodel::variant::RInt(1), 0, 0));
        for (std::int64_t id : {3, 4}) {
            eventmodel::Contest c;
            c.ID = id;
            c.Name = "C" + std::to_string(id);
            ASSERT_TRUE(contests->InsertChange(0, c));
        }
        Watch("groups", groups->EntityID());
    }
    void TearDown() override {
        groups.reset();
        contests.reset();
        EngineEvent::TearDown();
    }
    static AgeGroup group(std::string name, std::int64_t contest, std::int64_t set) {
        AgeGroup g;
        g.Name = std::move(name);
        g.Contest = contest;
        g.AGSet = set;
        g.DateStart = eventmodel::date::New(1980, 1, 1);
        g.DateEnd = eventmodel::date::New(1989, 12, 31);
        return g;
    }
    std::vector<std::string> names(std::int64_t contest) {
        std::vector<std::string> out;
        auto all = groups->Get(contest, 0, "", false);
        EXPECT_TRUE(all) << all.error().Text();
        if (all) {
            for (const auto& g : *all) out.push_back(g->Name);
        }
        return out;
    }
    std::unique_ptr<contests::Contests> contests;
    std::unique_ptr<AgeGroups> groups;
};

TEST_F(AgeGroupsEntity, SaveAndDeleteMarkForAll) {
    auto ids = groups->InsertChange({group("M1", 3, 1), group("M2", 3, 2), group("W1", 4, 1)});
    ASSERT_TRUE(ids) << ids.error().Text();
    EXPECT_EQ(ids->size(), 3u);
    EXPECT_EQ(Journal(), (Lines{"update groups 0"}));

    // Every group of contest 3, any set.
    ASSERT_TRUE(groups->Delete(0, 3, 0));
    EXPECT_EQ(Journal(), (Lines{"update groups 0"}));
    EXPECT_TRUE(names(3).empty());
    EXPECT_EQ(names(4), (std::vector<std::string>{"W1"}));

    // A filter that matches nothing succeeds, and marks.
    ASSERT_TRUE(groups->Delete(99, 0, 0));
    EXPECT_EQ(Journal(), (Lines{"update groups 0"}));
}

TEST_F(AgeGroupsEntity, TableFollowsContestsWithoutMarking) {
    ASSERT_TRUE(groups->InsertChange({group("M1", 3, 1), group("W1", 4, 1)}));
    Journal();
    eventmodel::Contest moved;
    moved.ID = 8;
    moved.Name = "C3";
    ASSERT_TRUE(contests->InsertChange(3, moved));
    ASSERT_TRUE(contests->Delete(4));
    EXPECT_EQ(Journal(), (Lines{"ContestIDChanged 3 8", "ContestChanged 8", "ContestDeleted 4"}));
    EXPECT_EQ(names(8), (std::vector<std::string>{"M1"}));
    EXPECT_TRUE(names(3).empty());
    EXPECT_TRUE(names(4).empty());
}

}  // namespace
}  // namespace qelserver::events::engine::agegroups
