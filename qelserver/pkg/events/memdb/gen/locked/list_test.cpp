#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/list.h"

namespace qelserver::events::memdb::gen::locked {
namespace list_test {

using std::chrono::seconds;

struct Def {
    std::int64_t id;
    int order;
    std::string name;
};

using DefList = List<Def, std::int64_t>;
using Reader = ListReader<Def, std::int64_t>;
using Writer = ListWriter<Def, std::int64_t>;

Ref<Def> def(std::int64_t id, int order, std::string name = "") {
    return std::make_shared<const Def>(Def{id, order, std::move(name)});
}

// A list of definitions sorted by order alone (ties are equal), with a secondary key on the name
// and a primary key getter that counts its calls, so a test sees when a map is built.
struct Fixture {
    std::vector<Ref<Def>> stored;
    std::atomic<int> pkCalls{0};
    std::shared_ptr<IndexKey<Def, std::string>> byName =
        std::make_shared<IndexKey<Def, std::string>>([](const Def& d) { return d.name; });
    DefList list{[this]() -> Result<std::vector<Ref<Def>>> { return stored; },
                 [this](const Def& d) {
                     ++pkCalls;
                     return d.id;
                 },
                 seconds(600)};

    explicit Fixture(std::vector<Ref<Def>> rows, bool sorted = true) : stored(std::move(rows)) {
        if (sorted) list.SetSorter([](const Def& a, const Def& b) { return a.order < b.order; });
        list.AddKey(byName);
    }

    std::vector<std::int64_t> ids() {
        return list
            .Read([](const Reader& rd) -> Result<std::vector<std::int64_t>> {
                std::vector<std::int64_t> out;
                rd.Iterate([&](const Ref<Def>& d) { out.push_back(d->id); });
                return out;
            })
            .value();
    }

    void write(const std::function<void(Writer&)>& fn) {
        ASSERT_TRUE(list.Write([&](Writer& wr) -> Result<void> {
            fn(wr);
            return {};
        }));
    }

    // Every key agrees with the rows: the primary key finds each row, and the name key gives the
    // rows of each name in list order.
    void expectKeysConsistent() {
        ASSERT_TRUE(list.Read([&](const Reader& rd) -> Result<void> {
            std::map<std::string, std::vector<Ref<Def>>> byNameWanted;
            for (std::size_t i = 0; i < rd.Length(); ++i) {
                const auto& row = rd.getByIndex(i);
                EXPECT_EQ(rd.GetByPK(row->id), row) << "id " << row->id;
                byNameWanted[row->name].push_back(row);
            }
            for (const auto& [name, rows] : byNameWanted) EXPECT_EQ(byName->GetItems(rd, name), rows) << name;
            return {};
        }));
    }
};

TEST(List, EmptyTable) {
    Fixture f({});
    ASSERT_TRUE(f.list.Read([&](const Reader& rd) -> Result<void> {
        EXPECT_EQ(rd.Length(), 0u);
        EXPECT_TRUE(rd.GetAll().empty());
        EXPECT_TRUE(rd.Filter([](const Ref<Def>&) { return true; }).empty());
        EXPECT_FALSE(rd.Find([](const Ref<Def>&) { return true; }));
        EXPECT_FALSE(rd.GetByPK(1));
        EXPECT_TRUE(f.byName->GetItems(rd, "").empty());
        return {};
    }));
    EXPECT_TRUE(f.list.IsLoaded());
}

TEST(List, LoadSortsTheRows) {
    Fixture f({def(1, 30), def(2, 10), def(3, 20)});
    EXPECT_EQ(f.ids(), (std::vector<std::int64_t>{2, 3, 1}));
}

// Insertion: a row goes in front of every row that does not go strictly before it; moving back,
// it stops in front of the first row that does not go strictly before it.
TEST(List, AddOrUpdateMovesTheRowToItsPlace) {
    struct Case {
        const char* name;
        std::vector<Ref<Def>> rows;
        Ref<Def> change;
        std::vector<std::int64_t> want;
    };
    const Case cases[] = {
        {"unchanged order keeps the position", {def(1, 10), def(2, 20), def(3, 30)}, def(2, 20, "new"), {1, 2, 3}},
        {"new row goes before its equals",
         {def(1, 10), def(2, 20), def(3, 20), def(4, 30)},
         def(5, 20),
         {1, 5, 2, 3, 4}},
        {"new row at the end", {def(1, 10), def(2, 20)}, def(3, 99), {1, 2, 3}},
        {"new row at the front", {def(1, 10), def(2, 20)}, def(3, 1), {3, 1, 2}},
        {"moving back stops before an equal row",
         {def(1, 10), def(2, 20), def(3, 30), def(4, 30)},
         def(1, 30),
         {2, 1, 3, 4}},
        {"moving back to the end", {def(1, 10), def(2, 20), def(3, 30)}, def(1, 40), {2, 3, 1}},
        {"moving to the front", {def(1, 10), def(2, 20), def(3, 30)}, def(3, 5), {3, 1, 2}},
        {"moving forward passes equals", {def(1, 10), def(2, 20), def(3, 20), def(4, 30)}, def(4, 20), {1, 4, 2, 3}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Fixture f(tc.rows);
        f.expectKeysConsistent();  // builds the key maps, so the upkeep is what is tested
        f.write([&](Writer& wr) { wr.AddOrUpdate(tc.change); });
        EXPECT_EQ(f.ids(), tc.want);
        f.expectKeysConsistent();
        ASSERT_TRUE(f.list.Read([&](const Reader& rd) -> Result<void> {
            EXPECT_EQ(rd.GetByPK(tc.change->id), tc.change) << "the stored row is the one given";
            return {};
        }));
    }
}

TEST(List, WithoutSorterNewRowsGoToTheEndAndReplacedRowsStay) {
    Fixture f({def(3, 0), def(1, 0), def(2, 0)}, /*sorted=*/false);
    f.write([](Writer& wr) {
        wr.AddOrUpdate(def(0, 0));
        wr.AddOrUpdate(def(1, 5, "x"));
    });
    EXPECT_EQ(f.ids(), (std::vector<std::int64_t>{3, 1, 2, 0}));
    f.expectKeysConsistent();
}

TEST(List, RemovePK) {
    Fixture f({def(1, 10, "a"), def(2, 20, "b"), def(3, 30, "a")});
    f.expectKeysConsistent();

    int calls = f.pkCalls;
    f.write([](Writer& wr) { wr.RemovePK(99); });
    EXPECT_EQ(f.ids(), (std::vector<std::int64_t>{1, 2, 3}));
    f.expectKeysConsistent();
    EXPECT_EQ(f.pkCalls, calls) << "removing an absent key keeps the maps built";

    f.write([](Writer& wr) { wr.RemovePK(1); });
    EXPECT_EQ(f.ids(), (std::vector<std::int64_t>{2, 3}));
    f.expectKeysConsistent();  // rebuilt from the rows as they are now
}

TEST(List, ChangingTheKeyOfAMovedRowKeepsTheIndexRight) {
    Fixture f({def(1, 10, "a"), def(2, 20, "a"), def(3, 30, "b")});
    f.expectKeysConsistent();
    f.write([](Writer& wr) { wr.AddOrUpdate(def(3, 5, "a")); });
    EXPECT_EQ(f.ids(), (std::vector<std::int64_t>{3, 1, 2}));
    f.expectKeysConsistent();
    ASSERT_TRUE(f.list.Read([&](const Reader& rd) -> Result<void> {
        EXPECT_TRUE(f.byName->GetItems(rd, "b").empty()) << "a value whose rows all left gives nothing";
        EXPECT_EQ(f.byName->getIndexes(rd, "a").size(), 3u);
        return {};
    }));
}

TEST(List, ClearKeepsTheListLoaded) {
    Fixture f({def(1, 10), def(2, 20)});
    f.write([](Writer& wr) { wr.Clear(); });
    EXPECT_TRUE(f.list.IsLoaded());
    EXPECT_TRUE(f.ids().empty());
    f.stored = {def(7, 1)};
    EXPECT_TRUE(f.ids().empty()) << "no reload after Clear";
    f.write([](Writer& wr) { wr.AddOrUpdate(def(8, 1)); });
    EXPECT_EQ(f.ids(), (std::vector<std::int64_t>{8}));
    f.expectKeysConsistent();
}

TEST(List, DuplicatePrimaryKeyFromTheLoaderFindsTheLaterRow) {
    auto first = def(1, 10, "first"), second = def(1, 20, "second");
    Fixture f({first, second});
    ASSERT_TRUE(f.list.Read([&](const Reader& rd) -> Result<void> {
        EXPECT_EQ(rd.GetByPK(1), second);
        return {};
    }));
}

TEST(List, ReadingOperations) {
    Fixture f({def(1, 10, "a"), def(2, 20, "b"), def(3, 30, "a")});
    ASSERT_TRUE(f.list.Read([&](const Reader& rd) -> Result<void> {
        EXPECT_EQ(rd.GetAll().size(), 3u);
        EXPECT_EQ(rd.Find([](const Ref<Def>& d) { return d->name == "a"; })->id, 1);
        auto as = rd.Filter([](const Ref<Def>& d) { return d->name == "a"; });
        EXPECT_EQ(as.size(), 2u);
        if (as.size() != 2u) return {};
        EXPECT_EQ(as[1]->id, 3);
        int seen = 0;
        auto r = rd.IterateErr([&](const Ref<Def>& d) -> Result<void> {
            ++seen;
            if (d->id == 2) return std::unexpected(lib::log::errors::New("stop at 2"));
            return {};
        });
        EXPECT_EQ(seen, 2);
        EXPECT_EQ(r.error().Text(), "stop at 2");
        EXPECT_TRUE(rd.IterateErr([](const Ref<Def>&) -> Result<void> { return {}; }));
        return {};
    }));
}

TEST(List, WriteErrorKeepsWhatTheCallbackChanged) {
    Fixture f({def(1, 10)});
    auto r = f.list.Write([](Writer& wr) -> Result<void> {
        wr.AddOrUpdate(def(2, 20));
        return std::unexpected(lib::log::errors::New("later step failed"));
    });
    EXPECT_FALSE(r);
    EXPECT_EQ(f.ids(), (std::vector<std::int64_t>{1, 2}));
}

TEST(List, KeptRowsOutliveADrop) {
    ManualClock clock(1'700'000'000);
    int loads = 0;
    DefList list(
        [&]() -> Result<std::vector<Ref<Def>>> {
            ++loads;
            return std::vector<Ref<Def>>{def(1, 10, "v" + std::to_string(loads))};
        },
        [](const Def& d) { return d.id; }, seconds(600), clock);
    auto get = [&] { return list.Read([](const Reader& rd) -> Result<Ref<Def>> { return rd.GetByPK(1); }).value(); };
    Ref<Def> kept = get();
    clock.Advance(seconds(600));
    list.ReduceMem();
    ASSERT_FALSE(list.IsLoaded());
    EXPECT_EQ(kept->name, "v1");
    Ref<Def> fresh = get();
    EXPECT_EQ(fresh->name, "v2");
    EXPECT_NE(kept, fresh);
}

// The key types of the tables: a handle with a result ID, and four index texts.
TEST(List, CompositeKeys) {
    struct Overwrite {
        std::pair<std::int32_t, std::int64_t> key;
        std::array<std::string, 4> index;
    };
    using K = std::pair<std::int32_t, std::int64_t>;
    List<Overwrite, K> list(
        nullptr, [](const Overwrite& o) { return o.key; }, seconds(0));
    auto byIndex =
        std::make_shared<IndexKey<Overwrite, std::array<std::string, 4>>>([](const Overwrite& o) { return o.index; });
    list.AddKey(byIndex);
    ASSERT_TRUE(list.Write([](ListWriter<Overwrite, K>& wr) -> Result<void> {
        wr.AddOrUpdate(std::make_shared<const Overwrite>(Overwrite{{7, 1}, {"a", "0", "0", "0"}}));
        wr.AddOrUpdate(std::make_shared<const Overwrite>(Overwrite{{7, 2}, {"a", "0", "0", "0"}}));
        wr.AddOrUpdate(std::make_shared<const Overwrite>(Overwrite{{1, 7}, {"b", "0", "0", "0"}}));
        return {};
    }));
    ASSERT_TRUE(list.Read([&](const ListReader<Overwrite, K>& rd) -> Result<void> {
        EXPECT_EQ(rd.GetByPK({7, 2})->key.second, 2);
        EXPECT_FALSE(rd.GetByPK({2, 7}));
        EXPECT_EQ(byIndex->GetItems(rd, {"a", "0", "0", "0"}).size(), 2u);
        EXPECT_TRUE(byIndex->GetItems(rd, {"a", "", "0", "0"}).empty()) << "the key compares exactly";
        return {};
    }));
}

// The raw-data rule evaluator's list loads from the rules list: a loader may read another list.
TEST(List, LoaderReadsAnotherList) {
    Fixture rules({def(1, 10, "a"), def(2, 20, "b")});
    DefList derived(
        [&]() -> Result<std::vector<Ref<Def>>> {
            return rules.list.Read([](const Reader& rd) -> Result<std::vector<Ref<Def>>> { return rd.GetAll(); });
        },
        [](const Def& d) { return d.id; }, seconds(600));
    auto n = derived.Read([](const Reader& rd) -> Result<std::size_t> { return rd.Length(); });
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2u);
}

TEST(List, EmptyRowIsAProgrammingError) {
    Fixture f({});
    EXPECT_THROW(f.write([](Writer& wr) { wr.AddOrUpdate(nullptr); }), std::logic_error);
    EXPECT_TRUE(f.ids().empty());
}

#ifndef NDEBUG
TEST(List, ReentryIsAProgrammingError) {
    Fixture f({def(1, 10)});
    EXPECT_THROW(f.list.Read([&](const Reader&) -> Result<void> {
        (void)f.list.Write([](Writer&) -> Result<void> { return {}; });
        return {};
    }),
                 std::logic_error);
    EXPECT_EQ(f.ids().size(), 1u) << "the lock was released";
}
#endif

}  // namespace list_test
}  // namespace qelserver::events::memdb::gen::locked
