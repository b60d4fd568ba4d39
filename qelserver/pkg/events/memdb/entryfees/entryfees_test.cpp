#include "qelserver/pkg/events/memdb/entryfees/entryfees.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::entryfees {
namespace {

namespace errors = lib::log::errors;

// A store whose entry-fee writes fail from the given call on (0: never).
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    int failSaveAt = 0, failDeleteAt = 0, saves = 0, deletes = 0;

    Result<std::int64_t> EntryFeeCreateOrUpdate(const EntryFee& f) override {
        if (++saves == failSaveAt) return std::unexpected(errors::New("disk full"));
        return SQLite::EntryFeeCreateOrUpdate(f);
    }
    Result<void> EntryFeeDelete(std::int64_t id) override {
        if (++deletes == failDeleteAt) return std::unexpected(errors::New("disk full"));
        return SQLite::EntryFeeDelete(id);
    }
};

class EntryFeesTest : public entitytable::TestEvent<FlakyStore> {
protected:
    std::int64_t Store(std::int64_t contest, std::int64_t orderPos, std::string name = "") {
        EntryFee f;
        f.Contest = contest, f.OrderPos = orderPos, f.Name = std::move(name);
        auto id = db().SQLite::EntryFeeCreateOrUpdate(f);
        EXPECT_TRUE(id) << id.error().Text();
        return id.value_or(0);
    }
    // "contest/ID" of every fee in list order.
    static std::vector<std::string> Order(EntryFees& t) {
        auto all = t.Get();
        EXPECT_TRUE(all) << all.error().Text();
        std::vector<std::string> out;
        for (const auto& f : all.value_or(std::vector<Ref<EntryFee>>{})) {
            out.push_back(std::to_string(f->Contest) + "/" + std::to_string(f->ID));
        }
        return out;
    }
};

TEST_F(EntryFeesTest, OwnContestsFirstThenAllThenTotalsByPositionAndID) {
    Store(2, 0);   // 1
    Store(0, 0);   // 2
    Store(1, 5);   // 3
    Store(1, 3);   // 4
    Store(-1, 0);  // 5
    Store(1, 3);   // 6
    EntryFees t(db(), aug(), clock());
    EXPECT_EQ(Order(t), (std::vector<std::string>{"1/4", "1/6", "1/3", "2/1", "0/2", "-1/5"}));

    EntryFee moved = **t.GetByID(1);
    moved.Contest = 1, moved.OrderPos = 4;
    ASSERT_TRUE(t.InsertChange(moved));
    EXPECT_EQ(Order(t), (std::vector<std::string>{"1/4", "1/6", "1/1", "1/3", "0/2", "-1/5"}));
}

TEST_F(EntryFeesTest, ContestIDChangeMovesItsFeesInFileAndMemory) {
    Store(3, 0);
    Store(5, 0);
    Store(3, 1);
    EntryFees t(db(), aug(), clock());
    ASSERT_TRUE(t.OnContestIDChanged(3, 7));
    EXPECT_EQ(Order(t), (std::vector<std::string>{"5/2", "7/1", "7/3"}));

    Reopen();
    EntryFees fresh(db(), aug(), clock());
    EXPECT_EQ(Order(fresh), (std::vector<std::string>{"5/2", "7/1", "7/3"}));
}

TEST_F(EntryFeesTest, ContestDeletionRemovesOnlyItsFees) {
    Store(4, 0);
    Store(0, 0);
    Store(4, 1);
    EntryFees t(db(), aug(), clock());
    ASSERT_TRUE(t.OnContestDeleted(4));
    EXPECT_EQ(Order(t), (std::vector<std::string>{"0/2"}));
    Reopen();
    EntryFees fresh(db(), aug(), clock());
    EXPECT_EQ(Order(fresh), (std::vector<std::string>{"0/2"}));
}

TEST_F(EntryFeesTest, AFailingListenerWriteChangesNoFee) {
    Store(3, 0);
    Store(3, 1);
    EntryFees t(db(), aug(), clock());
    db().failSaveAt = db().saves + 2;
    auto r = t.OnContestIDChanged(3, 7);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "disk full");
    EXPECT_EQ(Order(t), (std::vector<std::string>{"3/1", "3/2"}));
    db().failDeleteAt = db().deletes + 2;
    ASSERT_FALSE(t.OnContestDeleted(3));
    EXPECT_EQ(Order(t), (std::vector<std::string>{"3/1", "3/2"}));

    Reopen();
    EntryFees fresh(db(), aug(), clock());
    EXPECT_EQ(Order(fresh), (std::vector<std::string>{"3/1", "3/2"})) << "the file was rolled back too";
}

TEST_F(EntryFeesTest, MissingIDsAndFailedSaves) {
    EntryFees t(db(), aug(), clock());
    auto get = t.GetByID(8);
    ASSERT_FALSE(get);
    EXPECT_EQ(get.error().Text(), "entry fee 8 not found");
    EXPECT_EQ(errors::No(get.error()), entitytable::kErrNoNotFound);
    auto del = t.Delete(8);
    ASSERT_FALSE(del);
    EXPECT_EQ(errors::No(del.error()), entitytable::kErrNoRefused);
    EXPECT_EQ(db().deletes, 0) << "nothing written for a missing fee";

    EntryFee f;
    f.Contest = 2;
    auto id = t.InsertChange(f);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, 1);
    db().failSaveAt = db().saves + 1;
    f.ID = 1, f.Name = "changed";
    auto failed = t.InsertChange(f);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "could not save entry fee: disk full");
    EXPECT_EQ((*t.GetByID(1))->Name, "");
    ASSERT_TRUE(t.Delete(1));
    EXPECT_EQ(Order(t), std::vector<std::string>{});
}

}  // namespace
}  // namespace qelserver::events::memdb::entryfees
