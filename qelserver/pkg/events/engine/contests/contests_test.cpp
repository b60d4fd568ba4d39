// The contests entity over an open event: the order of listeners, input re-collection and marks of
// its saves and deletes, and what a refused write or a failing listener leaves behind.
#include "qelserver/pkg/events/engine/contests/contests.h"

#include <gtest/gtest.h>

#include "qelserver/pkg/events/engine/enginetest/enginetest.h"

namespace qelserver::events::engine::contests {
namespace {

using enginetest::Lines;

class ContestsEntity : public enginetest::EngineEvent {
protected:
    void SetUp() override {
        EngineEvent::SetUp();
        if (HasFatalFailure()) return;
        contests = std::make_unique<Contests>(mdb().Contests(), graph());
        Watch("contests", contests->EntityID());
    }
    void TearDown() override {
        contests.reset();
        EngineEvent::TearDown();
    }
    eventmodel::Contest contest(std::int64_t id, std::string name) {
        eventmodel::Contest c;
        c.ID = id;
        c.Name = std::move(name);
        c.StartResult = 1;
        c.FinishResult = 2;
        return c;
    }
    std::unique_ptr<Contests> contests;
};

TEST_F(ContestsEntity, SavesFireThenMark) {
    struct Case {
        std::string what;
        std::int64_t previous;
        eventmodel::Contest rec;
        Lines want;
    };
    auto changedFinish = contest(5, "10 km");
    changedFinish.FinishResult = 3;
    const std::vector<Case> cases = {
        {"new", 0, contest(5, "10 km"), {"ContestChanged 5", "update contests 0"}},
        {"same results", 5, contest(5, "10 km run"), {"ContestChanged 5", "update contests 0"}},
        {"finish result", 5, changedFinish, {"ContestChanged 5", "inputs contests", "update contests 0"}},
        {"moved", 5, contest(7, "10 km"), {"ContestIDChanged 5 7", "ContestChanged 7", "update contests 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto saved = contests->InsertChange(c.previous, c.rec);
        ASSERT_TRUE(saved) << saved.error.Text();
        EXPECT_EQ(saved.id, c.rec.ID);
        EXPECT_EQ(Journal(), c.want);
    }
    EXPECT_EQ(*contests->ExistingIDs(), (std::vector<std::int64_t>{7}));
}

TEST_F(ContestsEntity, DeleteFiresThenMarks) {
    ASSERT_TRUE(contests->InsertChange(0, contest(3, "Half")));
    Journal();
    auto missing = contests->Delete(9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "contest 9 not found");
    EXPECT_EQ(lib::log::errors::No(missing.error()), -400);
    EXPECT_TRUE(Journal().empty());

    ASSERT_TRUE(contests->Delete(3));
    EXPECT_EQ(Journal(), (Lines{"ContestDeleted 3", "update contests 0"}));
    EXPECT_FALSE(contests->GetByID(3));
}

TEST_F(ContestsEntity, FailingListenerEndsTheOperation) {
    fail = true;
    auto saved = contests->InsertChange(0, contest(4, "Kids"));
    EXPECT_FALSE(saved);
    EXPECT_EQ(saved.id, 4);
    auto moved = contests->InsertChange(4, contest(6, "Kids"));
    EXPECT_FALSE(moved);
    EXPECT_EQ(moved.id, 6);
    auto del = contests->Delete(6);
    EXPECT_FALSE(del);
    fail = false;
    // Each stops at its first listener; nothing is marked. The changes stay.
    EXPECT_EQ(Journal(), (Lines{"ContestChanged 4", "ContestIDChanged 4 6", "ContestDeleted 6"}));
    EXPECT_FALSE(contests->GetByID(6));
}

}  // namespace
}  // namespace qelserver::events::engine::contests
