#include "qelserver/pkg/events/memdb/gen/list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace qelserver::events::memdb::gen {
namespace list_test {

using IDs = std::vector<std::int64_t>;

struct Calc {
    std::int64_t id;
};
using Calcs = List<Calc>;

void set(Calcs& l, std::int64_t id) { ASSERT_TRUE(l.Set(id, std::make_shared<Calc>(Calc{id}))); }

// Returns the IDs of the records in the order Range visits them.
IDs visited(const Calcs& l) {
    IDs out;
    for (auto it = l.Range(); it.Next();) out.push_back(it.Item()->id);
    return out;
}

TEST(List, DirectForm) {
    Calcs l;
    set(l, 3);
    set(l, 7);
    EXPECT_EQ(l.Size(), 8);
    EXPECT_EQ(l.GetExistingIDs(0, 10), (IDs{3, 7}));
    auto it = l.Range();
    ASSERT_TRUE(it.Next());
    EXPECT_EQ(it.Item()->id, 3);
    ASSERT_TRUE(it.Next());
    EXPECT_EQ(it.Item()->id, 7);
    EXPECT_FALSE(it.Next());
    EXPECT_FALSE(it.Next());

    ASSERT_TRUE(l.Get(7));
    EXPECT_EQ(l.Get(7)->id, 7);
    EXPECT_FALSE(l.Get(5)) << "an empty slot";
    EXPECT_FALSE(l.Get(8)) << "beyond the end";

    set(l, 1000);
    EXPECT_EQ(l.Size(), 1001) << "the limit itself stays direct";
    l.Remove(1000);
    EXPECT_EQ(l.Size(), 1001) << "removing the greatest ID keeps the slots";
    EXPECT_FALSE(l.Get(1000));
    EXPECT_EQ(visited(l), (IDs{3, 7}));
}

TEST(List, SwitchToCompactForm) {
    Calcs l;
    set(l, 3);
    set(l, 7);
    l.Remove(3);
    set(l, 3);
    set(l, 1001);
    EXPECT_EQ(l.GetExistingIDs(0, 5000), (IDs{3, 7, 1001}));
    EXPECT_EQ(l.Size(), 1002);

    set(l, 5);
    const auto seven = l.Get(7);
    ASSERT_TRUE(l.Set(7, std::make_shared<Calc>(Calc{77})));
    EXPECT_EQ(l.Get(7)->id, 77) << "replaced";
    EXPECT_NE(l.Get(7), seven);
    set(l, 0);
    set(l, 2000000);
    EXPECT_EQ(l.GetExistingIDs(0, 1u << 30), (IDs{0, 3, 5, 7, 1001, 2000000}));
    EXPECT_EQ(visited(l), (IDs{0, 3, 5, 77, 1001, 2000000}));
    EXPECT_EQ(l.Size(), 2000001);

    l.Remove(2000000);
    EXPECT_EQ(l.Size(), 1002) << "compact: the new last ID + 1";
    set(l, 10);
    EXPECT_EQ(l.Size(), 1002) << "small IDs after the switch stay compact";
    l.Remove(6);
    l.Remove(0);
    EXPECT_EQ(l.GetExistingIDs(0, 5000), (IDs{3, 5, 7, 10, 1001}));
    EXPECT_FALSE(l.Get(6));
    EXPECT_FALSE(l.Get(4000));
}

TEST(List, EmptyCompactList) {
    Calcs l;
    set(l, 5000);
    l.Remove(5000);
    EXPECT_EQ(l.Size(), 0);
    EXPECT_TRUE(l.GetExistingIDs(0, 10000).empty());
    EXPECT_FALSE(l.Range().Next());
}

class ListForms : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        if (GetParam()) {
            set(l, 5000);
            l.Remove(5000);
        }
        set(l, 2);
        set(l, 4);
        set(l, 9);
    }
    Calcs l;
};
INSTANTIATE_TEST_SUITE_P(Forms, ListForms, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Compact" : "Direct"; });

TEST_P(ListForms, NegativeIDsAreRefusedNeverIndexed) {
    for (std::int64_t id : {std::int64_t{-1}, std::int64_t{-1000}, std::numeric_limits<std::int64_t>::min()}) {
        auto r = l.Set(id, std::make_shared<Calc>(Calc{id}));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "negative ID " + std::to_string(id) + " cannot be listed");
        EXPECT_FALSE(l.Get(id));
        l.Remove(id);
    }
    EXPECT_EQ(l.GetExistingIDs(-10, 100), (IDs{2, 4, 9}));
    EXPECT_EQ(visited(l), (IDs{2, 4, 9}));
}

TEST_P(ListForms, NullRecordIsNoRecord) {
    ASSERT_TRUE(l.Set(4, nullptr));
    ASSERT_TRUE(l.Set(6, nullptr));
    EXPECT_FALSE(l.Get(4));
    EXPECT_EQ(l.GetExistingIDs(0, 100), (IDs{2, 9}));
    EXPECT_EQ(visited(l), (IDs{2, 9}));
}

TEST_P(ListForms, GetExistingIDsWindow) {
    struct Case {
        std::int64_t from, to;
        IDs want;
    };
    const std::vector<Case> cases = {
        {0, 100, {2, 4, 9}}, {3, 9, {4, 9}}, {4, 4, {4}}, {5, 8, {}}, {9, 2, {}}, {10, 20, {}}, {-5, 2, {2}},
    };
    for (const auto& c : cases) EXPECT_EQ(l.GetExistingIDs(c.from, c.to), c.want) << c.from << ".." << c.to;
}

}  // namespace list_test
}  // namespace qelserver::events::memdb::gen
