#include "qelserver/pkg/events/memdb/bibranges/bibranges.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::bibranges {
namespace {

namespace errors = lib::log::errors;
using ::testing::ElementsAre;

BibRange Range(std::int64_t id, std::int64_t start, std::int64_t end, std::int64_t contest, bool disabled = false) {
    BibRange r;
    r.ID = id, r.BibStart = start, r.BibEnd = end, r.Contest = contest, r.Disabled = disabled;
    return r;
}

// A store whose bib-range saves fail from the n-th on, and that counts deletes.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    int failFrom = -1;
    int saves = 0;
    int deletes = 0;
    Result<std::int64_t> BibRangeCreateOrUpdate(const BibRange& r) override {
        if (failFrom >= 0 && saves++ >= failFrom) return std::unexpected(errors::New("disk full"));
        return SQLite::BibRangeCreateOrUpdate(r);
    }
    Result<void> BibRangeDelete(std::int64_t id) override {
        ++deletes;
        return SQLite::BibRangeDelete(id);
    }
};

class BibRangesTest : public entitytable::TestEvent<FlakyStore> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        for (std::int64_t id : {1, 2, 5}) {
            eventmodel::Contest c;
            c.ID = id;
            ASSERT_TRUE(db().ContestCreateOrUpdate(0, c));
        }
    }

    static std::vector<std::int64_t> IDs(const Result<std::vector<Ref<BibRange>>>& rows) {
        std::vector<std::int64_t> out;
        for (const auto& r : *rows) out.push_back(r ? r->ID : 0);
        return out;
    }
};

TEST_F(BibRangesTest, LookupsTakeTheLowestIDAmongOverlappingRanges) {
    BibRanges t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange({Range(2, 50, 150, 2), Range(1, 1, 100, 1), Range(3, 10, 10, 1), Range(4, 20, 10, 1),
                                Range(5, 60, 70, 2, /*disabled=*/true)}));

    struct Case {
        std::int64_t bib;
        std::optional<std::int64_t> contest;
    };
    for (const Case& c : {Case{75, 1}, Case{120, 2}, Case{1, 1}, Case{150, 2}, Case{151, std::nullopt},
                          Case{0, std::nullopt}, Case{15, 1}}) {
        EXPECT_EQ(*t.GetContestByBib(c.bib), c.contest) << c.bib;
    }

    struct Valid {
        std::int64_t bib, contest;
        bool valid;
    };
    for (const Valid& v : {Valid{75, 2, true}, Valid{75, 1, true}, Valid{120, 1, false}, Valid{10, 1, true},
                           Valid{15, 1, true}, Valid{65, 2, true}, Valid{200, 2, false}}) {
        EXPECT_EQ(*t.ValidForContest(v.bib, v.contest), v.valid) << v.bib << "/" << v.contest;
    }

    EXPECT_THAT(IDs(t.GetByBibAndContest({75, 120, 10, 15, 65}, {2, 1, 1, 1, 2})), ElementsAre(2, 0, 1, 1, 2));
    EXPECT_THAT(IDs(t.GetByContest(1)), ElementsAre(1, 3, 4));
    EXPECT_THAT(IDs(t.Get()), ElementsAre(1, 2, 3, 4, 5));
    EXPECT_EQ(*t.GetRangesEnd(), 150);
}

TEST_F(BibRangesTest, ShortContestListGivesNoMatchForTheRest) {
    BibRanges t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange({Range(0, 1, 100, 1)}));
    EXPECT_THAT(IDs(t.GetByBibAndContest({5, 6, 7}, {1})), ElementsAre(1, 0, 0));
    EXPECT_THAT(IDs(t.GetByBibAndContest({5, 6}, {})), ElementsAre(0, 0));
    EXPECT_TRUE(t.GetByBibAndContest({}, {1, 2})->empty());
}

TEST_F(BibRangesTest, RangesEndCountsFromZero) {
    BibRanges t(db(), aug(), clock());
    EXPECT_EQ(*t.GetRangesEnd(), 0);
    ASSERT_TRUE(t.InsertChange({Range(0, -10, -5, 1)}));
    EXPECT_EQ(*t.GetRangesEnd(), 0);
    ASSERT_TRUE(t.InsertChange({Range(0, 1, 100, 1), Range(0, 200, 500, 2)}));
    EXPECT_EQ(*t.GetRangesEnd(), 500);
}

TEST_F(BibRangesTest, InsertChangeIsAllOrNothing) {
    BibRanges t(db(), aug(), clock());
    auto ids = t.InsertChange({Range(0, 1, 10, 1), Range(0, 11, 20, 1)});
    ASSERT_TRUE(ids);
    EXPECT_THAT(*ids, ElementsAre(1, 2));

    db().failFrom = 1;  // the second record of the next call fails
    auto r = t.InsertChange({Range(1, 1, 50, 1), Range(0, 21, 30, 1)});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "could not save bib range: disk full");
    EXPECT_EQ((*t.GetByID(1))->BibEnd, 10);
    EXPECT_THAT(IDs(t.Get()), ElementsAre(1, 2));

    BibRanges fresh(db(), aug(), clock());  // the file rolled back the first record too
    EXPECT_EQ((*fresh.GetByID(1))->BibEnd, 10);
    EXPECT_THAT(IDs(fresh.Get()), ElementsAre(1, 2));
}

TEST_F(BibRangesTest, DeleteOfAMissingIDWritesNothing) {
    BibRanges t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange({Range(0, 1, 10, 1)}));
    auto r = t.Delete(9);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "bib range 9 not found");
    EXPECT_EQ(errors::No(r.error()), -400);
    EXPECT_EQ(db().deletes, 0);
    auto get = t.GetByID(9);
    ASSERT_FALSE(get);
    EXPECT_EQ(errors::No(get.error()), -404);
    ASSERT_TRUE(t.Delete(1));
    EXPECT_TRUE(t.Get()->empty());
}

TEST_F(BibRangesTest, ContestMovesAndDeletesFollowInMemoryLoadedOrNot) {
    for (bool loaded : {true, false}) {
        SCOPED_TRACE(loaded ? "loaded" : "not loaded");
        Reopen();
        ASSERT_TRUE(db().Exec("DELETE FROM bibranges; DELETE FROM contests WHERE ID = 7"));
        eventmodel::Contest five;
        five.ID = 5;
        ASSERT_TRUE(db().ContestCreateOrUpdate(0, five));
        {
            BibRanges setup(db(), aug(), clock());
            ASSERT_TRUE(setup.InsertChange({Range(0, 1, 10, 5), Range(0, 11, 20, 5), Range(0, 21, 30, 1)}));
        }
        BibRanges t(db(), aug(), clock());
        if (loaded) {
            ASSERT_TRUE(t.Get());
        }
        eventmodel::Contest seven;
        seven.ID = 7;
        ASSERT_TRUE(db().ContestCreateOrUpdate(5, seven));  // the file cascades
        ASSERT_TRUE(t.OnContestIDChanged(5, 7));
        EXPECT_EQ(t.IsLoaded(), loaded);
        EXPECT_TRUE(t.GetByContest(5)->empty());
        EXPECT_EQ(t.GetByContest(7)->size(), 2u);

        ASSERT_TRUE(db().ContestDelete(7));
        ASSERT_TRUE(t.OnContestDeleted(7));
        EXPECT_TRUE(t.GetByContest(7)->empty());
        EXPECT_EQ(t.Get()->size(), 1u);
        BibRanges fresh(db(), aug(), clock());
        EXPECT_EQ(fresh.Get()->size(), 1u);
    }
}

}  // namespace
}  // namespace qelserver::events::memdb::bibranges
