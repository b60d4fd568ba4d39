#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "qelserver/pkg/events/memdb/gen/locked/double_map.h"

namespace qelserver::events::memdb::gen::locked {
namespace double_map_test {

using std::chrono::seconds;

struct Calc {
    std::int64_t id;
    std::string name;
};
using Calcs = DoubleMap<Calc, std::int64_t>;
using Writer = DoubleMapWriter<Calc, std::int64_t>;

Ref<Calc> calc(std::int64_t id, std::string name = "") {
    return std::make_shared<const Calc>(Calc{id, std::move(name)});
}

struct Fixture {
    ManualClock clock{1'700'000'000};
    Calcs calcs{[]() -> Result<std::vector<Ref<Calc>>> {
                    return std::vector<Ref<Calc>>{calc(1), calc(2)};
                },
                [](const Calc& c) { return c.id; }, seconds(600), clock};
};

TEST(DoubleMap, FailedWriteLeavesTheMapAsItWas) {
    Fixture f;
    auto before = f.calcs.Read().value();
    auto r = f.calcs.Write([](Writer& wr) -> Result<void> {
        wr.AddOrUpdate(calc(3));
        wr.RemovePK(1);
        wr.AddOrUpdate(calc(2, "changed"));
        return std::unexpected(lib::log::errors::New("refused"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "refused");
    auto after = f.calcs.Read().value();
    EXPECT_EQ(after.Length(), 2u);
    EXPECT_TRUE(after.GetByPK(1));
    EXPECT_EQ(after.GetByPK(2), before.GetByPK(2));
    EXPECT_FALSE(after.GetByPK(3));
}

TEST(DoubleMap, SnapshotsKeepTheirMembership) {
    Fixture f;
    auto before = f.calcs.Read().value();
    ASSERT_TRUE(f.calcs.Write([](Writer& wr) -> Result<void> {
        wr.RemovePK(99);  // absent: nothing changes
        wr.RemovePK(1);
        wr.AddOrUpdate(calc(2, "replaced"));
        wr.AddOrUpdate(calc(3));
        EXPECT_EQ(wr.Length(), 2u) << "the writer reads its working copy";
        return {};
    }));
    auto after = f.calcs.Read().value();
    EXPECT_EQ(before.Length(), 2u);
    EXPECT_TRUE(before.GetByPK(1));
    EXPECT_EQ(before.GetByPK(2)->name, "");
    EXPECT_EQ(after.Length(), 2u);
    EXPECT_FALSE(after.GetByPK(1));
    EXPECT_EQ(after.GetByPK(2)->name, "replaced");
}

TEST(DoubleMap, SnapshotOutlivesADrop) {
    Fixture f;
    auto held = f.calcs.Read().value();
    f.clock.Advance(seconds(600));
    f.calcs.ReduceMem();
    EXPECT_FALSE(f.calcs.IsLoaded());
    EXPECT_EQ(held.Length(), 2u);
    auto copy = held;
    EXPECT_EQ(copy.GetByPK(1), held.GetByPK(1));
}

TEST(DoubleMap, FailedLoadGivesTheErrorWithoutAReader) {
    Calcs calcs([]() -> Result<std::vector<Ref<Calc>>> { return std::unexpected(lib::log::errors::New("no results")); },
                [](const Calc& c) { return c.id; }, seconds(0));
    auto rd = calcs.Read();
    ASSERT_FALSE(rd);
    EXPECT_EQ(rd.error().Text(), "no results");
}

}  // namespace double_map_test
}  // namespace qelserver::events::memdb::gen::locked
