#include "qelserver/pkg/events/memdb/splits/splits.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::splits {
namespace {

namespace errors = lib::log::errors;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

Split MakeSplit(std::int64_t contest, std::string name, std::int64_t orderPos = 0, std::string timingPoint = "",
                std::string backup = "", std::int64_t type = 0) {
    Split s;
    s.Contest = contest, s.Name = std::move(name), s.OrderPos = orderPos, s.TimingPoint = std::move(timingPoint);
    s.Backup = std::move(backup), s.SplitType = type;
    return s;
}

// A store whose split saves and deletes can be made to fail, and that counts deletes.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool failSave = false;
    std::int64_t failDeleteOf = 0;
    int deletes = 0;
    Result<std::int64_t> SplitCreateOrUpdate(const Split& s) override {
        if (failSave) return std::unexpected(errors::New("disk full"));
        return SQLite::SplitCreateOrUpdate(s);
    }
    Result<void> SplitDelete(std::int64_t id) override {
        ++deletes;
        if (id == failDeleteOf) return std::unexpected(errors::New("disk full"));
        return SQLite::SplitDelete(id);
    }
};

class SplitsTest : public entitytable::TestEvent<FlakyStore> {
protected:
    // "ID:Contest:Name:TimingPoint:Backup" of every split, in list order.
    static std::vector<std::string> Listed(const Result<std::vector<Ref<Split>>>& splits) {
        std::vector<std::string> out;
        for (const auto& s : *splits)
            out.push_back(fmt::format("{}:{}:{}:{}:{}", s->ID, s->Contest, s->Name, s->TimingPoint, s->Backup));
        return out;
    }
    std::vector<std::string> InFile() {
        Splits fresh(db(), aug(), clock());
        return Listed(fresh.Get());
    }
};

TEST_F(SplitsTest, NamesCacheKeepsFirstOccurrencesAndFollowsChanges) {
    Splits t(db(), aug(), clock());
    EXPECT_THAT(**t.GetNames(), IsEmpty());
    for (const char* name : {"Start", "5K", "start", "5K"}) ASSERT_TRUE(t.InsertChange(MakeSplit(1, name)));
    auto names = t.GetNames();
    ASSERT_TRUE(names);
    EXPECT_THAT(**names, ElementsAre("Start", "5K", "start"));
    EXPECT_EQ(*t.GetNames(), *names);  // the one cached list

    // Evicted and loaded again: the same names, from the same cache.
    clock().Advance(std::chrono::seconds(600));
    t.ReduceMem();
    ASSERT_FALSE(t.IsLoaded());
    EXPECT_EQ(*t.GetNames(), *names);

    ASSERT_TRUE(t.InsertChange(MakeSplit(2, "Finish")));
    auto after = t.GetNames();
    EXPECT_NE(*after, *names);
    EXPECT_THAT(**after, ElementsAre("Start", "5K", "start", "Finish"));

    // A delete clears the cache, also for an ID that is not stored.
    ASSERT_TRUE(t.Delete(99));
    EXPECT_NE(*t.GetNames(), *after);
}

TEST_F(SplitsTest, SavesTellNewOrRenamedAndPlaceNewSplitsLast) {
    Splits t(db(), aug(), clock());
    auto first = t.InsertChange(MakeSplit(1, "5K"));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ID, 1);
    EXPECT_TRUE(first->NewOrRenamed);
    EXPECT_EQ((*t.GetByID(1))->OrderPos, 100);

    Split same = **t.GetByID(1);
    same.Distance = eventmodel::Decimal::FromRaw(50000);
    EXPECT_FALSE(t.InsertChange(same)->NewOrRenamed);
    same.Name = "5k";
    EXPECT_TRUE(t.InsertChange(same)->NewOrRenamed);

    ASSERT_TRUE(t.InsertChange(MakeSplit(1, "10K", 300)));
    ASSERT_TRUE(t.InsertChange(MakeSplit(1, "Half", -3)));
    EXPECT_EQ((*t.GetByID(3))->OrderPos, 400);
    Split moved = **t.GetByID(1);
    moved.OrderPos = 500;  // after every other split now
    ASSERT_TRUE(t.InsertChange(moved));
    EXPECT_THAT(Listed(t.Get()), ElementsAre("2:1:10K::", "3:1:Half::", "1:1:5k::"));
    EXPECT_EQ(InFile(), Listed(t.Get()));

    db().failSave = true;
    auto failed = t.InsertChange(MakeSplit(1, "Marathon"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "could not save split: disk full");
    EXPECT_EQ(t.Get()->size(), 3u);
}

TEST_F(SplitsTest, LegsAreLeftOutOfTimingPointsAndFirstSplits) {
    Splits t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange(MakeSplit(1, "Swim", 100, "LegTP", "", kSplitTypeLeg)));
    ASSERT_TRUE(t.InsertChange(MakeSplit(1, "T1", 200, "Km5", "Km5b")));
    ASSERT_TRUE(t.InsertChange(MakeSplit(2, "Run", 300, "Finish", "Km5")));
    ASSERT_TRUE(t.InsertChange(MakeSplit(3, "Leg", 400, "Other", "", kSplitTypeLeg)));
    EXPECT_THAT(*t.GetUsedTimingPoints(), ElementsAre("Km5", "Km5b", "Finish"));
    EXPECT_EQ((*t.GetFirstContestSplit(1))->Name, "T1");
    EXPECT_EQ(*t.GetFirstContestSplit(3), nullptr);
    EXPECT_EQ(*t.GetFirstContestSplit(9), nullptr);
    EXPECT_THAT(Listed(t.GetByContest(2)), ElementsAre("3:2:Run:Finish:Km5"));
    EXPECT_THAT(*t.GetByContest(9), IsEmpty());
}

TEST_F(SplitsTest, DeleteOfAMissingSplitWritesNothing) {
    Splits t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange(MakeSplit(1, "5K")));
    ASSERT_TRUE(t.Delete(7));
    EXPECT_EQ(db().deletes, 0);
    ASSERT_TRUE(t.Delete(1));
    EXPECT_EQ(db().deletes, 1);
    EXPECT_THAT(InFile(), IsEmpty());
    auto missing = t.GetByID(1);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "split 1 not found");
    EXPECT_EQ(errors::No(missing.error()), -404);
}

// The file goes first and all together: a failed delete leaves every split in file and memory.
TEST_F(SplitsTest, ContestDeletionIsAllOrNothing) {
    Splits t(db(), aug(), clock());
    for (std::int64_t contest : {3, 4, 3, 3}) ASSERT_TRUE(t.InsertChange(MakeSplit(contest, "S")));
    auto none = t.OnContestDeleted(9);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);

    db().failDeleteOf = 3;
    auto failed = t.OnContestDeleted(3);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "disk full");
    const std::vector<std::string> all = {"1:3:S::", "2:4:S::", "3:3:S::", "4:3:S::"};
    EXPECT_EQ(Listed(t.Get()), all);
    EXPECT_EQ(InFile(), all);

    db().failDeleteOf = 0;
    auto gone = t.OnContestDeleted(3);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(*gone);
    EXPECT_THAT(Listed(t.Get()), ElementsAre("2:4:S::"));
    EXPECT_THAT(InFile(), ElementsAre("2:4:S::"));
    EXPECT_THAT(**t.GetNames(), ElementsAre("S"));
}

TEST_F(SplitsTest, ContestIDChangeMovesTheFileAndMemoryWhenLoaded) {
    for (bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "loaded" : "not loaded");
        ASSERT_TRUE(db().Exec("DELETE FROM splits"));
        {
            Splits setup(db(), aug(), clock());
            for (std::int64_t contest : {3, 4, 3}) ASSERT_TRUE(setup.InsertChange(MakeSplit(contest, "S")));
        }
        Splits t(db(), aug(), clock());
        if (loaded) {
            ASSERT_TRUE(t.Get());
        }
        ASSERT_TRUE(t.OnContestIDChanged(3, 7));
        EXPECT_EQ(t.IsLoaded(), loaded);
        EXPECT_THAT(*t.GetByContest(3), IsEmpty());
        EXPECT_EQ(t.GetByContest(7)->size(), 2u);
        EXPECT_EQ(Listed(t.Get()), InFile());
    }
}

TEST_F(SplitsTest, TimingPointRenameReachesMainAndBackupInAnyCase) {
    Splits t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange(MakeSplit(1, "A", 100, "km5", "KM5")));
    ASSERT_TRUE(t.InsertChange(MakeSplit(1, "B", 200, "Finish", "Km5")));
    ASSERT_TRUE(t.InsertChange(MakeSplit(1, "C", 300, "Finish", "")));
    ASSERT_TRUE(t.OnTimingPointRenamed("Km5", "Km5new"));
    const std::vector<std::string> want = {"1:1:A:Km5new:Km5new", "2:1:B:Finish:Km5new", "3:1:C:Finish:"};
    EXPECT_EQ(Listed(t.Get()), want);
    EXPECT_EQ(InFile(), want);

    db().failSave = true;
    ASSERT_FALSE(t.OnTimingPointRenamed("Finish", "Goal"));
    EXPECT_EQ(Listed(t.Get()), want);
    db().failSave = false;
    EXPECT_EQ(InFile(), want);
}

// Readers of the names and the list beside a writer that changes names: the cache lock before the
// list's in GetNames, after it in the changes, never deadlocks, and every answer is a whole list.
TEST_F(SplitsTest, NamesReadersBesideAWriter) {
    Splits t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange(MakeSplit(1, "Start")));
    std::atomic<bool> done{false};
    std::atomic<int> bad{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 4; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                auto names = t.GetNames();
                if (!names || (*names)->empty() || (**names)[0] != "Start") ++bad;
                if (!t.GetByContest(1)) ++bad;
            }
        });
    }
    for (int i = 0; i < 40; ++i) {
        auto saved = t.InsertChange(MakeSplit(1, "S" + std::to_string(i)));
        EXPECT_TRUE(saved);
        if (saved && i % 2) {
            EXPECT_TRUE(t.Delete(saved->ID));
        }
    }
    done = true;
    for (auto& r : readers) r.join();
    EXPECT_EQ(bad, 0);
    EXPECT_EQ((*t.GetNames())->size(), 21u);
}

}  // namespace
}  // namespace qelserver::events::memdb::splits
