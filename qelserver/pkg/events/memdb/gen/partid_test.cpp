#include "qelserver/pkg/events/memdb/gen/partid.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qelserver::events::memdb::gen {
namespace partid_test {

struct SetCase {
    std::string name;
    PartIDList a;
    PartIDList b;
    PartIDList want;
};

TEST(PartIDList, Intersect) {
    const std::vector<SetCase> cases = {
        {"other's order and duplicates", {1, 2, 3}, {3, 3, 9, 1}, {3, 3, 1}},
        {"empty receiver", {}, {1, 2}, {}},
        {"empty other", {1, 2}, {}, {}},
        {"values outside the range", {5, 6}, {1, 4, 7, 100, 6}, {6}},
        {"temporary handles", {-5, -2, 3}, {-2, 0, 3, -7, -5}, {-2, 3, -5}},
        {"0 inside the range of negatives is not kept", {-5, -2}, {0, -1, -2}, {-2}},
        {"one handle, found", {4, 9, 4}, {9}, {9}},
        {"one handle, missing", {4, 9}, {5}, {}},
        {"two handles, other's duplicates kept", {7, 1, 7}, {7, 7}, {7, 7}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.Intersect(c.b), c.want) << c.name;
    }
}

TEST(PartIDList, Sub) {
    const std::vector<SetCase> cases = {
        {"duplicates of the receiver removed together", {1, 2, 3, 2}, {2}, {1, 3}},
        {"empty other keeps the receiver", {3, 1, 3}, {}, {3, 1, 3}},
        {"empty receiver", {}, {1}, {}},
        {"values outside the other's range stay", {1, 50, 7, 8}, {7, 20}, {1, 50, 8}},
        {"temporary handles", {-3, -1, 2, -3}, {-3, 2}, {-1}},
        {"nothing in common", {4, 5}, {1, 2}, {4, 5}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a.Sub(c.b), c.want) << c.name;
        EXPECT_EQ(PartIDList(c.a).Sub(c.b), c.want) << c.name << " (rvalue)";
    }
}

TEST(PartIDList, SubOfAnRvalueWithNothingToTakeKeepsItsStorage) {
    PartIDList a{1, 2, 3};
    const PartID* data = a.data();
    PartIDList out = std::move(a).Sub(PartIDList{});
    EXPECT_EQ(out.data(), data);
}

TEST(PartIDList, MinMaxAndContains) {
    const std::vector<std::pair<PartIDList, std::pair<PartID, PartID>>> cases = {
        {{}, {2147483647, 0}},
        {{-5, -2}, {-5, 0}},
        {{7, 3, 9}, {3, 9}},
        {{-4, 12}, {-4, 12}},
    };
    for (const auto& [list, want] : cases) EXPECT_EQ(list.MinMax(), want);

    const PartIDList l{4, -1, 4};
    EXPECT_TRUE(l.Contains(4));
    EXPECT_TRUE(l.Contains(-1));
    EXPECT_FALSE(l.Contains(0));
    EXPECT_FALSE(PartIDList{}.Contains(0));
}

}  // namespace partid_test
}  // namespace qelserver::events::memdb::gen
