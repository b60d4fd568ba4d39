#include "qelserver/pkg/events/memdb/gen/locked/map_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qelserver::events::memdb::gen::locked {
namespace map_view_test {

struct Row {
    std::int64_t id;
    std::string tag;
};

using Rows = Map<Row, std::int64_t>;
using Reader = MapReader<Row, std::int64_t>;
using Writer = MapWriter<Row, std::int64_t>;
// The tags by ID.
using Tags = std::vector<std::string>;

Ref<Row> row(std::int64_t id, std::string tag) { return std::make_shared<const Row>(Row{id, std::move(tag)}); }

// The view is built only when asked for after a change, shows the rows as they are then, and a view
// kept across a change stays as it was.
TEST(MapView, BuiltOnLookupAfterEachChange) {
    ManualClock clock{1'700'000'000};
    Rows map(
        []() -> Result<std::vector<Ref<Row>>> {
            return std::vector<Ref<Row>>{row(2, "b"), row(1, "a")};
        },
        [](const Row& r) { return r.id; }, std::chrono::seconds(600), clock);
    int builds = 0;
    auto view = std::make_shared<MapView<Row, std::int64_t, Tags>>([&](const Reader& rd) {
        ++builds;
        std::vector<Ref<Row>> rows = rd.GetAll();
        std::sort(rows.begin(), rows.end(), [](const Ref<Row>& x, const Ref<Row>& y) { return x->id < y->id; });
        Tags tags;
        for (const auto& r : rows) tags.push_back(r->tag);
        return tags;
    });
    map.AddKey(view);
    const auto look = [&] {
        return map.Read([&](const Reader& rd) -> Result<std::shared_ptr<const Tags>> { return view->Get(rd); }).value();
    };
    const auto write = [&](const std::function<void(Writer&)>& fn) {
        ASSERT_TRUE(map.Write([&](Writer& w) -> Result<void> {
            fn(w);
            return {};
        }));
    };

    const auto first = look();
    EXPECT_EQ(*first, (Tags{"a", "b"}));
    EXPECT_EQ(look(), first) << "no change, no build";
    EXPECT_EQ(builds, 1);

    struct Case {
        const char* name;
        std::function<void(Writer&)> change;
        Tags want;
    } cases[] = {
        {"added", [](Writer& w) { w.AddOrUpdate(row(3, "c")); }, {"a", "b", "c"}},
        {"replaced", [](Writer& w) { w.AddOrUpdate(row(1, "A")); }, {"A", "b", "c"}},
        {"removed", [](Writer& w) { w.RemovePK(2); }, {"A", "c"}},
        {"cleared", [](Writer& w) { w.Clear(); }, {}},
    };
    int wantBuilds = builds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.change);
        write(c.change);  // a second change before any lookup builds nothing
        EXPECT_EQ(builds, wantBuilds);
        EXPECT_EQ(*look(), c.want);
        EXPECT_EQ(builds, ++wantBuilds);
    }
    EXPECT_EQ(*first, (Tags{"a", "b"})) << "a kept view stays";

    clock.Advance(std::chrono::seconds(601));
    map.ReduceMem();
    EXPECT_EQ(*look(), (Tags{"a", "b"})) << "dropped with the rows, built from the reloaded ones";
}

}  // namespace map_view_test
}  // namespace qelserver::events::memdb::gen::locked
