#include "qelserver/pkg/events/memdb/gen/locked/map_pair_view.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qelserver::events::memdb::gen::locked {
namespace map_pair_view_test {

struct Head {
    std::int64_t id;
    std::string name;
};
struct Line {
    std::int64_t id;
    std::int64_t head;
};

using Heads = Map<Head, std::int64_t>;
using Lines = Map<Line, std::int64_t>;
using HeadReader = MapReader<Head, std::int64_t>;
using LineReader = MapReader<Line, std::int64_t>;
// Each head by ID as "name:lines".
using Shown = std::vector<std::string>;

// The layout is built only when asked for after a change of either map, shows both as they are then,
// and a layout kept across a change stays as it was.
TEST(MapPairView, BuiltOnLookupAfterEachChangeOfEitherMap) {
    ManualClock clock{1'700'000'000};
    Heads heads(
        [] {
            return Result<std::vector<Ref<Head>>>(std::vector<Ref<Head>>{std::make_shared<const Head>(Head{1, "a"}),
                                                                         std::make_shared<const Head>(Head{2, "b"})});
        },
        [](const Head& h) { return h.id; }, std::chrono::seconds(0), clock);
    Lines lines(
        [] {
            return Result<std::vector<Ref<Line>>>(std::vector<Ref<Line>>{std::make_shared<const Line>(Line{10, 1}),
                                                                         std::make_shared<const Line>(Line{11, 1})});
        },
        [](const Line& l) { return l.id; }, std::chrono::seconds(600), clock);
    int builds = 0;
    auto view = std::make_shared<MapPairView<Head, std::int64_t, Line, std::int64_t, Shown>>(
        [&](const HeadReader& h, const LineReader& l) {
            ++builds;
            std::vector<Ref<Head>> rows = h.GetAll();
            std::sort(rows.begin(), rows.end(), [](const Ref<Head>& x, const Ref<Head>& y) { return x->id < y->id; });
            Shown shown;
            for (const auto& r : rows) {
                int n = 0;
                l.Iterate([&](const Ref<Line>& line) { n += line->head == r->id; });
                shown.push_back(r->name + ":" + std::to_string(n));
            }
            return shown;
        });
    heads.AddKey(view);
    lines.AddKey(view);
    const auto look = [&] {
        return heads
            .Read([&](const HeadReader& h) {
                return lines.Read(
                    [&](const LineReader& l) -> Result<std::shared_ptr<const Shown>> { return view->Get(h, l); });
            })
            .value();
    };
    const auto changeHeads = [&](std::function<void(MapWriter<Head, std::int64_t>&)> fn) {
        return [&heads, fn] {
            ASSERT_TRUE(heads.Write([&](auto& w) -> Result<void> {
                fn(w);
                return {};
            }));
        };
    };
    const auto changeLines = [&](std::function<void(MapWriter<Line, std::int64_t>&)> fn) {
        return [&lines, fn] {
            ASSERT_TRUE(lines.Write([&](auto& w) -> Result<void> {
                fn(w);
                return {};
            }));
        };
    };

    const auto first = look();
    EXPECT_EQ(*first, (Shown{"a:2", "b:0"}));
    EXPECT_EQ(look(), first) << "no change, no build";
    EXPECT_EQ(builds, 1);

    struct Case {
        const char* name;
        std::function<void()> change;
        Shown want;
    } cases[] = {
        {"line added",
         changeLines([](auto& w) {
             w.AddOrUpdate(std::make_shared<const Line>(Line{12, 2}));
         }),
         {"a:2", "b:1"}},
        {"head replaced",
         changeHeads([](auto& w) {
             w.AddOrUpdate(std::make_shared<const Head>(Head{1, "A"}));
         }),
         {"A:2", "b:1"}},
        {"line removed", changeLines([](auto& w) { w.RemovePK(10); }), {"A:1", "b:1"}},
        {"head removed", changeHeads([](auto& w) { w.RemovePK(2); }), {"A:1"}},
        {"lines cleared", changeLines([](auto& w) { w.Clear(); }), {"A:0"}},
    };
    int wantBuilds = builds;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        c.change();  // a second change before any lookup builds nothing
        EXPECT_EQ(builds, wantBuilds);
        EXPECT_EQ(*look(), c.want);
        EXPECT_EQ(builds, ++wantBuilds);
    }
    EXPECT_EQ(*first, (Shown{"a:2", "b:0"})) << "a kept layout stays";

    clock.Advance(std::chrono::seconds(601));
    lines.ReduceMem();
    EXPECT_EQ(*look(), (Shown{"A:2"})) << "dropped with the lines, built from the reloaded ones";
}

}  // namespace map_pair_view_test
}  // namespace qelserver::events::memdb::gen::locked
