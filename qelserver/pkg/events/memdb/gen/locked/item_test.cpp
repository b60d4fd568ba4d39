#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "qelserver/pkg/events/memdb/gen/locked/item.h"

namespace qelserver::events::memdb::gen::locked {
namespace item_test {

using std::chrono::seconds;

struct Chips {
    std::string content;
};

struct Fixture {
    ManualClock clock{1'700'000'000};
    std::string saved = "stored";
    Item<Chips> item{[this]() -> Result<Ref<Chips>> { return std::make_shared<const Chips>(Chips{saved}); },
                     seconds(600), clock};

    std::string content() {
        return item.Read([](const Ref<Chips>& c) -> Result<std::string> { return c->content; }).value();
    }
};

TEST(Item, ValueSetBeforeAFailureStaysHeld) {
    Fixture f;
    auto r = f.item.Write([](ItemWriter<Chips>& wr) -> Result<void> {
        wr.Set(std::make_shared<const Chips>(Chips{wr.Get()->content + "+new"}));
        return std::unexpected(lib::log::errors::New("saving failed"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "saving failed");
    EXPECT_EQ(f.content(), "stored+new");
}

TEST(Item, WriteWithoutSetKeepsTheValue) {
    Fixture f;
    ASSERT_TRUE(f.item.Write([](ItemWriter<Chips>&) -> Result<void> { return {}; }));
    EXPECT_EQ(f.content(), "stored");
}

TEST(Item, EmptyLoaderGivesAnEmptyValue) {
    Item<Chips> item(nullptr, seconds(0));
    EXPECT_TRUE(item.Read([](const Ref<Chips>& c) -> Result<bool> { return c == nullptr; }).value());
    EXPECT_TRUE(item.IsLoaded());
}

// Changes never saved to the loader's source are lost with a drop, by design.
TEST(Item, DropLosesUnsavedChanges) {
    Fixture f;
    ASSERT_TRUE(f.item.Write([](ItemWriter<Chips>& wr) -> Result<void> {
        wr.Set(std::make_shared<const Chips>(Chips{"unsaved"}));
        return {};
    }));
    f.clock.Advance(seconds(600));
    f.item.ReduceMem();
    EXPECT_EQ(f.content(), "stored");
}

}  // namespace item_test
}  // namespace qelserver::events::memdb::gen::locked
