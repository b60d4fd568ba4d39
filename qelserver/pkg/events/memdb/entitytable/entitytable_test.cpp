#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "eventmodel/split.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::entitytable {
namespace {

using eventmodel::Ranking;
namespace errors = lib::log::errors;

// A store whose ranking operations fail while told to.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool failLoad = false, failSave = false, failDelete = false;
    int loads = 0, deletes = 0;
    int savesLeft = -1, deletesLeft = -1;  // writes that still succeed before every further one fails; -1 all

    Result<database::Refs<Ranking>> RankingsLoad() override {
        ++loads;
        if (failLoad) return std::unexpected(errors::New("disk gone"));
        return SQLite::RankingsLoad();
    }
    Result<std::int64_t> RankingCreateOrUpdate(const Ranking& r) override {
        if (failSave || savesLeft == 0) return std::unexpected(errors::New("disk full"));
        if (savesLeft > 0) --savesLeft;
        return SQLite::RankingCreateOrUpdate(r);
    }
    Result<void> RankingDelete(std::int64_t id) override {
        ++deletes;
        if (failDelete || deletesLeft == 0) return std::unexpected(errors::New("disk full"));
        if (deletesLeft > 0) --deletesLeft;
        return SQLite::RankingDelete(id);
    }
};

// A small table over the ranking rows, ordered by name, then ID.
class Names : public ListTable<Ranking> {
public:
    Names(FlakyStore& db, const gen::LogAugmentor& aug, const locked::Clock& clock)
        : ListTable(
              db, aug,
              {.words = {"ranking", "Start loading rankings", "Rankings loaded [%d]", "could not load rankings"},
               .save = [&db](const Ranking& r) { return db.RankingCreateOrUpdate(r); },
               .remove = [&db](const std::int64_t& id) { return db.RankingDelete(id); },
               .sorter = [](const Ranking& a,
                            const Ranking& b) { return a.Name != b.Name ? a.Name < b.Name : a.ID < b.ID; }},
              [&db] { return db.RankingsLoad(); }, clock) {}
};

class EntityTableTest : public TestEvent<FlakyStore> {
protected:
    std::int64_t Store(std::string name, std::int64_t id = 0) {
        Ranking r;
        r.ID = id;
        r.Name = std::move(name);
        auto saved = db().RankingCreateOrUpdate(r);
        EXPECT_TRUE(saved) << saved.error().Text();
        return saved ? *saved : 0;
    }
    static std::vector<std::string> NamesOf(const std::vector<Ref<Ranking>>& rows) {
        std::vector<std::string> out;
        for (const auto& r : rows) out.push_back(r->Name + "#" + std::to_string(r->ID));
        return out;
    }
};

TEST_F(EntityTableTest, FailedLoadIsWrappedAndTriedAgain) {
    Store("B");
    Names t(db(), aug(), clock());
    db().failLoad = true;
    auto first = t.Get();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().Text(), "could not load rankings: disk gone");
    EXPECT_FALSE(t.IsLoaded());
    db().failLoad = false;
    auto second = t.Get();
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_EQ(NamesOf(*second), (std::vector<std::string>{"B#1"}));
    EXPECT_EQ(db().loads, 2);
}

TEST_F(EntityTableTest, MissingKeys) {
    Names t(db(), aug(), clock());
    struct Case {
        const char* op;
        Error err;
        std::int64_t no;
    };
    const Case cases[] = {
        {"GetByID", t.GetByID(7).error(), -404},
        {"Delete", t.Delete(7).error(), -400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.err.Text(), "ranking 7 not found") << c.op;
        EXPECT_EQ(errors::No(c.err), c.no) << c.op;
    }
    EXPECT_EQ(db().deletes, 0) << "a delete of a missing key writes nothing";
    EXPECT_EQ(NotFoundName("timing point", "Finish").Text(), "timing point \"Finish\" not found");
}

TEST_F(EntityTableTest, FailingWritesChangeNothing) {
    Store("A");
    Names t(db(), aug(), clock());
    ASSERT_TRUE(t.Get());
    Ranking changed;
    changed.ID = 1;
    changed.Name = "Z";
    db().failSave = true;
    ASSERT_FALSE(t.InsertChange(changed));
    changed.ID = 0;
    ASSERT_FALSE(t.InsertChange(changed));
    db().failDelete = true;
    ASSERT_FALSE(t.Delete(1));
    EXPECT_EQ(NamesOf(*t.Get()), (std::vector<std::string>{"A#1"}));
}

TEST_F(EntityTableTest, InsertChangeKeepsOrderAndFileAgrees) {
    Store("A");
    Store("C");
    Store("E");
    Names t(db(), aug(), clock());
    Ranking r;
    r.Name = "C";
    auto id = t.InsertChange(r);  // a new row: the file assigns ID 4
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, 4);
    r.ID = 1;  // A becomes C: ahead of the other Cs, by ID
    r.Name = "C";
    ASSERT_TRUE(t.InsertChange(r));
    EXPECT_EQ(NamesOf(*t.Get()), (std::vector<std::string>{"C#1", "C#2", "C#4", "E#3"}));
    ASSERT_TRUE(t.Delete(2));
    auto got = t.GetByID(4);
    ASSERT_TRUE(got);
    EXPECT_EQ((*got)->Name, "C");

    Names fresh(db(), aug(), clock());
    EXPECT_EQ(NamesOf(*fresh.Get()), NamesOf(*t.Get()));
}

// A new order reaches the readers of a loaded table at once, its keys still find every record and
// later changes keep to it; an unloaded table takes it at its load.
TEST_F(EntityTableTest, SetSorterReordersWhatReadersSee) {
    Store("B");
    Store("C");
    Store("A");
    Names t(db(), aug(), clock());
    EXPECT_EQ(NamesOf(*t.Get()), (std::vector<std::string>{"A#3", "B#1", "C#2"}));
    const auto byIDDescending = [](const Ranking& a, const Ranking& b) { return a.ID > b.ID; };
    t.SetSorter(byIDDescending);
    EXPECT_EQ(NamesOf(*t.Get()), (std::vector<std::string>{"A#3", "C#2", "B#1"}));
    for (std::int64_t id : {1, 2, 3}) {
        auto got = t.GetByID(id);
        ASSERT_TRUE(got) << id;
        EXPECT_EQ((*got)->ID, id);
    }
    Ranking r;
    r.Name = "D";
    ASSERT_TRUE(t.InsertChange(r));
    EXPECT_EQ(NamesOf(*t.Get()), (std::vector<std::string>{"D#4", "A#3", "C#2", "B#1"}));
    // Without a sorter the present order stays and new records go to the end.
    t.SetSorter(nullptr);
    r.Name = "E";
    ASSERT_TRUE(t.InsertChange(r));
    EXPECT_EQ(NamesOf(*t.Get()), (std::vector<std::string>{"D#4", "A#3", "C#2", "B#1", "E#5"}));

    Names fresh(db(), aug(), clock());
    fresh.SetSorter(byIDDescending);
    EXPECT_FALSE(fresh.IsLoaded());
    EXPECT_EQ(NamesOf(*fresh.Get()), (std::vector<std::string>{"E#5", "D#4", "A#3", "C#2", "B#1"}));
}

TEST_F(EntityTableTest, IdleTableIsDroppedAndLoadsAgain) {
    Store("A");
    Names t(db(), aug(), clock());
    auto before = t.Get();
    ASSERT_TRUE(before);
    clock().Advance(std::chrono::seconds(599));
    t.ReduceMem();
    EXPECT_TRUE(t.IsLoaded());
    clock().Advance(std::chrono::seconds(1));
    t.ReduceMem();
    EXPECT_FALSE(t.IsLoaded());
    auto after = t.Get();
    ASSERT_TRUE(after);
    EXPECT_EQ(NamesOf(*after), NamesOf(*before));
    EXPECT_EQ(db().loads, 2);
}

TEST_F(EntityTableTest, InTransactionUndoesAFailedMultiRowWrite) {
    Names t(db(), aug(), clock());
    auto r = InTransaction(db(), [&]() -> Result<void> {
        Store("A");
        Store("B");
        return std::unexpected(errors::New("third row refused"));
    });
    ASSERT_FALSE(r);
    EXPECT_TRUE(t.Get()->empty());
    auto ok = InTransaction(db(), [&]() -> Result<int> {
        Store("A");
        return 1;
    });
    ASSERT_TRUE(ok);
    Names fresh(db(), aug(), clock());
    EXPECT_EQ(NamesOf(*fresh.Get()), (std::vector<std::string>{"A#1"}));
}

TEST_F(EntityTableTest, MultiRowChangesAreAllOrNothing) {
    Store("A");
    Names t(db(), aug(), clock());
    Ranking a, b;
    a.ID = 1, a.Name = "x";
    b.Name = "b";
    auto mark = [](Ranking& r) { r.Name += "!"; };
    db().savesLeft = 1;
    auto failed = t.InsertChangeAll({a, b}, "could not save ranking", mark);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "could not save ranking: disk full");
    EXPECT_EQ(NamesOf(*t.Get()), (std::vector<std::string>{"A#1"}));
    EXPECT_EQ(NamesOf(*Names(db(), aug(), clock()).Get()), (std::vector<std::string>{"A#1"}));

    db().savesLeft = -1;
    auto keys = t.InsertChangeAll({a, b, b}, "could not save ranking", mark);
    ASSERT_TRUE(keys) << keys.error().Text();
    EXPECT_EQ(*keys, (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(NamesOf(*t.Get()), (std::vector<std::string>{"b!#2", "b!#3", "x!#1"}));

    auto startsWithB = [](const Ranking& r) { return r.Name[0] == 'b'; };
    db().deletesLeft = 1;
    ASSERT_FALSE(t.DeleteWhere(startsWithB));
    EXPECT_EQ(NamesOf(*Names(db(), aug(), clock()).Get()), NamesOf(*t.Get()));
    EXPECT_EQ(t.Get()->size(), 3u);
    db().deletesLeft = -1;
    ASSERT_TRUE(t.DeleteWhere(startsWithB));
    EXPECT_EQ(NamesOf(*t.Get()), (std::vector<std::string>{"x!#1"}));
    EXPECT_EQ(NamesOf(*Names(db(), aug(), clock()).Get()), (std::vector<std::string>{"x!#1"}));
    ASSERT_TRUE(t.DeleteWhere(startsWithB));  // nothing left to delete
}

}  // namespace
}  // namespace qelserver::events::memdb::entitytable
