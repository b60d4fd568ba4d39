#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/map.h"

namespace qelserver::events::memdb::gen::locked {
namespace map_test {

using std::chrono::seconds;

struct Item {
    std::int64_t id;
    std::int64_t pid;
    std::string tag;
};

using Items = Map<Item, std::int64_t>;
using Reader = MapReader<Item, std::int64_t>;
using Writer = MapWriter<Item, std::int64_t>;
using ByPID = MapIndexKey<Item, std::int64_t, std::int64_t>;

Ref<Item> item(std::int64_t id, std::int64_t pid, std::string tag = "") {
    return std::make_shared<const Item>(Item{id, pid, std::move(tag)});
}

struct Fixture {
    std::vector<Ref<Item>> stored;
    ManualClock clock{1'700'000'000};
    std::shared_ptr<ByPID> byPID =
        std::make_shared<ByPID>([](const Item& i) { return i.id; }, [](const Item& i) { return i.pid; });
    Items map{[this]() -> Result<std::vector<Ref<Item>>> { return stored; }, [](const Item& i) { return i.id; },
              seconds(600), clock};

    explicit Fixture(std::vector<Ref<Item>> rows) : stored(std::move(rows)) { map.AddKey(byPID); }

    // Returns the IDs of the rows with this PID, in index order.
    std::vector<std::int64_t> idsOf(std::int64_t pid) {
        return map
            .Read([&](const Reader& rd) -> Result<std::vector<std::int64_t>> {
                std::vector<std::int64_t> ids;
                for (const auto& i : byPID->GetItems(rd, pid)) ids.push_back(i->id);
                return ids;
            })
            .value();
    }

    void write(const std::function<void(Writer&)>& fn) {
        ASSERT_TRUE(map.Write([&](Writer& wr) -> Result<void> {
            fn(wr);
            return {};
        }));
    }

    std::size_t length() {
        return map.Read([](const Reader& rd) -> Result<std::size_t> { return rd.Length(); }).value();
    }
};

TEST(Map, LaterRowOfAPrimaryKeyWinsTheLoad) {
    auto later = item(1, 20);
    Fixture f({item(1, 10), later});
    ASSERT_TRUE(f.map.Read([&](const Reader& rd) -> Result<void> {
        EXPECT_EQ(rd.Length(), 1u);
        EXPECT_EQ(rd.GetByPK(1), later);
        EXPECT_FALSE(rd.GetByPK(2));
        return {};
    }));
}

TEST(Map, ReadingOperations) {
    Fixture f({item(1, 10, "x"), item(2, 10, "y"), item(3, 20, "x")});
    ASSERT_TRUE(f.map.Read([&](const Reader& rd) -> Result<void> {
        EXPECT_EQ(rd.GetAll().size(), 3u);
        auto xs = rd.Filter([](const Ref<Item>& i) { return i->tag == "x"; });
        EXPECT_EQ(xs.size(), 2u);
        EXPECT_TRUE(rd.Filter([](const Ref<Item>& i) { return i->tag == "none"; }).empty());
        EXPECT_EQ(rd.Find([](const Ref<Item>& i) { return i->tag == "y"; })->id, 2);
        EXPECT_FALSE(rd.Find([](const Ref<Item>& i) { return i->tag == "none"; }));
        int n = 0;
        rd.Iterate([&](const Ref<Item>&) { ++n; });
        EXPECT_EQ(n, 3);
        return {};
    }));
}

// The index follows every change made through the writer once it is built.
TEST(Map, IndexFollowsChanges) {
    struct Case {
        const char* name;
        std::function<void(Writer&)> change;
        std::vector<std::int64_t> pid10, pid20;
    };
    const Case cases[] = {
        {"update of a present key moves it to the end",
         [](Writer& wr) { wr.AddOrUpdate(item(1, 10, "new")); },
         {2, 1},
         {3}},
        {"update that changes the value", [](Writer& wr) { wr.AddOrUpdate(item(1, 20)); }, {2}, {3, 1}},
        {"new row", [](Writer& wr) { wr.AddOrUpdate(item(4, 10)); }, {1, 2, 4}, {3}},
        {"removal", [](Writer& wr) { wr.RemovePK(3); }, {1, 2}, {}},
        {"removal of an absent key", [](Writer& wr) { wr.RemovePK(99); }, {1, 2}, {3}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        // Built on an empty map, the index holds the rows in the order they are added.
        Fixture f({});
        ASSERT_TRUE(f.idsOf(10).empty());
        f.write([](Writer& wr) {
            wr.AddOrUpdate(item(1, 10));
            wr.AddOrUpdate(item(2, 10));
            wr.AddOrUpdate(item(3, 20));
        });
        ASSERT_EQ(f.idsOf(10), (std::vector<std::int64_t>{1, 2}));
        f.write(tc.change);
        EXPECT_EQ(f.idsOf(10), tc.pid10);
        EXPECT_EQ(f.idsOf(20), tc.pid20);
    }
}

TEST(Map, ValueWithoutRowsGivesAnEmptyList) {
    Fixture f({item(1, 10)});
    EXPECT_TRUE(f.idsOf(99).empty());
    f.write([](Writer& wr) { wr.RemovePK(1); });
    EXPECT_TRUE(f.idsOf(10).empty()) << "the value keeps an empty list";
}

TEST(Map, RowsStoredBeforeTheFirstLookupAreFound) {
    Fixture f({});
    f.write([](Writer& wr) { wr.AddOrUpdate(item(5, 10)); });  // the index is not built: no effect
    EXPECT_EQ(f.idsOf(10), (std::vector<std::int64_t>{5}));
}

TEST(Map, ClearKeepsTheMapLoadedAndEmptiesTheIndex) {
    Fixture f({item(1, 10)});
    EXPECT_EQ(f.idsOf(10), (std::vector<std::int64_t>{1}));
    f.write([](Writer& wr) { wr.Clear(); });
    f.stored = {item(7, 10)};
    EXPECT_EQ(f.length(), 0u) << "no reload after Clear";
    EXPECT_TRUE(f.map.IsLoaded());
    EXPECT_TRUE(f.idsOf(10).empty());
}

TEST(Map, DropRebuildsTheIndexFromTheNewRows) {
    Fixture f({item(1, 10)});
    EXPECT_EQ(f.idsOf(10), (std::vector<std::int64_t>{1}));
    f.stored = {item(2, 10), item(3, 20)};
    f.clock.Advance(seconds(600));
    f.map.ReduceMem();
    EXPECT_FALSE(f.map.IsLoaded());
    EXPECT_EQ(f.idsOf(10), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(f.idsOf(20), (std::vector<std::int64_t>{3}));
}

TEST(Map, WriteErrorKeepsStoredRows) {
    Fixture f({});
    auto r = f.map.Write([](Writer& wr) -> Result<void> {
        wr.AddOrUpdate(item(1, 10));
        return std::unexpected(lib::log::errors::New("failed after the store"));
    });
    EXPECT_FALSE(r);
    EXPECT_EQ(f.length(), 1u);
}

// A record key of two fields, the name upper-cased by the getter: names that differ in case
// alone are one entry.
struct SettingKey {
    std::string name;
    std::int64_t foreignID;
    bool operator==(const SettingKey&) const = default;
};

}  // namespace map_test
}  // namespace qelserver::events::memdb::gen::locked

template <>
struct std::hash<qelserver::events::memdb::gen::locked::map_test::SettingKey> {
    std::size_t operator()(const qelserver::events::memdb::gen::locked::map_test::SettingKey& k) const noexcept {
        return std::hash<std::string>{}(k.name) ^ (std::hash<std::int64_t>{}(k.foreignID) << 1);
    }
};

namespace qelserver::events::memdb::gen::locked {
namespace map_test {

TEST(Map, RecordKey) {
    struct Setting {
        std::string name;
        std::int64_t foreignID;
        std::string value;
    };
    auto upper = [](std::string s) {
        for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return s;
    };
    Map<Setting, SettingKey> settings(
        nullptr,
        [&](const Setting& s) {
            return SettingKey{upper(s.name), s.foreignID};
        },
        seconds(0));
    ASSERT_TRUE(settings.Write([](MapWriter<Setting, SettingKey>& wr) -> Result<void> {
        wr.AddOrUpdate(std::make_shared<const Setting>(Setting{"ChipFile", 0, "a"}));
        wr.AddOrUpdate(std::make_shared<const Setting>(Setting{"CHIPFILE", 0, "b"}));
        wr.AddOrUpdate(std::make_shared<const Setting>(Setting{"chipfile", 1, "c"}));
        return {};
    }));
    ASSERT_TRUE(settings.Read([](const MapReader<Setting, SettingKey>& rd) -> Result<void> {
        EXPECT_EQ(rd.Length(), 2u);
        EXPECT_EQ(rd.GetByPK({"CHIPFILE", 0})->value, "b");
        return {};
    }));
}

}  // namespace map_test
}  // namespace qelserver::events::memdb::gen::locked
